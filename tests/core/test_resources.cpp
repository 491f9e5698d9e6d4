// Resource folder, font registration lines, administrator status lines and the local address.
#include "support/test_support.h"

#include "core/resources.h"
#include "support/console_capture.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>

using namespace pdv;

namespace {

// Checks the helpers of core/resources.h, mainly by comparing whole console or status lines with
// the expected text. Where a helper writes to the console, a ConsoleCapture is made just before
// the call, and lines_of turns what it caught into QStrings that compare directly with the
// expected list. The surroundings are controlled by each case: a temporary folder for the fonts,
// an injected answer for the administrator check and a chosen target for the local address.
QStringList lines_of(const test::ConsoleCapture& cap)
{
    QStringList out;
    for (const std::string& l : cap.lines())
        out << QString::fromStdString(l);
    return out;
}

// This one font is copied under both file names, which is why the expected lines name the family
// 'DejaVu Sans' for Roboto and RobotoMono alike.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void resource_folder_is_executable_folder()
    {
        const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
        QCOMPARE(_get_resource_base_path(), expected);
        // The working folder is moved elsewhere so that a result based on it would differ from the
        // executable's folder.
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        const QString after = _get_resource_base_path();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave later cases in a temporary folder that is gone.
        QDir::setCurrent(before);
        QCOMPARE(after, expected);
    }

    void fonts_data()
    {
        // Files placed in ui/fonts: "missing" (no folder), "garbage" (not a font), "font" (a real one).
        QTest::addColumn<QString>("roboto");
        QTest::addColumn<QString>("mono");
        QTest::addColumn<QStringList>("lines"); // %1 = the fonts folder
        // A missing folder is reported file by file, Roboto first, and not as one message about
        // the folder.
        QTest::newRow("folder missing") << "missing"
                                        << "missing"
                                        << QStringList{"[FONTE] ⚠️ Arquivo nao encontrado: %1/Roboto.ttf",
                                               "[FONTE] ⚠️ Arquivo nao encontrado: %1/RobotoMono.ttf"};
        // A failure on the first file must not stop the second from being registered.
        QTest::newRow("first is not a font") << "garbage"
                                             << "font"
                                             << QStringList{"[FONTE] ⚠️ Falha ao registrar: %1/Roboto.ttf",
                                                    "[FONTE] ✅ RobotoMono.ttf registrada como 'DejaVu Sans'"};
        QTest::newRow("second missing") << "font"
                                        << "missing"
                                        << QStringList{"[FONTE] ✅ Roboto.ttf registrada como 'DejaVu Sans'",
                                               "[FONTE] ⚠️ Arquivo nao encontrado: %1/RobotoMono.ttf"};
    }
    void fonts()
    {
        QFETCH(QString, roboto);
        QFETCH(QString, mono);
        QFETCH(QStringList, lines);
        if (!QFileInfo::exists(kDejaVu))
            QSKIP("fonts-dejavu-core is not installed");
        QTemporaryDir base;
        const QString fonts = base.filePath("ui/fonts");
        // "missing" returns before mkpath, so when both files are missing the ui/fonts folder does
        // not exist either.
        auto place = [&](const QString& kind, const QString& name) {
            if (kind == "missing")
                return;
            QDir().mkpath(fonts);
            if (kind == "font") {
                QVERIFY(QFile::copy(kDejaVu, fonts + "/" + name));
            } else {
                QFile f(fonts + "/" + name);
                QVERIFY(f.open(QIODevice::WriteOnly));
                // The file exists but holds plain text, so the run gets past the not-found check
                // and fails at registration.
                f.write("isto nao e uma fonte");
            }
        };
        place(roboto, "Roboto.ttf");
        place(mono, "RobotoMono.ttf");
        test::ConsoleCapture cap;
        _registrar_fontes_aplicacao(base.path());
        QStringList expected;
        // Only lines that hold %1 go through arg(), since Qt prints a warning when there is no
        // marker to replace. The folder is put in with native separators, the form the messages
        // use.
        for (const QString& l : lines)
            expected << (l.contains("%1") ? l.arg(QDir::toNativeSeparators(fonts)) : l);
        QCOMPARE(lines_of(cap), expected);
    }

    void admin_status_lines_data()
    {
        QTest::addColumn<int>("answer"); // 1 admin, 0 not, -1 the check throws
        QTest::addColumn<QString>("line");
        QTest::newRow("admin") << 1 << "[SISTEMA] ✅ Modo Administrador: SIM — firewall e rede podem ser configurados.";
        QTest::newRow("not admin") << 0
                                   << "[SISTEMA] ⚠️ Modo Administrador: NÃO — regras de firewall podem falhar.";
        // The exception's own text ends the line, so the reason for the failed check is not lost.
        QTest::newRow("check fails")
            << -1 << "[SISTEMA] ⚠️ Não foi possível verificar modo Administrador: shell32 ausente";
    }
    void admin_status_lines()
    {
        QFETCH(int, answer);
        QFETCH(QString, line);
        // The check is passed in as a callable, so 1, 0 and -1 give true, false and a thrown error
        // whatever rights the test runs with. The exception has to be caught inside the function,
        // which still returns a line.
        QCOMPARE(linha_status_admin_windows([answer]() -> bool {
            if (answer < 0)
                throw std::runtime_error("shell32 ausente");
            return answer == 1;
        }),
            line);
    }

    void platform_line()
    {
        test::ConsoleCapture cap;
        _log_status_admin();
        const QStringList lines = lines_of(cap);
        QCOMPARE(lines.size(), 1);
#ifndef Q_OS_WIN
        // On Windows the text depends on the rights of the process, so there only the number of
        // lines is checked.
        QCOMPARE(lines[0], linha_status_plataforma("Linux", QSysInfo::kernelVersion()));
#endif
    }

    void built_assets_load()
    {
        // PDV_BINARY_DIR is a string literal joined to the path at compile time. An image that
        // cannot be loaded is null with size 0x0, so the size checks also catch a missing or
        // unreadable file.
        const QImage icon(QStringLiteral(PDV_BINARY_DIR "/assets/icon.ico"));
        const QImage logo(QStringLiteral(PDV_BINARY_DIR "/assets/icon_ruvarudozav.png"));
        QCOMPARE(icon.size(), QSize(128, 128));
        QCOMPARE(logo.size(), QSize(512, 512));
        QVERIFY(icon.hasAlphaChannel());
    }

    void local_address_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("result");
        // Traffic to the loopback address leaves from that same address, so this row has a fixed
        // answer and needs no outside network.
        QTest::newRow("loopback route") << "127.0.0.1"
                                        << "127.0.0.1";
        QTest::newRow("not an address") << "nao-e-ip"
                                        << "desconhecido";
        // A valid IPv6 address gets the same fallback word as text that is no address at all.
        QTest::newRow("ipv6 target") << "::1"
                                     << "desconhecido";
        QTest::newRow("empty") << ""
                               << "desconhecido";
    }
    void local_address()
    {
        QFETCH(QString, target);
        QFETCH(QString, result);
        QCOMPARE(_get_local_ip_log(target), result);
    }
};

PDV_TEST_MAIN(TestResources)
#include "test_resources.moc"
