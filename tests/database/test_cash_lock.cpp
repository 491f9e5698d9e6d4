// caixa_lock.json: the record's exact line, escapes, replacement, reading every kind of content,
// removal, and the failures that are only logged.
#include "support/test_support.h"

#include "support/console_capture.h"

#include "database/cash_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace pdv;
using namespace pdv::test;

namespace {

std::string file_text()
{
    QFile f(cash_lock::_path());
    if (!f.open(QIODevice::ReadOnly))
        return "<none>";
    return f.readAll().toStdString();
}

// Replaces the whole content. QFile does not create folders, so the data folder must already
// exist. The file is closed on return, so a read that follows sees all the bytes.
void put_file(const QByteArray& bytes)
{
    QFile f(cash_lock::_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Every slot works on the one path given by cash_lock::_path(), so they depend on init to clear
// it. Content is checked both as raw text and through read(), while ConsoleCapture shows whether a
// failure was logged or passed in silence.
class TestCashLock : public QObject {
    Q_OBJECT

private slots:
    // Runs before every slot and every data row. A folder can remain at the lock's path if the
    // failure test stops early, and remove() cannot delete a folder, so that case is handled
    // first.
    void init()
    {
        const QString p = cash_lock::_path();
        if (QFileInfo(p).isDir())
            QDir(p).removeRecursively();
        cash_lock::remove();
    }

    void write_exact_line_data()
    {
        QTest::addColumn<long long>("sessao");
        QTest::addColumn<long long>("operador");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("operator and accented name")
            << 12LL << 3LL << QString::fromUtf8("João")
            << R"({"sessao_id": 12, "operador_id": 3, "operador_nome": "Jo\u00e3o", "timestamp": "2026-03-05T14:07:09"})";
        // Having no operator is written as 0 and an empty name; both keys stay in the record.
        QTest::newRow("no operator")
            << 1LL << 0LL << ""
            << R"({"sessao_id": 1, "operador_id": 0, "operador_nome": "", "timestamp": "2026-03-05T14:07:09"})";
        // A character beyond U+FFFF needs two escapes: U+1F600 becomes the surrogate pair d83d
        // de00.
        QTest::newRow("astral letter")
            << 2LL << 9LL << QString::fromUtf8("Zé 😀")
            << R"({"sessao_id": 2, "operador_id": 9, "operador_nome": "Z\u00e9 \ud83d\ude00", "timestamp": "2026-03-05T14:07:09"})";
    }
    void write_exact_line()
    {
        QFETCH(long long, sessao);
        QFETCH(long long, operador);
        QFETCH(QString, nome);
        QFETCH(QString, expected);
        // The 876 milliseconds are cut, not rounded up, so the record says 14:07:09.
        const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9, 876));
        cash_lock::write(sessao, operador, nome.toStdString(), at);
        QCOMPARE(QString::fromStdString(file_text()), expected);
        // Reading turns the escapes back into the original name.
        const auto back = cash_lock::read();
        QVERIFY(back.has_value());
        QCOMPARE(QString::fromStdString((*back)["operador_nome"].get<std::string>()), nome);
        QVERIFY(cash_lock::exists());
    }

    void second_write_replaces_the_first()
    {
        // The comparison covers the whole file, so any remains of the first record would fail it.
        cash_lock::write(1, 1, "A", QDateTime(QDate(2026, 1, 1), QTime(8, 0, 0)));
        cash_lock::write(2, 5, "B", QDateTime(QDate(2026, 1, 2), QTime(9, 30, 0)));
        QCOMPARE(QString::fromStdString(file_text()),
            QString(R"({"sessao_id": 2, "operador_id": 5, "operador_nome": "B", "timestamp": "2026-01-02T09:30:00"})"));
    }

    void timestamp_is_local_time_without_fraction()
    {
        // With no time given, the current one is used.
        cash_lock::write(1, 0, "");
        const QString ts = QString::fromStdString((*cash_lock::read())["timestamp"].get<std::string>());
        // Ten characters of date, the T and eight of time make 19, leaving no room for a fraction
        // or a zone suffix.
        QCOMPARE(ts.size(), 19);
        const QDateTime t = QDateTime::fromString(ts, "yyyy-MM-dd'T'HH:mm:ss");
        QVERIFY(t.isValid());
        // The text is parsed as local time, so a UTC value would be off by the zone's offset. Five
        // seconds allow for a slow run.
        QVERIFY(qAbs(t.secsTo(QDateTime::currentDateTime())) < 5);
    }

    void read_contents_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // "<none>" for nothing
        QTest::addColumn<bool>("logged");
        // An empty file counts as damaged and is logged, unlike a missing one.
        QTest::newRow("empty file") << QByteArray("") << "<none>" << true;
        QTest::newRow("cut short") << QByteArray("{\"sessao_id\": 1, \"oper") << "<none>" << true;
        // The byte 0xff cannot occur in UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xff\"}") << "<none>" << true;
        QTest::newRow("empty object") << QByteArray("{}") << "{}" << false;
        // Any well-formed JSON is returned as it stands; the shape of the record is not checked
        // here.
        QTest::newRow("array as it is") << QByteArray("[1, 2]") << "[1, 2]" << false;
        // Keys keep the order of the file, while the spacing is that of json_dump.
        QTest::newRow("other spacing and order") << QByteArray("{\n  \"timestamp\":\"x\",\"sessao_id\":4}\n")
                                                 << R"({"timestamp": "x", "sessao_id": 4})" << false;
    }
    void read_contents()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        put_file(bytes);
        ConsoleCapture cap;
        const auto v = cash_lock::read();
        QCOMPARE(v ? QString::fromStdString(json_dump(*v)) : QString("<none>"), expected);
        QCOMPARE(cap.contains("[CASH_LOCK] Falha ao ler lock: "), logged);
    }

    void missing_file_is_quiet()
    {
        // init has already removed the file, so both calls below meet a missing one and must print
        // nothing.
        ConsoleCapture cap;
        QVERIFY(!cash_lock::read().has_value());
        cash_lock::remove();
        QVERIFY(!cash_lock::exists());
        QCOMPARE(cap.text(), std::string());
    }

    void creates_a_missing_data_folder()
    {
        const QString folder = QFileInfo(cash_lock::_path()).absolutePath();
        // Takes away the whole data folder, which write() must create again before it can store
        // the record.
        QDir(folder).removeRecursively();
        QVERIFY(!QFileInfo::exists(folder));
        cash_lock::write(7, 1, "x");
        QVERIFY(QFileInfo::exists(folder + "/caixa_lock.json"));
    }

    void failures_are_logged_not_raised()
    {
        // A folder where the file belongs: neither writing nor removing can succeed.
        QDir().mkpath(cash_lock::_path());
        ConsoleCapture cap;
        cash_lock::write(1, 1, "x");
        // The captured text keeps growing, but each operation has its own message, so one cannot
        // be mistaken for another.
        QVERIFY(cap.contains("[CASH_LOCK] Falha ao gravar lock: "));
        cash_lock::remove();
        QVERIFY(cap.contains("[CASH_LOCK] Falha ao apagar lock: "));
        QVERIFY(!cash_lock::read().has_value());
        QVERIFY(cap.contains("[CASH_LOCK] Falha ao ler lock: "));
        // No init follows the last slot, so the folder has to be removed here.
        QDir(cash_lock::_path()).removeRecursively();
    }
};

PDV_TEST_MAIN(TestCashLock)
#include "test_cash_lock.moc"
