// The counter's customer lookup (a station's own file, and the principal station answering a
// terminal's counter read the same rule): a term with digits is first compared with the stored
// CPFs by their digits; then the whole name, folded for case and accents; then part of the name.
// Each step takes a customer only when exactly one matches it.
#pragma once

#include "database/connection.h"

#include <optional>
#include <string>

namespace pdv {

// The columns of the counter record, in its order.
inline constexpr const char* kColunasClienteBalcao =
    "id, nome, saldo, cpf, limite, porcentagem_crediario, tabela_personalizada_ativa";

struct ClienteBalcao {
    std::optional<Row> cliente; // kColunasClienteBalcao of the customer found
    int candidatos = 0; // how many matched the last step tried (0, 1, or 2 for "more than one")
};

// The lookup of a term (trimmed here; a blank term finds nobody). Throws on a database error.
ClienteBalcao buscar_cliente_balcao(Connection& conn, const std::string& termo);

} // namespace pdv
