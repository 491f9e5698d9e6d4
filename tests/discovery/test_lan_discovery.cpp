// Discovery folder, terminal identifier and cached server files, address helpers and the subnet
// scan (on 127.0.0.x only).
#include "core/json.h"
#include "platform/sockets.h"
#include "support/console_capture.h"
#include "discovery/lan_discovery.h"
#include "support/test_support.h"

using pdv::test::only_loopback;

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>

using namespace pdv;

namespace {

// These tests drive the discovery functions against the real files in the discovery folder: a file
// test removes, seeds or blocks the terminal id file or the cached server file, calls the
// function, then checks the result, the bytes on disk and the console text. The tests share those
// two paths, so each one that depends on what is there sets it up itself instead of relying on an
// earlier test. The address helpers are checked by value, and the subnet scan runs against a
// listener opened on the loopback.
void write_file(const QString& path, const QByteArray& bytes)
{
    // QFile::remove takes away a file but not a folder, so the next line handles a folder standing
    // at the same path. Without both steps the open below could fail on what another test left
    // there.
    QFile::remove(path);
    QDir(path).removeRecursively();
    QFile f(path);
    // A failed QVERIFY records the failure and returns from this helper only; the calling test
    // goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty bytes, just like an empty file, so callers cannot
// tell the two apart.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in `_data` is not a test: it
// fills the table for the slot named without that suffix, which then runs once per row.
class TestLanDiscovery : public QObject {
    Q_OBJECT

private slots:
    void discovery_folder_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("appdata"); // "-" = not set
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows with APPDATA") << true << "C:/Users/ana/AppData/Roaming"
                                              << "C:/Users/ana/AppData/Roaming/PDV Maruvel App/PDV Maruvel";
        // With APPDATA absent, the Windows branch falls back to the home folder passed by the test
        // but keeps the same two folder names.
        QTest::newRow("windows without APPDATA") << true << "-"
                                                 << "/home/ana/PDV Maruvel App/PDV Maruvel";
        // APPDATA is set here on purpose, to show that it is not used when the system is not
        // Windows.
        QTest::newRow("other systems ignore APPDATA") << false << "C:/x"
                                                      << "/home/ana/.deravovira";
        QTest::newRow("other systems") << false << "-"
                                       << "/home/ana/.deravovira";
    }
    void discovery_folder()
    {
        QFETCH(bool, windows);
        QFETCH(QString, appdata);
        QFETCH(QString, expected);
        // Stays empty for "-", so an unset variable is passed as absent and not as an empty
        // string.
        std::optional<QString> env;
        if (appdata != "-")
            env = appdata;
        // System, environment and home folder are all arguments, so both branches can be checked
        // on either system.
        QCOMPARE(discovery_folder_for(windows, env, "/home/ana"), expected);
    }

    void folder_is_created_once_in_home()
    {
        const QString folder = init_lan_discovery();
        QCOMPARE(folder, QDir(QDir::homePath()).filePath(".deravovira"));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(init_lan_discovery(), folder); // existing folder: no error, same path
        QCOMPARE(cache_file_path(), folder + "/last_server_ip.json");
        QCOMPARE(terminal_id_file_path(), folder + "/terminal_id.json");
        QCOMPARE(_cache_path(), cache_file_path()); // the initialisation's step, on an existing folder
    }

    // An empty `kept` marks content that must be replaced by a new identifier: no file, broken
    // JSON, the wrong JSON type, or an identifier that is missing, empty or not a string.
    void terminal_id_file_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>" = no file
        QTest::addColumn<QString>("kept"); // the identifier returned unchanged, or "" for a new one
        QTest::newRow("no file") << QByteArray("<none>") << "";
        QTest::newRow("empty identifier") << QByteArray(R"({"terminal_id": ""})") << "";
        QTest::newRow("empty object") << QByteArray("{}") << "";
        QTest::newRow("not json") << QByteArray("{\"terminal_id\": \"PC-1") << "";
        QTest::newRow("empty file") << QByteArray("") << "";
        QTest::newRow("a list") << QByteArray(R"(["PC-1-abcdef01"])") << "";
        QTest::newRow("not a string") << QByteArray(R"({"terminal_id": 42})") << "";
        // The stored host name need not match this machine: a valid identifier survives a change
        // of host name.
        QTest::newRow("valid, other host name kept")
            << QByteArray(R"({"terminal_id": "OLD-HOST-a1b2c3d4"})") << "OLD-HOST-a1b2c3d4";
        // In a raw string the escape stays as six ASCII characters in the file, so it is the JSON
        // reader that must turn it into one letter.
        QTest::newRow("escaped non-ASCII read back")
            << QByteArray(R"({"terminal_id": "CAIXA-JO\u00c3O-0f0f0f0f"})") << QString::fromUtf8("CAIXA-JOÃO-0f0f0f0f");
        QTest::newRow("extra keys ignored")
            << QByteArray(R"({"x": 1, "terminal_id": "PC-9-00000000"})") << "PC-9-00000000";
    }
    void terminal_id_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kept);
        const QString path = terminal_id_file_path();
        QFile::remove(path);
        if (content != "<none>")
            write_file(path, content);
        const QByteArray before = read_file(path);

        pdv::test::ConsoleCapture capture;
        const QString id = get_or_create_terminal_id();
        if (!kept.isEmpty()) {
            QCOMPARE(id, kept);
            QCOMPARE(read_file(path), before); // a valid file is never rewritten
            QVERIFY(capture.text().empty());
            return;
        }
        // The host name is escaped because a character such as "." has a meaning in a pattern. The
        // id must be the host name, a dash and exactly eight lowercase hex digits.
        const QRegularExpression shape("^" + QRegularExpression::escape(QSysInfo::machineHostName()) + "-[0-9a-f]{8}$");
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        const QByteArray stored = read_file(path);
        // Comparing with a complete dump shows that the new file holds this one key and nothing
        // left over from the rejected content.
        QCOMPARE(stored, QByteArray(json_dump(Json{{"terminal_id", id.toStdString()}}).c_str()));
        QVERIFY(!stored.endsWith('\n'));
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // pass the comparison unnoticed.
        for (char c : stored)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
        // Compares the whole console text, so a rejected file may not add a warning of its own.
        QCOMPARE(QString::fromStdString(capture.text()), "[SISTEMA] Novo Terminal ID gerado e salvo: " + id + "\n");
        // Same identifier at the next start.
        QCOMPARE(get_or_create_terminal_id(), id);
    }

    void terminal_id_unwritable_gives_new_id_each_time()
    {
        // A folder standing where the file belongs: unreadable and unwritable (works as root too).
        const QString path = terminal_id_file_path();
        QFile::remove(path);
        // Creates a folder at the file's path with another folder inside it. As it is not empty,
        // it cannot be replaced by renaming a file over it either.
        QVERIFY(QDir().mkpath(path + "/blocker"));
        pdv::test::ConsoleCapture capture;
        const QString a = get_or_create_terminal_id();
        const QString b = get_or_create_terminal_id();
        QVERIFY(!a.isEmpty());
        // Nothing could be stored, so the second call has no identifier to read back and makes
        // another one.
        QVERIFY(a != b);
        QCOMPARE(capture.count("[SISTEMA] Aviso: não foi possível salvar Terminal ID: "), 2);
        QCOMPARE(capture.count("Novo Terminal ID"), 0);
        // A later QFile::remove on this path would not clear a folder, so it has to go here.
        QDir(path).removeRecursively();
    }

    // terminal_id.json holds the terminal's secrets: readable by its owner alone, also when an
    // older version wrote it readable by all.
    void terminal_id_file_is_the_owners_alone()
    {
        const QString path = terminal_id_file_path();
        // Only group and other bits are tested; the owner's own permissions are left out of the
        // comparison.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QFile::remove(path);
        const QString id = get_or_create_terminal_id();
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        // Saving a secret writes to the same file, so the restricted permissions must survive that
        // write too.
        save_terminal_secret(id.toStdString(), "segredo-1");
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(load_terminal_secret(id.toStdString()), std::string("segredo-1"));

        // Opens the file to group and others (0644) to play the older file. The load that follows
        // must both return the secret and close the permissions again, without any save.
        QVERIFY(QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(load_terminal_secret(id.toStdString()), std::string("segredo-1"));
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        // Loosened again, now for others only (0604), to check that saving tightens the file as
        // loading did.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        save_terminal_secret(id.toStdString(), "segredo-2");
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(load_terminal_secret(id.toStdString()), std::string("segredo-2"));
    }

    // A very long host name is cut so the id stays short.
    void terminal_id_of_a_long_host_name_is_short()
    {
        const QString id = make_terminal_id(QString(300, 'h'));
        // The size is counted in UTF-8 bytes: 64 letters, a dash and 8 hex digits make 73.
        QVERIFY(id.toUtf8().size() <= 128);
        // The dash straight after 64 letters shows where the 300-letter name was cut.
        QVERIFY(id.startsWith(QString(64, 'h') + "-"));
    }

    void make_terminal_id_shape()
    {
        const QString id = make_terminal_id(QString::fromUtf8("CAIXA-JOÃO"));
        QVERIFY(QRegularExpression(QString::fromUtf8("^CAIXA-JOÃO-[0-9a-f]{8}$")).match(id).hasMatch());
        // The same host name twice gives two identifiers, so the suffix cannot be derived from the
        // name alone.
        QVERIFY(make_terminal_id("H") != make_terminal_id("H"));
    }

    void load_last_ip_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<none>" = no file
        QTest::addColumn<QString>("ip"); // "-" = absent
        QTest::addColumn<int>("port"); // -1 = absent
        QTest::newRow("no file") << QByteArray("<none>") << "-" << -1;
        QTest::newRow("both") << QByteArray(R"({"ip": "192.168.1.5", "port": 5005})") << "192.168.1.5" << 5005;
        QTest::newRow("ip only") << QByteArray(R"({"ip": "192.168.1.5"})") << "192.168.1.5" << -1;
        // The two fields are independent: one can be present while the other is absent.
        QTest::newRow("port only") << QByteArray(R"({"port": 6000})") << "-" << 6000;
        QTest::newRow("a list") << QByteArray(R"(["192.168.1.5", 5005])") << "-" << -1;
        QTest::newRow("not json") << QByteArray("ip=192.168.1.5") << "-" << -1;
        QTest::newRow("cut short") << QByteArray("{\"ip\": \"192.16") << "-" << -1;
        QTest::newRow("empty file") << QByteArray() << "-" << -1;
        // No conversion is made between types: the number 5 is not taken as an address, nor the
        // text "5005" as a port.
        QTest::newRow("mistyped values") << QByteArray(R"({"ip": 5, "port": "5005"})") << "-" << -1;
        // 5005.5 is dropped rather than cut to 5005, and the valid address beside it is still
        // returned.
        QTest::newRow("real port") << QByteArray(R"({"ip": "h", "port": 5005.5})") << "h" << -1;
        // An empty address and port 0 count as present, so a caller cannot take has_value() to
        // mean usable.
        QTest::newRow("empty ip kept as given") << QByteArray(R"({"ip": "", "port": 0})") << "" << 0;
    }
    void load_last_ip()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, ip);
        QFETCH(int, port);
        const QString path = cache_file_path();
        QFile::remove(path);
        if (content != "<none>")
            write_file(path, content);
        pdv::test::ConsoleCapture capture;
        // The pdv:: prefix is required: inside the class the plain name finds this test slot,
        // which hides the function.
        const CachedServer c = pdv::load_last_ip();
        QCOMPARE(c.ip.has_value(), ip != "-");
        if (c.ip)
            QCOMPARE(*c.ip, ip);
        QCOMPARE(c.port.has_value(), port != -1);
        if (c.port)
            QCOMPARE(*c.port, port);
        // Loading prints nothing for any row, broken content included.
        QVERIFY(capture.text().empty());
    }

    void save_last_ip_writes_one_ascii_line()
    {
        const QString path = cache_file_path();
        save_last_ip("192.168.1.5", 5005);
        // The comparison is byte for byte, so key order, spacing and the lack of a final newline
        // are all fixed.
        QCOMPARE(read_file(path), QByteArray(R"({"ip": "192.168.1.5", "port": 5005})"));
        save_last_ip(QString::fromUtf8("caixa-joão.local"), 6000);
        QCOMPARE(read_file(path), QByteArray(R"({"ip": "caixa-jo\u00e3o.local", "port": 6000})"));
        const CachedServer c = pdv::load_last_ip();
        QCOMPARE(c.ip.value_or(""), QString::fromUtf8("caixa-joão.local"));
        QCOMPARE(c.port.value_or(0), 6000);
        // No temporary file is left beside it.
        QCOMPARE(
            QDir(init_lan_discovery()).entryList({"last_server_ip*"}, QDir::Files), QStringList{"last_server_ip.json"});
        QFile::remove(path);
    }

    void save_last_ip_failure_is_silent()
    {
        const QString path = cache_file_path();
        QFile::remove(path);
        // Blocks the path with a non-empty folder, as in the terminal id test, but here the failed
        // save must print no warning.
        QVERIFY(QDir().mkpath(path + "/blocker"));
        pdv::test::ConsoleCapture capture;
        save_last_ip("10.0.0.1", 5005);
        QVERIFY(capture.text().empty());
        QVERIFY(!pdv::load_last_ip().ip);
        QDir(path).removeRecursively();
    }

    void subnet_broadcast_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home network") << "192.168.1.5"
                                      << "192.168.1.255";
        QTest::newRow("10/8") << "10.0.0.100"
                              << "10.0.0.255";
        QTest::newRow("loopback fallback") << "127.0.0.1"
                                           << "127.0.0.255";
        // Fewer than three pieces give no subnet prefix, so the general "<broadcast>" name is used
        // instead.
        QTest::newRow("empty") << ""
                               << "<broadcast>";
        QTest::newRow("two pieces") << "10.1"
                                    << "<broadcast>";
        // The first three pieces are kept and 255 is appended: 1.2.3.4.5 becomes 1.2.3.255.
        QTest::newRow("extra pieces dropped") << "1.2.3.4.5"
                                              << "1.2.3.255";
        QTest::newRow("pieces need not be numbers") << "a.b.c"
                                                    << "a.b.c.255";
    }
    void subnet_broadcast()
    {
        QFETCH(QString, local);
        QFETCH(QString, expected);
        QCOMPARE(get_subnet_broadcast(local), expected);
    }

    void local_ip_on_loopback()
    {
        QCOMPARE(get_local_ip("127.0.0.1"), QString("127.0.0.1"));
        // The default probe depends on the machine's routes, so its result is predictable only
        // where the loopback is the sole interface.
        if (!only_loopback())
            QSKIP("the default probe is checked only inside a private network namespace");
        QCOMPARE(get_local_ip(), QString("127.0.0.1")); // no default route
    }

    void scan_finds_the_listener_and_skips_the_local_address()
    {
        Socket server = Socket::tcp();
        // Port 0 lets the system pick a free port, which is read back below and given to the scan.
        server.bind("127.0.0.1", 0);
        // The test never accepts a connection; the scan's connections complete in this queue.
        server.listen(300);
        const int port = server.local_address().port;

        QStringList log;
        SubnetScanOptions opts;
        opts.log = [&](const QString& l) { log << l; };
        // The local address both selects the /24 to scan and is left out of it. With .7 as local,
        // the listener on .1 is within the scan.
        opts.local_ip = [] { return QString("127.0.0.7"); };
        auto found = scan_network_for_server(port, opts);
        QCOMPARE(found.value_or("none"), QString("127.0.0.1"));
        QCOMPARE(log, (QStringList{"[SCANNER] Broadcast falhou. Escaneando 127.0.0.0/24 em paralelo...",
                          "[SCANNER] Servidor encontrado via scan TCP: 127.0.0.1"}));

        // With the local address 127.0.0.1 the scan covers 127.0.0.2 to .254 only.
        log.clear();
        // The listener is still open on .1, but that is now the local address, so the same scan
        // must come back empty.
        opts.local_ip = [] { return QString("127.0.0.1"); };
        QVERIFY(!scan_network_for_server(port, opts).has_value());
        QCOMPARE(log.last(), QString("[SCANNER] Nenhum servidor encontrado na rede."));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be included
// after it.
PDV_TEST_MAIN(TestLanDiscovery)
#include "test_lan_discovery.moc"
