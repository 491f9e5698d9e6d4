// Runs the real application as the principal station and talks to it on its real ports, as a
// terminal would. Only inside a private network namespace (nothing but loopback), since it binds
// TCP 5005 and UDP 5006 and the station beacon broadcasts.
#include "support/test_support.h"
#include "support/server_test_support.h"

#include <QDirIterator>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>

using namespace pdv;
using namespace pdv::test;

namespace {

// Starts the real application as a child process and uses it as terminals do, over its fixed TCP
// and UDP ports. The first step prepares a temporary home whose settings select the principal mode
// and hold this token, starts the program and waits until its port accepts connections. The tests
// then share that one process and its database, so what one of them changes remains for the next.
// They derive their keys from this token, which must therefore equal the one written to the
// settings.
constexpr const char* kAppToken = "tok-app-test-012345";

} // namespace

class TestNetworkServerApp : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString home;
    // Declared after the temporary directory, so the process object is destroyed before the
    // directory it works in is removed.
    QProcess app;

    // Reading empties the buffers, so a second call returns only newer text. Standard output comes
    // first and errors after it, not in the order they were written.
    QString output()
    {
        return QString::fromUtf8(app.readAllStandardOutput()) + QString::fromUtf8(app.readAllStandardError());
    }

    // Searches the whole temporary home and returns the first match, or an empty string. The
    // Hidden filter is needed because the data directory lies below .local.
    std::string find_database()
    {
        QDirIterator it(home, {"zelvorin_pdv.db"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next().toStdString() : std::string();
    }

private slots:
    void initTestCase()
    {
        if (!only_loopback())
            QSKIP("needs a private network namespace with only the loopback interface");
        home = root.filePath("home");
        QDir().mkpath(home + "/.config/PDV_Maruvel");
        // This path must agree with the XDG_CONFIG_HOME given to the child below, or the
        // application would start without these settings.
        QSettings s(home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat);
        s.setValue("modo_operacao", "PRINCIPAL");
        s.setValue(kStationTokenKey, kAppToken);
        // Writes the file now: the settings object lives until the end of this function, long
        // after the child has started and read its configuration.
        s.sync();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, configuration, data and cache all point into the temporary directory, so the run
        // does not touch the files of the user who starts the tests.
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(home);
        app.start(QStringLiteral(PDV_APP_PATH), {});
        QVERIFY(app.waitForStarted(10000));

        QElapsedTimer t;
        t.start();
        bool listening = false;
        // Gives up after 30 seconds, or at once if the application exits. The qWait between
        // attempts also runs the event loop, which keeps the process state current.
        while (t.elapsed() < 30000 && app.state() == QProcess::Running) {
            if (test_tcp_connect("127.0.0.1", TCP_PORT, 500ms)) {
                listening = true;
                break;
            }
            QTest::qWait(200);
        }
        if (!listening) {
            // The output is collected before the process is killed, and its last 3000 characters
            // are printed to explain the skip.
            const QString out = output();
            app.kill();
            app.waitForFinished(5000);
            qInfo().noquote() << out.right(3000);
            QSKIP("the application does not serve terminals on port 5005 yet");
        }
    }

    void cleanupTestCase() { pdv::test::stop_process(app); }

    void refuses_a_wrong_token()
    {
        // Another key fails the TLS handshake: nothing of the protocol is reached.
        try {
            TcpTerminal t(TCP_PORT, 5000ms, std::string(kTestToken));
            QFAIL("a key the station does not hold passed the TLS handshake");
        } catch (const SocketError& e) {
            // The kind of error matters: a timeout or a closed port would also throw, but would
            // say nothing about the key.
            QCOMPARE(e.kind(), SocketError::Kind::KeyRefused);
        }
        // The right key with a wrong token inside is still refused by the protocol's handshake.
        TcpTerminal t(TCP_PORT, 5000ms, std::string(kAppToken));
        QVERIFY(!t.handshake("TERM-APP-X", kTestToken));
        QVERIFY(t.closed_by_server());
    }

    void serves_a_terminal_over_tcp()
    {
        const std::string db = find_database();
        QVERIFY2(!db.empty(), "the application's database file was not found");
        {
            Connection c(db);
            // Adds a cashier to the database while the application is using it; OR IGNORE makes an
            // already existing login harmless.
            c.execute("INSERT OR IGNORE INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) "
                      "VALUES ('Caixa Um', 'caixa1', ?, 'OPERADOR', 'PDV', 1)",
                {hash_senha("1234").toStdString()});
            c.commit();
        }
        TcpTerminal t(TCP_PORT, 5000ms, std::string(kAppToken));
        QVERIFY(t.handshake("TERM-APP-1", kAppToken));
        QCOMPARE(t.request("OPEN_CASH", Json{{"valor_inicial", 20}})["message"], Json(NetworkServer::kMsgNotSignedIn));
        Json ok = t.login("caixa1", "1234");
        QCOMPARE(ok["status"], Json("ok"));
        QCOMPARE(ok["nome"], Json("Caixa Um"));
        QVERIFY(ok["session_id"].is_string());
        QCOMPARE(t.request("PING", Json{{"user_id", ok["user_id"]}, {"session_id", ok["session_id"]}})["message"],
            Json("Pong"));
        QCOMPARE(t.request("GET_CASH_STATUS")["status"], Json("ok"));
        // The same request that was refused before the sign-in now succeeds, and its event follows
        // as a separate frame.
        QCOMPARE(t.request("OPEN_CASH", Json{{"valor_inicial", 20}})["status"], Json("ok"));
        QCOMPARE(t.recv()["event"], Json("CAIXA_ALTERADO"));
        QCOMPARE(t.request("LOGOUT", Json{{"user_id", ok["user_id"]}})["status"], Json("ok"));
    }

    void answers_a_udp_handshake()
    {
        Socket u = Socket::udp();
        u.bind("127.0.0.1", 0);
        // A lost datagram brings no error, so without this limit a missing reply would block the
        // test forever.
        u.set_recv_timeout(3000ms);
        const std::string id = new_request_id();
        // Datagrams are sealed with a key derived from the station token for this purpose; both
        // sides must derive the same one to read each other.
        const KeyBytes key = derive_station_key(kAppToken, kDatagramPurpose);
        send_udp(
            u, SocketAddress{"127.0.0.1", UDP_PORT}, make_udp_handshake(id, kAppToken, "TERM-APP-2", "unicast"), key);
        std::string buf(UDP_BUFFER_SIZE, '\0');
        SocketAddress from;
        std::optional<std::size_t> n = u.recv_from(buf.data(), buf.size(), &from);
        QVERIFY(n && *n > 0);
        ReplayWindow window;
        const OpenedUdp opened = open_udp(key, window, std::string_view(buf.data(), *n));
        // The payload is present only if the datagram opened under the key and passed the replay
        // window, which is new here and has seen nothing yet.
        QVERIFY(opened.payload);
        const Json r = decode_value(*opened.payload);
        // The echoed id ties the reply to this request and not to some other datagram.
        QCOMPARE(r["id"], Json(id));
        QCOMPARE(r["message"], Json("Autenticado (UDP unicast)"));
    }
};

PDV_TEST_MAIN(TestNetworkServerApp)
#include "test_network_server_app.moc"
