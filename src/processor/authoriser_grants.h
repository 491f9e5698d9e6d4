// Authorisers validated with a password ("VALIDAR_AUTORIZADOR") by one holder: the connection (or
// UDP binding) that sent the check, never a terminal id another connection could present. Each
// grant allows one cash movement by that holder naming that authoriser, within five minutes; a
// grant used so still names its authoriser in that holder's counter log until it expires.
// Thread-safe.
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
    static constexpr std::size_t kMaxPerHolder = 16;

    void grant(const std::string& holder, long long autorizador_id, Clock::time_point now = Clock::now());
    // True when a live, unused grant exists; the grant stays until consume().
    bool holds(const std::string& holder, long long autorizador_id, Clock::time_point now = Clock::now());
    // Marks one such grant used.
    void consume(const std::string& holder, long long autorizador_id);
    // True when the holder validated this authoriser within the lifetime, used or not.
    bool validated(const std::string& holder, long long autorizador_id, Clock::time_point now = Clock::now());

private:
    struct Grant {
        long long autorizador_id;
        Clock::time_point at;
        bool used = false;
    };
    void expire(Clock::time_point now); // caller holds m_

    std::mutex m_;
    std::map<std::string, std::vector<Grant>> by_holder_;
};

} // namespace pdv
