// The station protocol: constants, the length-prefixed TCP frame and the sealed UDP datagram (with
// the reader limits), the station token, and builders of every message kind. Shared by the station
// server, the station client, the event broadcaster and discovery.
#pragma once

#include "core/json.h"
#include "core/station_key.h"
#include "platform/sockets.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pdv {

// --- Constants ---------------------------------------------------------------------------------

inline constexpr std::uint16_t TCP_PORT = 5005;
inline constexpr std::uint16_t UDP_PORT = 5006;
inline constexpr std::uint16_t DISCOVERY_PORT = 37020;
inline constexpr double UDP_ACK_TIMEOUT = 3.0; // seconds per UDP send
inline constexpr int UDP_MAX_RETRIES = 3; // UDP sends of one request, the first included
inline constexpr std::size_t UDP_BUFFER_SIZE = 65507; // every UDP receive; the largest datagram

// Reader limits: a longer frame ends the connection before anything is allocated.
inline constexpr std::size_t MAX_FRAME_SIZE = 16u * 1024u * 1024u;
inline constexpr std::size_t MAX_HANDSHAKE_FRAME_SIZE = 64u * 1024u;
// What a terminal takes from the principal station once its TLS proved the key, and what the
// station writes to it: room for a catalogue of 200,000 products (about 280 bytes each, more with
// long names). Frames to the principal station keep MAX_FRAME_SIZE.
inline constexpr std::size_t MAX_REPLY_FRAME_SIZE = 96u * 1024u * 1024u;
// Every write to a terminal's connection: a frame not taken within this time fails.
inline constexpr std::chrono::milliseconds SEND_TIMEOUT{5000};

// --- Station token -------------------------------------------------------------------------------

// Main-store key of the station token: the shop's own key (core/station_key.h), made by the
// principal station and typed once on each terminal.
inline constexpr const char* kStationTokenKey = "token_estacao";
// The value every installation once shared. It connects nowhere: a stored copy counts as no key
// (the principal station replaces it with a key of its own).
inline constexpr std::string_view kLegacyStationToken = "zelvorin-pdv-lan-01";

// The station token (AUTH_TOKEN): the main store's `token_estacao`, normalised
// (normalize_station_key); empty when there is none or it is the old shared value. Read at
// every use, so a new key takes effect at once. Never log it.
std::string auth_token();
// The TLS pre-shared key of the station protocol's TCP connections for `station_key`, normalised
// (derived once per key text and kept, so each handshake can read the current key cheaply);
// std::nullopt for an empty key, which never connects.
std::optional<TlsPsk> station_tls_psk(const std::string& station_key);
// True when a station at host:port completes a TLS handshake with `station_key` within `timeout`
// (the connection is then closed; nothing of the protocol is sent). Never throws.
bool station_proves_key(
    const std::string& host, uint16_t port, const std::string& station_key, std::chrono::milliseconds timeout) noexcept;
// The principal station's key at its start: a new key is made and stored when the stored one is
// absent, empty or the old shared value. True when it made one. Throws std::runtime_error when
// the store cannot be written.
bool ensure_station_key();
// Makes, stores and returns a new key (the terminals must then be given it). Throws
// std::runtime_error when the store cannot be written.
std::string renew_station_key();
// Stores a key typed on a terminal, normalised, and returns it. Throws std::invalid_argument
// when nothing is left after normalising, std::runtime_error when the store cannot be written.
std::string store_station_key(std::string_view typed);
// Exact comparison in time independent of where the texts differ.
bool token_matches(std::string_view given, std::string_view expected);
// The handshake's `token` member against auth_token(); a missing or non-text member never matches.
bool handshake_token_ok(const Json& handshake, std::string_view expected);

// True when a reply's `status` is the text "ok" (anything else, or no object, is a refusal).
bool reply_ok(const Json& reply);

// --- Failures ------------------------------------------------------------------------------------

// The peer closed the connection before a whole frame arrived (a quiet end of the connection).
class ConnectionClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The frame's payload is not valid UTF-8, not JSON, or not a JSON object.
class FrameDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A frame (or datagram) beyond the limit, on reading or writing.
class FrameTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kClosedByPeer = "Conexão encerrada pelo par.";
inline constexpr const char* kClosedInPayload = "Conexão encerrada durante o payload.";

// --- Pure encoding -------------------------------------------------------------------------------

// The JSON text as the protocol writes it (ASCII only, members in order, ", " and ": ").
std::string encode_body(const Json& data);
// 4-byte big-endian length followed by the body. Throws FrameTooLarge beyond `max_size`.
std::string encode_frame(const Json& data, std::size_t max_size = MAX_FRAME_SIZE);
// Header of a frame for a body of `size` bytes.
std::string frame_header(std::uint32_t size);
// Length carried by a 4-byte header.
std::uint32_t decode_frame_length(const unsigned char header[4]);
// Parses a frame payload or a datagram: UTF-8 JSON that must be an object (FrameDecodeError).
Json decode_message(std::string_view body);
// Parses any JSON value (a datagram whose value is not an object is the caller's case).
Json decode_value(std::string_view body);

// --- Socket functions ----------------------------------------------------------------------------

// Writes one frame with one whole-buffer send under the socket's write lock. Failures of the
// socket pass to the caller (SocketError; a send time-out is SocketError TimedOut).
void send_msg(Socket& sock, const Json& data);
// Reads one frame: ConnectionClosed with kClosedByPeer / kClosedInPayload (also for length 0),
// FrameTooLarge beyond `max_size` (nothing allocated), FrameDecodeError, SocketError.
Json recv_msg(Socket& sock, std::size_t max_size = MAX_FRAME_SIZE);
// Bounds of one frame read: the whole frame must arrive before `deadline` (SocketError TimedOut
// otherwise, however slowly it trickles), and `before_body(length)` runs once the length is known
// and before the body is allocated (it may wait for room, or throw to refuse the frame).
// The body's memory is reserved at once but filled (made resident) piece by piece as its bytes
// arrive; `deadline` is read again after before_body, which may set one for the body.
inline constexpr std::size_t kFramePiece = 1024 * 1024;
struct FrameBounds {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::function<void(std::size_t)> before_body;
    // A body that must keep pace (read after before_body, like `deadline`): byte n of the body
    // must have arrived by start + grace + n / bytes_per_second, so a body that falls behind is
    // cut as soon as it is behind, not only at the end of its whole time.
    struct Pace {
        std::chrono::steady_clock::time_point start;
        std::chrono::milliseconds grace{0};
        std::size_t bytes_per_second = 1;
    };
    std::optional<Pace> pace;
};
Json recv_msg_bounded(Socket& sock, std::size_t max_size, const FrameBounds& bounds);
// Exactly n bytes, or the empty string when the peer closed first. Socket failures pass on.
std::string _recv_exactly(Socket& sock, std::size_t n);

// --- Sealed datagrams ----------------------------------------------------------------------------

// Every datagram of the station protocol (requests, replies, the beacon) is the JSON text sealed
// under derive_station_key(station key, kDatagramPurpose); nothing travels in the clear.

// Datagrams sent further than this from the receiver's clock, or seen before within it, are refused.
inline constexpr std::chrono::seconds kDatagramWindow{30};

// The datagram key of a station key, derived again only when the key text changes (a new key
// takes effect at the next datagram). Thread-safe.
class DatagramKeys {
public:
    // std::nullopt for an empty key: nothing can be sealed or opened.
    std::optional<KeyBytes> get(std::string_view station_key);

private:
    std::mutex m_;
    std::string text_;
    KeyBytes key_{};
    bool has_ = false;
};

// The datagram's bytes: `data` as JSON text, sealed. Throws FrameTooLarge beyond UDP_BUFFER_SIZE.
std::string seal_message(const KeyBytes& key, const Json& data);
// One sealed datagram holding the JSON text. Throws FrameTooLarge beyond UDP_BUFFER_SIZE bytes,
// and SocketError for a failed send.
void send_udp(Socket& sock, const SocketAddress& addr, const Json& data, const KeyBytes& key);

// A received datagram: its payload when it opens under `key` and is fresh in `window`; otherwise
// why it was refused (Portuguese, for the console; never holds key material).
struct OpenedUdp {
    std::optional<std::string> payload;
    std::string refusal;
};
// `not_before`: datagrams sealed earlier (before the receiver's start, outside the memory of its
// window) are refused too.
OpenedUdp open_udp(const std::optional<KeyBytes>& key, ReplayWindow& window, std::string_view datagram,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::optional<std::chrono::system_clock::time_point> not_before = std::nullopt);

// Console lines about refused datagrams: at most one per source and period. At most `capacity`
// sources are remembered at once; beyond them, the sources not remembered share one line per
// period. Thread-safe.
class RefusalLog {
public:
    explicit RefusalLog(std::chrono::milliseconds period = std::chrono::minutes(1), std::size_t capacity = 256);
    // When a line for `source` is due: the number of its datagrams refused without a line since
    // the last one (the line is then counted as written). std::nullopt: stay silent.
    std::optional<std::uint64_t> due(
        const std::string& source, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // due() as a console line: `text`, then the count of silent refusals when there were any.
    std::optional<std::string> line(const std::string& source, const std::string& text,
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    std::size_t remembered() const;

private:
    struct Entry {
        std::chrono::steady_clock::time_point logged_at;
        std::uint64_t unlogged = 0;
    };
    std::optional<std::uint64_t> due_entry(Entry& e, bool fresh, std::chrono::steady_clock::time_point now);

    std::chrono::milliseconds period_;
    std::size_t capacity_;
    mutable std::mutex m_;
    std::unordered_map<std::string, Entry> entries_;
    Entry others_;
    bool others_used_ = false;
};

// --- Messages ------------------------------------------------------------------------------------

// A new request id: random UUID version 4, 36-character lower-case text.
std::string new_request_id();

// {token, terminal_id, action "HANDSHAKE"}
// `secret`: the terminal's own secret the principal station gave it (kTerminalSecretKey), which
// proves it is the terminal that earlier connections under this id were; empty: none yet.
Json make_tcp_handshake(const std::string& token, const std::string& terminal_id, const std::string& secret = {});
// The member of a handshake and of its reply that carries the terminal's secret.
inline constexpr const char* kTerminalSecretKey = "segredo_terminal";
// The member of a UDP sign-in's reply, and of every later datagram of that binding, that carries
// the binding's own secret: only its holder speaks for the signed-in binding.
inline constexpr const char* kUdpSecretKey = "segredo_udp";
// {id, action "HANDSHAKE", token, terminal_id, modo, payload {}}, then the terminal's secret
// (kTerminalSecretKey) when it has one, as in the TCP handshake.
Json make_udp_handshake(const std::string& id, const std::string& token, const std::string& terminal_id,
    const std::string& modo, const std::string& secret = {});
// {status "ok", message "Autenticado"} or {status "error", message "Token inválido."}
Json make_tcp_handshake_reply(bool accepted);
// {id, status, message "Autenticado (UDP <mode>)" / "Token inválido.", terminal_id}
Json make_udp_handshake_reply(bool accepted, const Json& id, const std::string& modo, const std::string& terminal_id);
// {id, action, terminal_id, payload} plus modo "broadcast" when `broadcast`.
Json make_request(const std::string& id, const std::string& action, const std::string& terminal_id, const Json& payload,
    bool broadcast = false);
// {status, id, message, then every member of `data` (a same-named member replaces the entry)}.
Json make_reply(bool ok, const Json& id, const std::string& message, const Json& data = Json());
// Member of a refusal given before the request processor looked the request's id up (no sign-in,
// a paused processor, a full queue, a refused frame) and of the station client's own error
// replies: whatever the request was, this answer says nothing of what became of it.
inline constexpr const char* kNotLookedUpKey = "nao_processado";
// An error reply carrying kNotLookedUpKey true.
Json make_gate_refusal(const Json& id, const std::string& message);
// True when `reply` carries kNotLookedUpKey true.
bool reply_not_looked_up(const Json& reply);
// {event, payload}
Json make_event(const std::string& event, const Json& payload);
// True for an event message (it has the member `event`).
bool is_event(const Json& message);

} // namespace pdv
