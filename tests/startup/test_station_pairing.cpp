// Pairing at start-up: the principal station makes the shop's key at its first start (or in
// place of an absent key or the old shared value) without writing it to the console, keeps a
// usable one, and a terminal never makes one; a key typed on a terminal is stored normalised.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/settings.h"
#include "discovery/client_scanner.h"
#include "discovery/server_beacon.h"
#include "network/protocol.h"
#include "startup/boot_controller.h"
#include "startup/login_controller.h"
#include "support/console_capture.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// Prepares the main settings for one case. An invalid QVariant removes the key, while QVariant("")
// stores an empty one: two different starting states that the principal station must both treat as
// having no key.
void store(const char* mode, const QVariant& key)
{
    auto s = open_main_settings();
    s->setValue("modo_operacao", mode);
    if (key.isValid())
        s->setValue(kStationTokenKey, key);
    else
        s->remove(kStationTokenKey);
    s->sync();
}

// Opens the settings anew on each call, so the tests read what was stored and not a value
// remembered by the controller.
QString stored_key()
{
    return open_main_settings()->value(kStationTokenKey).toString();
}

} // namespace

class TestStationPairing : public QObject {
    Q_OBJECT

private slots:
    // A key is made only on the principal station, and only when its present one is absent, empty
    // or the old shared value. The terminal rows expect their setting untouched, even when it
    // holds that old value.
    void start_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<bool>("made");
        QTest::newRow("principal, first start") << "PRINCIPAL" << QVariant() << true;
        QTest::newRow("principal, empty key") << "PRINCIPAL" << QVariant("") << true;
        QTest::newRow("principal, old shared value") << "PRINCIPAL" << QVariant("zelvorin-pdv-lan-01") << true;
        QTest::newRow("principal, own key") << "PRINCIPAL" << QVariant("K7QM-2XHD-9RTA-WC4E-NB6P") << false;
        QTest::newRow("terminal without key") << "TERMINAL" << QVariant() << false;
        QTest::newRow("terminal, old shared value") << "TERMINAL" << QVariant("zelvorin-pdv-lan-01") << false;
    }
    void start()
    {
        QFETCH(QString, mode);
        QFETCH(QVariant, before);
        QFETCH(bool, made);
        store(mode.toLatin1().constData(), before);
        // Capture begins before the services start, so a key printed at any point of the first
        // start would be caught.
        ConsoleCapture console;
        {
            // The inner block destroys the controller before the key is read, and the second start
            // below then begins with a new one.
            auto boot = loopback_boot();
            boot->iniciar_servicos();
        }
        const QString now = stored_key();
        if (made) {
            // 24 is the length of the keys in these tables: five groups of four characters plus
            // four hyphens.
            QCOMPARE(now.size(), 24);
            // The token the protocol code uses must be the new key within the same process,
            // without a restart.
            QCOMPARE(QString::fromStdString(auth_token()), now);
            QVERIFY(console.contains("Chave da loja criada"));
            QVERIFY(!console.contains(now.toStdString()));
        } else {
            // For an absent key both sides are empty text, so this also shows that a terminal has
            // not stored one.
            QCOMPARE(now, before.toString());
            QVERIFY(!console.contains("Chave da loja criada"));
        }
        // A second start keeps the key.
        {
            auto boot = loopback_boot();
            boot->iniciar_servicos();
        }
        QCOMPARE(stored_key(), now);
    }

    // The principal station chosen on the mode screen has its key before its beacon runs.
    void chosen_principal_gets_key()
    {
        // Starts with no mode chosen and calls only set_modo_principal(), so both the key and the
        // beacon must come from that call and not from iniciar_servicos().
        store("NAO_DEFINIDO", QVariant());
        auto boot = loopback_boot();
        boot->set_modo_principal();
        QCOMPARE(stored_key().size(), 24);
        QVERIFY(boot->beacon());
    }

    void typed_key_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("stored");
        QTest::newRow("as shown") << "K7QM-2XHD-9RTA-WC4E-NB6P" << true << "K7QM-2XHD-9RTA-WC4E-NB6P";
        // Surrounding blanks and the tab are dropped and letters raised to upper case, giving the
        // same stored key as the first row. Refused input leaves the earlier key in place.
        QTest::newRow("lower case, spaces") << "  k7qm-2xhd-9rta-wc4e-nb6p \t" << true << "K7QM-2XHD-9RTA-WC4E-NB6P";
        QTest::newRow("empty") << "" << false << "ANTE-RIOR";
        QTest::newRow("blank") << "   " << false << "ANTE-RIOR";
        QTest::newRow("old shared value") << "zelvorin-pdv-lan-01" << false << "ANTE-RIOR";
    }
    void typed_key()
    {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QString, stored);
        // A recognisable earlier key is stored first, so that a refusal can be told from a key
        // overwritten with empty text.
        store("TERMINAL", QVariant("ANTE-RIOR"));
        QTemporaryDir dir;
        LoginController login(dir.path() + "/t.db");
        QSignalSpy saved(&login, &LoginController::chaveLojaSalva);
        ConsoleCapture console;
        login.salvar_chave_loja(typed);
        // Accepted and refused input both answer with exactly one signal: its first argument is
        // the outcome, its second a text that must not be empty.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0][0].toBool(), ok);
        QVERIFY(!saved[0][1].toString().isEmpty());
        QCOMPARE(stored_key(), stored);
        QVERIFY(!console.contains("K7QM"));
    }
};

PDV_TEST_MAIN(TestStationPairing)
#include "test_station_pairing.moc"
