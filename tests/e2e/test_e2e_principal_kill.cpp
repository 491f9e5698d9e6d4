// The principal station's process is killed (SIGKILL) while three terminals write, and started
// again: the database stays intact, every acknowledged write is there exactly once and no write
// is there twice.
#include "support/test_support.h"

#include "support/fake_station.h"
#include "support/e2e_support.h"

#include <QProcess>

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
    ~PrincipalProcess() { kill(); }

    // Starts it and waits for its ready line; false when it does not come.
    bool start(std::uint16_t tcp_port, std::uint16_t udp_port)
    {
        log_path_ = sandbox_root() + "/principal_" + QString::number(++starts_) + ".log";
        proc_ = std::make_unique<QProcess>();
        proc_->setProgram(PDV_E2E_PRINCIPAL_PATH);
        proc_->setArguments({QString::fromStdString(db_), QString::number(tcp_port), QString::number(udp_port)});
        proc_->setProcessChannelMode(QProcess::MergedChannels);
        proc_->setStandardOutputFile(log_path_);
        proc_->start();
        if (!proc_->waitForStarted(5000))
            return false;
        return wait_until(
            [&] {
                QFile f(log_path_);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QString text = QString::fromUtf8(f.readAll());
                const auto m = QRegularExpression("PRONTO (\\d+) (\\d+)").match(text);
                if (!m.hasMatch())
                    return false;
                tcp_ = static_cast<std::uint16_t>(m.captured(1).toUInt());
                udp_ = static_cast<std::uint16_t>(m.captured(2).toUInt());
                return true;
            },
            10000);
    }
    // SIGKILL and reap.
    void kill()
    {
        if (!proc_)
            return;
        if (proc_->state() != QProcess::NotRunning) {
            proc_->kill();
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

struct Outcome {
    std::mutex m;
    std::set<std::string> acknowledged;
    std::set<std::string> unknown; // sent, fate not known to the terminal
    std::atomic<int> acked_after_restart{0};
};

} // namespace

class TestE2ePrincipalKill : public QObject {
    Q_OBJECT

private slots:
    void killedWhileTerminalsWrite();
};

void TestE2ePrincipalKill::killedWhileTerminalsWrite()
{
    const std::string db = make_fixture_db(sandbox_root() + "/kill.db");
    PrincipalProcess principal(db);
    QVERIFY(principal.start(0, 0));
    const auto tcp_port = principal.tcp_port();
    const auto udp_port = principal.udp_port();

    auto opts = loopback_client_options(udp_port);
    opts.max_reconnect_tries = 100;
    std::vector<std::unique_ptr<NetworkClient>> terminals;
    for (int t = 0; t < 3; ++t) {
        terminals.push_back(std::make_unique<NetworkClient>(opts));
        terminals.back()->terminal_id = "CAIXA-K" + std::to_string(t);
        terminals.back()->set_server("127.0.0.1", tcp_port);
    }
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
        drivers.emplace_back([&, t] {
            NetworkClient& c = *terminals[std::size_t(t)];
            bool signed_in = false;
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
                const Json r = request_sync(c, "ADD_CLIENT", Json{{"nome", nome}}, 10000ms);
                const std::string status = r.value("status", "");
                std::lock_guard<std::mutex> l(out.m);
                if (status == "ok") {
                    out.acknowledged.insert(nome);
                    if (restarted.load())
                        ++out.acked_after_restart;
                } else {
                    out.unknown.insert(nome);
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
    QVERIFY(wait_until([&] { return out.acked_after_restart.load() >= 30; }, 20000));
    stop = true;
    for (auto& d : drivers)
        d.join();
    terminals.clear();
    principal.kill();

    Connection conn(db);
    QCOMPARE(conn.scalar("PRAGMA integrity_check").as_text(), std::string("ok"));
    const auto twice = conn.query("SELECT nome, COUNT(*) AS n FROM clientes GROUP BY nome HAVING n > 1");
    QVERIFY2(twice.empty(), twice.empty() ? "" : twice[0]["nome"].as_text().c_str());
    std::size_t present_unknown = 0;
    std::lock_guard<std::mutex> l(out.m);
    QVERIFY(out.acknowledged.size() > 30);
    for (const std::string& nome : out.acknowledged)
        QCOMPARE(conn.scalar("SELECT COUNT(*) FROM clientes WHERE nome = ?", {nome}).as_int(), 1LL);
    for (const std::string& nome : out.unknown)
        present_unknown += std::size_t(conn.scalar("SELECT COUNT(*) FROM clientes WHERE nome = ?", {nome}).as_int());
    // Nothing is there that no terminal sent.
    const auto total = std::size_t(conn.scalar("SELECT COUNT(*) FROM clientes").as_int());
    QCOMPARE(total, out.acknowledged.size() + present_unknown);
    qInfo("acknowledged %zu, unacknowledged %zu (%zu of them committed)", out.acknowledged.size(), out.unknown.size(),
        present_unknown);
}

PDV_TEST_MAIN(TestE2ePrincipalKill)
#include "test_e2e_principal_kill.moc"
