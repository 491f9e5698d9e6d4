/*
 * Slows and then refuses repeated failed logins, using two separate sets of counts guarded by one
 * mutex. In the first, record counts failures per user and per address in entries_, and refusal
 * and delay read them. In the second, admit reserves a place in the user's record in guesses_ and
 * hands out a Guess; settling or destroying that Guess gives the place back, and a wrong outcome
 * adds a dated failure. A terminal that signed the user in lately, noted in trusted_, may still
 * try past the lock, one guess at a time.
 */
#include "network/login_throttle.h"

#include "core/console.h"

#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

namespace pdv {

namespace {

// The prefix keeps an address apart from a user name with the same text in entries_; the key is
// also printed as it stands in the lock message.
std::string peer_key(const std::string& peer)
{
    return "endereço " + peer;
}

// The keys an attempt counts against: the user (when one is named) and the peer.
std::vector<std::string> keys_of(const std::string& user, const std::string& peer)
{
    std::vector<std::string> keys;
    // Attempts without a name count against the address alone, so they never share one lock across
    // addresses.
    if (!user.empty())
        keys.push_back("usuário '" + user + "'");
    keys.push_back(peer_key(peer));
    return keys;
}

} // namespace

LoginThrottle::LoginThrottle()
    : LoginThrottle(Options{})
{
}

LoginThrottle::LoginThrottle(Options options)
    : options_(std::move(options))
{
}

LoginThrottle::Clock::time_point LoginThrottle::now() const
{
    return options_.now ? options_.now() : Clock::now();
}

// Needs mutex_ held. Creates a missing record, so code that only reads looks the key up first. The
// window is fixed at the first failure: if it is 10 minutes, failures at minutes 0 and 9 are both
// dropped on an access at minute 11.
LoginThrottle::Entry& LoginThrottle::entry(const std::string& key, Clock::time_point t)
{
    Entry& e = entries_[key];
    const bool over = (e.locked_until && *e.locked_until <= t)
                      || (!e.locked_until && e.failures > 0 && t - e.first > options_.window);
    if (over)
        e = Entry{0, e.pending, {}, std::nullopt}; // guesses still being judged keep their places
    return e;
}

void LoginThrottle::prune(Clock::time_point t)
{
    // Bounded memory under a flood of made-up names: forget what no longer counts.
    if (entries_.size() + guesses_.size() + trusted_.size() < 4096)
        return;
    if (last_prune_ && t - *last_prune_ < std::chrono::seconds(1))
        return; // one pass a second at most under a flood
    last_prune_ = t;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        const bool over = e.pending == 0 && (e.locked_until ? *e.locked_until <= t : t - e.first > options_.window);
        it = over ? entries_.erase(it) : std::next(it);
    }
    // A record with pending guesses must stay, because settle still has to give their places back.
    // The newest failure is at the back, so once it has left the window all have.
    std::erase_if(guesses_, [&](const auto& e) {
        const Guesses& g = e.second;
        return g.pending == 0 && (!g.locked_until || *g.locked_until <= t)
               && (g.failures.empty() || t - g.failures.back() >= options_.window);
    });
    std::erase_if(trusted_, [&](const auto& e) { return e.second.pending == 0 && t - e.second.since > kTrustedFor; });
}

std::string LoginThrottle::locked_text(Clock::time_point until, Clock::time_point t) const
{
    // Rounds up to whole minutes: 61 seconds gives 120 / 60 = 2, 60 seconds gives 119 / 60 = 1.
    // The minimum of 1 avoids announcing zero minutes in the last second.
    const auto minutes =
        std::max<long long>(1, (std::chrono::duration_cast<std::chrono::seconds>(until - t).count() + 59) / 60);
    return QString::fromUtf8(kMsgLocked).arg(minutes).toStdString();
}

std::chrono::milliseconds LoginThrottle::delay_for(int failures) const
{
    if (failures < options_.delay_after)
        return std::chrono::milliseconds(0);
    // Grows by one step per failure up to the cap: with delay_after 3, the third failure gives one
    // step and the fifth gives three.
    return std::min(options_.max_delay, options_.delay_step * (failures - options_.delay_after + 1));
}

std::optional<std::string> LoginThrottle::refusal(const std::string& user, const std::string& peer)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    std::optional<Clock::time_point> until;
    for (const std::string& key : keys_of(user, peer)) {
        auto it = entries_.find(key);
        if (it == entries_.end())
            continue;
        const Entry& e = entry(key, t);
        // With both user and address locked, the later end is reported, since the attempt stays
        // refused until then.
        if (e.locked_until && (!until || *e.locked_until > *until))
            until = e.locked_until;
    }
    if (!until)
        return std::nullopt;
    return locked_text(*until, t);
}

std::chrono::milliseconds LoginThrottle::delay(const std::string& user, const std::string& peer)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    int failures = 0;
    for (const std::string& key : keys_of(user, peer))
        if (entries_.count(key))
            failures = std::max(failures, entry(key, t).failures);
    return delay_for(failures);
}

void LoginThrottle::record(const std::string& user, const std::string& peer, bool success)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    if (success) {
        for (const std::string& key : keys_of(user, peer))
            entries_.erase(key);
        return;
    }
    prune(t);
    for (const std::string& key : keys_of(user, peer)) {
        // A full table takes no new keys, but those already in it go on counting.
        if (entries_.size() >= options_.max_keys && !entries_.count(key))
            continue;
        Entry& e = entry(key, t);
        // Failures during a lock are not counted, so they cannot prolong it.
        if (e.locked_until)
            continue;
        if (e.failures == 0)
            e.first = t;
        if (++e.failures >= options_.lock_after) {
            e.locked_until = t + options_.lock_time;
            console_out("[SERVIDOR] ⛔ Acesso bloqueado por "
                        + std::to_string(std::chrono::duration_cast<std::chrono::minutes>(options_.lock_time).count())
                        + " min para " + key + " após " + std::to_string(e.failures) + " tentativas incorretas.");
        }
    }
}

namespace {

std::string user_key(const std::string& user)
{
    return "usuário '" + user + "'";
}

std::string trust_key(const std::string& user, const std::string& terminal_id)
{
    return user + "|" + terminal_id;
}

} // namespace

// Needs mutex_ held. Unlike entry(), the window slides: each failure leaves at its own age, and
// the end of a lock does not clear those still inside the window.
LoginThrottle::Guesses& LoginThrottle::guesses(const std::string& user, Clock::time_point t)
{
    Guesses& g = guesses_[user];
    if (g.locked_until && *g.locked_until <= t)
        g.locked_until.reset();
    while (!g.failures.empty() && t - g.failures.front() >= options_.window)
        g.failures.pop_front();
    return g;
}

LoginThrottle::Admission LoginThrottle::admit(
    const std::string& user, const std::string& address, const std::string& terminal_id)
{
    // Declared before the lock guard so that it is destroyed after the mutex is released; its
    // Guess may call settle, which locks the same mutex.
    Admission a;
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    // Must run before the references and iterators below are taken, as it can erase the records
    // they point to.
    prune(t);
    Guesses& s = guesses(user, t);
    auto trusted_it = terminal_id.empty() ? trusted_.end() : trusted_.find(trust_key(user, terminal_id));
    const bool trusted = trusted_it != trusted_.end() && t - trusted_it->second.since <= kTrustedFor;
    // Guesses still being judged count as if wrong, so parallel attempts cannot exceed the limit:
    // with lock_after 5, 3 failures and 2 pending refuse the next one.
    const int counted = static_cast<int>(s.failures.size()) + s.pending;
    const bool full = s.locked_until || counted >= options_.lock_after;
    auto refuse = [&] {
        // Without a lock, a place frees when the oldest failure leaves the window; with pending
        // guesses only, the lock time serves as the estimate.
        const Clock::time_point until = s.locked_until       ? *s.locked_until
                                        : s.failures.empty() ? t + options_.lock_time
                                                             : s.failures.front() + options_.window;
        a.refusal = locked_text(until, t);
        return std::move(a);
    };
    if (full && !trusted)
        return refuse();
    if (full) {
        // The user's own terminal past the lock: one guess at a time, each after the longest wait.
        Trust& tr = trusted_it->second;
        if (tr.pending > 0 || (tr.last_past_lock && t - *tr.last_past_lock < options_.max_delay))
            return refuse();
        ++tr.pending;
        tr.last_past_lock = t;
        a.delay = options_.max_delay;
        a.guess.past_lock_ = true;
    } else {
        // Failures elsewhere slow every terminal but the ones that signed her in lately.
        a.delay = trusted ? std::chrono::milliseconds(0) : delay_for(static_cast<int>(s.failures.size()));
        ++s.pending;
    }
    // Only an admitted guess gets an owner; from here on its settling gives back the place
    // reserved above.
    a.guess.owner_ = this;
    a.guess.user_ = user;
    a.guess.address_ = address;
    a.guess.terminal_id_ = terminal_id;
    return a;
}

void LoginThrottle::trust(const std::string& user, const std::string& terminal_id)
{
    if (terminal_id.empty())
        return;
    std::lock_guard<std::mutex> g(mutex_);
    // Renews only the date, keeping the pending count and the time of the last guess past the
    // lock.
    trusted_[trust_key(user, terminal_id)].since = now();
}

void LoginThrottle::settle(const Guess& guess, Outcome outcome)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    Guesses& s = guesses(guess.user_, t);
    // The place goes back to the counter admit took it from, even if the lock has ended or begun
    // meanwhile.
    if (guess.past_lock_) {
        Trust& tr = trusted_[trust_key(guess.user_, guess.terminal_id_)];
        tr.pending = std::max(0, tr.pending - 1);
    } else {
        s.pending = std::max(0, s.pending - 1);
    }
    if (outcome == Outcome::Right) {
        // Her failures still count: a success does not give a guesser a fresh allowance.
        if (!guess.terminal_id_.empty())
            trusted_[trust_key(guess.user_, guess.terminal_id_)].since = t;
        return;
    }
    // Any other outcome just frees the place, leaving the failures untouched.
    if (outcome != Outcome::Wrong)
        return;
    s.failures.push_back(t);
    // Guesses past the lock also add failures, so the oldest are dropped to keep the list bounded.
    while (static_cast<int>(s.failures.size()) > std::max(1, options_.lock_after))
        s.failures.pop_front();
    if (!s.locked_until && static_cast<int>(s.failures.size()) >= options_.lock_after) {
        s.locked_until = t + options_.lock_time;
        console_out("[SERVIDOR] ⛔ Acesso bloqueado por "
                    + std::to_string(std::chrono::duration_cast<std::chrono::minutes>(options_.lock_time).count())
                    + " min para " + user_key(guess.user_) + " após " + std::to_string(s.failures.size())
                    + " tentativas incorretas (a última de " + guess.address_ + ").");
    }
}

LoginThrottle::Guess::Guess(Guess&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr))
    , user_(std::move(o.user_))
    , address_(std::move(o.address_))
    , terminal_id_(std::move(o.terminal_id_))
    , past_lock_(o.past_lock_)
{
}

LoginThrottle::Guess& LoginThrottle::Guess::operator=(Guess&& o) noexcept
{
    if (this != &o) {
        // The guess held so far is released first, while its own user and terminal are still in
        // the fields.
        settle(Outcome::Other);
        owner_ = std::exchange(o.owner_, nullptr);
        user_ = std::move(o.user_);
        address_ = std::move(o.address_);
        terminal_id_ = std::move(o.terminal_id_);
        past_lock_ = o.past_lock_;
    }
    return *this;
}

LoginThrottle::Guess::~Guess()
{
    // A guess dropped without a verdict, for example by an exception, frees its place and does not
    // count as wrong.
    settle(Outcome::Other);
}

void LoginThrottle::Guess::settle(Outcome outcome)
{
    // Clearing the owner first makes settling happen once: a later call, or the destructor, finds
    // null and returns.
    LoginThrottle* owner = std::exchange(owner_, nullptr);
    if (!owner)
        return;
    // Called from the destructor and the noexcept move assignment, where an escaping exception
    // would end the process.
    try {
        owner->settle(*this, outcome);
    } catch (...) {
    }
}

} // namespace pdv
