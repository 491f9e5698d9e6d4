/*
 * Turns JSON messages into bytes and back for two transports, and stores the shop key they depend
 * on. On a stream, a message is a 4-byte big-endian length followed by its JSON body, and the
 * receivers check that length before they read the body. On UDP, the body is sealed into one
 * datagram, which open_udp() opens and checks for age and repetition. TLS and datagrams use keys
 * derived from the key text under separate purposes. The make_ functions fix the members that
 * messages carry, and RefusalLog thins out repeated log lines.
 */
#include "network/protocol.h"

#include "core/settings.h"
#include "core/station_key.h"

#include <QUuid>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace pdv {

namespace {

// The stored text as a key: normalised; empty for the old shared value.
std::string usable_key(const QVariant& stored)
{
    // An invalid QVariant means nothing was stored under this name, which counts as having no key.
    if (!stored.isValid())
        return {};
    const std::string key = normalize_station_key(stored.toString().toStdString());
    // Compared in normalised form, so the old value is caught however it was written. Because it
    // reads as empty, ensure_station_key() replaces it.
    if (key == normalize_station_key(kLegacyStationToken))
        return {};
    return key;
}

void write_key(const std::string& key)
{
    auto s = open_main_settings();
    s->setValue(kStationTokenKey, QString::fromStdString(key));
    // sync() forces the write now, so that status() below reports a failed save; without it the
    // error could surface after this function had already reported success.
    s->sync();
    if (s->status() != QSettings::NoError)
        throw std::runtime_error("não foi possível gravar a chave da loja em " + s->fileName().toStdString());
    restrict_settings_to_owner(*s);
}

} // namespace

// Keeps the last derived key, so repeated connections with one key derive it once. Returns a copy,
// or nothing when the key normalises to empty.
std::optional<TlsPsk> station_tls_psk(const std::string& typed_key)
{
    // The key as both sides compare it (a terminal's typed key may differ in case or spaces).
    const std::string station_key = normalize_station_key(typed_key);
    if (station_key.empty())
        return std::nullopt;
    // Shared by all threads; the mutex is held through the derivation too, so a second caller
    // waits and then finds the result ready.
    static std::mutex m;
    static std::string cached_for;
    static TlsPsk cached;
    std::lock_guard lock(m);
    // `cached_for` is set last: if the derivation throws, the old key and the text it belongs to
    // still match.
    if (cached_for != station_key || cached.identity.empty()) {
        cached.identity = std::string(kTlsPskIdentity);
        cached.key = derive_station_key(station_key, kTlsPskPurpose);
        cached_for = station_key;
    }
    return cached;
}

// The proof is the TLS handshake itself, which needs the same pre-shared key on both ends; no
// message follows it. False covers every failure alike, so an unreachable host cannot be told from
// a wrong key.
bool station_proves_key(
    const std::string& host, uint16_t port, const std::string& station_key, std::chrono::milliseconds timeout) noexcept
{
    try {
        const std::optional<TlsPsk> psk = station_tls_psk(station_key);
        if (!psk)
            return false;
        Socket sock = Socket::tcp();
        // Connecting and the TLS handshake are each given the full `timeout`, so with 2 s the call
        // may take about 4 s.
        sock.connect(host, port, timeout);
        sock.start_tls_client(*psk, timeout);
        return true;
    } catch (...) {
        return false;
    }
}

std::string auth_token()
{
    auto s = open_main_settings();
    return usable_key(s->value(kStationTokenKey));
}

// Returns true when a key was created by this call, false when a usable one was already there.
// Throws if the new key cannot be saved.
bool ensure_station_key()
{
    if (!auth_token().empty())
        return false;
    write_key(generate_station_key());
    return true;
}

// Replaces whatever key is stored. It is saved before it is returned, so a caller does not get to
// show a key that failed to save.
std::string renew_station_key()
{
    std::string key = generate_station_key();
    write_key(key);
    return key;
}

// Returns the normalised form that was saved, which may differ from what was typed. The old shared
// value is rejected because auth_token() would read it back as no key.
std::string store_station_key(std::string_view typed)
{
    std::string key = normalize_station_key(typed);
    if (key.empty() || key == normalize_station_key(kLegacyStationToken))
        throw std::invalid_argument("chave vazia ou antiga");
    write_key(key);
    return key;
}

bool token_matches(std::string_view given, std::string_view expected)
{
    // Walk the whole of `given` whatever the lengths, so the time tells nothing about the token.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // The index wraps so that a longer `given` stays within `expected`: with 6 characters
        // against 4, index 5 is compared with index 1. The length difference has already set
        // `diff`, so such a pair cannot match.
        const unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
        diff |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ e);
    }
    // Two empty texts leave `diff` at 0; the second condition keeps a station without a key from
    // accepting an empty token.
    return diff == 0 && !expected.empty();
}

bool handshake_token_ok(const Json& handshake, std::string_view expected)
{
    if (!handshake.is_object())
        return false;
    auto it = handshake.find("token");
    if (it == handshake.end() || !it->is_string())
        return false;
    // Keys are read and typed in any case: compared as normalised.
    return token_matches(normalize_station_key(it->get_ref<const std::string&>()), normalize_station_key(expected));
}

// Strict: a missing status, one that is not a string, or "OK" in capitals counts as failure.
bool reply_ok(const Json& reply)
{
    if (!reply.is_object())
        return false;
    const auto it = reply.find("status");
    return it != reply.end() && it->is_string() && it->get_ref<const std::string&>() == "ok";
}

std::string encode_body(const Json& data)
{
    return json_dump(data);
}

// Most significant byte first, whatever the machine's own order: 300 becomes 00 00 01 2C.
std::string frame_header(std::uint32_t size)
{
    std::string h(4, '\0');
    h[0] = static_cast<char>((size >> 24) & 0xff);
    h[1] = static_cast<char>((size >> 16) & 0xff);
    h[2] = static_cast<char>((size >> 8) & 0xff);
    h[3] = static_cast<char>(size & 0xff);
    return h;
}

std::string encode_frame(const Json& data, std::size_t max_size)
{
    // Four placeholder bytes let the JSON be written straight behind them; the header is filled in
    // once the length is known, with no second copy of the body.
    std::string out(4, '\0');
    json_dump_to(data, out);
    const std::size_t body = out.size() - 4;
    // The second limit guards the cast to 32 bits below, which would otherwise cut off the length
    // when `max_size` is larger than that.
    if (body > max_size || body > 0xffffffffu)
        throw FrameTooLarge("Mensagem de " + std::to_string(body) + " bytes excede o limite de "
                            + std::to_string(max_size) + " bytes.");
    const std::string h = frame_header(static_cast<std::uint32_t>(body));
    out.replace(0, 4, h);
    return out;
}

// Each byte is widened to unsigned 32 bits before the shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign bit. 00 00 01 2C gives 256 + 44 = 300.
std::uint32_t decode_frame_length(const unsigned char header[4])
{
    return (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8)
           | std::uint32_t(header[3]);
}

Json decode_value(std::string_view body)
{
    Json out;
    std::string err;
    if (!json_try_parse(body, out, &err))
        throw FrameDecodeError("Mensagem inválida: " + err);
    return out;
}

// Like decode_value(), but the root must be an object, so callers can look up members without
// checking the type again.
Json decode_message(std::string_view body)
{
    Json out = decode_value(body);
    if (!out.is_object())
        throw FrameDecodeError("Mensagem inválida: o JSON não é um objeto.");
    return out;
}

// The frame is complete before the first byte is sent, so a message over the limit throws with
// nothing written to the stream.
void send_msg(Socket& sock, const Json& data)
{
    const std::string frame = encode_frame(data);
    sock.send_all(frame);
}

// An empty result means either `n` was 0 or the peer closed, so a caller has to rule out 0 first,
// as recv_msg() does.
std::string _recv_exactly(Socket& sock, std::size_t n)
{
    std::string buf(n, '\0');
    if (n == 0)
        return buf;
    if (!sock.recv_exact(buf.data(), n))
        return std::string();
    return buf;
}

namespace {

// Exactly `size` bytes, the bytes received so far due by `deadline_for(got)`: true when they all
// arrived, false when the peer closed; past a deadline, a time-out saying `late`.
template <class DeadlineFor>
bool recv_exact_by(Socket& sock, char* out, std::size_t size, DeadlineFor deadline_for, const char* late)
{
    std::size_t got = 0;
    while (got < size) {
        // Worked out anew on every pass, since the deadline may depend on the bytes received. Less
        // than 1 ms left truncates to 0 and counts as late, so the socket is not given a zero
        // timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_for(got) - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw SocketError(SocketError::Kind::TimedOut, 0, late);
        // The wait is limited to the time left, not a fixed span, so a peer sending one byte at a
        // time does not renew its allowance.
        sock.set_recv_timeout(left);
        const std::optional<std::size_t> n = sock.recv_some(out + got, size - got);
        if (!n)
            throw SocketError(SocketError::Kind::TimedOut, 0, late);
        if (*n == 0)
            return false;
        got += *n;
    }
    return true;
}

// Exactly `size` bytes before `deadline`.
bool recv_exact_until(Socket& sock, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    return recv_exact_by(
        sock, out, size, [deadline](std::size_t) { return deadline; }, "prazo do quadro esgotado");
}

// Exactly `size` bytes, the body's bytes from `offset` on, each by the time the pace allows it
// (and before `deadline`).
bool recv_exact_paced(Socket& sock, char* out, std::size_t size, std::size_t offset, const FrameBounds& bounds)
{
    // Precondition: `bounds.pace` is set; recv_msg_bounded() checks it before calling.
    const FrameBounds::Pace& pace = *bounds.pace;
    // A rate of 0 is raised to 1 to avoid dividing by zero below.
    const std::size_t rate = std::max<std::size_t>(1, pace.bytes_per_second);
    const auto deadline_for = [&](std::size_t got) {
        // The byte being waited for is the one after those received, counted from the start of the
        // body, hence the 1.
        const std::size_t due_bytes = offset + got + 1;
        // Whole seconds and the remainder are converted apart, which keeps the multiplication
        // small without losing milliseconds. At 1024 bytes/s, byte 2561 is due after 2 * 1000 +
        // 513 * 1000 / 1024 = 2500 ms, plus the grace.
        const auto due =
            std::chrono::milliseconds(static_cast<long long>(due_bytes / rate * 1000 + due_bytes % rate * 1000 / rate));
        std::chrono::steady_clock::time_point deadline = pace.start + pace.grace + due;
        if (bounds.deadline && *bounds.deadline < deadline)
            deadline = *bounds.deadline;
        return deadline;
    };
    return recv_exact_by(sock, out, size, deadline_for, "quadro abaixo do ritmo mínimo");
}

} // namespace

// Receives one frame under optional limits: a fixed deadline for all of it and a minimum pace for
// the body. With neither set, reads wait as the socket itself is configured.
Json recv_msg_bounded(Socket& sock, std::size_t max_size, const FrameBounds& bounds)
{
    unsigned char header[4];
    const bool whole = bounds.deadline
                           ? recv_exact_until(sock, reinterpret_cast<char*>(header), sizeof header, *bounds.deadline)
                           : sock.recv_exact(header, sizeof header);
    if (!whole)
        throw ConnectionClosed(kClosedByPeer);
    const std::uint32_t len = decode_frame_length(header);
    // No JSON value is empty, so a zero length is treated as a broken stream and not handed to the
    // parser.
    if (len == 0)
        throw ConnectionClosed(kClosedInPayload);
    if (len > max_size)
        throw FrameTooLarge(
            "Quadro de " + std::to_string(len) + " bytes excede o limite de " + std::to_string(max_size) + " bytes.");
    // Runs once per frame, after the length has passed the limits and before any body byte is
    // read; if it throws, the body stays unread.
    if (bounds.before_body)
        bounds.before_body(len);
    std::string body;
    body.reserve(len); // pages are touched only as the bytes arrive
    while (body.size() < len) {
        // The body grows piece by piece, so an announced length alone does not fill memory. With
        // pieces of 4 bytes and a length of 10, the reads are 4, 4 and 2 at offsets 0, 4 and 8.
        const std::size_t n = std::min<std::size_t>(kFramePiece, len - body.size());
        const std::size_t at = body.size();
        body.resize(at + n);
        // `at` goes along as the offset so that the pace runs over the whole body and does not
        // restart with each piece. The paced reader applies the fixed deadline itself.
        const bool arrived = bounds.pace       ? recv_exact_paced(sock, body.data() + at, n, at, bounds)
                             : bounds.deadline ? recv_exact_until(sock, body.data() + at, n, *bounds.deadline)
                                               : sock.recv_exact(body.data() + at, n);
        if (!arrived)
            throw ConnectionClosed(kClosedInPayload);
    }
    return decode_message(body);
}

Json recv_msg(Socket& sock, std::size_t max_size)
{
    unsigned char header[4];
    if (!sock.recv_exact(header, sizeof header))
        throw ConnectionClosed(kClosedByPeer);
    const std::uint32_t len = decode_frame_length(header);
    if (len == 0)
        throw ConnectionClosed(kClosedInPayload);
    if (len > max_size)
        throw FrameTooLarge(
            "Quadro de " + std::to_string(len) + " bytes excede o limite de " + std::to_string(max_size) + " bytes.");
    const std::string body = _recv_exactly(sock, len);
    // The length is known to be above 0 here, so an empty body can only mean that the peer closed.
    if (body.empty())
        throw ConnectionClosed(kClosedInPayload);
    return decode_message(body);
}

// Keeps the key for the last text asked for and returns a copy, so callers may use it after the
// lock is released. Alternating between two texts derives the key each time.
std::optional<KeyBytes> DatagramKeys::get(std::string_view station_key)
{
    if (station_key.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> g(m_);
    if (!has_ || !token_matches(station_key, text_)) {
        key_ = derive_station_key(station_key, kDatagramPurpose);
        text_.assign(station_key);
        has_ = true;
    }
    return key_;
}

std::string seal_message(const KeyBytes& key, const Json& data)
{
    const std::string body = encode_body(data);
    // The limit applies to the sealed size, so the overhead counts as well; checking here means
    // that send_udp() throws before anything is sent.
    if (body.size() + kSealOverhead > UDP_BUFFER_SIZE)
        throw FrameTooLarge(
            "Mensagem de " + std::to_string(body.size()) + " bytes grande demais para um datagrama UDP.");
    return seal_datagram(key, body);
}

void send_udp(Socket& sock, const SocketAddress& addr, const Json& data, const KeyBytes& key)
{
    sock.send_to(seal_message(key, data), addr);
}

// Fills either `payload` or `refusal`. The checks go from opening the datagram to its time and
// then to repetition, so nothing unauthenticated reaches the replay window.
OpenedUdp open_udp(const std::optional<KeyBytes>& key, ReplayWindow& window, std::string_view datagram,
    std::chrono::system_clock::time_point now, std::optional<std::chrono::system_clock::time_point> not_before)
{
    OpenedUdp out;
    if (!key) {
        out.refusal = "sem chave da loja configurada";
        return out;
    }
    std::optional<OpenedDatagram> d = open_datagram(*key, datagram);
    if (!d) {
        out.refusal = "não abre com a chave da loja";
        return out;
    }
    // The window extends both ways, because the two clocks may differ: if it were 30 s, a datagram
    // stamped 31 s ago and one stamped 31 s ahead would both be refused.
    if (d->sent < now - kDatagramWindow || d->sent > now + kDatagramWindow) {
        out.refusal = "fora do prazo de " + std::to_string(kDatagramWindow.count()) + " s (confira o relógio)";
        return out;
    }
    // A station that has just started has an empty replay window and could not recognise a
    // datagram accepted before the restart; this limit refuses it by its time.
    if (not_before && d->sent < *not_before) {
        out.refusal = "anterior ao início da estação";
        return out;
    }
    // Last of the checks, because accepting also records the datagram: one refused above leaves no
    // trace in the window.
    if (!window.accept(*d, now)) {
        out.refusal = "repetido";
        return out;
    }
    out.payload = std::move(d->payload);
    return out;
}

// A capacity of 0 is raised to 1, so at least one source can have an entry of its own.
RefusalLog::RefusalLog(std::chrono::milliseconds period, std::size_t capacity)
    : period_(period)
    , capacity_(std::max<std::size_t>(1, capacity))
{
}

// Returns how many lines were held back since the last one logged, or nothing if this one is held
// back too. With a period of 60 s, calls at 0, 10, 20 and 65 s give 0, nothing, nothing and 2.
// `fresh` skips the time test for an entry not yet used. The caller holds `m_`.
std::optional<std::uint64_t> RefusalLog::due_entry(Entry& e, bool fresh, std::chrono::steady_clock::time_point now)
{
    if (!fresh && now - e.logged_at < period_) {
        ++e.unlogged;
        return std::nullopt;
    }
    const std::uint64_t skipped = e.unlogged;
    e.logged_at = now;
    e.unlogged = 0;
    return skipped;
}

std::optional<std::uint64_t> RefusalLog::due(const std::string& source, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_);
    auto it = entries_.find(source);
    if (it != entries_.end())
        return due_entry(it->second, false, now);
    if (entries_.size() >= capacity_) {
        // Sources quiet for a whole period need no memory: their next line is due anyway.
        for (auto e = entries_.begin(); e != entries_.end();)
            e = now - e->second.logged_at >= period_ ? entries_.erase(e) : std::next(e);
    }
    // Still full after the clean-up: sources without an entry share `others_`, so the map stays
    // within its capacity. They are then limited together, and the count covers them all.
    if (entries_.size() >= capacity_) {
        const bool fresh = !others_used_;
        others_used_ = true;
        return due_entry(others_, fresh, now);
    }
    return due_entry(entries_[source], true, now);
}

// Returns the text to print, or nothing while the source is still within its period; the caller
// does the printing.
std::optional<std::string> RefusalLog::line(
    const std::string& source, const std::string& text, std::chrono::steady_clock::time_point now)
{
    const std::optional<std::uint64_t> skipped = due(source, now);
    if (!skipped)
        return std::nullopt;
    if (*skipped == 0)
        return text + ".";
    return text + "; mais " + std::to_string(*skipped) + " desta origem desde o último aviso.";
}

std::size_t RefusalLog::remembered() const
{
    std::lock_guard<std::mutex> g(m_);
    return entries_.size();
}

// A random UUID in lower case without braces, 36 characters long.
std::string new_request_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

Json make_tcp_handshake(const std::string& token, const std::string& terminal_id, const std::string& secret)
{
    Json j = Json::object();
    j["token"] = token;
    j["terminal_id"] = terminal_id;
    if (!secret.empty())
        j[kTerminalSecretKey] = secret;
    j["action"] = "HANDSHAKE";
    return j;
}

// Unlike the TCP handshake it carries an `id`, which the reply repeats, since datagrams may be
// lost or arrive out of order.
Json make_udp_handshake(const std::string& id, const std::string& token, const std::string& terminal_id,
    const std::string& modo, const std::string& secret)
{
    Json j = Json::object();
    j["id"] = id;
    j["action"] = "HANDSHAKE";
    j["token"] = token;
    j["terminal_id"] = terminal_id;
    j["modo"] = modo;
    j["payload"] = Json::object();
    if (!secret.empty())
        j[kTerminalSecretKey] = secret;
    return j;
}

Json make_tcp_handshake_reply(bool accepted)
{
    Json j = Json::object();
    j["status"] = accepted ? "ok" : "error";
    j["message"] = accepted ? "Autenticado" : "Token inválido.";
    return j;
}

Json make_udp_handshake_reply(bool accepted, const Json& id, const std::string& modo, const std::string& terminal_id)
{
    Json j = Json::object();
    j["id"] = id;
    j["status"] = accepted ? "ok" : "error";
    if (accepted)
        j["message"] = std::string("Autenticado (UDP ") + (modo == "broadcast" ? "broadcast" : "unicast") + ")";
    else
        j["message"] = "Token inválido.";
    j["terminal_id"] = terminal_id;
    return j;
}

Json make_request(const std::string& id, const std::string& action, const std::string& terminal_id, const Json& payload,
    bool broadcast)
{
    Json j = Json::object();
    j["id"] = id;
    j["action"] = action;
    j["terminal_id"] = terminal_id;
    // A null payload becomes an empty object, so the receiver finds an object where the caller
    // gave nothing.
    j["payload"] = payload.is_null() ? Json::object() : payload;
    if (broadcast)
        j["modo"] = "broadcast";
    return j;
}

Json make_reply(bool ok, const Json& id, const std::string& message, const Json& data)
{
    Json j = Json::object();
    j["status"] = ok ? "ok" : "error";
    j["id"] = id;
    j["message"] = message;
    // Copied after the fixed members, so a member of `data` named "status", "id" or "message"
    // replaces the one set above. Anything that is not an object is ignored.
    if (data.is_object())
        for (auto it = data.begin(); it != data.end(); ++it)
            j[it.key()] = it.value();
    return j;
}

// An error reply with a mark that reply_not_looked_up() reads back. The UDP server uses it for
// requests turned away before they are queued, so the terminal can tell them from errors in
// carrying a request out.
Json make_gate_refusal(const Json& id, const std::string& message)
{
    Json j = make_reply(false, id, message);
    j[kNotLookedUpKey] = true;
    return j;
}

bool reply_not_looked_up(const Json& reply)
{
    if (!reply.is_object())
        return false;
    const auto it = reply.find(kNotLookedUpKey);
    // The mark has to be the boolean true; the text "true" or the number 1 does not count.
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

Json make_event(const std::string& event, const Json& payload)
{
    Json j = Json::object();
    j["event"] = event;
    j["payload"] = payload;
    return j;
}

// The presence of "event" decides, whatever its value; make_reply() adds no such member unless
// `data` brings one.
bool is_event(const Json& message)
{
    return message.is_object() && message.contains("event");
}

} // namespace pdv
