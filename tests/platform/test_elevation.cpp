/*
 * Checks the start-up step that asks for administrator rights and relaunches the program, using
 * fakes that play back scripted answers and record what they were asked. The step returns no value
 * when the program may carry on, or an exit code when this process should end: 0 after a
 * successful relaunch, 1 when the user gives up. The second half covers how arguments are quoted
 * into one command line, first by fixed examples and then by parsing the line back.
 */
#include "support/test_support.h"

#include "platform/elevation.h"

#include <deque>
#include <stdexcept>

using namespace pdv;

namespace {

// Answers are used up in order, one per box. When none are left it reports failure, so a box the
// script did not expect gets no yes, which would keep the retry loop going.
struct FakeBox : MessageBoxPort {
    std::deque<int> answers;
    QStringList texts;
    QStringList captions;
    QList<unsigned> flags;
    int mostrar(const QString& texto, const QString& titulo, unsigned f) override
    {
        texts << texto;
        captions << titulo;
        flags << f;
        if (answers.empty())
            return MB_RESULT_FAILED;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Starts as a user who is not an administrator, so a test that sets nothing gets the prompt. An
// empty admin value stands for a check that could not be made, which is different from false.
struct FakePlatform : ElevationPlatform {
    std::optional<bool> admin = false;
    bool admin_throws = false;
    std::deque<long long> shell_results; // < 0 means: throw
    QStringList args;
    QStringList shell_files;
    QStringList shell_params;
    QStringList shell_dirs;
    FakeBox box;

    std::optional<bool> is_user_an_admin() override
    {
        if (admin_throws)
            throw std::runtime_error("no shell32");
        return admin;
    }
    long long shell_execute_runas(const QString& file, const QString& parameters, const QString& directory) override
    {
        // The call is recorded before the outcome is decided, so an attempt that throws still
        // counts as a relaunch.
        shell_files << file;
        shell_params << parameters;
        shell_dirs << directory;
        // With no scripted result left it returns 5, a value the step treats as a failed launch.
        // The result is removed before a throw, so the next attempt gets the next one.
        const long long r = shell_results.empty() ? 5 : shell_results.front();
        if (!shell_results.empty())
            shell_results.pop_front();
        if (r < 0)
            throw std::runtime_error("shell failed");
        return r;
    }
    QString current_directory() override { return QStringLiteral("D:\\Loja"); }
    QString executable_path() override { return QStringLiteral("C:\\Programas\\pdv.exe"); }
    QStringList arguments() override { return args; }
    MessageBoxPort& message_box() override { return box; }
};

const QString kFirst = QStringLiteral(
    "O Zelvorin PDV precisa de permissão de Administrador para funcionar.\n\nSem essa permissão:\n"
    "  \u2022 O firewall não será configurado\n  \u2022 Terminais na rede não conseguirão se conectar\n\n"
    "Clique em 'Sim' para conceder permissão agora.");
const QString kSecond = QStringLiteral(
    "Permissão de Administrador negada.\n\nO programa não pode funcionar corretamente sem essa permissão."
    "\n\nClique em 'Sim' para tentar novamente ou 'Não' para fechar.");

} // namespace

class TestElevation : public QObject {
    Q_OBJECT

private slots:
    // Being unable to tell, whether by an empty result or an exception, is handled like being an
    // administrator: the program starts without a prompt.
    void no_box_when_admin_or_check_unavailable_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("admin") << 0;
        QTest::newRow("check unavailable") << 1;
        QTest::newRow("check throws") << 2;
    }
    void no_box_when_admin_or_check_unavailable()
    {
        QFETCH(int, kind);
        FakePlatform p;
        if (kind == 0)
            p.admin = true;
        else if (kind == 1)
            p.admin.reset();
        else
            p.admin_throws = true;
        // No value means carry on, which is not the same as exit code 0; that one ends this
        // process because another took over.
        QCOMPARE(elevar_se_necessario(p), std::nullopt);
        QVERIFY(p.box.texts.isEmpty());
        QVERIFY(p.shell_files.isEmpty());
    }

    // Answer 6 leads to a relaunch and anything else, including a box that fails, ends with exit
    // code 1. Launch results up to 32 count as failures and bring up another box.
    void loop_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QList<long long>>("shell");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("relaunches");
        QTest::newRow("no at first box") << QList<int>{7} << QList<long long>{} << 1 << 1 << 0;
        QTest::newRow("yes, relaunch ok") << QList<int>{6} << QList<long long>{42} << 0 << 1 << 1;
        QTest::newRow("yes, prompt cancelled, no") << QList<int>{6, 7} << QList<long long>{5} << 1 << 2 << 1;
        // The result 5 leads to the second box, 32 to the third, and 33 is the first accepted as
        // success: three boxes, three relaunches, exit code 0. The pair 32 and 33 pins the
        // boundary.
        QTest::newRow("cancelled twice then ok") << QList<int>{6, 6, 6} << QList<long long>{5, 32, 33} << 0 << 3 << 3;
        // An exception from the shell call is one more failed attempt: -1 makes the fake throw,
        // the second box is answered yes, and 100 succeeds.
        QTest::newRow("shell throws, retry ok") << QList<int>{6, 6} << QList<long long>{-1, 100} << 0 << 2 << 2;
        QTest::newRow("box cannot be shown") << QList<int>{} << QList<long long>{} << 1 << 1 << 0;
        QTest::newRow("other answer counts as no") << QList<int>{1} << QList<long long>{} << 1 << 1 << 0;
    }
    void loop()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QList<long long>, shell);
        QFETCH(int, exit_code);
        QFETCH(int, boxes);
        QFETCH(int, relaunches);
        FakePlatform p;
        p.box.answers.assign(answers.begin(), answers.end());
        p.shell_results.assign(shell.begin(), shell.end());
        QCOMPARE(elevar_se_necessario(p), std::optional<int>(exit_code));
        QCOMPARE(p.box.texts.size(), boxes);
        QCOMPARE(p.shell_files.size(), relaunches);
        for (int i = 0; i < p.box.texts.size(); ++i) {
            // Only the first box explains why the permission is needed; every later one uses the
            // text for a denied request.
            QCOMPARE(p.box.texts[i], i == 0 ? kFirst : kSecond);
            QCOMPARE(p.box.captions[i], QStringLiteral("Permissão de Administrador Necessária"));
            QCOMPARE(p.box.flags[i], 262196u);
        }
        for (const QString& f : p.shell_files)
            QCOMPARE(f, QStringLiteral("C:\\Programas\\pdv.exe"));
    }

    void relaunch_passes_arguments_and_working_directory()
    {
        FakePlatform p;
        p.args = {QStringLiteral("--terminal"), QStringLiteral("C:\\Meus Dados\\x")};
        p.box.answers = {6};
        p.shell_results = {42};
        QCOMPARE(elevar_se_necessario(p), std::optional<int>(0));
        // The shell call takes a single parameter string, so each argument is quoted separately;
        // without that, the space in "Meus Dados" would split the path in two.
        QCOMPARE(p.shell_params, QStringList{QStringLiteral("\"--terminal\" \"C:\\Meus Dados\\x\"")});
        QCOMPARE(p.shell_dirs, QStringList{QStringLiteral("D:\\Loja")});
    }

    // Each argument is wrapped in quotes. Backslashes are doubled only when a quote follows them,
    // whether one inside the argument or the closing one; elsewhere they are left as they are.
    void quoting_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("plain") << QStringList{"--terminal"} << QStringLiteral("\"--terminal\"");
        QTest::newRow("spaces") << QStringList{"a b", "c"} << QStringLiteral("\"a b\" \"c\"");
        // An empty argument has to leave a pair of quotes behind, or it would vanish and shift
        // those after it.
        QTest::newRow("empty arg") << QStringList{""} << QStringLiteral("\"\"");
        QTest::newRow("inner quote") << QStringList{"say \"hi\""} << QStringLiteral("\"say \\\"hi\\\"\"");
        // The final backslash is doubled because a single one would escape the closing quote and
        // the argument would run on.
        QTest::newRow("trailing backslash") << QStringList{"C:\\dir\\"} << QStringLiteral("\"C:\\dir\\\\\"");
        // The argument a\"b gets three backslashes before the quote: two for the one it holds and
        // one to escape the quote itself.
        QTest::newRow("backslash before quote") << QStringList{"a\\\"b"} << QStringLiteral("\"a\\\\\\\"b\"");
        QTest::newRow("inner backslashes kept") << QStringList{"a\\\\b"} << QStringLiteral("\"a\\\\b\"");
    }
    void quoting()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(montar_parametros_relancamento(args), expected);
    }

    // Reads a command line back the way CommandLineToArgvW does, to check the round trip.
    void quoting_round_trip()
    {
        const QStringList samples = {"--terminal", "a b", "x\"y", "C:\\p q\\", "\\\\srv\\share", "\"", "\\", ""};
        const QString line = montar_parametros_relancamento(samples);
        QStringList parsed;
        QString cur;
        bool in_arg = false, quoted = false;
        for (int i = 0; i < line.size();) {
            const QChar c = line[i];
            // Only a space outside quotes ends an argument; one inside falls through and is kept
            // as text.
            if (c == ' ' && !quoted) {
                if (in_arg)
                    parsed << cur;
                cur.clear();
                in_arg = false;
                ++i;
                continue;
            }
            // Set before the quote is looked at, so a bare pair of quotes still counts as an
            // argument and yields the empty sample.
            in_arg = true;
            if (c == '\\') {
                int n = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    cur += QString(n / 2, '\\');
                    if (n % 2) {
                        cur += '"';
                        ++i;
                    }
                } else {
                    // With no quote after them, backslashes are literal, so the leading pair of
                    // \\srv\share is kept whole.
                    cur += QString(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            cur += c;
            ++i;
        }
        // No space follows the last argument, so it has to be added after the loop.
        if (in_arg)
            parsed << cur;
        QCOMPARE(parsed, samples);
    }

    void real_step_is_a_no_op_off_windows()
    {
#ifndef Q_OS_WIN
        // The call without arguments does not go through the fakes, so it is made only off
        // Windows, where it must return no value and let the program carry on.
        QCOMPARE(elevar_se_necessario(), std::nullopt);
#endif
    }
};

PDV_TEST_MAIN(TestElevation)
#include "test_elevation.moc"
