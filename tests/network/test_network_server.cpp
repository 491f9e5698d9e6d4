// The station server over TCP: construction, handshake, bad frames, sign-in rules, local entry.
#include "support/test_support.h"
#include "support/console_capture.h"
#include "support/server_test_support.h"

#include "processor/principal_event_bus.h"

#include <atomic>
#include <thread>

using namespace pdv;
using namespace pdv::test;

// Drives a running station server through loopback sockets and checks the replies, console lines,
// registered sessions and database rows that come out. Before a test, init builds a fresh shop
// database, session registry and server; cleanup takes them down in the opposite order. The usual
// path is a terminal that connects, sends a handshake with the shared token, perhaps signs in, and
// then sends requests; a few tests call the server object directly. Server threads finish some
// work after a reply or a close, so the checks that depend on it retry for a while instead of
// looking once.
class TestNetworkServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ShopDb> db;
    // The server gets this registry as a raw pointer, so the registry must outlive it. Declaring
    // it before the server keeps that true in plain member destruction too.
    std::unique_ptr<SessionManager> sm;
    std::unique_ptr<NetworkServer> server;

    // Accepts a null registry. The assignment destroys a previous server only after the new one
    // has been constructed, so a test that wants the old one gone first resets it itself, as
    // server_without_registry does.
    void start_server(SessionManager* registry)
    {
        // Port 0 lets the system pick a free port, which the tests read back through
        // server->port().
        server = std::make_unique<NetworkServer>(db->path(), 0, registry, loopback_options());
        server->start();
    }

    // Looks at a copy of the list taken at this moment. A terminal may enter or leave it slightly
    // after its reply or close, so the callers wait for the change first or retry.
    bool has_terminal(const std::string& id)
    {
        const auto ids = server->broadcaster().terminals();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

private slots:
    // Qt Test calls this before every test function and again for every data row, so no session,
    // user or connection carries over from one row to the next.
    void init()
    {
        db = std::make_unique<ShopDb>();
        db->add_user("maria", "segredo", "Maria", "OPERADOR", Value("PDV,ESTOQUE"));
        db->add_user("admin", "adm123", "Chefe", "ADMIN", Value("*"));
        SessionManager::Options o;
        // With no background cleanup in the registry, a session that disappears during a test did
        // so through a logout or an ended connection.
        o.start_cleanup_thread = false;
        sm = std::make_unique<SessionManager>(o);
        // The "station's own id" row of handshake_refusals presents this same text and expects it
        // to be refused as reserved.
        sm->set_local_terminal_id("PC-PRINCIPAL");
        start_server(sm.get());
    }
    void cleanup()
    {
        // The server goes first because it works with the registry by pointer and with the
        // database by path; both must still be there while its threads end.
        server.reset();
        sm.reset();
        db.reset();
    }

    // Makes the constructor fail by giving it a port that is already taken, then checks that the
    // processor thread had ended by the time the exception arrived.
    void construction_failure_stops_processor()
    {
        Socket holder = Socket::tcp();
        holder.set_reuse_address(true);
        holder.bind("127.0.0.1", 0);
        // Listening is what makes the clash certain: on Linux, two sockets with address reuse set
        // may share a port as long as neither of them listens.
        holder.listen(1);
        const std::uint16_t busy = holder.local_address().port;
        ConsoleCapture cap;
        bool threw = false;
        try {
            NetworkServer s(db->path(), busy, nullptr, loopback_options());
        } catch (const SocketError&) {
            threw = true;
            // The processor ended before the error reached us.
            QVERIFY(cap.contains("[PROCESSOR] ⏹ Single Writer encerrado."));
        }
        // Without this flag, a constructor that succeeded would skip the catch block and the test
        // would pass without checking anything.
        QVERIFY(threw);
    }

    // The first three rows fail on the token. The last three carry the right token, so their
    // refusal can come only from the identifier.
    void handshake_refusals_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong token") << "tok-test-0123456780"
                                     << "T1"
                                     << "Token inválido.";
        QTest::newRow("short token") << "tok"
                                     << "T1"
                                     << "Token inválido.";
        QTest::newRow("missing token") << ""
                                       << "T1"
                                       << "Token inválido.";
        QTest::newRow("principal ui id") << kTestToken << "PRINCIPAL_UI" << NetworkServer::kMsgReservedId;
        QTest::newRow("principal id") << kTestToken << "PRINCIPAL" << NetworkServer::kMsgReservedId;
        QTest::newRow("station's own id") << kTestToken << "PC-PRINCIPAL" << NetworkServer::kMsgReservedId;
    }
    void handshake_refusals()
    {
        QFETCH(QString, token);
        QFETCH(QString, terminal);
        QFETCH(QString, message);
        ConsoleCapture cap;
        TcpTerminal t(server->port());
        // Built by hand rather than with the handshake helper, so that the token can be left out
        // and the raw reply compared.
        Json hs = Json{{"terminal_id", terminal.toStdString()}, {"action", "HANDSHAKE"}};
        // The "missing token" row leaves the key out of the frame altogether; it does not send an
        // empty string.
        if (!token.isEmpty())
            hs["token"] = token.toStdString();
        t.send(hs);
        Json reply = t.recv();
        // Compares the whole object, so an extra key in a refusal, such as a terminal secret,
        // would fail the test.
        QCOMPARE(reply, (Json{{"status", "error"}, {"message", message.toStdString()}}));
        QVERIFY(t.closed_by_server());
        // These checks look for something absent, so they come after the close was seen. Made
        // earlier, they could pass simply because the server had not logged anything yet.
        QVERIFY(!cap.contains("Terminal conectado"));
        QVERIFY(!cap.contains("[BROADCASTER]"));
        QVERIFY(!cap.contains(kTestToken)); // the token is never logged
        QVERIFY(server->broadcaster().terminals().empty());
    }

    // A well-formed request as the first frame is judged as a handshake: it carries no token, so
    // it gets the wrong-token answer and the connection ends.
    void request_before_handshake_is_refused()
    {
        ConsoleCapture cap;
        TcpTerminal t(server->port());
        t.send(make_request(new_request_id(), "GET_PRODUCTS", "T1", Json::object()));
        Json reply = t.recv();
        QCOMPARE(reply["status"], Json("error"));
        QCOMPARE(reply["message"], Json("Token inválido."));
        QVERIFY(t.closed_by_server());
        // The expected text stops after the address because the client's port, which the system
        // picks, differs from run to run.
        QVERIFY(cap.contains("[SERVIDOR TCP] ⛔ Token inválido: ('127.0.0.1', "));
    }

    void handshake_accepted_and_default_identifier()
    {
        TcpTerminal named(server->port());
        QVERIFY(named.handshake("CAIXA-2"));
        TcpTerminal anonymous(server->port());
        // Gives no terminal_id and an action other than HANDSHAKE. The first frame is accepted on
        // its token, and the identifier falls back to TERMINAL_ plus the peer's address.
        anonymous.send(Json{{"token", kTestToken}, {"action", "PING"}});
        Json accepted = anonymous.recv();
        // The id's first keyed connection gets the terminal's own secret (64 hex digits).
        QCOMPARE(accepted.value(kTerminalSecretKey, std::string()).size(), std::size_t(64));
        // The secret cannot be known in advance, so its length is checked above and the key
        // removed before the rest is compared exactly.
        accepted.erase(kTerminalSecretKey);
        QCOMPARE(accepted, (Json{{"status", "ok"}, {"message", "Autenticado"}}));
        // The handshake reply can arrive before the broadcaster lists the connection, hence the
        // retry.
        QTRY_COMPARE(server->broadcaster().terminals().size(), size_t(2));
        QVERIFY(has_terminal("TERMINAL_127.0.0.1"));
        // After the handshake a connection may stay silent: it is not closed.
        named.sock.set_recv_timeout(1500ms);
        QVERIFY(!named.closed_by_server());
    }

    // Frames that must end the connection without a reply, in the handshake or after it, while
    // another terminal goes on being served.
    void bad_frames_data()
    {
        QTest::addColumn<bool>("after_handshake");
        QTest::addColumn<QByteArray>("bytes");
        // Puts the four-byte big-endian length before a body, so these rows have a correct header
        // and fail on their content. The nine bytes of "[1, 2, 3]" get the header 00 00 00 09.
        auto frame = [](const QByteArray& body) {
            QByteArray h(4, '\0');
            const auto n = static_cast<quint32>(body.size());
            h[0] = char(n >> 24);
            h[1] = char(n >> 16);
            h[2] = char(n >> 8);
            h[3] = char(n);
            return h + body;
        };
        // The explicit sizes matter: built from a plain C string, the headers below that begin
        // with a zero byte would come out empty.
        const QByteArray huge("\xff\xff\xff\xff", 4);
        // Announces 0x64 = 100 bytes but brings 60, so 40 never come.
        const QByteArray truncated = QByteArray("\x00\x00\x00\x64", 4) + QByteArray(60, 'x');
        // This frame and the next are a header with no body, so the server has to refuse them on
        // the announced length alone, without waiting for the data.
        const QByteArray over_handshake_cap = QByteArray("\x00\x01\x00\x01", 4); // 64 KiB + 1
        const QByteArray over_cap = QByteArray("\x01\x00\x00\x01", 4); // 16 MiB + 1
        // Six kinds of frame in two phases give twelve rows; the four added below belong to one
        // phase each.
        for (bool after : {false, true}) {
            const char* phase = after ? "after handshake" : "as handshake";
            QTest::newRow(QByteArray("4 GiB length, ").append(phase)) << after << huge;
            QTest::newRow(QByteArray("truncated, ").append(phase)) << after << truncated;
            QTest::newRow(QByteArray("not JSON, ").append(phase)) << after << frame("{\"token\": ");
            // The bytes ff and fe never occur in UTF-8, while the JSON around them is well formed,
            // so the encoding is the sole fault.
            QTest::newRow(QByteArray("not UTF-8, ").append(phase)) << after << frame("{\"a\": \"\xff\xfe\"}");
            QTest::newRow(QByteArray("JSON array, ").append(phase)) << after << frame("[1, 2, 3]");
            QTest::newRow(QByteArray("zero length, ").append(phase)) << after << QByteArray(4, '\0');
        }
        // Apart from its nesting this is an acceptable frame, with the right token and a known
        // action, so the depth must be what ends the connection.
        auto deep = [&](int levels) {
            return frame(QByteArray("{\"token\": \"") + kTestToken
                         + "\", \"action\": \"GET_PRODUCTS\", \"payload\": {\"a\": " + QByteArray(levels, '[')
                         + QByteArray(levels, ']') + "}}");
        };
        // 30000 levels make 60000 brackets, which keeps the frame under the 64 KiB handshake cap.
        // The 300000 levels of the next row make about 600 KB, far below the 16 MiB frame cap.
        QTest::newRow("deep nesting, as handshake") << false << deep(30000);
        QTest::newRow("deep nesting, after handshake") << true << deep(300000);
        // Tried in the handshake phase alone, because 64 KiB + 1 is a permitted length once the
        // handshake is done.
        QTest::newRow("over handshake cap") << false << over_handshake_cap;
        QTest::newRow("over frame cap") << true << over_cap;
    }
    // The bystander connects first and is asked for a PING last, so a bad frame that harmed the
    // whole server, not just its own connection, would show up.
    void bad_frames()
    {
        QFETCH(bool, after_handshake);
        QFETCH(QByteArray, bytes);
        TcpTerminal other(server->port());
        QVERIFY(other.handshake("OUTRO"));

        TcpTerminal bad(server->port());
        if (after_handshake)
            QVERIFY(bad.handshake("RUIM"));
        bad.send_raw(bytes.toStdString());
        // Picks out the truncated row: its 64 bytes are fewer than the 104 that its header
        // promises, and no other row starts with that header. Without the shutdown the server
        // would still be waiting for the other 40 bytes.
        if (bytes.size() < 4 + 100 && bytes.startsWith(QByteArray("\x00\x00\x00\x64", 4)))
            bad.sock.shutdown(); // the truncated frame ends with the peer's close
        QVERIFY(bad.closed_by_server());
        if (after_handshake)
            QTRY_VERIFY(!has_terminal("RUIM"));
        // The other terminal is still served.
        QCOMPARE(other.request("PING")["message"], Json("Pong"));
    }

    void login_heartbeat_and_logout()
    {
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        // Spaces around and inside the login are dropped and its case is ignored, so "  Ma ria "
        // finds maria; the password is trimmed at both ends.
        Json ok = t.login("  Ma ria ", " segredo "); // the login as every writer stores it
        std::vector<std::string> keys;
        for (auto it = ok.begin(); it != ok.end(); ++it)
            keys.push_back(it.key());
        // The order counts as well as the names. It is not alphabetical, so it also relies on Json
        // keeping keys in insertion order; the request's id is added last.
        QCOMPARE(keys, (std::vector<std::string>{"status", "user_id", "nome", "permissoes", "session_id", "id"}));
        QCOMPARE(ok["status"], Json("ok"));
        QCOMPARE(ok["nome"], Json("Maria"));
        QCOMPARE(ok["permissoes"], Json("PDV,ESTOQUE"));
        // The conversion throws if the reply holds a number, so this also requires user_id to be
        // sent as text.
        const std::string uid = ok["user_id"];
        const std::string sid = ok["session_id"];
        QCOMPARE(t.request("PING", Json{{"user_id", uid}, {"session_id", sid}})["message"], Json("Pong"));
        // A wrong session_id gets an answer, not a disconnection, and does not end the real
        // session: the next sign-in still finds it open.
        QCOMPARE(t.request("PING", Json{{"user_id", uid}, {"session_id", "x"}})["message"], Json("Sessão expirada."));

        // One session per user, also from the same terminal.
        QCOMPARE(t.login("maria", "segredo")["message"],
            Json("'Maria' já está com a sessão aberta no terminal 127.0.0.1. Saia da sessão lá antes de entrar aqui."));
        TcpTerminal t2(server->port());
        QVERIFY(t2.handshake("T2"));
        // The message names the holder's address and not its identifier T1, so T2 reads the same
        // text as T1 did.
        QCOMPARE(t2.login("maria", "segredo")["message"],
            Json("'Maria' já está com a sessão aberta no terminal 127.0.0.1. Saia da sessão lá antes de entrar aqui."));
        // LOGOUT ends only the session of the connection that sends it.
        Json refused = t2.request("LOGOUT", Json{{"user_id", uid}});
        QCOMPARE(refused["status"], Json("error"));
        QVERIFY(sm->is_logged_in(uid));
        // A logout that names nobody, on a connection with no sign-in, is answered ok and changes
        // nothing.
        Json empty = t2.request("LOGOUT", Json::object());
        QCOMPARE(empty["status"], Json("ok"));
        QVERIFY(!empty.contains("message"));
        QCOMPARE(t.request("LOGOUT", Json{{"user_id", uid}})["status"], Json("ok"));
        QVERIFY(!sm->is_logged_in(uid));
    }

    // The blank password is three spaces, which trimming turns into an empty one. The "not admin"
    // row has the right password, so the requested role is what fails it.
    void login_refusals_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("funcao");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty password") << "maria"
                                        << "   "
                                        << ""
                                        << "Usuário e senha são obrigatórios.";
        QTest::newRow("wrong password") << "maria"
                                        << "x"
                                        << ""
                                        << "Usuário ou senha incorretos.";
        QTest::newRow("not admin") << "maria"
                                   << "segredo"
                                   << "ADMINISTRADOR"
                                   << "Sem privilégios de Administrador.";
        QTest::newRow("deactivated") << "inativo"
                                     << "abc"
                                     << ""
                                     << "Usuário desativado.";
    }
    void login_refusals()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        QFETCH(QString, funcao);
        QFETCH(QString, message);
        // The final 0 stores the account as inactive. Adding it for every row is harmless, since
        // each row has a fresh database.
        db->add_user("inativo", "abc", "Ex", "OPERADOR", Value(), 0);
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        Json r = t.request("LOGIN",
            Json{{"usuario", usuario.toStdString()}, {"senha", senha.toStdString()}, {"funcao", funcao.toStdString()}});
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(r["message"], Json(message.toStdString()));
        // A refused sign-in must not leave a session behind, or the user would then be told that
        // one is already open.
        QVERIFY(sm->get_all_sessions().empty());
    }

    // The stored role, activity and permissions against the asked role, on the sign-in answer.
    void login_stored_columns_data()
    {
        QTest::addColumn<QString>("funcao"); // "<null>": NULL
        QTest::addColumn<int>("ativo"); // -1: NULL
        QTest::addColumn<bool>("null_acessos");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("message"); // empty: signed in
        QTest::newRow("manager asks admin") << "GERENTE" << 1 << false << "abc"
                                            << "ADMINISTRADOR"
                                            << "Sem privilégios de Administrador.";
        QTest::newRow("NULL role asks admin") << "<null>" << 1 << false << "abc"
                                              << "ADMINISTRADOR"
                                              << "Sem privilégios de Administrador.";
        // The stored role is ADMIN while the requested one is ADMINISTRADOR: two spellings that
        // the sign-in must match up.
        QTest::newRow("admin asks admin") << "ADMIN" << 1 << false << "abc"
                                          << "ADMINISTRADOR"
                                          << "";
        // The role check depends on the exact upper-case word, so this operator signs in as if no
        // role had been asked for.
        QTest::newRow("lower-case ask has no effect") << "OPERADOR" << 1 << false << "abc"
                                                      << "administrador"
                                                      << "";
        QTest::newRow("NULL activity") << "OPERADOR" << -1 << false << "abc"
                                       << ""
                                       << "Usuário desativado.";
        // The password is judged before the activity flag: a wrong one on an inactive account gets
        // the general answer, not the one about deactivation.
        QTest::newRow("deactivated, wrong password") << "OPERADOR" << 0 << false << "x"
                                                     << ""
                                                     << "Usuário ou senha incorretos.";
        QTest::newRow("NULL permissions") << "OPERADOR" << 1 << true << "abc"
                                          << ""
                                          << "";
    }
    // Calls the sign-in directly instead of through a socket. The reply then has no request id,
    // which lets the refusals be compared as whole objects.
    void login_stored_columns()
    {
        QFETCH(QString, funcao);
        QFETCH(int, ativo);
        QFETCH(bool, null_acessos);
        QFETCH(QString, senha);
        QFETCH(QString, asked);
        QFETCH(QString, message);
        {
            Connection c(db->path());
            c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, ?)",
                {std::string("Rui"), std::string("rui"), hash_senha(QStringLiteral("abc")).toStdString(),
                    funcao == "<null>" ? Value() : Value(funcao.toStdString()),
                    null_acessos ? Value() : Value(std::string("PDV")), ativo < 0 ? Value() : Value(ativo)});
            // The server reads through a connection of its own, so the row must be committed
            // before the sign-in or it would not be found.
            c.commit();
        }
        const Json r = server->_process_login(
            Json{{"usuario", "rui"}, {"senha", senha.toStdString()}, {"funcao", asked.toStdString()}}, "T1");
        if (message.isEmpty()) {
            QCOMPARE(r["status"], Json("ok"));
            // A NULL in the permissions column reaches the terminal as JSON null, not as an empty
            // string.
            QCOMPARE(r["permissoes"], null_acessos ? Json() : Json("PDV"));
        } else {
            QCOMPARE(r, (Json{{"status", "error"}, {"message", message.toStdString()}}));
            QVERIFY(sm->get_all_sessions().empty());
        }
    }

    // A PING whose payload is not an object is a failure of the loop, not an answer.
    void ping_with_a_bad_payload_ends_the_connection()
    {
        ConsoleCapture cap;
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        t.send(Json{{"id", "p1"}, {"action", "PING"}, {"payload", Json::array({1})}});
        QVERIFY(t.closed_by_server());
        // The text after the colon is the error's own and is left unchecked. The line expected
        // next shows that the usual disconnection steps still run after the failure.
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] Erro no loop de T1: "));
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] Terminal desconectado: T1"));
    }

    void write_without_sign_in_is_refused()
    {
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        // The sale adds up (1 x 5.0, paid with 5.0), so the missing sign-in is the reason left for
        // refusing it.
        const Json sale{{"itens", Json::array({Json{{"id", 1}, {"qtd", 1}, {"preco", 5.0}}})}, {"total", 5.0},
            {"pagamentos", Json::array({Json{{"tipo", "Dinheiro"}, {"valor", 5.0}}})}};
        // Besides writes, the list has client reads, a second handshake and an empty action. They
        // all get the same refusal, so needing a sign-in is the default and the open reads are the
        // exceptions.
        for (const char* action : {"FINALIZE_SALE", "OPEN_CASH", "GET_CLIENTS", "FIND_CLIENT", "HANDSHAKE", ""}) {
            Json r = t.request(action, sale);
            QCOMPARE(r["status"], Json("error"));
            QCOMPARE(r["message"], Json(NetworkServer::kMsgNotSignedIn));
            QVERIFY(reply_not_looked_up(r)); // the request processor never saw it
        }
        QCOMPARE(db->count("vendas"), 0LL);
        QCOMPARE(db->count("caixa_sessoes"), 0LL);
        // Catalogue and settings reads are served before a sign-in.
        QCOMPARE(t.request("GET_PRODUCTS")["status"], Json("ok"));
        QCOMPARE(t.request("GET_CASH_STATUS")["status"], Json("ok"));
        // A session that ended no longer authorises requests.
        Json ok = t.login("maria", "segredo");
        // Ends the session in the registry without telling the connection. The refusal that
        // follows shows that the server consults the registry for a request and does not rely on
        // the earlier sign-in.
        sm->logout(ok["user_id"]);
        QCOMPARE(t.request("OPEN_CASH", Json{{"valor_inicial", 10}})["message"], Json(NetworkServer::kMsgNotSignedIn));
        QCOMPARE(db->count("caixa_sessoes"), 0LL);
    }

    void operator_of_a_write_is_the_signed_in_user()
    {
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        Json ok = t.login("maria", "segredo");
        // The payload claims operator 999, but the row must carry the id of the user signed in on
        // this connection.
        Json r = t.request("OPEN_CASH", Json{{"valor_inicial", 50}, {"operador_id", 999}});
        QCOMPARE(r["status"], Json("ok"));
        Connection c(db->path());
        QCOMPARE(
            c.scalar("SELECT operador_abertura_id FROM caixa_sessoes").as_text(), ok["user_id"].get<std::string>());
    }

    void user_actions_from_a_terminal_are_refused()
    {
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        // Signs in as an administrator with all permissions, so the refusals below cannot be put
        // down to missing rights.
        QCOMPARE(t.login("admin", "adm123")["status"], Json("ok"));
        const long long users = db->count("usuarios");
        const Json add{{"nome", "Novo"}, {"usuario", "novo"}, {"senha", "123"}, {"funcao", "ADMIN"}};
        for (const char* action : {"ADD_USER", "UPDATE_USER", "DELETE_USER", "RECOVER_CASH"}) {
            Json r = t.request(action, add);
            QCOMPARE(r["status"], Json("error"));
        }
        QCOMPARE(db->count("usuarios"), users);
    }

    // Two connections share the identifier T1 but have different users, so cleaning up by
    // identifier instead of by connection would take the newer one down with the older.
    void reconnection_keeps_the_newer_connection()
    {
        auto first = std::make_unique<TcpTerminal>(server->port());
        QVERIFY(first->handshake("T1"));
        Json ok = first->login("maria", "segredo");
        QCOMPARE(ok["status"], Json("ok"));
        TcpTerminal second(server->port());
        QVERIFY(second.handshake("T1"));
        Json adm = second.login("admin", "adm123");
        QCOMPARE(adm["status"], Json("ok"));
        first.reset(); // the older connection ends
        QTRY_VERIFY(!sm->is_logged_in(ok["user_id"]));
        QVERIFY(sm->is_logged_in(adm["user_id"]));
        // T1 must be listed exactly once: the end of the older connection may not remove the newer
        // one's entry.
        QCOMPARE(server->broadcaster().terminals(), std::vector<std::string>{"T1"});
        QCOMPARE(second.request("GET_CLIENTS")["status"], Json("ok"));
    }

    void closing_ends_sessions_quietly()
    {
        ConsoleCapture cap;
        {
            TcpTerminal t(server->port());
            QVERIFY(t.handshake("T9"));
            QCOMPARE(t.login("maria", "segredo")["status"], Json("ok"));
        }
        QTRY_VERIFY(sm->get_all_sessions().empty());
        QTRY_VERIFY(cap.contains("[SERVIDOR TCP] Terminal desconectado: T9"));
        // Checked without a further wait, which relies on the release being logged before the
        // disconnection line awaited above.
        QVERIFY(
            cap.contains("[SESSION MANAGER] 🔌 Terminal 'T9' desconectou — sessão de 'Maria' liberada imediatamente."));
        QVERIFY(!cap.contains("Erro no loop"));
    }

    // The callback runs on the processor's thread while the test waits on its own, which is why
    // both flags are atomic.
    void push_local_and_settings()
    {
        std::atomic<bool> called{false};
        std::atomic<bool> on_processor_thread{false};
        const auto gui = std::this_thread::get_id();
        const std::string id = server->push_local("GET_CASH_STATUS", Json::object(), [&](const Json& reply) {
            // Stored before the other flag, so once the test sees called as true this result is
            // already final.
            on_processor_thread = std::this_thread::get_id() != gui && reply["status"] == "ok";
            called = true;
        });
        // 36 characters is the length of a UUID in its usual text form with hyphens.
        QCOMPARE(id.size(), size_t(36));
        QTRY_VERIFY(called.load());
        QVERIFY(on_processor_thread.load());

        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        QCOMPARE(t.request("GET_CASH_STATUS")["modo_caixa_ativo"], Json(true));
        // Changes made through the running server must appear in the next status reply, with no
        // restart or reconnection.
        server->update_settings("modo_caixa_ativo", false);
        server->update_settings("nome_personalizado_pdv", "Loja Azul");
        Json st = t.request("GET_CASH_STATUS");
        QCOMPARE(st["modo_caixa_ativo"], Json(false));
        QCOMPARE(st["nome_personalizado_pdv"], Json("Loja Azul"));
    }

    void events_reach_terminals_and_the_bus()
    {
        QStringList local;
        // Passing this as context delivers the signal on the test's own thread, so the list is not
        // touched from another one. Delivery may need the event loop, which the retry below keeps
        // running.
        connect(server->event_bus(), &PrincipalEventBus::eventoLocal, this,
            [&](const QString& ev, const QString&) { local << ev; });
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        QVERIFY(t.login("maria", "segredo")["status"] == "ok");
        QCOMPARE(t.request("OPEN_CASH", Json{{"valor_inicial", 10}})["status"], Json("ok"));
        // The event is a frame of its own after the reply, and it also reaches the terminal that
        // caused it.
        Json ev = t.recv();
        QCOMPARE(ev["event"], Json("CAIXA_ALTERADO"));
        QTRY_COMPARE(local, QStringList{"CAIXA_ALTERADO"});
    }

    // With no registry there is no session id to check, so PING accepts an invented one, but the
    // connection still remembers its sign-in: client reads work until the logout and are refused
    // after it.
    void server_without_registry()
    {
        server.reset();
        start_server(nullptr);
        TcpTerminal t(server->port());
        QVERIFY(t.handshake("T1"));
        Json ok = t.login("maria", "segredo");
        QCOMPARE(ok["status"], Json("ok"));
        QVERIFY(ok["session_id"].is_null());
        QCOMPARE(t.request("PING", Json{{"user_id", "1"}, {"session_id", "x"}})["message"], Json("Pong"));
        QCOMPARE(t.request("GET_CLIENTS")["status"], Json("ok"));
        QCOMPARE(t.request("LOGOUT", Json{{"user_id", ok["user_id"]}})["status"], Json("ok"));
        QCOMPARE(t.request("GET_CLIENTS")["message"], Json(NetworkServer::kMsgNotSignedIn));
    }

    void stop_refuses_new_connections()
    {
        TcpTerminal kept(server->port());
        QVERIFY(kept.handshake("T1"));
        const std::uint16_t port = server->port();
        server->stop();
        QTest::qWait(100);
        bool refused = false;
        // The refusal may show up when connecting, sending or receiving, depending on how far the
        // system lets the connection get, so one try block covers all three steps.
        try {
            TcpTerminal late(port, 1000ms);
            late.send(make_tcp_handshake(kTestToken, "T2"));
            late.recv();
        } catch (...) {
            refused = true;
        }
        QVERIFY(refused);
        // A connected terminal keeps its connection; its inline answers still come.
        QCOMPARE(kept.request("PING")["message"], Json("Pong"));
    }
};

PDV_TEST_MAIN(TestNetworkServer)
#include "test_network_server.moc"
