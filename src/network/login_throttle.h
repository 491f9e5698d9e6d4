// Slows down and then refuses guessing. Password guesses (admit) are counted per user, whatever
// the address: past a few the answer waits, past more the user is locked for a while except at
// the terminals that signed her in. Refused handshakes (record) are counted per key given (a TCP
// peer's address, a UDP binding) and lock that key for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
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
        // Keys whose failures record() keeps at most (locks included); past it, once the stale
        // ones are gone, a new key's failures are not counted: memory stays bounded whatever
        // the keys a flood makes up.
        std::size_t max_keys = 16384;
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

    // Password guesses. A guess is counted when it is admitted, before the password is looked
    // at, so guesses sent in parallel or pipelined cannot outrun the lock. The count is the
    // user's (or the authoriser's), whatever the addresses and transports: at most lock_after
    // wrong guesses are judged within the window, and past them a guess is refused unjudged,
    // except from a terminal that signed that user in within trusted_for (its proven terminal
    // id; an empty id is never trusted), whose guesses then go one at a time, at most one per
    // max_delay, so the cashier at her own counter is never locked out by someone else.
    enum class Outcome { Right, Wrong, Other };
    class Guess {
    public:
        Guess() = default;
        Guess(Guess&& o) noexcept;
        Guess& operator=(Guess&& o) noexcept;
        Guess(const Guess&) = delete;
        Guess& operator=(const Guess&) = delete;
        ~Guess(); // an unsettled guess ends as Outcome::Other
        // Records the outcome once (a later call does nothing).
        void settle(Outcome outcome);

    private:
        friend class LoginThrottle;
        LoginThrottle* owner_ = nullptr;
        std::string user_, address_, terminal_id_;
        bool past_lock_ = false; // admitted through the trusted terminal's way past the lock
    };
    struct Admission {
        std::optional<std::string> refusal; // set: not judged at all
        std::chrono::milliseconds delay{0}; // how long the answer waits before it is judged
        Guess guess; // holds the guess's place until settled
    };
    // `address` only names where the guesses came from in the lock's console line.
    Admission admit(const std::string& user, const std::string& address, const std::string& terminal_id);
    // Records that `terminal_id` signed `user` in now (as a right guess admitted there would).
    void trust(const std::string& user, const std::string& terminal_id);

    static constexpr const char* kMsgLocked = "Muitas tentativas incorretas. Aguarde %1 minuto(s) e tente novamente.";
    static constexpr std::chrono::hours kTrustedFor{24};

private:
    struct Entry {
        int failures = 0;
        int pending = 0; // admitted guesses not yet settled
        Clock::time_point first{};
        std::optional<Clock::time_point> locked_until;
    };
    Clock::time_point now() const;
    Entry& entry(const std::string& key, Clock::time_point t);
    void prune(Clock::time_point t);
    std::string locked_text(Clock::time_point until, Clock::time_point t) const;
    std::chrono::milliseconds delay_for(int failures) const;
    void settle(const Guess& g, Outcome outcome);

    // The guesses of one user (or authoriser).
    struct Guesses {
        std::deque<Clock::time_point> failures; // wrong ones within the window, oldest first
        int pending = 0; // admitted, not yet settled
        std::optional<Clock::time_point> locked_until;
    };
    Guesses& guesses(const std::string& user, Clock::time_point t);
    struct Trust {
        Clock::time_point since{}; // the latest sign-in there
        int pending = 0; // guesses past the lock being judged
        std::optional<Clock::time_point> last_past_lock;
    };

    Options options_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::optional<Clock::time_point> last_prune_;
    std::map<std::string, Guesses> guesses_;
    // "user|terminal id" of the latest successful sign-ins.
    std::map<std::string, Trust> trusted_;
};

} // namespace pdv
