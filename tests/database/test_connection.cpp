// Connection behaviour every caller relies on: implicit transactions, discard on close,
// waiting on a locked file across threads, storage classes and SQLite's own error texts.
#include "support/test_support.h"

#include "database/connection.h"
#include "database/database.h"

#include <SQLiteCpp/Exception.h>
#include <atomic>
#include <chrono>
#include <thread>

using namespace pdv;

namespace {

// Creates the tables by opening a Database, which is destroyed on return, and hands back the path
// for the test's own connections.
std::string fresh_db(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("pdv.db");
    Database db(path);
    return path.toStdString();
}

// Uses a new connection, so it counts only what has been committed.
long long count_vendas(const std::string& path)
{
    Connection c(path);
    return c.scalar("SELECT count(*) FROM vendas").as_int();
}

} // namespace

// Every slot starts from a new database in its own temporary folder, so none depends on another.
// Most of them compare what one connection sees with what a second one sees. The two locking slots
// use a holder and a writer thread, with atomic flags fixing the order in which they act.
class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void implicit_transaction_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("opens");
        QTest::newRow("insert") << "INSERT INTO vendas (total) VALUES (1)" << true;
        // The statement's kind must be recognised in any letter case and behind blanks or
        // comments, as the next rows also check.
        QTest::newRow("update lower case, leading blanks") << "  \n update vendas SET total = 2" << true;
        QTest::newRow("delete after comment") << "-- limpa\nDELETE FROM vendas WHERE id = 99" << true;
        QTest::newRow("replace after block comment")
            << "/* x */REPLACE INTO categorias (id, nome) VALUES (7, 'X')" << true;
        QTest::newRow("select") << "SELECT count(*) FROM vendas" << false;
        // Statements that define tables do not open a transaction, so they take effect at once.
        QTest::newRow("create") << "CREATE TABLE IF NOT EXISTS extra (x INTEGER)" << false;
        QTest::newRow("pragma") << "PRAGMA table_info(vendas)" << false;
    }
    void implicit_transaction()
    {
        QFETCH(QString, sql);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        const std::string path = fresh_db(dir);
        Connection c(path);
        // All rows go through query(), including those that write, so the rule is shown to hold
        // there too.
        c.query(sql.toStdString());
        QCOMPARE(c.in_transaction(), opens);
        c.commit();
        QVERIFY(!c.in_transaction());
        c.commit(); // nothing open: no error
    }

    void uncommitted_change_is_private_and_discarded_on_close()
    {
        QTemporaryDir dir;
        const std::string path = fresh_db(dir);
        {
            Connection c(path);
            c.execute("CREATE TABLE extra (x INTEGER)"); // outside a transaction: committed at once
            c.execute("INSERT INTO vendas (total) VALUES (10)");
            // A connection sees its own uncommitted row, while the other one sees none. The table
            // is visible to both because it was created before the insert opened a transaction.
            QCOMPARE(c.scalar("SELECT count(*) FROM vendas").as_int(), 1LL);
            Connection other(path);
            QCOMPARE(other.scalar("SELECT count(*) FROM vendas").as_int(), 0LL);
            QCOMPARE(other.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'extra'").as_int(), 1LL);
            c.close();
            // A second close must do nothing and raise nothing.
            c.close();
        }
        QCOMPARE(count_vendas(path), 0LL);
        {
            Connection c(path);
            c.execute("INSERT INTO vendas (total) VALUES (10)");
        } // destroyed with the transaction open
        // Destruction discards the open change just as close() does.
        QCOMPARE(count_vendas(path), 0LL);
        {
            Connection c(path);
            c.execute("INSERT INTO vendas (total) VALUES (10)");
            c.execute("INSERT INTO vendas (total) VALUES (20)");
            // One commit keeps both inserts, since the second joined the transaction opened by the
            // first.
            c.commit();
        }
        QCOMPARE(count_vendas(path), 2LL);
    }

    void locked_file_is_waited_on_across_threads()
    {
        QTemporaryDir dir;
        const std::string path = fresh_db(dir);
        // Set only after the holder's insert, so the writer cannot start before the file is
        // locked.
        std::atomic<bool> locked{false};
        std::string holder_error;
        std::thread holder([&] {
            try {
                Connection c(path);
                c.execute("INSERT INTO vendas (total) VALUES (1)");
                locked = true;
                // Long enough for the writer to meet the lock, and short enough to end within its
                // waiting time.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                c.commit();
            } catch (const std::exception& e) {
                holder_error = e.what();
                // Set on failure too, or the loop below would spin for ever.
                locked = true;
            }
        });
        while (!locked)
            std::this_thread::yield();
        std::string error;
        // Errors are carried out as text, because an exception that leaves a thread's function
        // ends the whole program.
        std::thread writer([&] {
            try {
                Connection c(path);
                c.execute("INSERT INTO vendas (total) VALUES (2)");
                c.commit();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        // Both threads must be joined before their error texts are read, as those strings have no
        // other protection.
        writer.join();
        holder.join();
        QCOMPARE(QString::fromStdString(holder_error), QString());
        QCOMPARE(QString::fromStdString(error), QString());
        QCOMPARE(count_vendas(path), 2LL);
    }

    void lock_held_past_timeout_fails_with_busy_text()
    {
        QTemporaryDir dir;
        const std::string path = fresh_db(dir);
        std::atomic<bool> locked{false};
        // Keeps the holder's transaction open until the writer has given up.
        std::atomic<bool> done{false};
        std::thread holder([&] {
            try {
                Connection c(path);
                c.execute("INSERT INTO vendas (total) VALUES (1)");
                locked = true;
                while (!done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } catch (...) {
                locked = true;
            }
        });
        while (!locked)
            std::this_thread::yield();
        QString error;
        std::thread writer([&] {
            try {
                Connection c(path);
                // The insert itself takes the write lock, so the error comes here and no commit is
                // reached.
                c.execute("INSERT INTO vendas (total) VALUES (2)");
            } catch (const SQLite::Exception& e) {
                error = QString::fromUtf8(e.what());
            }
        });
        writer.join();
        // Must come after the writer's join. Releasing the lock earlier could let the insert
        // succeed.
        done = true;
        holder.join();
        QCOMPARE(error, QString("database is locked"));
        // The writer failed and the holder closed without a commit, so no row remains.
        QCOMPARE(count_vendas(path), 0LL);
    }

    void rows_keep_order_and_storage_class()
    {
        QTemporaryDir dir;
        Connection c(fresh_db(dir));
        // One literal for each SQLite storage class, so the types come from the values and not
        // from a column's declaration.
        const auto r = c.query_one("SELECT 7 AS i, 2.5 AS r, 'txt' AS t, NULL AS n, x'00ff' AS b");
        QVERIFY(r.has_value());
        QCOMPARE(r->size(), size_t(5));
        const char* names[] = {"i", "r", "t", "n", "b"};
        for (size_t i = 0; i < 5; ++i)
            QCOMPARE(r->column_name(i), std::string(names[i]));
        QVERIFY((*r)[0].is_int());
        QVERIFY((*r)[1].is_real());
        QVERIFY((*r)[2].is_text());
        QVERIFY((*r)[3].is_null());
        QVERIFY((*r)[4].is_blob());
        // The zero byte must not cut the blob short.
        QCOMPARE((*r)[4].as_blob(), (Blob{0x00, 0xff}));
        // Fractional quantities survive an INTEGER column.
        c.execute("INSERT INTO itens_venda (venda_id, quantidade) VALUES (1, 1.5)");
        // An INTEGER column converts a number only when nothing is lost, so 1.5 stays real.
        QVERIFY(c.scalar("SELECT quantidade FROM itens_venda").is_real());
    }

    void foreign_keys_not_enforced_and_sqlite_error_text()
    {
        QTemporaryDir dir;
        Connection c(fresh_db(dir));
        // Neither the sale nor the product exists, yet the row is accepted.
        c.execute("INSERT INTO itens_venda (venda_id, produto_id) VALUES (999, 999)");
        c.commit();
        QCOMPARE(c.scalar("SELECT count(*) FROM itens_venda").as_int(), 1LL);
        QString error;
        try {
            c.query("SELEC 1");
        } catch (const SQLite::Exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // If nothing were thrown, the text would still be empty and this would fail.
        QCOMPARE(error, QString("near \"SELEC\": syntax error"));
        try {
            // A new database already holds category 1, so the insert breaks the key. Without an
            // exception, the text of the earlier syntax error would remain and fail the
            // comparison.
            c.execute("INSERT INTO categorias (id, nome) VALUES (1, 'Outra')");
        } catch (const SQLite::Exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, QString("UNIQUE constraint failed: categorias.id"));
    }
};

PDV_TEST_MAIN(TestConnection)
#include "test_connection.moc"
