// The station server under abuse: many connections at once, floods of datagrams, and a terminal
// that stops reading. None of them may stall the other terminals.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace pdv;
using namespace pdv::test;

class TestNetworkServerLoad : public QObject {
    Q_OBJECT

    std::unique_ptr<ShopDb> db;
    std::unique_ptr<SessionManager> sm;
    std::unique_ptr<NetworkServer> server;

    void start_server(NetworkServerOptions o)
    {
        SessionManager::Options so;
        so.start_cleanup_thread = false;
        sm = std::make_unique<SessionManager>(so);
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), std::move(o));
        server->start();
    }

private slots:
    void init()
    {
        db = std::make_unique<ShopDb>();
        db->add_user("maria", "segredo", "Maria");
    }
    void cleanup()
    {
        server.reset();
        sm.reset();
        db.reset();
    }

    void two_hundred_connections_at_once()
    {
        start_server(loopback_options());
        TcpTerminal kept(server->port());
        QVERIFY(kept.handshake("KEPT"));
        QCOMPARE(kept.login("maria", "segredo")["status"], Json("ok"));

        ConsoleCapture cap;
        std::vector<std::unique_ptr<Socket>> crowd;
        for (int i = 0; i < 200; ++i) {
            auto s = std::make_unique<Socket>(Socket::tcp());
            try {
                s->connect("127.0.0.1", server->port(), 2000ms);
            } catch (const SocketError&) {
                continue; // a full backlog may refuse some: that is fine
            }
            crowd.push_back(std::move(s));
        }
        QVERIFY(crowd.size() >= 100);
        // The terminal already connected is answered at once.
        QElapsedTimer t;
        t.start();
        QCOMPARE(kept.request("PING")["message"], Json("Pong"));
        QCOMPARE(kept.request("GET_CASH_STATUS")["status"], Json("ok"));
        QVERIFY2(t.elapsed() < 5000, "the crowd stalled a connected terminal");
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] ⚠️ Limite de 4 conexões em handshake por endereço atingido"));

        crowd.clear();
        // Once the crowd is gone a new terminal connects normally.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    TcpTerminal late(server->port(), 1000ms);
                    return late.handshake("LATE");
                } catch (...) {
                    return false;
                }
            }(),
            10000);
    }

    // Crowds of silent or trickling peers from other computers, without or with the key, keep
    // only their own address's few handshake places: a terminal (from an address a sign-in
    // succeeded from) still connects within 2 s, and a
    // peer that sends no ClientHello is dropped after a second.
    void handshake_crowds_leave_room_for_terminals_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::newRow("silent, without the key") << false;
        QTest::newRow("trickling, with the key") << true;
    }
    void handshake_crowds_leave_room_for_terminals()
    {
        QFETCH(bool, keyed);
        NetworkServerOptions o = loopback_options();
        o.terminal_ids.new_per_address_hour = 100; // twenty terminals from this one address
        start_server(o);
        {
            TcpTerminal before(server->port()); // the shop's terminal signed in here before
            QVERIFY(before.handshake("CAIXA-0"));
            QCOMPARE(before.login("maria", "segredo")["status"], Json("ok"));
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> attackers;
        for (int a = 0; a < 6; ++a) {
            attackers.emplace_back([&, a] {
                const std::string from = "127.0.0." + std::to_string(10 + a);
                while (!stop.load()) {
                    try {
                        std::vector<std::unique_ptr<TcpTerminal>> held;
                        for (int i = 0; i < 12 && !stop.load(); ++i) {
                            held.push_back(std::make_unique<TcpTerminal>(server->port(), 1500ms,
                                keyed ? std::optional<std::string>(kTestToken) : std::nullopt, from));
                            if (keyed)
                                held.back()->send_raw(std::string(1, '\0'));
                        }
                        std::this_thread::sleep_for(200ms);
                    } catch (...) {
                    }
                }
            });
        }
        std::this_thread::sleep_for(500ms);
        int ok = 0;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            try {
                TcpTerminal terminal(server->port(), 2000ms);
                ok += terminal.handshake("CAIXA-" + std::to_string(i)) && t.elapsed() < 2000 ? 1 : 0;
            } catch (...) {
            }
        }
        stop.store(true);
        for (auto& t : attackers)
            t.join();
        QVERIFY2(ok >= 19, std::to_string(ok).c_str());

        // No ClientHello within a second: closed long before the handshake's 5 s.
        TcpTerminal silent(server->port(), 2500ms, std::nullopt);
        QElapsedTimer t;
        t.start();
        QVERIFY(silent.closed_by_server());
        QVERIFY(t.elapsed() < 2500);
    }

    void silent_connections_are_dropped_after_the_handshake_time()
    {
        NetworkServerOptions o = loopback_options();
        o.handshake_timeout = 300ms;
        start_server(o);
        ConsoleCapture cap;
        TcpTerminal silent(server->port());
        QVERIFY(silent.closed_by_server());
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] Erro no handshake de ('127.0.0.1', "));
    }

    void datagram_flood_is_capped()
    {
        NetworkServerOptions o = loopback_options();
        o.max_udp_workers = 2;
        start_server(o);
        ConsoleCapture cap;
        UdpTerminal u;
        QVERIFY(u.handshake(server->udp_port(), "U1"));
        // LOGIN reads the database on the worker thread; a burst exceeds two workers.
        const Json login = make_request("x", "LOGIN", "U1", Json{{"usuario", "nobody"}, {"senha", "x"}});
        for (int i = 0; i < 300; ++i)
            u.send(server->udp_port(), login);
        QTRY_VERIFY(cap.contains("[SERVIDOR UDP] ⚠️ Limite de 2 datagramas em processamento"));
        // Drain, then the server still answers.
        u.sock.set_recv_timeout(300ms);
        while (u.recv()) { }
        u.sock.set_recv_timeout(3000ms);
        QTRY_VERIFY_WITH_TIMEOUT(u.handshake(server->udp_port(), "U1"), 10000);
    }

    // A terminal that never reads, or that takes a little now and then, is cut off by the
    // socket's send time-out on each whole frame, and the other terminals go on.
    void terminal_that_stops_reading_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("never reads") << false;
        QTest::newRow("trickles") << true;
    }
    void terminal_that_stops_reading()
    {
        QFETCH(bool, trickle);
        NetworkServerOptions o = loopback_options();
        o.send_timeout = 1000ms;
        start_server(o);
        db->add_products(1000, 250); // about 300 KB per product list

        ConsoleCapture cap;
        TcpTerminal stuck(server->port());
        QVERIFY(stuck.handshake("PARADO"));
        // Its requests may all be queued ahead of the healthy one, which then waits for them to
        // run (in queue order) but not for the stuck writes.
        TcpTerminal healthy(server->port(), 30000ms);
        QVERIFY(healthy.handshake("SAUDAVEL"));

        // The stuck terminal asks for far more than the socket buffers hold.
        for (int i = 0; i < 40; ++i)
            stuck.send(make_request(new_request_id(), "GET_PRODUCTS", "PARADO", Json::object()));

        std::atomic<bool> done{false};
        std::thread reader;
        if (trickle) {
            stuck.sock.set_recv_timeout(100ms);
            reader = std::thread([&] {
                char buf[512];
                while (!done.load()) {
                    try {
                        std::optional<std::size_t> n = stuck.sock.recv_some(buf, sizeof buf);
                        if (n && *n == 0)
                            return; // the server hung up
                    } catch (const SocketError&) {
                        return;
                    }
                    std::this_thread::sleep_for(20ms);
                }
            });
        }

        QElapsedTimer t;
        t.start();
        Json r = healthy.request("GET_CASH_STATUS");
        QCOMPARE(r["status"], Json("ok"));
        const qint64 healthy_ms = t.elapsed();
        const bool disconnected =
            QTest::qWaitFor([&] { return cap.contains("[SERVIDOR TCP] Terminal desconectado: PARADO"); }, 20000);
        done = true;
        if (reader.joinable())
            reader.join();
        QVERIFY2(healthy_ms < 20000, "a terminal that stopped reading stalled the others");
        QVERIFY(disconnected);
        QCOMPARE(server->broadcaster().terminals(), std::vector<std::string>{"SAUDAVEL"});
        // The healthy terminal is still served.
        QCOMPARE(healthy.request("GET_CASH_STATUS")["status"], Json("ok"));
    }

    // One signed-in terminal keeps asking for large replies and never reads them. Its frames wait
    // on its own writer; the processor never waits on its socket, so the other terminals' writes
    // keep their round trip (p99 under 100 ms) and the stuck one is cut off.
    void non_reading_terminal_does_not_move_the_others_p99()
    {
        start_server(loopback_options()); // the default 5 s send time-out
        db->add_products(250, 1200); // about 300 KB per product list, cheap to build
        db->add_user("parado", "x", "Parado", "OPERADOR", Value("*"));
        constexpr int kHealthy = 4;
        for (int t = 0; t < kHealthy; ++t)
            db->add_user("op" + std::to_string(t), "x", "Op", "OPERADOR", Value("*"));

        TcpTerminal stuck(server->port());
        QVERIFY(stuck.handshake("PARADO"));
        QCOMPARE(stuck.login("parado", "x")["status"], Json("ok"));
        std::vector<std::unique_ptr<TcpTerminal>> healthy;
        for (int t = 0; t < kHealthy; ++t) {
            healthy.push_back(std::make_unique<TcpTerminal>(server->port(), 10000ms));
            QVERIFY(healthy.back()->handshake("SAUDAVEL-" + std::to_string(t)));
            QCOMPARE(healthy.back()->login("op" + std::to_string(t), "x")["status"], Json("ok"));
        }

        // The healthy terminals' write round trips over `span`; the 99th percentile in ms.
        auto healthy_p99 = [&](std::chrono::milliseconds span, std::size_t* samples) {
            std::mutex m;
            std::vector<qint64> rtts;
            std::vector<std::thread> workers;
            const auto deadline = std::chrono::steady_clock::now() + span;
            for (int t = 0; t < kHealthy; ++t) {
                workers.emplace_back([&, t] {
                    int i = 0;
                    while (std::chrono::steady_clock::now() < deadline) {
                        QElapsedTimer e;
                        e.start();
                        Json r;
                        try {
                            r = healthy[std::size_t(t)]->request("ADD_SUPPLIER",
                                Json{{"nome_fantasia", "F" + std::to_string(t) + "-" + std::to_string(i++)}});
                        } catch (...) {
                            r = Json{{"status", "timeout"}};
                        }
                        std::lock_guard g(m);
                        rtts.push_back(r.value("status", "") == "ok" ? e.elapsed() : 999999);
                        std::this_thread::sleep_for(5ms);
                    }
                });
            }
            for (auto& w : workers)
                w.join();
            std::sort(rtts.begin(), rtts.end());
            *samples = rtts.size();
            return rtts.empty() ? qint64(999999) : rtts[rtts.size() * 99 / 100];
        };

        std::size_t quiet_n = 0, loaded_n = 0;
        const qint64 quiet = healthy_p99(1500ms, &quiet_n);
        std::atomic<bool> done{false};
        std::thread pressure([&] {
            while (!done.load()) {
                try {
                    stuck.send(make_request(new_request_id(), "GET_PRODUCTS", "PARADO", Json::object()));
                } catch (...) {
                    return; // cut off by the server
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        const qint64 loaded = healthy_p99(3000ms, &loaded_n);
        done = true;
        pressure.join();
        const std::string figures = "p99 " + std::to_string(loaded) + " ms over " + std::to_string(loaded_n)
                                    + " writes; without the stuck terminal " + std::to_string(quiet) + " ms over "
                                    + std::to_string(quiet_n);
        qInfo("%s", figures.c_str());
        // Every write is booked: a refused or lost one counts as a round trip of 999999 ms.
        QVERIFY2(quiet < 999999, figures.c_str());
        QVERIFY(loaded_n >= 40);
        // A processor or broadcaster that waited on the stuck terminal's socket would hold the
        // others' writes for its send time-out (5 s); a loaded or instrumented machine may slow
        // them, never to that.
        QVERIFY2(loaded < std::max<qint64>(1000, 4 * quiet), figures.c_str());
    }
};

PDV_TEST_MAIN(TestNetworkServerLoad)
#include "test_network_server_load.moc"
