// The station client and the shop's key: no connection without a key, a refused key stops the
// client (no other transport tried) and tells the interface, and an address is remembered only
// after a connection that proved the key.
#include "support/test_support.h"

#include "core/settings.h"
#include "discovery/lan_discovery.h"
#include "network/network_client.h"
#include "support/e2e_support.h"
#include "support/fake_station.h"

#include <QFile>
#include <future>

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
