// The principal station's save reaches a terminal connected over loopback: the server's copy
// answers the cash status with the new values, the terminal receives "CONFIGURACAO_ALTERADA",
// and the interface's forwarding passes the switch to its counter and the name to its store.
#include "settings_fixture.h"

#include "support/server_test_support.h"
#include "support/write_fixture.h"
#include "network/network_client.h"
#include "network/network_server.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

// The counter's slot as the interface calls it.
class FakePdv : public QObject {
    Q_OBJECT
public:
    QList<bool> chamadas;
public slots:
    void set_modo_caixa(bool ativo) { chamadas << ativo; }
signals:
    void caixaFechadoDados(const QVariantMap& dados);
};

class TestSettingsBroadcast : public QObject {
    Q_OBJECT

private slots:
    void terminal_follows_the_principal()
    {
        SettingsFixture principal;
        NetworkServer server(principal.db_path.toStdString(), 0, nullptr, loopback_options());
        server.start();
        auto con = principal.controller();
        EstacaoPrincipal e;
        e.update_settings = [&server](const std::string& k, const Json& v) { server.update_settings(k, v); };
        e.broadcast = [&server](const std::string& ev, const Json& p) { server.broadcaster().broadcast(ev, p); };
        e.push_local = [&server](const std::string& a, const Json& p) { return server.push_local(a, p); };
        con->set_network_server(e);

        NetworkClientOptions o;
        o.udp_port = server.udp_port();
        o.udp_bind_host = "127.0.0.1";
        o.token = kTestToken;
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.255.255.255"); };
        NetworkClient client(o);
        client.terminal_id = "CAIXA-2";
        client.set_server("127.0.0.1", server.port());
        QTRY_VERIFY_WITH_TIMEOUT(!server.broadcaster().terminals().empty(), 10000);

        // The terminal's own settings controller and the interface's forwarding.
        SettingsFixture terminal;
        auto con_terminal = terminal.controller();
        FakePdv pdv;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("netClient", &client);
        engine.rootContext()->setContextProperty("conPDV", &pdv);
        engine.rootContext()->setContextProperty("conSettings", con_terminal.get());
        QQmlComponent comp(&engine,
            QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/screens/settings/RepasseConfiguracao.qml")));
        std::unique_ptr<QObject> repasse(comp.create());
        QVERIFY2(repasse, qPrintable(comp.errorString()));

        QSignalSpy eventos(&client, &NetworkClient::eventoRecebido);
        con->salvar_configuracoes(10, true, "", false, 0.0, "Mercadinho Sol");
        QTRY_VERIFY_WITH_TIMEOUT(!eventos.isEmpty(), 10000);
        QCOMPARE(eventos.at(0).at(0).toString(), QString("CONFIGURACAO_ALTERADA"));
        QCOMPARE(eventos.at(0).at(1).toString(),
            QString(R"({"modo_caixa_ativo": false, "nome_personalizado_pdv": "Mercadinho Sol"})"));
        QTRY_COMPARE(pdv.chamadas, QList<bool>{false});
        QCOMPARE(con_terminal->ler_nome_personalizado_pdv(), QString("Mercadinho Sol"));

        // A cash close at the terminal's counter asks for the closing-time backup.
        QTemporaryDir backups;
        con_terminal->settings().write_bool("backup_auto_ativo", true);
        con_terminal->settings().write_text("backup_path", backups.path());
        con_terminal->settings().write_text("backup_freq", "fechamento");
        emit pdv.caixaFechadoDados(QVariantMap{{"id", 1}});
        con_terminal->aguardar_trabalhos();
        QCOMPARE(QDir(backups.path() + "/Backups_PDV_System").entryList({"backup_AUTO_FECHAMENTO_*.db"}).size(), 1);

        // The cash status a terminal asks for next carries the server's copy.
        std::mutex m;
        Json resposta;
        client.send_request("GET_CASH_STATUS", Json::object(), [&](const Json& r) {
            std::lock_guard<std::mutex> l(m);
            resposta = r;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            std::lock_guard<std::mutex> l(m);
            return !resposta.is_null();
        })(),
            10000);
        std::lock_guard<std::mutex> l(m);
        QCOMPARE(resposta.value("nome_personalizado_pdv", std::string()), std::string("Mercadinho Sol"));
        QCOMPARE(resposta.value("modo_caixa_ativo", true), false);
    }

    // A terminal's cash close is booked in the principal station's file: the principal makes its
    // closing-time backup. Its other cash writes, and its own screens' writes (which ask for their
    // own close's backup), make none.
    void terminal_close_backs_up_the_principal()
    {
        WriteFixture principal;
        SettingsFixture ajustes;
        SettingsOptions o;
        o.db_path = principal.path();
        // Each reading of the clock a second later: every copy gets a name of its own.
        auto relogio = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 10), QTime(18, 0)));
        o.agora = [relogio] {
            *relogio = relogio->addSecs(1);
            return *relogio;
        };
        o.pasta_dados = ajustes.path("dados");
        o.settings = std::make_unique<MainSettings>(ajustes.store());
        auto con = std::make_unique<SettingsController>(std::move(o));
        QObject::connect(
            &principal.bus(), &PrincipalEventBus::eventoLocal, con.get(), &SettingsController::evento_do_processador);
        QTemporaryDir backups;
        con->settings().write_bool("backup_auto_ativo", true);
        con->settings().write_text("backup_path", backups.path());
        con->settings().write_text("backup_freq", "fechamento");
        auto copias = [&] {
            con->aguardar_trabalhos();
            QCoreApplication::processEvents();
            return QDir(backups.path() + "/Backups_PDV_System").entryList({"backup_AUTO_FECHAMENTO_*.db"}).size();
        };

        QCOMPARE(principal.run("OPEN_CASH", Json{{"valor_inicial", 50}}).value("status", ""), std::string("ok"));
        QCOMPARE(copias(), 0);
        QCOMPARE(
            principal.run("CLOSE_CASH", Json{{"valor_final_informado", 60}}).value("status", ""), std::string("ok"));
        QCOMPARE(copias(), 1);
        {
            Connection c(QDir(backups.path() + "/Backups_PDV_System")
                             .absoluteFilePath(QDir(backups.path() + "/Backups_PDV_System").entryList({"*.db"}).first())
                             .toStdString());
            QCOMPARE(c.scalar("SELECT status FROM caixa_sessoes ORDER BY id DESC LIMIT 1").as_text(),
                std::string("FECHADO"));
        }

        // The principal station's own close through the processor: its screen asks for it.
        QCOMPARE(principal.run_local("OPEN_CASH", Json{{"valor_inicial", 50}}).value("status", ""), std::string("ok"));
        QCOMPARE(principal.run_local("CLOSE_CASH", Json{{"valor_final_informado", 50}}).value("status", ""),
            std::string("ok"));
        QCOMPARE(copias(), 1);

        // Backup at each close switched off: nothing.
        con->settings().write_text("backup_freq", "diario");
        QCOMPARE(principal.run("OPEN_CASH", Json{{"valor_inicial", 50}}).value("status", ""), std::string("ok"));
        QCOMPARE(
            principal.run("CLOSE_CASH", Json{{"valor_final_informado", 50}}).value("status", ""), std::string("ok"));
        QCOMPARE(copias(), 1);
    }
};

PDV_TEST_MAIN(TestSettingsBroadcast)
#include "test_settings_broadcast.moc"
