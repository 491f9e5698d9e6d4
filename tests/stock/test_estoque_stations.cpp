// The stock screen of the principal station and a terminal's counter, over loopback against a
// real principal station (station server and request processor on a temporary database): the
// station's own saves, deletions and picture changes reach the terminal's counter at once, and a
// save made after the terminal's sales keeps them counted.
#include "support/test_support.h"

#include "support/e2e_support.h"

#include "core/fila_trabalho.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"
#include "processor/principal_event_bus.h"
#include "sales/pdv_controller.h"
#include "stock/estoque_controller.h"

#include <QImage>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// The terminal counter's copy of a product, or an empty map.
QVariantMap na_caixa(const PdvController& pdv, long long id)
{
    return ProductCache::por_id(pdv.product_cache().snapshot(), id, 1);
}

QVariantMap linha(long long id, double qtd, double valor, const QString& nome)
{
    return {{"id", id}, {"qtd", qtd}, {"valor", valor}, {"nome", nome}};
}

} // namespace

class TestEstoqueStations : public QObject {
    Q_OBJECT

    std::string db;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<NetworkServer> server;
    std::unique_ptr<FilaTrabalho> fila;
    std::unique_ptr<EstoqueController> principal;
    std::unique_ptr<NetworkClient> client;
    std::unique_ptr<PdvController> caixa;
    // Lives until the client hangs up: a reply to its last request may still be on its way.
    std::unique_ptr<EstoqueController> estoque_terminal;
    int operador = 0;

    double estoque(long long id)
    {
        return Connection(db).scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real();
    }

private slots:
    void initTestCase()
    {
        db = make_fixture_db(sandbox_root() + "/principal.db");
        {
            Connection c(db);
            c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, custo, estoque) VALUES "
                      "(10, 'Arroz', '7891', 3.99, 2.5, 100), (11, 'Sal', '7892', 1.5, 1, 20), "
                      "(12, 'Farinha', '7893', 4.5, 3, 8)");
            // The till is open: the terminal's sales need it.
            c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (0, 'ABERTO', "
                      "datetime('now', 'localtime'))");
            c.commit();
        }
        sessions = std::make_unique<SessionManager>();
        server = std::make_unique<NetworkServer>(db, 0, sessions.get(), loopback_server_options());
        server->start();
        // As start-up wires them on the principal station.
        fila = std::make_unique<FilaTrabalho>("[REDE] Anúncio aos terminais");
        principal = std::make_unique<EstoqueController>(QString::fromStdString(db));
        NetworkServer* srv = server.get();
        FilaTrabalho* f = fila.get();
        principal->set_anunciar([srv, f](const std::string& evento, const Json& payload) {
            f->enfileirar([srv, evento, payload] { srv->broadcaster().broadcast(evento, payload); });
        });
        QObject::connect(
            server->event_bus(), &PrincipalEventBus::eventoLocal, principal.get(), &EstoqueController::_on_broadcast);

        auto s = open_main_settings();
        s->clear();
        s->setValue("modo_operacao", "TERMINAL");
        s->sync();
        client = std::make_unique<NetworkClient>(loopback_client_options(server->udp_port()));
        client->terminal_id = "CAIXA-T1";
        const QString terminal_db = sandbox_root() + "/terminal.db";
        {
            Database local(terminal_db);
        }
        caixa = std::make_unique<PdvController>(terminal_db);
        caixa->set_network_client(client.get());
        client->set_server("127.0.0.1", server->port());
        QTRY_COMPARE_WITH_TIMEOUT(caixa->product_cache().size(), std::size_t(3), 8000);
        const Json login = request_sync(*client, "LOGIN", login_payload(kUsers[1]));
        QCOMPARE(login.value("status", std::string()), std::string("ok"));
        operador = std::stoi(login.value("user_id", std::string("0")));
    }

    void cleanupTestCase()
    {
        // The client's pending replies are answered (connection lost) while their controller lives.
        client->disconnect();
        estoque_terminal.reset();
        caixa.reset();
        client.reset();
        // The controller's worker announces through the queue, whose jobs write to the server.
        principal.reset();
        fila.reset();
        server.reset();
    }

    // A price saved on the principal station is what the terminal's counter offers within 2 s;
    // a new picture's digest and a deletion follow the same way.
    void terminal_counter_follows_the_principal_station()
    {
        QCOMPARE(na_caixa(*caixa, 11).value("preco").toDouble(), 1.5);
        principal->salvar_produto("Sal", "7892", 1.89, 20, 1, 5, "UN", true, "PRODUTO", 1, 0, 11, 20);
        QTRY_COMPARE_WITH_TIMEOUT(na_caixa(*caixa, 11).value("preco").toDouble(), 1.89, 2000);

        QImage img(64, 64, QImage::Format_RGB32);
        img.fill(Qt::blue);
        const QString foto = sandbox_root() + "/sal.png";
        QVERIFY(img.save(foto));
        QVERIFY(principal->set_imagem_produto(11, foto));
        const QString hash = principal->obter_hash_imagem(11);
        QCOMPARE(hash.size(), 64);
        QTRY_COMPARE_WITH_TIMEOUT(na_caixa(*caixa, 11).value("imagem_hash").toString(), hash, 2000);

        principal->excluir_produto(12); // never sold: deleted
        QTRY_VERIFY_WITH_TIMEOUT(na_caixa(*caixa, 12).isEmpty(), 2000);
    }

    // The principal station's form loaded 100; the terminal then sells 2. A save of another field
    // keeps the 98, a changed count adds the user's difference, and the principal station's
    // list follows the sale with the search it showed.
    void save_after_sales_keeps_them()
    {
        QSignalSpy lista(principal.get(), &EstoqueController::listaProdutosAtualizada);
        principal->buscar_produtos("arr", 0);
        QCOMPARE(lista.count(), 1);

        caixa->finalizar_venda(
            {linha(10, 2, 3.99, "Arroz")}, 7.98, 0, {QVariantMap{{"tipo", "Dinheiro"}, {"valor", 7.98}}}, 0, operador);
        QTRY_COMPARE_WITH_TIMEOUT(estoque(10), 98.0, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(lista.count() >= 2, 3000);
        const QVariantList vista = lista.last().at(0).toList();
        QCOMPARE(vista.size(), 1);
        QCOMPARE(vista.at(0).toMap().value("estoque").toDouble(), 98.0);

        QSignalSpy op(principal.get(), &EstoqueController::operacaoConcluida);
        principal->salvar_produto("Arroz", "7891", 4.29, 100, 2.5, 5, "UN", true, "PRODUTO", 1, 0, 10, 100);
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Item atualizado!"));
        QCOMPARE(estoque(10), 98.0);
        // The reload after the save keeps the search.
        QCOMPARE(lista.last().at(0).toList().size(), 1);

        principal->salvar_produto("Arroz", "7891", 4.29, 110, 2.5, 5, "UN", true, "PRODUTO", 1, 0, 10, 100);
        QCOMPARE(estoque(10), 108.0);
        // Without the loaded count (an older caller) the field is written as given.
        principal->salvar_produto("Arroz", "7891", 4.29, 50, 2.5, 5, "UN", true, "PRODUTO", 1, 0, 10);
        QCOMPARE(estoque(10), 50.0);
        QTRY_COMPARE_WITH_TIMEOUT(na_caixa(*caixa, 10).value("preco").toDouble(), 4.29, 2000);
    }

    // Both stations' forms loaded the sugar at R$ 27,90. A price saved at the terminal survives a
    // cost saved at the principal station whose form still showed the old price, and the change
    // log credits each user with their own change only. A price changed on both stations since
    // their forms loaded it refuses the second save, on either path, with both values.
    void two_stations_edit_one_product()
    {
        {
            Connection k(db);
            k.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, custo, estoque, estoque_minimo, "
                      "categoria_id) VALUES (13, 'Açúcar', '7894', 27.9, 20, 50, 5, 1)");
            k.commit();
        }
        estoque_terminal = std::make_unique<EstoqueController>(sandbox_root() + "/terminal_estoque.db");
        EstoqueController& terminal = *estoque_terminal;
        terminal.set_network_client(client.get());
        QVERIFY(terminal._is_terminal());
        auto carregado = [](double preco, double custo) {
            return QVariantMap{{"nome", "Açúcar"}, {"codigo_barras", "7894"}, {"preco", preco}, {"custo", custo},
                {"estoque_minimo", 5}, {"unidade", "UN"}, {"tipo", "PRODUTO"}, {"categoria_id", 1},
                {"fornecedor_id", 0}, {"ativo", true}};
        };
        QSignalSpy salvo_t(&terminal, &EstoqueController::produtoSalvo);
        QSignalSpy op_t(&terminal, &EstoqueController::operacaoConcluida);
        QSignalSpy salvo_p(principal.get(), &EstoqueController::produtoSalvo);
        QSignalSpy op_p(principal.get(), &EstoqueController::operacaoConcluida);
        auto salvar = [&](EstoqueController& c, QSignalSpy& spy, double preco, double custo, const QVariantMap& lido) {
            const qsizetype antes = spy.count();
            c.salvar_produto("Açúcar", "7894", preco, 50, custo, 5, "UN", true, "PRODUTO", 1, 0, 13, 50, lido);
            if (!QTest::qWaitFor([&] { return spy.count() > antes; }, 8000))
                return QStringLiteral("no answer to the save within 8 s");
            return spy.last().at(0).toBool() ? QStringLiteral("saved") : QStringLiteral("refused");
        };
        auto preco = [&] { return Connection(db).scalar("SELECT preco FROM produtos WHERE id = 13").as_real(); };
        auto logs = [&] {
            return Connection(db).query(
                "SELECT operador, detalhes FROM log_produtos WHERE produto_id = 13 ORDER BY id");
        };

        QCOMPARE(salvar(terminal, salvo_t, 29.9, 20, carregado(27.9, 20)), QStringLiteral("saved"));
        QCOMPARE(preco(), 29.9);
        QCOMPARE(salvar(*principal, salvo_p, 27.9, 21.5, carregado(27.9, 20)), QStringLiteral("saved"));
        QCOMPARE(preco(), 29.9);
        QCOMPARE(Connection(db).scalar("SELECT custo FROM produtos WHERE id = 13").as_real(), 21.5);
        auto log = logs();
        QCOMPARE(log.size(), std::size_t(2));
        QCOMPARE(log[0][0].as_text(), std::string(kUsers[1].nome));
        QCOMPARE(log[0][1].as_text(), std::string("Preço: R$ 27.90 -> R$ 29.90 | Margem: 39.5% -> 49.5%"));
        QCOMPARE(log[1][0].as_text(), std::string("Operador"));
        QCOMPARE(log[1][1].as_text(), std::string("Custo: R$ 20.00 -> R$ 21.50 | Margem: 49.5% -> 39.1%"));
        QTRY_COMPARE_WITH_TIMEOUT(na_caixa(*caixa, 13).value("preco").toDouble(), 29.9, 2000);

        // Both forms loaded 29,90 and 21,50: the terminal saves 31,00, then the principal station 30,50.
        QCOMPARE(salvar(terminal, salvo_t, 31, 21.5, carregado(29.9, 21.5)), QStringLiteral("saved"));
        QCOMPARE(salvar(*principal, salvo_p, 30.5, 21.5, carregado(29.9, 21.5)), QStringLiteral("refused"));
        QVERIFY2(op_p.last().at(1).toString().contains("Preço de venda: agora R$ 31,00, no seu formulário R$ 30,50"),
            qPrintable(op_p.last().at(1).toString()));
        QCOMPARE(preco(), 31.0);
        // And the other way round, through the principal station's request processor.
        QCOMPARE(salvar(*principal, salvo_p, 32, 21.5, carregado(31, 21.5)), QStringLiteral("saved"));
        QCOMPARE(salvar(terminal, salvo_t, 33, 21.5, carregado(31, 21.5)), QStringLiteral("refused"));
        QVERIFY2(op_t.last().at(1).toString().contains("Preço de venda: agora R$ 32,00, no seu formulário R$ 33,00"),
            qPrintable(op_t.last().at(1).toString()));
        QCOMPARE(preco(), 32.0);
        QCOMPARE(logs().size(), std::size_t(4));
        // Seen and saved again from the stored values, the user's own price is written.
        QCOMPARE(salvar(terminal, salvo_t, 33, 21.5, carregado(32, 21.5)), QStringLiteral("saved"));
        QCOMPARE(preco(), 33.0);
    }
};

PDV_TEST_MAIN(TestEstoqueStations)
#include "test_estoque_stations.moc"
