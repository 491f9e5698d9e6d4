#include "network/station_tls.h"

#include <atomic>

namespace pdv {

namespace {

std::atomic<bool> g_clear_transport{false};

} // namespace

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
