#include "processor/command_queue.h"

#include "network/protocol.h"
#include "processor/routing_sets.h"

#include <algorithm>
#include <set>

namespace pdv {

std::string CommandQueue::push(std::string action, Json payload, std::string terminal_id, ReplyFn reply_fn,
    std::optional<std::string> cmd_id, std::optional<SignedInUser> operador, std::string connection,
    std::shared_ptr<void> holds)
{
    Command c;
    c.holds = std::move(holds);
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
    if (!cv_.wait_for(lock, timeout, [this] { return ready_locked(); }))
        return std::nullopt;
    // Each sender's commands stay in their order; among the senders' oldest commands a write
    // goes first (the oldest write), then the reads in turn, the sender served longest ago first,
    // so a connection that pipelines many reads cannot hold back another's sale.
    const std::set<std::string>& writes = write_actions();
    const auto sender = &CommandQueue::sender_of;
    std::set<std::string> seen = held_;
    auto chosen = items_.end();
    bool chosen_write = false;
    std::uint64_t chosen_turn = 0;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        const std::string who = sender(*it);
        if (!seen.insert(who).second)
            continue; // not that sender's oldest
        const bool write = writes.count(it->action) > 0;
        auto served = last_served_.find(who);
        const std::uint64_t turn = served == last_served_.end() ? 0 : served->second;
        if (chosen == items_.end() || (write && !chosen_write)
            || (write == chosen_write && !write && turn < chosen_turn)) {
            chosen = it;
            chosen_write = write;
            chosen_turn = turn;
        }
        if (chosen_write)
            break; // the oldest write among the senders' heads
    }
    last_served_[sender(*chosen)] = ++turns_;
    if (last_served_.size() > 4096)
        last_served_.clear(); // senders come and go: only the order among current ones matters
    Command c = std::move(*chosen);
    items_.erase(chosen);
    return c;
}

std::string CommandQueue::sender_of(const Command& c)
{
    return c.connection.empty() ? "terminal " + c.terminal_id : c.connection;
}

bool CommandQueue::ready_locked() const
{
    if (held_.empty())
        return !items_.empty();
    return std::any_of(
        items_.begin(), items_.end(), [this](const Command& c) { return held_.count(sender_of(c)) == 0; });
}

void CommandQueue::hold(const std::string& sender)
{
    std::lock_guard lock(mutex_);
    held_.insert(sender);
}

void CommandQueue::release(const std::string& sender)
{
    {
        std::lock_guard lock(mutex_);
        held_.erase(sender);
    }
    cv_.notify_all();
}

std::size_t CommandQueue::size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace pdv
