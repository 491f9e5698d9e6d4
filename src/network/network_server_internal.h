// Pieces shared by the station server's source files (not part of its interface).
#pragma once

#include "network/network_server.h"
#include "processor/frame_writer.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace pdv {

// Requests of one connection still waiting for their replies.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
    void done()
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            --count;
        }
        cv.notify_all();
    }
};

struct NetworkServer::TcpConnection {
    std::shared_ptr<Socket> sock;
    // Every frame after the handshake goes through it (replies, inline answers, events).
    std::shared_ptr<FrameWriter> writer;
    SocketAddress peer;
    std::string terminal_id; // set once the handshake passed (guarded by workers_mutex_)
    std::string identity; // unique for the station's life: what this connection earned is bound to it
    bool holds_host_slot = false; // counted among its address's handshakes (guarded by workers_mutex_)
    bool proven = false; // its handshake proved the terminal id (the terminal's secret, or the id's first)
    std::vector<SignIn> sign_ins; // the connection thread's alone
    std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();
};

struct NetworkServer::UdpBinding {
    std::string key;
    std::string terminal_id;
    std::chrono::steady_clock::time_point visto; // last handshake or served datagram; guarded by bindings_mutex_
    std::string identity; // unique for the station's life, as a TCP connection's
    std::string host; // the source address
    bool proven = false; // its handshake proved the terminal id
    // Given with the binding's first sign-in; every later datagram must carry it.
    std::string secret;
    std::vector<SignIn> sign_ins; // guarded by bindings_mutex_
    // Answers to the latest sign-in, heartbeat and sign-out requests by id: a resend (the
    // terminal's own UDP retry) gets the same answer instead of being executed again.
    std::list<std::pair<std::string, Json>> answered; // guarded by bindings_mutex_
};

namespace server_detail {

// ('192.168.0.20', 51234)
std::string addr_pair(const SocketAddress& addr);
// The request id as the server uses it: the given text, or a fresh UUID when absent, null or "".
// A non-text id is kept as it came (for inline replies).
Json request_id(const Json& msg);
// Text form of an id for the queue and the log (JSON text for a non-text id).
std::string id_text(const Json& id);
// First 8 characters of an id's text.
std::string short_id(const Json& id);
// The queue carries ids as text: a reply to a request whose id was not text gets that id back
// as it came (a result member named `id` is left alone).
Json with_request_id(const Json& reply, const Json& id);
// The member when it is text, `fallback` when absent; other kinds give their JSON text.
std::string text_or(const Json& msg, const char* key, const std::string& fallback);

// Deepest nesting a message may have. The JSON writer and copies recurse per level, so a message
// nested deeper is refused as undecodable before anything else touches it.
inline constexpr std::size_t kMaxMessageDepth = 64;
// True when `v` nests arrays/objects deeper than `max_depth` (checked without recursion).
bool too_deep(const Json& v, std::size_t max_depth = kMaxMessageDepth);
// Throws FrameDecodeError when the message is too deep; returns it otherwise.
const Json& checked_depth(const Json& v);

} // namespace server_detail

using server_detail::addr_pair;

} // namespace pdv
