// The station protocol's TLS for test terminals and fake stations: the PSK of a test's key.
#pragma once

#include "network/station_tls.h"
#include "platform/sockets.h"

#include <chrono>
#include <string>

namespace pdv::test {

// Runs TLS with `key`'s pre-shared key on a connected socket (throws SocketError, KeyRefused for a
// key the peer does not hold).
inline void start_station_tls_client(
    Socket& sock, const std::string& key, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const std::optional<TlsPsk> psk = station_tls_psk(key);
    if (!psk)
        throw SocketError(SocketError::Kind::KeyRefused, 0, "sem chave da estação");
    sock.start_tls_client(*psk, timeout);
}

inline void start_station_tls_server(
    Socket& sock, const std::string& key, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const std::optional<TlsPsk> psk = station_tls_psk(key);
    if (!psk)
        throw SocketError(SocketError::Kind::KeyRefused, 0, "sem chave da estação");
    sock.start_tls_server(*psk, timeout);
}

} // namespace pdv::test
