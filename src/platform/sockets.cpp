/*
 * Wraps an IPv4 TCP or UDP handle for Winsock and POSIX, with time-outs, a shutdown that another
 * thread can call, and optional TLS under a pre-shared key. recv_some and recv_from return a
 * count, nothing on a time-out, and zero at the end or after a local shutdown; failures are thrown
 * as SocketError. Once start_tls has succeeded, send_all and recv_some go through OpenSSL, whose
 * records reach the same handle through a small custom BIO. shutdown() sets shut_, which the loops
 * test around their system calls; close() belongs after the threads using the handle have left.
 */
#include "platform/sockets.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace pdv {

// The TLS state of a socket. OpenSSL allows one call at a time on an SSL, so every SSL_* call is
// made under `mutex` on the non-blocking handle; waiting for the handle happens outside it, in
// poll(), so the receiving thread and a sender never hold each other up.
struct TlsSession {
    // Owned by this struct; freeing it also frees the BIO that start_tls attached.
    SSL* ssl = nullptr;
    // The PSK callbacks read the identity and key from here during the handshake, so this copy
    // must live as long as ssl.
    TlsPsk psk;
    std::mutex mutex;
    ~TlsSession()
    {
        if (ssl)
            SSL_free(ssl);
    }
};

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using SockLen = int;
// INVALID_SOCKET has all bits set, so as a signed value it is -1, the same as on POSIX.
constexpr std::intptr_t kInvalid = static_cast<std::intptr_t>(INVALID_SOCKET);
constexpr int kSendFlags = 0;

int last_error()
{
    return WSAGetLastError();
}
bool is_would_block(int e)
{
    // A receive that exceeds SO_RCVTIMEO ends with WSAETIMEDOUT under Winsock, where POSIX gives
    // EAGAIN; both mean "nothing yet" to the callers.
    return e == WSAEWOULDBLOCK || e == WSAETIMEDOUT;
}
bool is_interrupted(int e)
{
    return e == WSAEINTR;
}
bool is_in_progress(int e)
{
    // Winsock reports a non-blocking connect that is still running as WSAEWOULDBLOCK, where POSIX
    // uses EINPROGRESS.
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
int close_native(std::intptr_t fd)
{
    return ::closesocket(static_cast<SOCKET>(fd));
}

// Winsock must be started before a socket can be made. The static local does this once, even when
// several threads arrive together; if it failed, the socket() call that follows in make() reports
// the error.
void ensure_winsock()
{
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)ok;
}

SocketError::Kind kind_of(int e)
{
    switch (e) {
    case WSAETIMEDOUT:
        return SocketError::Kind::TimedOut;
    case WSAECONNREFUSED:
        return SocketError::Kind::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return SocketError::Kind::Unreachable;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAENOTSOCK:
    // A blocked call ends with one of these two codes when it is interrupted or when shutdown()
    // cancels its I/O, so they count as a closed socket.
    case WSAEINTR:
    case WSA_OPERATION_ABORTED:
        return SocketError::Kind::Closed;
    default:
        return SocketError::Kind::Other;
    }
}
#else
using NativeSocket = int;
using SockLen = socklen_t;
constexpr std::intptr_t kInvalid = -1;
#ifdef MSG_NOSIGNAL
// Without this flag a send on a connection the peer has closed raises SIGPIPE, which by default
// ends the process. With it the call fails with EPIPE, which kind_of maps to Closed.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

int last_error()
{
    return errno;
}
bool is_would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}
bool is_interrupted(int e)
{
    return e == EINTR;
}
bool is_in_progress(int e)
{
    return e == EINPROGRESS;
}
int close_native(std::intptr_t fd)
{
    return ::close(static_cast<int>(fd));
}
void ensure_winsock() { }

SocketError::Kind kind_of(int e)
{
    switch (e) {
    case ETIMEDOUT:
        return SocketError::Kind::TimedOut;
    case ECONNREFUSED:
        return SocketError::Kind::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return SocketError::Kind::Unreachable;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case EBADF:
        return SocketError::Kind::Closed;
    default:
        return SocketError::Kind::Other;
    }
}
#endif

NativeSocket native(std::intptr_t fd)
{
    return static_cast<NativeSocket>(fd);
}

std::string error_text(int code)
{
    return std::system_category().message(code);
}

[[noreturn]] void throw_error(const char* operation, int code)
{
    throw SocketError(kind_of(code), code, std::string(operation) + ": " + error_text(code));
}

// Call it straight after the failing function: another system call in between could overwrite the
// error code.
[[noreturn]] void throw_last(const char* operation)
{
    throw_error(operation, last_error());
}

// Code 0 marks an end that was noticed here and not reported as a system error.
[[noreturn]] void throw_closed(const char* operation)
{
    throw SocketError(SocketError::Kind::Closed, 0, std::string(operation) + ": socket encerrado");
}

// Numeric forms only: "", "0.0.0.0", "<broadcast>" and dotted IPv4.
bool parse_numeric(const std::string& host, in_addr& out)
{
    if (host.empty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (host == kLimitedBroadcastHost) {
        out.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }
    // inet_pton takes four decimal parts and nothing shorter; other text returns 0 and is treated
    // as a name.
    return inet_pton(AF_INET, host.c_str(), &out) == 1;
}

// Tries the numeric forms first, so a dotted address does not wait for a resolver. Other text goes
// to getaddrinfo, which may block for as long as the system's resolver takes, or is refused at
// once when allow_names is false.
sockaddr_in make_address(const std::string& host, uint16_t port, bool allow_names)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (parse_numeric(host, sa.sin_addr))
        return sa;
    if (!allow_names)
        throw SocketError(SocketError::Kind::Resolve, 0, "endereço inválido: " + host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
#ifdef _WIN32
        const std::string why = error_text(rc);
#else
        const std::string why = gai_strerror(rc);
#endif
        throw SocketError(SocketError::Kind::Resolve, rc, "getaddrinfo: " + host + ": " + why);
    }
    // The hints limit the results to IPv4, which is what makes this cast valid. The first result
    // is taken, and copied before the list is freed.
    sa.sin_addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return sa;
}

SocketAddress to_address(const sockaddr_in& sa)
{
    // INET_ADDRSTRLEN is 16: up to 15 characters of dotted text and the terminator.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return SocketAddress{text, ntohs(sa.sin_port)};
}

void set_nonblocking(std::intptr_t fd, bool on)
{
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    if (ioctlsocket(native(fd), FIONBIO, &mode) != 0)
        throw_last("ioctlsocket");
#else
    const int flags = fcntl(native(fd), F_GETFL, 0);
    // The current flags are read first and written back with O_NONBLOCK alone changed, so other
    // status flags survive.
    if (flags < 0 || fcntl(native(fd), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0)
        throw_last("fcntl");
#endif
}

void set_int_option(std::intptr_t fd, int level, int name, int value, const char* what)
{
    if (setsockopt(native(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
        throw_last(what);
}

void set_timeout_option(std::intptr_t fd, int name, std::chrono::milliseconds timeout, const char* what)
{
    // A negative time-out becomes 0, which both systems take as "no limit".
    const auto ms = std::max<long long>(0, timeout.count());
#ifdef _WIN32
    DWORD value = static_cast<DWORD>(ms);
#else
    timeval value{};
    // A timeval holds seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. Winsock takes
    // the milliseconds as they are.
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
#endif
    if (setsockopt(native(fd), SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
        throw_last(what);
}

// SO_ERROR holds the outcome of a connect that ended in the background, 0 meaning connected.
// Reading it also clears it, so ask once per attempt. If getsockopt itself fails, its own error is
// returned, so that a failure is not taken for a connection.
int pending_error(std::intptr_t fd)
{
    int err = 0;
    SockLen len = sizeof err;
    if (getsockopt(native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return last_error();
    return err;
}

#ifdef _WIN32
using PollFd = WSAPOLLFD;
int poll_native(PollFd* fds, std::size_t n, int timeout_ms)
{
    return WSAPoll(fds, static_cast<ULONG>(n), timeout_ms);
}
#else
using PollFd = pollfd;
int poll_native(PollFd* fds, std::size_t n, int timeout_ms)
{
    return ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
}
#endif

// The result is cut to whole milliseconds and kept between 0 and one hour, so it fits poll's int
// and is not negative, which poll would take as "wait without limit". A deadline 2.7 ms away gives
// 2, one already passed gives 0.
int millis_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000LL * 60 * 60));
}

} // namespace

SocketError::SocketError(Kind kind, int code, const std::string& what)
    : std::runtime_error(what)
    , kind_(kind)
    , code_(code)
{
}

// Even an empty socket gets a mutex, because send_all locks it without a null check.
Socket::Socket() noexcept
    : fd_(kInvalid)
    , write_mutex_(std::make_unique<std::mutex>())
{
}

// Takes ownership of an open handle, which the destructor closes.
Socket::Socket(std::intptr_t fd) noexcept
    : fd_(fd)
    , write_mutex_(std::make_unique<std::mutex>())
{
}

Socket::~Socket()
{
    close();
}

// The mutex is held through a pointer because a std::mutex cannot be moved. The members are taken
// over one by one without a lock, so no other thread may be using the source socket.
Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_)
    , shut_(other.shut_.load())
    , send_timeout_ms_(other.send_timeout_ms_.load())
    , recv_timeout_ms_(other.recv_timeout_ms_.load())
    , write_mutex_(std::move(other.write_mutex_))
    , tls_(std::move(other.tls_))
{
    other.fd_ = kInvalid;
    // The moved-from socket gets a new mutex and so stays a normal empty socket that can be
    // assigned to again.
    other.write_mutex_ = std::make_unique<std::mutex>();
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        // The old handle has to be closed before fd_ is overwritten, or it would leak.
        close();
        fd_ = other.fd_;
        shut_.store(other.shut_.load());
        send_timeout_ms_.store(other.send_timeout_ms_.load());
        recv_timeout_ms_.store(other.recv_timeout_ms_.load());
        std::swap(write_mutex_, other.write_mutex_);
        // A running session can move along: its BIO holds the handle's number and OpenSSL holds
        // the address of the TlsSession, and a move changes neither.
        tls_ = std::move(other.tls_);
        other.fd_ = kInvalid;
    }
    return *this;
}

Socket Socket::make(int type)
{
    ensure_winsock();
#if defined(SOCK_CLOEXEC)
    // Setting close-on-exec while the socket is created leaves no gap in which a process started
    // by another thread could inherit the handle.
    const auto fd = static_cast<std::intptr_t>(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
#else
    const auto fd = static_cast<std::intptr_t>(::socket(AF_INET, type, 0));
#endif
    if (fd == kInvalid)
        throw_last("socket");
    return Socket(fd);
}

Socket Socket::tcp()
{
    return make(SOCK_STREAM);
}
Socket Socket::udp()
{
    return make(SOCK_DGRAM);
}

bool Socket::valid() const noexcept
{
    return fd_ != kInvalid;
}

void Socket::set_reuse_address(bool on)
{
    set_int_option(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, "SO_REUSEADDR");
}
void Socket::set_broadcast(bool on)
{
    set_int_option(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, "SO_BROADCAST");
}
void Socket::set_recv_timeout(Millis timeout)
{
    set_timeout_option(fd_, SO_RCVTIMEO, timeout, "SO_RCVTIMEO");
    // Stored as well as set, because a TLS socket is non-blocking and SO_RCVTIMEO has no effect
    // there; tls_recv_some computes its deadline from this value. It changes only after the system
    // has accepted the option.
    recv_timeout_ms_.store(timeout.count());
}
void Socket::set_send_timeout(Millis timeout)
{
    set_timeout_option(fd_, SO_SNDTIMEO, timeout, "SO_SNDTIMEO");
    // send_all and tls_send_all read this value to set the deadline of a message.
    send_timeout_ms_.store(timeout.count());
}
void Socket::set_no_delay(bool on)
{
    set_int_option(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "TCP_NODELAY");
}

void Socket::set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval, int probes)
{
    set_int_option(fd_, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
#ifdef _WIN32
    tcp_keepalive ka{};
    ka.onoff = 1;
    // Winsock takes both times in milliseconds in a single call: 30 s becomes 30000.
    ka.keepalivetime = static_cast<ULONG>(idle.count() * 1000);
    ka.keepaliveinterval = static_cast<ULONG>(interval.count() * 1000);
    DWORD returned = 0;
    if (::WSAIoctl(native(fd_), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr) != 0)
        throw_last("SIO_KEEPALIVE_VALS");
    (void)probes; // Windows sends 10 probes
#else
    // With idle 30, interval 10 and 3 probes, a silent peer is given up after about 30 + 3 × 10 =
    // 60 s.
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idle.count()), "TCP_KEEPIDLE");
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(interval.count()), "TCP_KEEPINTVL");
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPCNT, probes, "TCP_KEEPCNT");
#endif
}

void Socket::bind(const std::string& host, uint16_t port)
{
    const sockaddr_in sa = make_address(host == "0.0.0.0" ? std::string() : host, port, true);
    if (::bind(native(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        throw_last("bind");
}

void Socket::listen(int backlog)
{
    if (::listen(native(fd_), backlog) != 0)
        throw_last("listen");
}

// Returns nothing when the system reports that no connection is there yet, so the caller can do
// other work and call again. After shutdown() it throws Closed.
std::optional<Socket> Socket::accept(SocketAddress* peer)
{
    for (;;) {
        if (shut_.load())
            throw_closed("accept");
        sockaddr_in sa{};
        SockLen len = sizeof sa;
        const auto fd = static_cast<std::intptr_t>(::accept(native(fd_), reinterpret_cast<sockaddr*>(&sa), &len));
        if (fd != kInvalid) {
            // Wrapped at once, so that the throw below closes the new handle.
            Socket s(fd);
#ifndef _WIN32
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
#endif
            // shutdown() may have come while accept was returning; the new connection is then
            // dropped and not handed to a caller that is being stopped.
            if (shut_.load())
                throw_closed("accept");
            if (peer)
                *peer = to_address(sa);
            return s;
        }
        const int e = last_error();
        // The flag is tested before the code is judged, because the error that a shut-down
        // listener gives differs between systems.
        if (shut_.load())
            throw_closed("accept");
        if (is_interrupted(e))
            continue;
        if (is_would_block(e))
            return std::nullopt;
#ifndef _WIN32
        if (e == ECONNABORTED)
            continue; // the peer gave up before we took it
#endif
        throw_error("accept", e);
    }
}

// With a timeout of zero or less the handle stays blocking and the system's own limit applies.
// Otherwise the connect is started on a non-blocking handle and poll waits until it has ended. The
// deadline starts after the name has been resolved.
void Socket::connect(const std::string& host, uint16_t port, Millis timeout)
{
    const sockaddr_in sa = make_address(host, port, true);
    if (timeout.count() <= 0) {
        for (;;) {
            if (::connect(native(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
                return;
            const int e = last_error();
            if (!is_interrupted(e))
                throw_error("connect", e);
        }
    }
    set_nonblocking(fd_, true);
    try {
        if (::connect(native(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            const int e = last_error();
            if (!is_in_progress(e))
                throw_error("connect", e);
            // One fixed deadline for the whole loop, so a wait cut short by a signal does not
            // start the time again.
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                PollFd p{};
                p.fd = native(fd_);
                p.events = POLLOUT;
                const int rc = poll_native(&p, 1, millis_until(deadline));
                if (rc > 0)
                    break;
                if (rc == 0) {
#ifdef _WIN32
                    throw_error("connect", WSAETIMEDOUT);
#else
                    throw_error("connect", ETIMEDOUT);
#endif
                }
                const int pe = last_error();
                if (!is_interrupted(pe))
                    throw_error("poll", pe);
            }
            // A ready handle only says that the connect has ended; SO_ERROR tells whether it
            // succeeded.
            const int err = pending_error(fd_);
            if (err != 0)
                throw_error("connect", err);
        }
        set_nonblocking(fd_, false);
    } catch (...) {
        // The handle goes back to blocking mode after a failure too. An error while doing so is
        // dropped, so that the caller gets the one that made the connect fail.
        try {
            set_nonblocking(fd_, false);
        } catch (...) {
        }
        throw;
    }
}

// Sends all bytes or throws. The mutex is held for the whole message, so messages from two threads
// do not mix. After a throw, part of the data may already be on its way, so the stream is no
// longer at a message boundary.
void Socket::send_all(const void* data, std::size_t size)
{
    std::lock_guard lock(*write_mutex_);
    if (tls_)
        return tls_send_all(static_cast<const char*>(data), size);
    const char* p = static_cast<const char*>(data);
    const long long limit_ms = send_timeout_ms_.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (size > 0) {
        if (shut_.load())
            throw_closed("send");
        // SO_SNDTIMEO limits a single send(), so a peer that takes a few bytes at a time could
        // stretch the loop without end; this deadline covers the whole message. With a limit of 0
        // the deadline passes at once, hence the test that the limit is positive.
        if (limit_ms > 0 && std::chrono::steady_clock::now() > deadline)
            throw SocketError(SocketError::Kind::TimedOut, 0, "send: tempo esgotado");
        // Winsock takes the length as an int; pieces of at most 1 GiB keep the cast in range.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        const auto n = ::send(native(fd_), p, chunk, kSendFlags);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        const int e = last_error();
        if (n < 0 && is_interrupted(e))
            continue;
        if (shut_.load())
            throw_closed("send");
        // The handle is blocking here, so "would block" means that SO_SNDTIMEO has run out.
        if (n < 0 && is_would_block(e))
            throw SocketError(SocketError::Kind::TimedOut, e, "send: tempo esgotado");
        throw_error("send", e);
    }
}

// May return fewer bytes than asked for. Ask for at least one, since callers such as recv_exact
// read 0 as the end of the stream.
std::optional<std::size_t> Socket::recv_some(void* buffer, std::size_t capacity)
{
    if (tls_)
        return tls_recv_some(buffer, capacity);
    for (;;) {
        if (shut_.load())
            return std::size_t{0};
        const int cap = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
        const auto n = ::recv(native(fd_), static_cast<char*>(buffer), cap, 0);
        // Bytes that arrive together with a shutdown() are dropped, so a stopped socket reports
        // the end at once.
        if (n >= 0)
            return shut_.load() ? std::size_t{0} : static_cast<std::size_t>(n);
        const int e = last_error();
        if (shut_.load())
            return std::size_t{0};
        if (is_interrupted(e))
            continue;
        if (is_would_block(e))
            return std::nullopt;
        throw_error("recv", e);
    }
}

// Reads with MSG_PEEK, which leaves the byte in the system's buffer for the next receive. It looks
// at the raw handle: under TLS it would see a byte of a record and not of the message, so it
// belongs before the handshake.
std::optional<unsigned char> Socket::peek_byte(Millis timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (shut_.load())
            throw_closed("recv");
        PollFd p{};
        p.fd = native(fd_);
        p.events = POLLIN;
        const int rc = poll_native(&p, 1, std::max(0, millis_until(deadline)));
        if (rc == 0)
            return std::nullopt;
        if (rc < 0) {
            if (is_interrupted(last_error()))
                continue;
            throw_last("poll");
        }
        unsigned char b = 0;
        const auto n = ::recv(native(fd_), reinterpret_cast<char*>(&b), 1, MSG_PEEK);
        if (n == 1)
            return b;
        if (n == 0)
            throw_closed("recv");
        // Readiness from poll is not a promise; if recv finds nothing after all, the loop waits
        // again until the same deadline.
        const int e = last_error();
        if (is_interrupted(e) || is_would_block(e))
            continue;
        throw_error("recv", e);
    }
}

// A stream delivers data in pieces of any size: for a size of 10, reads of 4 and then 6 bytes fill
// the buffer. False means that the stream ended first, even if some bytes had come. The time-out
// applies to each read, and when it throws, the caller does not learn how many bytes were already
// taken.
bool Socket::recv_exact(void* buffer, std::size_t size)
{
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        const auto n = recv_some(p, size);
        if (!n)
            throw SocketError(SocketError::Kind::TimedOut, 0, "recv: tempo esgotado");
        if (*n == 0)
            return false;
        p += *n;
        size -= *n;
    }
    return true;
}

// A datagram goes out whole or not at all, so there is no rest to loop over and no need for the
// write mutex.
std::size_t Socket::send_to(const void* data, std::size_t size, const std::string& host, uint16_t port)
{
    const sockaddr_in sa = make_address(host, port, true);
    for (;;) {
        if (shut_.load())
            throw_closed("sendto");
        const auto n = ::sendto(native(fd_), static_cast<const char*>(data), static_cast<int>(size), kSendFlags,
            reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        const int e = last_error();
        if (is_interrupted(e))
            continue;
        if (shut_.load())
            throw_closed("sendto");
        throw_error("sendto", e);
    }
}

std::optional<std::size_t> Socket::recv_from(void* buffer, std::size_t capacity, SocketAddress* from, bool* truncated)
{
    // Both results are reset first, so an early return does not leave values from a previous call.
    if (truncated)
        *truncated = false;
    if (from)
        *from = SocketAddress{};
    for (;;) {
        if (shut_.load())
            return std::size_t{0};
        sockaddr_in sa{};
        SockLen len = sizeof sa;
#if defined(MSG_TRUNC) && !defined(_WIN32)
        const int flags = MSG_TRUNC; // Linux: the result is the datagram's real length
#else
        const int flags = 0;
#endif
        const auto n = ::recvfrom(native(fd_), static_cast<char*>(buffer), static_cast<int>(capacity), flags,
            reinterpret_cast<sockaddr*>(&sa), &len);
        if (shut_.load())
            return std::size_t{0};
        // An empty datagram returns 0 just as a shutdown does; the sender's address is filled in
        // only when a datagram has arrived.
        if (n >= 0) {
            // With MSG_TRUNC, a 150-byte datagram read into a 100-byte buffer gives n = 150:
            // truncated becomes true and the function returns 100, the bytes really in the buffer.
            const auto real = static_cast<std::size_t>(n);
            if (truncated)
                *truncated = real > capacity;
            if (from && len >= static_cast<SockLen>(sizeof(sockaddr_in)))
                *from = to_address(sa);
            return std::min(real, capacity);
        }
        const int e = last_error();
        if (is_interrupted(e))
            continue;
        if (is_would_block(e))
            return std::nullopt;
#ifdef _WIN32
        // Winsock fills the buffer and then reports the oversized datagram as an error; this turns
        // it into the same result that MSG_TRUNC gives on Linux.
        if (e == WSAEMSGSIZE) {
            if (truncated)
                *truncated = true;
            if (from)
                *from = to_address(sa);
            return capacity;
        }
        if (e == WSAECONNRESET)
            continue; // an ICMP port-unreachable for an earlier send; not about this read
#endif
        throw_error("recvfrom", e);
    }
}

// After a bind to port 0 this tells which port the system chose.
SocketAddress Socket::local_address() const
{
    sockaddr_in sa{};
    SockLen len = sizeof sa;
    if (getsockname(native(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throw_last("getsockname");
    return to_address(sa);
}

SocketAddress Socket::peer_address() const
{
    sockaddr_in sa{};
    SockLen len = sizeof sa;
    if (getpeername(native(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throw_last("getpeername");
    return to_address(sa);
}

// Wakes threads blocked on this socket but keeps the handle open, so its number cannot be given to
// another socket while they still use it. The exchange lets only the first call go on, and because
// the flag is set before the system call, a woken thread finds it set.
void Socket::shutdown() noexcept
{
    if (shut_.exchange(true) || fd_ == kInvalid)
        return;
#ifdef _WIN32
    ::shutdown(native(fd_), SD_BOTH);
    // A blocked accept/recvfrom is not woken by shutdown under Winsock; cancel its I/O.
    CancelIoEx(reinterpret_cast<HANDLE>(native(fd_)), nullptr);
#else
    ::shutdown(native(fd_), SHUT_RDWR);
#endif
}

// The session goes first because its BIO refers to the handle. No TLS closing message is sent.
// Resetting fd_ makes a second call do nothing, which the destructor relies on after an explicit
// close.
void Socket::close() noexcept
{
    tls_.reset();
    if (fd_ != kInvalid) {
        close_native(fd_);
        fd_ = kInvalid;
    }
}

// --- TLS ---------------------------------------------------------------------------------------

namespace {

TlsSession* session_of(SSL* ssl)
{
    return static_cast<TlsSession*>(SSL_get_app_data(ssl));
}

// OpenSSL asks here for the identity and key to offer. The + 1 covers the terminator that is
// copied too, so a 10-character identity needs 11 bytes. Returning 0 means that there is no key to
// offer.
unsigned int client_psk(SSL* ssl, const char* /*hint*/, char* identity, unsigned int max_identity_len,
    unsigned char* psk, unsigned int max_psk_len)
{
    const TlsSession* t = session_of(ssl);
    if (!t || t->psk.identity.size() + 1 > max_identity_len || t->psk.key.size() > max_psk_len)
        return 0;
    std::memcpy(identity, t->psk.identity.c_str(), t->psk.identity.size() + 1);
    std::memcpy(psk, t->psk.key.data(), t->psk.key.size());
    return static_cast<unsigned int>(t->psk.key.size());
}

// Gives out the key only when the client named the stored identity. After a 0 the handshake has
// nothing to complete with, since the context holds no certificate.
unsigned int server_psk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int max_psk_len)
{
    const TlsSession* t = session_of(ssl);
    if (!t || !identity || t->psk.identity != identity || t->psk.key.size() > max_psk_len)
        return 0;
    std::memcpy(psk, t->psk.key.data(), t->psk.key.size());
    return static_cast<unsigned int>(t->psk.key.size());
}

// The TLS records go through send() with MSG_NOSIGNAL (OpenSSL's own socket BIO writes with
// write(), which raises SIGPIPE on a closed connection) and recv(); the handle stays the socket's.
int bio_write(BIO* bio, const char* data, int size)
{
    const auto fd = reinterpret_cast<std::intptr_t>(BIO_get_data(bio));
    // The retry flag is how SSL_get_error tells "try again when the handle is ready" from a real
    // failure, so a flag left by an earlier call must not remain.
    BIO_clear_retry_flags(bio);
    const auto n = ::send(native(fd), data, size, kSendFlags);
    if (n < 0 && (is_would_block(last_error()) || is_interrupted(last_error())))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// Mirrors bio_write. A result of 0 without the retry flag tells OpenSSL that the connection has
// ended.
int bio_read(BIO* bio, char* data, int size)
{
    const auto fd = reinterpret_cast<std::intptr_t>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const auto n = ::recv(native(fd), data, size, 0);
    if (n < 0 && (is_would_block(last_error()) || is_interrupted(last_error())))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bio_ctrl(BIO* /*bio*/, int cmd, long /*num*/, void* /*ptr*/)
{
    // OpenSSL flushes the BIO during the handshake and stops if that fails. Nothing is buffered
    // here, so a flush has succeeded at once; other requests are answered with 0.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio)
{
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_bio_method()
{
    // Built once and kept until the process ends. A null result is kept too, and start_tls turns
    // it into an exception. No destroy function is set, so freeing a BIO leaves the handle open
    // for Socket to close.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pdv socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// TLS 1.3 only, SHA-256 suites (what a PSK given by these callbacks is bound to), no tickets, no
// session cache, no certificate: the pre-shared key is the only proof either side gives.
SSL_CTX* make_context(bool server)
{
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
    // SSL_OP_IGNORE_UNEXPECTED_EOF makes a peer that closes without a TLS closing message, as
    // close() does, look like a normal end and not a protocol error.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // With partial writes SSL_write can return after one record of at most 16 KB, so tls_send_all
    // moves forward and releases the session's mutex between records, which gives the receiving
    // thread its turn.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (server)
        SSL_CTX_set_psk_server_callback(ctx, server_psk);
    else
        SSL_CTX_set_psk_client_callback(ctx, client_psk);
    return ctx;
}

// Both contexts are created on the first call and shared by the sockets after that; the static
// locals make this work when several threads call at once. A context that could not be made stays
// null.
SSL_CTX* context(bool server)
{
    static SSL_CTX* const client_ctx = make_context(false);
    static SSL_CTX* const server_ctx = make_context(true);
    return server ? server_ctx : client_ctx;
}

// Takes the messages off the calling thread's error queue, oldest first, and so leaves it empty.
// Code that needs the reason must read it beforehand.
std::string tls_error_text()
{
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("erro TLS") : text;
}

// Result of one SSL_* call made under the session's lock.
struct TlsStep {
    int rc = 0;
    int error = SSL_ERROR_NONE;
    // Taken right after the call; the callers use it only with SSL_ERROR_SYSCALL.
    int sys_errno = 0;
    std::string detail; // OpenSSL's queue for SSL_ERROR_SSL
    int reason = 0; // the reason of the queue's first error
};

// Makes the call and collects its error details under one lock, because SSL_get_error has to run
// on the same thread before another call touches this SSL. The lock is released on return, so the
// callers wait for the handle without it.
template <class F> TlsStep tls_step(TlsSession& t, F&& call)
{
    std::lock_guard lock(t.mutex);
    // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
    // would turn a simple retry into a failure.
    ERR_clear_error();
    errno = 0;
    TlsStep s;
    s.rc = call(t.ssl);
    if (s.rc <= 0) {
        s.error = SSL_get_error(t.ssl, s.rc);
        s.sys_errno = last_error();
        if (s.error == SSL_ERROR_SSL || s.error == SSL_ERROR_SYSCALL) {
            // Peeked before tls_error_text empties the queue.
            s.reason = ERR_GET_REASON(ERR_peek_error());
            s.detail = tls_error_text();
        } else
            ERR_clear_error();
    }
    return s;
}

// Only the pre-shared key's binder failing is a refused key: the server finds the client's binder
// wrong, and the client hears the alert a TLS 1.3 server sends for that (illegal_parameter from
// OpenSSL, decrypt_error from others) in answer to its hello. Anything else (a peer that does not
// speak TLS, another version, a reset) is a failed connection.
bool is_key_refusal(int reason)
{
    return reason == SSL_R_BINDER_DOES_NOT_VERIFY || reason == SSL_R_SSLV3_ALERT_ILLEGAL_PARAMETER
           || reason == SSL_R_TLSV1_ALERT_DECRYPT_ERROR;
}

// Waits until the handle is ready for what OpenSSL wants; false when `deadline` passed first.
// shutdown() of the socket makes the handle ready, so a waiting thread wakes and sees it.
bool wait_ready(std::intptr_t fd, int ssl_error, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    for (;;) {
        PollFd p{};
        p.fd = native(fd);
        // The direction follows what OpenSSL asks for and not what the caller is doing: a write
        // can need incoming data first, and a read can need to send.
        p.events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        const int wait = deadline ? millis_until(*deadline) : -1;
        const int rc = poll_native(&p, 1, wait);
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (!is_interrupted(last_error()))
            return true; // let the next SSL call report the handle's error
    }
}

// Zero or less means no limit, as 0 does for the socket options; wait_ready then polls with -1.
std::optional<std::chrono::steady_clock::time_point> deadline_after(long long ms)
{
    if (ms <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

} // namespace

void Socket::start_tls_client(const TlsPsk& psk, Millis timeout)
{
    start_tls(psk, timeout, false);
}

void Socket::start_tls_server(const TlsPsk& psk, Millis timeout)
{
    start_tls(psk, timeout, true);
}

// The connection must already be established, and both sides need the same identity and key. The
// session is built in a local pointer and moved into tls_ only after the handshake has succeeded,
// so each throw frees it and tls_ stays empty.
void Socket::start_tls(const TlsPsk& psk, Millis timeout, bool server)
{
    if (tls_)
        throw SocketError(SocketError::Kind::Other, 0, "TLS já iniciado");
    SSL_CTX* ctx = context(server);
    if (!ctx)
        throw SocketError(SocketError::Kind::Other, 0, "TLS: " + tls_error_text());
    auto t = std::make_unique<TlsSession>();
    t->psk = psk;
    t->ssl = SSL_new(ctx);
    BIO_METHOD* method = socket_bio_method();
    BIO* bio = t->ssl && method ? BIO_new(method) : nullptr;
    if (!bio)
        throw SocketError(SocketError::Kind::Other, 0, "TLS: " + tls_error_text());
    // The handle's number is stored in the pointer itself, so there is nothing to allocate or
    // free.
    BIO_set_data(bio, reinterpret_cast<void*>(fd_));
    SSL_set_bio(t->ssl, bio, bio); // the SSL owns the BIO from here
    // This address stays valid after the move into tls_, which changes the owner and not the
    // object.
    SSL_set_app_data(t->ssl, t.get());
    if (server)
        SSL_set_accept_state(t->ssl);
    else
        SSL_set_connect_state(t->ssl);
    // The handle remains non-blocking from here on: an SSL call has to return instead of waiting
    // while it holds the session's mutex.
    set_nonblocking(fd_, true);

    const auto deadline = deadline_after(timeout.count());
    // Each round lets OpenSSL go as far as it can, then waits for the handle. One deadline covers
    // the whole handshake, however many rounds it takes.
    for (;;) {
        if (shut_.load())
            throw_closed("TLS");
        const TlsStep s = tls_step(*t, [](SSL* ssl) { return SSL_do_handshake(ssl); });
        if (s.rc == 1)
            break;
        if (s.error == SSL_ERROR_WANT_READ || s.error == SSL_ERROR_WANT_WRITE) {
            if (!wait_ready(fd_, s.error, deadline))
                throw SocketError(SocketError::Kind::TimedOut, 0, "TLS: handshake: tempo esgotado");
            continue;
        }
        if (shut_.load())
            throw_closed("TLS");
        // Tested before the general TLS error, of which it is a special case, so that a caller can
        // tell a wrong key from a failed connection.
        if (s.error == SSL_ERROR_SSL && is_key_refusal(s.reason))
            throw SocketError(SocketError::Kind::KeyRefused, 0, "TLS: chave da estação recusada: " + s.detail);
        if (s.error == SSL_ERROR_SSL)
            throw SocketError(SocketError::Kind::Other, 0, "TLS: handshake falhou: " + s.detail);
        if (s.error == SSL_ERROR_SYSCALL && s.sys_errno != 0)
            throw_error("TLS", s.sys_errno);
        // What is left is a connection that ended without a system error, so there is no code to
        // report.
        throw SocketError(SocketError::Kind::Closed, 0, "TLS: conexão encerrada no handshake");
    }
    tls_ = std::move(t);
}

// Runs under the write mutex that send_all holds, so no other message can start between two
// records or between a write and its retry.
void Socket::tls_send_all(const char* p, std::size_t size)
{
    const long long limit_ms = send_timeout_ms_.load();
    const auto deadline = deadline_after(limit_ms);
    while (size > 0) {
        if (shut_.load())
            throw_closed("send");
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        const TlsStep s = tls_step(*tls_, [&](SSL* ssl) { return SSL_write(ssl, p, chunk); });
        if (s.rc > 0) {
            p += s.rc;
            size -= static_cast<std::size_t>(s.rc);
            continue;
        }
        if (shut_.load())
            throw_closed("send");
        // p and size stay as they were, because OpenSSL expects an unfinished write to be repeated
        // with the same data.
        if (s.error == SSL_ERROR_WANT_WRITE || s.error == SSL_ERROR_WANT_READ) {
            if (!wait_ready(fd_, s.error, deadline))
                throw SocketError(SocketError::Kind::TimedOut, 0, "send: tempo esgotado");
            continue;
        }
        if (s.error == SSL_ERROR_SYSCALL && s.sys_errno != 0 && !is_would_block(s.sys_errno))
            throw_error("send", s.sys_errno);
        if (s.error == SSL_ERROR_SSL)
            throw SocketError(SocketError::Kind::Other, 0, "send: TLS: " + s.detail);
        throw_closed("send");
    }
}

std::optional<std::size_t> Socket::tls_recv_some(void* buffer, std::size_t capacity)
{
    // The time-out starts afresh with each call but not with each round, so records that carry no
    // message data do not extend it.
    const auto deadline = deadline_after(recv_timeout_ms_.load());
    const int cap = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
    for (;;) {
        if (shut_.load())
            return std::size_t{0};
        // Tried before waiting, because decrypted bytes may already lie inside OpenSSL, where poll
        // cannot see them.
        const TlsStep s = tls_step(*tls_, [&](SSL* ssl) { return SSL_read(ssl, buffer, cap); });
        if (s.rc > 0)
            return shut_.load() ? std::size_t{0} : static_cast<std::size_t>(s.rc);
        if (shut_.load() || s.error == SSL_ERROR_ZERO_RETURN)
            return std::size_t{0};
        if (s.error == SSL_ERROR_WANT_READ || s.error == SSL_ERROR_WANT_WRITE) {
            if (!wait_ready(fd_, s.error, deadline))
                return std::nullopt;
            continue;
        }
        if (s.error == SSL_ERROR_SYSCALL) {
            // No system error means that the connection just ended, which is reported like an
            // orderly close.
            if (s.sys_errno == 0)
                return std::size_t{0};
            throw_error("recv", s.sys_errno);
        }
        throw SocketError(SocketError::Kind::Other, 0, "recv: TLS: " + s.detail);
    }
}

// Starts a connect to all hosts at once and returns the index of the first one found connected,
// within one time-out for them all. The sockets are mere probes, closed on return, so the caller
// gets an index and no connection.
std::optional<std::size_t> first_to_connect(const std::vector<std::string>& hosts, uint16_t port,
    std::chrono::milliseconds timeout, const std::atomic<bool>* cancel)
{
    struct Attempt {
        Socket socket;
        std::size_t index;
    };
    std::vector<Attempt> pending;
    pending.reserve(hosts.size());
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    for (std::size_t i = 0; i < hosts.size(); ++i) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        // Names are skipped, since resolving one could block and delay the other probes. An index
        // refers to the original list: if entry 0 is skipped and entry 1 connects, the result is
        // 1.
        if (hosts[i].empty() || inet_pton(AF_INET, hosts[i].c_str(), &sa.sin_addr) != 1)
            continue;
        Socket s;
        try {
            s = Socket::tcp();
            set_nonblocking(s.native_handle(), true);
        } catch (const SocketError&) {
            continue; // out of handles: probe the rest
        }
        if (::connect(native(s.native_handle()), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
            return i; // completed at once: the first to connect
        if (!is_in_progress(last_error()))
            continue; // refused or unreachable at once
        pending.push_back(Attempt{std::move(s), i});
    }

    std::vector<PollFd> fds;
    while (!pending.empty()) {
        if (cancel && cancel->load())
            return std::nullopt;
        const int left = millis_until(deadline);
        if (left <= 0)
            return std::nullopt;
        // Rebuilt in each round, so that fds[k] and pending[k] belong to the same attempt after
        // others have dropped out.
        fds.assign(pending.size(), PollFd{});
        for (std::size_t k = 0; k < pending.size(); ++k) {
            fds[k].fd = native(pending[k].socket.native_handle());
            fds[k].events = POLLOUT;
        }
        // With a cancel flag the wait is cut into slices of at most 50 ms, so that the flag is
        // looked at in between: 120 ms left gives waits of about 50, 50 and 20 ms.
        const int rc = poll_native(fds.data(), fds.size(), std::min(left, cancel ? 50 : left));
        if (rc < 0) {
            if (is_interrupted(last_error()))
                continue;
            return std::nullopt;
        }
        if (rc == 0)
            continue;
        std::vector<Attempt> still;
        still.reserve(pending.size());
        for (std::size_t k = 0; k < pending.size(); ++k) {
            // No event means still connecting, so the attempt is kept. One with an event has
            // either connected, and wins, or failed, and is closed when pending is replaced. If
            // several connect in the same round, the one earliest in the list wins.
            if (fds[k].revents == 0) {
                still.push_back(std::move(pending[k]));
                continue;
            }
            if (pending_error(pending[k].socket.native_handle()) == 0)
                return pending[k].index;
        }
        pending = std::move(still);
    }
    // Reached before the deadline when no attempt is left: each host was skipped or has failed.
    return std::nullopt;
}

// Turns each failure, including a name that cannot be resolved, into false. The connection is
// closed again on return. As in connect(), a timeout of zero or less leaves the limit to the
// system.
bool test_tcp_connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) noexcept
{
    try {
        Socket s = Socket::tcp();
        s.connect(host, port, timeout);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace pdv
