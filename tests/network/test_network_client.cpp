// The station client against a stand-in principal station on 127.0.0.1.
#include "support/test_support.h"

#include "support/fake_station.h"
#include "network/network_client.h"
#include "discovery/lan_discovery.h"

#include <map>
#include <set>

using namespace pdv;
using namespace pdv::test;
using namespace std::chrono_literals;

namespace {

// Runs a NetworkClient against a FakeStation on loopback and checks both ends: what the station
// received, what each callback got and which signals fired. A typical test sets how the station
// answers, builds the client from fast_options, attaches SignalCounts, connects and sends requests
// whose answers land in Replies. Callbacks and signals can arrive on the client's own threads, so
// the helpers lock or use atomics and the tests poll with wait_until. Fixed qWait pauses mostly
// give something unwanted, such as a second answer, time to show itself.
constexpr const char* kToken = kFakeStationToken;

// Shortens the time-outs and intervals so that losses, fallbacks and retries play out within a
// test. Tests copy the result and change single values where they need a longer or shorter phase.
NetworkClientOptions fast_options(const FakeStation& st)
{
    NetworkClientOptions o;
    o.udp_port = st.udp_port();
    o.udp_bind_host = "127.0.0.1";
    o.connect_timeout = 300ms;
    o.tcp_send_timeout = 300ms;
    o.udp_handshake_timeout = 1000ms; // a sealed handshake on a machine whose every core is busy
    o.udp_ack_timeout = 200ms;
    o.udp_reader_poll = 100ms;
    // The connecting thread keeps the lock a moment after the transport shows (it stores the
    // address, which syncs a file): a request sent then waits for it on a busy machine.
    o.sock_lock_timeout = 3000ms;
    o.retry_interval = 100ms;
    // Also sets the numbers in heartbeatRunsOneLoop, which counts the PINGs of 1.1 seconds; change
    // them together.
    o.heartbeat_interval = 200ms;
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
    o.token = kToken;
    return o;
}

// Callback results, kept per request id.
struct Replies {
    // Guards both containers, since callbacks and the test thread reach them at the same time;
    // mutable so that the const readers can lock it.
    mutable std::mutex m;
    // The keys are the labels passed to make(), not the ids of the requests. Each label keeps a
    // list, so a second answer is counted instead of overwriting the first.
    std::map<std::string, std::vector<Json>> by_id;
    // Labels in the order the answers arrived, across all requests. Its size is the total number
    // of answers.
    std::vector<std::string> order;

    // Returns a callback that files its reply under the given label. It holds a pointer to this
    // object, not a copy, so all callbacks of a test write to the same containers.
    NetworkClient::Callback make(const std::string& key)
    {
        return [this, key](const Json& r) {
            std::lock_guard<std::mutex> l(m);
            by_id[key].push_back(r);
            order.push_back(key);
        };
    }
    int count(const std::string& key) const
    {
        std::lock_guard<std::mutex> l(m);
        auto it = by_id.find(key);
        // A label without an answer counts as 0, which lets tests poll before anything has
        // arrived.
        return it == by_id.end() ? 0 : int(it->second.size());
    }
    Json first(const std::string& key) const
    {
        std::lock_guard<std::mutex> l(m);
        // at() throws for a label that has no answer, so call this only once an answer is known to
        // be there.
        return by_id.at(key).front();
    }
    int total() const
    {
        std::lock_guard<std::mutex> l(m);
        return int(order.size());
    }
};

struct SignalCounts {
    // Atomic because the slots run on whichever thread emits, while the test thread reads.
    std::atomic<int> restaurada{0}, perdida{0}, caiu{0}, expirada{0}, eventos{0};
    std::mutex m;
    std::vector<std::pair<QString, QString>> events;

    // Call it before connecting, or the first conexaoRestaurada can be missed. The direct
    // connections run each slot at once on the emitting thread, so the counts do not depend on an
    // event loop delivering them.
    void attach(NetworkClient& c)
    {
        QObject::connect(
            &c, &NetworkClient::conexaoRestaurada, &c, [this] { ++restaurada; }, Qt::DirectConnection);
        QObject::connect(
            &c, &NetworkClient::conexaoPerdida, &c, [this] { ++perdida; }, Qt::DirectConnection);
        QObject::connect(
            &c, &NetworkClient::servidorCaiu, &c, [this] { ++caiu; }, Qt::DirectConnection);
        QObject::connect(
            &c, &NetworkClient::sessaoExpirada, &c, [this] { ++expirada; }, Qt::DirectConnection);
        QObject::connect(
            &c, &NetworkClient::eventoRecebido, &c,
            [this](const QString& n, const QString& p) {
                std::lock_guard<std::mutex> l(m);
                events.emplace_back(n, p);
                // Raised after the event is stored, so a test that sees eventos == 1 finds
                // events[0] filled.
                ++eventos;
            },
            Qt::DirectConnection);
    }
};

void connect_client(NetworkClient& c, FakeStation& st, const std::string& expected = "tcp")
{
    c.set_server("127.0.0.1", st.tcp_port());
    // Waits for the transport only. The conexaoRestaurada signal may follow a moment later, so
    // tests that count it wait for it separately.
    QVERIFY(wait_until([&] { return c.transport() == expected; }));
}

} // namespace

// Each test builds its own FakeStation and NetworkClient, so connections, queues and heartbeats do
// not carry over from one to the next.
class TestNetworkClient : public QObject {
    Q_OBJECT

private slots:
    void tcpHandshakeAndRequestEnvelope();
    void eventsBecomeSignals_data();
    void eventsBecomeSignals();
    void transportFallback_data();
    void transportFallback();
    void setServerWhileConnectedKeepsConnection_data();
    void setServerWhileConnectedKeepsConnection();
    void lossFailsWaitingRequestsOnceInOrder();
    void voluntaryDisconnect();
    void requestQueuedDuringTeardownAnsweredOnce();
    void udpResendsKeepTheirId_data();
    void udpResendsKeepTheirId();
    void udpTeardownAnswersWaitingRequest();
    void udpAcceptsOnlyTheServersReplies();
    void udpNeedsTheStationsKey();
    void udpHandshakeCarriesTheTerminalsSecret();
    void broadcastModeFiltersByTerminal();
    void offlineQueueFlushKeepsIds();
    void serverDownAnswersQueuedAndNewRequests();
    void tcpWriteFailureTearsDownOnce();
    void sendDoesNotWaitForAConnectionAttempt();
    void udpFallbackReturnsToTcp();
    void unencodableRequestEndsAtOnce();
    void heartbeatRunsOneLoop();
    void sessionGoneSignals_data();
    void sessionGoneSignals();
    void logoutSendsAndStopsHeartbeat();
    void silentStationIsSignalled();
    void everyRequestAnsweredOnceUnderConnectionChurn();
};

// Over UDP as over TCP the terminal presents the secret the principal gave its id, and keeps
// the one a handshake gives it.
void TestNetworkClient::udpHandshakeCarriesTheTerminalsSecret()
{
    FakeStation st;
    // With the TCP listener closed before the client exists, the handshake has to travel over UDP.
    st.stop_tcp();
    st.set_udp_handshake_secret("segredo-novo");
    // Stored before connecting, because the handshake takes the secret from what is saved under
    // the terminal's id.
    save_terminal_secret("CAIXA-SEG", "segredo-antigo");
    NetworkClient c(fast_options(st));
    c.terminal_id = "CAIXA-SEG";
    c.set_server("127.0.0.1", st.tcp_port());
    QVERIFY(wait_until([&] { return c.transport() == std::optional<std::string>("udp_unicast"); }));
    const std::vector<Json> hs = st.handshakes();
    QVERIFY(!hs.empty());
    // The first handshake must still carry the old secret; the new one is known only from the
    // station's answer to it.
    QCOMPARE(hs.front().value(kTerminalSecretKey, std::string()), std::string("segredo-antigo"));
    // Read back from the store, which shows that the new secret replaced the old one there and not
    // just in the client's memory.
    QCOMPARE(load_terminal_secret("CAIXA-SEG"), std::string("segredo-novo"));
}

void TestNetworkClient::tcpHandshakeAndRequestEnvelope()
{
    FakeStation st;
    NetworkClient c(fast_options(st));
    c.terminal_id = "CAIXA-01";
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 1; }));

    const auto hs = st.handshakes();
    QCOMPARE(hs.size(), std::size_t(1));
    // Comparing the whole text fixes the order of the members as well as their values; an added
    // member would fail too.
    QCOMPARE(json_dump(hs[0]),
        std::string(R"({"token": "token-teste-1234567", "terminal_id": "CAIXA-01", "action": "HANDSHAKE"})"));

    Replies replies;
    Json payload = {{"codigo", "789"}};
    const std::string id = c.send_request("GET_PRODUCTS", payload, replies.make("a"));
    // 36 characters is the length of a UUID written with its hyphens: 32 digits and 4 hyphens.
    QCOMPARE(id.size(), std::size_t(36));
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["id"].get<std::string>(), id);
    // The station's default answer returns the payload under "eco", so this shows it crossed the
    // link unchanged.
    QCOMPARE(replies.first("a")["eco"], payload);

    const auto got = st.received_action("GET_PRODUCTS");
    QCOMPARE(got.size(), std::size_t(1));
    // Members in order; no "modo" over TCP.
    QCOMPARE(json_dump(got[0].message),
        R"({"id": ")" + id
            + R"(", "action": "GET_PRODUCTS", "terminal_id": "CAIXA-01", "payload": {"codigo": "789"}})");

    // A request without a callback is still sent; its reply is dropped quietly.
    c.send_request("GET_STOCK", Json::object());
    // There is no callback to wait on, so arrival at the station is the sign that the request went
    // out.
    QVERIFY(wait_until([&] { return st.received_action("GET_STOCK").size() == 1; }));
}

void TestNetworkClient::eventsBecomeSignals_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("payload");
    QTest::newRow("with payload") << R"({"event": "VENDA_REALIZADA", "payload": {"cmd_id": "x", "total": 10.0}})"
                                  << "VENDA_REALIZADA"
                                  << R"({"cmd_id": "x", "total": 10.0})";
    // A missing payload reaches the signal as an empty object, while an explicit null in the next
    // row stays "null".
    QTest::newRow("without payload") << R"({"event": "ESTOQUE_ATUALIZADO"})"
                                     << "ESTOQUE_ATUALIZADO"
                                     << "{}";
    QTest::newRow("null payload") << R"({"event": "CAIXA_ALTERADO", "payload": null})"
                                  << "CAIXA_ALTERADO"
                                  << "null";
    QTest::newRow("event with id")
        << R"({"event": "CONFIGURACAO_ALTERADA", "id": "ID-EVENTO", "payload": {"nome": "Loja ç"}})"
        << "CONFIGURACAO_ALTERADA"
        << R"({"nome": "Loja \u00e7"})";
}

void TestNetworkClient::eventsBecomeSignals()
{
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, payload);

    FakeStation st;
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);

    // A pending request under the event's id must not be answered by the event.
    Replies replies;
    // Returning nullopt makes the station take the request and send no answer, which keeps it
    // waiting in the client.
    st.set_handler([](const Json&) { return std::nullopt; });
    // The last argument sets the request id instead of letting the client generate one, so that it
    // can collide with the event's id.
    c.send_request("GET_STOCK", Json::object(), replies.make("r"), "ID-EVENTO");
    // The request must be on its way before the event is pushed, otherwise there would be nothing
    // for the event to answer by mistake.
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));

    st.push_event_raw(json_parse(message.toStdString()));
    QVERIFY(wait_until([&] { return sig.eventos.load() == 1; }));
    std::lock_guard<std::mutex> l(sig.m);
    QCOMPARE(sig.events[0].first, name);
    QCOMPARE(sig.events[0].second, payload);
    // Still no answer: a message with an "event" member goes to the signal even when its id
    // matches a waiting request.
    QCOMPARE(replies.total(), 0);
}

void TestNetworkClient::transportFallback_data()
{
    QTest::addColumn<int>("tcp"); // 0 accept, 1 refuse token, 2 listener closed
    QTest::addColumn<int>("udp"); // 0 accept, 1 refuse, 2 unicast silent + broadcast answers
    QTest::addColumn<QString>("expected");
    QTest::newRow("tcp") << 0 << 0 << "tcp";
    // The station is reachable over TCP but refuses the handshake, and the client must then go on
    // to UDP just as with a closed port.
    QTest::newRow("token refused -> udp unicast") << 1 << 0 << "udp_unicast";
    QTest::newRow("tcp refused -> udp unicast") << 2 << 0 << "udp_unicast";
    QTest::newRow("unicast blocked -> broadcast") << 2 << 2 << "udp_broadcast";
    // TCP and UDP both refuse; the empty expected value selects the early branch of the test.
    QTest::newRow("nothing answers") << 1 << 1 << "";
}

void TestNetworkClient::transportFallback()
{
    QFETCH(int, tcp);
    QFETCH(int, udp);
    QFETCH(QString, expected);

    ConsoleCapture log;
    FakeStation st;
    if (tcp == 1)
        st.set_handshake(FakeStation::Handshake::Refuse, FakeStation::Handshake::Accept);
    if (tcp == 2)
        st.stop_tcp();
    // set_handshake sets TCP and UDP together, so the TCP choice has to be given again; a plain
    // Accept would undo the refusal set above for tcp == 1.
    if (udp == 1)
        st.set_handshake(
            tcp == 1 ? FakeStation::Handshake::Refuse : FakeStation::Handshake::Accept, FakeStation::Handshake::Refuse);
    auto opts = fast_options(st);
    // The station ignores unicast datagrams but hears broadcasts, which leaves broadcast as the
    // only way in.
    if (udp == 2) {
        st.listen_broadcast();
        st.set_udp_unicast_silent(true);
        opts.udp_bind_host = "127.0.0.255"; // where the station's broadcast replies arrive
    }
    NetworkClient c(opts);
    c.terminal_id = "CAIXA-02";
    SignalCounts sig;
    sig.attach(c);
    c.set_server("127.0.0.1", st.tcp_port());

    if (expected.isEmpty()) {
        // No transport ever appears in this case, so the test waits for the line that ends the
        // attempt.
        QVERIFY(wait_until([&] { return log.contains("Servidor inacessível."); }));
        QCOMPARE(c.transport(), std::optional<std::string>());
        QCOMPARE(sig.restaurada.load(), 0);
        // Shows that broadcast was tried after unicast, at the address that the subnet_broadcast
        // hook supplies.
        QVERIFY(log.contains("[CLIENTE] UDP unicast falhou. Tentando UDP broadcast (127.0.0.255:"
                             + std::to_string(st.udp_port()) + ")..."));
        // A refused token is no failure description of its own.
        QVERIFY(!log.contains("[CLIENTE] TCP: "));
        // Without a connection the request checks below do not apply.
        return;
    }
    QVERIFY(wait_until([&] { return c.transport() == expected.toStdString(); }));
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 1; }));

    Replies replies;
    const std::string id = c.send_request("GET_CASH_STATUS", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["status"].get<std::string>(), std::string("ok"));
    const auto got = st.received_action("GET_CASH_STATUS");
    // One copy only, also over UDP, where a lost answer would lead to another send.
    QCOMPARE(got.size(), std::size_t(1));
    QCOMPARE(got[0].message["id"].get<std::string>(), id);
    // Requests carry "modo" only in broadcast mode; TCP and UDP unicast leave it out.
    QCOMPARE(got[0].message.contains("modo"), expected == "udp_broadcast");
    if (expected == "udp_broadcast")
        QVERIFY(log.contains("[CLIENTE] ✅ Conectado via UDP-broadcast → 127.0.0.255:"));
}

// A find while connected, of the address in use or of another one (a second address of the
// principal station, a beacon naming another): the link stays, to the address it was made to,
// no signal changes the screen, and nothing is attempted.
void TestNetworkClient::setServerWhileConnectedKeepsConnection_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("same_port");
    QTest::newRow("the address in use") << "127.0.0.1" << true;
    QTest::newRow("another address") << "127.0.0.2" << false;
}

void TestNetworkClient::setServerWhileConnectedKeepsConnection()
{
    QFETCH(QString, ip);
    QFETCH(bool, same_port);
    FakeStation st;
    st.set_udp_unicast_silent(true); // only TCP reaches it: the return below is to its address
    NetworkClientOptions o = fast_options(st);
    // The link is cut and restored further down. This allows enough tries that the client is still
    // trying when TCP comes back.
    o.max_reconnect_tries = 30;
    NetworkClient c(o);
    SignalCounts sig;
    sig.attach(c);
    QSignalSpy failed(&c, &NetworkClient::conexaoFalhou);
    connect_client(c, st);
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 1; }));
    // disconnect() raises this number, so an unchanged value below means that the link was not
    // torn down and made again.
    const auto gen = c.listen_generation();

    // Created after the first connection, so its "Conectando a" line is not captured and the check
    // below sees only what set_server causes.
    ConsoleCapture log;
    c.set_server(ip, same_port ? st.tcp_port() : 1);
    // Time for an unwanted connection attempt to show in the log, the signals or the station's
    // count.
    QTest::qWait(300);
    QVERIFY(!log.contains("[CLIENTE] Conectando a "));
    // The line about setting an address aside appears for the other address and not for the one
    // already in use.
    QCOMPARE(log.contains("fica de lado."), !same_port);
    QVERIFY(c.conectado());
    QCOMPARE(c.endereco(), QStringLiteral("127.0.0.1:%1").arg(st.tcp_port()));
    QCOMPARE(c.transport().value_or(""), std::string("tcp"));
    QCOMPARE(c.listen_generation(), gen);
    // Still the connection made at the start; a reconnection to the same address would make it 2.
    QCOMPARE(st.tcp_connections(), 1);
    QCOMPARE(sig.restaurada.load(), 1);
    QCOMPARE(sig.perdida.load(), 0);
    QCOMPARE(failed.size(), 0);
    Replies replies;
    c.send_request("GET_STOCK", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a").value("status", ""), std::string("ok"));

    // The link's address was kept: after a loss the client returns to it.
    st.stop_tcp();
    // Stopping TCP also drops the open connection, which the client reports as a loss.
    QVERIFY(wait_until([&] { return sig.perdida.load() == 1; }));
    QVERIFY(!c.conectado());
    // The address is given only while connected, so it is empty here even though the client still
    // remembers where to return.
    QCOMPARE(c.endereco(), QString());
    st.start_tcp();
    // The second signal belongs to the reconnection. set_server is not called again, so the client
    // must have kept the address itself.
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 2; }, 10000));
    QCOMPARE(c.transport().value_or(""), std::string("tcp"));
}

void TestNetworkClient::lossFailsWaitingRequestsOnceInOrder()
{
    ConsoleCapture log;
    FakeStation st;
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);

    // Leaves all three requests unanswered, so they are still waiting when the connection drops.
    st.set_handler([](const Json&) { return std::nullopt; });
    Replies replies;
    std::vector<std::string> ids;
    std::atomic<int> answered_before_signal{0};
    // Records how many answers had arrived at the moment of the signal. The direct connection
    // matters: a queued slot would run later and could see a higher number.
    QObject::connect(
        &c, &NetworkClient::conexaoPerdida, &c, [&] { answered_before_signal = replies.total(); },
        Qt::DirectConnection);
    for (const char* k : {"a", "b", "c"})
        ids.push_back(c.send_request("FINALIZE_SALE", Json::object(), replies.make(k)));
    // All three must have been sent before the cut; one still queued would get a reply that also
    // says "enviado": false.
    QVERIFY(wait_until([&] { return st.received().size() == 3; }));

    st.close_connections();
    QVERIFY(wait_until([&] { return sig.perdida.load() == 1; }));
    // 3 means that every waiting callback ran before conexaoPerdida was emitted, so a slot on that
    // signal finds no request still open.
    QCOMPARE(answered_before_signal.load(), 3);
    {
        std::lock_guard<std::mutex> l(replies.m);
        // The answers come in the order of sending, not in the order of the random ids.
        QCOMPARE(replies.order, (std::vector<std::string>{"a", "b", "c"}));
    }
    for (int i = 0; i < 3; ++i) {
        // 'a' + i turns 0, 1 and 2 into the labels "a", "b" and "c" used above.
        const Json r = replies.first(std::string(1, char('a' + i)));
        QCOMPARE(
            json_dump(r), R"({"status": "error", "id": ")" + ids[std::size_t(i)]
                              + R"(", "message": "Conex\u00e3o perdida. Tente novamente.", "nao_processado": true})");
    }
    QVERIFY(log.contains("[CLIENTE TCP] Listener encerrado: Conexão encerrada pelo par."));
    // The station is still there: the reconnection comes back over TCP.
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 2 && c.transport() == "tcp"; }));
    // Leaves time for a second loss signal or a repeated answer after the reconnection, which the
    // next two checks would catch.
    QTest::qWait(200);
    QCOMPARE(sig.perdida.load(), 1);
    QCOMPARE(replies.total(), 3);
}

void TestNetworkClient::voluntaryDisconnect()
{
    ConsoleCapture log;
    FakeStation st;
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);
    st.set_handler([](const Json&) { return std::nullopt; });
    Replies replies;
    const std::string id = c.send_request("OPEN_CASH", Json::object(), replies.make("a"));
    // The request must be waiting at the station, otherwise disconnect() would find nothing to
    // answer.
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));
    const auto gen = c.listen_generation();

    c.disconnect();
    // Checked without waiting: disconnect() answers the open requests before it returns.
    QCOMPARE(replies.count("a"), 1);
    QCOMPARE(replies.first("a")["message"].get<std::string>(), std::string(NetworkClient::kMsgDesconectado));
    QCOMPARE(replies.first("a")["id"].get<std::string>(), id);
    // Each disconnect() raises the generation by one. A listening loop started under the old
    // number can tell from this that it is obsolete.
    QCOMPARE(c.listen_generation(), gen + 1);
    // The old loop sees its outdated number and ends quietly, instead of reporting the closed
    // socket as a lost connection.
    QVERIFY(wait_until([&] { return log.contains("[CLIENTE TCP] Loop obsoleto (gen=" + std::to_string(gen) + ")"); }));
    QTest::qWait(300);
    QCOMPARE(sig.perdida.load(), 0);
    // A disconnection asked for by the caller must not start the automatic reconnection.
    QVERIFY(!log.contains("Tentativa de reconexão"));
    QCOMPARE(c.transport(), std::optional<std::string>());
    QCOMPARE(st.tcp_connections(), 1);

    // Nothing connected: only the generation moves.
    c.disconnect();
    // Counted from the first value: one step for each of the two calls, even though the second had
    // no connection to close.
    QCOMPARE(c.listen_generation(), gen + 2);
}

// A callback that sends during the teardown finds no transport: its request waits offline, is
// dropped by the same teardown with an error reply, and is not sent after the reconnection.
void TestNetworkClient::requestQueuedDuringTeardownAnsweredOnce()
{
    ConsoleCapture log;
    FakeStation st;
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);
    st.set_handler([](const Json&) { return std::nullopt; });

    Replies replies;
    // Prepared outside the lambda, which then passes it on as the callback of the second request.
    auto inner = replies.make("b");
    std::string id_b;
    // Runs inside the teardown. It records "a" first, and that callback has released the lock of
    // Replies by the time the second request is sent, so an answer to "b" on the same thread would
    // not block.
    c.send_request("FINALIZE_SALE", Json::object(), [&](const Json& r) {
        replies.make("a")(r);
        id_b = c.send_request("ADD_CLIENT", Json{{"nome", "durante"}}, inner);
    });
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));
    st.close_connections();
    QVERIFY(wait_until([&] { return replies.count("b") == 1; }));
    QCOMPARE(replies.first("a")["message"].get<std::string>(), std::string(NetworkClient::kMsgConexaoPerdida));
    // Unlike the reply to "a", this one carries "enviado": false, because the request never left
    // the terminal.
    QCOMPARE(json_dump(replies.first("b")),
        "{\"status\": \"error\", \"id\": \"" + id_b
            + "\", \"message\": \"Conex\\u00e3o perdida. Tente novamente.\", \"nao_processado\": true, "
              "\"enviado\": false}");
    QVERIFY(log.contains("[CLIENTE] Offline. 'ADD_CLIENT' em fila (1 pendentes)."));

    // The count of 2 covers the first connection and the new one. From here a request left in the
    // queue would be sent.
    QVERIFY(wait_until([&] { return sig.restaurada.load() == 2 && c.transport() == "tcp"; }));
    QTest::qWait(300);
    QCOMPARE(replies.count("b"), 1);
    // The caller was already told that the request failed, so sending it now could carry out an
    // operation the user has repeated.
    QCOMPARE(st.received_action("ADD_CLIENT").size(), std::size_t(0));
}

void TestNetworkClient::udpResendsKeepTheirId_data()
{
    QTest::addColumn<int>("answer_at"); // the send that gets an answer; 0: none
    QTest::newRow("first") << 1;
    QTest::newRow("third") << 3;
    QTest::newRow("never") << 0;
}

void TestNetworkClient::udpResendsKeepTheirId()
{
    QFETCH(int, answer_at);
    ConsoleCapture log;
    FakeStation st;
    st.stop_tcp();
    NetworkClient c(fast_options(st));
    connect_client(c, st, "udp_unicast");

    std::atomic<int> seen{0};
    st.set_handler([&](const Json& req) -> std::optional<Json> {
        // Answers only the send whose number matches: for 3, the first two get nothing. With 0
        // nothing matches, because the counter is already 1 at the first send.
        if (++seen != answer_at)
            return std::nullopt;
        return make_reply(true, req["id"], "feito");
    });
    Replies replies;
    const std::string id = c.send_request("ADD_CLIENT", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    // Longer than the 200 ms wait for an answer, so a needless further send would show up in the
    // counts.
    QTest::qWait(300);
    QCOMPARE(replies.count("a"), 1);

    const auto got = st.received_action("ADD_CLIENT");
    // The client stops sending as soon as it has an answer, and after three sends without one.
    QCOMPARE(int(got.size()), answer_at == 0 ? 3 : answer_at);
    // The same id on every copy is what lets the receiver recognise a repeated request.
    for (const auto& r : got)
        QCOMPARE(r.message["id"].get<std::string>(), id);
    const Json reply = replies.first("a");
    if (answer_at == 0) {
        QCOMPARE(json_dump(reply),
            R"({"status": "error", "id": ")" + id
                + R"(", "message": "Sem resposta ap\u00f3s 3 tentativas UDP.", "nao_processado": true})");
        // One line for each unanswered send, the last included.
        QCOMPARE(log.count("] Sem ACK (tentativa "), 3);
    } else {
        QCOMPARE(reply["status"].get<std::string>(), std::string("ok"));
        // The log shortens the id to its first 8 characters.
        QVERIFY(log.contains("[CLIENTE UDP_UNICAST] [" + id.substr(0, 8) + "] → ADD_CLIENT (tentativa "
                             + std::to_string(answer_at) + "/3)"));
    }
}

void TestNetworkClient::udpTeardownAnswersWaitingRequest()
{
    FakeStation st;
    st.stop_tcp();
    auto opts = fast_options(st);
    // Ten times the usual wait, so that disconnect() falls within the wait after the first send
    // and no second copy is due yet.
    opts.udp_ack_timeout = 2000ms;
    NetworkClient c(opts);
    connect_client(c, st, "udp_unicast");
    st.set_handler([](const Json&) { return std::nullopt; });
    Replies replies;
    const std::string id = c.send_request("ADD_CLIENT", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));
    c.disconnect();
    // Waits here, unlike the TCP test, so the answer may come just after disconnect() has
    // returned.
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["message"].get<std::string>(), std::string(NetworkClient::kMsgDesconectado));
    QTest::qWait(300);
    QCOMPARE(replies.count("a"), 1);
    QCOMPARE(st.received().size(), std::size_t(1)); // not sent again
}

void TestNetworkClient::udpAcceptsOnlyTheServersReplies()
{
    FakeStation st;
    st.stop_tcp();
    NetworkClient c(fast_options(st));
    c.terminal_id = "CAIXA-03";
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st, "udp_unicast");
    // The client's address as the station saw it, needed to aim the datagrams below at its socket.
    const auto client_addr = st.last_udp_peer();
    QVERIFY(client_addr.has_value());

    st.set_handler([](const Json&) { return std::nullopt; });
    Replies replies;
    auto opts = fast_options(st);
    const std::string id = c.send_request("GET_SALE_HISTORY", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));

    ConsoleCapture log;
    // The forged reply has the right request id and terminal id, so only its sender or its sealing
    // can give it away.
    Json forged = make_reply(true, id, "forjado");
    forged["terminal_id"] = "CAIXA-03";
    // Another sender on this host, even with the key: ignored.
    Socket other = Socket::udp();
    // Port 0 lets the system choose a free port, which cannot be the one the station holds.
    other.bind("127.0.0.1", 0);
    send_udp(other, *client_addr, forged, derive_station_key(kFakeStationToken, kDatagramPurpose));
    // From the station's port but in the clear, under another key, or not JSON inside: dropped,
    // the transport stays.
    st.send_udp_raw(encode_body(forged), *client_addr);
    // Correctly sealed, but with a key derived from another token, so it does not open at the
    // client.
    st.send_udp_raw(seal_message(derive_station_key("outra-chave-0000000", kDatagramPurpose), forged), *client_addr);
    st.send_udp_raw("não é json", *client_addr);
    // Opens with the right key and is valid JSON, but it is an array and not an object, so it
    // cannot be a reply.
    st.send_udp_raw(seal_datagram(derive_station_key(kFakeStationToken, kDatagramPurpose), "[1, 2]"), *client_addr);
    QTest::qWait(150);
    // None of the five datagrams answered the request, and it is still waiting for the real reply.
    QCOMPARE(replies.count("a"), 0);
    QCOMPARE(c.transport(), std::optional<std::string>("udp_unicast"));
    QCOMPARE(sig.perdida.load(), 0);
    // One line for the station's address in this minute, however many datagrams were refused.
    QVERIFY(log.contains("[CLIENTE UDP] ⛔ Datagrama rejeitado (não abre com a chave da loja) de 127.0.0.1:"
                         + std::to_string(st.udp_port())));
    QCOMPARE(log.count("[CLIENTE UDP] ⛔ Datagrama rejeitado"), 1);

    Json real = make_reply(true, id, "verdadeiro");
    real["terminal_id"] = "CAIXA-03";
    // Same id and terminal as the forged ones, now from the station's own socket and sealed with
    // its key, so it is accepted.
    st.send_udp_sealed(real, *client_addr);
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["message"].get<std::string>(), std::string("verdadeiro"));
}

void TestNetworkClient::udpNeedsTheStationsKey()
{
    // A station under another key neither opens the terminal's handshake nor is answered.
    FakeStation st("outra-chave-0000000");
    st.stop_tcp();
    // Lets the broadcast handshake reach the station too, so that both kinds of refusal are
    // counted.
    st.listen_broadcast();
    NetworkClient c(fast_options(st));
    ConsoleCapture log;
    c.set_server("127.0.0.1", st.tcp_port());
    QVERIFY(wait_until([&] { return st.udp_refused() >= 2; })); // the unicast and broadcast handshakes
    QVERIFY(wait_until([&] { return log.contains("[CLIENTE] ❌ TCP, UDP unicast e UDP broadcast falharam."); }));
    QVERIFY(!c.transport().has_value());
    // The station lists only handshakes it could open, so the refused ones do not appear here.
    QVERIFY(st.handshakes().empty());
}

void TestNetworkClient::broadcastModeFiltersByTerminal()
{
    FakeStation st;
    st.stop_tcp();
    st.listen_broadcast();
    st.set_udp_unicast_silent(true);
    auto opts = fast_options(st);
    opts.udp_bind_host = "127.0.0.255";
    NetworkClient c(opts);
    c.terminal_id = "CAIXA-04";
    connect_client(c, st, "udp_broadcast");

    st.set_handler([](const Json&) { return std::nullopt; });
    Replies replies;
    const std::string id = c.send_request("GET_PRODUCTS", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));
    const auto got = st.received()[0];
    // Tells the station that the request came by broadcast.
    QCOMPARE(got.message["modo"].get<std::string>(), std::string("broadcast"));
    // The broadcast address with the port the client sent from, the same route the station's real
    // answers take.
    const SocketAddress to{"127.0.0.255", got.from.port};

    Json other = make_reply(true, id, "para outro");
    // Right request id and key, but meant for another terminal. In broadcast mode such replies can
    // reach every terminal, so the terminal id decides.
    other["terminal_id"] = "CAIXA-99";
    st.send_udp_sealed(other, to);
    QTest::qWait(150);
    QCOMPARE(replies.count("a"), 0);
    Json mine = make_reply(true, id, "para mim");
    mine["terminal_id"] = "CAIXA-04";
    st.send_udp_sealed(mine, to);
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["message"].get<std::string>(), std::string("para mim"));
}

void TestNetworkClient::offlineQueueFlushKeepsIds()
{
    ConsoleCapture log;
    FakeStation st;
    st.stop_tcp();
    // With TCP stopped and UDP not accepting, nothing connects until start_tcp() is called.
    st.set_handshake(FakeStation::Handshake::Accept, FakeStation::Handshake::Close);
    auto opts = fast_options(st);
    // More tries than the three that serverDownAnswersQueuedAndNewRequests runs into, so the
    // client does not give up while the requests are being queued.
    opts.max_reconnect_tries = 20;
    NetworkClient c(opts);
    SignalCounts sig;
    sig.attach(c);
    c.set_server("127.0.0.1", st.tcp_port());
    // Once this line is out the first attempt has failed, and the requests below go to the queue.
    QVERIFY(wait_until([&] { return log.contains("Servidor inacessível."); }));

    Replies replies;
    std::vector<std::string> ids;
    for (const char* k : {"a", "b", "c"})
        ids.push_back(c.send_request("FINALIZE_SALE", Json{{"k", k}}, replies.make(k)));
    QVERIFY(log.contains("[CLIENTE] Offline. 'FINALIZE_SALE' em fila (1 pendentes)."));
    QVERIFY(c.offline_queue_size() >= 1);

    st.start_tcp();
    // The longer limit covers the remaining failed attempts before the one that succeeds.
    QVERIFY(wait_until([&] { return replies.total() == 3; }, 10000));
    const auto got = st.received_action("FINALIZE_SALE");
    // Three and no more: flushing the queue sends each request once.
    QCOMPARE(got.size(), std::size_t(3));
    for (int i = 0; i < 3; ++i) {
        // Position i at the station is request i, so the queue keeps its order as well as its ids.
        QCOMPARE(got[std::size_t(i)].message["id"].get<std::string>(), ids[std::size_t(i)]);
        const std::string k(1, char('a' + i));
        QCOMPARE(replies.count(k), 1);
        QCOMPARE(replies.first(k)["id"].get<std::string>(), ids[std::size_t(i)]);
        QCOMPARE(replies.first(k)["status"].get<std::string>(), std::string("ok"));
    }
    // The connection lines come before the flush.
    const std::string text = log.text();
    QVERIFY(text.find("✅ Conectado via TCP") < text.find("[CLIENTE] Reenviando "));
    // The client never declared the station down, which would have answered the queue with errors
    // instead of sending it.
    QCOMPARE(sig.caiu.load(), 0);
}

void TestNetworkClient::serverDownAnswersQueuedAndNewRequests()
{
    ConsoleCapture log;
    FakeStation st;
    st.stop_tcp();
    st.set_handshake(FakeStation::Handshake::Accept, FakeStation::Handshake::Close);
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);

    // Queued before any address: the reconnection gives up without an attempt line.
    Replies replies;
    // set_server has not been called, so the request is queued with no address known, and this
    // alone starts the reconnection tries.
    const std::string id = c.send_request("FINALIZE_SALE", Json::object(), replies.make("queued"));
    QVERIFY(wait_until([&] { return sig.caiu.load() == 1; }));
    QVERIFY(c.servidor_caiu());
    // Three is the limit when the options leave max_reconnect_tries alone.
    QCOMPARE(log.count("[CLIENTE] Tentativa de reconexão "), 3);
    QVERIFY(!log.contains("[CLIENTE] Tentando TCP"));
    QCOMPARE(replies.count("queued"), 1);
    // The queued request gets its id back, together with "enviado": false because it was never
    // sent.
    QCOMPARE(json_dump(replies.first("queued")),
        R"({"status": "error", "id": ")" + id
            + R"(", "message": "Esta\u00e7\u00e3o principal indispon\u00edvel. Confira se ela est\u00e1 ligada e na mesma rede; o terminal tenta de novo sozinho.", "nao_processado": true, "enviado": false})");

    // In the server-down state a request is answered before send_request returns.
    c.send_request("GET_PRODUCTS", Json::object(), replies.make("down"));
    // No waiting: the callback has already run.
    QCOMPARE(replies.count("down"), 1);
    // This reply has no "id", and its last two members come in the other order than in the queued
    // case. The text comparison fixes both.
    QCOMPARE(json_dump(replies.first("down")),
        std::string(
            R"({"status": "error", "message": "Esta\u00e7\u00e3o principal indispon\u00edvel. Confira se ela est\u00e1 ligada e na mesma rede; o terminal tenta de novo sozinho.", "enviado": false, "nao_processado": true})"));
    // A request refused in this state is not kept for later, so it cannot be sent after its caller
    // was told it failed.
    QCOMPARE(c.offline_queue_size(), std::size_t(0));

    // A new address leaves the state.
    st.start_tcp();
    c.set_server("127.0.0.1", st.tcp_port());
    // set_server clears the state at once, before the connection is made, so new requests are
    // queued again instead of being refused.
    QVERIFY(!c.servidor_caiu());
    QVERIFY(wait_until([&] { return c.transport() == "tcp"; }));
}

void TestNetworkClient::tcpWriteFailureTearsDownOnce()
{
    ConsoleCapture log;
    FakeStation st;
    NetworkClient c(fast_options(st));
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);

    st.set_handler([](const Json&) { return std::nullopt; });
    // The station reads one more frame, then stops reading: a large frame cannot be written
    // within the send time-out.
    st.set_tcp_frames_left(1);
    Replies replies;
    c.send_request("GET_STOCK", Json::object(), replies.make("waiting"));
    // This uses up the one frame the station still reads; the next request meets a peer that has
    // stopped reading.
    QVERIFY(wait_until([&] { return st.received().size() == 1; }));
    // 12 MiB is meant to exceed what the socket buffers hold, so the write blocks until the 300 ms
    // limit.
    const std::string big(12 * 1024 * 1024, 'x');
    const std::string failed = c.send_request("SAVE_PRODUCT", Json{{"imagem", big}}, replies.make("failed"));
    // The write takes place inside send_request, so the error is already in the log when it
    // returns.
    QVERIFY(log.contains("[CLIENTE TCP] Erro ao enviar 'SAVE_PRODUCT': "));
    QVERIFY(wait_until([&] { return replies.count("waiting") == 1; }));
    QCOMPARE(replies.first("waiting")["message"].get<std::string>(), std::string(NetworkClient::kMsgConexaoPerdida));
    QCOMPARE(sig.perdida.load(), 1);

    // The failed request keeps its id and is answered once: over the new connection, or by the
    // teardown that dropped it.
    st.set_tcp_reading(true);
    st.set_handler([](const Json& req) -> std::optional<Json> { return make_reply(true, req["id"], "ok"); });
    // Allows for the reconnection, which has to come before the request can be sent again.
    QVERIFY(wait_until([&] { return replies.count("failed") == 1; }, 8000));
    QCOMPARE(replies.first("failed")["id"].get<std::string>(), failed);
    QTest::qWait(300);
    // The write error and the end of the listening loop concern the same connection, and only one
    // of them may report the loss.
    QCOMPARE(sig.perdida.load(), 1);
    QCOMPARE(replies.count("failed"), 1);
    QCOMPARE(replies.count("waiting"), 1);
    // The first connection's loop found its generation outdated and stopped without a second
    // teardown.
    QVERIFY(log.contains("[CLIENTE TCP] Loop obsoleto (gen=1)"));
}

void TestNetworkClient::sendDoesNotWaitForAConnectionAttempt()
{
    ConsoleCapture log;
    FakeStation st;
    // The station takes the connection but never answers the handshake: the attempt holds
    // the socket lock for the whole receive time-out.
    st.set_handshake(FakeStation::Handshake::Silent, FakeStation::Handshake::Accept);
    auto opts = fast_options(st);
    // The attempt blocks for five times the 300 ms allowed to send_request below, which keeps the
    // two apart on a slow machine.
    opts.connect_timeout = 1500ms;
    NetworkClient c(opts);
    c.set_server("127.0.0.1", st.tcp_port());
    // The station has the handshake, so the client is now inside the attempt, waiting for an
    // answer that will not come.
    QVERIFY(wait_until([&] { return st.handshakes().size() == 1; }));

    Replies replies;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = c.send_request("GET_PRODUCTS", Json::object(), replies.make("a"));
    const auto waited = std::chrono::steady_clock::now() - t0;
    // Also far below sock_lock_timeout, so it shows that the request is queued without waiting for
    // the lock at all. On failure the measured milliseconds are printed.
    QVERIFY2(
        waited < 300ms, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()).c_str());
    QVERIFY(log.contains("[CLIENTE] Offline. 'GET_PRODUCTS' em fila (1 pendentes)."));

    // The attempt falls back to UDP, and the queued request goes out there under its id.
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }, 8000));
    // TCP stayed silent, so the same attempt went on to UDP and the queue was flushed there.
    QCOMPARE(c.transport(), std::optional<std::string>("udp_unicast"));
    QCOMPARE(replies.first("a")["id"].get<std::string>(), id);
    QCOMPARE(replies.first("a")["status"].get<std::string>(), std::string("ok"));
    st.set_handshake(FakeStation::Handshake::Accept, FakeStation::Handshake::Accept);
}

// A terminal that fell back to UDP keeps trying TCP and returns to it once it answers; the
// isolation diagnosis is made only when broadcast alone works.
void TestNetworkClient::udpFallbackReturnsToTcp()
{
    ConsoleCapture log;
    FakeStation st;
    // Refuses TCP and accepts UDP, so the client starts on the fallback although the TCP port is
    // open.
    st.set_handshake(FakeStation::Handshake::Refuse, FakeStation::Handshake::Accept);
    auto opts = fast_options(st);
    opts.tcp_return_interval = 200ms;
    NetworkClient c(opts);
    SignalCounts sig;
    sig.attach(c);
    c.set_server("127.0.0.1", st.tcp_port());
    QVERIFY(wait_until([&] { return c.transport() == "udp_unicast"; }));
    // Unicast worked, so the network does pass traffic between the two and the diagnosis would be
    // wrong.
    QVERIFY(!log.contains("AP Isolation"));

    // From now on TCP accepts. Nothing tells the client; it finds out on its next try after
    // tcp_return_interval.
    st.set_handshake(FakeStation::Handshake::Accept, FakeStation::Handshake::Accept);
    QVERIFY(wait_until([&] { return c.transport() == "tcp"; }, 5000));
    // The line follows the switch, written by the returning thread.
    QVERIFY(wait_until(
        [&] { return log.contains("[CLIENTE] ✅ TCP disponível de novo: transporte UDP-unicast encerrado."); }));
    QCOMPARE(sig.perdida.load(), 0); // moving to TCP is no lost connection

    Replies replies;
    c.send_request("GET_CASH_STATUS", Json::object(), replies.make("a"));
    QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
    QCOMPARE(replies.first("a")["status"].get<std::string>(), std::string("ok"));
    // The station notes how each request came in, which shows that the switch affects real traffic
    // and not just the reported transport.
    QCOMPARE(st.received_action("GET_CASH_STATUS").back().transport, std::string("tcp"));
}

void TestNetworkClient::unencodableRequestEndsAtOnce()
{
    FakeStation st;
    NetworkClient c(fast_options(st));
    connect_client(c, st);
    Replies replies;
    // Not valid UTF-8: no frame can carry it, now or after a reconnection.
    c.send_request("SAVE_PRODUCT", Json{{"nome", std::string("\xff\xfe")}}, replies.make("a"));
    // Answered before send_request returns, because the failure lies in the request itself and not
    // in the link.
    QCOMPARE(replies.count("a"), 1);
    QCOMPARE(replies.first("a")["status"].get<std::string>(), std::string("error"));
    // Queuing it would only repeat the same failure on each new connection.
    QCOMPARE(c.offline_queue_size(), std::size_t(0));
    // A request that cannot be encoded must not cost the other requests their connection.
    QCOMPARE(c.transport(), std::optional<std::string>("tcp"));
}

void TestNetworkClient::heartbeatRunsOneLoop()
{
    FakeStation st;
    NetworkClient c(fast_options(st));
    connect_client(c, st);

    c.start_heartbeat("7", "sessao-a");
    c.start_heartbeat("8", "sessao-b"); // replaces, does not add, a loop
    QVERIFY(c.heartbeat_running());
    QTest::qWait(1100);
    const auto pings = st.received_action("PING");
    // One loop at 200 ms gives about 5 in 1.1 s; two would give about 10.
    QVERIFY2(pings.size() >= 2 && pings.size() <= 7, std::to_string(pings.size()).c_str());
    // Each PING carries the second user and session, so the first loop did not send even one.
    for (const auto& p : pings)
        QCOMPARE(json_dump(p.message["payload"]), std::string(R"({"user_id": "8", "session_id": "sessao-b"})"));

    c.stop_heartbeat();
    QVERIFY(!c.heartbeat_running());
    const auto before = st.received_action("PING").size();
    // Two and a half intervals, so a loop that was still running would have sent at least two
    // more.
    QTest::qWait(500);
    QCOMPARE(st.received_action("PING").size(), before);

    // Stopped within the first interval: nothing is sent at all.
    c.start_heartbeat("9", "");
    // Half an interval: the loop waits first and sends afterwards, so stopping here leaves no
    // PING.
    QTest::qWait(100);
    c.stop_heartbeat();
    QTest::qWait(300);
    QCOMPARE(st.received_action("PING").size(), before);
}

void TestNetworkClient::sessionGoneSignals_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone");
    QTest::newRow("ping expired") << "PING" << NetworkClient::kMsgSessaoExpirada << true;
    QTest::newRow("write without sign-in") << "FINALIZE_SALE"
                                           << "Sessão não autenticada. Faça login novamente." << true;
    // An ordinary refusal of a request must not sign the user out.
    QTest::newRow("other refusal") << "FINALIZE_SALE"
                                   << "Estoque insuficiente." << false;
}

void TestNetworkClient::sessionGoneSignals()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(bool, gone);

    ConsoleCapture log;
    FakeStation st;
    const std::string msg = message.toStdString();
    st.set_handler([msg](const Json& req) -> std::optional<Json> { return make_reply(false, req["id"], msg); });
    // One heartbeat in flight at most, on a machine whose every core is busy: for a write's
    // refusal none at all.
    NetworkClientOptions o = fast_options(st);
    // In the PING row the heartbeat is the request under test; in the others it runs only so that
    // its being stopped can be checked.
    o.heartbeat_interval = action == "PING" ? std::chrono::milliseconds(1000) : std::chrono::minutes(5);
    NetworkClient c(o);
    SignalCounts sig;
    sig.attach(c);
    connect_client(c, st);
    c.start_heartbeat("7", "sessao-a");

    Replies replies;
    if (action == "PING") {
        // The heartbeat's own refused PING raises the signal here; no request is sent by the test.
        QVERIFY(wait_until([&] { return sig.expirada.load() >= 1; }));
        QVERIFY(log.contains("[HEARTBEAT] ⚠️ Sessão expirada."));
    } else {
        c.send_request(action.toStdString(), Json::object(), replies.make("a"));
        QVERIFY(wait_until([&] { return replies.count("a") == 1; }));
        QCOMPARE(replies.first("a")["message"].get<std::string>(), msg);
    }
    // The callback can run slightly before the signal, so this gives the signal time to arrive.
    QTest::qWait(50);
    QCOMPARE(sig.expirada.load() >= 1, gone);
    if (gone) {
        // The client stops the heartbeat itself once the session is gone, with no call from
        // outside.
        QVERIFY(!c.heartbeat_running());
        QTest::qWait(500);
        QCOMPARE(sig.expirada.load(), 1); // no PING follows to repeat it
    }
}

// A station that takes the heartbeats and answers none (stopped, its port still open): the
// client says it does not answer once, sends each heartbeat once, and says so again when one is
// answered.
void TestNetworkClient::silentStationIsSignalled()
{
    FakeStation st;
    // Atomic because the test thread switches it while the station's thread reads it.
    std::atomic<bool> silent{true};
    st.set_handler([&silent](const Json& req) -> std::optional<Json> {
        if (silent.load())
            return std::nullopt;
        return make_reply(true, req["id"], "Pong");
    });
    NetworkClient c(fast_options(st));
    std::mutex m;
    std::vector<bool> seen;
    // Takes the lock itself, so it must not be called while m is held.
    auto seen_count = [&] {
        std::lock_guard<std::mutex> l(m);
        return seen.size();
    };
    QObject::connect(
        &c, &NetworkClient::estacaoSemResposta, &c,
        [&](bool s) {
            std::lock_guard<std::mutex> l(m);
            // true means that the station has stopped answering, false that it answers again.
            seen.push_back(s);
        },
        Qt::DirectConnection);
    connect_client(c, st);
    c.start_heartbeat("7", "sessao-a");
    QVERIFY2(wait_until([&] { return seen_count() == 1; }), "the silence signalled");
    // Several PINGs must go unanswered before the next check can show that the signal is not
    // repeated.
    QVERIFY(wait_until([&] { return st.received_action("PING").size() >= 3; }));
    QCOMPARE(seen_count(), std::size_t(1)); // once, not per heartbeat
    // A set drops duplicates, so a PING sent twice under one id would make it smaller than the
    // list.
    std::set<std::string> ids;
    const auto pings = st.received_action("PING");
    for (const auto& p : pings)
        ids.insert(p.message["id"].get<std::string>());
    QCOMPARE(ids.size(), pings.size()); // none sent again
    silent = false;
    QVERIFY2(wait_until([&] { return seen_count() == 2; }), "the answer signalled");
    c.stop_heartbeat();
    std::lock_guard<std::mutex> l(m);
    // One change in each direction, in that order.
    QCOMPARE(seen, (std::vector<bool>{true, false}));
}

void TestNetworkClient::logoutSendsAndStopsHeartbeat()
{
    FakeStation st;
    // No heartbeat falls due while this thread waits for a busy machine's scheduler.
    NetworkClientOptions o = fast_options(st);
    o.heartbeat_interval = std::chrono::minutes(5);
    NetworkClient c(o);
    connect_client(c, st);
    c.start_heartbeat("12", "s");
    // An empty user id stops the heartbeat but sends no LOGOUT; the single message counted below
    // belongs to the second call.
    c.logout_usuario("");
    QVERIFY(!c.heartbeat_running());
    // Started again so that the second logout also has a running heartbeat to stop.
    c.start_heartbeat("12", "s");
    c.logout_usuario("12");
    QVERIFY(!c.heartbeat_running());
    QVERIFY(wait_until([&] { return st.received_action("LOGOUT").size() == 1; }));
    // Time for a LOGOUT from the first call, or a repeated one, to arrive before the count.
    QTest::qWait(300);
    const auto got = st.received_action("LOGOUT");
    QCOMPARE(got.size(), std::size_t(1));
    QCOMPARE(json_dump(got[0].message["payload"]), std::string(R"({"user_id": "12"})"));
    QCOMPARE(st.received_action("PING").size(), std::size_t(0));
}

void TestNetworkClient::everyRequestAnsweredOnceUnderConnectionChurn()
{
    FakeStation st;
    std::atomic<int> served{0};
    st.set_handler([&](const Json& req) -> std::optional<Json> {
        // Every 15th request served cuts the connections, so 160 requests give about ten cuts
        // while others are waiting, queued or being written.
        if (++served % 15 == 0) {
            st.close_connections(); // dropped mid-stream, this request unanswered
            return std::nullopt;
        }
        return make_reply(true, req["id"], "ok");
    });
    auto opts = fast_options(st);
    // Enough tries for the client to return after each cut instead of declaring the station down.
    opts.max_reconnect_tries = 50;
    NetworkClient c(opts);
    connect_client(c, st);

    Replies replies;
    constexpr int kThreads = 4, kEach = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads run.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Labels such as "2-17" name the thread and its request, so each one can be
                // checked alone at the end.
                c.send_request("ADD_CLIENT", Json{{"n", i}}, replies.make(std::to_string(t) + "-" + std::to_string(i)));
                // Spreads the sends over time, so that the cuts fall between and during them.
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    for (auto& s : senders)
        s.join();
    // At least, not exactly: too many answers also end the wait, and the comparison below reports
    // them.
    QVERIFY2(wait_until([&] { return replies.total() >= kThreads * kEach; }, 30000),
        std::to_string(replies.total()).c_str());
    QTest::qWait(300);
    QCOMPARE(replies.total(), kThreads * kEach);
    // The total alone could hide one request answered twice and another never. Whether an answer
    // is a success or an error does not matter here.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            QCOMPARE(replies.count(std::to_string(t) + "-" + std::to_string(i)), 1);
    // Proves that the cuts really led to new connections; otherwise the test would have passed on
    // one steady link.
    QVERIFY(st.tcp_connections() > 1);
}

PDV_TEST_MAIN(TestNetworkClient)
#include "test_network_client.moc"
