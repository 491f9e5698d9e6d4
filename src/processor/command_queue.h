// The principal station's queue of commands for the request processor: unbounded, first in
// first out per sender, safe to push from any thread; only the processor thread takes items out.
#pragma once

#include "core/json.h"
#include "processor/handler_table.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pdv {

// Receives the one reply object of a command; called on the processor thread. It may throw (a
// broken connection): the processor logs that and goes on.
using ReplyFn = std::function<void(const Json&)>;

// One queued command.
struct Command {
    // What the command holds until it is done (a large frame's share of the frame budget);
    // declared first so it goes last, after the payload.
    std::shared_ptr<void> holds;
    std::string id; // the request id, or a fresh UUID4 text
    std::string action;
    Json payload = Json::object();
    std::string terminal_id; // a terminal's id, "PRINCIPAL_UI", or "PRINCIPAL" by default
    ReplyFn reply_fn; // empty: the command runs and nothing is sent
    std::optional<SignedInUser> operador; // the sender's signed-in user, when the caller knows it
    // The connection (or UDP binding) it came on, unique for the station's life; what that
    // connection earned (an authoriser's validation) is bound to it. Empty: the station's own.
    std::string connection;
};

class CommandQueue {
public:
    CommandQueue() = default;
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Appends a command and returns its id: `cmd_id` when given and not empty, else a new UUID4.
    // Never blocks, never refuses.
    std::string push(std::string action, Json payload, std::string terminal_id = "PRINCIPAL", ReplyFn reply_fn = {},
        std::optional<std::string> cmd_id = std::nullopt, std::optional<SignedInUser> operador = std::nullopt,
        std::string connection = {}, std::shared_ptr<void> holds = {});

    // Waits up to `timeout` for the next command and removes it; none when nothing arrived. Each
    // sender's (connection's) commands come out in their order; across senders a write comes
    // before reads, and reads take turns by sender.

    std::optional<Command> get(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

    // Commands waiting at this moment.
    std::size_t size() const;

    // Who sent a command, as the order is kept: its connection, else its terminal id.
    static std::string sender_of(const Command& c);
    // While a sender's command runs elsewhere: none of its later commands comes out of get()
    // until release(), so its replies keep their order and its reads see its own writes.
    void hold(const std::string& sender);
    void release(const std::string& sender);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_locked() const; // a command of a sender not held is waiting
    std::deque<Command> items_;
    std::set<std::string> held_;
    std::map<std::string, std::uint64_t> last_served_; // sender -> turn it was last served
    std::uint64_t turns_ = 0;
};

} // namespace pdv
