// Socket wrapper on loopback: streams, datagrams, time-outs, wake-up by shutdown() and the
// non-blocking connect race.
#include "platform/sockets.h"
#include "support/test_support.h"

#include <future>
#include <thread>

using namespace pdv;
using namespace std::chrono_literals;

namespace {

// Binding to port 0 lets the system pick a free port, which is read back once the socket is bound,
// so tests don't collide on a fixed number. The backlog lets a client finish connecting before
// accept() is called, which several tests rely on.
Socket listening_socket(uint16_t* port)
{
    Socket s = Socket::tcp();
    // Address reuse takes effect at bind time, so it has to be set first.
    s.set_reuse_address(true);
    s.bind("127.0.0.1", 0);
    s.listen(16);
    *port = s.local_address().port;
    return s;
}

// Gives a port that was just in use and now has no listener, so a connection to it on loopback is
// refused at once instead of timing out.
uint16_t closed_tcp_port()
{
    uint16_t port = 0;
    Socket s = listening_socket(&port);
    s.close();
    return port;
}

// Fills the whole key with one byte value: equal fills give equal keys. The identity stays the
// same, so two results with different fills differ in the key alone.
TlsPsk test_psk(unsigned char fill)
{
    TlsPsk p;
    p.identity = "pdv-test";
    p.key.fill(fill);
    return p;
}

// A connected TCP pair on loopback; with `tls`, both ends inside TLS under the same key.
std::pair<Socket, Socket> tcp_pair(bool tls)
{
    uint16_t port = 0;
    Socket listener = listening_socket(&port);
    // The handshake needs both ends to work at the same time, so the accepting end runs on its own
    // thread. The future is declared after the listener and is destroyed first, waiting for the
    // thread that still uses it.
    auto accepted = std::async(std::launch::async, [&] {
        Socket s = std::move(*listener.accept());
        if (tls)
            s.start_tls_server(test_psk(7), 3000ms);
        return s;
    });
    Socket client = Socket::tcp();
    client.connect("127.0.0.1", port, 1500ms);
    if (tls)
        client.start_tls_client(test_psk(7), 3000ms);
    // The accepted end comes first, the connecting end second. get() waits for the server's
    // handshake and rethrows its error, if there was one.
    return {accepted.get(), std::move(client)};
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT

private slots:
    void tcp_round_trip_whole_buffers()
    {
        uint16_t port = 0;
        Socket server = listening_socket(&port);
        auto accepted = std::async(std::launch::async, [&] {
            SocketAddress peer;
            auto c = server.accept(&peer);
            // A buffer this large will not normally arrive in one read, so recv_exact() has to
            // keep collecting pieces until it is full.
            std::string got(300000, '\0');
            const bool complete = c->recv_exact(got.data(), got.size());
            c->send_all("ok");
            return std::make_tuple(complete, got, peer);
        });

        Socket client = Socket::tcp();
        client.connect("127.0.0.1", port, 1500ms);
        std::string payload(300000, 'x');
        // The letters repeat every 26 bytes (position 27 holds 'b' again), so a lost, doubled or
        // misplaced piece would normally show in the comparison.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = char('a' + i % 26);
        client.send_all(payload);
        char reply[2];
        QVERIFY(client.recv_exact(reply, 2));
        QCOMPARE(std::string(reply, 2), std::string("ok"));

        auto [complete, got, peer] = accepted.get();
        QVERIFY(complete);
        QVERIFY(got == payload);
        QCOMPARE(peer.host, std::string("127.0.0.1"));
        // The port the server sees as its peer is the one the system gave the client when it
        // connected.
        QCOMPARE(peer.port, client.local_address().port);
        QCOMPARE(client.peer_address().port, port);

        // Peer closes: recv_exact reports false, not an error.
        client.close();
    }

    void recv_exact_false_when_peer_closes_midway()
    {
        uint16_t port = 0;
        Socket server = listening_socket(&port);
        Socket client = Socket::tcp();
        client.connect("127.0.0.1", port, 1500ms);
        auto c = server.accept();
        QVERIFY(c);
        client.send_all("abc");
        client.close();
        char buf[10];
        // Three of the ten bytes arrive and then the stream ends. That is reported as false, not
        // as an exception.
        QVERIFY(!c->recv_exact(buf, sizeof buf));
    }

    void send_timeout_bounds_the_whole_buffer()
    {
        // A peer that keeps taking a little at a time must not hold the writer past the time-out.
        uint16_t port = 0;
        Socket listener = listening_socket(&port);
        Socket client = Socket::tcp();
        client.connect("127.0.0.1", port, 2000ms);
        auto peer = listener.accept();
        QVERIFY(peer);
        std::atomic<bool> stop{false};
        // Takes at most 4096 bytes every 20 ms, about 200 KB per second, so 64 MiB would need more
        // than five minutes. A time-out that started again at each bit of progress would not
        // expire in that time.
        std::thread trickle([&] {
            char buf[4096];
            // Without a limit the reader could stay blocked once the data stops, and would not see
            // the stop flag.
            peer->set_recv_timeout(50ms);
            while (!stop.load()) {
                peer->recv_some(buf, sizeof buf);
                std::this_thread::sleep_for(20ms);
            }
        });
        client.set_send_timeout(300ms);
        // 67,108,864 bytes, far more than the socket buffers are expected to hold, so the writer
        // has to wait for the slow reader.
        const std::string big(64 << 20, 'x');
        const auto t0 = std::chrono::steady_clock::now();
        bool timed_out = false;
        try {
            client.send_all(big);
        } catch (const SocketError& e) {
            timed_out = e.kind() == SocketError::Kind::TimedOut;
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        // The thread is stopped and joined before the checks: a failed check returns from the
        // test, and destroying a thread that is still joinable ends the program.
        stop = true;
        trickle.join();
        QVERIFY(timed_out);
        QVERIFY2(took < 3s, "the writer was held far past its send time-out");
    }

    // A time-out gives an empty optional from accept(), recv_some() and recv_from(). recv_exact()
    // throws instead, because its false already means that the peer closed.
    void receive_timeouts()
    {
        uint16_t port = 0;
        Socket server = listening_socket(&port);
        server.set_recv_timeout(100ms);
        QVERIFY(!server.accept()); // time-out: no connection

        Socket client = Socket::tcp();
        client.connect("127.0.0.1", port, 1500ms);
        // Zero takes the limit off again, so accept() waits as long as it needs to.
        server.set_recv_timeout(0ms);
        auto c = server.accept();
        QVERIFY(c);
        c->set_recv_timeout(100ms);
        char buf[4];
        QVERIFY(!c->recv_some(buf, sizeof buf).has_value());
        QVERIFY_THROWS_EXCEPTION(SocketError, c->recv_exact(buf, sizeof buf));

        Socket udp = Socket::udp();
        udp.bind("127.0.0.1", 0);
        udp.set_recv_timeout(100ms);
        QVERIFY(!udp.recv_from(buf, sizeof buf).has_value());
    }

    void connect_refused_is_reported()
    {
        const uint16_t port = closed_tcp_port();
        Socket s = Socket::tcp();
        try {
            s.connect("127.0.0.1", port, 1000ms);
            QFAIL("connect succeeded");
        } catch (const SocketError& e) {
            QCOMPARE(int(e.kind()), int(SocketError::Kind::Refused));
        }
        // Reports the refusal as false, where connect() throws.
        QVERIFY(!test_tcp_connect("127.0.0.1", port, 500ms));
    }

    void shutdown_wakes_blocked_calls_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("accept") << "accept";
        QTest::newRow("recv") << "recv";
        QTest::newRow("recvfrom") << "recvfrom";
    }
    void shutdown_wakes_blocked_calls()
    {
        QFETCH(QString, call);
        uint16_t port = 0;
        Socket server = listening_socket(&port);
        Socket client;
        std::optional<Socket> conn;
        Socket udp = Socket::udp();
        udp.bind("127.0.0.1", 0);
        // Points at the socket the chosen call will block on: the listener, the accepted
        // connection or the UDP socket.
        Socket* target = &server;
        if (call == "recv") {
            client = Socket::tcp();
            client.connect("127.0.0.1", port, 1500ms);
            conn = server.accept();
            target = &*conn;
        } else if (call == "recvfrom") {
            target = &udp;
        }

        // The outcome is returned as text so that the three calls can be compared alike. An empty
        // result would read 99, which keeps a time-out apart from the 0 that marks the end.
        auto blocked = std::async(std::launch::async, [&]() -> std::string {
            char buf[16];
            try {
                if (call == "accept") {
                    server.accept();
                    return "accepted";
                }
                if (call == "recv")
                    return "recv " + std::to_string(conn->recv_some(buf, sizeof buf).value_or(99));
                SocketAddress from;
                return "recvfrom " + std::to_string(udp.recv_from(buf, sizeof buf, &from).value_or(99)) + from.host;
            } catch (const SocketError& e) {
                return e.kind() == SocketError::Kind::Closed ? "closed" : std::string("error ") + e.what();
            }
        });
        // Still waiting after 200 ms, so the shutdown below meets a call that is really blocked
        // and not one that has yet to start or has already returned.
        QVERIFY(blocked.wait_for(200ms) == std::future_status::timeout);
        target->shutdown();
        QVERIFY(blocked.wait_for(2s) == std::future_status::ready);
        // The wake-up differs by call: accept() throws with kind Closed, while both receiving
        // calls return 0 bytes. For recvfrom the source host stays empty, so nothing follows the
        // 0.
        const std::string outcome = blocked.get();
        if (call == "accept")
            QCOMPARE(outcome, std::string("closed"));
        else if (call == "recv")
            QCOMPARE(outcome, std::string("recv 0"));
        else
            QCOMPARE(outcome, std::string("recvfrom 0"));
        QVERIFY_THROWS_EXCEPTION(SocketError, target->send_all("x"));
    }

    // Inside TLS the socket keeps its contract: one receiver and several senders at once on each
    // end (whole buffers, none interleaved), receive time-outs, and shutdown() waking a receiver.
    void tls_keeps_the_socket_contract()
    {
        auto [a, b] = tcp_pair(true);
        QVERIFY(a.tls_active() && b.tls_active());
        // Each end sends 4 x 200 buffers of 20,000 bytes, 16,000,000 bytes in each direction.
        constexpr int kSenders = 4, kBuffers = 200;
        constexpr std::size_t kSize = 20000;
        // Sender t fills its buffers with the letter base + t, so one end writes 'a' to 'd' and
        // the other 'k' to 'n'. The threads are returned running; the caller must join them while
        // the socket still exists.
        auto send_from = [](Socket& s, char base) {
            std::vector<std::thread> senders;
            for (int t = 0; t < kSenders; ++t)
                senders.emplace_back([&s, base, t] {
                    const std::string buffer(kSize, char(base + t));
                    for (int i = 0; i < kBuffers; ++i)
                        s.send_all(buffer);
                });
            return senders;
        };
        // Each end reads everything the other sends while its own senders write.
        auto read_all = [](Socket& s, char base) {
            // Reads block by block and credits each one to its sender: with base 'k', a block of
            // 'm' counts for sender 2. A block with mixed letters means that two buffers were
            // interleaved. Failure gives an empty list, which can't equal the four counts
            // expected.
            std::vector<int> per_sender(kSenders, 0);
            std::string buffer(kSize, '\0');
            for (int n = 0; n < kSenders * kBuffers; ++n) {
                if (!s.recv_exact(buffer.data(), buffer.size()))
                    return std::vector<int>{};
                const int t = buffer.front() - base;
                if (t < 0 || t >= kSenders || buffer.find_first_not_of(buffer.front()) != std::string::npos)
                    return std::vector<int>{}; // buffers interleaved
                ++per_sender[std::size_t(t)];
            }
            return per_sender;
        };
        // Bounds the readers, so missing data ends in an error instead of a test that hangs.
        a.set_recv_timeout(10s);
        b.set_recv_timeout(10s);
        // The readers start before the senders are joined. With nobody reading, the buffers would
        // fill up and the writers on both ends would wait for each other.
        auto a_reads = std::async(std::launch::async, [&] { return read_all(a, 'k'); });
        auto b_reads = std::async(std::launch::async, [&] { return read_all(b, 'a'); });
        auto a_senders = send_from(a, 'a');
        auto b_senders = send_from(b, 'k');
        for (auto& t : a_senders)
            t.join();
        for (auto& t : b_senders)
            t.join();
        // Each of the four senders must have delivered its 200 buffers, whatever the order between
        // them.
        QCOMPARE(a_reads.get(), std::vector<int>(kSenders, kBuffers));
        QCOMPARE(b_reads.get(), std::vector<int>(kSenders, kBuffers));

        char c;
        b.set_recv_timeout(150ms);
        // The data has been read to the last byte, so there is nothing left to receive and the
        // wait expires. The connection must remain usable for the steps that follow.
        QVERIFY(!b.recv_some(&c, 1).has_value()); // time-out
        b.set_recv_timeout(0ms);
        auto blocked = std::async(std::launch::async, [&] { return b.recv_some(&c, 1); });
        QVERIFY(blocked.wait_for(100ms) == std::future_status::timeout);
        b.shutdown();
        QVERIFY(blocked.wait_for(2s) == std::future_status::ready);
        // Zero bytes means the end of the stream; an empty optional would mean a time-out.
        QCOMPARE(blocked.get(), std::optional<std::size_t>(0));
        // The peer sees the end of the stream.
        a.set_recv_timeout(2s);
        QCOMPARE(a.recv_some(&c, 1), std::optional<std::size_t>(0));
    }

    // A different key on either side fails the handshake with KeyRefused on both ends; a peer
    // that does not speak TLS fails it otherwise; a peer that sends nothing makes it time out.
    void tls_refuses_another_key()
    {
        uint16_t port = 0;
        // Serves the three cases below in turn, so each one must have taken its connection before
        // the next begins.
        Socket listener = listening_socket(&port);
        auto server_side = std::async(std::launch::async, [&] {
            Socket s = std::move(*listener.accept());
            try {
                s.start_tls_server(test_psk(1), 3000ms);
            } catch (const SocketError& e) {
                return e.kind();
            }
            // Reached when the handshake succeeds. The value differs from KeyRefused, so the
            // comparison below would fail.
            return SocketError::Kind::Other;
        });
        Socket client = Socket::tcp();
        client.connect("127.0.0.1", port, 1500ms);
        try {
            client.start_tls_client(test_psk(2), 3000ms);
            QFAIL("the handshake passed with another key");
        } catch (const SocketError& e) {
            QCOMPARE(e.kind(), SocketError::Kind::KeyRefused);
        }
        QCOMPARE(server_side.get(), SocketError::Kind::KeyRefused);

        // A peer that answers with something other than TLS failed the connection; it did not
        // refuse the key.
        auto not_tls = std::async(std::launch::async, [&] {
            Socket s = std::move(*listener.accept());
            // Plain text arrives where the client expects the server's handshake.
            s.send_all(std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n"));
            s.shutdown();
        });
        Socket asked = Socket::tcp();
        asked.connect("127.0.0.1", port, 1500ms);
        try {
            asked.start_tls_client(test_psk(1), 3000ms);
            QFAIL("the handshake passed with a peer that does not speak TLS");
        } catch (const SocketError& e) {
            // Pins down just that this isn't a refused key; the exact kind is left open.
            QVERIFY(e.kind() != SocketError::Kind::KeyRefused);
        }
        // Waits for the thread to finish with the listener and rethrows an error from it.
        not_tls.get();

        auto silent = std::async(std::launch::async, [&] { return listener.accept(); });
        Socket quiet = Socket::tcp();
        quiet.connect("127.0.0.1", port, 1500ms);
        // The quiet socket stays open to the end of the test without sending. The handshake
        // therefore runs into its 200 ms limit and doesn't see a closed stream.
        Socket s = std::move(*silent.get());
        try {
            s.start_tls_server(test_psk(1), 200ms);
            QFAIL("a silent peer passed the handshake");
        } catch (const SocketError& e) {
            QCOMPARE(e.kind(), SocketError::Kind::TimedOut);
        }
    }

    void datagrams_carry_source_and_truncation()
    {
        Socket rx = Socket::udp();
        rx.set_reuse_address(true);
        rx.bind("127.0.0.1", 0);
        rx.set_recv_timeout(2s);
        const uint16_t port = rx.local_address().port;

        Socket tx = Socket::udp();
        tx.set_broadcast(true);
        // Bound explicitly, so the sender has a known address to compare with the reported source.
        tx.bind("127.0.0.1", 0);
        QCOMPARE(tx.send_to("hello", SocketAddress{"127.0.0.1", port}), size_t(5));
        const std::string big(2000, 'b');
        tx.send_to(big, SocketAddress{"127.0.0.1", port});

        char buf[1024];
        SocketAddress from;
        // Starts as true so that the check shows recv_from() clearing it for a datagram that fits.
        bool truncated = true;
        auto n = rx.recv_from(buf, sizeof buf, &from, &truncated);
        QCOMPARE(n.value_or(0), size_t(5));
        QCOMPARE(std::string(buf, 5), std::string("hello"));
        QVERIFY(!truncated);
        QCOMPARE(from, tx.local_address());

        // The second datagram has 2000 bytes and the buffer 1024: the count is 1024 and the flag
        // is set. The remainder of a cut datagram is lost, not kept for the next call.
        n = rx.recv_from(buf, sizeof buf, &from, &truncated);
        QCOMPARE(n.value_or(0), sizeof buf);
        QVERIFY(truncated);
    }

    void first_to_connect_finds_the_listener()
    {
        uint16_t port = 0;
        Socket server = listening_socket(&port);
        // 127.0.0.2.. refuse at once; malformed hosts are skipped.
        std::vector<std::string> hosts{"127.0.0.2", "bogus", "127.0.0.3", "127.0.0.1", "127.0.0.4"};
        auto winner = first_to_connect(hosts, port, 800ms);
        QVERIFY(winner.has_value());
        QCOMPARE(*winner, size_t(3));

        // With the listener closed, no host in the list accepts. That and an empty list both give
        // no winner rather than an error.
        server.close();
        QVERIFY(!first_to_connect(hosts, port, 300ms).has_value());
        QVERIFY(!first_to_connect({}, port, 300ms).has_value());
    }
};

PDV_TEST_MAIN(TestSockets)
#include "test_sockets.moc"
