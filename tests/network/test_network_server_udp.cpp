// The station server's UDP fallback: sealed datagrams, handshake binding, refusals, sign-in,
// replies.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

#include <thread>

#include "core/settings.h"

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
        QCOMPARE(server->udp_terminals(std::chrono::seconds(30)), std::size_t(0));
        // A handshake binds one source and identifier: another source, or another identifier
        // from the same source, is still refused.
        QVERIFY(u.handshake(port(), "U1"));
        // A terminal heard over UDP counts as connected (a restore waits for it) while it is heard.
        QCOMPARE(server->udp_terminals(std::chrono::seconds(30)), std::size_t(1));
        QCOMPARE(server->udp_terminals(std::chrono::seconds(-1)), std::size_t(0));
        UdpTerminal other;
        QCOMPARE((*other.request(port(), "GET_PRODUCTS", "U1"))["message"], Json(NetworkServer::kMsgUdpNotBound));
        QCOMPARE((*u.request(port(), "GET_PRODUCTS", "U2"))["message"], Json(NetworkServer::kMsgUdpNotBound));
        QCOMPARE((*u.request(port(), "GET_PRODUCTS", "U1"))["status"], Json("ok"));
    }

    void sign_in_flow_over_udp()
    {
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        const Json refused = *u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}});
        QCOMPARE(refused["message"], Json(NetworkServer::kMsgNotSignedIn));
        QVERIFY(reply_not_looked_up(refused));
        Json ok = *u.request(port(), "LOGIN", "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}});
        QCOMPARE(ok["status"], Json("ok"));
        QCOMPARE(ok["terminal_id"], Json("U1"));
        std::vector<std::string> keys;
        for (auto it = ok.begin(); it != ok.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"status", "user_id", "nome", "permissoes", "session_id", kUdpSecretKey,
                           "id", "terminal_id"}));
        QVERIFY(ok[kUdpSecretKey].get<std::string>().size() >= 64);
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
        // Sealed under the key, but not a message inside.
        u.send_raw(port(), seal_datagram(u.key, "not json at all"));
        u.send_raw(port(), seal_datagram(u.key, std::string("{\"a\": \"\xff\xfe\"}")));
        u.send_raw(port(), seal_datagram(u.key, "[1, 2, 3]"));
        u.send_raw(port(), seal_datagram(u.key, ""));
        // Nested far deeper than any message: refused before anything recurses over it.
        u.send_raw(
            port(), seal_datagram(u.key, "{\"action\": " + std::string(30000, '[') + std::string(30000, ']') + "}"));
        QVERIFY(!u.recv());
        // Bytes that are not JSON or not UTF-8 leave no line; the array is a failed datagram
        // worker, reported on the error output.
        QCOMPARE(cap.count("[SERVIDOR UDP]"), 1);
        QCOMPARE(cap.count("[SERVIDOR UDP] Erro na thread do datagrama de "), 1);
        // The next datagram is served normally.
        u.sock.set_recv_timeout(3000ms);
        QVERIFY(u.handshake(port(), "U1"));
    }

    // A datagram that does not open under the station key gets no answer, whatever it holds:
    // in the clear (the right token inside included), another key, cut short, altered.
    void datagrams_without_the_key_are_dropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("in the clear") << "clear";
        QTest::newRow("another key") << "other key";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("altered") << "altered";
        QTest::newRow("random bytes") << "random";
    }
    void datagrams_without_the_key_are_dropped()
    {
        QFETCH(QString, kind);
        ConsoleCapture cap;
        UdpTerminal u;
        u.sock.set_recv_timeout(500ms);
        UdpTerminal other("127.0.0.1", "outra-chave-0000000");
        for (int i = 0; i < 5; ++i) {
            const Json hs = make_udp_handshake("h-" + std::to_string(i), kTestToken, "U1", "unicast");
            std::string bytes = u.seal(hs);
            if (kind == "clear")
                bytes = encode_body(hs);
            if (kind == "other key")
                bytes = other.seal(hs);
            if (kind == "truncated")
                bytes.resize(bytes.size() / 2);
            if (kind == "altered")
                bytes[bytes.size() - 3] ^= 0x40;
            if (kind == "random")
                bytes = std::string(200, char('a' + i));
            u.send_raw(port(), bytes);
        }
        QVERIFY(!u.recv());
        QCOMPARE(u.unopened, 0); // nothing at all came back, sealed or not
        // One line for the source in this minute, not one per datagram; nothing was bound.
        QTRY_COMPARE(
            cap.count("[SERVIDOR UDP] ⛔ Datagrama rejeitado (não abre com a chave da loja) de ('127.0.0.1', "), 1);
        QCOMPARE(cap.count("[SERVIDOR UDP]"), 1);
        QVERIFY(!cap.contains(kTestToken));
        u.sock.set_recv_timeout(3000ms);
        QCOMPARE((*u.request(port(), "GET_PRODUCTS", "U1"))["message"], Json(NetworkServer::kMsgUdpNotBound));
    }

    // A captured datagram sent again (from its own source or another) is dropped unanswered and
    // not executed a second time.
    void replayed_datagram_is_dropped()
    {
        db->add_products(1, 5);
        db->add_user("gerente", "g123", "Gerente", "ADMIN", Value("PDV,ESTOQUE"));
        ConsoleCapture cap;
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        QCOMPARE(
            (*u.request(port(), "LOGIN", "U1", Json{{"usuario", "gerente"}, {"senha", "g123"}}))["status"], Json("ok"));
        const std::string captured_login = u.last_sent;
        Json added = *u.request(port(), "ADD_PRODUCT", "U1", Json{{"nome", "Feijão"}, {"preco", 8}});
        QVERIFY2(added["status"] == Json("ok"), json_dump(added).c_str());
        const std::string captured = u.last_sent;
        QCOMPARE(db->count("produtos"), 2LL);

        u.sock.set_recv_timeout(700ms);
        u.send_raw(port(), captured);
        UdpTerminal attacker("127.0.0.1", "nenhuma-chave-00000");
        attacker.sock.set_recv_timeout(300ms);
        attacker.send_raw(port(), captured);
        attacker.send_raw(port(), captured_login);
        QVERIFY(!u.recv());
        QVERIFY(!attacker.recv());
        QCOMPARE(attacker.unopened, 0);
        QCOMPARE(db->count("produtos"), 2LL);
        QTRY_VERIFY(cap.contains("[SERVIDOR UDP] ⛔ Datagrama rejeitado (repetido) de ('127.0.0.1', "));
        // The terminal itself goes on.
        u.sock.set_recv_timeout(3000ms);
        QCOMPARE(
            (*u.request(port(), "ADD_PRODUCT", "U1", Json{{"nome", "Milho"}, {"preco", 4}}))["status"], Json("ok"));
        QCOMPARE(db->count("produtos"), 3LL);
    }

    // A datagram from a signed-in terminal's own address and port that is not sealed under the
    // key is not executed as that terminal's user.
    void forged_source_without_the_key_is_not_executed()
    {
        db->add_products(1, 5);
        db->add_user("gerente", "g123", "Gerente", "ADMIN", Value("PDV,ESTOQUE"));
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        QCOMPARE(
            (*u.request(port(), "LOGIN", "U1", Json{{"usuario", "gerente"}, {"senha", "g123"}}))["status"], Json("ok"));
        auto price = [&] {
            Connection c(db->path());
            return c.scalar("SELECT preco FROM produtos WHERE id = 1").as_real();
        };
        // The same socket stands for a forger that took the terminal's source address and port.
        const Json forged = make_request(
            new_request_id(), "UPDATE_PRODUCT", "U1", Json{{"produto_id", 1}, {"nome", "Arroz"}, {"preco", 0.01}});
        u.sock.set_recv_timeout(700ms);
        u.send_raw(port(), encode_body(forged));
        u.send_raw(port(), UdpTerminal("127.0.0.1", "outra-chave-0000000").seal(forged));
        QVERIFY(!u.recv());
        QCOMPARE(price(), 9.5);
        u.sock.set_recv_timeout(3000ms);
        QCOMPARE((*u.request(port(), "GET_CASH_STATUS", "U1"))["status"], Json("ok"));
    }

    // A signed-in binding is spoken for only by datagrams that carry its secret: another key
    // holder forging its source address books nothing as its user, and does not get in the way.
    void signed_in_binding_needs_its_secret()
    {
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        QCOMPARE((*u.request(port(), "LOGIN", "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}}))["status"],
            Json("ok"));
        QVERIFY(!u.secret.empty());
        u.sock.set_recv_timeout(700ms);
        // The same socket stands for the forger: it holds the key, not the binding's secret.
        QVERIFY(!u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}}, false, false));
        const std::string real_secret = u.secret;
        u.secret = std::string(real_secret.size(), '0');
        QVERIFY(!u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}}));
        QVERIFY(!u.request(port(), "LOGIN", "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}}));
        QCOMPARE(db->count("caixa_sessoes"), 0LL);
        u.secret = real_secret;
        u.sock.set_recv_timeout(3000ms);
        QCOMPARE((*u.request(port(), "OPEN_CASH", "U1", Json{{"valor_inicial", 5}}))["status"], Json("ok"));
        QCOMPARE(db->count("caixa_sessoes"), 1LL);
    }

    // Keyed handshakes under made-up identifiers never push a signed-in terminal out: only a few
    // new identifiers are taken from one address, and the address keeps the ones it had.
    void keyed_handshake_flood_never_evicts_a_signed_in_terminal()
    {
        NetworkServerOptions o = loopback_options();
        o.max_udp_bindings = 16;
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), o);
        server->start();
        UdpTerminal real;
        QVERIFY(real.handshake(port(), "CAIXA-REAL"));
        QCOMPARE(
            (*real.request(port(), "LOGIN", "CAIXA-REAL", Json{{"usuario", "maria"}, {"senha", "segredo"}}))["status"],
            Json("ok"));
        UdpTerminal before("127.0.0.2");
        QVERIFY(before.handshake(port(), "OUTRO"));
        UdpTerminal flood("127.0.0.2");
        for (int i = 0; i < 1100; ++i)
            flood.send(
                port(), make_udp_handshake(new_request_id(), kTestToken, "FAKE-" + std::to_string(i), "unicast"));
        flood.sock.set_recv_timeout(1500ms);
        while (flood.recv()) { } // every answer taken: the workers are free again
        QCOMPARE((*real.request(port(), "GET_CASH_STATUS", "CAIXA-REAL"))["status"], Json("ok"));
        UdpTerminal late("127.0.0.3");
        QVERIFY(late.handshake(port(), "CAIXA-NOVO"));
        UdpTerminal again("127.0.0.2");
        QVERIFY(again.handshake(port(), "OUTRO"));
        QCOMPARE((*again.request(port(), "GET_PRODUCTS", "OUTRO"))["status"], Json("ok"));
        QVERIFY(!again.handshake(port(), "MAIS-UM"));
        QCOMPARE(again.last_handshake_reply["message"], Json(TerminalSecrets::kMsgTooManyNew));
    }

    // Bindings are counted per terminal id: signed-in bindings forged with a terminal's source
    // address under other ids leave that terminal its own.
    void bindings_are_counted_per_terminal_id()
    {
        NetworkServerOptions o = loopback_options();
        o.terminal_ids.new_per_address_hour = 100;
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), o);
        server->start();
        UdpTerminal real;
        QVERIFY(real.handshake(port(), "CAIXA-REAL"));
        std::vector<std::unique_ptr<UdpTerminal>> forged;
        for (int i = 0; i < 8; ++i) {
            const std::string user = "conta" + std::to_string(i);
            db->add_user(user, "1111", "Conta " + std::to_string(i));
            forged.push_back(std::make_unique<UdpTerminal>("127.0.0.1"));
            const std::string tid = "FORJADO-" + std::to_string(i);
            QVERIFY(forged.back()->handshake(port(), tid));
            QCOMPARE(
                (*forged.back()->request(port(), "LOGIN", tid, Json{{"usuario", user}, {"senha", "1111"}}))["status"],
                Json("ok"));
        }
        UdpTerminal back; // the terminal's next socket, from the same address
        QVERIFY(back.handshake(port(), "CAIXA-REAL"));
        QCOMPARE(
            (*back.request(port(), "LOGIN", "CAIXA-REAL", Json{{"usuario", "maria"}, {"senha", "segredo"}}))["status"],
            Json("ok"));
    }

    // The UDP handshake checks the terminal's secret as the TCP one does: a new id gets its
    // secret in the reply, and an id in use (over TCP, or signed in over UDP) is taken only by
    // the terminal that presents it.
    void udp_handshake_checks_the_terminals_secret()
    {
        UdpTerminal real;
        QVERIFY(real.handshake(port(), "CAIXA-U"));
        QVERIFY(real.last_handshake_reply.contains(kTerminalSecretKey));
        QCOMPARE(
            (*real.request(port(), "LOGIN", "CAIXA-U", Json{{"usuario", "maria"}, {"senha", "segredo"}}))["status"],
            Json("ok"));
        UdpTerminal rogue("127.0.0.2");
        QVERIFY(!rogue.handshake(port(), "CAIXA-U", "unicast", false));
        QCOMPARE(rogue.last_handshake_reply["message"], Json(NetworkServer::kMsgTerminalInUse));
        const std::string id = new_request_id();
        rogue.send(port(), make_udp_handshake(id, kTestToken, "CAIXA-U", "unicast", std::string(64, 'a')));
        std::optional<Json> made_up = rogue.recv();
        QVERIFY(made_up);
        QCOMPARE((*made_up)["message"], Json(NetworkServer::kMsgTerminalInUse));
        QVERIFY(!made_up->contains(kTerminalSecretKey));
        UdpTerminal moved("127.0.0.2"); // the terminal itself, from a new address
        QVERIFY(moved.handshake(port(), "CAIXA-U"));
        QVERIFY(!moved.last_handshake_reply.contains(kTerminalSecretKey));

        TcpTerminal tcp(server->port());
        QVERIFY(tcp.handshake("CAIXA-T"));
        UdpTerminal over_tcp("127.0.0.3");
        QVERIFY(!over_tcp.handshake(port(), "CAIXA-T", "unicast", false));
        QCOMPARE(over_tcp.last_handshake_reply["message"], Json(NetworkServer::kMsgTerminalInUse));
    }

    // Handshakes whose source address is forged to a terminal's, with the key but a wrong token,
    // lock only the forged binding: the terminal still connects over TCP and over UDP.
    void forged_failed_handshakes_do_not_lock_the_terminal_out()
    {
        UdpTerminal real;
        QVERIFY(real.handshake(port(), "CAIXA-1"));
        UdpTerminal forger("127.0.0.1");
        for (int i = 0; i < 11; ++i)
            forger.send(port(), make_udp_handshake(new_request_id(), "token-errado", "CAIXA-1", "unicast"));
        forger.sock.set_recv_timeout(1500ms);
        while (forger.recv()) { } // answered until that binding is locked
        QVERIFY(real.handshake(port(), "CAIXA-1"));
        UdpTerminal next; // the terminal's next socket
        QVERIFY(next.handshake(port(), "CAIXA-1"));
        TcpTerminal tcp(server->port());
        QVERIFY(tcp.handshake("CAIXA-2"));
        QCOMPARE(tcp.login("maria", "segredo")["status"], Json("ok"));
    }

    // One limiter for every console line about a UDP handshake: a flood from one source writes
    // at most one line a minute, whatever the handshakes' outcome.
    void handshake_lines_are_limited()
    {
        ConsoleCapture cap;
        UdpTerminal u;
        for (int i = 0; i < 200; ++i) {
            const std::string id = new_request_id();
            u.send(port(), make_udp_handshake(id, kTestToken, "U1", "unicast"));
            QVERIFY2(u.recv(), "the answer to each handshake");
        }
        for (int i = 0; i < 50; ++i) {
            u.send(port(), make_request(new_request_id(), "GET_PRODUCTS", "SEM-HANDSHAKE", Json::object()));
            QVERIFY2(u.recv(), "the refusal of each request without a handshake");
        }
        QCOMPARE(cap.count("[SERVIDOR UDP] ✅ Terminal via UDP-unicast: U1"), 1);
        QVERIFY(cap.count("[SERVIDOR UDP] ⛔ Sem handshake") <= 1);
    }

    // The window of datagrams seen lives in memory: one sealed before the station's last start is
    // refused after it, not taken once more.
    void datagram_from_before_the_start_is_refused()
    {
        UdpTerminal u;
        QVERIFY(u.handshake(port(), "U1"));
        const std::string captured = u.seal(make_udp_handshake(new_request_id(), kTestToken, "U1", "unicast"));
        const std::string captured_login =
            u.seal(make_request(new_request_id(), "LOGIN", "U1", Json{{"usuario", "maria"}, {"senha", "segredo"}}));
        std::this_thread::sleep_for(20ms);
        ConsoleCapture cap;
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), loopback_options());
        server->start();
        u.sock.set_recv_timeout(700ms);
        u.send_raw(port(), captured);
        u.send_raw(port(), captured_login);
        QVERIFY(!u.recv());
        QVERIFY(!sm->is_logged_in("1"));
        QTRY_VERIFY(cap.contains("(anterior ao início da estação)"));
        u.sock.set_recv_timeout(3000ms);
        QVERIFY(u.handshake(port(), "U1"));
    }

    // Handshakes under made-up identifiers without the key never reach the table of bindings, so
    // however many come, a real terminal's binding stays.
    void unkeyed_handshake_flood_leaves_a_real_terminal_working()
    {
        NetworkServerOptions o = loopback_options();
        o.max_udp_bindings = 16;
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), o);
        server->start();
        ConsoleCapture cap;
        UdpTerminal real;
        QVERIFY(real.handshake(port(), "CAIXA-REAL"));
        UdpTerminal flood("127.0.0.1", "chave-errada-000000");
        for (int i = 0; i < 1100; ++i) {
            const Json hs = make_udp_handshake(new_request_id(), kTestToken, "FAKE-" + std::to_string(i), "unicast");
            flood.send_raw(port(), i % 2 ? encode_body(hs) : flood.seal(hs));
        }
        flood.sock.set_recv_timeout(300ms);
        QVERIFY(!flood.recv());
        QCOMPARE(flood.unopened, 0);
        std::optional<Json> r = real.request(port(), "GET_CASH_STATUS", "CAIXA-REAL");
        QVERIFY(r);
        QCOMPARE((*r)["status"], Json("ok"));
        QCOMPARE(cap.count("[SERVIDOR UDP] ⛔ Datagrama rejeitado"), 1);
    }

    // The key is read for each datagram: after a new key, the old one no longer opens and the
    // new one does, without a restart.
    void a_new_key_takes_effect_without_a_restart()
    {
        open_main_settings()->setValue(kStationTokenKey, "chave-antiga-000001");
        NetworkServerOptions o = loopback_options();
        o.token.reset();
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), o);
        server->start();
        UdpTerminal before("127.0.0.1", "chave-antiga-000001");
        QVERIFY(before.handshake(port(), "U1"));
        open_main_settings()->setValue(kStationTokenKey, "chave-nova-00000002");
        before.sock.set_recv_timeout(700ms);
        QVERIFY(!before.request(port(), "GET_CASH_STATUS", "U1"));
        UdpTerminal after("127.0.0.1", "chave-nova-00000002");
        QVERIFY(after.handshake(port(), "U2"));
        open_main_settings()->remove(kStationTokenKey);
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
