/*
 * Compares a product form with the stored row and decides field by field what to write. One column
 * table drives the SELECT, the comparison rule and the labels shown to the user. The caller reads
 * the row, plans the change against it and, when there are conflicts, builds the message from them
 * instead of writing. The row is a snapshot, so a change made between that read and the write goes
 * unnoticed unless the caller keeps both in one transaction.
 */
#include "database/product_update.h"

#include "core/values.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace pdv {

namespace {

enum class Tipo { Texto, Codigo, Dinheiro, Inteiro, Referencia };

struct Coluna {
    const char* nome;
    const char* rotulo;
    Tipo tipo;
};

// The columns a product form saves, with the words the user knows them by.
const Coluna kColunas[] = {
    {"nome", "Nome", Tipo::Texto},
    {"codigo_barras", "Código de barras", Tipo::Codigo},
    {"preco", "Preço de venda", Tipo::Dinheiro},
    {"custo", "Custo", Tipo::Dinheiro},
    {"estoque_minimo", "Estoque mínimo", Tipo::Inteiro},
    {"unidade", "Unidade", Tipo::Texto},
    {"tipo", "Tipo", Tipo::Texto},
    {"categoria_id", "Categoria", Tipo::Referencia},
    {"fornecedor_id", "Fornecedor", Tipo::Referencia},
    {"ativo", "Situação", Tipo::Inteiro},
};

// Throwing on an unknown name is what keeps arbitrary text out of the SQL that ler_campos_produto
// concatenates. The reference points into the static table and stays valid.
const Coluna& coluna(const std::string& nome)
{
    for (const Coluna& c : kColunas)
        if (nome == c.nome)
            return c;
    throw std::invalid_argument("coluna de produto desconhecida: " + nome);
}

std::string texto(const Value& v)
{
    return v.is_null() ? std::string() : trimmed(v.as_text());
}

QString dinheiro(double v)
{
    return QStringLiteral("R$ ") + QLocale(QLocale::Portuguese, QLocale::Brazil).toString(v, 'f', 2);
}

// `sql` must take the id as its one parameter and select the name first. An id whose row is gone
// reads as `nenhum`, like null and 0.
QString nome_em(Connection& conn, const char* sql, const Value& id, const QString& nenhum)
{
    if (id.is_null() || id.as_int() == 0)
        return nenhum;
    auto r = conn.query_one(sql, {id.as_int()});
    if (!r || (*r)[0].is_null())
        return nenhum;
    return QString::fromStdString((*r)[0].as_text());
}

QString mostrado(Connection& conn, const std::string& col, const Value& v)
{
    if (col == "preco" || col == "custo")
        return dinheiro(v.as_real());
    if (col == "codigo_barras") {
        const std::string t = texto(v);
        return t.empty() ? QStringLiteral("sem código") : QString::fromStdString(t);
    }
    if (col == "categoria_id")
        return nome_em(conn, "SELECT nome FROM categorias WHERE id = ?", v, QStringLiteral("Sem categoria"));
    if (col == "fornecedor_id")
        return nome_em(conn, "SELECT nome_fantasia FROM fornecedores WHERE id = ?", v, QStringLiteral("Nenhum"));
    if (col == "ativo")
        return v.as_int() != 0 ? QStringLiteral("ativo") : QStringLiteral("inativo");
    if (col == "tipo")
        return texto(v) == "SERVICO" ? QStringLiteral("Serviço") : QStringLiteral("Produto");
    if (col == "estoque_minimo")
        return QString::number(v.as_int());
    // Name and unit end up here; the quotes keep an empty text visible in the message.
    return QStringLiteral("\"%1\"").arg(QString::fromStdString(texto(v)));
}

} // namespace

bool mesmo_valor_produto(const std::string& col, const Value& a, const Value& b)
{
    switch (coluna(col).tipo) {
    case Tipo::Texto:
    case Tipo::Codigo:
        return texto(a) == texto(b);
    case Tipo::Dinheiro:
        // Half a cent: 10.00 and 10.004 are the same price, 10.00 and 10.01 are not.
        return std::abs(a.as_real() - b.as_real()) < 0.005;
    case Tipo::Inteiro:
    case Tipo::Referencia:
        return a.as_int() == b.as_int();
    }
    return false;
}

std::optional<Row> ler_campos_produto(Connection& conn, long long id, const std::vector<CampoProduto>& campos)
{
    // Starting with `id` keeps the statement valid when `campos` is empty. Column names cannot be
    // bound as parameters, so they are taken from the table.
    std::string sql = "SELECT id";
    for (const CampoProduto& c : campos)
        sql += std::string(", ") + coluna(c.coluna).nome;
    return conn.query_one(sql + " FROM produtos WHERE id = ?", {id});
}

AlteracaoProduto planejar_alteracao_produto(const Row& salvo, const std::vector<CampoProduto>& campos)
{
    AlteracaoProduto a;
    for (const CampoProduto& c : campos) {
        if (!c.carregado) {
            a.gravar.push_back(c);
            continue;
        }
        if (mesmo_valor_produto(c.coluna, c.novo, *c.carregado))
            continue; // not changed here: whatever is stored now stays
        // Looked up by column name, so `salvo` must have been read with the same `campos`.
        const Value& atual = salvo[c.coluna];
        // Loaded 9.50, stored now 10.00, new 12.00: a conflict. Had the other station also stored
        // 12.00, both agree and there is none.
        if (!mesmo_valor_produto(c.coluna, atual, *c.carregado) && !mesmo_valor_produto(c.coluna, atual, c.novo))
            a.conflitos.push_back(ConflitoProduto{c.coluna, atual, c.novo});
        // A conflicting field is listed here too, so `conflitos` must be checked before `gravar`
        // is written.
        a.gravar.push_back(c);
    }
    return a;
}

QString mensagem_conflito_produto(Connection& conn, const std::vector<ConflitoProduto>& conflitos)
{
    QStringList campos;
    for (const ConflitoProduto& c : conflitos)
        campos << QStringLiteral("%1: agora %2, no seu formulário %3")
                      .arg(QString::fromUtf8(coluna(c.coluna).rotulo), mostrado(conn, c.coluna, c.salvo),
                          mostrado(conn, c.coluna, c.novo));
    return QStringLiteral("Outra estação alterou este produto depois que você o abriu, e nada foi gravado. ")
           + campos.join(QStringLiteral("; "))
           + QStringLiteral(". Confira e salve de novo para manter os seus valores.");
}

} // namespace pdv
