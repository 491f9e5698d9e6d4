// Station protocol framing: exact bytes written, frames read whole across splits and joins,
// closed connections at each point, reader limits before allocation, decoding failures, the
// datagram limit, the token comparison, the stored station key and message shapes.
#include "support/test_support.h"

#include "core/settings.h"
#include "core/station_key.h"
#include "platform/sockets.h"
#include "network/protocol.h"

#include <thread>

using namespace pdv;

namespace {

// Both ends of one loopback TCP connection, so a test can play the two sides from one process. The
// struct owns both sockets, and tests that close `client` early do so to let `server` see the end
// of the stream.
struct SocketPair {
    Socket server; // accepted side
    Socket client;
};

// Builds the pair on one thread: with the listener already listening, the system completes the
// connection in its backlog, so `connect` can return before `accept` is called. Port 0 lets the
// system pick a free port, which is read back from `local_address()` and avoids clashes with
// whatever else is running.
SocketPair make_pair()
{
    Socket listener = Socket::tcp();
    listener.set_reuse_address(true);
    listener.bind("127.0.0.1", 0);
    listener.listen(4);
    const uint16_t port = listener.local_address().port;
    SocketPair p;
    p.client = Socket::tcp();
    p.client.connect("127.0.0.1", port, std::chrono::milliseconds(2000));
    // Set on the listener, this bounds the wait in `accept`. An empty result is turned into an
    // exception, so no test goes on with an unconnected `server`.
    listener.set_recv_timeout(std::chrono::milliseconds(2000));
    auto accepted = listener.accept();
    if (!accepted)
        throw std::runtime_error("accept timed out");
    p.server = std::move(*accepted);
    // Reads on either end are bounded, so a frame that never arrives in full fails the test
    // instead of hanging the run.
    p.server.set_recv_timeout(std::chrono::milliseconds(3000));
    p.client.set_recv_timeout(std::chrono::milliseconds(3000));
    return p;
}

// Lower-case hex, two digits per byte. The loop variable must be `unsigned char`: with a signed
// `char`, a byte such as 0xe7 would be negative and `c >> 4` would index before the start of the
// digits. As written, 0xe7 gives "e7".
std::string hex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// What recv_msg throws, as "kind: text".
std::string recv_failure(Socket& s, std::size_t max = MAX_FRAME_SIZE)
{
    // Clauses are tried in order, so the general `std::exception` one has to stay last. Turning
    // each outcome into text, success included ("none"), lets a data row state what it expects as
    // a plain string.
    try {
        recv_msg(s, max);
        return "none";
    } catch (const ConnectionClosed& e) {
        return std::string("closed: ") + e.what();
    } catch (const FrameTooLarge&) {
        return "too large";
    } catch (const FrameDecodeError&) {
        return "decode";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void encodes_exact_frames_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected_hex_header");
        QTest::addColumn<QString>("expected_body");
        // Seven bytes come before the value, the escape takes six and two close the object: 7 + 6
        // + 2 = 15, or 0x0f. The length counts the escaped text, not the UTF-8 bytes of the input.
        QTest::newRow("c-cedilla escaped, 15 bytes") << QString::fromUtf8(R"({"a": "ç"})") << "0000000f"
                                                     << R"({"a": "\u00e7"})";
        // A character beyond U+FFFF becomes two escapes of six bytes each: 7 + 12 + 2 = 21, or
        // 0x15.
        QTest::newRow("astral as surrogate pair") << QString::fromUtf8(R"({"a": "😀"})") << "00000015"
                                                  << R"({"a": "\ud83d\ude00"})";
        QTest::newRow("event example, 96 bytes")
            << R"({"event": "USUARIOS_ATUALIZADO", "payload": {"cmd_id": "c1", "terminal_id": "T1", "user_id": 7}})"
            << "00000060"
            << R"({"event": "USUARIOS_ATUALIZADO", "payload": {"cmd_id": "c1", "terminal_id": "T1", "user_id": 7}})";
        // 25.0 must not shrink to 25, nor 3 grow into 3.0. The keys also come out in the order
        // they were given, v, n, b, z, which is not alphabetical. The body has 41 bytes, or 0x29.
        QTest::newRow("reals keep a point") << R"({"v": 25.0, "n": 3, "b": true, "z": null})"
                                            << "00000029"
                                            << R"({"v": 25.0, "n": 3, "b": true, "z": null})";
    }
    void encodes_exact_frames()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected_hex_header);
        QFETCH(QString, expected_body);
        // The input goes through the parser first, so the expected body shows how the encoder
        // writes a value, not a copy of the input text. The first four bytes are the length header
        // and the rest is the body.
        const std::string frame = encode_frame(json_parse(json.toStdString()));
        QCOMPARE(QString::fromStdString(hex(frame.substr(0, 4))), expected_hex_header);
        QCOMPARE(QString::fromStdString(frame.substr(4)), expected_body);
        // `QString::size()` counts UTF-16 units, which equals the byte count here because the
        // expected bodies are pure ASCII.
        QCOMPARE(frame.size() - 4, std::size_t(expected_body.size()));
    }

    void reads_frames_split_and_joined()
    {
        auto p = make_pair();
        const Json a = json_parse(R"({"id": "1", "nome": "Jo\u00e3o"})");
        const Json b = json_parse(R"({"id": "2", "lista": [1, 2.5, "x"]})");
        // One byte at a time.
        const std::string fa = encode_frame(a);
        // The writer has its own thread so that the reader is already waiting while the bytes
        // trickle in. The pauses make it likely that header and body reach it in pieces.
        std::thread writer([&] {
            for (char c : fa) {
                p.client.send_all(&c, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // Two frames in one send.
            p.client.send_all(encode_frame(b) + encode_frame(a));
        });
        QCOMPARE(recv_msg(p.server), a);
        // This frame and the next were sent in one call, so reading the second must leave the
        // bytes of the third in the socket. A reader that took more than one frame's worth would
        // lose the start of the next.
        QCOMPARE(recv_msg(p.server), b);
        QCOMPARE(recv_msg(p.server), a);
        writer.join();
    }

    void reads_raw_utf8_payload()
    {
        auto p = make_pair();
        const std::string body = "{\"nome\": \"Feij\xc3\xa3o \xf0\x9f\x98\x80\"}";
        // The header is built by hand because `encode_frame` escapes non-ASCII text and so would
        // never put raw UTF-8 on the wire. The length is in bytes, not characters.
        p.client.send_all(frame_header(static_cast<uint32_t>(body.size())) + body);
        const Json j = recv_msg(p.server);
        QCOMPARE(j["nome"].get<std::string>(), std::string("Feij\xc3\xa3o \xf0\x9f\x98\x80"));
    }

    void send_msg_round_trip()
    {
        auto p = make_pair();
        const Json msg = make_request("abc", "GET_PRODUCTS", "CAIXA-01", Json::object(), true);
        send_msg(p.client, msg);
        const Json got = recv_msg(p.server);
        // Comparing the dumped text instead of the objects pins the order of the keys as well as
        // their values. The `true` passed to `make_request` shows up as the trailing "modo" field.
        QCOMPARE(QString::fromStdString(json_dump(got)),
            QString(
                R"({"id": "abc", "action": "GET_PRODUCTS", "terminal_id": "CAIXA-01", "payload": {}, "modo": "broadcast"})"));
    }

    // Where `close_after` is false the connection stays open, so the failure has to come from the
    // bytes already sent and not from the peer going away. `limit` is what `recv_msg` gets as its
    // maximum.
    void read_failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("close_after");
        QTest::addColumn<qulonglong>("limit");
        QTest::addColumn<QString>("expected");
        const auto header = [](quint32 n) { return QByteArray::fromStdString(frame_header(n)); };
        const qulonglong big = MAX_FRAME_SIZE;
        QTest::newRow("peer closes at once") << QByteArray() << true << big << QString("closed: ") + kClosedByPeer;
        // The explicit size is needed: built from the literal alone, the array would stop at the
        // first zero byte and be empty.
        QTest::newRow("two header bytes")
            << QByteArray("\x00\x00", 2) << true << big << QString("closed: ") + kClosedByPeer;
        // A zero length is reported just like a connection lost in the payload, although the peer
        // is still connected. An empty body is therefore never handed to the JSON parser.
        QTest::newRow("length 0") << header(0) << false << big << QString("closed: ") + kClosedInPayload;
        QTest::newRow("100 announced, 60 sent")
            << header(100) + QByteArray(60, 'x') << true << big << QString("closed: ") + kClosedInPayload;
        // Only the header is sent, here and in the next two rows, so the refusal must rest on the
        // announced length. A reader that went for the payload first would wait for bytes that
        // never come.
        QTest::newRow("4 GiB announced") << QByteArray("\xff\xff\xff\xff", 4) << false << big << "too large";
        QTest::newRow("one byte over 16 MiB") << header(MAX_FRAME_SIZE + 1) << false << big << "too large";
        // The one row with its own limit, which shows that the reader obeys the maximum it is
        // given.
        QTest::newRow("handshake limit") << header(MAX_HANDSHAKE_FRAME_SIZE + 1) << false
                                         << qulonglong(MAX_HANDSHAKE_FRAME_SIZE) << "too large";
        QTest::newRow("not JSON") << header(5) + "hello" << false << big << "decode";
        // Valid JSON, but an array at the top level is refused with the same error as text that
        // does not parse.
        QTest::newRow("JSON array") << header(6) + "[1, 2]" << false << big << "decode";
        // The body is exactly 10 bytes, matching its header, so it is read whole and fails only on
        // the lone 0xff. The explicit size must be kept in step with the header if the text
        // changes.
        QTest::newRow("invalid UTF-8") << header(10) + QByteArray("{\"a\": \"\xff\"}", 10) << false << big << "decode";
    }
    void read_failures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, close_after);
        QFETCH(qulonglong, limit);
        QFETCH(QString, expected);
        auto p = make_pair();
        if (!bytes.isEmpty())
            p.client.send_all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (close_after)
            p.client.close();
        // Bytes sent before the close are still delivered ahead of the end of the stream, so the
        // reader first sees what the row sent and only then the closed connection.
        QCOMPARE(QString::fromStdString(recv_failure(p.server, limit)), expected);
    }

    void frame_at_limit_is_read()
    {
        auto p = make_pair();
        // The wrapping adds 9 bytes, so the body comes to limit - 12 + 9, three bytes under the
        // limit.
        std::string text(MAX_HANDSHAKE_FRAME_SIZE - 12, 'a');
        Json j = Json::object();
        j["t"] = text; // body: {"t": "aaa..."} = 9 + len bytes
        const std::string frame = encode_frame(j);
        QVERIFY(frame.size() - 4 <= MAX_HANDSHAKE_FRAME_SIZE);
        // Sending from another thread avoids a deadlock: a frame larger than the socket buffers
        // would block `send_all` until someone reads, and the reading happens on this thread.
        std::thread w([&] { p.client.send_all(frame); });
        QCOMPARE(recv_msg(p.server, MAX_HANDSHAKE_FRAME_SIZE)["t"].get<std::string>().size(), text.size());
        w.join();
    }

    void writer_refuses_oversized_frame()
    {
        Json j = Json::object();
        // The text alone is as long as the limit, so the bytes around it push the body over. The
        // refusal comes from `encode_frame` itself, before a socket is involved.
        j["t"] = std::string(MAX_FRAME_SIZE, 'a');
        QVERIFY_THROWS_EXCEPTION(FrameTooLarge, encode_frame(j));
    }

    void recv_exactly_cases()
    {
        auto p = make_pair();
        // Nothing has been sent yet, so a request for zero bytes has to return without touching
        // the socket's data. The empty string is also the result for a stream that ends too early,
        // as the last check shows.
        QCOMPARE(_recv_exactly(p.server, 0), std::string());
        p.client.send_all(std::string("abcdef"));
        QCOMPARE(_recv_exactly(p.server, 4), std::string("abcd"));
        p.client.close();
        QCOMPARE(_recv_exactly(p.server, 4), std::string()); // 2 bytes then end: discarded
    }

    void udp_datagram_is_sealed_and_limited()
    {
        Socket rx = Socket::udp();
        rx.bind("127.0.0.1", 0);
        rx.set_recv_timeout(std::chrono::milliseconds(2000));
        Socket tx = Socket::udp();
        const SocketAddress to{"127.0.0.1", rx.local_address().port};
        const KeyBytes key = derive_station_key("chave-da-loja-0001", kDatagramPurpose);
        // The body carries a secret so that the raw datagram can be searched for it. Opening it
        // with the same key must then give back the text exactly, spacing included.
        send_udp(tx, to, json_parse(R"({"id": "u1", "senha": "segredo-9"})"), key);
        char buf[UDP_BUFFER_SIZE];
        auto n = rx.recv_from(buf, sizeof buf);
        QVERIFY(n.has_value());
        const std::string wire(buf, *n);
        QVERIFY(wire.find("segredo-9") == std::string::npos);
        ReplayWindow window;
        const OpenedUdp opened = open_udp(key, window, wire);
        QCOMPARE(opened.payload.value_or(""), std::string(R"({"id": "u1", "senha": "segredo-9"})"));

        // The limit counts the seal: a body that would fit alone does not once sealed.
        for (std::size_t body : {UDP_BUFFER_SIZE, UDP_BUFFER_SIZE - kSealOverhead + 1}) {
            // Sealing adds `kSealOverhead` bytes. The first size fills the buffer before any seal
            // is added; the second is one byte more than the largest body that still fits, which
            // is the exact edge of the limit.
            Json big = Json::object();
            big["x"] = std::string(body - 9, 'a'); // {"x": "..."} adds 9 bytes
            // Checks the 9-byte arithmetic first, so that the exception below is known to come
            // from a body of the intended size.
            QCOMPARE(encode_body(big).size(), body);
            QVERIFY_THROWS_EXCEPTION(FrameTooLarge, send_udp(tx, to, big, key));
        }
        Json fits = Json::object();
        // The other side of the edge: the largest body allowed seals to exactly `UDP_BUFFER_SIZE`.
        fits["x"] = std::string(UDP_BUFFER_SIZE - kSealOverhead - 9, 'a');
        QCOMPARE(seal_message(key, fits).size(), UDP_BUFFER_SIZE);
    }

    // Every datagram that is not a fresh one sealed under the key is refused, with its reason.
    void udp_refusals_data()
    {
        // `kind` selects one of the changes in `udp_refusals`. A name that matches none of them
        // leaves the datagram fresh and valid, so the row fails instead of passing unnoticed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("no key") << "no key"
                                << "sem chave da loja configurada";
        QTest::newRow("another key") << "other key"
                                     << "não abre com a chave da loja";
        QTest::newRow("in the clear") << "clear"
                                      << "não abre com a chave da loja";
        QTest::newRow("truncated") << "truncated"
                                   << "não abre com a chave da loja";
        QTest::newRow("one byte altered") << "altered"
                                          << "não abre com a chave da loja";
        QTest::newRow("empty") << "empty"
                               << "não abre com a chave da loja";
        QTest::newRow("replayed") << "replayed"
                                  << "repetido";
        // The time limit holds in both directions. 31 s lies one second past it, and the same text
        // serves for clocks that run behind or ahead.
        QTest::newRow("sent 31 s ago") << "stale"
                                       << "fora do prazo de 30 s (confira o relógio)";
        QTest::newRow("sent 31 s ahead") << "ahead"
                                         << "fora do prazo de 30 s (confira o relógio)";
    }
    void udp_refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        const KeyBytes key = derive_station_key("chave-da-loja-0001", kDatagramPurpose);
        const std::string text = R"({"action": "PING"})";
        const auto now = std::chrono::system_clock::now();
        // Each row starts from a datagram that would open, then spoils one thing. `now` is taken
        // once and passed to both sealing and opening, so a slow run cannot turn a fresh datagram
        // into a late one.
        std::string bytes = seal_datagram(key, text, now);
        // Kept apart from `key` so that the receiver can be left without one while the datagram
        // stays properly sealed.
        std::optional<KeyBytes> opening = key;
        ReplayWindow window;
        if (kind == "no key")
            opening.reset();
        if (kind == "other key")
            bytes = seal_datagram(derive_station_key("chave-da-loja-0002", kDatagramPurpose), text, now);
        if (kind == "clear")
            bytes = text;
        if (kind == "truncated")
            bytes.resize(bytes.size() - 1);
        // Index 16 is the fourth byte of the ciphertext. XOR with 1 flips a single bit, so the
        // byte is certain to differ from what was sealed.
        if (kind == "altered")
            bytes[1 + 12 + 3] ^= 0x01; // inside the ciphertext, after the version and nonce
        if (kind == "empty")
            bytes.clear();
        // The first opening must succeed and leaves its trace in `window`. The common call below
        // then presents the same bytes to the same window and is refused.
        if (kind == "replayed")
            QVERIFY(open_udp(opening, window, bytes, now).payload);
        if (kind == "stale")
            bytes = seal_datagram(key, text, now - std::chrono::seconds(31));
        if (kind == "ahead")
            bytes = seal_datagram(key, text, now + std::chrono::seconds(31));
        const OpenedUdp got = open_udp(opening, window, bytes, now);
        QVERIFY(!got.payload);
        QCOMPARE(QString::fromStdString(got.refusal), refusal);
    }

    void datagram_key_follows_the_station_key()
    {
        // One object is asked for several keys in turn, as happens when the setting changes while
        // the program runs. An empty station key gives no datagram key, even at the end, when
        // earlier ones have been derived.
        DatagramKeys keys;
        QVERIFY(!keys.get(""));
        const auto a = keys.get("chave-A");
        QVERIFY(a);
        QCOMPARE(*a, derive_station_key("chave-A", kDatagramPurpose));
        // The purpose takes part in the derivation, so the same station key gives different keys
        // for datagrams and for TLS.
        QVERIFY(*a != derive_station_key("chave-A", kTlsPskPurpose));
        QCOMPARE(*keys.get("chave-A"), *a);
        // A new key takes effect at once.
        QCOMPARE(*keys.get("chave-B"), derive_station_key("chave-B", kDatagramPurpose));
        QVERIFY(!keys.get(""));
    }

    // One line per source and period; the memory of sources is bounded, and the sources beyond
    // it share one line per period.
    void refusal_log_is_rate_limited_and_bounded()
    {
        using namespace std::chrono;
        // One line per minute for each source, with room for four sources. Times are passed in by
        // the test, so whole periods go by without sleeping.
        RefusalLog log(minutes(1), 4);
        const auto t0 = steady_clock::now();
        // An empty result means stay quiet. A value means write a line, and carries the number of
        // refusals kept quiet since the last one, here 0.
        QCOMPARE(log.due("10.0.0.1", t0), std::optional<std::uint64_t>(0));
        QVERIFY(!log.due("10.0.0.1", t0 + seconds(1)));
        QVERIFY(!log.due("10.0.0.1", t0 + seconds(59)));
        // 61 s after the first line the period is over. The two refusals at 1 s and 59 s were held
        // back, so the new line reports 2 more.
        QCOMPARE(log.line("10.0.0.1", "rejeitado", t0 + seconds(61)),
            std::optional<std::string>("rejeitado; mais 2 desta origem desde o último aviso."));
        QCOMPARE(log.due("10.0.0.2", t0 + seconds(61)), std::optional<std::uint64_t>(0));

        // A flood from many made-up sources: the table holds 4, the rest share one line.
        int lines = 0;
        // Two of the four places are already taken, so the first two new sources get a line each,
        // the third gets the shared one and the other 997 stay quiet. The counter runs past 255,
        // so these are merely distinct texts, not all valid addresses.
        for (int i = 0; i < 1000; ++i)
            lines += log.due("192.168.0." + std::to_string(i), t0 + seconds(62)).has_value() ? 1 : 0;
        QCOMPARE(log.remembered(), std::size_t(4));
        QCOMPARE(lines, 2 + 1); // two free places, then one shared line
        QVERIFY(!log.due("10.0.0.1", t0 + seconds(62))); // still remembered, still quiet
        // Once a period has passed, quiet sources make room again.
        QVERIFY(log.due("172.16.0.1", t0 + seconds(200)));
        QVERIFY(log.remembered() <= 4);
    }

    void token_comparison_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("matches"); // exact comparison
        QTest::addColumn<bool>("accepted"); // the handshake's key, as typed: case and outer blanks aside
        QTest::newRow("same") << "K7QM-2XHD-9RTA-WC4E-NB6P" << true << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("prefix") << "K7QM-2XHD-9RTA-WC4E-NB6" << false << false;
        QTest::newRow("longer") << "K7QM-2XHD-9RTA-WC4E-NB6PX" << false << false;
        QTest::newRow("case differs") << "k7QM-2XHD-9RTA-WC4E-NB6P" << false << true;
        QTest::newRow("outer blanks") << " K7QM-2XHD-9RTA-WC4E-NB6P " << false << true;
        QTest::newRow("last char differs") << "K7QM-2XHD-9RTA-WC4E-NB6Q" << false << false;
    }
    void token_comparison()
    {
        QFETCH(QString, given);
        QFETCH(bool, matches);
        QFETCH(bool, accepted);
        const std::string key = "K7QM-2XHD-9RTA-WC4E-NB6P";
        // The same text goes through both comparisons: `token_matches` wants it identical, while
        // the handshake check accepts a difference in case or outer blanks.
        QCOMPARE(token_matches(given.toStdString(), key), matches);
        Json hs = make_tcp_handshake(given.toStdString(), "T1");
        QCOMPARE(handshake_token_ok(hs, key), accepted);
        // Two empty texts are equal, yet they do not match, so a station without a key cannot be
        // entered with an empty token. This check and the two below do not depend on the row.
        QVERIFY(!token_matches("", ""));
        // A token that is not a string, or is absent, has to give a plain refusal and not an
        // exception, as the message comes from the other end.
        QVERIFY(!handshake_token_ok(json_parse(R"({"token": 12})"), key));
        QVERIFY(!handshake_token_ok(json_parse(R"({"terminal_id": "T"})"), key));
    }

    // What the stored `token_estacao` gives as the key; the old shared value is no key at all.
    void stored_key_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("key");
        // An invalid `QVariant` stands for a setting that does not exist; `stored_key` removes the
        // entry for it instead of writing one.
        QTest::newRow("absent") << QVariant() << "";
        QTest::newRow("empty") << QVariant("") << "";
        QTest::newRow("blank") << QVariant("   ") << "";
        QTest::newRow("old shared value") << QVariant("zelvorin-pdv-lan-01") << "";
        QTest::newRow("old value, spaces and case") << QVariant(" ZELVORIN-PDV-LAN-01 ") << "";
        QTest::newRow("generated") << QVariant("K7QM-2XHD-9RTA-WC4E-NB6P") << "K7QM-2XHD-9RTA-WC4E-NB6P";
        QTest::newRow("typed loosely") << QVariant(" k7qm-2xhd-9rta-wc4e-nb6p\n") << "K7QM-2XHD-9RTA-WC4E-NB6P";
        // Text that does not look like a generated key is accepted too, and is only put in upper
        // case.
        QTest::newRow("a shop's own text") << QVariant("abcdefghij-klmnopqr") << "ABCDEFGHIJ-KLMNOPQR";
    }
    void stored_key()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, key);
        {
            // The inner block ends the life of `s` before the key is read back, so that
            // `auth_token()` does not run while this settings object is still open.
            auto s = open_main_settings();
            if (stored.isValid())
                s->setValue(kStationTokenKey, stored);
            else
                s->remove(kStationTokenKey);
        }
        QCOMPARE(QString::fromStdString(auth_token()), key);

        // The principal station keeps a usable key and replaces a missing one or the old value.
        const bool made = ensure_station_key();
        // The return value says whether a new key was made, which must happen exactly when the
        // stored value gave none.
        QCOMPARE(made, key.isEmpty());
        const std::string now = auth_token();
        if (key.isEmpty()) {
            // Five groups of four characters and four dashes make 24. The key must also be in
            // normal form already, or a comparison with its normalised copy would fail.
            QCOMPARE(now.size(), std::size_t(24));
            QCOMPARE(normalize_station_key(now), now);
            QVERIFY(now != normalize_station_key(kLegacyStationToken));
        } else {
            QCOMPARE(QString::fromStdString(now), key);
        }
        // A second call finds the key just kept or made and leaves it alone, so calling it at each
        // start does not change the key.
        QVERIFY(!ensure_station_key());
        QCOMPARE(auth_token(), now);
        // Removes the entry so that the next row or test does not inherit this key.
        open_main_settings()->remove(kStationTokenKey);
    }

    void new_and_typed_keys()
    {
        const std::string first = renew_station_key();
        QCOMPARE(auth_token(), first);
        const std::string second = renew_station_key();
        QVERIFY(second != first);
        QCOMPARE(auth_token(), second);
        // Reads the setting directly, since `auth_token()` normalises what it returns and could
        // hide a difference in what was stored.
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString().toStdString(), second);

        // A terminal's typed key is stored normalised; nothing, or the old value, is refused.
        QCOMPARE(store_station_key("  ab12-cd34\t"), std::string("AB12-CD34"));
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString(), QStringLiteral("AB12-CD34"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store_station_key("   "));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store_station_key("Zelvorin-PDV-LAN-01"));
        // The two refused attempts must leave the earlier key in force, so the check on the text
        // has to come before the write.
        QCOMPARE(auth_token(), std::string("AB12-CD34"));
        open_main_settings()->remove(kStationTokenKey);
    }

    void message_shapes()
    {
        QCOMPARE(QString::fromStdString(json_dump(make_tcp_handshake_reply(false))),
            QString::fromUtf8(R"({"status": "error", "message": "Token inválido."})").replace("á", "\\u00e1"));
        // The x in the raw string delimiter is required: the text contains a closing parenthesis
        // followed by a quote, which would end a plain raw string too early.
        QCOMPARE(QString::fromStdString(json_dump(make_udp_handshake_reply(true, "h1", "BROADCAST", "T9"))),
            QString(R"x({"id": "h1", "status": "ok", "message": "Autenticado (UDP unicast)", "terminal_id": "T9"})x"));
        QCOMPARE(QString::fromStdString(json_dump(make_udp_handshake("h2", "tok", "T9", "broadcast"))),
            QString(
                R"({"id": "h2", "action": "HANDSHAKE", "token": "tok", "terminal_id": "T9", "modo": "broadcast", "payload": {}})"));
        // Fields of `data` are merged over the reply's own. "message" takes the new text but keeps
        // its place, and "venda_id", being new, goes to the end.
        const Json data = json_parse(R"({"venda_id": 4, "message": "sobrescrito"})");
        QCOMPARE(QString::fromStdString(json_dump(make_reply(true, "r1", "OK", data))),
            QString(R"({"status": "ok", "id": "r1", "message": "sobrescrito", "venda_id": 4})"));
        QVERIFY(is_event(make_event("X", Json::object())));
        QVERIFY(!is_event(make_reply(false, "r", "m")));
        const std::string id = new_request_id();
        // The usual text form of a random UUID: 36 characters, lower case, with the version digit
        // 4 at index 14, after groups of 8 and 4 digits and their two dashes.
        QCOMPARE(id.size(), std::size_t(36));
        QCOMPARE(id[14], '4');
        QCOMPARE(QString::fromStdString(id), QString::fromStdString(id).toLower());
    }
};

PDV_TEST_MAIN(TestProtocol)
#include "test_protocol.moc"
