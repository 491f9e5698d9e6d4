// Event broadcaster: fan-out in registry order, replacement in place, removal by connection
// identity, and a terminal that stops reading: the others still get every event, and neither
// the broadcaster nor the request processor waits past the send time-out.
#include "support/test_support.h"

#include "support/console_capture.h"
#include "support/processor_fixture.h"

#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/frame_writer.h"
#include "processor/shared_settings.h"

#include <QElapsedTimer>
#include <atomic>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

Json small_event(int n)
{
    Json p = Json::object();
    p["n"] = n;
    return p;
}

// Drains a terminal's connection on a thread of its own, keeping every event.
class Reader {
public:
    explicit Reader(std::shared_ptr<Socket> s)
        : sock_(std::move(s))
    {
        sock_->set_recv_timeout(std::chrono::milliseconds(0));
        thread_ = std::thread([this] {
            try {
                for (;;) {
                    Json m = recv_msg(*sock_);
                    std::lock_guard g(m_);
                    got_.push_back(std::move(m));
                }
            } catch (...) {
            }
        });
    }
    ~Reader()
    {
        sock_->shutdown();
        thread_.join();
    }
    std::vector<int> numbers() const
    {
        std::lock_guard g(m_);
        std::vector<int> out;
        for (const Json& m : got_)
            out.push_back(m["payload"].value("n", -1));
        return out;
    }
    std::size_t size() const
    {
        std::lock_guard g(m_);
        return got_.size();
    }

private:
    std::shared_ptr<Socket> sock_;
    mutable std::mutex m_;
    std::vector<Json> got_;
    std::thread thread_;
};

} // namespace

class TestEventBroadcaster : public QObject {
    Q_OBJECT

private slots:
    void no_terminals_no_output()
    {
        EventBroadcaster b;
        ConsoleCapture cap;
        b.broadcast("ESTOQUE_ATUALIZADO", small_event(1));
        QCOMPARE(cap.text(), std::string());
    }

    void event_frame_bytes()
    {
        EventBroadcaster b;
        auto l = make_link();
        b.register_terminal("T1", l.server);
        Json p = Json::object();
        p["cmd_id"] = "c1";
        p["terminal_id"] = "T1";
        p["user_id"] = 7;
        b.broadcast("USUARIOS_ATUALIZADO", p);
        char raw[100];
        QVERIFY(l.client->recv_exact(raw, sizeof raw));
        QCOMPARE(QByteArray(raw, 4).toHex(), QByteArray("00000060"));
        QCOMPARE(QString::fromLatin1(raw + 4, 96),
            QString(
                R"({"event": "USUARIOS_ATUALIZADO", "payload": {"cmd_id": "c1", "terminal_id": "T1", "user_id": 7}})"));
    }

    void registry_order_replacement_and_identity()
    {
        EventBroadcaster b;
        ConsoleCapture cap;
        auto a = make_link(), c = make_link(), a2 = make_link(), d = make_link();
        b.register_terminal("A", a.server);
        b.register_terminal("C", c.server);
        b.register_terminal("D", d.server);
        b.register_terminal("A", a2.server); // reconnection: replaces in place
        QCOMPARE(b.terminals(), (std::vector<std::string>{"A", "C", "D"}));
        QCOMPARE(cap.count("[BROADCASTER] Terminal registrado: A"), 2);

        b.broadcast("E", small_event(1));
        QCOMPARE(next_frame(*a2.client, 1000)["payload"]["n"].get<int>(), 1);
        QVERIFY(next_frame(*a.client, 200).is_null()); // the replaced connection gets nothing

        // The old connection's end must not drop the new one.
        b.unregister("A", a.server.get());
        QCOMPARE(b.terminals(), (std::vector<std::string>{"A", "C", "D"}));
        QVERIFY(cap.contains("[BROADCASTER] Terminal removido: A"));
        b.unregister("A", a2.server.get());
        QCOMPARE(b.terminals(), (std::vector<std::string>{"C", "D"}));
        b.unregister("ZZ"); // nothing registered: still logged
        QVERIFY(cap.contains("[BROADCASTER] Terminal removido: ZZ"));
        b.unregister("D");
        QCOMPARE(b.terminals(), (std::vector<std::string>{"C"}));
        b.register_terminal("A", a2.server); // removed and registered again: goes last
        QCOMPARE(b.terminals(), (std::vector<std::string>{"C", "A"}));
    }

    void failed_send_drops_only_that_terminal()
    {
        EventBroadcaster b;
        auto t1 = make_link(), t2 = make_link(), t3 = make_link();
        b.register_terminal("T1", t1.server);
        b.register_terminal("T2", t2.server);
        b.register_terminal("T3", t3.server);
        t2.server->shutdown(); // its connection is gone
        ConsoleCapture cap;
        b.broadcast("E", small_event(1));
        QCOMPARE(next_frame(*t1.client, 1000)["payload"]["n"].get<int>(), 1);
        QCOMPARE(next_frame(*t3.client, 1000)["payload"]["n"].get<int>(), 1);
        QVERIFY(cap.contains("[BROADCASTER] Terminal removido: T2"));
        QCOMPARE(b.terminals(), (std::vector<std::string>{"T1", "T3"}));
    }

    // A frame beyond the writer's byte bound (a whole catalogue) goes out whole when nothing else
    // waits; behind it, a terminal that does not read is still closed, its frames not held.
    void writer_takes_one_frame_beyond_its_bound()
    {
        constexpr std::size_t kBound = 1024 * 1024;
        Json big = small_event(1);
        big["blob"] = std::string(2 * kBound, 'x');
        const std::string frame = encode_frame(big);
        {
            auto l = make_link();
            FrameWriter w(l.server, std::chrono::milliseconds(2000), "T1", 8, kBound);
            QVERIFY(w.post(frame));
            l.client->set_recv_timeout(std::chrono::milliseconds(10000));
            const Json got = recv_msg(*l.client);
            QCOMPARE(got.value("blob", std::string()).size(), 2 * kBound);
        }
        auto stalled = make_link(4096);
        ConsoleCapture cap;
        FrameWriter w(stalled.server, std::chrono::milliseconds(5000), "STALL", 8, kBound);
        QVERIFY(w.post(frame));
        bool refused = false;
        for (int i = 0; i < 3 && !refused; ++i)
            refused = !w.post(frame);
        QVERIFY(refused);
        QVERIFY(stalled.server->is_shut_down());
        QCOMPARE(cap.count("STALL não recebe suas mensagens (fila de envio cheia)"), 1);
    }

    // A terminal that stays connected but stops reading: its send times out, it is shut down and
    // dropped; every other terminal receives every event, in order.
    void terminal_that_stops_reading()
    {
        const auto timeout = std::chrono::milliseconds(400);
        EventBroadcaster b(timeout);
        auto fast1 = make_link(), stalled = make_link(4096), fast2 = make_link();
        b.register_terminal("F1", fast1.server);
        b.register_terminal("STALL", stalled.server);
        b.register_terminal("F2", fast2.server);
        Reader r1(fast1.client), r2(fast2.client);
        ConsoleCapture cap;

        Json big = small_event(0);
        big["blob"] = std::string(512 * 1024, 'x'); // far beyond the stalled socket's buffers
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 20; ++i) {
            Json p = i % 5 == 0 ? big : small_event(i);
            p["n"] = i;
            b.broadcast("E", p);
        }
        // The frames are queued on each connection's writer: the broadcaster never waits on one.
        const qint64 elapsed = t.elapsed();
        QVERIFY2(elapsed < 300, std::to_string(elapsed).c_str());
        // The stalled connection is shut down once its send times out, and dropped by the next
        // broadcast.
        QTRY_VERIFY_WITH_TIMEOUT(stalled.server->is_shut_down(), int(timeout.count()) * 3 + 2000);
        b.broadcast("E", small_event(20));
        QCOMPARE(b.terminals(), (std::vector<std::string>{"F1", "F2"}));
        QCOMPARE(cap.count("[BROADCASTER] Terminal removido: STALL"), 1);
        std::vector<int> all(21);
        for (int i = 0; i < 21; ++i)
            all[i] = i;
        QTRY_COMPARE_WITH_TIMEOUT(r1.numbers(), all, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(r2.numbers(), all, 5000);
    }

    // Through the processor: with a stalled terminal registered, commands keep flowing and the
    // processor never waits for it.
    void processor_does_not_stall_on_a_stalled_terminal()
    {
        const auto timeout = std::chrono::milliseconds(400);
        ShopDb db("bcast");
        CommandQueue queue;
        EventBroadcaster b(timeout);
        HandlerTable table;
        table.add_write_with_event("T_BIG", "E", [](HandlerContext& ctx) {
            ctx.conn.execute("INSERT INTO produtos (nome, preco) VALUES ('x', 1)");
            HandlerResult r;
            r.data["blob"] = std::string(256 * 1024, 'y');
            r.data["n"] = ctx.payload.value("n", -1);
            return r;
        });
        CommandProcessor proc(db.path(), queue, b, nullptr, nullptr, std::move(table));
        auto fast = make_link(), stalled = make_link(4096);
        b.register_terminal("STALL", stalled.server);
        b.register_terminal("FAST", fast.server);
        Reader reader(fast.client);
        std::atomic<int> replies{0};
        proc.start();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10; ++i) {
            Json p = Json::object();
            p["n"] = i;
            queue.push("T_BIG", p, "FAST", [&](const Json&) { ++replies; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(replies.load(), 10, 10000);
        QVERIFY2(t.elapsed() < timeout.count() * 2 + 2000, std::to_string(t.elapsed()).c_str());
        QTRY_COMPARE_WITH_TIMEOUT(reader.size(), std::size_t(10), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(stalled.server->is_shut_down(), int(timeout.count()) * 3 + 2000);
        b.broadcast("E", Json::object());
        QCOMPARE(b.terminals(), (std::vector<std::string>{"FAST"}));
        QCOMPARE(db.count("produtos"), 10LL);
    }

    void settings_broadcast_from_another_thread_keeps_frames_whole()
    {
        EventBroadcaster b;
        auto l = make_link();
        b.register_terminal("T", l.server);
        Reader r(l.client);
        std::thread gui([&] {
            for (int i = 0; i < 50; ++i)
                b.broadcast("CONFIGURACAO_ALTERADA", small_event(1000 + i));
        });
        for (int i = 0; i < 50; ++i)
            b.broadcast("E", small_event(i));
        gui.join();
        QTRY_COMPARE_WITH_TIMEOUT(r.size(), std::size_t(100), 5000);
        std::vector<int> mine, theirs;
        for (int n : r.numbers())
            (n >= 1000 ? theirs : mine).push_back(n);
        QCOMPARE(mine.size(), std::size_t(50));
        QVERIFY(std::is_sorted(mine.begin(), mine.end()));
        QVERIFY(std::is_sorted(theirs.begin(), theirs.end()));
    }
};

PDV_TEST_MAIN(TestEventBroadcaster)
#include "test_event_broadcaster.moc"
