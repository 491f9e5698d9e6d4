// The product change log ("log_produtos"): one row per creation or change of a product, with the
// same texts whether the stock screen saves it locally or the request processor for a terminal.
#pragma once

#include "database/connection.h"

#include <QString>

namespace pdv {

// "Cadastrado com Preço: R$ 9.50, Custo: R$ 5.00, Margem: 90.0%".
QString detalhes_produto_criado(double preco, double custo);

// What changed between the stored price, cost and supplier and the new ones ("Preço: R$ 9.50 ->
// R$ 10.00 | …"), or the generic text when none of them did. Supplier names are read on `conn`;
// `fornecedor_id` 0 is none.
QString detalhes_produto_atualizado(Connection& conn, double preco_antigo, double custo_antigo,
    const Value& fornecedor_antigo, double preco, double custo, long long fornecedor_id);

// Writes one row stamped with the local time, in the connection's transaction.
void gravar_log_produto(
    Connection& conn, long long produto_id, const QString& operador, const char* evento, const QString& detalhes);

} // namespace pdv
