// Bounds the time one whole frame may take to leave: a socket whose write is still under way at
// its deadline is shut down, which makes the blocked write fail. (A socket send time-out alone
// restarts with every partial write, so a peer that trickles its reads could hold a writer.)
#pragma once

#include "platform/sockets.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pdv {

class SendWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    SendWatchdog();
    ~SendWatchdog();
    SendWatchdog(const SendWatchdog&) = delete;
    SendWatchdog& operator=(const SendWatchdog&) = delete;

    // Runs `write` (one frame to `sock`); shuts `sock` down when it lasts longer than `limit`.
    template <class F>
    void guarded_write(const std::shared_ptr<Socket>& sock, std::chrono::milliseconds limit, F&& write)
    {
        const std::uint64_t ticket = arm(sock, Clock::now() + limit);
        try {
            write();
        } catch (...) {
            disarm(ticket);
            throw;
        }
        disarm(ticket);
    }

    std::uint64_t arm(const std::shared_ptr<Socket>& sock, Clock::time_point deadline);
    void disarm(std::uint64_t ticket);

private:
    struct Entry {
        std::weak_ptr<Socket> sock;
        Clock::time_point deadline;
    };
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace pdv
