#include "processor/authoriser_grants.h"

#include <algorithm>

namespace pdv {

void AuthoriserGrants::expire(Clock::time_point now)
{
    for (auto it = by_terminal_.begin(); it != by_terminal_.end();) {
        std::erase_if(it->second, [&](const Grant& g) { return now - g.at > kLifetime; });
        it = it->second.empty() ? by_terminal_.erase(it) : std::next(it);
    }
}

void AuthoriserGrants::grant(const std::string& terminal_id, long long autorizador_id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    expire(now);
    auto& grants = by_terminal_[terminal_id];
    grants.push_back({autorizador_id, now});
    if (grants.size() > kMaxPerTerminal)
        grants.erase(grants.begin());
}

bool AuthoriserGrants::holds(const std::string& terminal_id, long long autorizador_id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    expire(now);
    auto it = by_terminal_.find(terminal_id);
    return it != by_terminal_.end() && std::any_of(it->second.begin(), it->second.end(), [&](const Grant& gr) {
        return gr.autorizador_id == autorizador_id;
    });
}

void AuthoriserGrants::consume(const std::string& terminal_id, long long autorizador_id)
{
    std::lock_guard<std::mutex> g(m_);
    auto it = by_terminal_.find(terminal_id);
    if (it == by_terminal_.end())
        return;
    auto& grants = it->second;
    auto used = std::find_if(
        grants.begin(), grants.end(), [&](const Grant& gr) { return gr.autorizador_id == autorizador_id; });
    if (used != grants.end())
        grants.erase(used);
    if (grants.empty())
        by_terminal_.erase(it);
}

} // namespace pdv
