#include "processor/command_queue.h"

#include "network/protocol.h"

namespace pdv {

std::string CommandQueue::push(std::string action, Json payload, std::string terminal_id, ReplyFn reply_fn,
    std::optional<std::string> cmd_id, std::optional<SignedInUser> operador, std::string connection)
{
    Command c;
    c.id = (cmd_id && !cmd_id->empty()) ? std::move(*cmd_id) : new_request_id();
    c.action = std::move(action);
    c.payload = std::move(payload);
    c.terminal_id = std::move(terminal_id);
    c.reply_fn = std::move(reply_fn);
    c.operador = std::move(operador);
    c.connection = std::move(connection);
    std::string id = c.id;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(c));
    }
    cv_.notify_one();
    return id;
}

std::optional<Command> CommandQueue::get(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
        return std::nullopt;
    Command c = std::move(items_.front());
    items_.pop_front();
    return c;
}

std::size_t CommandQueue::size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace pdv
