// Authorisers a terminal validated with a password ("VALIDAR_AUTORIZADOR"): each one allows one
// cash movement from that terminal naming that authoriser, within five minutes. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pdv {

class AuthoriserGrants {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kLifetime{5};
    static constexpr std::size_t kMaxPerTerminal = 16;

    void grant(const std::string& terminal_id, long long autorizador_id, Clock::time_point now = Clock::now());
    // True when a live grant exists; the grant stays until consume().
    bool holds(const std::string& terminal_id, long long autorizador_id, Clock::time_point now = Clock::now());
    void consume(const std::string& terminal_id, long long autorizador_id);

private:
    struct Grant {
        long long autorizador_id;
        Clock::time_point at;
    };
    void expire(Clock::time_point now); // caller holds m_

    std::mutex m_;
    std::map<std::string, std::vector<Grant>> by_terminal_;
};

} // namespace pdv
