// ServerBeacon: the principal station's UDP announcement, a background thread that sends
// {"magic": MAGIC_WORD, "port": tcp_port}, sealed under the station key like every datagram of
// the station protocol, to the subnet broadcast and the limited broadcast address on
// BROADCAST_PORT every 2 s until stop().
#pragma once

#include "network/protocol.h"
#include "platform/sockets.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pdv {

// Destinations of one beacon cycle, in sending order: the subnet broadcast address of local_ip
// and then the limited broadcast ("<broadcast>"), both on `port`.
std::vector<SocketAddress> beacon_destinations(const QString& local_ip, uint16_t port);

class ServerBeacon : public QThread {
public:
    struct Options {
        std::chrono::milliseconds interval{2000};
        // Looked up at every cycle; default beacon_destinations(get_local_ip(), BROADCAST_PORT).
        std::function<std::vector<SocketAddress>()> destinations;
        // A send error that repeats (same destination, same error) is written once, then with
        // its count at most this often, until a send to that destination succeeds again.
        std::chrono::milliseconds repeat_log_every{std::chrono::minutes(10)};
        // The station key, read at every cycle (a new key takes effect at the next one);
        // default auth_token(). Without a key nothing is sent.
        std::function<std::string()> station_key;
    };

    // Opens the UDP socket (broadcast and address reuse on, never bound); throws SocketError
    // when that fails, and no beacon exists then.
    explicit ServerBeacon(int tcp_port = 5005);
    ServerBeacon(int tcp_port, Options options);
    // Stops the beacon and waits for its thread (at most one cycle).
    ~ServerBeacon() override;

    // The announcement's JSON text: {"magic": "ZELVORIN_MAIN_AVAILABLE", "port": <tcp_port>}
    // (what the sealed datagram carries).
    static std::string datagram(int tcp_port);

    // start() (of QThread) begins announcing. stop() clears `running` and closes the socket
    // without waiting; the thread ends without another cycle. Safe from any thread.
    void stop();

    bool running() const { return running_.load(); }
    int tcp_port() const { return tcp_port_; }

protected:
    void run() override;

private:
    void run_loop();
    void log_failure(const SocketAddress& to, const std::string& error);
    void log_success(const SocketAddress& to);

    // A destination's repeating send error (the beacon thread's alone).
    struct Failure {
        std::string error;
        std::uint64_t unlogged = 0; // failures since the last line
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point logged_at;
    };
    std::map<std::string, Failure> failures_;

    const int tcp_port_;
    Options options_;
    DatagramKeys keys_;
    std::atomic<bool> running_{true};
    std::mutex sock_mutex_; // serialises sends with stop()'s close
    Socket sock_;
    std::mutex wait_mutex_;
    std::condition_variable wake_;
};

} // namespace pdv
