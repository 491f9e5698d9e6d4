// A fake principal station on the shop's network (a server that answers "ok" to anything, over
// TCP and UDP, in the clear) against a real terminal holding the shop's key: it learns neither
// the key nor a password, and the terminal does not remember its address.
#include "support/e2e_support.h"
#include "support/test_support.h"

#include "core/station_key.h"
#include "discovery/lan_discovery.h"
#include "network/network_client.h"
#include "network/protocol.h"
#include "platform/sockets.h"

#include <QFile>
#include <QSignalSpy>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace pdv;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = "K7QM-2XHD-9RTA-WC4E-NB6P";
constexpr const char* kPassword = "Senha-Da-Caixa-7731";

// Records every byte it receives and answers each TCP read and each datagram with an "ok" frame.
class FakePrincipal {
public:
    FakePrincipal()
        : tcp_(Socket::tcp())
        , udp_(Socket::udp())
    {
        tcp_.set_reuse_address();
        tcp_.bind("127.0.0.1", 0);
        tcp_.listen();
        tcp_.set_recv_timeout(100ms);
        udp_.bind("127.0.0.1", 0);
        udp_.set_recv_timeout(100ms);
        tcp_thread_ = std::thread([this] { serve_tcp(); });
        udp_thread_ = std::thread([this] { serve_udp(); });
    }
    ~FakePrincipal()
    {
        done_ = true;
        tcp_thread_.join();
        udp_thread_.join();
    }
    uint16_t tcp_port() const { return tcp_.local_address().port; }
    uint16_t udp_port() const { return udp_.local_address().port; }
    std::string heard() const
    {
        std::lock_guard<std::mutex> g(m_);
        return heard_;
    }
    int connections() const { return connections_.load(); }

private:
    void keep(const char* data, std::size_t n)
    {
        std::lock_guard<std::mutex> g(m_);
        heard_.append(data, n);
    }
    void serve_tcp()
    {
        const std::string ok = encode_frame(Json{{"status", "ok"}, {"message", "ok"}});
        while (!done_) {
            std::optional<Socket> c;
            try {
                c = tcp_.accept();
            } catch (...) {
                return;
            }
            if (!c)
                continue;
            ++connections_;
            c->set_recv_timeout(300ms);
            c->set_send_timeout(300ms);
            char buf[4096];
            try {
                for (int i = 0; i < 20 && !done_; ++i) {
                    std::optional<std::size_t> n = c->recv_some(buf, sizeof buf);
                    if (n && *n == 0)
                        break;
                    if (n) {
                        keep(buf, *n);
                        c->send_all(ok);
                    }
                }
            } catch (...) {
            }
        }
    }
    void serve_udp()
    {
        char buf[65536];
        while (!done_) {
            SocketAddress from;
            std::optional<std::size_t> n;
            try {
                n = udp_.recv_from(buf, sizeof buf, &from);
            } catch (...) {
                continue;
            }
            if (!n || *n == 0 || from.host.empty())
                continue;
            keep(buf, *n);
            try {
                udp_.send_to(R"({"status": "ok", "message": "ok"})", from);
            } catch (...) {
            }
        }
    }

    Socket tcp_;
    Socket udp_;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex m_;
    std::string heard_;
    std::thread tcp_thread_;
    std::thread udp_thread_;
};

} // namespace

class TestFakePrincipal : public QObject {
    Q_OBJECT

private slots:
    void fake_principal_learns_nothing()
    {
        store_station_key(kKey);
        QFile::remove(cache_file_path());
        FakePrincipal fake;

        NetworkClientOptions o = test::loopback_client_options(fake.udp_port());
        o.token.clear(); // the shop's key from the terminal's settings
        NetworkClient client(o);
        client.terminal_id = "CAIXA-01";
        QSignalSpy need(&client, &NetworkClient::chaveNecessaria);
        QSignalSpy up(&client, &NetworkClient::conexaoRestaurada);

        std::promise<Json> answered;
        auto reply = answered.get_future();
        client.send_request("LOGIN", Json{{"usuario", "maria"}, {"senha", kPassword}, {"funcao", ""}},
            [&answered](const Json& r) { answered.set_value(r); });
        client.set_server("127.0.0.1", fake.tcp_port());

        // A host that does not speak the station's TLS is no station: a failed connection, tried
        // again by the usual rounds, not a refused key.
        QTRY_VERIFY_WITH_TIMEOUT(client.servidor_caiu(), 20000);
        QCOMPARE(need.size(), 0);
        QCOMPARE(reply.wait_for(5s), std::future_status::ready);
        QVERIFY(reply.get().value("status", "") != "ok");
        QCOMPARE(up.size(), 0);
        QVERIFY(fake.connections() >= 1); // it was reached, and heard a TLS greeting at most

        const std::string heard = fake.heard();
        QVERIFY(!heard.empty());
        for (const std::string& secret : {std::string(kKey), std::string(kPassword), std::string("maria"),
                 std::string("CAIXA-01"), std::string("token")})
            QVERIFY2(heard.find(secret) == std::string::npos, secret.c_str());
        const KeyBytes psk = derive_station_key(kKey, kTlsPskPurpose);
        QVERIFY(heard.find(std::string(reinterpret_cast<const char*>(psk.data()), psk.size())) == std::string::npos);
        QVERIFY(!QFile::exists(cache_file_path()));
        QVERIFY(!load_last_ip().ip);
    }
};

PDV_TEST_MAIN(TestFakePrincipal)
#include "test_fake_principal.moc"
