// ServerBeacon: datagram text and its seal, cycle rhythm (shortened), send order and failure
// handling, stop. Destinations are injected: 127.0.0.1 only.
#include "platform/sockets.h"
#include "support/console_capture.h"
#include "discovery/lan_discovery.h"
#include "discovery/server_beacon.h"
#include "support/test_support.h"

#include <future>

using namespace pdv;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The tests run a real beacon thread against UDP sockets on the loopback, with destinations, shop
// key and intervals supplied through its options. Typically a collector starts reading on another
// thread, the beacon is started, and the test waits for the collected datagrams before it checks
// their number, content or timing. Counts and times are compared with loose bounds, since a loaded
// machine may delay either thread.
constexpr const char* kShopKey = "chave-do-beacon-001";

// The socket is bound on construction, so datagrams queue in it even before a collector begins to
// read.
struct Receiver {
    Socket sock = Socket::udp();
    uint16_t port = 0;
    Receiver()
    {
        sock.bind("127.0.0.1", 0);
        // Keeps a read from blocking for good, so that the collecting loop can look at its
        // deadline again.
        sock.set_recv_timeout(50ms);
        port = sock.local_address().port;
    }
    SocketAddress address() const { return {"127.0.0.1", port}; }
};

// The time is taken when the datagram is read, which may be later than when it reached the socket.
struct Arrival {
    std::string bytes;
    steady_clock::time_point at;
};

// Collects datagrams for `how_long` on another thread.
std::future<std::vector<Arrival>> collect(Receiver& r, milliseconds how_long)
{
    // The receiver is captured by reference and must outlive the future. The tests declare the
    // future after the receiver, and a future from std::async waits for its thread when destroyed,
    // so that order holds even when a test returns early.
    return std::async(std::launch::async, [&r, how_long] {
        std::vector<Arrival> got;
        const auto end = steady_clock::now() + how_long;
        char buf[2048];
        while (steady_clock::now() < end) {
            // A read without a value and an empty datagram are both passed over. The last read may
            // run past the deadline by up to its 50 ms timeout.
            auto n = r.sock.recv_from(buf, sizeof buf);
            if (n && *n > 0)
                got.push_back({std::string(buf, *n), steady_clock::now()});
        }
        return got;
    });
}

} // namespace

class TestServerBeacon : public QObject {
    Q_OBJECT

private slots:
    void datagram_bytes()
    {
        // This is the text before sealing; what goes on the wire is checked in the cycle test.
        QCOMPARE(ServerBeacon::datagram(5005), std::string(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 5005})"));
        QCOMPARE(ServerBeacon::datagram(6000), std::string(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 6000})"));
    }

    void default_destinations()
    {
        const auto d = beacon_destinations("192.168.1.5", BROADCAST_PORT);
        QCOMPARE(d.size(), size_t(2));
        // The order matters: the subnet's own broadcast address comes first, then the general one,
        // and a failed send skips whatever follows it in the cycle.
        QCOMPARE(d[0], (SocketAddress{"192.168.1.255", 37020}));
        QCOMPARE(d[1], (SocketAddress{"<broadcast>", 37020}));
        QCOMPARE(beacon_destinations("127.0.0.1", 9)[0], (SocketAddress{"127.0.0.255", 9}));
    }

    void announces_each_cycle_to_every_destination()
    {
        Receiver a, b;
        pdv::test::ConsoleCapture capture;
        ServerBeacon::Options opts;
        opts.interval = 200ms;
        opts.destinations = [&] { return std::vector<SocketAddress>{a.address(), b.address()}; };
        opts.station_key = [] { return std::string(kShopKey); };
        ServerBeacon beacon(5005, opts);
        // running() is already true before start(); it turns false after stop().
        QVERIFY(beacon.running());
        auto got_a = collect(a, 1100ms);
        auto got_b = collect(b, 1100ms);
        const auto started = steady_clock::now();
        beacon.start();
        const auto ra = got_a.get();
        const auto rb = got_b.get();
        beacon.stop();
        QVERIFY(beacon.wait(3000));

        const std::string expected = ServerBeacon::datagram(5005);
        // The key must be derived from the same shop key and purpose as the beacon's, or no
        // datagram would open.
        const KeyBytes key = derive_station_key(kShopKey, kDatagramPurpose);
        ReplayWindow window; // shared by both receivers: no two datagrams are alike
        for (const auto* r : {&ra, &rb}) {
            // About one datagram per 200 ms: 6 in 1.1 s when on time; allow a loaded machine.
            QVERIFY2(r->size() >= 3 && r->size() <= 7, qPrintable(QString::number(r->size())));
            for (const auto& x : *r) {
                // The magic text must not be readable in the datagram as sent.
                QVERIFY(x.bytes.find("ZELVORIN") == std::string::npos);
                // A datagram that does not open yields "" and so differs from the expected text.
                QCOMPARE(open_udp(key, window, x.bytes).payload.value_or(""), expected);
            }
            // The first cycle follows the start at once, then one per interval (averaged, as a
            // late read may take two queued datagrams together).
            QVERIFY(duration_cast<milliseconds>(r->front().at - started) < 500ms);
            const auto span = duration_cast<milliseconds>(r->back().at - r->front().at);
            // Divides by the gaps, not the datagrams: 6 datagrams spread over 1000 ms have 5 gaps
            // of 200 ms. The size check above guarantees at least two gaps.
            QVERIFY2(span / (r->size() - 1) >= 150ms, qPrintable(QString::number(span.count())));
        }
        const auto lines = capture.lines();
        // The line names port 37020 even though the injected destinations use other ports.
        QCOMPARE(QString::fromStdString(lines.at(0)),
            QString("[BEACON] Anunciando servidor na rede (UDP broadcast porta 37020)..."));
        QVERIFY(!capture.contains("Erro"));
    }

    // Without a station key nothing goes out; the error is written once.
    void sends_nothing_without_a_key()
    {
        Receiver r;
        pdv::test::ConsoleCapture capture;
        ServerBeacon::Options opts;
        opts.interval = 100ms;
        opts.destinations = [&] { return std::vector<SocketAddress>{r.address()}; };
        opts.station_key = [] { return std::string(); };
        ServerBeacon beacon(5005, opts);
        // 500 ms spans several 100 ms cycles, so the single error line counted below shows that it
        // is not repeated in each one.
        auto got = collect(r, 500ms);
        beacon.start();
        QCOMPARE(got.get().size(), size_t(0));
        beacon.stop();
        QVERIFY(beacon.wait(3000));
        QCOMPARE(capture.count("[BEACON] Erro ao enviar broadcast: sem chave da loja configurada"), 1);
    }

    void failed_send_skips_the_rest_of_the_cycle_data()
    {
        QTest::addColumn<bool>("bad_first");
        QTest::newRow("first destination fails: second not sent") << true;
        QTest::newRow("second destination fails: first still sent") << false;
    }
    void failed_send_skips_the_rest_of_the_cycle()
    {
        QFETCH(bool, bad_first);
        Receiver good;
        const SocketAddress bad{"127.0.0.1", 0}; // port 0: the system refuses the send
        pdv::test::ConsoleCapture capture;
        ServerBeacon::Options opts;
        opts.interval = 150ms;
        // Shorter than the 700 ms of collecting, so at least one summary of repeated errors falls
        // within the test.
        opts.repeat_log_every = 300ms;
        opts.station_key = [] { return std::string(kShopKey); };
        // The same two addresses in either order: only their position decides whether the good one
        // is reached.
        opts.destinations = [&] {
            return bad_first ? std::vector<SocketAddress>{bad, good.address()}
                             : std::vector<SocketAddress>{good.address(), bad};
        };
        ServerBeacon beacon(5005, opts);
        auto got = collect(good, 700ms);
        beacon.start();
        const auto r = got.get();
        beacon.stop();
        QVERIFY(beacon.wait(3000));
        // The repeating error is written once, then with its count now and then.
        QCOMPARE(capture.count("[BEACON] Erro ao enviar broadcast: "), 1);
        QVERIFY2(capture.count("[BEACON] Erro ao enviar broadcast para 127.0.0.1:0 repetido ") >= 1,
            qPrintable(QString::fromStdString(capture.text())));
        if (bad_first)
            QCOMPARE(r.size(), size_t(0));
        else
            QVERIFY(r.size() >= 3);
    }

    void follows_a_change_of_destination()
    {
        Receiver first, later;
        // Declared before the beacon, as are the receivers, so they are still alive when the
        // beacon's destructor ends the thread that uses them.
        std::atomic<int> cycles{0};
        ServerBeacon::Options opts;
        opts.interval = 150ms;
        opts.station_key = [] { return std::string(kShopKey); };
        opts.destinations = [&] {
            // The first call returns one receiver and later calls the other, so the counts below
            // show that destinations are asked for anew in each cycle.
            return std::vector<SocketAddress>{cycles++ == 0 ? first.address() : later.address()};
        };
        ServerBeacon beacon(5005, opts);
        auto got_first = collect(first, 600ms);
        auto got_later = collect(later, 600ms);
        beacon.start();
        QCOMPARE(got_first.get().size(), size_t(1));
        // In 600 ms about four cycles start, 150 ms apart; some three go to the second receiver
        // and two are enough.
        QVERIFY(got_later.get().size() >= 2);
    }

    void stop_ends_the_thread_without_another_cycle()
    {
        Receiver r;
        ServerBeacon::Options opts;
        opts.interval = 2000ms; // the real pause: stop must not wait it out
        opts.station_key = [] { return std::string(kShopKey); };
        opts.destinations = [&] { return std::vector<SocketAddress>{r.address()}; };
        auto beacon = std::make_unique<ServerBeacon>(5005, opts);
        // Collects for longer than the 2000 ms interval, so a second cycle sent despite the stop
        // would be seen.
        auto got = collect(r, 2500ms);
        beacon->start();
        // Gives the first cycle time to go out and leaves the thread in its pause when stop is
        // called.
        QTest::qWait(300);
        const auto t0 = steady_clock::now();
        beacon->stop();
        QVERIFY(!beacon->running());
        QVERIFY(beacon->wait(2500));
        QVERIFY(duration_cast<milliseconds>(steady_clock::now() - t0) < 2100ms);
        QCOMPARE(got.get().size(), size_t(1)); // only the first cycle; none after stop
        beacon->stop(); // a second stop is harmless
        beacon.reset();

        // Destroying a running beacon stops it too.
        auto other = std::make_unique<ServerBeacon>(5005, opts);
        other->start();
        QTest::qWait(100);
        const auto t1 = steady_clock::now();
        // About 1900 ms of the pause remain at this point, so finishing within 1000 ms shows that
        // the destructor interrupts it.
        other.reset();
        QVERIFY(duration_cast<milliseconds>(steady_clock::now() - t1) < 1000ms);
    }
};

PDV_TEST_MAIN(TestServerBeacon)
#include "test_server_beacon.moc"
