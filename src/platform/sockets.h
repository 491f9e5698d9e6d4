// Native blocking IPv4 sockets (POSIX, or Winsock under _WIN32) for the station protocol and
// discovery: TCP and UDP, time-outs, broadcast, whole-buffer sends under a per-socket write lock,
// and shutdown() so another thread can wake a blocked recv/accept. A connected TCP socket can run
// TLS 1.3 with a pre-shared key (start_tls_client/start_tls_server): the same calls then carry
// the bytes inside TLS.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdv {

// An IPv4 endpoint: dotted address (or, where accepted, a host name) and port.
struct SocketAddress {
    std::string host;
    uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
};

// Host text that stands for the limited broadcast address 255.255.255.255.
inline constexpr std::string_view kLimitedBroadcastHost = "<broadcast>";

class SocketError : public std::runtime_error {
public:
    enum class Kind {
        Other,
        TimedOut, // connect/send time-out (receive time-outs are reported as std::nullopt)
        Closed, // used after shutdown()/close(), or the peer reset the connection
        Refused, // connection refused
        Unreachable, // network or host unreachable
        Resolve, // host name could not be resolved
        KeyRefused, // the TLS peer found the pre-shared key wrong (its binder failed): another key
    };
    SocketError(Kind kind, int code, const std::string& what);
    Kind kind() const noexcept { return kind_; }
    int code() const noexcept { return code_; } // errno / WSA error code, 0 when none
    bool timed_out() const noexcept { return kind_ == Kind::TimedOut; }

private:
    Kind kind_;
    int code_;
};

// A TLS pre-shared key and the identity both sides name for it.
struct TlsPsk {
    std::string identity;
    std::array<unsigned char, 32> key{};
};

struct TlsSession;

// One native socket. Movable, not copyable; the destructor closes it.
//
// Threads: one thread at a time may receive, any number may call send_all() (serialised by the
// socket's write lock), and shutdown() may be called from any thread while the object lives.
// close() and moving are for the owning thread once no other thread uses the socket.
//
// Hosts: "" and "0.0.0.0" mean all interfaces for bind(); "<broadcast>" means 255.255.255.255;
// connect() and send_to() also resolve host names (IPv4 only).
class Socket {
public:
    using Millis = std::chrono::milliseconds;

    Socket() noexcept; // not valid
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket tcp(); // IPv4 stream socket; throws SocketError
    static Socket udp(); // IPv4 datagram socket; throws SocketError

    bool valid() const noexcept;

    // Options (throw SocketError). A time-out of zero means "wait forever".
    void set_reuse_address(bool on = true);
    void set_broadcast(bool on = true);
    void set_recv_timeout(Millis timeout);
    void set_send_timeout(Millis timeout);
    void set_no_delay(bool on = true); // TCP_NODELAY
    // TCP keepalive: a peer gone without a word (power lost, cable pulled) ends the connection
    // after `idle` of silence and `probes` unanswered probes `interval` apart.
    void set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval, int probes);

    // Server side.
    void bind(const std::string& host, uint16_t port);
    void listen(int backlog = 10);
    // Next connection; std::nullopt when the receive time-out passed. After shutdown() throws
    // SocketError(Closed).
    std::optional<Socket> accept(SocketAddress* peer = nullptr);

    // Client side: connects within `timeout` (zero: the system's own limit). On a UDP socket this
    // only fixes the default destination and the local address (nothing is sent).
    void connect(const std::string& host, uint16_t port, Millis timeout);

    // Sends the whole buffer (looping over partial writes) under the write lock; a send time-out
    // throws SocketError(TimedOut). The send time-out also bounds the whole buffer: a peer that
    // keeps taking a little at a time cannot hold the writer past it. Never raises SIGPIPE.
    void send_all(const void* data, std::size_t size);
    void send_all(std::string_view data) { send_all(data.data(), data.size()); }

    // Up to `capacity` bytes: the count (0 when the peer closed or after shutdown()), or
    // std::nullopt when the receive time-out passed. Throws SocketError on other errors.
    std::optional<std::size_t> recv_some(void* buffer, std::size_t capacity);
    // Exactly `size` bytes: true when they all arrived, false when the peer closed (or
    // shutdown() was called) first. A receive time-out throws SocketError(TimedOut).
    bool recv_exact(void* buffer, std::size_t size);
    // The first byte waiting on a stream socket, left in place (not inside TLS); none when none
    // came within `timeout`. Throws SocketError Closed when the peer closed first.
    std::optional<unsigned char> peek_byte(Millis timeout);

    // Datagrams. send_to returns the bytes sent; throws SocketError.
    std::size_t send_to(const void* data, std::size_t size, const std::string& host, uint16_t port);
    std::size_t send_to(std::string_view data, const SocketAddress& to)
    {
        return send_to(data.data(), data.size(), to.host, to.port);
    }
    // One datagram into `buffer`: its size (at most `capacity`), or std::nullopt when the receive
    // time-out passed. `from` gets the sender; `truncated` tells whether the datagram was longer
    // than the buffer. After shutdown() returns 0 with an empty `from`.
    std::optional<std::size_t> recv_from(
        void* buffer, std::size_t capacity, SocketAddress* from = nullptr, bool* truncated = nullptr);

    SocketAddress local_address() const; // throws SocketError
    SocketAddress peer_address() const; // throws SocketError

    // Ends both directions and wakes a thread blocked in recv/accept on this socket; safe from any
    // thread, idempotent, never throws. The handle stays open until close() or destruction.
    void shutdown() noexcept;
    bool is_shut_down() const noexcept { return shut_.load(); }

    // Releases the handle; never throws.
    void close() noexcept;

    std::intptr_t native_handle() const noexcept { return fd_; }

    // TLS 1.3 over this connected TCP socket, authenticated by `psk` alone (no certificate, no
    // session tickets); the handshake must end within `timeout` (zero: no limit). From then on
    // send_all/recv_some/recv_exact carry the bytes inside TLS with the same time-outs, and
    // shutdown() still wakes a blocked receive. Throws SocketError: KeyRefused when the peer does
    // not prove the same key (or speaks no TLS), TimedOut, Closed; the socket is then unusable.
    // Call from the owning thread before any other thread uses the socket.
    void start_tls_client(const TlsPsk& psk, Millis timeout);
    void start_tls_server(const TlsPsk& psk, Millis timeout);
    bool tls_active() const noexcept { return tls_ != nullptr; }

private:
    explicit Socket(std::intptr_t fd) noexcept;
    static Socket make(int type);

    std::intptr_t fd_;
    std::atomic<bool> shut_{false};
    std::atomic<long long> send_timeout_ms_{0};
    std::atomic<long long> recv_timeout_ms_{0};
    std::unique_ptr<std::mutex> write_mutex_;
    std::unique_ptr<TlsSession> tls_;

    void start_tls(const TlsPsk& psk, Millis timeout, bool server);
    void tls_send_all(const char* data, std::size_t size);
    std::optional<std::size_t> tls_recv_some(void* buffer, std::size_t capacity);
};

// Starts a non-blocking TCP connect to every host at once on `port`, from the calling thread,
// and returns the index (into `hosts`) of the first connection that completes within `timeout`,
// closing it and every other attempt. Hosts must be dotted IPv4 addresses; others are skipped.
// `cancel`, when given, is polled and ends the wait early.
std::optional<std::size_t> first_to_connect(const std::vector<std::string>& hosts, uint16_t port,
    std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);

// True when a TCP connection to host:port completes within `timeout` (the connection is closed
// at once, nothing is sent). Never throws.
bool test_tcp_connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) noexcept;

} // namespace pdv
