// The principal station's process is killed (SIGKILL) while three terminals write, and started
// again: the database stays intact, every acknowledged write is there exactly once and no write
// is there twice.
#include "support/test_support.h"

#include "support/fake_station.h"
#include "support/e2e_support.h"

#include <QProcess>

#include <map>
#include <set>

using namespace pdv;
using namespace pdv::test;
using namespace std::chrono_literals;

namespace {

// The helper process running the station server.
class PrincipalProcess {
public:
    explicit PrincipalProcess(std::string db)
        : db_(std::move(db))
    {
    }
    // A failed QVERIFY returns from the test early; the destructor still ends the helper in that
    // case.
    ~PrincipalProcess() { kill(); }

    // Starts it and waits for its ready line; false when it does not come.
    bool start(std::uint16_t tcp_port, std::uint16_t udp_port)
    {
        // A new log for each start (principal_1.log, principal_2.log, ...) means the ready line
        // found below belongs to this run, not to the process killed before it.
        log_path_ = sandbox_root() + "/principal_" + QString::number(++starts_) + ".log";
        proc_ = std::make_unique<QProcess>();
        proc_->setProgram(PDV_E2E_PRINCIPAL_PATH);
        proc_->setArguments({QString::fromStdString(db_), QString::number(tcp_port), QString::number(udp_port)});
        proc_->setProcessChannelMode(QProcess::MergedChannels);
        proc_->setStandardOutputFile(log_path_);
        proc_->start();
        // This only tells that the program was launched. Whether the server listens is known from
        // the ready line in the log.
        if (!proc_->waitForStarted(5000))
            return false;
        // Each poll opens and reads the whole log again; a log that cannot be opened or has no
        // ready line yet counts as "not yet", and only the time limit makes it a failure.
        return wait_until(
            [&] {
                QFile f(log_path_);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QString text = QString::fromUtf8(f.readAll());
                const auto m = QRegularExpression("PRONTO (\\d+) (\\d+)").match(text);
                if (!m.hasMatch())
                    return false;
                // "PRONTO 40001 40002" gives tcp_ 40001 and udp_ 40002. Callers that pass port 0
                // learn the real ports from here.
                tcp_ = static_cast<std::uint16_t>(m.captured(1).toUInt());
                udp_ = static_cast<std::uint16_t>(m.captured(2).toUInt());
                return true;
            },
            10000);
    }
    // SIGKILL and reap.
    void kill()
    {
        // Makes a second call harmless: the tests kill the process themselves and the destructor
        // calls this again.
        if (!proc_)
            return;
        if (proc_->state() != QProcess::NotRunning) {
            proc_->kill();
            // The old process has to be gone before the next start, which takes the same ports and
            // the same database file.
            proc_->waitForFinished(5000);
        }
        proc_.reset();
    }
    std::uint16_t tcp_port() const { return tcp_; }
    std::uint16_t udp_port() const { return udp_; }

private:
    std::string db_;
    std::unique_ptr<QProcess> proc_;
    QString log_path_;
    int starts_ = 0;
    std::uint16_t tcp_ = 0, udp_ = 0;
};

// Shared by the driver threads and the test's own thread. `m` guards both sets; the counter is
// atomic because the test polls it without the lock. A name is used for one request only, so it
// lands in one of the two sets, never in both.
struct Outcome {
    std::mutex m;
    std::set<std::string> acknowledged;
    std::set<std::string> unknown; // sent, fate not known to the terminal
    std::atomic<int> acked_after_restart{0};
};

} // namespace

// Both tests read their verdict from the database file after the last kill, so nothing depends on
// an orderly shutdown of the server.
class TestE2ePrincipalKill : public QObject {
    Q_OBJECT

private slots:
    void killedWhileTerminalsWrite();
    void killRoundsWithResendsBookEachWriteOnce();
};

// Three real clients write under names that are never reused, each driven by its own thread. A
// write without an "ok" is not repeated by the driver; it is set aside as unknown and may be in
// the database once or not at all.
void TestE2ePrincipalKill::killedWhileTerminalsWrite()
{
    const std::string db = make_fixture_db(sandbox_root() + "/kill.db");
    PrincipalProcess principal(db);
    QVERIFY(principal.start(0, 0));
    // Kept for the restart: the terminals go on trying the address they were given, so the new
    // process must listen on the same ports.
    const auto tcp_port = principal.tcp_port();
    const auto udp_port = principal.udp_port();

    auto opts = loopback_client_options(udp_port);
    // Enough tries to outlast the half second of downtime and the start of the new process.
    opts.max_reconnect_tries = 100;
    std::vector<std::unique_ptr<NetworkClient>> terminals;
    for (int t = 0; t < 3; ++t) {
        terminals.push_back(std::make_unique<NetworkClient>(opts));
        terminals.back()->terminal_id = "CAIXA-K" + std::to_string(t);
        terminals.back()->set_server("127.0.0.1", tcp_port);
    }
    // All three are on TCP before the writing starts, so the kill cuts a live connection in each
    // of them.
    QVERIFY(wait_until([&] {
        for (auto& c : terminals)
            if (c->transport() != "tcp")
                return false;
        return true;
    }));

    Outcome out;
    std::atomic<bool> stop{false};
    std::atomic<bool> restarted{false};
    std::vector<std::thread> drivers;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        drivers.emplace_back([&, t] {
            NetworkClient& c = *terminals[std::size_t(t)];
            bool signed_in = false;
            // `i` also advances when a sign-in fails: if that happens at i = 0, terminal 0 writes
            // K0-1 first. Gaps in the names do no harm, a repeated name would spoil the count.
            for (int i = 0; !stop.load(); ++i) {
                if (c.servidor_caiu())
                    c.set_server("127.0.0.1", tcp_port);
                if (!signed_in) {
                    const Json r = request_sync(c, "LOGIN", login_payload(kUsers[std::size_t(t)]), 10000ms);
                    signed_in = r.value("status", "") == "ok";
                    if (!signed_in) {
                        std::this_thread::sleep_for(50ms);
                        continue;
                    }
                }
                const std::string nome = "K" + std::to_string(t) + "-" + std::to_string(i);
                const Json r = request_sync(c, "ADD_SUPPLIER", Json{{"nome_fantasia", nome}}, 10000ms);
                const std::string status = r.value("status", "");
                // Taken only after the reply is in, so one terminal waiting for the principal does
                // not hold up the others.
                std::lock_guard<std::mutex> l(out.m);
                if (status == "ok") {
                    out.acknowledged.insert(nome);
                    // The flag is set once the new process has reported ready, so writes
                    // acknowledged before the kill do not count towards the 30 awaited below.
                    if (restarted.load())
                        ++out.acked_after_restart;
                } else {
                    out.unknown.insert(nome);
                    // The session did not survive the restart; the next pass signs in again before
                    // it writes.
                    if (NetworkClient::is_session_gone_reply(r))
                        signed_in = false;
                }
            }
        });
    }

    QTest::qWait(1200);
    principal.kill();
    QTest::qWait(500);
    QVERIFY(principal.start(tcp_port, udp_port));
    restarted = true;
    // Thirty acknowledged writes after the restart show that the terminals got back to work
    // without help from the test.
    QVERIFY(wait_until([&] { return out.acked_after_restart.load() >= 30; }, 20000));
    // The order matters: a driver finishes its current request before it sees `stop`, and it uses
    // its client until then, so the clients are destroyed only after the joins.
    stop = true;
    for (auto& d : drivers)
        d.join();
    terminals.clear();
    principal.kill();

    Connection conn(db);
    QCOMPARE(conn.scalar("PRAGMA integrity_check").as_text(), std::string("ok"));
    // Looks at the whole table, so a double booking is found whether its write was acknowledged or
    // not.
    const auto twice =
        conn.query("SELECT nome_fantasia, COUNT(*) AS n FROM fornecedores GROUP BY nome_fantasia HAVING n > 1");
    QVERIFY2(twice.empty(), twice.empty() ? "" : twice[0]["nome_fantasia"].as_text().c_str());
    std::size_t present_unknown = 0;
    std::lock_guard<std::mutex> l(out.m);
    QVERIFY(out.acknowledged.size() > 30);
    for (const std::string& nome : out.acknowledged)
        QCOMPARE(conn.scalar("SELECT COUNT(*) FROM fornecedores WHERE nome_fantasia = ?", {nome}).as_int(), 1LL);
    for (const std::string& nome : out.unknown)
        present_unknown +=
            std::size_t(conn.scalar("SELECT COUNT(*) FROM fornecedores WHERE nome_fantasia = ?", {nome}).as_int());
    // Nothing is there that no terminal sent.
    const auto total = std::size_t(conn.scalar("SELECT COUNT(*) FROM fornecedores").as_int());
    // With 500 acknowledged and 3 unknown writes, 2 of them committed, the table must hold 502
    // rows. This relies on the fixture having no suppliers at the start.
    QCOMPARE(total, out.acknowledged.size() + present_unknown);
    qInfo("acknowledged %zu, unacknowledged %zu (%zu of them committed)", out.acknowledged.size(), out.unknown.size(),
        present_unknown);
}

// Five rounds: a terminal pipelines writes, the principal is killed in the middle of them and
// started again, and the terminal resends every write it has no reply for under its original
// id. In the end every write is there exactly once: those committed before the kill are answered
// from the processed-write table, not booked again.
void TestE2ePrincipalKill::killRoundsWithResendsBookEachWriteOnce()
{
    const std::string db = make_fixture_db(sandbox_root() + "/kill_resend.db");
    PrincipalProcess principal(db);
    QVERIFY(principal.start(0, 0));
    const auto tcp_port = principal.tcp_port();
    const auto udp_port = principal.udp_port();

    // Lives across the rounds. An entry leaves only when its full reply has been read, so whatever
    // a kill leaves unanswered is carried into the next session.
    std::map<std::string, Json> in_flight; // id -> request, no reply yet
    std::set<std::string> names;
    int seq = 0;
    int answered_from_store = 0;

    // Connects, signs in, resends what is in flight and sends `fresh` new writes; then reads
    // replies for `read_for` (or until nothing is in flight).
    auto session = [&](int fresh, std::chrono::milliseconds read_for) {
        // A bare socket instead of NetworkClient, so the test itself chooses the request ids and
        // when to stop reading. A failed step either throws or returns false; the callers try
        // again in both cases.
        Socket s = Socket::tcp();
        s.connect("127.0.0.1", tcp_port, 3000ms);
        s.set_recv_timeout(3000ms);
        test::start_station_tls_client(s, kTestStationKey, 3000ms);
        send_msg(s, make_tcp_handshake(kTestStationKey, "CAIXA-R"));
        if (recv_msg(s).value("status", "") != "ok")
            return false;
        send_msg(s, make_request(new_request_id(), "LOGIN", "CAIXA-R", login_payload(kUsers[1])));
        if (recv_msg(s).value("status", "") != "ok")
            return false;
        // Sent before the new writes and with the id unchanged, which is what lets the principal
        // recognise a write it has already booked.
        for (const auto& [id, req] : in_flight)
            send_msg(s, req);
        for (int i = 0; i < fresh; ++i) {
            const std::string nome = "R-" + std::to_string(++seq);
            const std::string id = new_request_id();
            names.insert(nome);
            // Recorded before it is sent: if the send throws, the write is still owed and goes out
            // again in the next session.
            in_flight[id] = make_request(id, "ADD_SUPPLIER", "CAIXA-R", Json{{"nome_fantasia", nome}});
            send_msg(s, in_flight[id]);
        }
        const auto end = std::chrono::steady_clock::now() + read_for;
        // Short, so that the loop gets back to its deadline check. With `read_for` at 10 ms a
        // single silent read can still take the full 50 ms.
        s.set_recv_timeout(50ms);
        while (!in_flight.empty() && std::chrono::steady_clock::now() < end) {
            Json m;
            try {
                m = recv_msg(s);
            } catch (...) {
                continue; // nothing within the poll period, or the principal is gone
            }
            if (!m.contains("id") || !m["id"].is_string())
                continue; // an event
            auto it = in_flight.find(m["id"].get<std::string>());
            if (it == in_flight.end())
                continue;
            // An "ok" alone is not enough. For R-7 the text must be "Fornecedor 'R-7' cadastrado."
            // and the supplier's id must be present, so a resent write has to get the same
            // complete answer as a first one. Otherwise it stays in flight and the test fails in
            // the end.
            if (m.value("status", "") == "ok") {
                if (m.value("message", "")
                        == "Fornecedor '" + it->second["payload"]["nome_fantasia"].get<std::string>() + "' cadastrado."
                    && m.contains("fornecedor_id"))
                    in_flight.erase(it);
            }
        }
        s.shutdown();
        // True means that everything was sent, not that it was answered; the drain loop therefore
        // checks `in_flight` as well.
        return true;
    };

    // The pause before the kill grows from 15 to 55 ms in steps of 10, so that the kills hit the
    // burst at different points.
    for (int round = 0; round < 5; ++round) {
        const std::size_t before = in_flight.size();
        bool ok = false;
        for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
            try {
                ok = session(40, 10ms); // killed while most of the burst is still queued
            } catch (...) {
                std::this_thread::sleep_for(100ms);
            }
        }
        QVERIFY(ok);
        // Counts the writes resent at the start of a round, committed before or not. It serves the
        // closing message only, and the resends of the drain are not in it.
        answered_from_store += int(before);
        // The principal goes on committing the burst whose replies nobody reads, then dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 10 * round));
        principal.kill();
        QVERIFY(principal.start(tcp_port, udp_port));
    }
    bool drained = false;
    const auto drain_deadline = std::chrono::steady_clock::now() + 30s;
    // No new writes here: each pass resends what is left and reads for up to 5 seconds, until
    // nothing is in flight or 30 seconds are over.
    while (!drained && std::chrono::steady_clock::now() < drain_deadline) {
        try {
            drained = session(0, 5000ms) && in_flight.empty();
        } catch (...) {
            std::this_thread::sleep_for(100ms);
        }
    }
    principal.kill();
    QVERIFY2(in_flight.empty(), (std::to_string(in_flight.size()) + " writes never acknowledged").c_str());

    Connection conn(db);
    QCOMPARE(conn.scalar("PRAGMA integrity_check").as_text(), std::string("ok"));
    for (const std::string& nome : names)
        QCOMPARE(conn.scalar("SELECT COUNT(*) FROM fornecedores WHERE nome_fantasia = ?", {nome}).as_int(), 1LL);
    // By now each name has its acknowledgement, so unlike in the first test no row may be missing
    // and none may be left over.
    QCOMPARE(std::size_t(conn.scalar("SELECT COUNT(*) FROM fornecedores").as_int()), names.size());
    qInfo("%zu writes over 5 kill rounds, %d resends", names.size(), answered_from_store);
}

PDV_TEST_MAIN(TestE2ePrincipalKill)
#include "test_e2e_principal_kill.moc"
