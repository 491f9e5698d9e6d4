// The station client and the shop's key: no connection without a key, a refused key tells the
// interface (no other transport tried) without ending the attempts, a host that is not the
// principal station stops nothing, and an address is remembered only after a connection that
// proved the key.
#include "support/test_support.h"

#include "core/settings.h"
#include "discovery/lan_discovery.h"
#include "network/network_client.h"
#include "support/e2e_support.h"
#include "support/fake_station.h"

#include <QFile>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

using namespace pdv;
using namespace pdv::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = "K7QM-2XHD-9RTA-WC4E-NB6P";

NetworkClientOptions fast_options(const FakeStation& st)
{
    NetworkClientOptions o = loopback_client_options(st.udp_port());
    o.token.clear(); // the terminal's own store
    return o;
}

// The reply of one request, waited for.
Json request(NetworkClient& c, const std::string& action)
{
    auto p = std::make_shared<std::promise<Json>>();
    auto f = p->get_future();
    c.send_request(action, Json::object(), [p](const Json& r) { p->set_value(r); });
    if (f.wait_for(5s) != std::future_status::ready)
        return Json{{"status", "timeout"}};
    return f.get();
}

CachedServer cached()
{
    return load_last_ip();
}

// A host on the station's port that is not the principal station: it answers every connection
// with text that is not TLS, or with TLS under another shop's key, and closes it.
class Impostor {
public:
    Impostor(std::uint16_t port, bool speaks_tls)
        : tls_(speaks_tls)
    {
        listener_.set_reuse_address(true);
        listener_.bind("127.0.0.1", port);
        listener_.listen(16);
        thread_ = std::thread([this] { run(); });
    }
    ~Impostor()
    {
        listener_.shutdown();
        thread_.join();
        listener_.close();
    }
    int accepted() const { return accepted_.load(); }

private:
    void run()
    {
        for (;;) {
            std::optional<Socket> s;
            try {
                s = listener_.accept();
            } catch (...) {
                return;
            }
            if (!s)
                continue;
            ++accepted_;
            try {
                if (tls_) {
                    start_station_tls_server(*s, "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ", 2s);
                } else {
                    const std::string text = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    s->set_send_timeout(1s);
                    s->send_all(text.data(), text.size());
                }
            } catch (...) {
            }
            s->close();
        }
    }

    Socket listener_ = Socket::tcp();
    bool tls_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace

class TestNetworkClientKey : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(cache_file_path());
        open_main_settings()->remove(kStationTokenKey);
    }

    // No key stored: nothing reaches the principal station, the interface is told, requests are
    // answered at once, and nothing is remembered.
    void no_key_no_connection()
    {
        FakeStation st(kKey);
        NetworkClient c(fast_options(st));
        QVERIFY(!c.tem_chave());
        QSignalSpy need(&c, &NetworkClient::chaveNecessaria);
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE(need.size(), 1);
        QCOMPARE(need[0][0].toBool(), false);
        QVERIFY(c.chave_pendente());
        const Json r = request(c, "GET_PRODUTOS");
        QCOMPARE(r.value("message", ""), std::string(NetworkClient::kMsgSemChave));
        QCOMPARE(st.handshakes().size(), std::size_t(0));
        QVERIFY(st.received().empty());
        QVERIFY(!cached().ip);
        QVERIFY(!c.transport());
    }

    // The station's TLS refuses the key: no UDP fallback,
    // the interface is told, nothing is remembered. A key typed afterwards connects on the next
    // set_server, and only then is the address remembered.
    void refused_key_then_typed_key()
    {
        FakeStation st(kKey);
        NetworkClientOptions o = fast_options(st);
        store_station_key("WRNG-KEY0-0000-0000-0000");
        NetworkClient c(o);
        QVERIFY(c.tem_chave());
        QSignalSpy need(&c, &NetworkClient::chaveNecessaria);
        QSignalSpy up(&c, &NetworkClient::conexaoRestaurada);
        // A request queued before the refusal is answered by it.
        std::promise<Json> queued;
        auto queued_reply = queued.get_future();
        c.send_request("GET_PRODUTOS", Json::object(), [&queued](const Json& r) { queued.set_value(r); });
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE(need.size(), 1);
        QCOMPARE(need[0][0].toBool(), true);
        QCOMPARE(queued_reply.wait_for(5s), std::future_status::ready);
        QCOMPARE(queued_reply.get().value("message", ""), std::string(NetworkClient::kMsgChaveRecusada));
        QCOMPARE(request(c, "GET_PRODUTOS").value("message", ""), std::string(NetworkClient::kMsgChaveRecusada));
        QVERIFY(!st.last_udp_peer()); // no datagram sent: UDP is keyed the same way
        QCOMPARE(up.size(), 0);
        QVERIFY(!cached().ip);

        store_station_key(" k7qm-2xhd-9rta-wc4e-nb6p ");
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE(up.size(), 1);
        QCOMPARE(c.transport().value_or(""), std::string("tcp"));
        QVERIFY(!c.chave_pendente());
        QCOMPARE(st.handshakes().back().value("token", ""), std::string(kKey));
        QCOMPARE(cached().ip.value_or(""), QStringLiteral("127.0.0.1"));
        QCOMPARE(cached().port.value_or(0), int(st.tcp_port()));
        QCOMPARE(request(c, "GET_PRODUTOS").value("status", ""), std::string("ok"));
        QCOMPARE(need.size(), 1);
    }

    // While the principal station is off, another host takes its port. Whatever it answers, the
    // client goes on trying and connects to the principal station once it is back; only a host
    // whose TLS refuses the key makes the interface ask for the key.
    void impostor_while_principal_restarts_data()
    {
        QTest::addColumn<bool>("speaks_tls");
        QTest::newRow("not TLS") << false;
        QTest::newRow("TLS under another key") << true;
    }
    void impostor_while_principal_restarts()
    {
        QFETCH(bool, speaks_tls);
        FakeStation st(kKey);
        st.set_udp_unicast_silent(true); // only TCP can reach the principal station here
        NetworkClientOptions o = fast_options(st);
        o.token = kKey;
        o.max_reconnect_tries = 40;
        NetworkClient c(o);
        QSignalSpy need(&c, &NetworkClient::chaveNecessaria);
        QSignalSpy up(&c, &NetworkClient::conexaoRestaurada);
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE(up.size(), 1);

        st.stop_tcp();
        {
            Impostor impostor(st.tcp_port(), speaks_tls);
            QTRY_VERIFY_WITH_TIMEOUT(impostor.accepted() >= 2, 10000); // tried, and tried again
            QCOMPARE(up.size(), 1);
        }
        QCOMPARE(need.size(), speaks_tls ? 1 : 0);
        if (speaks_tls) {
            QCOMPARE(need[0][0].toBool(), true);
            QVERIFY(c.chave_pendente());
        }
        st.start_tcp();
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 2, 10000);
        QCOMPARE(c.transport().value_or(""), std::string("tcp"));
        QVERIFY(!c.chave_pendente());
        QCOMPARE(request(c, "GET_PRODUTOS").value("status", ""), std::string("ok"));
        QVERIFY(!c.servidor_caiu());
    }

    // The host that set_server named does not answer as the principal station: the attempt ends
    // in conexaoFalhou with its address, once, so the search can go on without it; a host whose
    // TLS refuses the key also makes the interface ask for the key. Found again, it is tried again.
    void failed_address_is_reported_data()
    {
        QTest::addColumn<int>(
            "host"); // 0 nothing listening, 1 answers in the clear and closes, 2 TLS under another key
        QTest::newRow("nothing listening") << 0;
        QTest::newRow("answers and closes") << 1;
        QTest::newRow("TLS under another key") << 2;
    }
    void failed_address_is_reported()
    {
        QFETCH(int, host);
        FakeStation st(kKey);
        st.set_udp_unicast_silent(true);
        st.stop_tcp();
        std::optional<Impostor> impostor;
        if (host != 0)
            impostor.emplace(st.tcp_port(), host == 2);
        NetworkClientOptions o = fast_options(st);
        o.token = kKey;
        NetworkClient c(o);
        QSignalSpy failed(&c, &NetworkClient::conexaoFalhou);
        QSignalSpy need(&c, &NetworkClient::chaveNecessaria);
        QSignalSpy up(&c, &NetworkClient::conexaoRestaurada);
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(failed[0][1].toInt(), int(st.tcp_port()));
        QCOMPARE(need.size(), host == 2 ? 1 : 0);
        QCOMPARE(up.size(), 0);
        QVERIFY(!c.conectado());
        QVERIFY(!cached().ip);
        QTest::qWait(300);
        QCOMPARE(failed.size(), 1);

        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 10000);
        QCOMPARE(up.size(), 0);
    }

    // A station that does not accept the handshake (or closes it) is not remembered, whatever
    // transport the client ends on.
    void failed_handshake_not_cached_data()
    {
        QTest::addColumn<int>("handshake");
        QTest::newRow("refused") << int(FakeStation::Handshake::Refuse);
        QTest::newRow("closed") << int(FakeStation::Handshake::Close);
    }
    void failed_handshake_not_cached()
    {
        QFETCH(int, handshake);
        FakeStation st(kKey);
        st.set_handshake(FakeStation::Handshake(handshake), FakeStation::Handshake::Silent);
        NetworkClientOptions o = fast_options(st);
        o.token = kKey;
        NetworkClient c(o);
        QSignalSpy need(&c, &NetworkClient::chaveNecessaria);
        c.set_server("127.0.0.1", st.tcp_port());
        QTRY_VERIFY(!st.handshakes().empty());
        const Json r = request(c, "GET_PRODUTOS"); // queued, then answered when the tries end
        QVERIFY(r.value("status", "") != "ok");
        QVERIFY(!cached().ip);
        QCOMPARE(need.size(), 0); // not a key problem
    }
};

PDV_TEST_MAIN(TestNetworkClientKey)
#include "test_network_client_key.moc"
