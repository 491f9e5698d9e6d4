/*
 * Looks up one customer by running up to three queries, from strict to loose, and stops at the
 * first that returns a single row.
 */
#include "database/busca_cliente.h"

#include "database/busca_vendas.h"

#include <QString>

#include <algorithm>

namespace pdv {
namespace {

// The term with its own %, _ and \ taken literally (ESCAPE '\').
std::string literal_like(const std::string& t)
{
    // Turns "a_b" into "a\_b" and adds no wildcards, so LIKE has to match the whole name.
    std::string out;
    for (const char c : t) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

ClienteBalcao buscar_cliente_balcao(Connection& conn, const std::string& termo)
{
    ClienteBalcao r;
    const QString aparado = QString::fromStdString(termo).trimmed();
    if (aparado.isEmpty())
        return r;
    const std::string t = aparado.toStdString();
    const std::string base = std::string("SELECT ") + kColunasClienteBalcao + " FROM clientes WHERE ";
    auto unico = [&](const std::string& condicao, const std::string& parametro) {
        // Two rows are enough to tell one match from several. With 2, cliente stays empty and the
        // next, looser query runs and overwrites candidatos, so the count describes the last query
        // run.
        const auto rows = conn.query(base + condicao + " LIMIT 2", {Value(parametro)});
        r.candidatos = static_cast<int>(rows.size());
        if (rows.size() == 1)
            r.cliente = rows.front();
    };
    // A CPF by its digits, however either was typed; names folded for case and accents.
    if (std::any_of(aparado.begin(), aparado.end(), [](QChar c) { return c.isDigit(); }))
        unico("cpf_chave(cpf) = cpf_chave(?)", t);
    if (!r.cliente)
        unico("dobra(TRIM(nome)) LIKE dobra(?) ESCAPE '\\'", literal_like(t));
    if (!r.cliente)
        unico("dobra(nome) LIKE dobra(?) ESCAPE '\\'", padrao_like(t));
    return r;
}

} // namespace pdv
