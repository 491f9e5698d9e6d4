// Station key: generated keys, derivation, sealed datagrams and the replay window.
#include "support/test_support.h"

#include "core/station_key.h"

#include <QRegularExpression>
#include <set>

using namespace pdv;
using namespace std::chrono_literals;

// Follows a station key from generation and typing to its use on datagrams. The typed text is
// normalised and turned into key bytes for one purpose, and those bytes seal and open datagrams.
// Opening and freshness are separate checks: open_datagram judges the key and the bytes, and
// ReplayWindow then judges age and repetition. open_fresh_datagram does both in one call. The
// replay cases pass the time in, so the test never has to wait.
class TestStationKey : public QObject {
    Q_OBJECT

private slots:
    void generated_keys_are_readable_and_distinct()
    {
        const QRegularExpression shape("^([2-9A-HJ-NP-Z]{4}-){4}[2-9A-HJ-NP-Z]{4}$");
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string k = generate_station_key();
            QVERIFY2(shape.match(QString::fromStdString(k)).hasMatch(), k.c_str());
            // insert() reports false for a value already in the set, so a duplicate among the 200
            // keys fails here.
            QVERIFY(seen.insert(k).second);
        }
    }

    // The key as people type it from the principal station's screen: any case, blanks or nothing
    // where the hyphens go, blanks around; every form is the key as shown, and derives alike.
    void typed_key_is_the_key_shown_data()
    {
        QTest::addColumn<QString>("digitada");
        QTest::newRow("as shown") << "K7QM-2XHD-9RTA-WC4E-NB6P";
        QTest::newRow("lower case, blanks around") << "  k7qm-2xhd-9rta-wc4e-nb6p\n";
        QTest::newRow("spaces for hyphens") << "K7QM 2XHD 9RTA WC4E NB6P";
        QTest::newRow("nothing between groups") << "k7qm2xhd9rtawc4enb6p";
        QTest::newRow("hyphen and spaces") << "K7QM - 2XHD -9RTA- WC4E  NB6P";
        // The separators are in the wrong places here, so they have to be dropped and the 20
        // characters grouped again, not just replaced by hyphens.
        QTest::newRow("tabs, other groups") << "K7\tQM2X-HD9R TAWC-4ENB6P";
    }
    void typed_key_is_the_key_shown()
    {
        QFETCH(QString, digitada);
        const std::string shown = "K7QM-2XHD-9RTA-WC4E-NB6P";
        QCOMPARE(normalize_station_key(digitada.toStdString()), shown);
        QCOMPARE(derive_station_key(digitada.toStdString(), kTlsPskPurpose), derive_station_key(shown, kTlsPskPurpose));
        QCOMPARE(
            derive_station_key(digitada.toStdString(), kDatagramPurpose), derive_station_key(shown, kDatagramPurpose));
    }
    // A key a shop set itself, not of the generated form, keeps its own hyphens and inner blanks.
    void own_key_keeps_its_form()
    {
        QCOMPARE(normalize_station_key(" abcdefghij-klmnopqr "), std::string("ABCDEFGHIJ-KLMNOPQR"));
        QCOMPARE(normalize_station_key("minha chave"), std::string("MINHA CHAVE"));
        // With 19 characters it is one short of the generated form, so it comes back unchanged.
        QCOMPARE(normalize_station_key("K7QM-2XHD-9RTA-WC4E-NB6"), std::string("K7QM-2XHD-9RTA-WC4E-NB6"));
    }

    void derivation_depends_on_key_and_purpose()
    {
        const KeyBytes a = derive_station_key("K7QM-2XHD", kDatagramPurpose);
        QCOMPARE(derive_station_key("K7QM-2XHD", kDatagramPurpose), a);
        QVERIFY(derive_station_key("K7QM-2XHE", kDatagramPurpose) != a);
        // The same key gives different bytes for each purpose, so what is derived for TLS cannot
        // open a datagram.
        QVERIFY(derive_station_key("K7QM-2XHD", kTlsPskPurpose) != a);
        QCOMPARE(derive_station_key(" k7qm-2xhd ", kDatagramPurpose), a); // as typed
    }

    void sealed_datagram_opens_only_unaltered_under_its_key()
    {
        const KeyBytes key = derive_station_key("key-one", kDatagramPurpose);
        const std::string payload = R"({"action":"LOGIN","senha":"segredo"})";
        const std::string sealed = seal_datagram(key, payload);
        // Sealing adds a fixed number of bytes, whatever the payload.
        QCOMPARE(sealed.size(), payload.size() + kSealOverhead);
        QVERIFY(sealed.find("segredo") == std::string::npos);
        QVERIFY(sealed != seal_datagram(key, payload)); // fresh nonce each time

        std::optional<OpenedDatagram> d = open_datagram(key, sealed);
        QVERIFY(d);
        QCOMPARE(d->payload, payload);

        QVERIFY(!open_datagram(derive_station_key("key-two", kDatagramPurpose), sealed));
        // One bit is flipped at the start, at points further in and in the last byte; each
        // position must be covered by the check for the datagram to be refused.
        for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(14), sealed.size() / 2, sealed.size() - 1}) {
            std::string bad = sealed;
            bad[i] = static_cast<char>(bad[i] ^ 0x01);
            QVERIFY2(!open_datagram(key, bad), std::to_string(i).c_str());
        }
        QVERIFY(!open_datagram(key, sealed.substr(0, sealed.size() - 1)));
        // One byte less than the overhead cannot hold even an empty payload, so it must be refused
        // by length alone.
        QVERIFY(!open_datagram(key, sealed.substr(0, kSealOverhead - 1)));
        QVERIFY(!open_datagram(key, payload));
        QVERIFY(open_datagram(key, seal_datagram(key, ""))); // an empty payload is still a datagram
    }

    void replay_window_refuses_repeats_and_stale_datagrams()
    {
        const KeyBytes key = derive_station_key("key-one", kDatagramPurpose);
        const auto now = std::chrono::system_clock::now();
        // The window is 30 seconds both ways, so 31 seconds early or late is refused and 29
        // seconds old is accepted.
        ReplayWindow w(30s);
        const std::string sealed = seal_datagram(key, "{}", now);
        QVERIFY(w.accept(*open_datagram(key, sealed), now));
        // After one second the datagram is still young enough, so only the memory of having
        // accepted it can refuse it.
        QVERIFY(!w.accept(*open_datagram(key, sealed), now + 1s)); // replayed
        QVERIFY(!w.accept(*open_datagram(key, seal_datagram(key, "{}", now - 31s)), now)); // too old
        QVERIFY(!w.accept(*open_datagram(key, seal_datagram(key, "{}", now + 31s)), now)); // from the future
        // Accepted although a newer datagram came first, so arrival order does not matter. The
        // payload is "{}" again, so equal content alone is not a repeat.
        QVERIFY(w.accept(*open_datagram(key, seal_datagram(key, "{}", now - 29s)), now));
        // Long after, the replay is still refused, by its age.
        QVERIFY(!w.accept(*open_datagram(key, sealed), now + 90s));

        ReplayWindow fresh;
        QVERIFY(open_fresh_datagram(key, fresh, seal_datagram(key, "x")));
        // Without its first byte the datagram cannot be opened, and the combined call gives
        // nothing.
        QVERIFY(!open_fresh_datagram(key, fresh, sealed.substr(1)));
    }
};

QTEST_GUILESS_MAIN(TestStationKey)
#include "test_station_key.moc"
