// Runs the real application offscreen in each station mode and checks its start-up lines, its
// context objects and its exit codes.
#include "support/test_support.h"

using pdv::test::only_loopback;

#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <unistd.h>

namespace {

// The defaults describe a run that did not finish: -1000 and CrashExit match no result expected by
// the tests, so a timed-out process cannot pass as a good one.
struct Run {
    int exit_code = -1000;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QString err;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    // Numbers the home directories under root, starting at "1", so that no two test runs share
    // stored settings.
    int counter = 0;
    QString home;

    QString config_dir() const { return home + "/.config"; }

    // Writes one key to an INI file. sync() puts the value on disk before the application is
    // started, since the child process reads the file and not this object.
    void write_settings(const QString& file, const QString& key, const QVariant& value)
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }
    // Targets the settings file below config_dir(), which run() hands to the child as
    // XDG_CONFIG_HOME. Call it before run(), because the mode decides the wiring during start-up.
    void store_mode(const QString& mode)
    {
        write_settings(config_dir() + "/PDV_Maruvel/Configuracoes.conf", "modo_operacao", mode);
    }

    // Starts the program with its home, configuration, data and cache directories redirected below
    // the test's home, waits for it to end by itself, and returns its exit state and output. An
    // empty cwd means the test's home; a stdout_fd of 0 or more replaces the child's standard
    // output.
    Run run(const QStringList& args = {}, const QString& program = QStringLiteral(PDV_APP_PATH),
        const QString& cwd = QString(), int stdout_fd = -1)
    {
        QProcess p;
        // The modifier runs in the child before the program is loaded. It puts the given
        // descriptor in place of the pipe QProcess set up, so r.out holds no console lines for
        // such a run.
        if (stdout_fd >= 0)
            p.setChildProcessModifier([stdout_fd] { ::dup2(stdout_fd, 1); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", config_dir());
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ZELVORIN_PDV_SAIR_APOS_CARREGAR", "1");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.isEmpty() ? home : cwd);
        p.start(program, args);
        Run r;
        // After 60 seconds the process is killed and waited for again, so that it is gone before
        // QProcess is destroyed. The early return keeps the failing defaults of Run.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            r.err = "timed out";
            return r;
        }
        r.exit_code = p.exitCode();
        r.status = p.exitStatus();
        // Splitting at the line feed lets the checks compare whole lines. Output ending in a line
        // feed leaves one empty last entry, which matches none of the expected lines.
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Returns the first context line, or a null string when there is none; comparing that with
    // expected_context() then fails and shows the absence.
    static QString context_line(const Run& r)
    {
        for (const QString& l : r.out)
            if (l.startsWith("[SISTEMA] Contexto: "))
                return l;
        return QString();
    }

    // The lines appear in this order (others may lie between them).
    static void verify_order(const Run& r, const QStringList& expected)
    {
        // The position only moves forward through the output, which is what turns a search for
        // lines into a check of their order.
        int at = 0;
        for (const QString& want : expected) {
            while (at < r.out.size() && r.out[at] != want)
                ++at;
            // A failure returns from this helper only. The test is marked as failed, but the
            // calling function goes on with its remaining checks.
            QVERIFY2(at < r.out.size(), qPrintable("missing or out of order: " + want + "\n" + r.out.join('\n')));
            // Steps past the matched line so that it cannot serve twice. In the first-start test
            // the line of sixty equals signs is listed twice and therefore has to be printed
            // twice.
            ++at;
        }
    }

    // Matches the beginning of a line, which suits lines ending in values that vary by machine,
    // such as the terminal identifier or the platform.
    static bool has_line(const Run& r, const QString& prefix)
    {
        for (const QString& l : r.out)
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    // Builds the complete context line, so a renamed, reordered or absent object fails the
    // comparison. Only netServer and principalEventBus depend on the station: "objeto" on the
    // principal one, "nulo" otherwise.
    static QString expected_context(bool principal)
    {
        const QString srv = principal ? "objeto" : "nulo";
        return "[SISTEMA] Contexto: logService=objeto conBoot=objeto conScanner=objeto netClient=objeto netServer="
               + srv + " principalEventBus=" + srv
               + " conLogin=objeto conPDV=objeto conEstoque=objeto conHistorico=objeto conRelatorios=objeto"
                 " conSettings=objeto conClientes=objeto conFornecedores=objeto conTermos=objeto"
                 " dialogoArquivo=objeto impressorasComprovante=objeto";
    }

private slots:
    // Qt Test calls this before each test function and each data row, so a mode stored for one row
    // is not found by the next.
    void init()
    {
        home = root.filePath(QString::number(++counter));
        QDir().mkpath(home + "/.config");
    }

    // Nothing is stored in the fresh home, so the mode reads NAO_DEFINIDO. The network client is
    // still handed to the controllers in that state, as it is for a terminal.
    void first_start_wires_the_client()
    {
        const Run r = run();
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exit_code, 0);
        const QString sixty(60, '=');
        verify_order(r, {sixty, "[SISTEMA] Zelvorin PDV iniciando...", "[SISTEMA] Compilado: Sim", sixty,
                            "[SISTEMA] Instanciando controladores...", "[SISTEMA] Modo de operação: NAO_DEFINIDO",
                            "[LOGIN] Modo Terminal: network_client injetado com sucesso.",
                            "[SISTEMA] network_client injetado em todos os controllers (modo=NAO_DEFINIDO)",
                            "[SISTEMA] Injetando controladores no QML...", "[SISTEMA] Injeção concluída.",
                            "[SISTEMA] Carregando interface gráfica...", "[SISTEMA] ✅ Sistema iniciado com sucesso.",
                            "[LOG] Janela de logs: pressione Ctrl+Shift+L para abrir/fechar."});
        QCOMPARE(context_line(r), expected_context(false));
        QVERIFY(has_line(r, "[SISTEMA] Terminal ID: "));
        QVERIFY(has_line(r, "[SISTEMA] Plataforma: "));
        QVERIFY(has_line(r, "[SISTEMA] Executável: "));
        QVERIFY(!has_line(r, "📡 [BOOT]"));
        QVERIFY(!has_line(r, "🛠️ [DEV MODE]"));
    }

    void stored_mode_decides_the_wiring_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("client_handed");
        QTest::newRow("terminal") << "TERMINAL" << true;
        // An unrecognised mode is shown as stored, yet gets neither the client nor the server
        // objects. The lower-case row shows that the mode is compared with case: "principal" does
        // not start the principal station.
        QTest::newRow("unknown text") << "SERVIDOR" << false;
        QTest::newRow("lower-case principal") << "principal" << false;
    }
    void stored_mode_decides_the_wiring()
    {
        QFETCH(QString, mode);
        QFETCH(bool, client_handed);
        store_mode(mode);
        const Run r = run();
        QCOMPARE(r.exit_code, 0);
        verify_order(r, {"[SISTEMA] Modo de operação: " + mode});
        QCOMPARE(has_line(r, "[SISTEMA] network_client injetado em todos os controllers (modo=" + mode + ")"),
            client_handed);
        // The terminal line is demanded for the exact text TERMINAL and must be absent in the
        // other rows, so one comparison covers both directions.
        QCOMPARE(has_line(r, "💻 [BOOT] Rodando como TERMINAL."), mode == "TERMINAL");
        QVERIFY(!has_line(r, "[SISTEMA] Inicializando Session Manager..."));
        QCOMPARE(context_line(r), expected_context(false));
    }

    // The flag counts at any position, but only as a whole argument: "-x --terminal" switches the
    // sandbox on, while "--terminal=1" and "-terminal" leave it off.
    void development_flag_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("dev");
        QTest::newRow("alone") << QStringList{"--terminal"} << true;
        QTest::newRow("second position") << QStringList{"-x", "--terminal"} << true;
        QTest::newRow("not whole") << QStringList{"--terminal=1"} << false;
        QTest::newRow("other") << QStringList{"-terminal"} << false;
    }
    void development_flag()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, dev);
        // The sandbox lies below the working directory, so the run gets one of its own with a mode
        // already stored in it. Without the flag that file must have no effect.
        const QString cwd = home + "/trabalho";
        QDir().mkpath(cwd);
        // The sandbox holds its own stores: a mode stored there wins over the native store.
        write_settings(cwd + "/dev_sandbox/PDV_Maruvel/Configuracoes.ini", "modo_operacao", "TERMINAL");
        const Run r = run(args, QStringLiteral(PDV_APP_PATH), cwd);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(has_line(r, "🛠️ [DEV MODE] Sandbox Ativado!"), dev);
        QCOMPARE(has_line(r, "[SISTEMA] Modo de operação: TERMINAL"), dev);
        // The identifier is not known beforehand, so its line is kept from the first run and used
        // as the expected text for the second.
        QString id_line;
        for (const QString& l : r.out)
            if (l.startsWith("[SISTEMA] Terminal ID: "))
                id_line = l;
        QCOMPARE(id_line.endsWith("-VIRTUAL"), dev);
        // The stored identifier keeps its form: a normal start shows it without the suffix.
        const Run again = run();
        // "-VIRTUAL" has 8 characters, so chopped(8) leaves the plain identifier line after a
        // development run. Other rows must show the same line in both runs.
        QVERIFY(has_line(again, dev ? id_line.chopped(8) : id_line));
    }

    void missing_interface_gives_minus_one()
    {
        // The program is copied alone into an empty directory. It looks for its files beside the
        // executable, as the paths in the expected messages show, and so finds neither interface,
        // icon nor font.
        const QString dir = home + "/sem_ui";
        QDir().mkpath(dir);
        const QString copy = dir + "/zelvorin-pdv";
        QVERIFY(QFile::copy(QStringLiteral(PDV_APP_PATH), copy));
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
        const Run r = run({}, copy);
        QCOMPARE(r.status, QProcess::NormalExit);
        // The system keeps the low eight bits of an exit code, so -1 arrives as 255.
        QCOMPARE(r.exit_code, 255); // -1
        QVERIFY(has_line(r, "Erro Crítico: Interface não carregou."));
        QVERIFY(has_line(r, "[ÍCONE] ⚠️ Arquivo não encontrado: " + dir + "/assets/icon.ico"));
        QVERIFY(has_line(r, "[FONTE] ⚠️ Arquivo nao encontrado: " + dir + "/ui/fonts/Roboto.ttf"));
        QVERIFY(!has_line(r, "[SISTEMA] ✅ Sistema iniciado com sucesso."));
    }

    // The principal station binds the real station ports and broadcasts its beacon: only inside a
    // private network namespace.
    void principal_station()
    {
        // This check comes before the mode is stored and the program started, so that nothing is
        // bound or broadcast on a machine with a real network.
        if (!only_loopback())
            QSKIP("needs a private network namespace (only the loopback interface)");
        store_mode("PRINCIPAL");
        const Run r = run();
        QCOMPARE(r.exit_code, 0);
        // The session manager and the server must be up before the controllers are injected into
        // QML, because netServer and principalEventBus are expected as objects in the context
        // line.
        verify_order(
            r, {"[SISTEMA] Modo de operação: PRINCIPAL", "📡 [BOOT] Rodando como PRINCIPAL. Farol ativado na rede.",
                   QString(60, QChar(0x2588)), "[SISTEMA] Inicializando Session Manager...",
                   "[REDE] Inicializando Servidor TCP + CommandProcessor...",
                   "[REDE] ✅ Servidor TCP escutando na porta 5005.", QString(60, QChar(0x2588)),
                   "[SISTEMA] Injetando controladores no QML..."});
        QVERIFY(has_line(r, "[LOGIN] Session Manager injetado (terminal: "));
        QVERIFY(has_line(r, "[REDE] Banco: "));
        QVERIFY(has_line(r, "[REDE] IP local: "));
        QVERIFY(!has_line(r, "[SISTEMA] network_client injetado"));
        QCOMPARE(context_line(r), expected_context(true));
    }

    // Standard output a pipe nobody reads any more: the console lines are lost, the process goes on.
    void closed_standard_output()
    {
        // fds[0] is the read end and fds[1] the write end. With the read end closed before the
        // start, each write by the child meets a broken pipe from the first line on.
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        // The write end has to stay open here until the child has been started, since the child
        // duplicates it. With the output lost, only the exit state can be checked.
        const Run r = run({}, QStringLiteral(PDV_APP_PATH), QString(), fds[1]);
        ::close(fds[1]);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exit_code, 0);
    }

    // An error escaping a start-up step (the station port is taken) ends the process with 1.
    void principal_station_port_taken()
    {
        if (!only_loopback())
            QSKIP("needs a private network namespace (only the loopback interface)");
        // Holds port 5005, the one the principal station listens on, until the function ends. It
        // must be listening before run() for the station's own attempt to fail.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::Any, 5005));
        store_mode("PRINCIPAL");
        const Run r = run();
        QCOMPARE(r.status, QProcess::NormalExit);
        // A code of 1 separates an escaped error from the interface failure, which gives 255.
        QCOMPARE(r.exit_code, 1);
        QVERIFY(!r.err.trimmed().isEmpty());
        // The interface must not begin to load, which places the failure in the earlier network
        // step.
        QVERIFY(!has_line(r, "[SISTEMA] Carregando interface gráfica..."));
    }
};

PDV_TEST_MAIN(TestStartup)
#include "test_startup.moc"
