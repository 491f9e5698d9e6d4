// The station server against hostile or broken peers: trickling and silent handshakes, a
// terminal that reconnects after losing its link, request floods, huge frames, password
// guessing and resent UDP sign-ins. A signed-in terminal keeps being served meanwhile.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

#include "network/frame_budget.h"
#include "network/login_throttle.h"
#include "network/terminal_secrets.h"

#include <QDateTime>
#include <QFileInfo>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

} // namespace

class TestNetworkServerHostile : public QObject, StationFixture {
    Q_OBJECT

private slots:
    void init()
    {
        open();
        db->add_user("maria", "4321", "Maria", "OPERADOR", Value("PDV"));
        db->add_user("admin", "adm123", "Chefe", "ADMIN", Value("*"));
    }
    void cleanup() { close(); }

    // One deadline for the whole handshake frame, however slowly its bytes come; silent sockets
    // fill only the handshake places, never those of established terminals.
    void trickling_and_silent_handshakes()
    {
        NetworkServerOptions o = loopback_options();
        o.handshake_timeout = 800ms;
        o.max_handshakes = 4;
        start_server(o);
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);

        TcpTerminal trickle(server->port(), 3000ms);
        const std::string frame = encode_frame(make_tcp_handshake(kTestToken, "LENTO"));
        const auto start = std::chrono::steady_clock::now();
        bool cut = false;
        for (std::size_t i = 0; i < frame.size() && !cut; ++i) {
            try {
                trickle.send_raw(frame.substr(i, 1));
            } catch (const SocketError&) {
                cut = true;
            }
            std::this_thread::sleep_for(100ms);
            if (std::chrono::steady_clock::now() - start > 2s)
                break;
        }
        QVERIFY(trickle.closed_by_server());
        QVERIFY(std::chrono::steady_clock::now() - start < 2500ms);

        std::vector<std::unique_ptr<TcpTerminal>> silent;
        for (int i = 0; i < 10; ++i)
            silent.push_back(std::make_unique<TcpTerminal>(server->port(), 300ms, std::nullopt));
        QVERIFY(served_quickly(*real));
        // Once the silent ones time out, a new terminal connects again.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    TcpTerminal late(server->port(), 1000ms);
                    return late.handshake("CAIXA-2");
                } catch (const std::exception&) {
                    return false;
                }
            }(),
            5000);
    }

    // A terminal that lost its link connects again under its identifier: the old connection is
    // closed at once instead of holding its place.
    void reconnection_closes_the_older_connection()
    {
        start_server(loopback_options());
        ConsoleCapture cap;
        TcpTerminal old_link(server->port(), 2000ms);
        QVERIFY(old_link.handshake("CAIXA-1"));
        TcpTerminal new_link(server->port());
        QVERIFY(new_link.handshake("CAIXA-1"));
        QVERIFY(old_link.closed_by_server());
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] Conexão anterior de CAIXA-1 (127.0.0.1) encerrada"));
        QCOMPARE(new_link.login("admin", "adm123")["status"], Json("ok"));
    }

    // Another computer presenting a connected terminal's id (read from its traffic) is refused
    // however often it tries, without or with a made-up secret, and the terminal stays signed in;
    // the terminal itself, proving its secret, replaces its own connection.
    void terminal_id_takeover_needs_the_terminals_secret()
    {
        start_server(loopback_options());
        auto real = signed_in("CAIXA-1", "maria", "4321");
        QVERIFY(real);
        for (int i = 0; i < 10; ++i) {
            TcpTerminal rogue(server->port(), 3000ms, std::string(kTestToken), "127.0.0.2");
            if (i % 2 == 0) {
                QVERIFY(!rogue.handshake("CAIXA-1", kTestToken, false));
            } else {
                rogue.send(make_tcp_handshake(kTestToken, "CAIXA-1", std::string(64, 'a')));
                rogue.last_handshake_reply = rogue.recv();
            }
            QCOMPARE(rogue.last_handshake_reply["message"], Json(NetworkServer::kMsgTerminalInUse));
        }
        QVERIFY(served_quickly(*real));
        QVERIFY(sm->is_logged_in("1"));

        TcpTerminal again(server->port());
        QVERIFY(again.handshake("CAIXA-1"));
        QVERIFY(real->closed_by_server());
        QTRY_VERIFY(!sm->is_logged_in("1")); // the replaced connection's sign-in ended with it
        QCOMPARE(again.login("maria", "4321")["status"], Json("ok"));
    }

    // Before a sign-in a connection receives only the catalogue and settings events.
    void events_before_sign_in()
    {
        start_server(loopback_options());
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("CAIXA-1"));
        QTRY_COMPARE(server->broadcaster().terminals(), std::vector<std::string>{"CAIXA-1"});
        server->broadcaster().broadcast("CAIXA_ALTERADO", Json{{"valor", 10}});
        server->broadcaster().broadcast("VENDA_REALIZADA", Json{{"total", 5}});
        server->broadcaster().broadcast("ESTOQUE_ATUALIZADO", Json::object());
        QCOMPARE(t.recv()["event"], Json("ESTOQUE_ATUALIZADO"));
        QCOMPARE(t.login("admin", "adm123")["status"], Json("ok"));
        server->broadcaster().broadcast("CAIXA_ALTERADO", Json{{"valor", 10}});
        QCOMPARE(t.recv()["event"], Json("CAIXA_ALTERADO"));
    }

    void keepalive_is_set()
    {
        Socket s = Socket::tcp();
        s.set_keep_alive(10s, 3s, 3);
        int on = 0, idle = 0, probes = 0;
        socklen_t len = sizeof(int);
        QCOMPARE(::getsockopt(static_cast<int>(s.native_handle()), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
        QCOMPARE(::getsockopt(static_cast<int>(s.native_handle()), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
        QCOMPARE(::getsockopt(static_cast<int>(s.native_handle()), IPPROTO_TCP, TCP_KEEPCNT, &probes, &len), 0);
        QCOMPARE(on, 1);
        QCOMPARE(idle, 10);
        QCOMPARE(probes, 3);
    }

    // A connection that pipelines reads before signing in holds at most its own bound in the
    // queue; the signed-in terminal's request does not wait behind the flood.
    void pipelined_flood_is_bounded()
    {
        NetworkServerOptions o = loopback_options();
        o.max_outstanding_per_connection = 4;
        start_server(o);
        db->add_products(200, 30);
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);
        TcpTerminal flood(server->port());
        QVERIFY(flood.handshake("FLOOD"));
        std::string burst;
        for (int i = 0; i < 1000; ++i)
            burst += encode_frame(make_request("f" + std::to_string(i), "GET_PRODUCTS", "FLOOD", Json::object()));
        std::thread sender([&] {
            try {
                flood.send_raw(burst);
            } catch (...) {
            }
        });
        struct Join {
            TcpTerminal& t;
            std::thread& th;
            ~Join()
            {
                t.sock.shutdown();
                th.join();
            }
        } join{flood, sender};
        std::size_t worst = 0;
        for (int i = 0; i < 20; ++i) {
            worst = std::max(worst, server->queue().size());
            std::this_thread::sleep_for(5ms);
        }
        QVERIFY(served_quickly(*real));
        QVERIFY2(worst <= 4 + 1, std::to_string(worst).c_str());
    }

    // Large frames share one budget: a burst of them waits for room instead of taking memory.
    void frame_budget_bounds_large_frames()
    {
        FrameBudget budget(10 * 1024 * 1024);
        FrameBudget::Lease small = budget.take(1000, {});
        QCOMPARE(budget.in_use(), std::size_t(0));
        FrameBudget::Lease a = budget.take(8 * 1024 * 1024, {});
        std::atomic<bool> got{false};
        std::thread waiter([&] {
            FrameBudget::Lease b = budget.take(8 * 1024 * 1024, [] { return true; });
            got = true;
        });
        std::this_thread::sleep_for(150ms);
        QVERIFY(!got.load());
        a.release();
        waiter.join();
        QVERIFY(got.load());
        QCOMPARE(budget.in_use(), std::size_t(0));
        // One frame larger than the whole budget still passes alone.
        FrameBudget::Lease huge = budget.take(16 * 1024 * 1024, {});
        QCOMPARE(budget.in_use(), std::size_t(16 * 1024 * 1024));

        // Through the server: huge frames from many connections, a signed-in terminal still served.
        NetworkServerOptions o = loopback_options();
        o.max_frame_bytes_in_flight = 8 * 1024 * 1024;
        start_server(o);
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);
        std::vector<std::unique_ptr<TcpTerminal>> heavy;
        std::vector<std::thread> senders;
        const std::string body = "{\"action\": \"PING\", \"x\": \"" + std::string(6 * 1024 * 1024, 'a') + "\"}";
        const std::string frame = frame_header(static_cast<std::uint32_t>(body.size())) + body;
        for (int i = 0; i < 6; ++i) {
            heavy.push_back(std::make_unique<TcpTerminal>(server->port()));
            QVERIFY(heavy.back()->handshake("PESADO-" + std::to_string(i)));
        }
        struct JoinAll {
            std::vector<std::thread>& threads;
            ~JoinAll()
            {
                for (auto& t : threads)
                    t.join();
            }
        } join_all{senders};
        for (auto& h : heavy)
            senders.emplace_back([&h, &frame] {
                try {
                    h->send_raw(frame);
                } catch (...) {
                }
            });
        QVERIFY(served_quickly(*real));
    }

    // Once the station server runs, a large frame's memory (and every large copy made of it) is
    // mapped on its own and given back to the system when freed, in whichever thread: a second
    // 16 MiB block after a first was freed is mapped apart too, not kept in the thread's heap
    // (where glibc's raised thresholds left 3 GB resident after 60 connections had each read one).
    void large_blocks_go_back_to_the_system()
    {
#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 33) || defined(__SANITIZE_ADDRESS__)
        QSKIP("glibc's own allocator only (mallinfo2)");
#else
        start_server(loopback_options());
        // Bytes mapped apart from the heaps: while the block is held, and after it was freed.
        std::vector<long long> while_held, after_free;
        std::thread connection_like([&] {
            for (int round = 0; round < 3; ++round) {
                const auto mapped = [] { return static_cast<long long>(mallinfo2().hblkhd); };
                const long long before = mapped();
                char* block = static_cast<char*>(std::malloc(MAX_FRAME_SIZE));
                std::memset(block, 'x', MAX_FRAME_SIZE);
                asm volatile("" : : "g"(block) : "memory"); // kept, not optimised away
                while_held.push_back(mapped() - before);
                std::free(block);
                after_free.push_back(mapped() - before);
            }
        });
        connection_like.join();
        const long long frame = static_cast<long long>(MAX_FRAME_SIZE);
        for (std::size_t i = 0; i < while_held.size(); ++i) {
            const std::string round = "round " + std::to_string(i) + ": " + std::to_string(while_held[i]) + " / "
                                      + std::to_string(after_free[i]);
            QVERIFY2(while_held[i] >= frame, round.c_str());
            QVERIFY2(after_free[i] < frame, round.c_str());
        }
#endif
    }

    // Large frames trickled slowly hold their room only until their time is up: a large upload on
    // another connection and a small request are still answered.
    void trickled_large_frames_do_not_hold_the_budget()
    {
        NetworkServerOptions o = loopback_options();
        o.max_frame_bytes_in_flight = 8 * 1024 * 1024;
        o.large_frame_time = 500ms;
        o.large_frame_rate = 1024 * 1024;
        start_server(o);
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);
        std::vector<std::unique_ptr<TcpTerminal>> slow;
        const std::string big = "{\"action\": \"GET_PRODUCTS\", \"x\": \"" + std::string(4 * 1024 * 1024, 'a') + "\"}";
        for (int i = 0; i < 3; ++i) {
            slow.push_back(std::make_unique<TcpTerminal>(server->port()));
            QVERIFY(slow.back()->handshake("LENTO-" + std::to_string(i)));
            slow.back()->send_raw(
                frame_header(static_cast<std::uint32_t>(big.size())) + big.substr(0, 1024 * 1024 + 10));
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            for (std::size_t at = 1024 * 1024 + 10; !stop.load() && at < big.size(); ++at) {
                for (auto& t : slow) {
                    try {
                        t->send_raw(big.substr(at, 1));
                    } catch (...) {
                    }
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        struct Stop {
            std::atomic<bool>& stop;
            std::thread& t;
            ~Stop()
            {
                stop = true;
                t.join();
            }
        } stop_trickle{stop, trickle};
        std::this_thread::sleep_for(300ms);

        TcpTerminal upload(server->port(), 15000ms);
        QVERIFY(upload.handshake("FOTO"));
        const std::string id = new_request_id();
        const std::string photo = "{\"id\": \"" + id + "\", \"action\": \"GET_PRODUCTS\", \"payload\": {\"x\": \""
                                  + std::string(3 * 1024 * 1024, 'b') + "\"}}";
        QElapsedTimer t;
        t.start();
        upload.send_raw(frame_header(static_cast<std::uint32_t>(photo.size())) + photo);
        QVERIFY(served_quickly(*real));
        Json reply = upload.recv();
        while (reply.value("id", std::string()) != id)
            reply = upload.recv();
        QCOMPARE(reply["status"], Json("ok"));
        QVERIFY2(t.elapsed() < 10000, std::to_string(t.elapsed()).c_str());
        for (auto& s_ : slow) {
            s_->sock.set_recv_timeout(12000ms);
            QVERIFY(s_->closed_by_server()); // cut when their time was up
        }
    }

    // A large frame must keep its pace once it has room: one that falls behind is cut at once
    // (long before the time its whole size would allow), so an upload waiting for room behind
    // trickling ones is read within moments.
    void trickled_large_frame_is_cut_as_soon_as_it_falls_behind()
    {
        NetworkServerOptions o = loopback_options();
        o.max_frame_bytes_in_flight = 12 * 1024 * 1024;
        o.large_frame_time = 500ms;
        o.large_frame_rate = 1024; // a 4 MiB frame's whole time: more than an hour
        start_server(o);
        const std::uint32_t size = 4 * 1024 * 1024;
        std::vector<std::unique_ptr<TcpTerminal>> slow;
        for (int i = 0; i < 3; ++i) {
            slow.push_back(std::make_unique<TcpTerminal>(server->port(), 30000ms));
            QVERIFY(slow.back()->handshake("LENTO-" + std::to_string(i)));
            slow.back()->send_raw(frame_header(size) + "{\"action\": ");
        }
        TcpTerminal upload(server->port(), 30000ms);
        QVERIFY(upload.handshake("FOTO"));
        const std::string id = new_request_id();
        const std::string photo = "{\"id\": \"" + id + "\", \"action\": \"GET_PRODUCTS\", \"payload\": {\"x\": \""
                                  + std::string(3 * 1024 * 1024, 'b') + "\"}}";
        upload.send_raw(frame_header(static_cast<std::uint32_t>(photo.size())) + photo);
        Json reply = upload.recv(); // within the socket's 30 s: the trickling frames were cut
        while (reply.value("id", std::string()) != id)
            reply = upload.recv();
        QCOMPARE(reply["status"], Json("ok"));
        for (auto& t : slow)
            QVERIFY2(t->closed_by_server(), "the trickling connection cut within 30 s");
    }

    // Made-up terminal ids cannot fill the database: an id is short, and only a few new ones are
    // taken per address and hour, over TCP and UDP alike.
    void made_up_terminal_ids_do_not_fill_the_database()
    {
        start_server(loopback_options());
        auto size_now = [&] {
            qint64 total = 0;
            for (const char* suffix : {"", "-wal"})
                total += QFileInfo(QString::fromStdString(db->path() + suffix)).size();
            return total;
        };
        QVERIFY(signed_in("CAIXA-1"));
        const qint64 before = size_now();
        int too_long = 0, too_many = 0, taken = 0, unanswered = 0;
        auto tally = [&](const Json& r) {
            if (!r.is_object()) {
                ++unanswered;
                return;
            }
            const Json m = r.value("message", Json());
            too_long += m == Json(TerminalSecrets::kMsgTooLong) ? 1 : 0;
            too_many += m == Json(TerminalSecrets::kMsgTooManyNew) ? 1 : 0;
            taken += r.value("status", std::string()) == "ok" ? 1 : 0;
        };
        for (int a = 0; a < 50; ++a) {
            const std::string from = "127.0.0." + std::to_string(10 + a);
            for (int i = 0; i < 20; ++i) {
                // Half of them 60 KB long; half over TCP, half over UDP.
                const std::string tid = (i % 2 ? std::string(60000, 'x') : std::string("FAKE")) + "-"
                                        + std::to_string(a) + "-" + std::to_string(i);
                if (i < 10) {
                    TcpTerminal t(server->port(), 5000ms, std::string(kTestToken), from);
                    t.handshake(tid);
                    tally(t.last_handshake_reply);
                } else {
                    UdpTerminal u(from);
                    u.sock.set_recv_timeout(10000ms); // a loaded machine may take seconds
                    u.handshake(server->udp_port(), tid);
                    tally(u.last_handshake_reply);
                }
            }
        }
        QCOMPARE(unanswered, 0);
        QCOMPARE(too_long, 500);
        QCOMPARE(taken + too_many, 500);
        QVERIFY(taken <= 64);
        QVERIFY(db->count("terminais_segredos") <= 65);
        QVERIFY2(size_now() - before < 1024 * 1024, std::to_string(size_now() - before).c_str());
        auto real = signed_in("CAIXA-1", "maria", "4321");
        QVERIFY(real);
        QVERIFY(served_quickly(*real));
    }

    // New ids are counted per address and in all within an hour; an id quiet for long is
    // forgotten (its terminal gets a new secret when it comes back); a table from before the
    // last-seen date keeps its rows.
    void terminal_ids_rules()
    {
        {
            Connection c(db->path());
            c.execute("CREATE TABLE terminais_segredos (terminal_id TEXT PRIMARY KEY, segredo_hash TEXT NOT NULL, "
                      "criado_em TEXT NOT NULL)");
            c.execute("INSERT INTO terminais_segredos VALUES ('ANTIGO', 'x', ?)",
                {QDateTime::currentDateTime().addDays(-10).toString("yyyy-MM-dd HH:mm:ss").toStdString()});
            c.commit();
        }
        QDateTime now = QDateTime::currentDateTime();
        TerminalSecrets::Options o;
        o.new_per_address_hour = 3;
        o.new_per_hour = 5;
        o.now = [&now] { return now; };
        TerminalSecrets ids(db->path(), o);
        QVERIFY(!ids.check("ANTIGO", "", "h1").refused);
        QVERIFY(ids.check(std::string(TerminalSecrets::kMaxIdLength + 1, 'a'), "", "h1").refused);
        const TerminalSecrets::Proof a = ids.check("A", "", "h1");
        QVERIFY(a.proven && !a.new_secret.empty());
        const TerminalSecrets::Proof b = ids.check("B", "", "h1");
        QVERIFY(!ids.check("C", "", "h1").new_secret.empty());
        QVERIFY(ids.check("D", "", "h1").refused); // the address's fourth new id this hour
        QVERIFY(!ids.check("A", "", "h1").refused); // a known id is no new one
        QVERIFY(!ids.check("E", "", "h2").refused);
        QVERIFY(!ids.check("F", "", "h3").refused);
        QVERIFY(ids.check("G", "", "h4").refused); // the sixth new id this hour
        now = now.addSecs(3601);
        QVERIFY(!ids.check("D", "", "h1").refused);

        now = now.addDays(100);
        QVERIFY(ids.check("A", a.new_secret, "h1").proven); // A is seen; B stays quiet
        now = now.addDays(100);
        QVERIFY(!ids.check("H", "", "h5").refused);
        Connection c(db->path());
        QVERIFY(c.query_one("SELECT 1 FROM terminais_segredos WHERE terminal_id = 'A'"));
        QVERIFY(!c.query_one("SELECT 1 FROM terminais_segredos WHERE terminal_id = 'B'"));
        QVERIFY(!c.query_one("SELECT 1 FROM terminais_segredos WHERE terminal_id = 'ANTIGO'"));
        c.close();
        const TerminalSecrets::Proof b_back = ids.check("B", b.new_secret, "h1");
        QVERIFY(b_back.proven && !b_back.new_secret.empty() && b_back.new_secret != b.new_secret);
    }

    // The reserved handshake places are for the addresses a sign-in succeeded from: the station
    // key alone does not make an address known.
    void an_address_is_known_only_after_a_sign_in()
    {
        NetworkServerOptions o = loopback_options();
        o.max_handshakes = 2;
        o.reserved_handshakes = 2;
        o.client_hello_timeout = 20s;
        o.handshake_timeout = 20s;
        start_server(o);
        {
            TcpTerminal keyed(server->port(), 5000ms, std::string(kTestToken), "127.0.0.5");
            QVERIFY(keyed.handshake("SO-CHAVE"));
        }
        {
            auto shop = signed_in("CAIXA-6", "maria", "4321", "127.0.0.6");
            QVERIFY(shop);
            QCOMPARE(shop->request("LOGOUT", Json{{"user_id", "1"}})["status"], Json("ok"));
        }
        // Two silent connections hold every place that is not reserved.
        std::vector<std::unique_ptr<TcpTerminal>> silent;
        for (int i = 0; i < 2; ++i)
            silent.push_back(std::make_unique<TcpTerminal>(server->port(), 300ms, std::nullopt, "127.0.0.7"));
        bool refused = false;
        try {
            TcpTerminal keyed(server->port(), 3000ms, std::string(kTestToken), "127.0.0.5");
            refused = !keyed.handshake("SO-CHAVE");
        } catch (const std::exception&) {
            refused = true;
        }
        QVERIFY(refused);
        TcpTerminal shop(server->port(), 5000ms, std::string(kTestToken), "127.0.0.6");
        QVERIFY(shop.handshake("CAIXA-6"));
    }

    void throttle_rules()
    {
        auto t0 = std::chrono::steady_clock::now();
        auto now = t0;
        LoginThrottle::Options o;
        o.now = [&now] { return now; };
        LoginThrottle th(o);
        for (int i = 0; i < 2; ++i)
            th.record("maria", "10.0.0.9", false);
        QCOMPARE(th.delay("maria", "10.0.0.9"), 0ms);
        th.record("maria", "10.0.0.9", false);
        QCOMPARE(th.delay("maria", "10.0.0.9"), 1000ms);
        QCOMPARE(th.delay("maria", "10.0.0.7"), 1000ms); // the user's own count
        QCOMPARE(th.delay("joao", "10.0.0.9"), 1000ms); // the peer's own count
        ConsoleCapture cap;
        for (int i = 0; i < 7; ++i)
            th.record("maria", "10.0.0.9", false);
        QCOMPARE(th.delay("maria", "10.0.0.9"), 5000ms);
        const std::optional<std::string> locked = th.refusal("maria", "10.0.0.5");
        QVERIFY(locked);
        QCOMPARE(*locked, std::string("Muitas tentativas incorretas. Aguarde 15 minuto(s) e tente novamente."));
        QCOMPARE(cap.count("[SERVIDOR] ⛔ Acesso bloqueado por 15 min para usuário 'maria'"), 1);
        now += 16min;
        QVERIFY(!th.refusal("maria", "10.0.0.9"));
        QCOMPARE(th.delay("maria", "10.0.0.9"), 0ms);
        // A success clears the count.
        th.record("ana", "10.0.0.3", false);
        th.record("ana", "10.0.0.3", false);
        th.record("ana", "10.0.0.3", false);
        th.record("ana", "10.0.0.3", true);
        QCOMPARE(th.delay("ana", "10.0.0.3"), 0ms);

        // Made-up keys cannot grow it without bound: past max_keys a new key is not counted.
        LoginThrottle::Options small = o;
        small.max_keys = 4;
        small.lock_after = 2;
        LoginThrottle bounded(small);
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 2; ++i)
                bounded.record(std::string(), "10.0.9." + std::to_string(k), false);
        QVERIFY(bounded.refusal(std::string(), "10.0.9.3"));
        QVERIFY(!bounded.refusal(std::string(), "10.0.9.5"));
    }

    // Guesses are counted when admitted, so guesses still being judged hold their places. The
    // count is the user's whatever the addresses: past it every address and terminal is refused,
    // but for one that signed her in lately, which gets one guess at a time, one per longest wait.
    void guess_rules()
    {
        auto now = std::chrono::steady_clock::now();
        LoginThrottle::Options o;
        o.now = [&now] { return now; };
        LoginThrottle th(o);
        using Outcome = LoginThrottle::Outcome;
        const std::string locked_text = "Muitas tentativas incorretas. Aguarde 15 minuto(s) e tente novamente.";

        // Her own terminal signed her in earlier today.
        th.admit("maria", "10.0.0.5", "CAIXA-2").guess.settle(Outcome::Right);

        // Ten admitted from ten addresses and still pending: the eleventh is refused unjudged.
        std::vector<LoginThrottle::Guess> pending;
        for (int i = 0; i < 10; ++i) {
            LoginThrottle::Admission a = th.admit("maria", "10.0.1." + std::to_string(i), "X" + std::to_string(i));
            QVERIFY(!a.refusal);
            pending.push_back(std::move(a.guess));
        }
        QVERIFY(th.admit("maria", "10.0.2.1", "Y").refusal);
        ConsoleCapture cap;
        for (auto& g : pending)
            g.settle(Outcome::Wrong);
        QCOMPARE(cap.count("[SERVIDOR] ⛔ Acesso bloqueado por 15 min para usuário 'maria' após 10 tentativas"), 1);
        for (const char* address : {"10.0.1.0", "10.0.0.5", "10.0.3.3"})
            QCOMPARE(th.admit("maria", address, "NOVO").refusal.value_or(""), locked_text);
        QVERIFY(th.admit("maria", "10.0.0.5", "").refusal); // an unproven terminal id is nobody's
        // Another user is untouched.
        LoginThrottle::Admission joao = th.admit("joao", "10.0.1.0", "X0");
        QVERIFY(!joao.refusal);
        QCOMPARE(joao.delay, 0ms);
        joao.guess.settle(Outcome::Other);

        // Her own terminal keeps its way in, one guess at a time, at most one per longest wait.
        LoginThrottle::Admission own = th.admit("maria", "10.0.0.5", "CAIXA-2");
        QVERIFY(!own.refusal);
        QCOMPARE(own.delay, 5000ms);
        QVERIFY(th.admit("maria", "10.0.0.5", "CAIXA-2").refusal); // while the first is judged
        own.guess.settle(Outcome::Wrong);
        QVERIFY(th.admit("maria", "10.0.0.5", "CAIXA-2").refusal); // before the longest wait
        now += 5s;
        LoginThrottle::Admission second = th.admit("maria", "10.0.0.5", "CAIXA-2");
        QVERIFY(!second.refusal);
        second.guess.settle(Outcome::Right);
        QVERIFY(th.admit("maria", "10.0.1.0", "X0").refusal); // her success gives others no new guesses

        // A right guess does not clear the failures; an unsettled guess gives its place back;
        // the lock and the failures end with their time.
        th.admit("ana", "10.0.0.3", "T").guess.settle(Outcome::Right);
        {
            LoginThrottle::Admission dropped = th.admit("ana", "10.0.0.3", "T");
        }
        for (int i = 0; i < 9; ++i)
            th.admit("ana", "10.0.4." + std::to_string(i), "Z").guess.settle(Outcome::Wrong);
        th.admit("ana", "10.0.0.3", "T").guess.settle(Outcome::Right);
        LoginThrottle::Admission tenth = th.admit("ana", "10.0.5.5", "W");
        QVERIFY(!tenth.refusal);
        QCOMPARE(tenth.delay, 5000ms); // slowed by her failures elsewhere
        tenth.guess.settle(Outcome::Wrong);
        QVERIFY(th.admit("ana", "10.0.5.6", "W").refusal);
        now += 16min;
        LoginThrottle::Admission later = th.admit("maria", "10.0.1.0", "X0");
        QVERIFY(!later.refusal);
        QCOMPARE(later.delay, 0ms);
    }

    // However the guesses arrive (from fifty addresses, in parallel, over TCP and UDP), at most
    // lock_after of them are judged for one user; then even her right password is refused.
    void guesses_counted_before_they_are_judged()
    {
        NetworkServerOptions o = loopback_options();
        o.login_throttle.delay_step = 1ms;
        o.login_throttle.max_delay = 5ms;
        o.max_handshakes = 64;
        o.terminal_ids.new_per_hour = 1000;
        start_server(o);
        db->add_user("joao", "1111", "João", "OPERADOR", Value("PDV"));
        const std::string wrong = "Usuário ou senha incorretos.";
        const int addresses = 50;
        auto address = [](int i) { return "127.0.0." + std::to_string(10 + i); };

        std::vector<std::unique_ptr<TcpTerminal>> peers;
        for (int i = 0; i < addresses; ++i) {
            peers.push_back(std::make_unique<TcpTerminal>(server->port(), 5000ms, std::string(kTestToken), address(i)));
            QVERIFY(peers.back()->handshake("PAR-" + std::to_string(i)));
        }
        std::vector<std::string> ids;
        for (int i = 0; i < addresses; ++i) {
            ids.push_back(new_request_id());
            peers[i]->send(
                make_request(ids[i], "LOGIN", "x", Json{{"usuario", "maria"}, {"senha", std::to_string(1000 + i)}}));
        }
        int judged = 0;
        for (int i = 0; i < addresses; ++i) {
            const Json r = peers[i]->recv();
            QCOMPARE(r["id"], Json(ids[i]));
            judged += r["message"] == Json(wrong) ? 1 : 0;
        }
        for (int i = 0; i < addresses; ++i) {
            UdpTerminal u(address(i));
            const std::string tid = "PAR-UDP-" + std::to_string(i);
            QVERIFY(u.handshake(server->udp_port(), tid));
            const std::optional<Json> r = u.request(server->udp_port(), "LOGIN", tid,
                Json{{"usuario", "maria"}, {"senha", std::to_string(2000 + i)}, {"funcao", ""}});
            QVERIFY2(r, "a reply to the UDP guess");
            judged += (*r)["message"] == Json(wrong) ? 1 : 0;
        }
        QCOMPARE(judged, 10);
        TcpTerminal late(server->port(), 5000ms, std::string(kTestToken), "127.0.0.99");
        QVERIFY(late.handshake("NOVO"));
        QVERIFY(
            late.login("maria", "4321")["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0);
        QVERIFY(!sm->is_logged_in("1"));

        // An authoriser's password, sixteen checks pipelined on one signed-in connection.
        auto real = signed_in("CAIXA-1", "joao", "1111");
        QVERIFY(real);
        ids.clear();
        for (int i = 0; i < 16; ++i) {
            ids.push_back(new_request_id());
            real->send(make_request(ids.back(), "VALIDAR_AUTORIZADOR", "x",
                Json{{"autorizador_id", Json(2)}, {"senha", std::to_string(1000 + i)}}));
        }
        judged = 0;
        for (int got = 0; got < 16;) {
            const Json r = real->recv();
            if (!r.contains("id") || std::find(ids.begin(), ids.end(), r["id"].get<std::string>()) == ids.end())
                continue;
            ++got;
            judged += r["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0 ? 0 : 1;
        }
        QCOMPARE(judged, 10);
        // However the authoriser's id is written, it is the same authoriser.
        const Json as_text = real->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", "2"}, {"senha", "adm123"}});
        QVERIFY(as_text["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0);
    }

    // Wrong passwords from another computer lock the user out everywhere but at the terminals
    // that signed her in lately: the cashier signs in at her own, and the manager still authorises
    // at the till that had his password before; a new terminal, or one presenting her terminal's
    // id without its secret, is refused.
    void lock_out_stays_with_the_failing_peer()
    {
        NetworkServerOptions o = loopback_options();
        o.login_throttle.delay_step = 1ms;
        o.login_throttle.max_delay = 5ms;
        start_server(o);
        db->add_user("joao", "1111", "João", "OPERADOR", Value("PDV"));
        const auto locked = [](const Json& r) {
            return r["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0;
        };
        {
            auto own = signed_in("CAIXA-1", "maria", "4321");
            QVERIFY(own);
            QCOMPARE(
                own->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", Json(2)}, {"senha", "adm123"}})["status"],
                Json("ok"));
            QCOMPARE(own->request("LOGOUT", Json{{"user_id", "1"}})["status"], Json("ok"));
        }
        TcpTerminal attacker(server->port(), 5000ms, std::string(kTestToken), "127.0.0.2");
        QVERIFY(attacker.handshake("INTRUSO"));
        for (int i = 0; i < 12; ++i)
            attacker.login("maria", std::to_string(5000 + i));
        QVERIFY(locked(attacker.login("maria", "4321")));

        {
            // Her terminal's id without its secret (connected once her connection has ended).
            std::unique_ptr<TcpTerminal> rogue;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    rogue = std::make_unique<TcpTerminal>(server->port(), 5000ms, std::string(kTestToken));
                    return rogue->handshake("CAIXA-1", kTestToken, false);
                }(),
                10000);
            QVERIFY(locked(rogue->login("maria", "4321")));
        }
        auto back = signed_in("CAIXA-1", "maria", "4321");
        QVERIFY(back);
        QCOMPARE(back->request("LOGOUT", Json{{"user_id", "1"}})["status"], Json("ok"));
        TcpTerminal fresh(server->port(), 5000ms, std::string(kTestToken), "127.0.0.3");
        QVERIFY(fresh.handshake("CAIXA-NOVO"));
        QVERIFY(locked(fresh.login("maria", "4321")));

        auto other_till = signed_in("CAIXA-9", "joao", "1111", "127.0.0.2");
        QVERIFY(other_till);
        for (int i = 0; i < 12; ++i)
            other_till->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", Json(2)}, {"senha", std::to_string(i)}});
        QVERIFY(
            locked(other_till->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", Json(2)}, {"senha", "adm123"}})));
        auto till = signed_in("CAIXA-1", "maria", "4321");
        QVERIFY(till);
        QCOMPARE(till->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", Json(2)}, {"senha", "adm123"}})["status"],
            Json("ok"));
    }

    // Guessing over the network: the sign-in and the authoriser check lock after the failures,
    // and then even the right password is refused until the lock ends.
    void password_guessing_is_refused()
    {
        NetworkServerOptions o = loopback_options();
        o.login_throttle.delay_step = 1ms;
        o.login_throttle.max_delay = 5ms;
        o.login_throttle.lock_after = 5;
        start_server(o);
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("ATACANTE"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(t.login("maria", std::to_string(1000 + i))["message"], Json("Usuário ou senha incorretos."));
        const Json locked = t.login("maria", "4321");
        QCOMPARE(locked["status"], Json("error"));
        QVERIFY(locked["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0);
        QVERIFY(!sm->is_logged_in("1"));

        // The authoriser's password likewise, at a till that never had it.
        db->add_user("joao", "1111", "João", "OPERADOR", Value("PDV"));
        start_server(o);
        auto real = signed_in("CAIXA-1", "joao", "1111");
        QVERIFY(real);
        const Json adm_id = Json(2);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(real->request("VALIDAR_AUTORIZADOR",
                         Json{{"autorizador_id", adm_id}, {"senha", "x" + std::to_string(i)}})["status"],
                Json("error"));
        const Json auth = real->request("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", adm_id}, {"senha", "adm123"}});
        QVERIFY(auth["message"].get<std::string>().rfind("Muitas tentativas incorretas.", 0) == 0);
    }

    // A peer that keeps sending a wrong token is no longer answered for a while.
    void refused_handshakes_are_throttled()
    {
        NetworkServerOptions o = loopback_options();
        o.handshake_throttle.lock_after = 3;
        start_server(o);
        for (int i = 0; i < 3; ++i) {
            TcpTerminal t(server->port());
            QVERIFY(!t.handshake("X", "errado"));
        }
        // Closed before its TLS handshake completes, or at the latest before the protocol's.
        bool closed = false;
        try {
            TcpTerminal t(server->port(), 2000ms);
            t.send(make_tcp_handshake(kTestToken, "X"));
            closed = t.closed_by_server();
        } catch (const SocketError&) {
            closed = true;
        }
        QVERIFY(closed);
    }

    // The terminal's own UDP resend of a sign-in gets the first answer, not "already active".
    void udp_sign_in_resend_gets_the_same_answer()
    {
        start_server(loopback_options());
        UdpTerminal u;
        QVERIFY(u.handshake(server->udp_port(), "CAIXA-U"));
        const Json req = make_request("login-1", "LOGIN", "CAIXA-U", Json{{"usuario", "maria"}, {"senha", "4321"}});
        u.send(server->udp_port(), req);
        std::optional<Json> first = u.recv();
        QVERIFY(first);
        QCOMPARE((*first)["status"], Json("ok"));
        u.send(server->udp_port(), req);
        std::optional<Json> second = u.recv();
        QVERIFY(second);
        QCOMPARE(*second, *first);
        QCOMPARE(sm->get_all_sessions().size(), std::size_t(1));
    }
};

PDV_TEST_MAIN(TestNetworkServerHostile)
#include "test_network_server_hostile.moc"
