// Product lookup through the controller on the station's database, and on a terminal's copy kept
// current by "GET_PRODUCTS" (reloads coalesced, a reply without its list ignored).
#include "support/test_support.h"

#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "sales/pdv_controller.h"

using namespace pdv;

namespace {

// Builds a fresh database with four products, each there for a case: 1 is complete, 2 has NULL
// columns and LIKE wildcards in its name, 3 is inactive, and 4 has a barcode that is also the
// start of product 1's.
QString banco(const char* nome)
{
    const QString path = pdv::test::sandbox_root() + "/" + nome + ".db";
    QFile::remove(path);
    {
        Database db(path);
    }
    Connection c(path.toStdString());
    c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, unidade) VALUES (1, 'Coca Cola 2L', "
              "'7894900011517', 9.5, 12, 'UN')");
    c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, unidade) VALUES (2, 'Pão 100%_integral', "
              "NULL, 7.25, NULL, NULL)");
    c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, ativo) VALUES (3, 'Coca Antiga', '111', "
              "1, 1, 0)");
    c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, unidade) VALUES (4, 'Queijo Coca', "
              "'789', 30, 2.5, '')");
    // The controller reads through its own connection and would not see these rows without the
    // commit.
    c.commit();
    return path;
}

// Sorted, so the tests compare which products were found and not the order in which they were
// suggested.
QStringList nomes(const QVariantList& l)
{
    QStringList out;
    for (const QVariant& v : l)
        out << v.toMap().value("nome").toString();
    out.sort();
    return out;
}

} // namespace

class TestPdvLookup : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The terminal test stores its mode in the settings,
    // and a station test run after it would otherwise start as a terminal.
    void init()
    {
        auto s = open_main_settings();
        s->clear();
        s->sync();
    }

    void local_suggestions_data()
    {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<QStringList>("esperado");
        QTest::newRow("one character") << "c" << QStringList{};
        // The quantity prefix is taken off before the length is judged: "3x c" leaves "c", which
        // is too short to search for.
        QTest::newRow("prefix and one character") << "3x c" << QStringList{};
        QTest::newRow("name, active only") << "coca" << QStringList{"Coca Cola 2L", "Queijo Coca"};
        // "789" begins product 1's barcode and is the whole of product 4's, so both are suggested.
        QTest::newRow("barcode prefix or name") << "789" << QStringList{"Coca Cola 2L", "Queijo Coca"};
        QTest::newRow("percent typed is literal") << "100%_" << QStringList{"Pão 100%_integral"};
        QTest::newRow("underscore typed is literal") << "0_i" << QStringList{};
    }
    void local_suggestions()
    {
        QFETCH(QString, entrada);
        QFETCH(QStringList, esperado);
        PdvController pdv(banco("sugestoes"));
        QSignalSpy s(&pdv, &PdvController::sugestoesEncontradas);
        pdv.buscar_sugestoes(entrada);
        // One signal even when nothing is found, so an old list of suggestions gets replaced by an
        // empty one.
        QCOMPARE(s.size(), 1);
        QCOMPARE(nomes(s[0][0].toList()), esperado);
    }

    void local_exact_and_by_id_data()
    {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<double>("explicita");
        // An id of 0 marks a row where no product may be found; the quantity is then not looked
        // at.
        QTest::addColumn<int>("id");
        QTest::addColumn<double>("qtd");
        QTest::newRow("barcode") << "7894900011517" << 1.0 << 1 << 1.0;
        // An exact search takes the product whose whole barcode is "789", number 4, and not number
        // 1, whose barcode merely starts with it.
        QTest::newRow("barcode wins over a name") << "789" << 1.0 << 4 << 1.0;
        QTest::newRow("prefix") << "2x7894900011517" << 1.0 << 1 << 2.0;
        // The prefix counts only while the argument is 1. Here 5 is given and wins over the 2 in
        // the text.
        QTest::newRow("explicit over prefix") << "2x7894900011517" << 5.0 << 1 << 5.0;
        // Zero is an explicit quantity too: it must come back as 0, not fall back to the prefix or
        // to 1.
        QTest::newRow("explicit zero") << "2x7894900011517" << 0.0 << 1 << 0.0;
        QTest::newRow("inactive by barcode") << "111" << 1.0 << 0 << 0.0;
        QTest::newRow("nothing") << "xyz" << 1.0 << 0 << 0.0;
        QTest::newRow("empty input") << "  " << 1.0 << 0 << 0.0;
    }
    void local_exact_and_by_id()
    {
        QFETCH(QString, entrada);
        QFETCH(double, explicita);
        QFETCH(int, id);
        QFETCH(double, qtd);
        PdvController pdv(banco("exato"));
        QSignalSpy s(&pdv, &PdvController::produtoEncontrado);
        pdv.buscar_produto_exato(entrada, explicita);
        QCOMPARE(s.size(), 1);
        const QVariantMap p = s[0][0].toMap();
        // Not found is an empty map, sent through the same signal as a hit, so the caller is not
        // left waiting.
        if (id == 0) {
            QVERIFY(p.isEmpty());
            return;
        }
        QCOMPARE(p.value("id").toInt(), id);
        QCOMPARE(p.value("qtd_solicitada").toDouble(), qtd);
    }

    void local_record_defaults()
    {
        PdvController pdv(banco("registro"));
        QSignalSpy s(&pdv, &PdvController::produtoEncontrado);
        // Product 2 has no barcode, stock or unit, and the quantity is negative, so this one call
        // goes through the defaults checked below; -1 becomes 1.
        pdv.selecionar_produto_por_id(2, -1);
        pdv.selecionar_produto_por_id(3, 1); // inactive
        pdv.selecionar_produto_por_id(0, 1);
        QCOMPARE(s.size(), 3);
        const QVariantMap p = s[0][0].toMap();
        QCOMPARE(p.value("unidade").toString(), QString("UN"));
        QCOMPARE(p.value("codigo").toString(), QString());
        QCOMPARE(p.value("imagem_hash").toString(), QString());
        // The stock stays null instead of turning into 0, so an unknown stock can be told from an
        // empty one.
        QVERIFY(p.value("estoque").isNull());
        QCOMPARE(p.value("qtd_solicitada").toDouble(), 1.0);
        QVERIFY(s[1][0].toMap().isEmpty());
        QVERIFY(s[2][0].toMap().isEmpty());
    }

    // A terminal: the copy loads on the first connection, a burst of events costs one more fetch,
    // and a reply without its list keeps the copy.
    void terminal_copy_reloads()
    {
        {
            auto s = open_main_settings();
            s->setValue("modo_operacao", "TERMINAL");
            s->sync();
        }
        PdvController pdv(banco("terminal"));
        NetworkClient client;
        // Replies are held here instead of being given at once, so that events can arrive while a
        // fetch is still under way.
        QList<PdvController::ReplyFn> pendentes;
        pdv.set_network_client(
            &client, [&](const std::string& a, const Json&, PdvController::ReplyFn cb, const std::string& id) {
                if (a == "GET_PRODUCTS")
                    pendentes << cb;
                return id;
            });
        const Json lista = json_parse(
            R"({"status": "ok", "produtos": [{"id": 9, "nome": "Feijão", "codigo_barras": "55", "preco": 8.0}]})");
        emit client.conexaoRestaurada();
        // The signal does not lead to a request at once, so the event loop has to run before the
        // first fetch shows up.
        QTRY_COMPARE(pendentes.size(), 1);
        for (int i = 0; i < 5; ++i)
            emit client.eventoRecebido("VENDA_REALIZADA", "{}");
        emit client.eventoRecebido("CAIXA_ALTERADO", "{}");
        QCoreApplication::processEvents(); // the queued deliveries run; nothing more may be sent yet
        // Six events came in during the fetch, and the one request is still the first.
        QCOMPARE(pendentes.size(), 1);
        // takeFirst() removes the callback before it is called, because the reply makes the
        // controller send the next fetch, which appends to this same list.
        pendentes.takeFirst()(lista);
        QCOMPARE(pdv.product_cache().size(), std::size_t(1));
        QCOMPARE(pendentes.size(), 1); // one fetch for the whole burst
        // The status is ok but there is no "produtos". Reading that as an empty list would wipe
        // the copy.
        pendentes.takeFirst()(json_parse(R"({"status": "ok", "message": "Comando já processado (idempotente)."})"));
        QCOMPARE(pdv.product_cache().size(), std::size_t(1));
        QVERIFY(pendentes.isEmpty());
        // The reload must count as finished after such a reply too, or later events would wait for
        // a fetch that has already ended.
        QVERIFY(!pdv.recarga_em_andamento());

        QSignalSpy s(&pdv, &PdvController::sugestoesEncontradas);
        QSignalSpy p(&pdv, &PdvController::produtoEncontrado);
        // Upper-case input must still find "Feijão".
        pdv.buscar_sugestoes("FEIJ"); // the database has no such product: the copy answers
        QCOMPARE(nomes(s[0][0].toList()), QStringList{"Feijão"});
        // The prefix works on the copy as it does on the database: "3x55" is 3 of barcode 55.
        pdv.buscar_produto_exato("3x55", 1.0);
        QCOMPARE(p[0][0].toMap().value("id").toInt(), 9);
        QCOMPARE(p[0][0].toMap().value("qtd_solicitada").toDouble(), 3.0);
        pdv.selecionar_produto_por_id(9, 0);
        // The reply gave no stock for product 9, which reads as 0 here.
        QCOMPARE(p[1][0].toMap().value("estoque").toInt(), 0);
    }
};

PDV_TEST_MAIN(TestPdvLookup)
#include "test_pdv_lookup.moc"
