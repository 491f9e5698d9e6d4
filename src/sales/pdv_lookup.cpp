// Product lookup at the counter: suggestions while typing, the exact lookup of a scanned or typed
// code, and the selection of a suggestion; on the database or on a terminal's product copy.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"
#include "database/database.h"

namespace pdv {
namespace {

// The column order is a contract: lista_de keeps it and enviar_produto_para_tela reads it by
// position, from 0 for id to 6 for imagem_hash. Moving or inserting a column here means changing
// the positions there. The trailing space lets the FROM clause be appended directly.
constexpr const char* kColunas = "SELECT id, nome, codigo_barras, preco, estoque, unidade, imagem_hash ";

// Null is tested first and becomes an invalid QVariant, which texto_ou later turns into its
// fallback. A value that is neither null, integer nor real is read as text.
QVariant variant_de(const Value& v)
{
    if (v.is_null())
        return QVariant();
    if (v.is_int())
        return QVariant::fromValue<qlonglong>(v.as_int());
    if (v.is_real())
        return v.as_real();
    return QString::fromStdString(v.as_text());
}

QVariantList lista_de(const Row& r)
{
    QVariantList out;
    for (const Value& v : r.values())
        out.push_back(variant_de(v));
    return out;
}

// A LIKE pattern's wildcards typed by the user match themselves.
std::string escapar_like(const QString& termo)
{
    std::string out;
    for (const char c : termo.toStdString()) {
        // Typing "50%" gives "50\%". The backslash is escaped as well, or a typed one would change
        // the meaning of the character after it. The result works only in a query with the ESCAPE
        // '\' clause. Going byte by byte is enough for accented text, because the bytes of a
        // multi-byte UTF-8 character never equal these three.
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

// A null and an empty text are treated alike: both give the fallback.
QString texto_ou(const QVariant& v, const QString& fallback)
{
    const QString s = v.isNull() ? QString() : v.toString();
    return s.isEmpty() ? fallback : s;
}

} // namespace

void PdvController::buscar_sugestoes(const QString& entrada)
{
    guarded("Erro ao buscar sugestões: ", [&] {
        // processar_termo returns a quantity and the search text; a suggestion list has no use for
        // the quantity.
        const QString termo = processar_termo(entrada).second;
        // A text shorter than two characters still emits an empty list, so listeners learn that
        // earlier suggestions no longer apply.
        if (termo.size() < 2) {
            emit sugestoesEncontradas(QVariantList());
            return;
        }
        if (_is_terminal())
            _buscar_sugestoes_cache(termo);
        else
            _buscar_sugestoes_local(termo);
    });
}

void PdvController::_buscar_sugestoes_cache(const QString& termo)
{
    emit sugestoesEncontradas(ProductCache::sugestoes(_product_cache.snapshot(), termo));
}

void PdvController::_buscar_sugestoes_local(const QString& termo)
{
    auto conn = _db->connect();
    QVariantList lista;
    // The inner guard's result is kept so that the connection is closed after a failed query too.
    // On failure no signal goes out, so an error is not mistaken for an empty result.
    const bool ok = guarded("Erro ao buscar sugestões: ", [&] {
        const std::string padrao = escapar_like(termo);
        // The name matches anywhere, the barcode only from its start: "789" finds the barcode
        // 78910 but not 17891. The row positions read below belong to this shorter column list,
        // where unidade is 4 and not 5 as in kColunas.
        const auto linhas = conn->query("SELECT id, nome, codigo_barras, preco, unidade FROM produtos "
                                        "WHERE (nome LIKE ? ESCAPE '\\' OR codigo_barras LIKE ? ESCAPE '\\') "
                                        "AND ativo = 1 LIMIT 10",
            {"%" + padrao + "%", padrao + "%"});
        for (const Row& r : linhas) {
            const QString nome = QString::fromStdString(r[1].as_text());
            const QString unidade = r[4].is_null() || r[4].as_text().empty() ? QStringLiteral("UN")
                                                                             : QString::fromStdString(r[4].as_text());
            lista.push_back(QVariantMap{
                {QStringLiteral("produto_id"), QVariant::fromValue<qlonglong>(r[0].as_int())},
                {QStringLiteral("nome"), nome},
                {QStringLiteral("codigo"), QString::fromStdString(r[2].as_text())},
                {QStringLiteral("preco"), r[3].as_real()},
                {QStringLiteral("unidade"), unidade},
                {QStringLiteral("display"), nome + QStringLiteral(" (") + unidade + QLatin1Char(')')},
            });
        }
    });
    conn->close();
    if (ok)
        emit sugestoesEncontradas(lista);
}

void PdvController::selecionar_produto_por_id(int id_produto, double qtd_explicita)
{
    guarded("[PDV] Erro ao selecionar produto: ", [&] {
        // An id of 0 stands for no product: the empty map is sent without a query.
        if (id_produto == 0) {
            emit produtoEncontrado(QVariantMap());
            return;
        }
        // Zero or a negative quantity falls back to 1, while a fraction such as 0.35 is kept.
        const double qtd = qtd_explicita > 0 ? qtd_explicita : 1.0;
        if (_is_terminal()) {
            emit produtoEncontrado(ProductCache::por_id(_product_cache.snapshot(), id_produto, qtd));
            return;
        }
        auto conn = _db->connect();
        // The active flag is checked again here, so a product deactivated after it was suggested
        // comes back as the empty map.
        const auto row =
            conn->query_one(std::string(kColunas) + "FROM produtos WHERE id = ? AND ativo = 1", {id_produto});
        conn->close();
        if (row)
            enviar_produto_para_tela(lista_de(*row), qtd);
        else
            emit produtoEncontrado(QVariantMap());
    });
}

void PdvController::buscar_produto_exato(const QString& entrada, double qtd_explicita)
{
    guarded("[PDV] Erro na busca de produto: ", [&] {
        const auto [qtd_prefixo, termo] = processar_termo(entrada);
        // An explicit quantity of exactly 1.0 counts as not given, and the one parsed from the
        // text applies. With a parsed quantity of 3, passing 1.0 gives 3 and passing 2.0 gives 2.
        const double qtd = qtd_explicita != 1.0 ? qtd_explicita : qtd_prefixo;
        if (_is_terminal()) {
            _buscar_produto_exato_cache(termo, qtd);
            return;
        }
        if (termo.isEmpty()) {
            emit produtoEncontrado(QVariantMap()); // every name contains the empty text
            return;
        }
        auto conn = _db->connect();
        const std::string t = termo.toStdString();
        // The barcode is tried first, by equality, so a scanned code is not answered with a
        // product whose name merely contains the same digits. The name search runs only when no
        // active product has that code.
        auto row = conn->query_one(std::string(kColunas) + "FROM produtos WHERE codigo_barras = ? AND ativo = 1", {t});
        if (!row)
            row = conn->query_one(
                std::string(kColunas) + "FROM produtos WHERE nome LIKE ? ESCAPE '\\' AND ativo = 1 LIMIT 1",
                {"%" + escapar_like(termo) + "%"});
        conn->close();
        if (row)
            enviar_produto_para_tela(lista_de(*row), qtd);
        else
            emit produtoEncontrado(QVariantMap());
    });
}

void PdvController::_buscar_produto_exato_cache(const QString& termo, double qtd)
{
    emit produtoEncontrado(ProductCache::exato(_product_cache.snapshot(), termo, qtd));
}

void PdvController::enviar_produto_para_tela(const QVariantList& row, double qtd)
{
    // A position past the end of the row gives an invalid QVariant instead of an out-of-range
    // access.
    const auto col = [&row](int i) { return i < row.size() ? row[i] : QVariant(); };
    emit produtoEncontrado(QVariantMap{
        {QStringLiteral("id"), col(0)},
        {QStringLiteral("nome"), col(1).toString()},
        {QStringLiteral("codigo"), texto_ou(col(2), QString())},
        {QStringLiteral("preco"), col(3)},
        {QStringLiteral("estoque"), col(4)},
        {QStringLiteral("unidade"), texto_ou(col(5), QStringLiteral("UN"))},
        {QStringLiteral("imagem_hash"), row.size() > 6 ? texto_ou(col(6), QString()) : QString()},
        {QStringLiteral("qtd_solicitada"), qtd},
    });
}

} // namespace pdv
