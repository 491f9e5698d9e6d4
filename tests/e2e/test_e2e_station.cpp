// A principal station (the real station server, request processor and session registry on a
// fixture database) and several real terminal clients, all on loopback.
#include "support/test_support.h"

#include "support/fake_station.h"
#include "support/e2e_support.h"
#include "network/session_manager.h"

#include <memory>

using namespace pdv;
using namespace pdv::test;
using namespace std::chrono_literals;

namespace {

// A real client together with a record of the signals it emitted. The slots are connected directly
// and so run on whichever thread emits, without an event loop; that is why the counters are atomic
// and `m` guards the event list. The tests poll these records with wait_until.
struct Terminal {
    std::unique_ptr<NetworkClient> client;
    // `restaurada` also counts the first connection, so a terminal that lost its principal once
    // and came back stands at 2.
    std::atomic<int> restaurada{0}, perdida{0}, caiu{0}, expirada{0};
    std::mutex m;
    std::vector<std::pair<std::string, Json>> events;

    Terminal(const std::string& id, std::uint16_t udp_port, NetworkClientOptions opts)
    {
        // The port passed in replaces whatever the options carried.
        opts.udp_port = udp_port;
        client = std::make_unique<NetworkClient>(opts);
        // Set before the tests call set_server, so that the first handshake already announces this
        // identifier.
        client->terminal_id = id;
        NetworkClient* c = client.get();
        QObject::connect(
            c, &NetworkClient::conexaoRestaurada, c, [this] { ++restaurada; }, Qt::DirectConnection);
        QObject::connect(
            c, &NetworkClient::conexaoPerdida, c, [this] { ++perdida; }, Qt::DirectConnection);
        QObject::connect(
            c, &NetworkClient::servidorCaiu, c, [this] { ++caiu; }, Qt::DirectConnection);
        QObject::connect(
            c, &NetworkClient::sessaoExpirada, c, [this] { ++expirada; }, Qt::DirectConnection);
        // The payload arrives as JSON text and is stored parsed, so the tests can look at single
        // fields.
        QObject::connect(
            c, &NetworkClient::eventoRecebido, c,
            [this](const QString& n, const QString& p) {
                std::lock_guard<std::mutex> l(m);
                events.emplace_back(n.toStdString(), json_parse(p.toStdString()));
            },
            Qt::DirectConnection);
    }
    Terminal(const std::string& id, std::uint16_t udp_port)
        : Terminal(id, udp_port, loopback_client_options(udp_port))
    {
    }
    // Returns a copy made under the lock, so the caller can go through it while further events
    // come in.
    std::vector<std::pair<std::string, Json>> events_named(const std::string& name)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::pair<std::string, Json>> out;
        for (auto& e : events)
            if (e.first == name)
                out.push_back(e);
        return out;
    }
};

// Counts suppliers (`fornecedores`) with this trade name. It opens a connection of its own and so
// sees what is committed in the file, not what the server claims.
long long count_clients(const std::string& db, const std::string& nome)
{
    Connection conn(db);
    return conn.scalar("SELECT COUNT(*) FROM fornecedores WHERE nome_fantasia = ?", {nome}).as_int();
}

} // namespace

// Runs the server inside the test process. The server is handed a bare pointer to the registry, so
// `sessions` has to outlive `server`: every restart and the cleanup drop the server first.
class TestE2eStation : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void terminalsSignInWorkAndSignOut();
    void sessionGoneReturnsToSignIn();
    void principalRestartWhileTerminalWaits();
    void principalNeverBack();
    void udpFallbackWhenTcpRefused();
    void udpTerminalMakesNewHandshakeAfterRestart();

private:
    // Port 0 leaves the choice open; the tests then ask the server for its ports. An earlier
    // server must be reset before this call, because the assignment builds the new one before it
    // destroys the old one, and both would want the same ports on a restart.
    void start_server(std::uint16_t tcp_port = 0, std::uint16_t udp_port = 0)
    {
        server = std::make_unique<NetworkServer>(db, tcp_port, sessions.get(), loopback_server_options(udp_port));
        server->start();
    }

    // A new process would start with an empty session registry.
    void restart_server(std::uint16_t tcp_port, std::uint16_t udp_port)
    {
        // Goes first: the server still points to the registry that the next line replaces.
        server.reset();
        sessions = std::make_unique<SessionManager>();
        start_server(tcp_port, udp_port);
    }

    // Members are destroyed in reverse order, so the server goes before the registry it uses.
    std::string db;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<NetworkServer> server;
};

// Runs before each test, so no sign-in or server is carried over from the one before.
void TestE2eStation::init()
{
    db = make_fixture_db(sandbox_root() + "/e2e_station.db");
    sessions = std::make_unique<SessionManager>();
    start_server();
}

void TestE2eStation::cleanup()
{
    server.reset();
    sessions.reset();
}

void TestE2eStation::terminalsSignInWorkAndSignOut()
{
    // Created before the terminals, so that their console lines are captured from the start.
    ConsoleCapture log;
    Terminal a("CAIXA-A", server->udp_port());
    Terminal b("CAIXA-B", server->udp_port());
    a.client->set_server("127.0.0.1", server->port());
    b.client->set_server("127.0.0.1", server->port());
    QVERIFY(wait_until([&] { return a.client->transport() == "tcp" && b.client->transport() == "tcp"; }));

    // Sign-in, and the single-session refusal on the second terminal.
    const Json ok = request_sync(*a.client, "LOGIN", login_payload(kUsers[0]));
    QCOMPARE(ok["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(ok["nome"].get<std::string>(), std::string("Ana Lima"));
    const std::string user_a = ok["user_id"].get<std::string>();
    const std::string session_a = ok["session_id"].get<std::string>();
    QVERIFY(!session_a.empty());

    const Json refused = request_sync(*b.client, "LOGIN", login_payload(kUsers[0]));
    QCOMPARE(refused["status"].get<std::string>(), std::string("error"));
    QCOMPARE(refused["message"].get<std::string>(),
        std::string(
            "'Ana Lima' já está com a sessão aberta no terminal 127.0.0.1. Saia da sessão lá antes de entrar aqui."));
    // This sign-in is needed later as well: a connection gets events only once someone has signed
    // in on it.
    const Json ok_b = request_sync(*b.client, "LOGIN", login_payload(kUsers[1]));
    QCOMPARE(ok_b["status"].get<std::string>(), std::string("ok"));

    // Heartbeat keeps both sessions alive.
    a.client->start_heartbeat(QString::fromStdString(user_a), QString::fromStdString(session_a));
    b.client->start_heartbeat(QString::fromStdString(ok_b["user_id"].get<std::string>()),
        QString::fromStdString(ok_b["session_id"].get<std::string>()));
    // Four pings in all, from both terminals together.
    QVERIFY(wait_until([&] { return log.count("] → PING") >= 4; }));
    QVERIFY(!log.contains("[HEARTBEAT]"));
    QVERIFY(sessions->is_logged_in(user_a));

    // A read, then a write whose event reaches both terminals.
    const Json read = request_sync(*a.client, "GET_CLIENTS", Json::object());
    QCOMPARE(read["status"].get<std::string>(), std::string("ok"));
    QVERIFY(read["clientes"].is_array());

    // Receives the id the request was sent with, to be compared with the `cmd_id` of the event.
    std::string write_id;
    const Json wrote = request_sync(
        *a.client, "ADD_SUPPLIER", Json{{"nome_fantasia", "Cliente E2E"}, {"cnpj", "123"}}, 8000ms, &write_id);
    QCOMPARE(wrote["status"].get<std::string>(), std::string("ok"));
    // The event travels apart from the reply, so it may still be on its way when the write is
    // already answered.
    QVERIFY(wait_until([&] {
        return a.events_named("FORNECEDORES_ATUALIZADO").size() == 1
               && b.events_named("FORNECEDORES_ATUALIZADO").size() == 1;
    }));
    for (Terminal* t : {&a, &b}) {
        const Json payload = t->events_named("FORNECEDORES_ATUALIZADO")[0].second;
        QCOMPARE(payload["cmd_id"].get<std::string>(), write_id);
        // Only the terminal that wrote hears whose write it was.
        if (t == &a)
            QCOMPARE(payload["terminal_id"].get<std::string>(), std::string("CAIXA-A"));
        else
            QVERIFY(!payload.contains("terminal_id"));
    }
    QCOMPARE(count_clients(db, "Cliente E2E"), 1LL);

    // Sign-out frees the user for another terminal.
    a.client->logout_usuario(QString::fromStdString(user_a));
    // The heartbeat has stopped by the time the call returns, while the registry is cleared only
    // when the principal has handled the sign-out; hence a plain check here and a wait below.
    QVERIFY(!a.client->heartbeat_running());
    QVERIFY(wait_until([&] { return !sessions->is_logged_in(user_a); }));
    // The user refused on this terminal at the beginning is now accepted, although another user
    // had signed in on the same connection.
    const Json again = request_sync(*b.client, "LOGIN", login_payload(kUsers[0]));
    QCOMPARE(again["status"].get<std::string>(), std::string("ok"));
    // An ordinary sign-out must not be reported as an expired session.
    QCOMPARE(a.expirada.load() + b.expirada.load(), 0);
}

void TestE2eStation::sessionGoneReturnsToSignIn()
{
    ConsoleCapture log;
    Terminal a("CAIXA-A", server->udp_port());
    a.client->set_server("127.0.0.1", server->port());
    QVERIFY(wait_until([&] { return a.client->transport() == "tcp"; }));

    // A write before any sign-in is refused and reported as a session gone.
    const Json refused = request_sync(*a.client, "ADD_SUPPLIER", Json{{"nome_fantasia", "Sem login"}});
    QCOMPARE(refused["status"].get<std::string>(), std::string("error"));
    // The signal is awaited because it need not have been emitted yet when the reply is handed
    // over.
    QVERIFY(wait_until([&] { return a.expirada.load() == 1; }));
    QCOMPARE(count_clients(db, "Sem login"), 0LL);

    // A session dropped at the principal station: the next heartbeat finds it gone.
    const Json ok = request_sync(*a.client, "LOGIN", login_payload(kUsers[1]));
    QCOMPARE(ok["status"].get<std::string>(), std::string("ok"));
    a.client->start_heartbeat(QString::fromStdString(ok["user_id"].get<std::string>()),
        QString::fromStdString(ok["session_id"].get<std::string>()));
    // Done directly in the registry, so the terminal is told nothing.
    sessions->logout(ok["user_id"].get<std::string>());
    // 2 is the refused write from above plus this heartbeat.
    QVERIFY(wait_until([&] { return a.expirada.load() == 2; }));
    QVERIFY(log.contains("[HEARTBEAT] ⚠️ Sessão expirada."));
    QVERIFY(!a.client->heartbeat_running());
}

void TestE2eStation::principalRestartWhileTerminalWaits()
{
    ConsoleCapture log;
    auto opts = loopback_client_options(server->udp_port());
    // Well above the three tries the loopback options give (see principalNeverBack), so that
    // neither client gives up while the principal is away.
    opts.max_reconnect_tries = 40;
    Terminal a("CAIXA-A", server->udp_port(), opts);
    Terminal b("CAIXA-B", server->udp_port(), opts);
    a.client->set_server("127.0.0.1", server->port());
    b.client->set_server("127.0.0.1", server->port());
    QVERIFY(wait_until([&] { return a.client->transport() == "tcp" && b.client->transport() == "tcp"; }));
    QCOMPARE(
        request_sync(*a.client, "LOGIN", login_payload(kUsers[0]))["status"].get<std::string>(), std::string("ok"));

    // Read now, since the server is gone two lines further down and the new one must listen on the
    // same ports.
    const auto tcp_port = server->port();
    const auto udp_port = server->udp_port();
    server.reset();
    QVERIFY(wait_until([&] { return a.perdida.load() == 1 && b.perdida.load() == 1; }));

    // While the principal is away the operator signs in again and sells: both wait offline.
    std::vector<Json> replies(2);
    std::atomic<int> done{0};
    std::string write_id;
    a.client->send_request("LOGIN", login_payload(kUsers[0]), [&](const Json& r) {
        replies[0] = r;
        ++done;
    });
    // The id is returned at once, although the request only waits in the queue. The reply must
    // carry the same id later, so the request is not renumbered when it is finally sent.
    write_id = a.client->send_request("ADD_SUPPLIER", Json{{"nome_fantasia", "Cliente Offline"}}, [&](const Json& r) {
        replies[1] = r;
        ++done;
    });
    // Both requests must be in the queue before the principal returns, otherwise the test would
    // not cover the offline case.
    QVERIFY(wait_until([&] { return log.contains("em fila (2 pendentes)."); }));

    // The new registry knows no one, and a write without a session is refused. Both queued
    // requests can therefore succeed only if the sign-in is handled before the write.
    sessions = std::make_unique<SessionManager>();
    start_server(tcp_port, udp_port);
    QVERIFY(wait_until([&] { return done.load() == 2; }, 20000));
    QCOMPARE(replies[0]["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(replies[1]["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(replies[1]["id"].get<std::string>(), write_id);
    // One for the first connection and one for the return.
    QCOMPARE(a.restaurada.load(), 2);
    QVERIFY(a.client->transport() == "tcp");
    // The other terminal came back too: signed in again, it sees the write.
    QVERIFY(wait_until([&] { return b.client->transport() == "tcp" && b.restaurada.load() == 2; }, 20000));
    QCOMPARE(
        request_sync(*b.client, "LOGIN", login_payload(kUsers[1]))["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(request_sync(*b.client, "GET_SUPPLIERS", Json::object())["fornecedores"].size(), std::size_t(1));
    QCOMPARE(count_clients(db, "Cliente Offline"), 1LL);
    // The client never gave up, so this outage counted as lost and restored only.
    QCOMPARE(a.caiu.load(), 0);
}

void TestE2eStation::principalNeverBack()
{
    ConsoleCapture log;
    auto opts = loopback_client_options(server->udp_port());
    // Short limits make the failed attempts end quickly, so that the client gives up well within
    // the 15 seconds allowed below.
    opts.connect_timeout = 200ms;
    opts.udp_handshake_timeout = 200ms;
    Terminal a("CAIXA-A", server->udp_port(), opts);
    a.client->set_server("127.0.0.1", server->port());
    QVERIFY(wait_until([&] { return a.client->transport() == "tcp"; }));
    const Json ok = request_sync(*a.client, "LOGIN", login_payload(kUsers[0]));
    a.client->start_heartbeat(QString::fromStdString(ok["user_id"].get<std::string>()),
        QString::fromStdString(ok["session_id"].get<std::string>()));

    server.reset();
    QVERIFY(wait_until([&] { return a.caiu.load() == 1; }, 15000));
    // The failed attempts that follow are not reported as further losses.
    QCOMPARE(a.perdida.load(), 1);
    // The number of tries is left as the loopback options set it.
    QCOMPARE(log.count("[CLIENTE] Tentativa de reconexão "), 3);
    QVERIFY(log.contains("[CLIENTE] ❌ Servidor inacessível após todas as tentativas."));
    QVERIFY(!a.client->heartbeat_running());
    // No server exists any more, so this answer comes from the client itself and has to be there
    // within 100 ms.
    const Json r = request_sync(*a.client, "GET_PRODUCTS", Json::object(), 100ms);
    QCOMPARE(r["message"].get<std::string>(), std::string(NetworkClient::kMsgServidorIndisponivel));
}

void TestE2eStation::udpFallbackWhenTcpRefused()
{
    Terminal a("CAIXA-U", server->udp_port());
    Terminal b("CAIXA-T", server->udp_port());
    b.client->set_server("127.0.0.1", server->port());
    // Nothing listens on this TCP port, so the client falls back to the UDP port of the same
    // principal that the other terminal reaches over TCP.
    a.client->set_server("127.0.0.1", closed_tcp_port());
    QVERIFY(wait_until([&] { return a.client->transport() == "udp_unicast" && b.client->transport() == "tcp"; }));

    const Json ok = request_sync(*a.client, "LOGIN", login_payload(kUsers[2]));
    QCOMPARE(ok["status"].get<std::string>(), std::string("ok"));
    // The identifier announced over UDP comes back in the sign-in reply.
    QCOMPARE(ok["terminal_id"].get<std::string>(), std::string("CAIXA-U"));
    // Events reach a connection once someone signed in on it.
    QCOMPARE(
        request_sync(*b.client, "LOGIN", login_payload(kUsers[1]))["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(
        request_sync(*a.client, "ADD_SUPPLIER", Json{{"nome_fantasia", "Cliente UDP"}})["status"].get<std::string>(),
        std::string("ok"));
    QCOMPARE(request_sync(*a.client, "GET_SUPPLIERS", Json::object())["fornecedores"].size(), std::size_t(1));

    // The TCP terminal hears the event; the UDP one receives none.
    QVERIFY(wait_until([&] { return b.events_named("FORNECEDORES_ATUALIZADO").size() == 1; }));
    // That an event does not come cannot be waited for. The TCP terminal already has its copy, so
    // a stray one gets another 200 ms to show up.
    QTest::qWait(200);
    QCOMPARE(a.events_named("FORNECEDORES_ATUALIZADO").size(), std::size_t(0));
    QCOMPARE(count_clients(db, "Cliente UDP"), 1LL);
}

void TestE2eStation::udpTerminalMakesNewHandshakeAfterRestart()
{
    auto opts = loopback_client_options(server->udp_port());
    opts.max_reconnect_tries = 20;
    Terminal a("CAIXA-U", server->udp_port(), opts);
    a.client->set_server("127.0.0.1", closed_tcp_port());
    QVERIFY(wait_until([&] { return a.client->transport() == "udp_unicast"; }));
    QCOMPARE(
        request_sync(*a.client, "LOGIN", login_payload(kUsers[2]))["status"].get<std::string>(), std::string("ok"));

    // The principal station restarts: it no longer knows this terminal's UDP handshake.
    const auto tcp_port = server->port();
    const auto udp_port = server->udp_port();
    // UDP has no connection that breaks, so the terminal learns of the restart only from the
    // answer to its next request.
    restart_server(tcp_port, udp_port);
    const Json refused = request_sync(*a.client, "ADD_SUPPLIER", Json{{"nome_fantasia", "Antes do handshake"}});
    QCOMPARE(refused["status"].get<std::string>(), std::string("error"));
    QCOMPARE(refused["message"].get<std::string>(), std::string(NetworkServer::kMsgUdpNotBound));

    // The client takes it as a lost transport and makes a new handshake by itself.
    QVERIFY(wait_until([&] { return a.perdida.load() == 1 && a.restaurada.load() == 2; }, 10000));
    QVERIFY(a.client->transport() == "udp_unicast");
    // The restart emptied the registry as well: the new handshake restores the transport, but the
    // user has to sign in again.
    QCOMPARE(
        request_sync(*a.client, "LOGIN", login_payload(kUsers[2]))["status"].get<std::string>(), std::string("ok"));
    QCOMPARE(request_sync(*a.client, "ADD_SUPPLIER", Json{{"nome_fantasia", "Depois do handshake"}})["status"]
                 .get<std::string>(),
        std::string("ok"));
    // The client renews the handshake but does not send the refused write again; that is left to
    // the caller.
    QCOMPARE(count_clients(db, "Antes do handshake"), 0LL);
    QCOMPARE(count_clients(db, "Depois do handshake"), 1LL);
}

PDV_TEST_MAIN(TestE2eStation)
#include "test_e2e_station.moc"
