// The shop's station key and what is derived from it: the TLS pre-shared key of the station
// protocol's TCP connections and the sealing of its UDP datagrams (AES-256-GCM, fresh random
// nonce, replay window). Never log a key or anything derived from it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pdv {

using KeyBytes = std::array<unsigned char, 32>;

// A new random station key: 20 characters of an unambiguous alphabet in groups of four
// ("K7QM-2XHD-9RTA-WC4E-NB6P", 100 bits), easy to read out and type once on a terminal.
std::string generate_station_key();
// What a person typed: a generated key's 20 signs typed with blanks or hyphens anywhere (or none)
// give the key as shown; any other text has its blanks at both ends dropped. Letters upper-cased.
std::string normalize_station_key(std::string_view typed);

// HKDF-SHA256 of the key (as normalised) for one purpose; the purposes below never share a
// derived key.
KeyBytes derive_station_key(std::string_view station_key, std::string_view purpose);
inline constexpr std::string_view kTlsPskPurpose = "pdv station tls psk v1";
inline constexpr std::string_view kDatagramPurpose = "pdv station datagram v1";
// The TLS PSK identity both sides name (the key itself is never sent).
inline constexpr std::string_view kTlsPskIdentity = "pdv-station";

// Sealed datagram: version byte, 12-byte nonce, AES-256-GCM ciphertext of (8-byte send time in
// ms since the epoch, big-endian) + payload, 16-byte tag. The header is authenticated too.
inline constexpr std::size_t kSealOverhead = 1 + 12 + 8 + 16;

std::string seal_datagram(const KeyBytes& key, std::string_view payload);
std::string seal_datagram(const KeyBytes& key, std::string_view payload, std::chrono::system_clock::time_point sent);

struct OpenedDatagram {
    std::string payload;
    std::chrono::system_clock::time_point sent;
    std::array<unsigned char, 12> nonce;
};
// The payload when the datagram was sealed under `key` unaltered; std::nullopt otherwise.
std::optional<OpenedDatagram> open_datagram(const KeyBytes& key, std::string_view datagram);

// Datagrams already taken: one seen before, or sent more than `window` away from now, is refused.
// Thread-safe.
class ReplayWindow {
public:
    explicit ReplayWindow(std::chrono::seconds window = std::chrono::seconds(30));
    // True (and remembered) when the datagram is fresh.
    bool accept(const OpenedDatagram& d, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

private:
    struct Seen {
        std::chrono::system_clock::time_point arrived;
        std::string nonce;
    };
    std::chrono::seconds window_;
    std::mutex m_;
    std::deque<Seen> order_; // by arrival
    std::unordered_set<std::string> nonces_;
};

// Opens and checks freshness in one step: the payload of a fresh datagram under `key`.
std::optional<std::string> open_fresh_datagram(const KeyBytes& key, ReplayWindow& window, std::string_view datagram);

} // namespace pdv
