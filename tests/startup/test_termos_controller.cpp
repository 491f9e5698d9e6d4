/*
 * Checks how acceptance of the terms is recorded and read back through TermosController and the
 * terms settings store. The store is emptied before each test function and data row, so each
 * starts as on a PC with no acceptance. One test accepts through a controller and follows the
 * result into its signal, a second controller and the stored version. Another goes the opposite
 * way, writing a version straight to the store before building the controller that judges it.
 */
#include "support/test_support.h"

#include "startup/termos_controller.h"
#include "core/settings.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace pdv;

class TestTermosController : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        auto s = open_terms_settings();
        s->clear();
        s->sync();
    }

    void fresh_pc_has_not_accepted()
    {
        TermosController c;
        QVERIFY(!c.ja_aceitou());
        QCOMPARE(c.data_aceite(), QString());
        QCOMPARE(c.versao_atual(), 1);
    }

    void aceitar_stores_version_and_utc_time_and_signals()
    {
        TermosController c;
        QSignalSpy spy(&c, &TermosController::aceitouTermos);
        c.aceitar();
        QCOMPARE(spy.count(), 1);
        QVERIFY(c.ja_aceitou());
        const QString first = c.data_aceite();
        // The fraction may be absent, but when present it must have exactly six digits; the
        // closing Z is required.
        static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{6})?Z$"));
        QVERIFY2(iso.match(first).hasMatch(), qPrintable(first));

        // Kept on disk for another handle (another process start).
        TermosController other;
        QVERIFY(other.ja_aceitou());
        QCOMPARE(other.data_aceite(), first);
        QCOMPARE(open_terms_settings()->value("versao_aceita").toInt(), 1);

        // The pause lets the clock move on, since two acceptances at the same instant would give
        // equal texts and fail the last check.
        QTest::qWait(5);
        c.aceitar();
        QCOMPARE(spy.count(), 2);
        QVERIFY(c.data_aceite() != first);
    }

    void stored_version_decides_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero") << QVariant(0) << false;
        QTest::newRow("current") << QVariant(1) << true;
        QTest::newRow("newer") << QVariant(2) << true;
        QTest::newRow("text two") << QVariant(QStringLiteral("2")) << true;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << false;
        // Refused although 1.5 exceeds the current version 1: text counts only when it is a whole
        // number, as "2" is.
        QTest::newRow("fraction") << QVariant(QStringLiteral("1.5")) << false;
    }
    void stored_version_decides()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, accepted);
        {
            auto s = open_terms_settings();
            s->setValue("versao_aceita", stored);
            s->sync();
        }
        TermosController c;
        QCOMPARE(c.ja_aceitou(), accepted);
    }

    void utc_text_shape()
    {
        const QString t = termos_agora_utc();
        QVERIFY(t.endsWith('Z'));
        // The first 19 characters hold the date, the T and the time to the second (10 + 1 + 8),
        // leaving out any fraction and the Z. The parsed value therefore carries no UTC mark, and
        // is rebuilt as UTC before the comparison.
        const QDateTime parsed = QDateTime::fromString(t.left(19), Qt::ISODate);
        QVERIFY(parsed.isValid());
        const qint64 diff =
            std::abs(QDateTime::currentDateTimeUtc().secsTo(QDateTime(parsed.date(), parsed.time(), Qt::UTC)));
        QVERIFY(diff < 5);
    }
};

PDV_TEST_MAIN(TestTermosController)
#include "test_termos_controller.moc"
