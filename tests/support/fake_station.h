// A stand-in principal station for the station client's tests: TCP and UDP on 127.0.0.1 with
// ephemeral ports, scripted replies, recorded requests, pushed events and forced closes; and a
// capture of console lines. Its datagrams are sealed under its station key (kFakeStationToken
// unless told otherwise); a datagram that does not open is counted and dropped.
#pragma once

#include "core/console.h"
#include "core/json.h"
#include "platform/sockets.h"
#include "network/protocol.h"
#include "support/station_tls_support.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace pdv::test {

inline constexpr const char* kFakeStationToken = "token-teste-1234567";

// The stream buffer behind std::cout for the whole test process (installed once and never
// removed, so threads that outlive a test still write somewhere valid).
class CaptureBuffer : public std::streambuf {
public:
    static CaptureBuffer& instance()
    {
        static CaptureBuffer* buf = new CaptureBuffer(); // deliberately never destroyed
        return *buf;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> l(m_);
        return data_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_);
        data_.clear();
    }

protected:
    int_type overflow(int_type ch) override
    {
        if (ch != traits_type::eof()) {
            const char c = static_cast<char>(ch);
            xsputn(&c, 1);
        }
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> l(m_);
        data_.append(s, static_cast<std::size_t>(n));
        // Keep the test's own output readable; a line written while the buffer is being put in
        // place is captured only.
        if (std::streambuf* old = old_.load())
            old->sputn(s, n);
        return n;
    }

private:
    CaptureBuffer() { old_ = console_redirect(std::cout, this); }

    mutable std::mutex m_;
    std::string data_;
    std::atomic<std::streambuf*> old_{nullptr};
};

// The console lines (console_out) written since this object was made.
class ConsoleCapture {
public:
    ConsoleCapture() { CaptureBuffer::instance().clear(); }

    std::string text() const { return CaptureBuffer::instance().text(); }
    int count(const std::string& needle) const
    {
        const std::string t = text();
        int n = 0;
        for (std::size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1))
            ++n;
        return n;
    }
    bool contains(const std::string& needle) const { return count(needle) > 0; }
};

// Waits (processing Qt events) until pred() holds or `ms` pass.
template <class Pred> bool wait_until(Pred pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FakeStation {
public:
    enum class Handshake { Accept, Refuse, Close, Silent };

    // What to answer a request: a reply (sent), or nothing (silence).
    using Handler = std::function<std::optional<Json>(const Json& request)>;

    struct Received {
        Json message;
        std::string transport; // "tcp" or "udp"
        SocketAddress from;
    };

    // Datagrams sealed and TCP connections inside TLS, both under `station_key`.
    explicit FakeStation(const std::string& station_key = kFakeStationToken)
        : key_(derive_station_key(station_key, kDatagramPurpose))
        , tls_key_(station_key)
    {
        handler_ = [](const Json& req) -> std::optional<Json> {
            Json r = Json::object();
            r["status"] = "ok";
            r["id"] = req.value("id", "");
            r["message"] = "feito";
            r["eco"] = req.value("payload", Json::object());
            return r;
        };
        udp_ = std::make_shared<Socket>(Socket::udp());
        udp_->set_reuse_address(true);
        udp_->bind("127.0.0.1", 0);
        udp_port_ = udp_->local_address().port;
        udp_thread_ = std::thread([this] { udp_loop(udp_); });
        start_tcp();
    }

    ~FakeStation()
    {
        stopping_ = true;
        stop_tcp();
        udp_->shutdown();
        if (bc_)
            bc_->shutdown();
        if (udp_thread_.joinable())
            udp_thread_.join();
        if (bc_thread_.joinable())
            bc_thread_.join();
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(m_);
            threads.swap(conn_threads_);
        }
        for (auto& t : threads)
            t.join();
    }

    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }

    // Listening socket on the same port as before (or a new ephemeral one the first time).
    void start_tcp()
    {
        auto listener = std::make_shared<Socket>(Socket::tcp());
        listener->set_reuse_address(true);
        listener->bind("127.0.0.1", tcp_port_);
        listener->listen(16);
        tcp_port_ = listener->local_address().port;
        {
            std::lock_guard<std::mutex> l(m_);
            listener_ = listener;
        }
        accept_thread_ = std::thread([this, listener] { accept_loop(listener); });
    }

    // Closes the listening socket (connections are then refused) and every open connection.
    void stop_tcp()
    {
        std::shared_ptr<Socket> listener;
        {
            std::lock_guard<std::mutex> l(m_);
            listener = std::exchange(listener_, nullptr);
        }
        if (listener)
            listener->shutdown();
        if (accept_thread_.joinable())
            accept_thread_.join();
        if (listener)
            listener->close();
        close_connections();
    }

    void close_connections()
    {
        std::lock_guard<std::mutex> l(m_);
        for (auto& c : conns_)
            c->shutdown();
        conns_.clear();
    }

    // A second UDP socket on 127.0.0.255 and the same port, standing for the subnet broadcast
    // address; replies still leave from 127.0.0.1 at the station's port.
    void listen_broadcast()
    {
        bc_ = std::make_shared<Socket>(Socket::udp());
        bc_->set_reuse_address(true);
        bc_->bind("127.0.0.255", udp_port_);
        bc_thread_ = std::thread([this] { udp_loop(bc_); });
    }

    void set_handshake(Handshake tcp, Handshake udp)
    {
        tcp_hs_ = tcp;
        udp_hs_ = udp;
    }
    void set_handler(Handler h)
    {
        std::lock_guard<std::mutex> l(m_);
        handler_ = std::move(h);
    }
    // While set, TCP connections are accepted but no frame is read after the handshake.
    void set_tcp_reading(bool on)
    {
        tcp_frames_left_ = -1;
        tcp_reading_ = on;
    }
    // TCP connections read `n` more frames, then no more (until set_tcp_reading(true)); unlike
    // set_tcp_reading(false) this does not depend on where the connection thread is.
    void set_tcp_frames_left(int n) { tcp_frames_left_ = n; }
    // While set, a unicast UDP handshake is not answered.
    void set_udp_unicast_silent(bool on) { udp_unicast_silent_ = on; }
    // The terminal's secret an accepted UDP handshake gives (none: empty).
    void set_udp_handshake_secret(const std::string& secret)
    {
        std::lock_guard<std::mutex> l(m_);
        udp_secret_ = secret;
    }

    void push_event_raw(const Json& message)
    {
        std::lock_guard<std::mutex> l(m_);
        for (auto& c : conns_) {
            try {
                send_msg(*c, message);
            } catch (...) {
            }
        }
    }

    // Sends bytes as they are as a datagram from the station's own UDP socket.
    void send_udp_raw(const std::string& bytes, const SocketAddress& to) { udp_->send_to(bytes, to); }
    // Sends `message` sealed under the station's key from its own UDP socket.
    void send_udp_sealed(const Json& message, const SocketAddress& to) { send_udp(*udp_, to, message, key_); }
    // Datagrams received that did not open under the station's key (or were replayed).
    int udp_refused() const { return udp_refused_.load(); }

    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }
    std::vector<Received> received_action(const std::string& action) const
    {
        std::vector<Received> out;
        for (auto& r : received())
            if (r.message.value("action", "") == action)
                out.push_back(r);
        return out;
    }
    std::vector<Json> handshakes() const
    {
        std::lock_guard<std::mutex> l(m_);
        return handshakes_;
    }
    int tcp_connections() const { return tcp_connections_.load(); }
    std::optional<SocketAddress> last_udp_peer() const
    {
        std::lock_guard<std::mutex> l(m_);
        return last_udp_peer_;
    }

private:
    void accept_loop(std::shared_ptr<Socket> listener)
    {
        for (;;) {
            std::optional<Socket> s;
            try {
                s = listener->accept();
            } catch (...) {
                return;
            }
            if (!s)
                continue;
            auto conn = std::make_shared<Socket>(std::move(*s));
            std::lock_guard<std::mutex> l(m_);
            conn_threads_.emplace_back([this, conn] { serve(conn); });
        }
    }

    void serve(std::shared_ptr<Socket> conn)
    {
        try {
            conn->set_recv_timeout(std::chrono::milliseconds(5000));
            test::start_station_tls_server(*conn, tls_key_);
            Json hs = recv_msg(*conn);
            {
                std::lock_guard<std::mutex> l(m_);
                handshakes_.push_back(hs);
            }
            if (tcp_hs_ == Handshake::Close) {
                conn->shutdown();
                return;
            }
            if (tcp_hs_ == Handshake::Silent) {
                while (!stopping_ && tcp_hs_ == Handshake::Silent)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                conn->shutdown();
                return;
            }
            if (tcp_hs_ == Handshake::Refuse) {
                send_msg(*conn, make_tcp_handshake_reply(false));
                conn->shutdown();
                return;
            }
            send_msg(*conn, make_tcp_handshake_reply(true));
            conn->set_recv_timeout(std::chrono::milliseconds(0));
            {
                std::lock_guard<std::mutex> l(m_);
                conns_.push_back(conn);
            }
            ++tcp_connections_;
            for (;;) {
                while ((!tcp_reading_ || tcp_frames_left_ == 0) && !stopping_ && !conn->is_shut_down())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                Json req = recv_msg(*conn);
                if (tcp_frames_left_ > 0)
                    --tcp_frames_left_;
                Handler h;
                {
                    std::lock_guard<std::mutex> l(m_);
                    received_.push_back({req, "tcp", {}});
                    h = handler_;
                }
                if (auto reply = h(req))
                    send_msg(*conn, *reply);
            }
        } catch (...) {
        }
        conn->shutdown();
    }

    void udp_loop(std::shared_ptr<Socket> sock)
    {
        std::vector<char> buf(UDP_BUFFER_SIZE);
        sock->set_recv_timeout(std::chrono::milliseconds(200));
        while (!stopping_) {
            SocketAddress from;
            std::optional<std::size_t> n;
            try {
                n = sock->recv_from(buf.data(), buf.size(), &from);
            } catch (...) {
                return;
            }
            if (!n)
                continue;
            if (sock->is_shut_down())
                return;
            const OpenedUdp opened = open_udp(key_, window_, std::string_view(buf.data(), *n));
            if (!opened.payload) {
                ++udp_refused_;
                continue;
            }
            Json msg;
            if (!json_try_parse(*opened.payload, msg) || !msg.is_object())
                continue;
            const bool broadcast = msg.value("modo", "") == "broadcast";
            // Replies go to the subnet broadcast address at the sender's port in broadcast mode.
            const SocketAddress reply_to = broadcast ? SocketAddress{"127.0.0.255", from.port} : from;
            const std::string tid = msg.value("terminal_id", "");
            if (msg.value("action", "") == "HANDSHAKE") {
                {
                    std::lock_guard<std::mutex> l(m_);
                    handshakes_.push_back(msg);
                    last_udp_peer_ = from;
                }
                if (udp_hs_ == Handshake::Close || (!broadcast && udp_unicast_silent_))
                    continue;
                const bool ok = udp_hs_ == Handshake::Accept;
                Json reply = make_udp_handshake_reply(ok, msg["id"], broadcast ? "broadcast" : "unicast", tid);
                {
                    std::lock_guard<std::mutex> l(m_);
                    if (ok && !udp_secret_.empty())
                        reply[kTerminalSecretKey] = udp_secret_;
                }
                send_json(reply, reply_to);
                continue;
            }
            Handler h;
            {
                std::lock_guard<std::mutex> l(m_);
                received_.push_back({msg, "udp", from});
                last_udp_peer_ = from;
                h = handler_;
            }
            if (auto reply = h(msg)) {
                (*reply)["terminal_id"] = tid;
                send_json(*reply, reply_to);
            }
        }
    }

    void send_json(const Json& j, const SocketAddress& to)
    {
        try {
            send_udp(*udp_, to, j, key_);
        } catch (...) {
        }
    }

    const KeyBytes key_;
    ReplayWindow window_{kDatagramWindow};
    std::atomic<int> udp_refused_{0};
    mutable std::mutex m_;
    std::string tls_key_; // the station key of its TLS
    Handler handler_;
    std::shared_ptr<Socket> listener_;
    std::shared_ptr<Socket> udp_;
    std::shared_ptr<Socket> bc_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
    std::thread accept_thread_;
    std::thread udp_thread_;
    std::thread bc_thread_;
    std::list<std::thread> conn_threads_;
    std::vector<std::shared_ptr<Socket>> conns_;
    std::vector<Received> received_;
    std::vector<Json> handshakes_;
    std::string udp_secret_;
    std::optional<SocketAddress> last_udp_peer_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> tcp_reading_{true};
    std::atomic<int> tcp_frames_left_{-1}; // -1: no limit
    std::atomic<bool> udp_unicast_silent_{false};
    std::atomic<Handshake> tcp_hs_{Handshake::Accept};
    std::atomic<Handshake> udp_hs_{Handshake::Accept};
    std::atomic<int> tcp_connections_{0};
};

} // namespace pdv::test
