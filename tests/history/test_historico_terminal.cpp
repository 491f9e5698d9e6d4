// A terminal's history against a real principal station on loopback (station server, request
// processor and sign-in on a temporary shop database): the sales list and its figures, and a
// sale's details and reprint through "GET_SALE_DETAILS", which match the principal station's
// own reading of its file.
#include "support/test_support.h"

#include "history/historico_fixture.h"
#include "support/e2e_support.h"

#include "core/settings.h"
#include "history/historico_controller.h"
#include "network/session_manager.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

// One station and one signed-in client are set up for all the tests, while each test makes its own
// controllers. hc is the terminal's and asks over the network; proprio reads the station's file
// directly and gives the expected answer. With hc an answer needs the event loop, hence the waits;
// with proprio it is there when the call returns.
class TestHistoricoTerminal : public QObject {
    Q_OBJECT

    std::unique_ptr<HistoricoDb> principal;
    // No shop data is put in it, so results with sales can only have come over the network.
    std::unique_ptr<HistoricoDb> local;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<NetworkServer> server;
    std::unique_ptr<NetworkClient> client;
    long long venda_id = 0;

private slots:
    void initTestCase()
    {
        principal = std::make_unique<HistoricoDb>(sandbox_root(), "principal.db");
        local = std::make_unique<HistoricoDb>(sandbox_root(), "terminal.db");
        const long long ana = principal->usuario("Ana Lima", "ana", "senha-ana");
        const long long maria = principal->cliente("Maria Souza", "123");
        const long long arroz = principal->produto("Arroz", 3.5);
        const long long cafe = principal->produto("Café", 40);
        // The days run from 01 to 28 and start again (i = 27 gives 28, i = 28 gives 01). One sale
        // in five is cancelled, which leaves 200 completed ones of 2.00.
        for (int i = 0; i < 250; ++i)
            principal->venda(QString("2024-05-%1 10:00:00").arg(1 + i % 28, 2, 10, QChar('0')).toStdString(), 2.0, 0,
                maria, ana, {{arroz, 1, 2.0, 2.0}}, {{"Pix", 2.0}}, i % 5 == 0 ? "CANCELADA" : "CONCLUIDA");
        // The items make 7.00 + 15.00 = 22.00, and the discount of 2.00 leaves 20.00, covered by
        // two payments of 10.00. On the 29th it is newer than all the others, so it heads the
        // list.
        venda_id = principal->venda("2024-05-29 18:07:33", 20.0, 2.0, maria, ana,
            {{arroz, 2, 3.5, 7.0}, {cafe, 0.375, 40.0, 15.0}}, {{"Dinheiro", 10.0}, {"Crédito Loja", 10.0}});

        sessions = std::make_unique<SessionManager>();
        server = std::make_unique<NetworkServer>(principal->path(), 0, sessions.get(), loopback_server_options());
        server->start();
        client = std::make_unique<NetworkClient>(loopback_client_options(server->udp_port()));
        client->terminal_id = "CAIXA-HIST";
        client->set_server("127.0.0.1", server->port());
        // The session opened here is the one that the later requests of this client rely on.
        const Json login =
            request_sync(*client, "LOGIN", Json{{"usuario", "ana"}, {"senha", "senha-ana"}, {"funcao", ""}});
        QCOMPARE(login.value("status", std::string()), std::string("ok"));
        open_main_settings()->setValue("modo_operacao", "TERMINAL");
    }

    void cleanupTestCase()
    {
        // The setting is removed so that it does not outlast these tests. The client is closed
        // before the server, and the server before the session manager it was given.
        open_main_settings()->remove("modo_operacao");
        client.reset();
        server.reset();
    }

    void the_list_comes_from_the_principal_station()
    {
        HistoricoController hc(local->qpath());
        hc.set_network_client(client.get());
        QSignalSpy spy(&hc, &HistoricoController::historicoAtualizado);
        // The spaces around the name and its lower case must not matter: it still has to match
        // "Maria Souza".
        hc.filtrar_vendas("01/05/2024", "31/05/2024", " maria ");
        QCOMPARE(spy.count(), 0); // the reply comes later
        QVERIFY(spy.wait(8000));
        const QVariantList lista = spy.last().at(0).toList();
        // The list stops at 200 rows, although more sales match.
        QCOMPARE(lista.size(), 200);
        QCOMPARE(lista[0].toMap()["id"].toLongLong(), venda_id);
        QCOMPARE(lista[0].toMap()["data"].toString(), QString("29/05/2024 18:07"));
        QCOMPARE(lista[0].toMap()["cliente"].toString(), QString("Maria Souza"));
        QCOMPARE(spy.last().at(2).toInt(), 201); // 200 of the 250 plus the last one, over every match
        // 200 sales of 2.00 plus the one of 20.00 make 420.00. The figures go beyond the rows
        // sent, and cancelled sales are left out.
        QCOMPARE(spy.last().at(1).toDouble(), 420.0);

        // The same filter on the principal station's own file gives the same figures.
        HistoricoController proprio(principal->qpath());
        QSignalSpy p(&proprio, &HistoricoController::historicoAtualizado);
        proprio.filtrar_vendas("01/05/2024", "31/05/2024", " maria ");
        QCOMPARE(p.last().at(1).toDouble(), spy.last().at(1).toDouble());
        QCOMPARE(p.last().at(2).toInt(), spy.last().at(2).toInt());
        QCOMPARE(p.last().at(0).toList().first(), lista.first());

        // A bad date is refused here; nothing is sent.
        hc.filtrar_vendas("31/13/2024", "", "");
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toList().size(), 0);
    }

    void details_and_reprint_come_from_the_principal_station()
    {
        HistoricoController hc(local->qpath());
        hc.set_network_client(client.get());
        HistoricoController proprio(principal->qpath());
        QSignalSpy det(&hc, &HistoricoController::detalhesCarregados);
        QSignalSpy det_p(&proprio, &HistoricoController::detalhesCarregados);
        hc.carregar_detalhes(int(venda_id));
        QVERIFY(det.wait(8000));
        proprio.carregar_detalhes(int(venda_id));
        // All the values of the signal are compared at once, so any difference between the two
        // ways of reading shows.
        QCOMPARE(det.last(), det_p.last());
        QCOMPARE(det.last().at(0).toList().size(), 2);
        // This value is the sum before the discount, 22.00 and not the 20.00 paid.
        QCOMPARE(det.last().at(2).toDouble(), 22.0);

        QSignalSpy cupom(&hc, &HistoricoController::cupomReemitido);
        QSignalSpy cupom_p(&proprio, &HistoricoController::cupomReemitido);
        hc.gerar_cupom_pelo_historico(int(venda_id));
        QVERIFY(cupom.wait(8000));
        proprio.gerar_cupom_pelo_historico(int(venda_id));
        QCOMPARE(cupom.last().at(0).toString(), cupom_p.last().at(0).toString());
        // The accent has to survive the trip through the station's JSON and back into the receipt.
        QVERIFY(cupom.last().at(0).toString().contains("  Crédito Loja"));

        // An id the principal station does not hold.
        hc.carregar_detalhes(999999);
        // An unknown sale still gets an answer, with no items and a zero, so the screen is not
        // left showing the previous sale.
        QVERIFY(det.wait(8000));
        QVERIFY(det.last().at(0).toList().isEmpty());
        QCOMPARE(det.last().at(4).toDouble(), 0.0);
        hc.gerar_cupom_pelo_historico(999999);
        QVERIFY(cupom.wait(8000));
        QCOMPARE(cupom.last().at(0).toString(), QString("[ERRO] Venda não encontrada."));
    }

    // Answers that come back after a newer request of their kind are dropped: the details of the
    // sale chosen last, the reprint of the tab that asked last, the list of the last search.
    void a_late_answer_never_lands_on_a_newer_request()
    {
        HistoricoController hc(local->qpath());
        hc.set_network_client(client.get());
        QSignalSpy det(&hc, &HistoricoController::detalhesCarregados);
        // The two answers can be told apart: the sales made in the loop have one item and 2.00,
        // the last one two items and 22.00.
        hc.carregar_detalhes(1);
        hc.carregar_detalhes(int(venda_id));
        QVERIFY(det.wait(8000));
        // This leaves time for the dropped answer to arrive; without it a count of 1 would prove
        // little.
        QTest::qWait(300);
        QCOMPARE(det.count(), 1);
        QCOMPARE(det.last().at(0).toList().size(), 2);
        QCOMPARE(det.last().at(2).toDouble(), 22.0);

        QSignalSpy cupom(&hc, &HistoricoController::cupomReemitido);
        hc.gerar_cupom_pelo_historico(int(venda_id));
        hc.gerar_comprovante_operacao(999); // the operations tab asks next; answered from this file
        // The operation's receipt is there at once, while the sale's is still on its way. When
        // that one arrives it must not replace the newer text.
        QCOMPARE(cupom.count(), 1);
        QTest::qWait(500);
        QCOMPARE(cupom.count(), 1);
        QCOMPARE(cupom.last().at(0).toString(), QString("[ERRO] Operação não encontrada."));

        QSignalSpy lista(&hc, &HistoricoController::historicoAtualizado);
        // An empty filter would bring many sales and the second only the one of the 29th, so a
        // single row shows which answer was kept.
        hc.filtrar_vendas("", "", "");
        hc.filtrar_vendas("29/05/2024", "29/05/2024", "");
        QVERIFY(lista.wait(8000));
        QTest::qWait(300);
        QCOMPARE(lista.count(), 1);
        QCOMPARE(lista.last().at(0).toList().size(), 1);

        // The principal station finds a total typed with a comma and cents.
        hc.filtrar_vendas("", "", "20,00");
        QVERIFY(lista.wait(8000));
        QCOMPARE(lista.last().at(0).toList().size(), 1);
        QCOMPARE(lista.last().at(0).toList().at(0).toMap()["id"].toLongLong(), venda_id);
    }

    void the_request_itself()
    {
        // Here the request is sent without a controller, to fix the shape of the reply and its
        // error texts: a missing venda_id and one that is not a number get different messages.
        const Json ok = request_sync(*client, "GET_SALE_DETAILS", Json{{"venda_id", venda_id}});
        QCOMPARE(ok.value("status", std::string()), std::string("ok"));
        QCOMPARE(ok["venda"]["operador"].get<std::string>(), std::string("Ana Lima"));
        QCOMPARE(ok["venda"]["subtotal"].get<double>(), 22.0);
        QCOMPARE(ok["itens"].size(), std::size_t(2));
        QCOMPARE(ok["pagamentos"][1]["tipo"].get<std::string>(), std::string("Crédito Loja"));
        const Json missing = request_sync(*client, "GET_SALE_DETAILS", Json::object());
        QCOMPARE(missing.value("status", std::string()), std::string("error"));
        QCOMPARE(missing.value("message", std::string()), std::string("venda_id é obrigatório."));
        const Json bad = request_sync(*client, "GET_SALE_DETAILS", Json{{"venda_id", "abc"}});
        QCOMPARE(bad.value("message", std::string()), std::string("venda_id inválido."));
    }

    void a_refused_request_empties_the_list()
    {
        // A second client that never signed in: the principal station refuses its reads.
        NetworkClient anon(loopback_client_options(server->udp_port()));
        anon.terminal_id = "CAIXA-ANON";
        anon.set_server("127.0.0.1", server->port());
        HistoricoController hc(local->qpath());
        hc.set_network_client(&anon);
        QSignalSpy spy(&hc, &HistoricoController::historicoAtualizado);
        QSignalSpy falha(&hc, &HistoricoController::vendasIndisponiveis);
        hc.filtrar_vendas("", "", "");
        QVERIFY(spy.wait(8000));
        // The refusal arrives as an ordinary update with no rows and zero figures, so the screen
        // keeps nothing from before; the separate signal below carries the reason.
        QCOMPARE(spy.last().at(0).toList().size(), 0);
        QCOMPARE(spy.last().at(1).toDouble(), 0.0);
        QCOMPARE(spy.last().at(2).toInt(), 0);
        // Said as such, not as a period without sales.
        QTRY_COMPARE(falha.count(), 1);
        QVERIFY2(falha.last().at(0).toString().startsWith("Não foi possível carregar as vendas da estação principal"),
            qPrintable(falha.last().at(0).toString()));

        // A list that came clears it: the answered request gets no such signal.
        HistoricoController ok(local->qpath());
        ok.set_network_client(client.get());
        QSignalSpy lista(&ok, &HistoricoController::historicoAtualizado);
        QSignalSpy sem_falha(&ok, &HistoricoController::vendasIndisponiveis);
        ok.filtrar_vendas("29/05/2024", "29/05/2024", "");
        QVERIFY(lista.wait(8000));
        // Runs whatever is still queued after the list, so a failure signal sent just behind it
        // would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(sem_falha.count(), 0);
    }

    void with_another_mode_the_own_file_answers()
    {
        // The client stays set, so the mode alone decides where the answer comes from.
        open_main_settings()->setValue("modo_operacao", "PRINCIPAL");
        HistoricoController hc(local->qpath());
        hc.set_network_client(client.get());
        QSignalSpy spy(&hc, &HistoricoController::historicoAtualizado);
        hc.filtrar_vendas("", "", "");
        QCOMPARE(spy.count(), 1); // at once: the terminal's own, empty file
        QCOMPARE(spy.last().at(2).toInt(), 0);
        // Put back because initTestCase sets the mode only once, and a test that runs after this
        // one would otherwise read the local file.
        open_main_settings()->setValue("modo_operacao", "TERMINAL");
    }
};

PDV_TEST_MAIN(TestHistoricoTerminal)
#include "test_historico_terminal.moc"
