// Console capture: line splitting, write-through, the 500-line bound, clearing, the clipboard,
// and lines written from many threads at once.
#include "support/test_support.h"

#include "core/console.h"
#include "support/console_capture.h"
#include "core/log_service.h"

#include <QClipboard>
#include <QSignalSpy>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

using namespace pdv;

// Drives LogService through the real std::cout and std::cerr and compares its kept lines, its
// signals and the text that still reaches the streams underneath. Where output is captured, the
// ConsoleCapture is made first and the LogService second, so the service sits on top of the
// capture and is destroyed before it. Text goes in either as raw stream writes, which decide where
// chunks break, or through console_out and console_err, which end the line themselves.
// Table-driven slots take their rows from the _data slot of the same name.
class TestLogService : public QObject {
    Q_OBJECT

private slots:
    void splitting_data()
    {
        // A chunk starting "err:" goes to std::cerr, any other to std::cout.
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("kept");
        // The first write completes "abc" and leaves "def" pending; the second write finishes it
        // as "defghi".
        QTest::newRow("break in the middle") << QStringList{"abc\ndef", "ghi\n"} << QStringList{"abc", "defghi"};
        // Blank lines are dropped from the buffer and raise no novaLinha, yet they still have to
        // reach the console.
        QTest::newRow("only blanks") << QStringList{"\n \n\t\n  \n", "\t \r\n"} << QStringList{};
        // These blanks are several bytes each in UTF-8, so blankness has to be judged on decoded
        // characters, not on bytes.
        QTest::newRow("only unicode blanks")
            << QStringList{QString::fromUtf8("\u00a0 \u2003\u3000\n")} << QStringList{};
        // Only "\n" ends a line. What is kept is not trimmed, so outer spaces and a "\r" before
        // the break stay.
        QTest::newRow("spaces and carriage return kept")
            << QStringList{"  x  \n", "y\r\n"} << QStringList{"  x  ", "y\r"};
        QTest::newRow("several in one write") << QStringList{"a\nb\nc"} << QStringList{"a", "b"};
        // A flush does not complete a line: "abcdef" is still pending at the end, so nothing is
        // kept or signalled.
        QTest::newRow("pending survives flush") << QStringList{"abc", "def"} << QStringList{};
        // Each stream has its own pending text. "part" waits on std::cerr while "o2" completes on
        // std::cout, so "o2" is kept before "partial".
        QTest::newRow("streams interleave by completion") << QStringList{"o1\n", "err:e1\n", "err:part", "o2\n",
            "err:ial\n"} << QStringList{"o1", "e1", "o2", "partial"};
        QTest::newRow("utf-8 text") << QStringList{"[SESSION] Iniciada para: João ✅\n"}
                                    << QStringList{"[SESSION] Iniciada para: João ✅"};
    }
    void splitting()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, kept);
        test::ConsoleCapture console;
        std::string expected_through;
        {
            // The inner block destroys the service before the captured text is compared, so
            // pending text must have been passed on by then.
            LogService log;
            QSignalSpy spy(&log, &LogService::novaLinha);
            for (const QString& c : chunks) {
                const bool err = c.startsWith("err:");
                // mid(4) removes the "err:" marker, so "err:ial\n" writes only "ial\n".
                const std::string text = (err ? c.mid(4) : c).toStdString();
                expected_through += text;
                (err ? std::cerr : std::cout) << text << std::flush;
            }
            QCOMPARE(log.get_buffer(), kept.join('\n'));
            QCOMPARE(spy.count(), kept.size());
            // The size check above returns on a mismatch, which keeps kept.at(i) in range here.
            for (int i = 0; i < spy.count(); ++i)
                QCOMPARE(spy.at(i).at(0).toString(), kept.at(i));
        }
        // Everything reached the replaced streams, pending text included.
        QCOMPARE(console.text(), expected_through);
    }

    // A console line stays one line whatever text it carries.
    void console_line_escapes_control_characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // The break becomes a backslash and an "n"; written raw, the rest would look like a
        // separate server line.
        QTest::newRow("forged next line") << QStringLiteral("T1\n[SERVIDOR TCP] ✅ Terminal conectado: X")
                                          << QStringLiteral("T1\\n[SERVIDOR TCP] ✅ Terminal conectado: X");
        QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
        // The explicit length 8 keeps the NUL and the "c" after it, where a plain C string would
        // end at the NUL. Both control characters come out as two-digit lowercase hex.
        QTest::newRow("escape and nul") << QString::fromLatin1("a\x1b[2Jb\0c", 8) << QStringLiteral("a\\x1b[2Jb\\x00c");
        // Tab is the control character that passes through unescaped.
        QTest::newRow("tab and accents stay") << QStringLiteral("Código\tR$ 1,00") << QStringLiteral("Código\tR$ 1,00");
    }
    void console_line_escapes_control_characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        test::ConsoleCapture out;
        console_out(text);
        QCOMPARE(QString::fromStdString(out.text()), written + QLatin1Char('\n'));
    }

    void keeps_last_500_and_clears()
    {
        test::ConsoleCapture console;
        // Written before the service exists, so it must not show up in the buffer.
        std::cout << "antes do servico\n" << std::flush;
        LogService log;
        QCOMPARE(log.get_buffer(), QString());
        QStringList all;
        for (int i = 1; i <= 501; ++i) {
            all << QStringLiteral("linha %1").arg(i);
            console_out(all.last());
        }
        QCOMPARE(log.get_buffer(), all.mid(1).join('\n'));

        // limpar() empties the kept lines but not the pending text: "pend" survives it and is
        // completed to "pendente" by the next write.
        std::cout << "pend" << std::flush;
        log.limpar();
        QCOMPARE(log.get_buffer(), QString());
        std::cout << "ente\n" << std::flush;
        QCOMPARE(log.get_buffer(), QString("pendente"));
    }

    // A line seen again among the last few kept is counted on the kept one, not kept again.
    void repeated_lines_are_counted_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("repeats");
        // The number in the suffix is the total of occurrences: one novaLinha for the first "a",
        // then two linhaRepetida, giving ×3.
        QTest::newRow("in a row") << QStringList{"a", "a", "a"} << QStringList{"a (×3)"} << 2;
        // The counted line stays at its first position and does not move down to where it was last
        // seen.
        QTest::newRow("between other lines") << QStringList{"[REDE] PING", "x", "[REDE] PING", "y", "[REDE] PING"}
                                             << QStringList{"[REDE] PING (×3)", "x", "y"} << 2;
        QStringList longe{"a"};
        QStringList longe_kept{"a"};
        // Exactly _JANELA_REPETICAO distinct lines follow the first "a", which puts it just
        // outside the window, so the last "a" is kept as a new line with no repeat signal.
        for (int i = 0; i < LogService::_JANELA_REPETICAO; ++i) {
            longe << QStringLiteral("l%1").arg(i);
            longe_kept << longe.last();
        }
        longe << "a";
        longe_kept << "a";
        QTest::newRow("too far back: kept again") << longe << longe_kept << 0;
        QTest::newRow("similar is not equal") << QStringList{"a", "a ", "A"} << QStringList{"a", "a ", "A"} << 0;
    }
    void repeated_lines_are_counted()
    {
        QFETCH(QStringList, written);
        QFETCH(QStringList, kept);
        QFETCH(int, repeats);
        test::ConsoleCapture console;
        LogService log;
        // A written line raises one of these two signals, not both, so their counts together equal
        // the number of lines written.
        QSignalSpy novas(&log, &LogService::novaLinha);
        QSignalSpy repetidas(&log, &LogService::linhaRepetida);
        for (const QString& l : written)
            console_out(l);
        QCOMPARE(log.get_buffer(), kept.join('\n'));
        QCOMPARE(novas.count(), kept.size());
        QCOMPARE(repetidas.count(), repeats);
        // The console itself still gets every line.
        QCOMPARE(console.text(), (written.join('\n') + '\n').toStdString());
    }

    void clipboard()
    {
        test::ConsoleCapture console;
        LogService log;
        QClipboard* cb = QGuiApplication::clipboard();
        cb->setText("antigo");
        // With nothing kept, the copy reports false and must leave the user's earlier clipboard
        // text alone.
        QVERIFY(!log.copiar_para_clipboard());
        QCOMPARE(cb->text(), QString("antigo"));
        // Lines of both streams are copied in order of completion, joined by "\n" with none at the
        // end.
        console_out("um");
        console_err("dois");
        QVERIFY(log.copiar_para_clipboard());
        QCOMPARE(cb->text(), QString("um\ndois"));
    }

    void proxy_without_original_stream()
    {
        test::ConsoleCapture console;
        LogService log;
        // Without a stream underneath, the proxy still feeds the log, and fileno() gives -1
        // although 1 was passed in. The length 12 given to write() covers the text and its line
        // break.
        _StreamProxy absent(&log, nullptr, 1);
        absent.write("sem console\n", 12);
        absent.flush();
        QCOMPARE(absent.fileno(), -1);
        QVERIFY(!absent.isatty());
        QCOMPARE(log.get_buffer(), QString("sem console"));
        // With a stream underneath, fileno() returns the number it was built with, while isatty()
        // stays false.
        _StreamProxy present(&log, std::cout.rdbuf(), 1);
        QCOMPARE(present.fileno(), 1);
        QVERIFY(!present.isatty());
    }

    void restores_streams()
    {
        // The exact buffer pointers are saved, because the service must put back these very
        // objects; otherwise the streams would keep pointing at buffers that died with it.
        std::streambuf* out = std::cout.rdbuf();
        std::streambuf* err = std::cerr.rdbuf();
        {
            LogService log;
            QVERIFY(std::cout.rdbuf() != out);
            QVERIFY(std::cerr.rdbuf() != err);
        }
        QCOMPARE(std::cout.rdbuf(), out);
        QCOMPARE(std::cerr.rdbuf(), err);
    }

    void lines_from_many_threads()
    {
        test::ConsoleCapture console;
        LogService log;
        // Atomic because the slot below runs on the writer threads at the same time.
        std::atomic<int> emitted{0};
        std::atomic<int> on_writer_thread{0};
        const Qt::HANDLE gui = QThread::currentThreadId();
        // A direct connection runs the slot on the emitting thread. A queued one would wait for an
        // event loop that does not run here, and the counters would still be zero when checked.
        connect(
            &log, &LogService::novaLinha, &log,
            [&](const QString&) {
                ++emitted;
                if (QThread::currentThreadId() != gui)
                    ++on_writer_thread;
            },
            Qt::DirectConnection);

        constexpr int kThreads = 8;
        constexpr int kLines = 60; // 480 lines: all of them stay within the bound
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    // The closing "fim" lets the pattern below catch a line that was cut short or
                    // merged with another.
                    const std::string line = "[T" + std::to_string(t) + "] linha " + std::to_string(i) + " fim";
                    // Each thread alternates between the two streams, so its order has to hold
                    // across std::cout and std::cerr together.
                    if (i % 2)
                        console_err(line);
                    else
                        console_out(line);
                }
            });
        // Joining first means that all writes are finished before the buffer and counters are
        // read.
        for (auto& th : threads)
            th.join();

        const QStringList kept = log.get_buffer().split('\n');
        QCOMPARE(kept.size(), kThreads * kLines);
        QCOMPARE(emitted.load(), kThreads * kLines);
        QCOMPARE(on_writer_thread.load(), kThreads * kLines);
        // Threads may interleave freely, but the lines of one thread must appear as 0, 1, 2 and so
        // on. A missing map entry starts at 0, which is the first number expected.
        std::map<int, int> next;
        const QRegularExpression re("^\\[T(\\d)\\] linha (\\d+) fim$");
        for (const QString& l : kept) {
            const auto m = re.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            const int t = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[t]++);
        }
    }
};

PDV_TEST_MAIN(TestLogService)
#include "test_log_service.moc"
