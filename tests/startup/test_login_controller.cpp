/*
 * Exercises LoginController along its two sign-in paths: against the local user table, optionally
 * through a SessionManager registry, and through a network client when the stored mode is
 * TERMINAL. Either path ends in loginSucesso or loginErro and, on success, fills the static
 * Session, so the cases check the signal and the held data together. Registration of the first
 * administrator and the remembered login and role are covered as well. Each case builds the
 * controller on a new database path before adding users, and local sign-ins are awaited with an
 * event loop because they answer later.
 */
#include "support/test_support.h"
#include "support/queued_spy.h"

#include "startup/login_controller.h"
#include "startup/session.h"
#include "core/password.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/session_manager.h"

#include <QSignalSpy>
#include <atomic>

using pdv::test::QueuedSpy;

using namespace pdv;

namespace {

// Holds copies of one call's arguments, so the request can be checked after autenticar() has
// returned. The tests that record requests leave the callback uncalled, so those sign-ins stay
// unanswered.
struct SentRequest {
    std::string action;
    Json payload;
    LoginReplyCallback callback;
};

// A registry without its clean-up thread, on a clock the test moves (`now`, seconds).
SessionManager::Options manual_registry(std::atomic<double>* now = nullptr)
{
    SessionManager::Options o;
    // Without the thread, sessions expire just when a test calls run_cleanup_pass(), not at some
    // moment in the middle of a check.
    o.start_cleanup_thread = false;
    // Static because the clock keeps a pointer to it after this function returns. For the same
    // reason an atomic passed in by the caller has to outlive the registry.
    static std::atomic<double> fixed{1000.0};
    std::atomic<double>* t = now ? now : &fixed;
    o.clock = [t] { return t->load(); };
    return o;
}

// Empty text removes the key, which is the state before a mode has been chosen, instead of storing
// an empty value. The sync() makes the change visible to the handles the controller opens.
void set_mode(const QString& mode)
{
    auto s = open_main_settings();
    if (mode.isEmpty())
        s->remove("modo_operacao");
    else
        s->setValue("modo_operacao", mode);
    s->sync();
}

} // namespace

class TestLoginController : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Raised in init(), which Qt Test also runs before each data row, so rows get db1.db, db2.db
    // and so on and share no users.
    int counter = 0;
    QString db_path;

    // Inserts a user directly, bypassing the controller's validation, so inactive users and users
    // without a name can be set up. It creates no table: build the LoginController on the same
    // path first. The login is stored as given, so pass it already normalized, such as "caixaum".
    void add_user(const QString& nome, const QString& usuario, const QString& senha, const QString& funcao,
        const QString& acessos, int ativo)
    {
        Connection c(db_path.toStdString());
        // A null QString becomes SQL NULL, while an empty but non-null one would be stored as
        // empty text. The password goes in hashed, as the sign-in expects to find it.
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?,?,?,?,?,?)",
            {nome.isNull() ? Value() : Value(nome.toStdString()), usuario.toStdString(),
                hash_senha(senha).toStdString(), funcao.toStdString(), acessos.toStdString(), ativo});
        // Other connections see the row only once it is committed.
        c.commit();
    }

    long long count_users()
    {
        Connection c(db_path.toStdString());
        return c.scalar("SELECT COUNT(*) FROM usuarios").as_int();
    }

private slots:
    void init()
    {
        db_path = dir.filePath(QStringLiteral("db%1.db").arg(++counter));
        set_mode(QString());
        // Session is static and would otherwise carry the user of the previous case into this one.
        Session::dados(QVariantMap());
    }

    void empty_fields_refused_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::newRow("both empty") << ""
                                    << "";
        QTest::newRow("login empty") << ""
                                     << "1234";
        QTest::newRow("password empty") << "admin"
                                        << "";
    }
    void empty_fields_refused()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        LoginController c(db_path);
        std::vector<SentRequest> sent;
        c.set_network_client(this, [&](const std::string& a, const Json& p, LoginReplyCallback cb) {
            sent.push_back({a, p, cb});
            return std::string("id");
        });
        // The terminal mode and a client are both in place, so an empty list of requests shows
        // that the check on the fields comes before anything is sent.
        set_mode("TERMINAL");
        QSignalSpy erro(&c, &LoginController::loginErro);
        QSignalSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar(usuario, senha, "OPERADOR");
        // Read straight after the call with no event loop in between, so the signal has to be
        // emitted inside autenticar().
        QCOMPARE(erro.count(), 1); // synchronous
        QCOMPARE(erro.at(0).at(0).toString(), QStringLiteral("Preencha todos os campos."));
        QVERIFY(sent.empty());
        QCOMPARE(ok.count(), 0);
    }

    void local_sign_in_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << "caixaum"
                               << "Senha 1" << true;
        // The login loses its outer spaces, its inner space and its capitals: "  Caixa Um " is
        // looked up as "caixaum".
        QTest::newRow("case, outer and inner spaces in login") << "  Caixa Um "
                                                               << "Senha 1" << true;
        // Outer spaces of the password are dropped, but case and inner spaces count, as the next
        // two rows show.
        QTest::newRow("password with outer spaces") << "caixaum"
                                                    << "  Senha 1 " << true;
        QTest::newRow("password case differs") << "caixaum"
                                               << "senha 1" << false;
        QTest::newRow("password inner space differs") << "caixaum"
                                                      << "Senha1" << false;
        QTest::newRow("unknown login") << "ninguem"
                                       << "Senha 1" << false;
        // Spaces alone are not an empty field here: the expected answer is the wrong-credentials
        // message, not the request to fill in the fields.
        QTest::newRow("spaces-only login") << "   "
                                           << "Senha 1" << false;
        // An inactive user gets the same message as a wrong password, so the answer does not tell
        // that the account exists.
        QTest::newRow("inactive user, right password") << "inativo"
                                                       << "Senha 1" << false;
    }
    void local_sign_in()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        QFETCH(bool, accepted);
        LoginController c(db_path);
        // The first row of a new database gets id 1, which the checks on the signal and on the
        // session rely on.
        add_user("Caixa Um", "caixaum", "Senha 1", "OPERADOR", "PDV,ESTOQUE", 1);
        add_user("Inativo", "inativo", "Senha 1", "ADMIN", "*", 0);
        // A previous user is placed in the session so that a refused attempt can be shown to leave
        // it alone.
        const QVariantMap before{{"id", "99"}, {"nome", "Anterior"}};
        Session::dados(before);
        QueuedSpy erro(&c, &LoginController::loginErro);
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar(usuario, senha, "ADMINISTRADOR"); // the role asks nothing locally
        // Waits for either signal, so an unexpected outcome fails on the checks below and not on a
        // five-second timeout.
        QVERIFY(QTest::qWaitFor([&] { return ok.count() + erro.count() >= 1; }, 5000));
        // Gives a wrong second signal time to arrive before the total is checked to be exactly
        // one.
        QTest::qWait(20);
        QCOMPARE(ok.count() + erro.count(), 1);
        if (accepted) {
            QCOMPARE(ok.count(), 1);
            const auto args = ok.at(0);
            QCOMPARE(args.at(0).toString(), QStringLiteral("1"));
            QCOMPARE(args.at(1).toString(), QStringLiteral("Caixa Um"));
            QCOMPARE(args.at(2).toString(), QStringLiteral("PDV,ESTOQUE"));
            QCOMPARE(args.at(3).toInt(), 0);
            // The local path hands out no session id; a terminal sign-in passes the one from the
            // reply.
            QCOMPARE(args.at(4).toString(), QString());
            // The session holds more than the signal carries: the login and the role are checked
            // only here. The role is the stored OPERADOR, not the ADMINISTRADOR that was asked
            // for.
            const QVariantMap held = Session::dados();
            QCOMPARE(held.value("id").toString(), QStringLiteral("1"));
            QCOMPARE(held.value("usuario").toString(), QStringLiteral("caixaum"));
            QCOMPARE(held.value("funcao").toString(), QStringLiteral("OPERADOR"));
            QCOMPARE(held.value("acessos").toString(), QStringLiteral("PDV,ESTOQUE"));
        } else {
            QCOMPARE(erro.at(0).at(0).toString(), QStringLiteral("Usuário ou senha incorretos."));
            QCOMPARE(Session::dados(), before); // nothing changed
        }
    }

    void empty_name_signs_in_with_login()
    {
        LoginController c(db_path);
        // The null name is stored as NULL. The sign-in then uses the login in its place, both in
        // the signal and in the session.
        add_user(QString(), "semnome", "abcd", "OPERADOR", "PDV", 1);
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        int ok_seen = 0;
        c.autenticar("semnome", "abcd", "OPERADOR");
        QVERIFY(QTest::qWaitFor([&] { return ok.count() > ok_seen; }, 5000));
        ok_seen = ok.count();
        QCOMPARE(ok.at(0).at(1).toString(), QStringLiteral("semnome"));
        QCOMPARE(Session::dados().value("nome").toString(), QStringLiteral("semnome"));
    }

    // On the principal station: one session per user through the registry.
    void principal_single_session_data()
    {
        QTest::addColumn<QString>("holder"); // empty: nobody holds the user
        QTest::addColumn<bool>("accepted");
        QTest::newRow("free") << "" << true;
        QTest::newRow("held by a terminal") << "CAIXA-02" << false;
        // The station may take over its own entry, for example after a restart without a sign-out,
        // whereas a terminal's entry blocks it.
        QTest::newRow("held by this station") << "PRINCIPAL-PC" << true;
    }
    void principal_single_session()
    {
        QFETCH(QString, holder);
        QFETCH(bool, accepted);
        LoginController c(db_path);
        add_user("Ana", "ana", "1234", "ADMIN", "*", 1);
        SessionManager registry(manual_registry());
        // The second argument becomes the registry's local terminal id, and it is what separates
        // the station's own entries from those of terminals.
        c.set_session_manager(&registry, "PRINCIPAL-PC");
        QCOMPARE(registry.local_terminal_id(), std::string("PRINCIPAL-PC"));
        std::string old_session;
        // Registered under "1", the id that the first user of a new database receives; with
        // another id the entry would not stand in Ana's way.
        if (!holder.isEmpty())
            old_session = registry.register_login("1", "Ana", Json("*"), holder.toStdString())["session_id"];
        const QVariantMap before{{"id", "7"}, {"nome", "Outro"}};
        Session::dados(before);

        QueuedSpy erro(&c, &LoginController::loginErro);
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar("ANA", "1234", "OPERADOR");
        QVERIFY(QTest::qWaitFor([&] { return ok.count() + erro.count() == 1; }, 5000));
        const Json sessions = registry.get_all_sessions();
        // One session in either outcome: a takeover replaces the old entry instead of adding to
        // it, and a refusal adds nothing.
        QCOMPARE(sessions.size(), size_t(1));
        if (accepted) {
            QCOMPARE(ok.count(), 1);
            QCOMPARE(ok.at(0).at(4).toString(), QString()); // no session id on the local path
            QCOMPARE(sessions[0]["terminal_id"].get<std::string>(), std::string("PRINCIPAL-PC"));
            // Taking over the station's own entry gives a new session id. For the free user
            // old_session is empty, so any id passes.
            QVERIFY(sessions[0]["session_id"].get<std::string>() != old_session);
            QCOMPARE(Session::dados().value("nome").toString(), QStringLiteral("Ana"));
        } else {
            QCOMPARE(
                erro.at(0).at(0).toString(), QStringLiteral("'Ana' já está com a sessão aberta no terminal CAIXA-02. "
                                                            "Saia da sessão lá antes de entrar aqui."));
            // The refused attempt must leave the terminal's entry as it was, session id included.
            QCOMPARE(sessions[0]["terminal_id"].get<std::string>(), std::string("CAIXA-02"));
            QCOMPARE(sessions[0]["session_id"].get<std::string>(), old_session);
            QCOMPARE(Session::dados(), before);
        }
    }

    void logout_local_frees_the_registry_entry()
    {
        LoginController c(db_path);
        add_user("Ana", "ana", "1234", "ADMIN", "*", 1);
        SessionManager registry(manual_registry());
        c.set_session_manager(&registry, "PRINCIPAL-PC");
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        // Signals already seen. The second sign-in must wait for a count above this, because
        // waiting for one signal would succeed at once on the first sign-in's.
        int ok_seen = 0;
        c.autenticar("ana", "1234", "ADMINISTRADOR");
        QVERIFY(QTest::qWaitFor([&] { return ok.count() > ok_seen; }, 5000));
        ok_seen = ok.count();
        QVERIFY(registry.is_logged_in("1"));
        // An empty user id is ignored: the entry stays in the registry.
        c.logout_local(QString()); // nothing
        QVERIFY(registry.is_logged_in("1"));
        c.logout_local("1");
        QVERIFY(!registry.is_logged_in("1"));
        // One call clears both places, the registry entry and the session data.
        QVERIFY(Session::dados().isEmpty());
        // Signing in again works after the sign-out.
        c.autenticar("ana", "1234", "ADMINISTRADOR");
        QVERIFY(QTest::qWaitFor([&] { return ok.count() > ok_seen; }, 5000));
        ok_seen = ok.count();
        QVERIFY(registry.is_logged_in("1"));
    }

    // The principal station's own sign-in gets no heartbeat, yet lasts until logout_local; a
    // terminal's idle session expires on the same clean-up pass.
    void principal_own_sign_in_outlives_the_heartbeat_timeout()
    {
        LoginController c(db_path);
        add_user("Ana", "ana", "1234", "ADMIN", "*", 1);
        // Declared before the registry, whose clock reads it through a pointer, so it is destroyed
        // after the registry.
        std::atomic<double> now{5000.0};
        SessionManager registry(manual_registry(&now));
        c.set_session_manager(&registry, "PRINCIPAL-PC");
        // Registered at the same clock time as the station's own sign-in, so the two differ in who
        // holds them and not in age.
        registry.register_login("99", "Terminal", Json("PDV"), "CAIXA-02");
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar("ana", "1234", "OPERADOR");
        QVERIFY(QTest::qWaitFor([&] { return ok.count() == 1; }, 5000));

        // Both sessions are now three timeouts old without a heartbeat. The clean-up pass has to
        // drop the terminal's and keep the station's.
        now = now + SessionManager::HEARTBEAT_TIMEOUT * 3;
        registry.run_cleanup_pass();
        QVERIFY(registry.is_logged_in("1"));
        QVERIFY(!registry.is_logged_in("99"));
        QCOMPARE(registry.session_terminal("1").value_or(std::string()), std::string("PRINCIPAL-PC"));
        // So a terminal still cannot take the user while the principal station holds it.
        QCOMPARE(registry.register_login("1", "Ana", Json("*"), "CAIXA-03")["status"].get<std::string>(),
            std::string("ALREADY_LOGGED"));

        // With the timeout not applying to it, the station's entry is released by this explicit
        // sign-out.
        c.logout_local("1");
        QVERIFY(!registry.is_logged_in("1"));
        QVERIFY(Session::dados().isEmpty());
    }

    void logout_local_without_registry_changes_nothing_else()
    {
        LoginController c(db_path);
        c.logout_local("1"); // must not crash without a registry
        QVERIFY(Session::dados().isEmpty());
    }

    void terminal_sends_login_as_typed()
    {
        LoginController c(db_path);
        add_user("Ana", "ana", "1234", "ADMIN", "*", 1);
        std::vector<SentRequest> sent;
        // Records the request and returns an id without calling back, so what is tested is the
        // request and not its answer.
        c.set_network_client(this, [&](const std::string& a, const Json& p, LoginReplyCallback cb) {
            sent.push_back({a, p, cb});
            return std::string("req-1");
        });
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        int ok_seen = 0;

        // Mode not chosen yet (or principal): the sign-in stays local even with a client.
        for (const QString& mode : {QString(), QStringLiteral("PRINCIPAL"), QStringLiteral("terminal")}) {
            // The mode is changed while the controller exists and takes effect on the next call.
            // Lower-case "terminal" is in the list because just the exact text TERMINAL selects
            // the network path.
            set_mode(mode);
            QVERIFY(!c._is_terminal_mode());
            c.autenticar("ana", "1234", "OPERADOR");
            // Each pass waits for its own success before the mode changes again, so no sign-in
            // runs across two modes.
            QVERIFY(QTest::qWaitFor([&] { return ok.count() > ok_seen; }, 5000));
            ok_seen = ok.count();
        }
        QVERIFY(sent.empty());

        set_mode("TERMINAL");
        QVERIFY(c._is_terminal_mode());
        // The spaces must reach the payload untouched, although the local path would reduce this
        // login to "caixaum" and trim the password.
        c.autenticar("  Caixa Um ", " s3nha ", "ADMINISTRADOR");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].action, std::string("LOGIN"));
        // Compared as text, so the order of the keys and the spacing of the dump are part of the
        // check.
        QCOMPARE(json_dump(sent[0].payload),
            std::string(R"({"usuario": "  Caixa Um ", "senha": " s3nha ", "funcao": "ADMINISTRADOR"})"));
    }

    void terminal_reply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("expected"); // success: 4 texts (id, nome, permissoes, session); else message
        QTest::newRow("ok full")
            << R"({"id": "x", "status": "ok", "user_id": "5", "nome": "Bia", "permissoes": "PDV,ESTOQUE", "session_id": "abc"})"
            << true << QStringList{"5", "Bia", "PDV,ESTOQUE", "abc"};
        // The number 12 is accepted as an id and passed on as the text "12". Missing rights become
        // "PDV", and an empty session id stays empty.
        QTest::newRow("ok numeric id, no rights, empty session")
            << R"({"status": "ok", "user_id": 12, "nome": "Cid", "session_id": ""})" << true
            << QStringList{"12", "Cid", "PDV", ""};
        // The status alone decides: without id and name the sign-in still succeeds, with empty
        // texts in their place.
        QTest::newRow("ok bare") << R"({"status": "ok"})" << true << QStringList{"", "", "PDV", ""};
        QTest::newRow("refused") << R"({"status": "error", "message": "Usuário desativado."})" << false
                                 << QStringList{"Usuário desativado."};
        QTest::newRow("already signed in")
            << R"({"status": "error", "message": "'Bia' já está ativo no terminal 'T2'."})" << false
            << QStringList{"'Bia' já está ativo no terminal 'T2'."};
        QTest::newRow("error without message")
            << R"({"status": "error"})" << false << QStringList{"Falha na comunicação com o Servidor."};
        // Any status other than "ok" must not sign in. With no message to show, the general
        // communication error is used.
        QTest::newRow("unknown status") << R"({"status": "weird"})" << false
                                        << QStringList{"Falha na comunicação com o Servidor."};
        QTest::newRow("client error")
            << R"({"status": "error", "message": "Estação principal indisponível. Confira se ela está ligada e na mesma rede; o terminal tenta de novo sozinho."})"
            << false
            << QStringList{"Estação principal indisponível. Confira se ela está ligada e na mesma rede; o terminal "
                           "tenta de novo sozinho."};
    }
    void terminal_reply()
    {
        QFETCH(QString, reply);
        QFETCH(bool, success);
        QFETCH(QStringList, expected);
        LoginController c(db_path);
        set_mode("TERMINAL");
        // The client answers at once, on the calling thread, like a station known to be down.
        c.set_network_client(this, [&](const std::string&, const Json&, LoginReplyCallback cb) {
            // The callback runs before the client has returned its request id, so the controller
            // cannot count on knowing that id when the reply arrives.
            cb(json_parse(reply.toStdString()));
            return std::string("req");
        });
        // No event loop runs between autenticar() and the checks, so a reply given on this thread
        // has to produce its signal before the call returns.
        QSignalSpy erro(&c, &LoginController::loginErro);
        QSignalSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar("bia", "1234", "OPERADOR");
        if (success) {
            QCOMPARE(ok.count(), 1);
            QCOMPARE(erro.count(), 0);
            // The first three arguments are id, name and rights. The session text sits at index 4,
            // after an integer, so expected[3] is compared on its own.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(ok.at(0).at(i).toString(), expected[i]);
            QCOMPARE(ok.at(0).at(3).toInt(), 0);
            QCOMPARE(ok.at(0).at(4).toString(), expected[3]);
            QCOMPARE(Session::dados().value("id").toString(), expected[0]);
            QCOMPARE(Session::dados().value("acessos").toString(), expected[2]);
        } else {
            QCOMPARE(ok.count(), 0);
            QCOMPARE(erro.count(), 1);
            QCOMPARE(erro.at(0).at(0).toString(), expected[0]);
            // init() emptied the session, so this shows that a refused reply stores nothing.
            QVERIFY(Session::dados().isEmpty());
        }
    }

    // A sign-in through the principal station is held as such, with the administrator role when
    // that is the role it asked for and was granted.
    void terminal_sign_in_holds_the_role_data()
    {
        QTest::addColumn<QString>("funcao");
        // The role text expected in the session: ADMINISTRADOR is held as "ADMIN", while OPERADOR
        // leaves it empty.
        QTest::addColumn<QString>("guardada");
        QTest::newRow("administrador") << "ADMINISTRADOR"
                                       << "ADMIN";
        QTest::newRow("operador") << "OPERADOR"
                                  << "";
    }
    void terminal_sign_in_holds_the_role()
    {
        QFETCH(QString, funcao);
        QFETCH(QString, guardada);
        LoginController c(db_path);
        set_mode("TERMINAL");
        c.set_network_client(this, [&](const std::string&, const Json&, LoginReplyCallback cb) {
            // Both rows get this same reply, which names no role. The difference in the held role
            // therefore comes from the role that was asked for.
            cb(json_parse(R"({"status": "ok", "user_id": "7", "nome": "Gil", "permissoes": "*", "session_id": "s"})"));
            return std::string("req");
        });
        QSignalSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar("gil", "1234", funcao);
        QCOMPARE(ok.count(), 1);
        // Marks a session granted by the principal station, in contrast to one checked against the
        // local table.
        QCOMPARE(Session::dados().value("via_principal").toBool(), true);
        QCOMPARE(Session::dados().value("funcao").toString(), guardada);
    }

    void reply_from_another_thread_reaches_the_gui_thread()
    {
        LoginController c(db_path);
        set_mode("TERMINAL");
        // Lives outside the client's lambda so that the test can join it after the reply has
        // arrived.
        std::thread worker;
        c.set_network_client(this, [&](const std::string&, const Json&, LoginReplyCallback cb) {
            // The callback is captured by copy, since the client's own parameter is gone once the
            // client returns, possibly before the thread runs.
            worker = std::thread([cb] { cb(json_parse(R"({"status": "ok", "user_id": "3", "nome": "Dan"})")); });
            return std::string("req");
        });
        QString got;
        connect(&c, &LoginController::loginSucesso, this,
            [&](const QString&, const QString& nome, const QString&, int, const QString&) {
                // A failure here returns from the lambda alone and leaves got empty, so the wait
                // below then fails too.
                QCOMPARE(QThread::currentThread(), qApp->thread());
                got = nome;
            });
        c.autenticar("dan", "1234", "OPERADOR");
        // The wait processes events, which a reply handed over from the worker thread needs to be
        // delivered here.
        QVERIFY(QTest::qWaitFor([&] { return !got.isEmpty(); }, 5000));
        // Destroying a thread object that is still joinable ends the program, so the join has to
        // come before the test returns.
        worker.join();
        QCOMPARE(got, QStringLiteral("Dan"));
    }

    void first_admin_validation_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("erro"); // empty: accepted
        // Each value sits exactly on its limit once trimmed: two characters for the name, three
        // for the login, four for the password.
        QTest::newRow("all at minimum") << " Jo "
                                        << " abc "
                                        << " 1234 "
                                        << "";
        QTest::newRow("name too short") << " J "
                                        << "admin"
                                        << "1234"
                                        << "O nome do administrador deve ter pelo menos 2 caracteres.";
        QTest::newRow("name empty") << ""
                                    << "admin"
                                    << "1234"
                                    << "O nome do administrador deve ter pelo menos 2 caracteres.";
        QTest::newRow("login too short after trim") << "Joana"
                                                    << "  ab  "
                                                    << "1234"
                                                    << "O usuário deve ter pelo menos 3 caracteres.";
        // Three characters as typed, but the inner space is removed and "ab" has two. The length
        // is checked on the normalized login.
        QTest::newRow("login short once spaces go") << "Joana"
                                                    << "a b"
                                                    << "1234"
                                                    << "O usuário deve ter pelo menos 3 caracteres.";
        // " 123 " is five characters long with its spaces and three without them, so the password
        // is measured after trimming.
        QTest::newRow("password too short") << "Joana"
                                            << "admin"
                                            << " 123 "
                                            << "A senha deve ter pelo menos 4 caracteres.";
        // "Zé" and "ção1" are exactly two and four characters long. The login has accents,
        // capitals and a space, so it also tests that normalization treats "É" and "é" alike.
        QTest::newRow("accented name") << "Zé"
                                       << "José Silva"
                                       << "ção1"
                                       << "";
    }
    void first_admin_validation()
    {
        QFETCH(QString, nome);
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        QFETCH(QString, erro);
        LoginController c(db_path);
        // On a new database no administrator exists yet, which is the condition for registering
        // the first one.
        QVERIFY(!c.admin_existe());
        QSignalSpy ok(&c, &LoginController::adminCadastrado);
        QSignalSpy fail(&c, &LoginController::cadastroAdminErro);
        c.cadastrar_admin_inicial(nome, usuario, senha);
        if (erro.isEmpty()) {
            QCOMPARE(ok.count(), 1);
            QCOMPARE(fail.count(), 0);
            QVERIFY(c.admin_existe());
            Connection conn(db_path.toStdString());
            const auto row = conn.query_one("SELECT nome, usuario, senha, funcao, acessos, ativo FROM usuarios");
            QVERIFY(row.has_value());
            // The name is trimmed but keeps its case and inner spaces, while the login is stored
            // in normalized form.
            QCOMPARE(QString::fromStdString((*row)["nome"].as_text()), nome.trimmed());
            QCOMPARE(QString::fromStdString((*row)["usuario"].as_text()), normalizar_login_local(usuario));
            // The hash is taken of the trimmed password. Comparing texts works because
            // hash_senha() gives the same result for the same input.
            QCOMPARE(QString::fromStdString((*row)["senha"].as_text()), hash_senha(senha.trimmed()));
            QCOMPARE((*row)["funcao"].as_text(), std::string("ADMIN"));
            QCOMPARE((*row)["acessos"].as_text(), std::string("*"));
            QCOMPARE((*row)["ativo"].as_int(), 1LL);
            // The new administrator signs in with the login in any case and spacing.
            QueuedSpy login_ok(&c, &LoginController::loginSucesso);
            int login_ok_seen = 0;
            // For the login "José Silva" this passes "JOSÉ SILVA  ", which has to normalize to the
            // stored text. The password keeps its outer spaces, as in " 1234 ", and matches
            // because both sides trim it.
            c.autenticar(usuario.toUpper() + "  ", senha, "ADMINISTRADOR");
            QVERIFY(QTest::qWaitFor([&] { return login_ok.count() > login_ok_seen; }, 5000));
            login_ok_seen = login_ok.count();
        } else {
            QCOMPARE(ok.count(), 0);
            QCOMPARE(fail.count(), 1);
            QCOMPARE(fail.at(0).at(0).toString(), erro);
            // The refusal comes before anything is written, so the table stays empty.
            QCOMPARE(count_users(), 0LL);
        }
    }

    void first_admin_only_once()
    {
        LoginController c(db_path);
        QSignalSpy ok(&c, &LoginController::adminCadastrado);
        QSignalSpy fail(&c, &LoginController::cadastroAdminErro);
        c.cadastrar_admin_inicial("Joana", "joana", "1234");
        QCOMPARE(ok.count(), 1);
        // Name and login are both new, so the refusal can come only from the administrator already
        // present.
        c.cadastrar_admin_inicial("Outro", "outro", "5678");
        QCOMPARE(fail.count(), 1);
        QCOMPARE(fail.at(0).at(0).toString(), QStringLiteral("Já existe um administrador cadastrado."));
        QCOMPARE(count_users(), 1LL);
    }

    void first_admin_when_only_inactive_admins()
    {
        LoginController c(db_path);
        // Neither user counts as an administrator: the first has the role but is inactive, the
        // second is active with all rights but another role.
        add_user("Velho", "velho", "1234", "ADMIN", "*", 0);
        add_user("Gerente", "gerente", "1234", "GERENTE", "*", 1);
        QVERIFY(!c.admin_existe());
        QSignalSpy ok(&c, &LoginController::adminCadastrado);
        QSignalSpy fail(&c, &LoginController::cadastroAdminErro);
        // " VELHO " normalizes to "velho". That login stays taken even though its user is
        // inactive, and the message shows the normalized form.
        c.cadastrar_admin_inicial("Novo", " VELHO ", "1234");
        QCOMPARE(fail.count(), 1);
        QCOMPARE(fail.at(0).at(0).toString(), QStringLiteral("O usuário 'velho' já está em uso."));
        QCOMPARE(count_users(), 2LL);
        // The same registration passes once the login is free, so the inactive administrator alone
        // does not block it.
        c.cadastrar_admin_inicial("Novo", "novo", "1234");
        QCOMPARE(ok.count(), 1);
        QVERIFY(c.admin_existe());
    }

    void remembered_login()
    {
        LoginController c(db_path);
        QCOMPARE(c.get_email_lembrado(), QString());
        // Remembered exactly as typed, outer spaces and capitals included; no normalization is
        // applied.
        c.set_email_lembrado(" Ana@Loja ", true);
        QCOMPARE(c.get_email_lembrado(), QStringLiteral(" Ana@Loja "));
        QCOMPARE(open_auth_settings()->value("last_admin_email").toString(), QStringLiteral(" Ana@Loja "));
        // With false the given text is ignored and the stored key is removed, so the earlier login
        // is forgotten as well.
        c.set_email_lembrado("ignorado", false);
        QCOMPARE(c.get_email_lembrado(), QString());
        QVERIFY(!open_auth_settings()->contains("last_admin_email"));
    }

    // The terminal's last role survives a restart; only the two known roles are kept.
    void remembered_role()
    {
        {
            // The inner scope destroys this controller, so the role read by the next one has to
            // come from the settings.
            LoginController c(db_path);
            QCOMPARE(c.get_funcao_lembrada(), QString());
            c.set_funcao_lembrada("ADMINISTRADOR");
            c.set_funcao_lembrada("DONO"); // not a role: ignored
        }
        LoginController later(db_path);
        QCOMPARE(later.get_funcao_lembrada(), QStringLiteral("ADMINISTRADOR"));
        // Written past the setter, to show that the role is checked on reading too. The controller
        // already exists, so it must also read the store again instead of keeping the earlier
        // value.
        open_auth_settings()->setValue("last_funcao", "qualquer");
        QCOMPARE(later.get_funcao_lembrada(), QString());
    }

    // The database folder disappears after start: the local sign-in ends without a signal (the
    // screen frees itself after a while), the registration reports the failure.
    void database_unreachable()
    {
        QTemporaryDir gone;
        // The database gets a folder of its own, so that the folder can be removed while the
        // temporary one above it stays.
        const QString path = gone.filePath("sub/db.db");
        QVERIFY(QDir().mkpath(gone.filePath("sub")));
        LoginController c(path);
        // Done after construction, so the failure meets a controller that started normally.
        QVERIFY(QDir(gone.filePath("sub")).removeRecursively());
        QueuedSpy erro(&c, &LoginController::loginErro);
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        c.autenticar("ana", "1234", "OPERADOR");
        // There is no signal to wait for, so a fixed time is given in which a wrong one could
        // appear.
        QTest::qWait(300);
        QCOMPARE(ok.count() + erro.count(), 0);
        // An unreadable database gives false here, the same answer as a database without
        // administrators.
        QVERIFY(!c.admin_existe());
        QSignalSpy fail(&c, &LoginController::cadastroAdminErro);
        c.cadastrar_admin_inicial("Ana", "ana", "1234");
        QCOMPARE(fail.count(), 1);
        // Only the start is compared, because the rest is the text of the underlying error.
        QVERIFY(fail.at(0).at(0).toString().startsWith(QStringLiteral("Erro ao cadastrar admin: ")));
    }

    void overlapping_local_sign_ins_each_answer()
    {
        LoginController c(db_path);
        add_user("Ana", "ana", "1234", "ADMIN", "*", 1);
        QueuedSpy erro(&c, &LoginController::loginErro);
        QueuedSpy ok(&c, &LoginController::loginSucesso);
        // All eight calls are made without waiting for an answer. Even values of i (0, 2, 4, 6)
        // use the right password and odd ones a wrong password, hence four of each signal.
        for (int i = 0; i < 8; ++i)
            c.autenticar("ana", i % 2 ? "errada" : "1234", "OPERADOR");
        // Eight signals for eight calls: a sign-in still in progress must not swallow or replace a
        // later one.
        QVERIFY(QTest::qWaitFor([&] { return ok.count() + erro.count() == 8; }, 10000));
        QCOMPARE(ok.count(), 4);
        QCOMPARE(erro.count(), 4);
    }
};

PDV_TEST_MAIN(TestLoginController)
#include "test_login_controller.moc"
