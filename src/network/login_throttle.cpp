#include "network/login_throttle.h"

#include "core/console.h"

#include <QString>
#include <algorithm>
#include <vector>

namespace pdv {

namespace {

std::string peer_key(const std::string& peer)
{
    return "endereço " + peer;
}

// The keys an attempt counts against: the user (when one is named) and the peer.
std::vector<std::string> keys_of(const std::string& user, const std::string& peer)
{
    std::vector<std::string> keys;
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

LoginThrottle::Entry& LoginThrottle::entry(const std::string& key, Clock::time_point t)
{
    Entry& e = entries_[key];
    if (e.locked_until && *e.locked_until <= t)
        e = Entry{};
    if (!e.locked_until && e.failures > 0 && t - e.first > options_.window)
        e = Entry{};
    return e;
}

void LoginThrottle::prune(Clock::time_point t)
{
    // Bounded memory under a flood of made-up names: forget what no longer counts.
    if (entries_.size() < 4096)
        return;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        const bool over = e.locked_until ? *e.locked_until <= t : t - e.first > options_.window;
        it = over ? entries_.erase(it) : std::next(it);
    }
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
        if (e.locked_until && (!until || *e.locked_until > *until))
            until = e.locked_until;
    }
    if (!until)
        return std::nullopt;
    const auto minutes =
        std::max<long long>(1, (std::chrono::duration_cast<std::chrono::seconds>(*until - t).count() + 59) / 60);
    return QString::fromUtf8(kMsgLocked).arg(minutes).toStdString();
}

std::chrono::milliseconds LoginThrottle::delay(const std::string& user, const std::string& peer)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Clock::time_point t = now();
    int failures = 0;
    for (const std::string& key : keys_of(user, peer))
        if (entries_.count(key))
            failures = std::max(failures, entry(key, t).failures);
    if (failures < options_.delay_after)
        return std::chrono::milliseconds(0);
    return std::min(options_.max_delay, options_.delay_step * (failures - options_.delay_after + 1));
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
        Entry& e = entry(key, t);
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

} // namespace pdv
