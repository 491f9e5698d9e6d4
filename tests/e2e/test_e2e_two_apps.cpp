// Two instances of the real application, one principal station and one terminal, each with a
// home folder of its own: the terminal finds the principal station by its beacon, hands the
// address to its station client and connects over TCP. Only inside a private network namespace
// (nothing but loopback), since the principal station binds its real ports and broadcasts.
#include "support/test_support.h"

using pdv::test::only_loopback;

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

// One running instance with the console output it wrote so far.
struct Station {
    QString home;
    QProcess process;
    QString out;

    Station(const QString& root, const QString& name, const QString& mode)
    {
        home = root + "/" + name;
        QDir().mkpath(home + "/.config/PDV_Maruvel");
        QDir().mkpath(home + "/.config/Zelvorin Software");
        {
            QSettings s(home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat);
            s.setValue("modo_operacao", mode);
        }
        {
            QSettings s(home + "/.config/Zelvorin Software/TermosUso.conf", QSettings::IniFormat);
            s.setValue("versao_aceita", 1);
            s.setValue("data_aceite", "2026-01-01T00:00:00Z");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Station() { pdv::test::stop_process(process); }
    bool start()
    {
        process.start(QStringLiteral(PDV_APP_PATH), {});
        return process.waitForStarted(10000);
    }
    QString& read()
    {
        out += QString::fromUtf8(process.readAll());
        return out;
    }
    bool wait_for(const QString& text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (read().contains(text))
                return true;
            if (process.state() != QProcess::Running)
                return read().contains(text);
            QTest::qWait(100);
        }
        return false;
    }
};

} // namespace

class TestE2eTwoApps : public QObject {
    Q_OBJECT

private slots:
    void terminalFindsAndConnectsToPrincipal()
    {
        if (!only_loopback())
            QSKIP("needs a private network namespace with only the loopback interface");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        auto principal = std::make_unique<Station>(root.path(), "principal", "PRINCIPAL");
        auto terminal = std::make_unique<Station>(root.path(), "terminal", "TERMINAL");

        QVERIFY(principal->start());
        QVERIFY2(principal->wait_for("[SERVIDOR] ✅ TCP ativo na porta 5005.", 30000),
            qPrintable(principal->read().right(2000)));
        // The principal station made the shop's key at its first start, never writing it to its
        // console; the terminal is given it as a person types it.
        QVERIFY(principal->read().contains("Chave da loja criada"));
        const QString key = QSettings(principal->home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat)
                                .value("token_estacao")
                                .toString();
        QCOMPARE(key.size(), 24);
        QVERIFY(!principal->read().contains(key));
        QSettings(terminal->home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat)
            .setValue("token_estacao", key.toLower());
        QVERIFY(terminal->start());

        // The sign-in screen starts the search; the beacon's address reaches the client.
        QVERIFY2(terminal->wait_for("[SCANNER] ✅ Servidor encontrado via broadcast: 127.0.0.1:5005", 30000),
            qPrintable(terminal->read().right(3000)));
        QVERIFY2(terminal->wait_for("[CLIENTE] ✅ Conectado via TCP em 127.0.0.1:5005", 15000),
            qPrintable(terminal->read().right(3000)));
        QVERIFY(terminal->read().contains("[LOGIN] Modo Terminal: network_client injetado com sucesso."));

        // The principal station knows the terminal by the identifier the terminal announced.
        const auto m = QRegularExpression("\\[SISTEMA\\] Terminal ID: (\\S+)").match(terminal->read());
        QVERIFY(m.hasMatch());
        QVERIFY2(principal->wait_for("[SERVIDOR TCP] ✅ Terminal conectado: " + m.captured(1), 10000),
            qPrintable(principal->read().right(2000)));

        // The principal station goes away: the terminal notices and tries to reconnect.
        principal.reset();
        QVERIFY2(terminal->wait_for("[CLIENTE] Tentativa de reconexão 1/3...", 15000),
            qPrintable(terminal->read().right(2000)));
    }
};

PDV_TEST_MAIN(TestE2eTwoApps)
#include "test_e2e_two_apps.moc"
