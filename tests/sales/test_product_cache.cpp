// The terminal's product copy: matching rules, record defaults, whole-list swaps under readers,
// and the coalescing of reloads.
#include "support/test_support.h"

#include "core/json.h"
#include "sales/product_cache.h"
#include "sales/reload_coalescer.h"

#include <atomic>
#include <thread>

using namespace pdv;

namespace {

// Checks how a JSON product list becomes a searchable snapshot and how that snapshot is replaced
// while in use. ProductCache::build turns the list into a snapshot, the lookups take a snapshot as
// an argument, and replace and snapshot publish and fetch the current one. Most lookup tests share
// the small list made here. The last test covers ReloadCoalescer, which decides when a reload
// request leads to a fetch.
Json produtos()
{
    // The digits 789 start one barcode, end another and also occur in a name, so a single term
    // tells the matching rules apart. Stock and unit appear filled, empty, null or left out to
    // exercise the defaults.
    return json_parse(R"([
        {"id": 1, "nome": "Água Mineral", "codigo_barras": "789100", "preco": 2.5, "estoque": 10, "unidade": "UN", "imagem_hash": null},
        {"id": 2, "nome": "Café Torrado 789", "codigo_barras": null, "preco": 15.0, "estoque": 3.5, "unidade": "", "imagem_hash": "abc"},
        {"id": 3, "nome": "Linguiça CALABRESA", "codigo_barras": "111", "preco": 20.0, "unidade": "KG"},
        {"id": 4, "nome": "Pão", "codigo_barras": "22789", "preco": 0.75, "estoque": null, "unidade": null}
    ])");
}

QStringList nomes(const QVariantList& l)
{
    QStringList out;
    // List order is kept, so comparing the result also checks the order of the suggestions.
    for (const QVariant& v : l)
        out << v.toMap().value("nome").toString();
    return out;
}

} // namespace

class TestProductCache : public QObject {
    Q_OBJECT

private slots:
    void suggestions_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QStringList>("esperado");
        // Product 4 is left out: its barcode 22789 contains 789 but does not start with it.
        QTest::newRow("barcode prefix or name") << "789" << QStringList{"Água Mineral", "Café Torrado 789"};
        QTest::newRow("barcode inside is not a prefix") << "2789" << QStringList{};
        QTest::newRow("upper case finds accents") << "LINGUIÇA" << QStringList{"Linguiça CALABRESA"};
        // Folding turns "ÇA" into "ca", which is found in "cafe" as well as in "linguica".
        QTest::newRow("capital cedilla folded") << "ÇA" << QStringList{"Café Torrado 789", "Linguiça CALABRESA"};
        QTest::newRow("accents folded") << "agua" << QStringList{"Água Mineral"};
        QTest::newRow("barcode is case-sensitive, names are not") << "ÁGUA" << QStringList{"Água Mineral"};
    }
    void suggestions()
    {
        QFETCH(QString, termo);
        QFETCH(QStringList, esperado);
        ProductCache c;
        c.replace(ProductCache::build(produtos()));
        QCOMPARE(nomes(ProductCache::sugestoes(c.snapshot(), termo)), esperado);
    }

    void suggestion_record_and_limit()
    {
        Json lista = Json::array();
        for (int i = 0; i < 25; ++i)
            lista.push_back(Json{{"id", i + 1}, {"nome", "Item " + std::to_string(i)}, {"preco", 1.0}});
        const auto s = ProductCache::build(lista);
        const QVariantList l = ProductCache::sugestoes(s, "item");
        // All 25 names match, but the result stops at 10 and keeps list order, so it ends at "Item
        // 9".
        QCOMPARE(l.size(), 10);
        QCOMPARE(l.first().toMap().value("nome").toString(), QString("Item 0"));
        QCOMPARE(l.last().toMap().value("nome").toString(), QString("Item 9"));
        const QVariantMap r = l.first().toMap();
        // The ids start at 1, so "Item 0" has id 1. With no barcode or unit given, the code is
        // empty and the unit falls back to UN, which also shows in the display text.
        QCOMPARE(r.value("produto_id").toLongLong(), 1LL);
        QCOMPARE(r.value("codigo").toString(), QString());
        QCOMPARE(r.value("unidade").toString(), QString("UN"));
        QCOMPARE(r.value("display").toString(), QString("Item 0 (UN)"));
    }

    void exact_and_by_id()
    {
        const auto s = ProductCache::build(produtos());
        // The barcode wins over an earlier name match.
        QCOMPARE(ProductCache::exato(s, "22789", 2.0).value("id").toLongLong(), 4LL);
        QCOMPARE(ProductCache::exato(s, "789", 1.0).value("id").toLongLong(), 2LL); // name, not a prefix
        // Barcode 789100 starts with 7891, but an exact lookup needs the whole code, and no name
        // contains it.
        QVERIFY(ProductCache::exato(s, "7891", 1.0).isEmpty());
        // Every name contains the empty string, so an empty term needs its own rule to find
        // nothing.
        QVERIFY(ProductCache::exato(s, "", 1.0).isEmpty());
        const QVariantMap r = ProductCache::por_id(s, 3, 0.5);
        QCOMPARE(r.value("estoque").toInt(), 0); // absent: 0
        QCOMPARE(r.value("unidade").toString(), QString("KG"));
        QCOMPARE(r.value("imagem_hash").toString(), QString());
        QCOMPARE(r.value("qtd_solicitada").toDouble(), 0.5);
        // Null is treated per field: the stock stays null while the unit becomes UN.
        const QVariantMap p = ProductCache::por_id(s, 4, 1.0);
        QVERIFY(p.value("estoque").isNull()); // null stays null
        QCOMPARE(p.value("unidade").toString(), QString("UN"));
        QCOMPARE(ProductCache::por_id(s, 2, 1.0).value("imagem_hash").toString(), QString("abc"));
        QVERIFY(ProductCache::por_id(s, 99, 1.0).isEmpty());
    }

    void bad_lists_are_refused()
    {
        // Both a top-level object and an array of non-objects throw inside build, so no snapshot
        // exists that could replace the list in use.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ProductCache::build(Json::object()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ProductCache::build(json_parse("[1, 2]")));
    }

    // Readers walking the list while another thread swaps it always see one whole list.
    void swaps_under_readers()
    {
        ProductCache c;
        Json a = Json::array(), b = Json::array();
        // Within each list all names are equal, so a single differing name during a walk proves a
        // mixture. The length gives the swaps time to fall inside a walk.
        for (int i = 0; i < 2000; ++i) {
            a.push_back(Json{{"id", i}, {"nome", "a"}, {"preco", 1.0}});
            b.push_back(Json{{"id", i}, {"nome", "b"}, {"preco", 1.0}});
        }
        const auto sa = ProductCache::build(a);
        const auto sb = ProductCache::build(b);
        // A list must be published before the reading starts, because the loop calls front()
        // without checking for an empty one.
        c.replace(sa);
        std::atomic<bool> fim{false};
        std::thread escritor([&] {
            for (int i = 0; i < 2000; ++i)
                c.replace(i % 2 ? sa : sb);
            fim = true;
        });
        int mistos = 0;
        while (!fim) {
            // The whole walk uses this one snapshot; fetching it again for each element could
            // switch lists halfway.
            const auto s = c.snapshot();
            const QString primeiro = s->front().nome;
            for (const CachedProduct& p : *s)
                if (p.nome != primeiro)
                    ++mistos;
        }
        // Joined before the check: a failing QCOMPARE returns, and destroying a thread that is
        // still joinable ends the program.
        escritor.join();
        QCOMPARE(mistos, 0);
    }

    void coalescer()
    {
        // pedir answers whether the caller must fetch now, and concluido whether it must fetch
        // once more. Three requests during a fetch are remembered as one, so the first concluido
        // keeps the work in progress and the second ends it.
        ReloadCoalescer r;
        QVERIFY(r.pedir()); // first: fetch
        QVERIFY(!r.pedir()); // burst while in flight
        QVERIFY(!r.pedir());
        QVERIFY(!r.pedir());
        QVERIFY(r.concluido()); // one more fetch for the whole burst
        QVERIFY(r.em_andamento());
        QVERIFY(!r.concluido()); // and then nothing
        QVERIFY(!r.em_andamento());
        QVERIFY(r.pedir());
    }
};

PDV_TEST_MAIN(TestProductCache)
#include "test_product_cache.moc"
