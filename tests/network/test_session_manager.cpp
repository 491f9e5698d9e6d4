/*
 * Exercises the rules for user sessions: one per user, takeover by force, heartbeats tied to a
 * session id, expiry after idle time, and release by user or by terminal. Except for the test of
 * the background thread, time moves only when a test advances the fake clock, and expiry runs only
 * when a test asks for a pass. State is read back from the session snapshot, and the console lines
 * are captured and compared as part of the expected behaviour.
 */
#include "support/test_support.h"
#include "support/console_capture.h"

#include "network/session_manager.h"

#include <atomic>
#include <memory>
#include <thread>

using pdv::Json;
using pdv::SessionManager;
using pdv::test::ConsoleCapture;

namespace {

// The time sits behind a shared pointer, so the clock object and the functions it hands out see
// one value. It is atomic because the cleanup thread can read it while the test advances it.
struct FakeClock {
    std::shared_ptr<std::atomic<double>> t = std::make_shared<std::atomic<double>>(1000.0);
    // The load and the store are two separate steps, so only one thread may advance a clock; here
    // that is the test's own thread.
    void advance(double s) { t->store(t->load() + s); }
    std::function<double()> fn() const
    {
        // Captures a copy of the pointer and not the object, so the function stays valid after the
        // FakeClock is gone, as when a temporary clock is passed to manual().
        auto p = t;
        return [p] { return p->load(); };
    }
};

SessionManager::Options manual(const FakeClock& c)
{
    SessionManager::Options o;
    o.clock = c.fn();
    // With no background thread, a session cannot vanish between two assertions; a test triggers
    // expiry itself through run_cleanup_pass.
    o.start_cleanup_thread = false;
    return o;
}

// Searches a fresh snapshot and returns a copy of the user's entry, or a default Json when the
// user has no session.
Json session_of(const SessionManager& sm, const std::string& uid)
{
    for (const auto& e : sm.get_all_sessions())
        if (e["user_id"] == uid)
            return e;
    return Json();
}

} // namespace

class TestSessionManager : public QObject {
    Q_OBJECT

private slots:
    void second_login_is_refused_data()
    {
        // A repeat login is refused even from the terminal that already holds the session, so both
        // rows expect the same reply.
        QTest::addColumn<QString>("second_terminal");
        QTest::newRow("same terminal") << "T1";
        QTest::newRow("other terminal") << "T2";
    }
    void second_login_is_refused()
    {
        QFETCH(QString, second_terminal);
        FakeClock clock;
        SessionManager sm(manual(clock));
        Json ok = sm.register_login("7", "Maria", "PDV,ESTOQUE", "T1");
        QCOMPARE(ok["status"], Json("success"));
        QCOMPARE(ok["id"], Json("7"));
        QCOMPARE(ok["permissoes"], Json("PDV,ESTOQUE"));
        QCOMPARE(ok["session_id"].get<std::string>().size(), size_t(36));
        clock.advance(5.0);

        Json no = sm.register_login("7", "Maria", "PDV", second_terminal.toStdString());
        QCOMPARE(no["status"], Json("ALREADY_LOGGED"));
        QCOMPARE(no["terminal"], Json("T1"));
        QCOMPARE(no["message"], Json("Usuário já está logado no terminal: T1"));
        // The holder's record is untouched: same session id, last_ping not refreshed.
        Json rec = session_of(sm, "7");
        QCOMPARE(rec["session_id"], ok["session_id"]);
        // The clock moved 5.0 s since the login; had the refused attempt counted as activity, this
        // would read 0.0.
        QCOMPARE(rec["idle_segundos"].get<double>(), 5.0);
        QCOMPARE(rec["terminal_id"], Json("T1"));
    }

    void force_login_replaces_session()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        {
            ConsoleCapture cap;
            // Nobody holds the user yet, so a forced login acts as a plain one and prints no
            // takedown line.
            Json first = sm.force_login("1", "Ana", nullptr, "P");
            QCOMPARE(first["status"], Json("success"));
            QVERIFY(!cap.contains("Derrubando"));
            QVERIFY(cap.contains("[SESSION MANAGER] ✅ Login aprovado: 'Ana' → 'P'"));
        }
        // The id has to be read now, since the next forced login replaces the record.
        const std::string old_sid = session_of(sm, "1")["session_id"];
        ConsoleCapture cap;
        Json second = sm.force_login("1", "Ana B", nullptr, "P2");
        const auto lines = cap.lines();
        QCOMPARE(lines.size(), size_t(2));
        // The line mixes two sources: the name comes from the new call ('Ana B', not 'Ana'), the
        // terminal from the session being replaced ('P').
        QCOMPARE(lines[0], std::string("[SESSION MANAGER] Derrubando sessão de 'Ana B' no terminal 'P'..."));
        QCOMPARE(lines[1], std::string("[SESSION MANAGER] ✅ Login aprovado: 'Ana B' → 'P2'"));
        QVERIFY(second["session_id"] != Json(old_sid));
        // The replaced id no longer counts, so the terminal that lost the session cannot keep it
        // alive; only the new id is accepted.
        QVERIFY(!sm.register_heartbeat(std::string("1"), old_sid));
        QVERIFY(sm.register_heartbeat(std::string("1"), second["session_id"].get<std::string>()));
    }

    // Each row breaks one part of the user and session id pair. The last two rows send the valid
    // id, so the refusal there is due to the user alone.
    void heartbeat_refusals_change_nothing_data()
    {
        QTest::addColumn<bool>("null_user");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("right_session");
        QTest::newRow("wrong session id") << false << "3" << false;
        QTest::newRow("user without session") << false << "99" << true;
        QTest::newRow("null user") << true << "" << true;
    }
    void heartbeat_refusals_change_nothing()
    {
        QFETCH(bool, null_user);
        QFETCH(QString, user);
        QFETCH(bool, right_session);
        FakeClock clock;
        SessionManager sm(manual(clock));
        const std::string sid = sm.register_login("3", "Rui", "*", "T")["session_id"];
        clock.advance(12.34);
        std::optional<std::string> uid;
        // For the null row uid stays empty and the row's "" is never used, which keeps "no user"
        // distinct from a user with an empty name.
        if (!null_user)
            uid = user.toStdString();
        QVERIFY(!sm.register_heartbeat(uid, right_session ? sid : std::string("x")));
        // Idle time is reported to one decimal, so 12.34 s reads 12.3. A refused heartbeat that
        // still refreshed the record would give 0.0.
        QCOMPARE(session_of(sm, "3")["idle_segundos"].get<double>(), 12.3);
        QVERIFY(sm.register_heartbeat(std::string("3"), sid));
        QCOMPARE(session_of(sm, "3")["idle_segundos"].get<double>(), 0.0);
    }

    // The limit is exclusive: a session idle for exactly 30.0 s is kept and one at 30.1 s is
    // dropped.
    void expiry_boundary_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("survives");
        QTest::newRow("30.0 s survives") << 30.0 << true;
        QTest::newRow("30.1 s expires") << 30.1 << false;
        QTest::newRow("10 s survives") << 10.0 << true;
    }
    void expiry_boundary()
    {
        QFETCH(double, age);
        QFETCH(bool, survives);
        FakeClock clock;
        SessionManager sm(manual(clock));
        sm.register_login("5", "Caio", nullptr, "T9");
        clock.advance(age);
        ConsoleCapture cap;
        sm.run_cleanup_pass();
        QCOMPARE(sm.is_logged_in("5"), survives);
        // The timeout line has to appear exactly when the session is removed, hence the negated
        // flag.
        QCOMPARE(
            cap.contains("[SESSION MANAGER] ⏱️ Timeout: 'Caio' no terminal 'T9' — sessão expirada."), !survives);
    }

    // Runs 300 s in ten rounds. Each heartbeat comes at 29 s idle, so every pass sees only 1 s.
    // Without heartbeats the first pass, at exactly 30 s, would still keep the session and the
    // second, at 60 s, would drop it.
    void refreshed_session_never_expires()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        const std::string sid = sm.register_login("5", "Caio", nullptr, "T9")["session_id"];
        for (int i = 0; i < 10; ++i) {
            clock.advance(29.0);
            QVERIFY(sm.register_heartbeat(std::string("5"), sid));
            clock.advance(1.0);
            sm.run_cleanup_pass();
        }
        QVERIFY(sm.is_logged_in("5"));
    }

    void local_station_session_lasts_until_logout()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        // Marks which terminal is exempt from expiry. After the same 120 s without a heartbeat,
        // the session on this terminal stays and the one on T1 goes.
        sm.set_local_terminal_id("PC-PRINCIPAL");
        sm.register_login("1", "Admin", "*", "PC-PRINCIPAL");
        sm.register_login("2", "Op", "PDV", "T1");
        clock.advance(120.0);
        sm.run_cleanup_pass();
        QVERIFY(sm.is_logged_in("1"));
        QVERIFY(!sm.is_logged_in("2"));
        // Still one session per user: a terminal cannot take the principal's user.
        QCOMPARE(sm.register_login("1", "Admin", "*", "T1")["status"], Json("ALREADY_LOGGED"));
        sm.logout("1");
        QVERIFY(!sm.is_logged_in("1"));
    }

    void logout_lines()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        sm.register_login("8", "Bia", nullptr, "T3");
        {
            ConsoleCapture cap;
            // Logging out a user with no session is a silent no-op: no line is printed.
            sm.logout("unknown");
            QCOMPARE(cap.text(), std::string());
        }
        ConsoleCapture cap;
        sm.logout("8");
        QVERIFY(!sm.is_logged_in("8"));
        QCOMPARE(cap.text(), std::string("[SESSION MANAGER] Logout: 'Bia' saiu do terminal 'T3'.\n"));
    }

    void logout_by_terminal_in_order()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        sm.register_login("1", "Um", nullptr, "TA");
        // A session on another terminal sits between the two on TA, so the test shows both that it
        // is spared and that the others are released in login order.
        sm.register_login("2", "Dois", nullptr, "TB");
        sm.register_login("3", "Tres", nullptr, "TA");
        ConsoleCapture cap;
        sm.logout_by_terminal("TA");
        const auto lines = cap.lines();
        QCOMPARE(lines.size(), size_t(2));
        QCOMPARE(lines[0],
            std::string("[SESSION MANAGER] 🔌 Terminal 'TA' desconectou — sessão de 'Um' liberada imediatamente."));
        QCOMPARE(lines[1],
            std::string("[SESSION MANAGER] 🔌 Terminal 'TA' desconectou — sessão de 'Tres' liberada imediatamente."));
        QVERIFY(sm.is_logged_in("2"));
        QCOMPARE(sm.get_all_sessions().size(), size_t(1));
        // Drops the two lines already checked, so the next comparison sees only what the call for
        // an unknown terminal prints.
        cap.clear();
        sm.logout_by_terminal("none");
        QCOMPARE(cap.text(), std::string());
    }

    void snapshot_is_a_copy()
    {
        FakeClock clock;
        SessionManager sm(manual(clock));
        // With no sessions the snapshot is an empty array and not null, so callers can iterate it
        // directly.
        QCOMPARE(sm.get_all_sessions(), Json::array());
        sm.register_login("1", "Um", "X", "TA");
        Json snap = sm.get_all_sessions();
        sm.logout("1");
        QCOMPARE(snap.size(), size_t(1));
        QCOMPARE(snap[0]["user_id"], Json("1"));
        // The login did supply permissions ("X"), but the snapshot leaves them out.
        QVERIFY(!snap[0].contains("permissoes"));
        const std::vector<std::string> keys = {"user_id", "nome", "terminal_id", "session_id", "idle_segundos"};
        std::vector<std::string> got;
        for (auto it = snap[0].begin(); it != snap[0].end(); ++it)
            got.push_back(it.key());
        // Compares order as well as names. This needs a Json that keeps insertion order; with
        // sorted keys idle_segundos would come first.
        QCOMPARE(got, keys);
    }

    // Sixteen threads race to log in the same user from different terminals. Looking for a holder
    // and storing the new session must be one atomic step, or two threads could both find the user
    // free and both win.
    void simultaneous_logins_one_winner()
    {
        SessionManager sm(manual(FakeClock{}));
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                if (sm.register_login("42", "X", nullptr, "T" + std::to_string(i))["status"] == "success")
                    ++wins;
            });
        // Every thread has to finish before the count is read, and before the locals they capture
        // by reference go away.
        for (auto& t : threads)
            t.join();
        QCOMPARE(wins.load(), 1);
    }

    void cleanup_thread_expires_and_stops()
    {
        FakeClock clock;
        // Builds the options by hand because manual() turns the cleanup thread off, and this test
        // needs it running at a short interval.
        SessionManager::Options o;
        o.clock = clock.fn();
        o.cleanup_interval = 0.02;
        SessionManager sm(o);
        sm.register_login("1", "Um", nullptr, "TA");
        clock.advance(31.0);
        // Idle time follows the fake clock but the thread wakes in real time, so the result is
        // polled for and not checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!sm.is_logged_in("1"), 5000);

        ConsoleCapture cap;
        sm.stop();
        QVERIFY(cap.contains("[SESSION MANAGER] Encerrado."));
        QTest::qWait(100); // the thread has ended by now
        sm.register_login("2", "Dois", nullptr, "TA");
        // Far past the 30 s limit, yet the session must remain: after stop() no further pass runs
        // to remove it.
        clock.advance(100.0);
        QTest::qWait(100);
        QVERIFY(sm.is_logged_in("2"));
    }
};

PDV_TEST_MAIN(TestSessionManager)
#include "test_session_manager.moc"
