// On POSIX the station's database, its folder and its journals, and the settings file that holds
// the shop's key, are their owner's only: on creation, and fixed at start when an older version
// left them open to others.
#include "support/test_support.h"

#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "startup/boot_controller.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

using namespace pdv;

namespace {

int mode_of(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void set_mode(const QString& path, int mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

} // namespace

class TestDatabasePermissions : public QObject {
    Q_OBJECT

private slots:
    // The station's own file: folder 0700, file 0600, and the -wal / -shm SQLite makes beside it
    // while connections are open take the file's mode.
    void new_database()
    {
        const QString path = Database::default_db_path();
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(!QFileInfo::exists(folder));
        Database db;
        QCOMPARE(mode_of(folder), 0700);
        QCOMPARE(mode_of(path), 0600);
        auto conn = db.connect();
        conn->set_wal(); // as the principal station's request processor runs it
        conn->execute("INSERT INTO categorias (nome) VALUES ('Bebidas')");
        conn->commit();
        Connection other(path.toStdString());
        QCOMPARE(other.scalar("SELECT COUNT(*) FROM categorias").as_int(), 2LL);
        for (const char* suffix : {"-wal", "-shm"}) {
            QVERIFY2(QFileInfo::exists(path + suffix), suffix);
            QCOMPARE(mode_of(path + suffix), 0600);
        }
        other.close();
        conn->close();
    }

    // Files an older version left readable by everyone are fixed when the station starts; a
    // read-only file stays read-only.
    void existing_files_fixed_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("0644") << 0644 << 0600;
        QTest::newRow("0666") << 0666 << 0600;
        QTest::newRow("0600") << 0600 << 0600;
        QTest::newRow("0444") << 0444 << 0400;
    }
    void existing_files_fixed()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const QString path = Database::default_db_path();
        const QString folder = QFileInfo(path).absolutePath();
        {
            Database db;
        }
        for (const char* suffix : {"-wal", "-shm"}) {
            QFile f(path + suffix);
            if (!f.exists()) {
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.close();
            }
            set_mode(path + suffix, 0644);
        }
        set_mode(path, before);
        set_mode(folder, 0755);
        try {
            Database db;
        } catch (...) {
            QVERIFY(before == 0444); // SQLite cannot use a read-only file: it stays so
        }
        QCOMPARE(mode_of(path), after);
        QCOMPARE(mode_of(folder), 0700);
        for (const char* suffix : {"-wal", "-shm"})
            if (QFileInfo::exists(path + suffix))
                QCOMPARE(mode_of(path + suffix), 0600);
        set_mode(path, 0600);
    }

    // The main settings store holds the key: made 0600 in a 0700 folder when the station
    // starts, created so when absent, and its later writes keep the mode.
    void settings_file()
    {
        auto s = open_main_settings();
        const QString file = s->fileName();
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(!QFileInfo::exists(file));
        {
            BootController boot;
        }
        QCOMPARE(mode_of(file), 0600);
        QCOMPARE(mode_of(folder), 0700);
        s->setValue("modo_operacao", "TERMINAL");
        s->sync();
        QCOMPARE(s->status(), QSettings::NoError);
        QCOMPARE(mode_of(file), 0600);

        set_mode(file, 0644);
        set_mode(folder, 0755);
        {
            BootController boot;
        }
        QCOMPARE(mode_of(file), 0600);
        QCOMPARE(mode_of(folder), 0700);
        s->setValue("token_estacao", "K7QM-2XHD-9RTA-WC4E-NB6P");
        s->sync();
        QCOMPARE(mode_of(file), 0600);
        QCOMPARE(open_main_settings()->value("modo_operacao").toString(), QStringLiteral("TERMINAL"));
    }
};

PDV_TEST_MAIN(TestDatabasePermissions)
#include "test_database_permissions.moc"
