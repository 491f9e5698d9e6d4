// The station protocol's TLS: the pre-shared key (network/protocol.h) and the switch that only a
// benchmark's or a test's clear baseline turns.
#pragma once

#include "network/protocol.h"

namespace pdv {

// True only where a benchmark or test asked for the station protocol in the clear (its baseline);
// the application never does.
bool clear_station_transport() noexcept;

} // namespace pdv
