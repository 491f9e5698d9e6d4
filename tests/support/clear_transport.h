// The station protocol in the clear, for benchmarks that time TLS against it (never the app).
#pragma once

namespace pdv {

// While on, servers constructed and client connections made run without TLS.
void set_clear_station_transport_for_baseline(bool on) noexcept;

} // namespace pdv
