/*
 * Drives a BootController through its mode changes and checks the results together: the text
 * stored under modo_operacao, the modoAlterado signal, and which beacon and scanner exist. The
 * controller receives factories, so its beacons send to a UDP socket held by the test class and
 * each build is counted. The settings store and that socket outlive a single case, which is why
 * init() clears both before the next one. A beacon counts as heard when a datagram opens under the
 * test key and holds the expected payload.
 */
#include "support/test_support.h"

#include "startup/boot_controller.h"
#include "core/settings.h"
#include "core/station_key.h"
#include "support/console_capture.h"
#include "discovery/client_scanner.h"
#include "discovery/server_beacon.h"

#include <QSignalSpy>
#include <QUdpSocket>

using namespace pdv;

// Beacons built here announce only to a loopback socket of the test, sealed under this key.
constexpr const char* kBeaconKey = "chave-boot-teste-01";

class TestBootController : public QObject {
    Q_OBJECT

    QUdpSocket listener;
    // Raised inside the beacon factory, so a needless rebuild shows up even when the controller
    // still returns a valid beacon.
    int beacons_made = 0;

    std::unique_ptr<BootController> make()
    {
        // The listener must be bound by now: initTestCase() asks for port 0, so the real number
        // exists only after the bind.
        const quint16 port = listener.localPort();
        return std::make_unique<BootController>(
            [this, port](int tcp_port) {
                ++beacons_made;
                ServerBeacon::Options o;
                // At 50 ms the default 2000 ms wait of beacon_heard() spans about 40
                // announcements, and the 300 ms silence check about six.
                o.interval = std::chrono::milliseconds(50);
                o.destinations = [port] { return std::vector<SocketAddress>{{"127.0.0.1", port}}; };
                o.station_key = [] { return std::string(kBeaconKey); };
                return std::make_unique<ServerBeacon>(tcp_port, o);
            },
            [] {
                ClientScanner::Options o;
                o.beacon_bind_host = "127.0.0.1";
                o.beacon_port = 0;
                o.local_ip = [] { return QStringLiteral("127.0.0.1"); };
                return std::make_unique<ClientScanner>(o);
            });
    }

    // Empties the socket and returns how many datagrams were the expected beacon. Anything that
    // does not open under the key, or opens with another payload, is consumed without being
    // counted.
    int drain()
    {
        int n = 0;
        while (listener.hasPendingDatagrams()) {
            QByteArray buf(int(listener.pendingDatagramSize()), 0);
            listener.readDatagram(buf.data(), buf.size());
            const auto opened = open_datagram(
                derive_station_key(kBeaconKey, kDatagramPurpose), std::string_view(buf.constData(), buf.size()));
            if (opened && opened->payload == ServerBeacon::datagram(5005))
                ++n;
        }
        return n;
    }

    bool beacon_heard(int ms = 2000)
    {
        // Datagrams queued before the call are thrown away, so one that arrives afterwards is
        // needed for a true result.
        drain();
        return QTest::qWaitFor([&] { return listener.waitForReadyRead(10) && drain() > 0; }, ms);
    }

    // The default "<absent>" tells a removed key from one stored as empty text. A handle opened
    // per call reads the store, not the controller's own idea of the mode.
    QString stored() { return open_main_settings()->value("modo_operacao", "<absent>").toString(); }

private slots:
    void initTestCase() { QVERIFY(listener.bind(QHostAddress::LocalHost, 0)); }

    void init()
    {
        auto s = open_main_settings();
        s->remove("modo_operacao");
        s->sync();
        beacons_made = 0;
        // A beacon from the previous case may have left datagrams in the shared socket.
        drain();
    }

    void fresh_installation()
    {
        auto c = make();
        QCOMPARE(c->get_modo(), QStringLiteral("NAO_DEFINIDO"));
        // With no mode chosen, starting the services leaves the scanner idle and does not call the
        // beacon factory.
        c->iniciar_servicos();
        QVERIFY(c->beacon() == nullptr);
        QVERIFY(c->scanner() != nullptr);
        QVERIFY(!c->scanner()->running());
        QCOMPARE(beacons_made, 0);
    }

    void unknown_stored_text_is_returned_unchanged()
    {
        auto s = open_main_settings();
        s->setValue("modo_operacao", "SERVIDOR");
        s->sync();
        auto c = make();
        QCOMPARE(c->get_modo(), QStringLiteral("SERVIDOR"));
        c->iniciar_servicos();
        QVERIFY(c->beacon() == nullptr);
    }

    void principal_starts_one_beacon()
    {
        auto c = make();
        QSignalSpy spy(c.get(), &BootController::modoAlterado);
        c->set_modo_principal();
        QCOMPARE(stored(), QStringLiteral("PRINCIPAL"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("PRINCIPAL"));
        QVERIFY(c->beacon() != nullptr);
        QVERIFY(beacon_heard());
        ServerBeacon* first = c->beacon();
        c->set_modo_principal();
        c->iniciar_servicos();
        // One signal for each set_modo_principal() call, although the second changes nothing;
        // iniciar_servicos() adds none.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(c->beacon(), first);
        QCOMPARE(beacons_made, 1);
    }

    void unwritable_store_is_a_failure()
    {
        // The store's file path taken by a folder: the write cannot be made.
        const QString file = open_main_settings()->fileName();
        // The file has to go first, because mkpath() cannot create a folder where a file of that
        // name exists.
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        auto c = make();
        QSignalSpy spy(c.get(), &BootController::modoAlterado);
        test::ConsoleCapture out;
        c->set_modo_principal();
        // Removed before the checks: a failing QCOMPARE returns at once and would leave the path
        // blocked for the following cases.
        QVERIFY(QDir().rmdir(file));
        QCOMPARE(spy.count(), 0);
        QVERIFY(c->beacon() == nullptr);
        QVERIFY(out.contains("[BOOT] Erro ao definir o modo: não foi possível gravar as configurações"));
    }

    void terminal_keeps_a_running_beacon_until_reset()
    {
        auto c = make();
        c->set_modo_principal();
        // Created after the first mode change, so index 0 is the switch to terminal.
        QSignalSpy spy(c.get(), &BootController::modoAlterado);
        c->set_modo_terminal();
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("TERMINAL"));
        QCOMPARE(stored(), QStringLiteral("TERMINAL"));
        // Any other handle reads the new mode at once.
        QCOMPARE(open_main_settings()->value("modo_operacao").toString(), QStringLiteral("TERMINAL"));
        QVERIFY(c->beacon() != nullptr);
        QVERIFY(beacon_heard());

        c->resetar_modo();
        QCOMPARE(spy.last().at(0).toString(), QStringLiteral("NAO_DEFINIDO"));
        QCOMPARE(stored(), QStringLiteral("<absent>"));
        QVERIFY(c->beacon() == nullptr);
        // The beacon's thread was joined: whatever it sent is already queued on loopback.
        drain();
        QVERIFY(!beacon_heard(300)); // silent after the reset
    }

    void reset_then_principal_makes_a_new_beacon()
    {
        auto c = make();
        c->set_modo_principal();
        c->resetar_modo();
        c->set_modo_principal();
        // Unlike a repeated set_modo_principal(), a reset in between drops the first beacon, so
        // the factory runs twice.
        QCOMPARE(beacons_made, 2);
        QVERIFY(beacon_heard());
    }

    void started_as_principal()
    {
        {
            // The mode is written before the controller exists, as it would be found after a
            // restart.
            auto s = open_main_settings();
            s->setValue("modo_operacao", "PRINCIPAL");
            s->sync();
        }
        auto c = make();
        c->iniciar_servicos();
        QVERIFY(c->beacon() != nullptr);
        c->set_modo_principal();
        QCOMPARE(beacons_made, 1);
    }

    void reset_without_beacon_stops_the_scanner()
    {
        auto c = make();
        c->set_modo_terminal();
        QSignalSpy spy(c.get(), &BootController::modoAlterado);
        c->resetar_modo();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("NAO_DEFINIDO"));
        QVERIFY(!c->scanner()->running());
    }

    void beacon_failure_keeps_the_mode_and_emits_nothing()
    {
        // The factory's exception stays inside set_modo_principal(). The mode is stored all the
        // same, but without a beacon no signal is emitted.
        BootController c([](int) -> std::unique_ptr<ServerBeacon> { throw std::runtime_error("sem socket"); },
            [] { return std::make_unique<ClientScanner>(); });
        QSignalSpy spy(&c, &BootController::modoAlterado);
        c.set_modo_principal();
        QCOMPARE(stored(), QStringLiteral("PRINCIPAL"));
        QCOMPARE(spy.count(), 0);
        QVERIFY(c.beacon() == nullptr);
    }
};

PDV_TEST_MAIN(TestBootController)
#include "test_boot_controller.moc"
