// ClientScanner on loopback with shortened timings: cached address (read, never written), the
// sealed beacon, subnet scan, manual connection, the failure threshold and stop in each phase.
#include "core/json.h"
#include "platform/sockets.h"
#include "discovery/client_scanner.h"
#include "support/console_capture.h"
#include "discovery/lan_discovery.h"
#include "discovery/server_beacon.h"
#include "support/station_tls_support.h"
#include "support/test_support.h"

using pdv::test::only_loopback;

#include <QNetworkInterface>

#include <future>
#include <thread>

using namespace pdv;
using namespace std::chrono_literals;

namespace {

// Scanner, beacons and listeners use this key by default, so keys differ only where a test asks
// for it.
constexpr const char* kShopKey = "chave-da-loja-scan1";

// seal_datagram takes a derived key, while the beacon and scanner options take the station key
// itself. The purpose has to be the datagram one, or the rows meant to open would be refused.
KeyBytes beacon_key(const char* station_key = kShopKey)
{
    return derive_station_key(station_key, kDatagramPurpose);
}

// Records the scanner's signals on the test thread (queued from the search thread).
class Recorder : public QObject {
    Q_OBJECT
public:
    // Passing this as context makes Qt run the lambdas on the recorder's thread, so the lists need
    // no lock, and drops the connections with the recorder. Create it before the search starts, or
    // an early signal is missed.
    explicit Recorder(ClientScanner& s)
    {
        connect(&s, &ClientScanner::servidorEncontrado, this,
            [this](const QString& ip, int port) { found << qMakePair(ip, port); });
        connect(&s, &ClientScanner::descobertaFalhou, this, [this](int code) { failed << code; });
    }
    // Repeats are kept, so a size of 1 also shows that the signal was not sent twice.
    QList<QPair<QString, int>> found;
    // The tests expect 0 for an empty manual address, 999 for a manual connection that failed and
    // 3 at the failure threshold.
    QList<int> failed;
};

// Binding to port 0 lets the system choose. The socket closes on return, which frees the port for
// the scanner but does not reserve it.
uint16_t free_udp_port()
{
    Socket s = Socket::udp();
    s.bind("127.0.0.1", 0);
    return s.local_address().port;
}

// True when 127.0.0.1:port can be bound without address reuse, i.e. no socket holds it.
bool udp_port_free(uint16_t port)
{
    try {
        // The socket closes on return, so polling this function does not itself keep the port
        // busy.
        Socket s = Socket::udp();
        s.bind("127.0.0.1", port);
        return true;
    } catch (const SocketError&) {
        return false;
    }
}

// A station's port on 127.0.0.1: with a key, each connection is answered with the station's TLS
// under it; without one, connections are only accepted (a host that proves no key).
struct Listener {
    // The acceptor thread uses this socket and the stop flag through this, so a Listener must stay
    // where it was built.
    Socket sock = Socket::tcp();
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    // Port 0 takes a free one, to be read from the port field. The thread starts last, so a bind
    // that throws leaves no thread to join.
    explicit Listener(
        std::optional<std::string> key = std::string(kShopKey), uint16_t at = 0, const std::string& host = "127.0.0.1")
    {
        // Lets a test listen again on a fixed port while old connections to it are still winding
        // down.
        sock.set_reuse_address(true);
        sock.bind(host, at);
        // Connections are answered one after another, so others must be able to queue while one
        // TLS start takes up to its 2 s limit.
        sock.listen(300);
        port = sock.local_address().port;
        // Bounds the wait in accept, which then returns empty and lets the loop look at stop
        // again.
        sock.set_recv_timeout(50ms);
        acceptor = std::thread([this, key] {
            // Accepted connections stay open until the thread ends. Without a key the client
            // therefore meets silence, not a closed connection.
            std::vector<Socket> held;
            while (!stop.load()) {
                // A peer that hangs up during TLS, or the shutdown in the destructor, may throw
                // here. An exception leaving the thread would end the whole process.
                try {
                    std::optional<Socket> c = sock.accept();
                    if (!c)
                        continue;
                    if (key)
                        pdv::test::start_station_tls_server(*c, *key, 2000ms);
                    held.push_back(std::move(*c));
                } catch (...) {
                }
            }
        });
    }
    ~Listener()
    {
        // The flag goes first, so an accept woken by the shutdown finds it set. The join must come
        // before the members go, since the thread uses them and destroying a joinable std::thread
        // terminates the program.
        stop = true;
        sock.shutdown();
        acceptor.join();
    }
};

// The port was just free and nothing listens on it, so a connection is refused at once instead of
// timing out.
int closed_tcp_port()
{
    Socket s = Socket::tcp();
    s.bind("127.0.0.1", 0);
    const int p = s.local_address().port;
    s.close();
    return p;
}

ClientScanner::Options fast_options(uint16_t beacon_port, const QString& local_ip = "127.0.0.1")
{
    ClientScanner::Options o;
    o.beacon_bind_host = "127.0.0.1";
    o.beacon_port = beacon_port;
    o.local_ip = [local_ip] { return local_ip; }; // 127.0.0.1: the scan covers .2-.254 and finds nothing
    o.connect_timeout = 300ms;
    o.probe_timeout = 200ms;
    // The 300 ms listening window spans about three of these receives, and a stop can be noticed
    // between them.
    o.beacon_receive_timeout = 100ms;
    o.beacon_listen = 300ms;
    // The log line still says 5s with this pause, and the tests match that text.
    o.retry_pause = 200ms;
    o.station_key = [] { return std::string(kShopKey); };
    return o;
}

// Sends one datagram to 127.0.0.1:port every 50 ms until stopped.
struct Sender {
    std::atomic<bool> go{true};
    std::future<void> done;
    Sender(std::string bytes, uint16_t port)
    {
        // The async policy forces a separate thread. A deferred task would not run until the wait
        // in the destructor, and no datagram would go out during the test.
        done = std::async(std::launch::async, [this, bytes, port] {
            Socket s = Socket::udp();
            while (go.load()) {
                try {
                    // A failed send is dropped and the next turn tries again, so it does not
                    // matter whether the scanner has bound its port yet.
                    s.send_to(bytes, SocketAddress{"127.0.0.1", port});
                } catch (...) {
                }
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~Sender()
    {
        // Must precede the wait, or the loop would never end.
        go.store(false);
        done.wait();
    }
};

bool wait_for_line(const pdv::test::ConsoleCapture& c, const std::string& piece, int ms)
{
    // qWaitFor runs the event loop, so signals queued by the search thread are delivered during
    // the wait.
    return QTest::qWaitFor([&] { return c.contains(piece); }, ms);
}

// Uses replace instead of arg because some texts have no %1, and arg would print a warning for
// them.
QString with_port(QString text, int port)
{
    return text.replace("%1", QString::number(port));
}

} // namespace

// The tests read two kinds of evidence: signals in a Recorder and console lines that mark the
// phases. An attempt tries the cached address (the first attempt only), listens for a beacon,
// scans the subnet and then pauses. The line of a later phase therefore proves that the earlier
// ones are over, which is what makes the checks for absent lines and signals meaningful.
class TestClientScanner : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so an address cached by one case cannot
    // answer for the next.
    void init() { QFile::remove(cache_file_path()); }

    void finds_the_beacon()
    {
        const uint16_t udp = free_udp_port();
        // Declared before the scanner and so destroyed after it: the search thread may still print
        // while the scanner shuts down.
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(udp));
        Recorder rec(scanner);
        ServerBeacon::Options bo;
        bo.interval = 100ms;
        // Sends straight to the scanner's loopback port instead of broadcasting, so other stations
        // on the network are not involved.
        bo.destinations = [udp] { return std::vector<SocketAddress>{{"127.0.0.1", udp}}; };
        bo.station_key = [] { return std::string(kShopKey); };
        // The test opens nothing on 6123, so this port can only have come from the beacon's
        // content.
        ServerBeacon beacon(6123, bo);
        beacon.start();

        scanner.iniciar_busca();
        QVERIFY(scanner.running());
        QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 3000);
        QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.1"), 6123));
        QVERIFY(!scanner.running());
        QVERIFY(capture.contains("[SCANNER] Tentativa de descoberta #1..."));
        QVERIFY(capture.contains("[SCANNER] Aguardando broadcast do servidor principal..."));
        QVERIFY(capture.contains("[SCANNER] ✅ Servidor encontrado via broadcast: 127.0.0.1:6123"));
        QVERIFY(!capture.contains("Tentando último IP")); // empty cache: no line
        // A beacon proves nothing until a keyed connection succeeds: nothing is cached here.
        QVERIFY(!load_last_ip().ip);
    }

    void beacon_datagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("port"); // reported port, -1: ignored
        QTest::addColumn<QString>("seal"); // "key": sealed under the shop's key; "clear"; "other key"
        QTest::newRow("beacon") << QByteArray(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 7001})") << 7001 << "key";
        // Without a port in the beacon the result takes the one given to iniciar_busca, 5999 here.
        QTest::newRow("no port: the search port")
            << QByteArray(R"({"magic": "ZELVORIN_MAIN_AVAILABLE"})") << 5999 << "key";
        QTest::newRow("extra keys") << QByteArray(R"({"x": [1], "port": 7002, "magic": "ZELVORIN_MAIN_AVAILABLE"})")
                                    << 7002 << "key";
        // The magic is compared with its case.
        QTest::newRow("other magic") << QByteArray(R"({"magic": "zelvorin_main_available", "port": 7003})") << -1
                                     << "key";
        QTest::newRow("magic not text") << QByteArray(R"({"magic": 1, "port": 7003})") << -1 << "key";
        QTest::newRow("not json") << QByteArray("ZELVORIN_MAIN_AVAILABLE 7004") << -1 << "key";
        QTest::newRow("a list") << QByteArray(R"(["ZELVORIN_MAIN_AVAILABLE", 7005])") << -1 << "key";
        // The byte 0xff cannot occur in UTF-8, so the text is refused although the magic starts
        // correctly.
        QTest::newRow("invalid utf-8") << QByteArray("{\"magic\": \"ZELVORIN_MAIN_AVAILABLE\xff\"}") << -1 << "key";
        QTest::newRow("port not a number")
            << QByteArray(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": "7006"})") << -1 << "key";
        // Cut to 16 bits, 70000 would become 4464, a valid port; the row shows that it is refused
        // instead.
        QTest::newRow("port out of range")
            << QByteArray(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 70000})") << -1 << "key";
        QByteArray longer(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 7007})");
        longer.append(QByteArray(1100, ' ')); // valid JSON, longer than the 1024-byte buffer
        QTest::newRow("longer than the buffer") << longer << -1 << "key";
        // A beacon of another shop, or in the clear, names no server of this one.
        const QByteArray beacon(R"({"magic": "ZELVORIN_MAIN_AVAILABLE", "port": 7008})");
        QTest::newRow("in the clear") << beacon << -1 << "clear";
        QTest::newRow("another key") << beacon << -1 << "other key";
    }
    void beacon_datagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, port);
        QFETCH(QString, seal);
        const uint16_t udp = free_udp_port();
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(udp));
        Recorder rec(scanner);
        // Sealed at most once, before sending starts; the clear rows keep the plain bytes.
        std::string bytes = datagram.toStdString();
        if (seal == "key")
            bytes = seal_datagram(beacon_key(), bytes);
        if (seal == "other key")
            bytes = seal_datagram(beacon_key("chave-de-outra-loja"), bytes);
        // The same sealed bytes again and again: only the first is fresh.
        Sender sender(bytes, udp);
        scanner.iniciar_busca(5999);
        if (port > 0) {
            // The first datagram that arrives must suffice, because later copies count as repeats.
            QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 3000);
            QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.1"), port));
        } else {
            // The second attempt starting shows that the first went through listening, scan and
            // pause without a result.
            QVERIFY(wait_for_line(capture, "[SCANNER] Tentativa de descoberta #2...", 3000));
            QVERIFY(rec.found.isEmpty());
            QVERIFY(!capture.contains("Erro"));
            QVERIFY(capture.contains("[SCANNER] Nenhum servidor encontrado na rede."));
            QVERIFY(capture.contains("[SCANNER] Servidor não encontrado. Tentando novamente em 5s..."));
            // Refused beacons leave one line per source and minute.
            const int refused = capture.count("[SCANNER] ⛔ Anúncio rejeitado (");
            // A datagram under the right key opens, so its bad content leaves no refusal line and
            // just its repeats may. One that does not open must leave exactly one line, although
            // about six copies arrive in a 300 ms window. The size tested is the sealed one, so
            // the oversized row is held to the general limit below.
            if (seal == "key" && bytes.size() <= 1024)
                QCOMPARE(capture.count("[SCANNER] ⛔ Anúncio rejeitado (repetido) de 127.0.0.1:"), refused);
            else if (seal != "key")
                QCOMPARE(
                    capture.count("[SCANNER] ⛔ Anúncio rejeitado (não abre com a chave da loja) de 127.0.0.1:"), 1);
            QVERIFY(refused <= 1);
        }
    }

    void finds_a_listening_port_by_the_scan()
    {
        // No beacon runs here, so the listening window has to expire before the scan can find this
        // port.
        Listener server;
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port(), "127.0.0.7"));
        Recorder rec(scanner);
        scanner.iniciar_busca(server.port);
        QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 3000);
        QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.1"), server.port));
        QVERIFY(capture.contains("[SCANNER] Broadcast falhou. Escaneando 127.0.0.0/24 em paralelo..."));
        QVERIFY(capture.contains("[SCANNER] Servidor encontrado via scan TCP: 127.0.0.1"));
        QVERIFY(!load_last_ip().ip);
    }

    // A host that accepts the connection but cannot prove the shop's key (a fake station, or one of
    // another shop) is passed over, as the cached address and in the scan, for the station that
    // proves it; alone, it is still tried (the terminal then asks for the key).
    void hosts_without_the_key_are_passed_over()
    {
        // The other loopback addresses must belong to this test alone, since the scan tries them
        // all.
        if (!only_loopback())
            QSKIP("needs 127.0.0.2 and 127.0.0.3 (the suite's private network namespace)");
        // Accepts connections but never starts TLS, so it looks alive and proves nothing.
        Listener stranger(std::nullopt, 0, "127.0.0.2");
        pdv::test::ConsoleCapture capture;
        {
            // The inner block closes the file, so its content is on disk before the scanner reads
            // it.
            QFile f(cache_file_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString(R"({"ip": "127.0.0.2", "port": %1})").arg(stranger.port).toUtf8());
        }
        {
            // Same port on another address, because the scan tries one port across the hosts.
            Listener station(std::string(kShopKey), static_cast<uint16_t>(stranger.port), "127.0.0.3");
            ClientScanner scanner(fast_options(free_udp_port(), "127.0.0.7"));
            Recorder rec(scanner);
            scanner.iniciar_busca(stranger.port);
            QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 5000);
            QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.3"), stranger.port));
            // Lets the search thread finish before the listener and the scanner are destroyed.
            QTRY_VERIFY(scanner.idle());
        }
        // With the cache gone, the stranger can be met in the scan alone. The keyed station has
        // also ended with its block, leaving the stranger as the last resort.
        QFile::remove(cache_file_path());
        ClientScanner scanner(fast_options(free_udp_port(), "127.0.0.7"));
        Recorder rec(scanner);
        scanner.iniciar_busca(stranger.port);
        QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 5000);
        QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.2"), stranger.port));
        QVERIFY(capture.contains(QString("[SCANNER] ⛔ 127.0.0.2 atende na porta %1, mas não prova a chave da loja.")
                                     .arg(stranger.port)
                                     .toStdString()));
        QVERIFY(capture.contains("[SCANNER] Nenhuma estação provou a chave da loja; tentando 127.0.0.2."));
    }

    // Hosts whose connection failed (descartar): never the last resort, as the cached address, a
    // beacon's sender or in the scan; the search goes on and takes one once it proves the key.
    void dropped_hosts_count_only_once_they_prove_the_key()
    {
        if (!only_loopback())
            QSKIP("needs 127.0.0.2 (the suite's private network namespace)");
        Listener stranger(std::nullopt, 0, "127.0.0.2");
        const int port = stranger.port;
        // The dropped host is also the cached one, so the first attempt meets it through the cache
        // as well as the scan.
        save_last_ip("127.0.0.2", port);
        const uint16_t udp = free_udp_port();
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(udp, "127.0.0.7"));
        Recorder rec(scanner);
        scanner.descartar("127.0.0.2", port);
        // Nothing listens on this address yet; it is dropped in advance so that the beacon naming
        // it is ignored.
        scanner.descartar("127.0.0.1", port);
        scanner.descartar("127.0.0.1", port); // once is enough
        QCOMPARE(capture.count("[SCANNER] 127.0.0.1:" + std::to_string(port) + " não respondeu"), 1);
        ServerBeacon::Options bo;
        bo.interval = 100ms;
        bo.destinations = [udp] { return std::vector<SocketAddress>{{"127.0.0.1", udp}}; };
        bo.station_key = [] { return std::string(kShopKey); };
        ServerBeacon beacon(static_cast<uint16_t>(port), bo); // names 127.0.0.1, where nothing answers yet
        beacon.start();

        scanner.iniciar_busca(port);
        // Reaching the third attempt means two full rounds, one with the cached address and both
        // with beacon and scan, in which the stranger was not offered.
        QVERIFY(wait_for_line(capture, "[SCANNER] Tentativa de descoberta #3...", 10000));
        QVERIFY(rec.found.isEmpty());
        QVERIFY(capture.contains(
            "[SCANNER] ⛔ Anúncio de 127.0.0.1:" + std::to_string(port) + " ignorado: não provou a chave da loja."));
        QVERIFY(!capture.contains("Nenhuma estação provou a chave da loja; tentando"));

        // The host comes alive under the right key while the search runs. It must be accepted
        // without a restart, even though it is still on the dropped list.
        Listener station(std::string(kShopKey), static_cast<uint16_t>(port), "127.0.0.1");
        QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 10000);
        QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.1"), port));
    }

    void cached_address_data()
    {
        QTest::addColumn<QString>("cache"); // %1 = the listener's port
        QTest::addColumn<bool>("found_at_once");
        QTest::addColumn<QString>("tried_line");
        QTest::newRow("ip and port") << R"({"ip": "127.0.0.1", "port": %1})" << true << "127.0.0.1:%1...";
        // The default address keeps the listener out of the scan, so a quick find here has to come
        // from the cache.
        QTest::newRow("no port: the search port") << R"({"ip": "127.0.0.1"})" << true << "127.0.0.1:%1...";
        QTest::newRow("port 0: the search port") << R"({"ip": "127.0.0.1", "port": 0})" << true << "127.0.0.1:%1...";
        QTest::newRow("empty address skipped") << R"({"ip": "", "port": %1})" << false << "";
        // JSON cut off in the middle counts as no cached address and must not stop the search.
        QTest::newRow("damaged file") << "{\"ip\": \"127.0.0.1\", \"po" << false << "";
    }
    void cached_address()
    {
        QFETCH(QString, cache);
        QFETCH(bool, found_at_once);
        QFETCH(QString, tried_line);
        Listener server;
        {
            QFile f(cache_file_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(with_port(cache, server.port).toUtf8());
        }
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        Recorder rec(scanner);
        scanner.iniciar_busca(server.port);
        if (found_at_once) {
            QTRY_COMPARE_WITH_TIMEOUT(rec.found.size(), 1, 2000);
            QCOMPARE(rec.found[0], qMakePair(QString("127.0.0.1"), server.port));
            QVERIFY(capture.contains(
                "[SCANNER] Tentando último IP conhecido: " + with_port(tried_line, server.port).toStdString()));
            // A cached address that answers ends the search before the beacon phase begins.
            QVERIFY(!capture.contains("Aguardando broadcast"));
        } else {
            // The cache step comes before listening, so once this line appears the missing cache
            // line is final.
            QVERIFY(wait_for_line(capture, "[SCANNER] Aguardando broadcast", 2000));
            QVERIFY(!capture.contains("Tentando último IP"));
            scanner.stop();
        }
    }

    void dead_cached_address_is_tried_in_the_first_attempt_only()
    {
        // A refused connection fails at once, so the dead address hardly delays the attempts that
        // follow.
        save_last_ip("127.0.0.1", closed_tcp_port());
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        scanner.iniciar_busca();
        // By the third attempt the second is complete, so a second try of the cached address would
        // already have been logged.
        QVERIFY(wait_for_line(capture, "[SCANNER] Tentativa de descoberta #3...", 5000));
        scanner.stop();
        QCOMPARE(capture.count("Tentando último IP conhecido"), 1);
        QVERIFY(load_last_ip().ip.has_value()); // the cache is not cleared
    }

    void manual_connection_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port"); // -2: the listener's port, -3: a closed port
        QTest::addColumn<int>("failure"); // -1: success
        QTest::addColumn<QString>("line");
        // An address of spaces is trimmed to nothing and treated like an empty one, whatever the
        // port.
        QTest::newRow("spaces only") << "   " << 5005 << 0 << "[SCANNER] Conexão manual cancelada: IP vazio.";
        QTest::newRow("empty") << "" << -2 << 0 << "[SCANNER] Conexão manual cancelada: IP vazio.";
        QTest::newRow("refused") << "127.0.0.1" << -3 << 999 << "[SCANNER] ❌ Conexão manual falhou: 127.0.0.1:%1";
        QTest::newRow("answers, trimmed")
            << "  127.0.0.1 " << -2 << -1 << "[SCANNER] ✅ Conexão manual bem-sucedida: 127.0.0.1:%1";
    }
    void manual_connection()
    {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(int, failure);
        QFETCH(QString, line);
        Listener server;
        // The negative markers are resolved here because the real ports exist only at run time,
        // while the data rows are built beforehand.
        const int target = port == -2 ? server.port : port == -3 ? closed_tcp_port() : port;
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        Recorder rec(scanner);
        // The call reports before it returns, so the checks below read the recorder without
        // waiting.
        scanner.conectar_manual(ip, target);
        QVERIFY2(capture.contains(with_port(line, target).toStdString()), capture.text().c_str());
        if (failure >= 0) {
            QCOMPARE(rec.failed, QList<int>{failure});
            QVERIFY(rec.found.isEmpty());
            QVERIFY(!load_last_ip().ip);
        } else {
            QCOMPARE(rec.found, (QList<QPair<QString, int>>{{"127.0.0.1", target}}));
            QVERIFY(!load_last_ip().ip); // cached only once a keyed connection succeeded
        }
    }

    // All three values lie outside 1 to 65535, and each must fall back to port 5005.
    void manual_connection_port_fallback_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
        QTest::newRow("70000") << 70000;
    }
    void manual_connection_port_fallback()
    {
        QFETCH(int, port);
        // Optional, because the listener can be built in place but not moved, and may be left out
        // altogether.
        std::optional<Listener> real;
        if (only_loopback()) { // real port 5005 only inside a private network namespace
            try {
                real.emplace(std::string(kShopKey), 5005);
            } catch (const SocketError&) {
                // another test holds the port: the log line below still shows the port used
            }
        }
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        Recorder rec(scanner);
        scanner.conectar_manual("127.0.0.1", port);
        QVERIFY(capture.contains("[SCANNER] Tentando conexão manual: 127.0.0.1:5005..."));
        // The connection can succeed for certain only when this test holds the port itself.
        if (real)
            QCOMPARE(rec.found, (QList<QPair<QString, int>>{{"127.0.0.1", 5005}}));
    }

    void manual_success_ends_a_running_search()
    {
        Listener server;
        pdv::test::ConsoleCapture capture;
        auto opts = fast_options(free_udp_port());
        // A long window keeps the search listening while the manual connection is made.
        opts.beacon_listen = 2000ms;
        ClientScanner scanner(opts);
        Recorder rec(scanner);
        scanner.iniciar_busca();
        QVERIFY(wait_for_line(capture, "Aguardando broadcast", 2000));
        scanner.conectar_manual("127.0.0.1", server.port);
        // The search counts as stopped at once, although its thread may still be finishing; idle
        // reports that later moment.
        QVERIFY(!scanner.running());
        QTRY_VERIFY_WITH_TIMEOUT(scanner.idle(), 6000); // the search ends at its next check
        // Delivers anything the search thread had queued, so a late second result would show in
        // the count below.
        QCoreApplication::processEvents();
        QCOMPARE(rec.found.size(), 1);
        QVERIFY(!capture.contains("Escaneando")); // the search ended at its next check
    }

    void threshold_signal_once_per_search()
    {
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        Recorder rec(scanner);
        scanner.iniciar_busca();
        QTRY_COMPARE_WITH_TIMEOUT(rec.failed.size(), 1, 6000);
        QCOMPARE(rec.failed[0], 3);
        QVERIFY(capture.contains("[SCANNER] ⚠️ 3 tentativas sem sucesso. Sinalizando UI para sugerir IP manual."));
        // The signal comes with the third failure, and the 200 ms pause leaves time to see it
        // before a fourth attempt is logged.
        QVERIFY(!capture.contains("Tentativa de descoberta #4"));
        QVERIFY(wait_for_line(capture, "[SCANNER] Tentativa de descoberta #5...", 5000)); // the search goes on
        QCOMPARE(rec.failed.size(), 1);

        // A second iniciar_busca while running changes nothing.
        const int starts = capture.count("Tentativa de descoberta #1.");
        scanner.iniciar_busca();
        QTest::qWait(100);
        // The closing dot in the pattern keeps "#10..." from being counted as attempt 1.
        QCOMPARE(capture.count("Tentativa de descoberta #1."), starts);

        // After stop, a fresh search starts at attempt 1 and may signal again.
        scanner.stop();
        // The old thread has to end first, so that the new search does not overlap it.
        QTRY_VERIFY_WITH_TIMEOUT(scanner.idle(), 6000);
        scanner.iniciar_busca();
        // The recorder keeps the first search's signal, so the total becomes 2.
        QTRY_COMPARE_WITH_TIMEOUT(rec.failed.size(), 2, 6000);
        QCOMPARE(capture.count("Tentativa de descoberta #1."), 2);
        scanner.stop();
    }

    void stop_before_the_threshold_sends_no_signal()
    {
        pdv::test::ConsoleCapture capture;
        ClientScanner scanner(fast_options(free_udp_port()));
        Recorder rec(scanner);
        scanner.iniciar_busca();
        // One failure has been counted and the second attempt has begun, which is still below the
        // threshold of three.
        QVERIFY(wait_for_line(capture, "[SCANNER] Tentativa de descoberta #2...", 3000));
        scanner.stop();
        QTRY_VERIFY_WITH_TIMEOUT(scanner.idle(), 6000);
        // A signal queued just before the stop would be delivered here and fail the next check.
        QCoreApplication::processEvents();
        QVERIFY(rec.failed.isEmpty());
        QVERIFY(!capture.contains("Tentativa de descoberta #3"));
    }

    void stop_in_each_phase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("beacon listening") << "listen";
        QTest::newRow("beacon received after stop") << "beacon";
        QTest::newRow("subnet scan") << "scan";
        QTest::newRow("pause") << "pause";
    }
    void stop_in_each_phase()
    {
        QFETCH(QString, phase);
        Listener server;
        const uint16_t udp = free_udp_port();
        pdv::test::ConsoleCapture capture;
        // The callbacks in the options need the scanner, but the scanner is built from the
        // options. The pointer is filled in right after construction, before the search can call
        // them.
        ClientScanner* self = nullptr;
        auto opts = fast_options(udp, "127.0.0.7"); // the scan would find the listener
        if (phase == "listen") { // the real receive time-out: stop must not wait it out
            opts.beacon_receive_timeout = 3000ms;
            opts.beacon_listen = 6000ms;
        }
        // Stopping from this callback puts the stop exactly at the start of the scan, with no
        // timing to guess.
        if (phase == "scan")
            opts.local_ip = [&] {
                self->stop();
                return QString("127.0.0.7");
            }; // called as the scan begins
        if (phase == "pause")
            opts.local_ip = [] { return QString("127.0.0.1"); }; // nothing found
        // A longer window, so that the beacon started below can still arrive while the scanner
        // listens.
        if (phase == "beacon")
            opts.beacon_listen = 1000ms;
        ClientScanner scanner(opts);
        self = &scanner;
        Recorder rec(scanner);
        // Declared after the scanner, so it is destroyed first and its callback cannot stop a
        // scanner that is already gone.
        std::unique_ptr<ServerBeacon> beacon;
        if (phase == "beacon") {
            ServerBeacon::Options bo;
            bo.interval = 100ms;
            // The scanner is stopped just before each datagram goes out.
            bo.destinations = [&, udp] {
                self->stop();
                return std::vector<SocketAddress>{{"127.0.0.1", udp}};
            };
            bo.station_key = [] { return std::string(kShopKey); };
            beacon = std::make_unique<ServerBeacon>(7777, bo);
        }
        scanner.iniciar_busca(server.port);
        if (phase == "listen") {
            QVERIFY(wait_for_line(capture, "Aguardando broadcast", 2000));
            QTest::qWait(100); // inside the receive
            // Shows that the scanner really holds the port, without which the later check for a
            // free port would prove nothing.
            QVERIFY(!udp_port_free(udp));
            scanner.stop();
            // The search lets the beacon port go at once, not after the 3 s receive.
            QTRY_VERIFY_WITH_TIMEOUT(udp_port_free(udp), 1000);
        } else if (phase == "beacon") {
            // Starting the beacon earlier would stop the search before it listened, and the phase
            // under test would not be reached.
            QVERIFY(wait_for_line(capture, "Aguardando broadcast", 2000));
            beacon->start();
        } else if (phase == "pause") {
            QVERIFY(wait_for_line(capture, "Tentando novamente em 5s", 2000));
            scanner.stop();
        }
        // In the beacon and scan phases the stop comes from a callback on another thread, so its
        // effect is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(!scanner.running(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(scanner.idle(), 6000);
        // After idle the search can queue nothing more, so this makes the check for no result
        // final.
        QCoreApplication::processEvents();
        QVERIFY2(rec.found.isEmpty(), capture.text().c_str());
        QVERIFY(!capture.contains("Tentativa de descoberta #2"));
        if (phase == "listen")
            QVERIFY(!capture.contains("Escaneando")); // noticed within one receive time-out
        if (phase == "scan")
            QVERIFY(capture.contains("Servidor encontrado via scan TCP")); // found, then discarded
        QVERIFY(!load_last_ip().ip);
    }

    void destroying_a_searching_scanner_is_prompt()
    {
        // The long waits are put back on purpose: with the short ones, a destructor that sat them
        // out could still pass the 1 s limit.
        ClientScanner::Options real_timings = fast_options(free_udp_port());
        real_timings.beacon_receive_timeout = 3000ms;
        real_timings.beacon_listen = 6000ms;
        real_timings.retry_pause = 5000ms;
        pdv::test::ConsoleCapture capture;
        auto scanner = std::make_unique<ClientScanner>(real_timings);
        scanner->iniciar_busca();
        QVERIFY(wait_for_line(capture, "Aguardando broadcast", 2000));
        QElapsedTimer t;
        t.start();
        // Destroys the scanner during its 3 s receive, so staying under 1 s means that the wait
        // was cut short.
        scanner.reset();
        QVERIFY(t.elapsed() < 1000);
    }
};

PDV_TEST_MAIN(TestClientScanner)
#include "test_client_scanner.moc"
