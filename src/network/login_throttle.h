// Slows down and then refuses password guessing: failures are counted per user and per peer
// address within a window; past a few the answer waits, past more the key is locked for a while.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pdv {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        int delay_after = 3; // failures before answers start to wait
        std::chrono::milliseconds delay_step{1000}; // added per failure past delay_after
        std::chrono::milliseconds max_delay{5000};
        int lock_after = 10; // failures that lock the key
        std::chrono::seconds window{15 * 60}; // failures older than this are forgotten
        std::chrono::seconds lock_time{15 * 60};
        std::function<Clock::time_point()> now; // injectable clock
    };

    LoginThrottle();
    explicit LoginThrottle(Options options);

    // The refusal text when `user` or `peer` is locked now, else nothing.
    std::optional<std::string> refusal(const std::string& user, const std::string& peer);
    // How long the answer to an attempt for `user` from `peer` waits (zero while failures are few).
    std::chrono::milliseconds delay(const std::string& user, const std::string& peer);
    // Records the outcome. A failure that locks a key writes one console line; a success clears
    // the user's and the peer's failures.
    void record(const std::string& user, const std::string& peer, bool success);

    static constexpr const char* kMsgLocked = "Muitas tentativas incorretas. Aguarde %1 minuto(s) e tente novamente.";

private:
    struct Entry {
        int failures = 0;
        Clock::time_point first{};
        std::optional<Clock::time_point> locked_until;
    };
    Clock::time_point now() const;
    Entry& entry(const std::string& key, Clock::time_point t);
    void prune(Clock::time_point t);

    Options options_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace pdv
