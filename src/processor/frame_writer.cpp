#include "processor/frame_writer.h"

#include "core/console.h"
#include "core/guard.h"
#include "network/protocol.h"

#include <algorithm>
#include <stdexcept>

namespace pdv {

FrameWriter::FrameWriter(std::shared_ptr<Socket> sock, std::chrono::milliseconds send_timeout, std::string label,
    std::size_t max_frames, std::size_t max_bytes)
    : sock_(std::move(sock))
    , label_(std::move(label))
    , max_frames_(std::max<std::size_t>(1, max_frames))
    , max_bytes_(std::max<std::size_t>(1, max_bytes))
{
    if (!sock_)
        throw std::invalid_argument("FrameWriter sem conexão");
    if (send_timeout.count() > 0) {
        try {
            sock_->set_send_timeout(send_timeout);
        } catch (...) {
            // A socket that cannot take the option fails its first send and is closed then.
        }
    }
    thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter()
{
    close();
    {
        std::lock_guard g(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool FrameWriter::post(std::string frame)
{
    if (closed_.load() || sock_->is_shut_down())
        return false;
    {
        std::lock_guard g(mutex_);
        if (stop_)
            return false;
        // One frame larger than the byte bound still goes out when nothing else waits.
        if (!frames_.empty() && (frames_.size() + 1 > max_frames_ || bytes_ + frame.size() > max_bytes_)) {
            // A peer this far behind is not reading: close it rather than hold its frames.
            frames_.clear();
            bytes_ = 0;
            closed_.store(true);
        } else {
            bytes_ += frame.size();
            frames_.push_back(std::move(frame));
            cv_.notify_one();
            return true;
        }
    }
    fail("fila de envio cheia");
    return false;
}

bool FrameWriter::post_message(const Json& message)
{
    return post(encode_frame(message));
}

void FrameWriter::close() noexcept
{
    closed_.store(true);
    sock_->shutdown();
    std::lock_guard g(mutex_);
    frames_.clear();
    bytes_ = 0;
    cv_.notify_all();
}

std::size_t FrameWriter::pending() const
{
    std::lock_guard g(mutex_);
    return frames_.size();
}

void FrameWriter::fail(const char* why) noexcept
{
    const bool was_open = !sock_->is_shut_down();
    close();
    if (was_open && !label_.empty())
        guarded("", [&] {
            console_out(
                "[SERVIDOR TCP] ⚠️ " + label_ + " não recebe suas mensagens (" + why + ") — conexão encerrada.");
        });
}

void FrameWriter::run()
{
    for (;;) {
        std::string frame;
        {
            std::unique_lock lk(mutex_);
            cv_.wait(lk, [&] { return stop_ || !frames_.empty(); });
            if (frames_.empty())
                return; // stopped
            frame = std::move(frames_.front());
            frames_.pop_front();
            bytes_ -= frame.size();
        }
        if (closed_.load())
            continue; // drop what remains until stopped
        try {
            sock_->send_all(frame); // bounded by the socket's send time-out
        } catch (const SocketError& e) {
            // The stream may hold a partial frame now: the connection is of no further use.
            if (e.kind() == SocketError::Kind::TimedOut)
                fail("tempo de envio esgotado");
            else
                close();
        } catch (...) {
            close();
        }
    }
}

} // namespace pdv
