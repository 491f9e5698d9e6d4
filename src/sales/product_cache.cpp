/*
 * Turns a product reply into an in-memory list and answers searches over it by barcode, name or
 * id. build makes a fresh list without touching the cache; replace then swaps it in. Readers take
 * a snapshot, whose shared pointer keeps that list alive however often the cache is replaced
 * afterwards. The lookups are static and work on the list they are given, so the lock guards just
 * the pointer and is not held during a search.
 */
#include "sales/product_cache.h"

#include "core/texto_busca.h"
#include "core/values.h"

#include <stdexcept>

namespace pdv {
namespace {

// A missing key and a null both give an empty text. A value that is not a string goes through
// value_text, so a barcode sent as a JSON number is still kept.
QString texto(const Json& o, const char* chave)
{
    const auto it = o.find(chave);
    if (it == o.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(value_text(*it));
}

} // namespace

ProductCache::Snapshot ProductCache::build(const Json& produtos)
{
    if (!produtos.is_array())
        throw std::runtime_error("lista de produtos inválida");
    // Filled aside and returned only when complete: a bad element throws first, so the caller
    // never gets part of a list.
    auto lista = std::make_shared<std::vector<CachedProduct>>();
    lista->reserve(produtos.size());
    for (const Json& o : produtos) {
        if (!o.is_object())
            throw std::runtime_error("produto inválido na lista");
        CachedProduct p;
        const auto id = o.find("id");
        if (id != o.end())
            p.id = to_int(*id).value_or(0);
        p.nome = texto(o, "nome");
        p.nome_minusculo = dobrar_texto(p.nome);
        p.codigo = texto(o, "codigo_barras");
        const auto preco = o.find("preco");
        // A missing price stays an invalid QVariant, distinct from a price of zero, whereas
        // missing stock counts as 0.
        p.preco = preco == o.end() ? QVariant() : variant_from_json(*preco);
        const auto estoque = o.find("estoque");
        p.estoque = estoque == o.end() ? QVariant(0) : variant_from_json(*estoque);
        p.unidade = texto(o, "unidade");
        if (p.unidade.isEmpty())
            p.unidade = QStringLiteral("UN");
        p.imagem_hash = texto(o, "imagem_hash");
        lista->push_back(std::move(p));
    }
    return lista;
}

void ProductCache::replace(Snapshot novo)
{
    std::lock_guard<std::mutex> l(lock_);
    lista_ = std::move(novo);
}

ProductCache::Snapshot ProductCache::snapshot() const
{
    std::lock_guard<std::mutex> l(lock_);
    return lista_;
}

std::size_t ProductCache::size() const
{
    // The pointer is dereferenced untested here and in the lookups, so replace must not be given a
    // null one; an empty cache holds an empty list.
    return snapshot()->size();
}

QVariantMap ProductCache::registro(const CachedProduct& p, double qtd)
{
    return QVariantMap{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("nome"), p.nome},
        {QStringLiteral("codigo"), p.codigo},
        {QStringLiteral("preco"), p.preco},
        {QStringLiteral("estoque"), p.estoque},
        {QStringLiteral("unidade"), p.unidade},
        {QStringLiteral("imagem_hash"), p.imagem_hash},
        {QStringLiteral("qtd_solicitada"), qtd},
    };
}

QVariantMap ProductCache::sugestao(const CachedProduct& p)
{
    return QVariantMap{
        {QStringLiteral("produto_id"), p.id},
        {QStringLiteral("nome"), p.nome},
        {QStringLiteral("codigo"), p.codigo},
        {QStringLiteral("preco"), p.preco},
        {QStringLiteral("unidade"), p.unidade},
        {QStringLiteral("display"), p.nome + QStringLiteral(" (") + p.unidade + QLatin1Char(')')},
    };
}

QVariantList ProductCache::sugestoes(const Snapshot& lista, const QString& termo, int limite)
{
    QVariantList out;
    const QString minusculo = dobrar_texto(termo);
    for (const CachedProduct& p : *lista) {
        // Tested before each product, so a limit of 0 gives no suggestions.
        if (out.size() >= limite)
            break;
        if (p.nome_minusculo.contains(minusculo) || p.codigo.startsWith(termo))
            out.push_back(sugestao(p));
    }
    return out;
}

QVariantMap ProductCache::exato(const Snapshot& lista, const QString& termo, double qtd)
{
    if (termo.isEmpty())
        return {}; // every name contains the empty text
    // Two passes, so an exact barcode anywhere beats an earlier name match: for "12", a product
    // coded 12 at the end of the list wins over "Cabo 12mm" at its start.
    for (const CachedProduct& p : *lista)
        if (p.codigo == termo)
            return registro(p, qtd);
    const QString minusculo = dobrar_texto(termo);
    for (const CachedProduct& p : *lista)
        if (p.nome_minusculo.contains(minusculo))
            return registro(p, qtd);
    return {};
}

QVariantMap ProductCache::por_id(const Snapshot& lista, long long id, double qtd)
{
    for (const CachedProduct& p : *lista)
        if (p.id == id)
            return registro(p, qtd);
    return {};
}

} // namespace pdv
