/*
 * One thread watches the deadlines of writes in progress and shuts down the sockets that pass
 * theirs. arm and disarm change the entries under the mutex while loop sleeps until the earliest
 * deadline, and stopping_ ends the thread.
 */
#include "services/send_watchdog.h"

#include <vector>

namespace pdv {

SendWatchdog::SendWatchdog()
{
    // thread_ is the last member declared, so the others exist before loop uses them.
    thread_ = std::thread([this] { loop(); });
}

SendWatchdog::~SendWatchdog()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::uint64_t SendWatchdog::arm(const std::shared_ptr<Socket>& sock, Clock::time_point deadline)
{
    std::lock_guard<std::mutex> g(mutex_);
    const std::uint64_t ticket = next_++;
    entries_.emplace(ticket, Entry{sock, deadline});
    // Wakes the loop, since the new deadline may come before the one it is sleeping to.
    cv_.notify_all();
    return ticket;
}

void SendWatchdog::disarm(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> g(mutex_);
    entries_.erase(ticket);
}

void SendWatchdog::loop()
{
    std::unique_lock<std::mutex> lk(mutex_);
    while (!stopping_) {
        if (entries_.empty()) {
            cv_.wait(lk);
            continue;
        }
        Clock::time_point earliest = Clock::time_point::max();
        for (const auto& [ticket, e] : entries_)
            earliest = std::min(earliest, e.deadline);
        if (Clock::now() < earliest) {
            cv_.wait_until(lk, earliest);
            continue;
        }
        std::vector<std::shared_ptr<Socket>> overdue;
        const auto now = Clock::now();
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.deadline <= now) {
                if (auto s = it->second.sock.lock())
                    overdue.push_back(std::move(s));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        // shutdown runs without the mutex, so arm and disarm do not wait for it.
        lk.unlock();
        for (auto& s : overdue)
            s->shutdown(); // the blocked write fails at once
        overdue.clear();
        lk.lock();
    }
}

} // namespace pdv
