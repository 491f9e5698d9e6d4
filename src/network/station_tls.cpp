#include "network/station_tls.h"

#include "core/station_key.h"

#include <atomic>
#include <mutex>

namespace pdv {

namespace {

std::atomic<bool> g_clear_transport{false};

} // namespace

std::optional<TlsPsk> station_tls_psk(const std::string& typed_key)
{
    // The key as both sides compare it (a terminal's typed key may differ in case or spaces).
    const std::string station_key = normalize_station_key(typed_key);
    if (station_key.empty())
        return std::nullopt;
    static std::mutex m;
    static std::string cached_for;
    static TlsPsk cached;
    std::lock_guard lock(m);
    if (cached_for != station_key || cached.identity.empty()) {
        cached.identity = std::string(kTlsPskIdentity);
        cached.key = derive_station_key(station_key, kTlsPskPurpose);
        cached_for = station_key;
    }
    return cached;
}

bool clear_station_transport() noexcept
{
    return g_clear_transport.load();
}

// Declared only in tests/support/clear_transport.h: benchmarks and tests that time the clear
// transport as a baseline. Nothing under src/ calls it.
void set_clear_station_transport_for_baseline(bool on) noexcept
{
    g_clear_transport.store(on);
}

} // namespace pdv
