// The TLS pre-shared key of the station protocol's TCP connections, derived from the station key.
#pragma once

#include "platform/sockets.h"

#include <optional>
#include <string>

namespace pdv {

// The PSK for `station_key`, normalised (derived once per key text and kept, so each handshake can
// read the current key cheaply); std::nullopt for an empty key, which never connects.
std::optional<TlsPsk> station_tls_psk(const std::string& station_key);

// True only where a benchmark or test asked for the station protocol in the clear (its baseline);
// the application never does.
bool clear_station_transport() noexcept;

} // namespace pdv
