// A terminal's copy of the principal station's active products: an immutable list (names
// lower-cased once per copy) swapped whole under a lock, so a lookup always walks one whole list
// while a reply from the network replaces it.
#pragma once

#include "core/json.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

namespace pdv {

struct CachedProduct {
    long long id = 0;
    QString nome;
    QString nome_minusculo;
    QString codigo; // empty when absent, null or empty
    QVariant preco;
    QVariant estoque; // 0 when the record has none
    QString unidade; // "UN" when absent, null or empty
    QString imagem_hash; // empty when absent, null or empty
};

class ProductCache {
public:
    using Snapshot = std::shared_ptr<const std::vector<CachedProduct>>;

    // The list of a "GET_PRODUCTS" reply's `produtos`. Throws std::runtime_error when it is not a
    // list of objects.
    static Snapshot build(const Json& produtos);

    void replace(Snapshot novo);
    Snapshot snapshot() const;
    std::size_t size() const;

    // Suggestions: the folded name (core/texto_busca.h) contains the folded term, or the barcode begins with
    // the term as typed; at most `limite`, in list order.
    static QVariantList sugestoes(const Snapshot& lista, const QString& termo, int limite = 10);
    // The first product whose barcode equals the term, else the first whose name contains it;
    // the empty map when none.
    static QVariantMap exato(const Snapshot& lista, const QString& termo, double qtd);
    // The first product with that id; the empty map when none.
    static QVariantMap por_id(const Snapshot& lista, long long id, double qtd);

    static QVariantMap registro(const CachedProduct& p, double qtd);
    static QVariantMap sugestao(const CachedProduct& p);

private:
    mutable std::mutex lock_;
    Snapshot lista_ = std::make_shared<const std::vector<CachedProduct>>();
};

} // namespace pdv
