/*
 * Keeps time-stamped grants in one list per holder, guarded by one mutex. grant() appends, holds()
 * asks for an unused entry before the movement, consume() marks it once the movement is done, and
 * validated() disregards the mark. There is no timer: the calls that take a time first drop what
 * has aged out.
 */
#include "processor/authoriser_grants.h"

#include <algorithm>

namespace pdv {

void AuthoriserGrants::expire(Clock::time_point now)
{
    for (auto it = by_holder_.begin(); it != by_holder_.end();) {
        // Strictly older: a grant exactly five minutes old still counts.
        std::erase_if(it->second, [&](const Grant& g) { return now - g.at > kLifetime; });
        it = it->second.empty() ? by_holder_.erase(it) : std::next(it);
    }
}

void AuthoriserGrants::grant(const std::string& holder, long long autorizador_id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    expire(now);
    auto& grants = by_holder_[holder];
    grants.push_back({autorizador_id, now, false});
    // Entries stand in order of arrival, so the 17th pushes out the oldest, even a live one.
    if (grants.size() > kMaxPerHolder)
        grants.erase(grants.begin());
}

bool AuthoriserGrants::holds(const std::string& holder, long long autorizador_id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    expire(now);
    auto it = by_holder_.find(holder);
    return it != by_holder_.end() && std::any_of(it->second.begin(), it->second.end(), [&](const Grant& gr) {
        return gr.autorizador_id == autorizador_id && !gr.used;
    });
}

void AuthoriserGrants::consume(const std::string& holder, long long autorizador_id)
{
    std::lock_guard<std::mutex> g(m_);
    auto it = by_holder_.find(holder);
    if (it == by_holder_.end())
        return;
    auto& grants = it->second;
    // One mark per call, so two validations of the same authoriser allow two movements.
    auto used = std::find_if(
        grants.begin(), grants.end(), [&](const Grant& gr) { return gr.autorizador_id == autorizador_id && !gr.used; });
    if (used != grants.end())
        used->used = true;
}

bool AuthoriserGrants::validated(const std::string& holder, long long autorizador_id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    expire(now);
    auto it = by_holder_.find(holder);
    return it != by_holder_.end() && std::any_of(it->second.begin(), it->second.end(), [&](const Grant& gr) {
        return gr.autorizador_id == autorizador_id;
    });
}

} // namespace pdv
