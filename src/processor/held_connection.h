// A thread's database connection kept open from one command to the next, so that a command does
// not pay for opening the file, reading its schema and attaching the sales search index each
// time. A thread installs a HeldConnection for its life; each command borrows the connection with
// lend() and gives it back when its lease ends, its transaction rolled back if still open. The
// connection never leaves the thread that holds it. A thread with none installed (or one that
// borrows twice) gets a connection of its own for the command, closed when the lease ends.
#pragma once

#include "database/connection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pdv {

class HeldConnection;

// Ends a lease: gives the connection back to its holder, or closes it.
struct ConnectionGiveBack {
    HeldConnection* holder = nullptr;
    void operator()(Connection* conn) const;
};
using ConnectionLease = std::unique_ptr<Connection, ConnectionGiveBack>;

class HeldConnection {
public:
    // Installed on the calling thread for `owner`'s commands on `path`, until destroyed.
    HeldConnection(const void* owner, std::string path);
    // Closes the connection (on the thread that holds it) and uninstalls.
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    // Closes the held connection now; the next lend() opens a new one.
    void drop();

    // A connection on `path` for one command of `owner`, in WAL mode with foreign keys enforced
    // when `for_writes`. The held one when this thread holds one for them, opened again when it
    // was opened before `generation` changed (the file may have been replaced meanwhile).
    static ConnectionLease lend(const void* owner, const std::string& path, std::uint64_t generation, bool for_writes);

private:
    friend struct ConnectionGiveBack;
    void give_back(Connection* conn);

    const void* owner_;
    std::string path_;
    std::unique_ptr<Connection> conn_;
    std::uint64_t generation_ = 0;
    bool for_writes_ = false; // WAL mode and foreign keys set on conn_
    bool lent_ = false;
    HeldConnection* previous_; // the thread's holder before this one
};

// Ends the lease at once (the processor's commands end theirs this way).
void close_quietly(ConnectionLease& conn);

} // namespace pdv
