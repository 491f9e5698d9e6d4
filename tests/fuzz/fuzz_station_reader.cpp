// libFuzzer target for the station protocol's reader: the input is the byte stream of one TCP
// connection (the first frame read under the handshake limit, the rest under the frame limit)
// and, whole, one UDP datagram. Every decoded message goes through the server's envelope readers
// and must survive a write/read round trip unchanged.
#include "core/json.h"
#include "network/network_server_internal.h"
#include "network/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace pdv;

namespace {

void exercise(const Json& msg)
{
    // The server refuses deeper messages before touching them (the writer recurses per level).
    if (!msg.is_object() || server_detail::too_deep(msg))
        return;
    (void)handshake_token_ok(msg, "fuzz-token-01234567");
    const Json id = server_detail::request_id(msg);
    (void)server_detail::short_id(id);
    (void)server_detail::text_or(msg, "action", std::string());
    (void)server_detail::text_or(msg, "terminal_id", "UDP_127.0.0.1");
    (void)server_detail::text_or(msg, "modo", std::string());
    (void)is_event(msg);
    // What the reader accepted, the writer must write, and reading that back gives it again.
    const std::string body = encode_body(msg);
    if (decode_message(body) != msg)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    std::size_t pos = 0;
    bool first = true;
    while (size - pos >= 4) {
        const std::uint32_t len = decode_frame_length(data + pos);
        pos += 4;
        const std::size_t cap = first ? MAX_HANDSHAKE_FRAME_SIZE : MAX_FRAME_SIZE;
        if (len == 0 || len > cap || size - pos < len)
            break; // the connection ends here
        try {
            exercise(decode_message(in.substr(pos, len)));
        } catch (const FrameDecodeError&) {
            break;
        }
        pos += len;
        first = false;
    }

    if (size <= UDP_BUFFER_SIZE) {
        try {
            exercise(decode_value(in));
        } catch (const FrameDecodeError&) {
        }
    }
    return 0;
}
