// Signed-in user holder: console lines, whole replacement, no line from the write accessor,
// and consistent records under concurrent writers.
#include "support/test_support.h"

#include "startup/session.h"
#include "support/console_capture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace pdv;

// The tests share one process-wide Session and run in declaration order, so the check for an empty
// holder must stay first: the later tests leave records behind.
class TestSession : public QObject {
    Q_OBJECT

private slots:
    void nothing_held_at_start()
    {
        QVERIFY(Session::get_usuario().isEmpty());
        QVERIFY(Session::get().isEmpty());
        QVERIFY(Session::dados().isEmpty());
    }

    void start_line_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("line");
        QTest::newRow("named") << QVariantMap{{"id", "3"}, {"nome", "Ana Souza"}, {"usuario", "ana"}}
                               << "[SESSION] Iniciada para: Ana Souza";
        QTest::newRow("empty record") << QVariantMap{} << "[SESSION] Iniciada para: Desconhecido";
    }
    void start_line()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, line);
        test::ConsoleCapture cap;
        Session::iniciar(record);
        // The whole list of captured lines is compared, so a second line printed by iniciar()
        // would fail the test as surely as a wrong one.
        QCOMPARE(cap.lines(), std::vector<std::string>{line.toStdString()});
        QCOMPARE(Session::dados(), record);
    }

    void replace_end_and_silent_write()
    {
        Session::iniciar({{"id", "1"}, {"nome", "Ana"}, {"funcao", "ADMIN"}, {"acessos", "*"}});
        // The second record has fewer keys on purpose. Were it merged into the first, funcao and
        // acessos would survive and held.keys() would have four entries instead of two.
        Session::iniciar({{"id", "2"}, {"nome", "Bruno"}});
        const QVariantMap held = Session::get_usuario();
        QCOMPARE(held.keys(), (QStringList{"id", "nome"}));
        QCOMPARE(held.value("nome").toString(), QString("Bruno"));

        // Capture starts after both iniciar() calls, so their lines stay out of it and text from
        // dados() would be the first to show.
        test::ConsoleCapture cap;
        Session::dados({{"nome", "Carla"}});
        QCOMPARE(cap.text(), std::string());
        QCOMPARE(Session::get().value("nome").toString(), QString("Carla"));

        Session::encerrar();
        QCOMPARE(cap.lines(), std::vector<std::string>{"[SESSION] Encerrada."});
        QVERIFY(Session::get_usuario().isEmpty());
    }

    void readers_never_see_a_mixed_record()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> mixed{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w)
            writers.emplace_back([w, &stop] {
                // The name is derived from the id, so a torn record shows itself: id "0" beside
                // nome "U2" can only come from two writers.
                const QString n = QString::number(w);
                while (!stop)
                    Session::dados({{"id", n}, {"nome", "U" + n}});
            });
        for (int i = 0; i < 20000; ++i) {
            const QVariantMap r = Session::dados();
            // An empty record is skipped because the holder was cleared by the previous test and
            // may be read before a writer has stored anything.
            if (!r.isEmpty() && r.value("nome").toString() != "U" + r.value("id").toString())
                ++mixed;
        }
        // The flag must be set before the joins, as the writers loop until they see it. The
        // comparison waits until after them because a failing QCOMPARE returns at once, and
        // destroying a joinable std::thread ends the program.
        stop = true;
        for (auto& t : writers)
            t.join();
        QCOMPARE(mixed.load(), 0);
    }
};

PDV_TEST_MAIN(TestSession)
#include "test_session.moc"
