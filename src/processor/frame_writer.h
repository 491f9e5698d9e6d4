// The one writer of a terminal's TCP connection once its handshake is done: replies (from the
// request processor and the connection's own thread) and events are queued as whole frames and
// written by a thread of its own, in the order they were queued, so no caller ever waits on the
// socket. A connection whose queue is full, or whose frame is not taken within the socket's send
// time-out, is shut down; every later frame is refused.
#pragma once

#include "core/json.h"
#include "platform/sockets.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pdv {

class FrameWriter {
public:
    static constexpr std::size_t kDefaultMaxFrames = 512;
    static constexpr std::size_t kDefaultMaxBytes = 48u * 1024u * 1024u;

    // Gives `sock` the send time-out (zero leaves the socket's own) and starts the writer thread.
    // `label` names the connection in the console line written when it is closed for not reading.
    FrameWriter(std::shared_ptr<Socket> sock, std::chrono::milliseconds send_timeout, std::string label = {},
        std::size_t max_frames = kDefaultMaxFrames, std::size_t max_bytes = kDefaultMaxBytes);
    // Shuts the connection down and waits for the writer thread.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues one encoded frame; false (nothing queued) when the connection is closed or gets
    // closed now because the queue is full.
    bool post(std::string frame);
    // Encodes `message` as one frame and queues it; FrameTooLarge passes to the caller.
    bool post_message(const Json& message);

    // Shuts the connection down; queued frames are dropped.
    void close() noexcept;
    bool closed() const noexcept { return closed_.load(); }

    // Whether the connection receives every event, or only the catalogue and settings events that
    // a terminal's screens need before anyone signs in (EventBroadcaster::is_open_event).
    void set_all_events(bool on) noexcept { all_events_.store(on); }
    bool all_events() const noexcept { return all_events_.load(); }

    Socket& socket() const { return *sock_; }
    const std::shared_ptr<Socket>& socket_ptr() const { return sock_; }
    // Frames waiting at the moment of the call.
    std::size_t pending() const;

private:
    void run();
    void fail(const char* why) noexcept;

    std::shared_ptr<Socket> sock_;
    std::string label_;
    std::size_t max_frames_;
    std::size_t max_bytes_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> frames_;
    std::size_t bytes_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> all_events_{true};
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pdv
