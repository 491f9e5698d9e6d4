// The station server's UDP fallback: handshake binding, refusals, sign-in, replies.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

using namespace pdv;
using namespace pdv::test;

class TestNetworkServerUdp : public QObject {
    Q_OBJECT

    std::unique_ptr<ShopDb> db;
    std::unique_ptr<SessionManager> sm;
    std::unique_ptr<NetworkServer> server;

    std::uint16_t port() const { return server->udp_port(); }

private slots:
    void init()
    {
        db = std::make_unique<ShopDb>();
        db->add_user("maria", "segredo", "Maria");
        SessionManager::Options o;
        o.start_cleanup_thread = false;
        sm = std::make_unique<SessionManager>(o);
        sm->set_local_terminal_id("PC-PRINCIPAL");
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), loopback_options());
        server->start();
    }
    void cleanup()
    {
        server.reset();
        sm.reset();
        db.reset();
    }

    void handshake_replies_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("modo");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("unicast") << kTestToken << "U1"
                                 << "unicast"
                                 << "ok"
                                 << "Autenticado (UDP unicast)";
        QTest::newRow("mode case differs") << kTestToken << "U1"
                                           << "Broadcast"
                                           << "ok"
                                           << "Autenticado (UDP unicast)";
        QTest::newRow("wrong token") << "nope"
                                     << "U1"
                                     << "unicast"
                                     << "error"
                                     << "Token inválido.";
        QTest::newRow("missing token") << ""
                                       << "U1"
                                       << "unicast"
                                       << "error"
                                       << "Token inválido.";
        QTest::newRow("reserved id") << kTestToken << "PRINCIPAL_UI"
                                     << "unicast"
                                     << "error" << NetworkServer::kMsgReservedId;
        QTest::newRow("station's own id") << kTestToken << "PC-PRINCIPAL"
                                          << "unicast"
                                          << "error" << NetworkServer::kMsgReservedId;
    }
    void handshake_replies()
    {
        QFETCH(QString, token);
        QFETCH(QString, terminal);
        QFETCH(QString, modo);
        QFETCH(QString, status);
        QFETCH(QString, message);
        ConsoleCapture cap;
        UdpTerminal u;
        Json hs{{"id", "h-1"}, {"action", "HANDSHAKE"}};
        if (!token.isEmpty())
            hs["token"] = token.toStdString();
        hs["terminal_id"] = terminal.toStdString();
        hs["modo"] = modo.toStdString();
        u.send(port(), hs);
        std::optional<Json> r = u.recv();
        QVERIFY(r);
        QCOMPARE((*r)["id"], Json("h-1"));
        QCOMPARE((*r)["status"], Json(status.toStdString()));
        QCOMPARE((*r)["message"], Json(message.toStdString()));
        QCOMPARE((*r)["terminal_id"], Json(terminal.toStdString()));
        QVERIFY(!cap.contains(kTestToken));
        if (message == "Token inválido.")
            QTRY_VERIFY(
                cap.contains("[SERVIDOR UDP] ⛔ Token inválido: ('127.0.0.1', " + std::to_string(u.local.port) + ")"));
    }

    void datagram_without_handshake_is_refused()
    {
        UdpTerminal u;
        for (const char* action : {"LOGIN", "PING", "LOGOUT", "GET_PRODUCTS", "FINALIZE_SALE"}) {
            std::optional<Json> r = u.request(port(), action, "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}});
            QVERIFY(r);
            QCOMPARE((*r)["status"], Json("error"));
            QCOMPARE((*r)["message"], Json(NetworkServer::kMsgUdpNotBound));
            QCOMPARE((*r)["terminal_id"], Json("U1"));
        }
        QVERIFY(sm->get_all_sessions().empty());
        // A handshake binds one source and identifier: another source, or another identifier
        // from the same source, is still refused.
        QVERIFY(u.handshake(port(), "U1"));
        UdpTerminal other;
        QCOMPARE((*other.request(port(), "GET_PRODUCTS", "U1"))["message"], Json(NetworkServer::kMsgUdpNotBound));
        QCOMPARE((*u.request(port(), "GET_PRODUCTS", "U2"))["message"], Json(NetworkServer::kMsgUdpNotBound));
        QCOMPARE((*u.request(port(), "GET_PRODUCTS", "U1"))["status"], Json("ok"));
    }

    void sign_in_flow_over_udp()
    {
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        QCOMPARE((*u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}}))["message"],
            Json(NetworkServer::kMsgNotSignedIn));
        Json ok = *u.request(port(), "LOGIN", "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}});
        QCOMPARE(ok["status"], Json("ok"));
        QCOMPARE(ok["terminal_id"], Json("U1"));
        std::vector<std::string> keys;
        for (auto it = ok.begin(); it != ok.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys,
            (std::vector<std::string>{"status", "user_id", "nome", "permissoes", "session_id", "id", "terminal_id"}));
        Json pong =
            *u.request(port(), "PING", "U1", Json{{"user_id", ok["user_id"]}, {"session_id", ok["session_id"]}});
        QCOMPARE(pong["message"], Json("Pong"));
        Json opened = *u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}});
        QCOMPARE(opened["status"], Json("ok"));
        QCOMPARE(opened["terminal_id"], Json("U1"));
        QCOMPARE(db->count("caixa_sessoes"), 1LL);
        Json out = *u.request(port(), "LOGOUT", "U1", Json{{"user_id", ok["user_id"]}});
        QCOMPARE(out["status"], Json("ok"));
        QVERIFY(!out.contains("message"));
        QVERIFY(!sm->is_logged_in(ok["user_id"]));
    }

    void broadcast_mode_answers_the_subnet_broadcast()
    {
        // local_ip is 127.0.0.1, so replies in mode "broadcast" go to 127.0.0.255 at the sender's port.
        UdpTerminal u("127.0.0.255");
        const std::string id = new_request_id();
        u.send(port(), make_udp_handshake(id, kTestToken, "B1", "broadcast"));
        std::optional<Json> r = u.recv();
        QVERIFY(r);
        QCOMPARE((*r)["message"], Json("Autenticado (UDP broadcast)"));
        std::optional<Json> p = u.request(port(), "GET_CASH_STATUS", "B1", Json::object(), true);
        QVERIFY(p);
        QCOMPARE((*p)["status"], Json("ok"));
        QCOMPARE((*p)["terminal_id"], Json("B1"));
    }

    void bad_datagrams_get_no_answer()
    {
        ConsoleCapture cap;
        UdpTerminal u;
        u.sock.set_recv_timeout(700ms);
        u.send_raw(port(), "not json at all");
        u.send_raw(port(), std::string("{\"a\": \"\xff\xfe\"}"));
        u.send_raw(port(), "[1, 2, 3]");
        u.send_raw(port(), "");
        // Nested far deeper than any message: refused before anything recurses over it.
        u.send_raw(port(), "{\"action\": " + std::string(30000, '[') + std::string(30000, ']') + "}");
        QVERIFY(!u.recv());
        // Bytes that are not JSON or not UTF-8 leave no line; the array is a failed datagram
        // worker, reported on the error output.
        QCOMPARE(cap.count("[SERVIDOR UDP]"), 1);
        QCOMPARE(cap.count("[SERVIDOR UDP] Erro na thread do datagrama de "), 1);
        // The next datagram is served normally.
        u.sock.set_recv_timeout(3000ms);
        QVERIFY(u.handshake(port(), "U1"));
    }

    // An absent, null or empty id gets a fresh one; an id that is not text comes back as it was.
    void request_ids_data()
    {
        QTest::addColumn<QString>("id"); // JSON text of the id; empty: no `id` member
        QTest::addColumn<bool>("fresh");
        QTest::newRow("absent") << "" << true;
        QTest::newRow("null") << "null" << true;
        QTest::newRow("empty text") << "\"\"" << true;
        QTest::newRow("number") << "42" << false;
    }
    void request_ids()
    {
        QFETCH(QString, id);
        QFETCH(bool, fresh);
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        for (const char* action : {"GET_CASH_STATUS", "PING"}) { // queued and inline replies
            Json msg{{"action", action}, {"terminal_id", "U1"}, {"payload", Json::object()}};
            if (!id.isEmpty())
                msg["id"] = json_parse(id.toStdString());
            u.send(port(), msg);
            std::optional<Json> r = u.recv();
            QVERIFY(r);
            QCOMPARE((*r)["status"], Json("ok"));
            if (fresh)
                QCOMPARE((*r)["id"].get<std::string>().size(), size_t(36));
            else
                QCOMPARE((*r)["id"], json_parse(id.toStdString()));
        }
    }

    void reply_too_large_for_udp_is_an_error()
    {
        db->add_products(400, 300); // the product list is far beyond one datagram
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        std::optional<Json> r = u.request(port(), "GET_PRODUCTS", "U1");
        QVERIFY(r);
        QCOMPARE((*r)["status"], Json("error"));
        QCOMPARE((*r)["message"], Json(NetworkServer::kMsgUdpTooLarge));
        QCOMPARE((*r)["terminal_id"], Json("U1"));
        QVERIFY(!r->contains("produtos"));
    }
};

PDV_TEST_MAIN(TestNetworkServerUdp)
#include "test_network_server_udp.moc"
