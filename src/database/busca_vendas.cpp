#include "database/busca_vendas.h"

#include "core/texto_busca.h"

#include <QString>
#include <algorithm>

namespace pdv {

namespace {

// The text the search reads of a sale, as SQL over a row alias (new, old or the table's name).
std::string numero_de(const char* r)
{
    return std::string("CAST(") + r + ".id AS TEXT)";
}
std::string total_de(const char* r)
{
    return std::string("CAST(ROUND(") + r + ".total, 2) AS TEXT)";
}

// Only these characters appear in a sale's number or total as text.
bool pode_estar_no_numero(const std::string& termo)
{
    return std::all_of(termo.begin(), termo.end(),
        [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; });
}

void criar(Connection& conn)
{
    // Contentless: the index keeps the trigrams only; a row leaves it by the same texts it
    // entered with, which the triggers compute from the sale's row.
    conn.execute("CREATE VIRTUAL TABLE IF NOT EXISTS vendas_busca USING fts5(numero, total, content='', "
                 "columnsize=0, tokenize='trigram')");
    const std::string entra = "INSERT INTO vendas_busca (rowid, numero, total) VALUES (new.id, " + numero_de("new")
                              + ", " + total_de("new") + ");";
    const std::string sai = "INSERT INTO vendas_busca (vendas_busca, rowid, numero, total) VALUES ('delete', old.id, "
                            + numero_de("old") + ", " + total_de("old") + ");";
    conn.execute("DROP TRIGGER IF EXISTS vendas_busca_inclui");
    conn.execute("DROP TRIGGER IF EXISTS vendas_busca_exclui");
    conn.execute("DROP TRIGGER IF EXISTS vendas_busca_altera");
    conn.execute("CREATE TRIGGER vendas_busca_inclui AFTER INSERT ON vendas BEGIN " + entra + " END");
    conn.execute("CREATE TRIGGER vendas_busca_exclui AFTER DELETE ON vendas BEGIN " + sai + " END");
    conn.execute(
        "CREATE TRIGGER vendas_busca_altera AFTER UPDATE OF id, total ON vendas BEGIN " + sai + " " + entra + " END");
    conn.execute("INSERT INTO vendas_busca (vendas_busca) VALUES ('delete-all')");
    conn.execute("INSERT INTO vendas_busca (rowid, numero, total) SELECT id, " + numero_de("vendas") + ", "
                 + total_de("vendas") + " FROM vendas");
    conn.execute("INSERT INTO vendas_busca (vendas_busca) VALUES ('optimize')");
}

} // namespace

std::string padrao_like(std::string_view termo)
{
    std::string out = "%";
    for (char c : termo) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

FiltroBusca filtro_busca_vendas(const std::string& termo)
{
    FiltroBusca f;
    std::string ou;
    auto alternativa = [&](const std::string& sql) { ou += (ou.empty() ? "" : " OR ") + sql; };
    const std::string padrao = padrao_like(termo);
    if (pode_estar_no_numero(termo)) {
        if (termo.size() >= 3) {
            // The trigram index finds every substring of three characters or more.
            alternativa("v.id IN (SELECT rowid FROM vendas_busca WHERE vendas_busca MATCH ?)");
            f.params.emplace_back("\"" + termo + "\"");
        } else {
            alternativa("CAST(v.id AS TEXT) LIKE ? ESCAPE '\\' OR CAST(ROUND(v.total, 2) AS TEXT) LIKE ? ESCAPE '\\'");
            f.params.emplace_back(padrao);
            f.params.emplace_back(padrao);
        }
    }
    alternativa("v.cliente_id IN (SELECT id FROM clientes WHERE dobra(nome) LIKE dobra(?) ESCAPE '\\')");
    f.params.emplace_back(padrao);
    if (const std::optional<double> valor = valor_de_busca(QString::fromStdString(termo))) {
        alternativa("ROUND(v.total, 2) = ?"); // "24,90" and "24.90" find a total of 24.9
        f.params.emplace_back(*valor);
    }
    f.sql = "(" + ou + ")";
    return f;
}

void criar_busca_vendas(Connection& conn)
{
    const char* gatilhos[] = {"vendas_busca_inclui", "vendas_busca_exclui", "vendas_busca_altera"};
    bool completo =
        conn.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'vendas_busca'").as_int() > 0;
    for (const char* g : gatilhos)
        completo =
            completo
            && conn.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?", {g}).as_int() > 0;
    if (completo)
        return;
    // All or nothing: triggers without their filled index would leave old sales unfound.
    conn.execute("SAVEPOINT busca_vendas");
    try {
        criar(conn);
    } catch (...) {
        conn.execute("ROLLBACK TO busca_vendas");
        conn.execute("RELEASE busca_vendas");
        throw;
    }
    conn.execute("RELEASE busca_vendas");
}

} // namespace pdv
