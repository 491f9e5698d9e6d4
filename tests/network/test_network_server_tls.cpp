// The station server's TCP inside TLS: a peer without the station key is refused before any of
// the protocol (logged once a minute), peers that stall or speak no TLS are dropped while a real
// terminal goes on, and a capture of a real sign-in on the wire holds neither password nor key.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

#include "core/settings.h"
#include "core/station_key.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pdv;
using namespace pdv::test;

namespace {

constexpr const char* kRefusedLine = "[SERVIDOR TCP] ⛔ Conexão recusada de 127.0.0.1:";

// Everything a peer sends until it closes or `timeout` passes.
std::string drain(Socket& s, std::chrono::milliseconds timeout, bool* closed)
{
    s.set_recv_timeout(timeout);
    std::string got;
    char buf[4096];
    *closed = false;
    try {
        for (;;) {
            const std::optional<std::size_t> n = s.recv_some(buf, sizeof buf);
            if (!n)
                return got;
            if (*n == 0)
                break;
            got.append(buf, *n);
        }
    } catch (const SocketError&) {
    }
    *closed = true;
    return got;
}

// The TCP bytes that cross the loopback interface to or from the watched ports while it lives
// (AF_PACKET, needs CAP_NET_RAW). The other tests' traffic on the same interface is left out.
class LoopbackCapture {
public:
    bool open()
    {
        fd_ = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        if (fd_ < 0)
            return false;
        // A large queue: the whole suite's loopback traffic passes through it.
        const int want = 32 * 1024 * 1024;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (sll.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~LoopbackCapture()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    void watch(std::uint16_t port)
    {
        std::lock_guard<std::mutex> g(m_);
        ports_.push_back(port);
    }
    std::string bytes() const
    {
        std::lock_guard<std::mutex> g(m_);
        return bytes_;
    }

private:
    // The TCP payload of an IPv4 frame whose source or destination port is watched.
    void keep(const unsigned char* f, std::size_t n)
    {
        constexpr std::size_t eth = 14;
        if (n < eth + 20 || f[12] != 0x08 || f[13] != 0x00)
            return;
        const unsigned char* ip = f + eth;
        const std::size_t ihl = std::size_t(ip[0] & 0x0f) * 4;
        if ((ip[0] >> 4) != 4 || ip[9] != IPPROTO_TCP || n < eth + ihl + 20)
            return;
        const std::size_t total = std::min<std::size_t>(n - eth, std::size_t(ip[2]) << 8 | ip[3]);
        const unsigned char* tcp = ip + ihl;
        const std::uint16_t from = std::uint16_t(tcp[0] << 8 | tcp[1]);
        const std::uint16_t to = std::uint16_t(tcp[2] << 8 | tcp[3]);
        const std::size_t header = std::size_t(tcp[12] >> 4) * 4;
        if (ihl + header > total)
            return;
        std::lock_guard<std::mutex> g(m_);
        if (std::find(ports_.begin(), ports_.end(), from) == ports_.end()
            && std::find(ports_.begin(), ports_.end(), to) == ports_.end())
            return;
        bytes_.append(reinterpret_cast<const char*>(tcp + header), total - ihl - header);
    }
    void run()
    {
        std::vector<unsigned char> buf(65536 + 64);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n > 0)
                keep(buf.data(), static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<std::uint16_t> ports_;
    std::string bytes_;
};

} // namespace

class TestNetworkServerTls : public QObject, StationFixture {
    Q_OBJECT

private slots:
    void init()
    {
        open();
        db->add_user("admin", "adm123", "Chefe", "ADMIN", Value("*"));
        db->add_user("ana", "Senha-Unica-8472", "Ana", "OPERADOR", Value("*"));
    }
    void cleanup() { close(); }

    // A terminal with another key fails the TLS handshake with KeyRefused and hears nothing of
    // the protocol; the server logs one line for the peer within the minute, however many tries;
    // the real terminal keeps working meanwhile.
    void wrong_key_is_refused()
    {
        start_server(loopback_options());
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);
        ConsoleCapture cap;
        for (const std::string key : {"OUTRA-CHAVE-9999", "tok-test-012345678", ""}) {
            try {
                TcpTerminal wrong(server->port(), 3000ms, key);
                QFAIL("a key the server does not hold passed the handshake");
            } catch (const SocketError& e) {
                QCOMPARE(e.kind(), SocketError::Kind::KeyRefused);
            }
            QVERIFY(served_quickly(*real));
        }
        QTRY_VERIFY(cap.contains(kRefusedLine));
        QVERIFY(cap.contains("a chave da estação não confere"));
        QCOMPARE(cap.count(kRefusedLine), 1);
        QVERIFY(!cap.contains("Terminal conectado"));
    }

    // Peers that speak no TLS or stall in the handshake are dropped within the handshake's
    // deadline, never answered with the protocol, and the real terminal is served meanwhile.
    void peers_without_tls_are_dropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.0\r\n\r\nlixo lixo lixo");
        QTest::newRow("clear handshake") << QByteArray::fromStdString(
            encode_frame(make_tcp_handshake(kTestToken, "CLARO")));
        // The start of a ClientHello record that never completes.
        QTest::newRow("stalled handshake") << QByteArray::fromHex("160301020001000200030300");
    }
    void peers_without_tls_are_dropped()
    {
        QFETCH(QByteArray, sent);
        NetworkServerOptions o = loopback_options();
        o.handshake_timeout = 800ms;
        start_server(o);
        auto real = signed_in("CAIXA-1");
        QVERIFY(real);
        ConsoleCapture cap;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<TcpTerminal>> peers;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(std::make_unique<TcpTerminal>(server->port(), 3000ms, std::nullopt));
            if (!sent.isEmpty())
                peers.back()->send_raw(sent.toStdString());
        }
        QVERIFY(served_quickly(*real));
        for (auto& p : peers) {
            bool closed = false;
            const std::string got = drain(p->sock, 3000ms, &closed);
            QVERIFY2(closed, "the server kept a peer that speaks no TLS");
            QVERIFY(got.find("status") == std::string::npos);
            QVERIFY(got.find("Token") == std::string::npos);
        }
        QVERIFY(std::chrono::steady_clock::now() - start < 2500ms);
        QTRY_COMPARE(cap.count(kRefusedLine), 1);
        QVERIFY(served_quickly(*real));
        // A real terminal still connects after them.
        auto late = signed_in("CAIXA-2", "ana", "Senha-Unica-8472");
        QVERIFY(late);
    }

    // A capture of the loopback interface during a real sign-in holds neither the password nor
    // the station key (nor its derived PSK), while a marker sent in the clear is found in it.
    void capture_holds_no_secret()
    {
        LoopbackCapture capture;
        if (!capture.open())
            QSKIP("no AF_PACKET capture here (needs CAP_NET_RAW in the test namespace)");
        NetworkServerOptions o = loopback_options();
        const std::string key = "QX7M-2KHD-9RTA-WC4E-NB6P";
        o.token = key;
        start_server(o);
        capture.watch(server->port());
        {
            TcpTerminal t(server->port(), 5000ms, key);
            QVERIFY(t.handshake("CAIXA-9", key));
            QCOMPARE(t.login("ana", "Senha-Unica-8472")["status"], Json("ok"));
            QCOMPARE(t.request("GET_CASH_STATUS")["status"], Json("ok"));
        }
        // Positive control: bytes that do travel in the clear show up in the capture (a frame the
        // kernel dropped while the machine was busy is sent again on a new connection).
        const std::string marker = "MARCADOR-EM-CLARO-5521";
        bool marker_seen = false;
        for (int attempt = 0; attempt < 5 && !marker_seen; ++attempt) {
            Socket listener = Socket::tcp();
            listener.bind("127.0.0.1", 0);
            listener.listen(1);
            capture.watch(listener.local_address().port);
            Socket c = Socket::tcp();
            c.connect("127.0.0.1", listener.local_address().port, 2000ms);
            c.send_all(marker);
            std::optional<Socket> s = listener.accept();
            QVERIFY(s);
            char buf[64];
            QVERIFY(s->recv_exact(buf, marker.size()));
            marker_seen = QTest::qWaitFor([&] { return capture.bytes().find(marker) != std::string::npos; }, 2000);
        }
        QVERIFY(marker_seen);
        const std::string seen = capture.bytes();
        // The sign-in's own bytes were captured too (TLS records, beside the marker).
        QVERIFY2(seen.size() > 1000, std::to_string(seen.size()).c_str());
        QVERIFY(seen.find("Senha-Unica-8472") == std::string::npos);
        QVERIFY(seen.find(key) == std::string::npos);
        QVERIFY(seen.find("CAIXA-9") == std::string::npos); // the protocol itself is not in the clear
        const KeyBytes psk = derive_station_key(key, kTlsPskPurpose);
        QVERIFY(seen.find(std::string(reinterpret_cast<const char*>(psk.data()), psk.size())) == std::string::npos);
    }

    // A new shop key: the station closes the terminals' connections, the old key no longer
    // connects and the new one does, without a restart.
    void new_key_closes_terminals_and_refuses_the_old_one()
    {
        const std::string old_key = "K7QM-2XHD-9RTA-WC4E-NB6P";
        store_station_key(old_key);
        NetworkServerOptions o = loopback_options();
        o.token.reset(); // the shop's setting
        start_server(o);
        auto t = std::make_unique<TcpTerminal>(server->port(), 3000ms, old_key);
        QVERIFY(t->handshake("CAIXA-1", old_key));
        const std::string new_key = renew_station_key();
        QCOMPARE(server->close_terminal_connections(), std::size_t(1));
        QVERIFY(t->closed_by_server());
        try {
            TcpTerminal again(server->port(), 3000ms, old_key);
            QFAIL("the old key still connects");
        } catch (const SocketError& e) {
            QCOMPARE(e.kind(), SocketError::Kind::KeyRefused);
        }
        TcpTerminal paired(server->port(), 3000ms, new_key);
        QVERIFY(paired.handshake("CAIXA-1", new_key));
        open_main_settings()->remove(kStationTokenKey);
    }
};

PDV_TEST_MAIN(TestNetworkServerTls)
#include "test_network_server_tls.moc"
