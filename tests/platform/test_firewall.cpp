// Firewall rules: the netsh argument lists and the handling of each command's outcome, with an
// injected runner (no process is started).
#include "platform/firewall.h"
#include "support/console_capture.h"
#include "support/test_support.h"

using namespace pdv;

namespace {

// One call made to the injected runner. The calls are stored in the order they arrive, so a
// position in the list is also the command's position.
struct Call {
    QString program;
    QStringList arguments;
};

} // namespace

class TestFirewall : public QObject {
    Q_OBJECT

private slots:
    // Each row picks one command by its index in the returned list. Indexes 0 to 5 delete and 6 to
    // 11 add; within each half come the TCP port, the fallback and the discovery port, with the
    // inbound rule at the even index and the outbound one at the odd. Index 8 is thus the inbound
    // addition for the fallback.
    void command_lines_data()
    {
        QTest::addColumn<int>("tcp");
        QTest::addColumn<int>("udp");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("description");
        // The expected arguments are written as one string and split at single spaces in the test,
        // so no argument may contain a space.
        const QString del = "advfirewall firewall delete rule ";
        const QString add = "advfirewall firewall add rule ";
        QTest::newRow("1 del tcp") << 5005 << 37020 << 0 << del + "name=PDV_TCP_5005"
                                   << "Removendo regra antiga PDV_TCP_5005 (entrada)...";
        QTest::newRow("2 del tcp out") << 5005 << 37020 << 1 << del + "name=PDV_TCP_5005_OUT"
                                       << "Removendo regra antiga PDV_TCP_5005_OUT (saída)...";
        QTest::newRow("3 del fb") << 5005 << 37020 << 2 << del + "name=PDV_UDP_5006"
                                  << "Removendo regra antiga PDV_UDP_5006 (entrada)...";
        QTest::newRow("4 del fb out") << 5005 << 37020 << 3 << del + "name=PDV_UDP_5006_OUT"
                                      << "Removendo regra antiga PDV_UDP_5006_OUT (saída)...";
        QTest::newRow("5 del disc") << 5005 << 37020 << 4 << del + "name=PDV_UDP_37020"
                                    << "Removendo regra antiga PDV_UDP_37020 (entrada)...";
        QTest::newRow("6 del disc out") << 5005 << 37020 << 5 << del + "name=PDV_UDP_37020_OUT"
                                        << "Removendo regra antiga PDV_UDP_37020_OUT (saída)...";
        QTest::newRow("7 add tcp")
            << 5005 << 37020 << 6
            << add + "name=PDV_TCP_5005 dir=in action=allow protocol=TCP localport=5005 profile=any"
            << "Criando PDV_TCP_5005 dir=IN  (receber conexões dos Terminais)...";
        // An inbound rule names the port this machine listens on (localport); an outbound one
        // names the port it calls on the other machine (remoteport).
        QTest::newRow("8 add tcp out")
            << 5005 << 37020 << 7
            << add + "name=PDV_TCP_5005_OUT dir=out action=allow protocol=TCP remoteport=5005 profile=any"
            << "Criando PDV_TCP_5005_OUT dir=OUT (Terminal alcançar o Principal)...";
        QTest::newRow("9 add fb")
            << 5005 << 37020 << 8
            << add + "name=PDV_UDP_5006 dir=in action=allow protocol=UDP localport=5006 profile=any"
            << "Criando PDV_UDP_5006 dir=IN  (fallback UDP — AP Isolation)...";
        QTest::newRow("10 add fb out")
            << 5005 << 37020 << 9
            << add + "name=PDV_UDP_5006_OUT dir=out action=allow protocol=UDP remoteport=5006 profile=any"
            << "Criando PDV_UDP_5006_OUT dir=OUT (fallback UDP — AP Isolation)...";
        QTest::newRow("11 add disc")
            << 5005 << 37020 << 10
            << add + "name=PDV_UDP_37020 dir=in action=allow protocol=UDP localport=37020 profile=any"
            << "Criando PDV_UDP_37020 dir=IN  (receber broadcast de descoberta)...";
        QTest::newRow("12 add disc out")
            << 5005 << 37020 << 11
            << add + "name=PDV_UDP_37020_OUT dir=out action=allow protocol=UDP remoteport=37020 profile=any"
            << "Criando PDV_UDP_37020_OUT dir=OUT (enviar broadcast de descoberta)...";
        // With TCP 6000 the fallback becomes UDP 6001, while the discovery port 4000 plays no part
        // in it. The default ports alone could not tell a computed 5006 from a fixed one.
        QTest::newRow("other ports: fallback follows tcp+1")
            << 6000 << 4000 << 8
            << add + "name=PDV_UDP_6001 dir=in action=allow protocol=UDP localport=6001 profile=any"
            << "Criando PDV_UDP_6001 dir=IN  (fallback UDP — AP Isolation)...";
        QTest::newRow("other ports: outbound fallback") << 6000 << 4000 << 3 << del + "name=PDV_UDP_6001_OUT"
                                                        << "Removendo regra antiga PDV_UDP_6001_OUT (saída)...";
    }
    void command_lines()
    {
        QFETCH(int, tcp);
        QFETCH(int, udp);
        QFETCH(int, index);
        QFETCH(QString, arguments);
        QFETCH(QString, description);
        const auto cmds = firewall_commands(tcp, udp);
        // Comes before the indexing below: a failed comparison ends the test, so a shorter list
        // isn't read past its end.
        QCOMPARE(cmds.size(), size_t(12));
        const FirewallCommand& c = cmds[size_t(index)];
        QCOMPARE(c.program, QString("netsh"));
        // One argument per word: nothing is ever handed to a command shell.
        QCOMPARE(c.arguments, arguments.split(' '));
        QCOMPARE(c.description, description);
    }

    // The exit codes and both outputs are lists of twelve, matched to the commands by position. A
    // row changes just the positions it is about and leaves the others at code 0 with no text.
    void outcomes_data()
    {
        QTest::addColumn<QList<int>>("exit_codes");
        QTest::addColumn<QStringList>("stdouts");
        QTest::addColumn<QStringList>("stderrs");
        QTest::addColumn<QStringList>("expected"); // lines after the description lines, in order
        QTest::addColumn<QString>("closing");

        const QList<int> ok(12, 0);
        const QStringList none(12, QString());
        QList<int> first_start(12, 0);
        QStringList first_out(12, QString());
        // The six deletions fail with code 1 because there is nothing to delete. The message
        // alternates between Portuguese (even positions) and English (odd), and either one must be
        // taken as normal: no failure counted and no line logged.
        for (int i = 0; i < 6; ++i) {
            first_start[i] = 1;
            first_out[i] =
                i % 2 ? "No rules match the specified criteria." : "\r\nNenhuma regra corresponde aos critérios.\r\n";
        }
        // The additions do print something, so six "Ok." lines are expected, with the line ending
        // trimmed off.
        for (int i = 6; i < 12; ++i)
            first_out[i] = "Ok.\r\n";
        QTest::newRow("first start: deletions find nothing")
            << first_start << first_out << none << QStringList(6, "[FIREWALL] Ok.")
            << "[FIREWALL] ✅ Todas as regras aplicadas com sucesso.";

        // Code 0 without output adds no line beyond the description.
        QTest::newRow("silent success") << ok << none << none << QStringList()
                                        << "[FIREWALL] ✅ Todas as regras aplicadas com sucesso.";

        QList<int> denied(12, 0);
        QStringList denied_err(12, QString());
        // Standard output is empty here, so the message has to come from standard error, trimmed
        // at both ends. The deletions succeed, which leaves six failures.
        for (int i = 6; i < 12; ++i) {
            denied[i] = 1;
            denied_err[i] = "  The requested operation requires elevation (Run as administrator).\n";
        }
        QTest::newRow("no admin rights: additions fail, stderr used")
            << denied << none << denied_err
            << QStringList(6,
                   "[FIREWALL] ❌ Falha (código 1): The requested operation requires elevation (Run as administrator).")
            << "[FIREWALL] ⚠️ 6 regra(s) falharam. Verifique se o programa está rodando como Administrador.";

        QList<int> one(12, 0);
        // Code 5 would be a failure, but the text at the same position is recognised, in capitals
        // too, so nothing is counted or logged for it.
        one[7] = 5;
        QStringList one_out(12, QString());
        one_out[7] = "NO RULES here";
        // The prefix is written once for the whole output, so the captured second line stands bare
        // in the expected list.
        one_out[8] = "line one\nline two";
        QTest::newRow("recognised text clears any exit code; multi-line output kept")
            << one << one_out << none << QStringList{"[FIREWALL] line one", "line two"}
            << "[FIREWALL] ✅ Todas as regras aplicadas com sucesso.";

        QList<int> not_started(12, 0);
        // The runner in the test turns this into an outcome with started false and exit code -1.
        // The eleven commands after it still run and succeed, hence a single failure.
        not_started[0] = -100; // marker: the runner reports the program did not start
        QTest::newRow("program that does not start is a failure")
            << not_started << none << none << QStringList{"[FIREWALL] ❌ Falha (código -1): No such file"}
            << "[FIREWALL] ⚠️ 1 regra(s) falharam. Verifique se o programa está rodando como Administrador.";
    }
    void outcomes()
    {
        QFETCH(QList<int>, exit_codes);
        QFETCH(QStringList, stdouts);
        QFETCH(QStringList, stderrs);
        QFETCH(QStringList, expected);
        QFETCH(QString, closing);

        std::vector<Call> calls;
        // Has to exist before the rules are applied, since the log lines are read from it
        // afterwards.
        pdv::test::ConsoleCapture capture;
        const int failures = apply_firewall_rules(5005, 37020, [&](const QString& program, const QStringList& args) {
            // Taken before the push, so the first call gets index 0 and reads the first entry of
            // each list.
            const int i = int(calls.size());
            calls.push_back({program, args});
            CommandOutcome o;
            if (exit_codes[i] == -100) {
                o.started = false;
                o.exit_code = -1;
                o.error = "No such file";
                return o;
            }
            o.exit_code = exit_codes[i];
            o.standard_output = stdouts[i];
            o.standard_error = stderrs[i];
            return o;
        });

        // Twelve calls in every row: a failed command, or one that did not start, doesn't stop
        // those after it.
        QCOMPARE(calls.size(), size_t(12));
        const auto cmds = firewall_commands(5005, 37020);
        // Checks the order as well: the runner must receive the commands exactly as
        // firewall_commands() lists them.
        for (size_t i = 0; i < calls.size(); ++i)
            QCOMPARE(calls[i].arguments, cmds[i].arguments);

        QStringList lines;
        for (const auto& l : capture.lines())
            lines << QString::fromStdString(l);
        QCOMPARE(lines.first(),
            QString("[FIREWALL] Aplicando regras para TCP:5005, UDP:5006 (fallback), UDP:37020 (discovery)..."));
        QCOMPARE(lines.last(), closing);
        QStringList extra;
        // Drops the heading and the closing line, then the descriptions by exact text. In the
        // first row 20 lines are logged: less those two, 18 remain, and without the 12
        // descriptions the six "Ok." lines are left.
        for (const QString& l : lines.mid(1, lines.size() - 2)) {
            bool is_description = false;
            for (const auto& c : cmds)
                is_description = is_description || l == "[FIREWALL] " + c.description;
            if (!is_description)
                extra << l;
        }
        QCOMPARE(extra, expected);
        // In the failing rows each failure logs exactly one line, so the number of expected lines
        // is also the number of failures: 6 without admin rights, 1 for the program that did not
        // start.
        QCOMPARE(failures, closing.contains("✅") ? 0 : int(expected.size()));
        // Each description line comes before its command's outcome line.
        QCOMPARE(lines[1], "[FIREWALL] " + cmds[0].description);
    }

    void non_windows_logs_one_line()
    {
#ifdef Q_OS_WIN
        QSKIP("runs netsh on Windows");
#else
        pdv::test::ConsoleCapture capture;
        // The real entry point, without an injected runner. Off Windows it must log this one line
        // and nothing about single rules.
        configure_firewall(5005, 37020);
        const auto lines = capture.lines();
        QCOMPARE(lines.size(), size_t(1));
        QCOMPARE(QString::fromStdString(lines[0]),
            QString("[FIREWALL] Sistema não é Windows — regras de firewall não aplicadas."));
#endif
    }

    void run_process_uses_argument_list_and_time_out()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX shell tools");
#else
        // An argument with shell characters reaches the program unchanged.
        const CommandOutcome echo = run_process("/bin/echo", {"a;b", "$(x)"}, std::chrono::milliseconds(5000));
        QVERIFY(echo.started);
        QCOMPARE(echo.exit_code, 0);
        // echo joins its arguments with a space and ends with a newline, which is trimmed. A shell
        // would have cut the text at the semicolon and tried to run x.
        QCOMPARE(echo.standard_output.trimmed(), QString("a;b $(x)"));

        // The program would run for 5 s but has 200 ms. A time-out is reported like a program that
        // did not start: started is false and the error has a text, so a caller needs a single
        // check for both.
        const CommandOutcome slow = run_process("/bin/sleep", {"5"}, std::chrono::milliseconds(200));
        QVERIFY(!slow.started);
        QVERIFY(!slow.error.isEmpty());

        const CommandOutcome missing = run_process("/nonexistent/netsh", {}, std::chrono::milliseconds(1000));
        QVERIFY(!missing.started);
#endif
    }
};

PDV_TEST_MAIN(TestFirewall)
#include "test_firewall.moc"
