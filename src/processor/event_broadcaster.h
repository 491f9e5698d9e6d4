// Keeps the TCP connections of the terminals that passed the handshake, one per terminal id, and
// pushes event messages to all of them as length-prefixed frames. Each frame is queued on the
// connection's FrameWriter, so a broadcast never waits on a socket; a terminal whose writer has
// closed (queue full, send time-out, connection gone) is dropped.
#pragma once

#include "core/json.h"
#include "platform/sockets.h"
#include "network/protocol.h"
#include "processor/frame_writer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pdv {

// Writes one frame holding `data` to `sock` (the station protocol's send_msg); throws on failure.
void _send_framed(Socket& sock, const Json& data);

class EventBroadcaster {
public:
    // `send_timeout`: how long one frame may wait for a terminal to take it.
    explicit EventBroadcaster(std::chrono::milliseconds send_timeout = SEND_TIMEOUT)
        : send_timeout_(send_timeout)
    {
    }
    EventBroadcaster(const EventBroadcaster&) = delete;
    EventBroadcaster& operator=(const EventBroadcaster&) = delete;

    // Maps the id to this connection's writer, replacing (in place) any connection registered
    // under it.
    void register_terminal(const std::string& terminal_id, std::shared_ptr<FrameWriter> writer);
    // The same for a bare socket: a writer of its own is made for it, with the send time-out.
    void register_terminal(const std::string& terminal_id, std::shared_ptr<Socket> sock);
    // Removes the id's entry whatever connection it holds.
    void unregister(const std::string& terminal_id);
    // Removes the id's entry only while it still holds `sock` (a newer connection under the same
    // id is kept). Logs the removal line either way.
    void unregister(const std::string& terminal_id, const Socket* sock);

    // Queues {event, payload} on every registered connection, in registry order. A connection
    // that refuses it (closed, or closed now for a full queue) is dropped (only that
    // registration); the others still receive the event. Broadcasts are serialised, so every
    // terminal sees events in one order. A payload's "terminal_id" (the terminal whose write it
    // announces) reaches that terminal only; the others get the payload without it.
    // Events a connection without a sign-in receives too: the catalogue and the settings.
    static bool is_open_event(const std::string& event);
    void broadcast(const std::string& event, const Json& payload);

    // Registered terminal ids, in sending order.
    std::vector<std::string> terminals() const;

private:
    using Entry = std::pair<std::string, std::shared_ptr<FrameWriter>>;
    void remove(const std::string& terminal_id, const Socket* only);

    mutable std::mutex registry_mutex_; // guards clients_ for single changes and copies
    std::mutex fanout_mutex_; // one broadcast at a time
    std::vector<Entry> clients_;
    std::chrono::milliseconds send_timeout_;
};

} // namespace pdv
