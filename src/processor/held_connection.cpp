/*
 * Lends a thread's open database connection to one command at a time. lend() finds the thread's
 * current holder through a thread-local pointer and moves the connection into a lease, whose
 * deleter hands it to give_back() to be rolled back and kept, or closes it. A lease must end on
 * its own thread and before its holder is destroyed, because the deleter keeps a raw pointer to
 * that holder.
 */
#include "processor/held_connection.h"

#include <utility>

namespace pdv {
namespace {

thread_local HeldConnection* t_holder = nullptr;

// This can run from a lease's deleter while another exception unwinds, so an error from close() is
// swallowed and the object is still deleted.
void close_and_delete(Connection* conn)
{
    try {
        conn->close();
    } catch (...) {
    }
    delete conn;
}

void set_up_for_writes(Connection& conn)
{
    conn.set_wal();
    conn.set_foreign_keys(true);
}

} // namespace

void ConnectionGiveBack::operator()(Connection* conn) const
{
    if (!conn)
        return;
    if (holder)
        holder->give_back(conn);
    else
        close_and_delete(conn);
}

HeldConnection::HeldConnection(const void* owner, std::string path)
    : owner_(owner)
    , path_(std::move(path))
    , previous_(t_holder)
{
    t_holder = this;
}

HeldConnection::~HeldConnection()
{
    drop();
    // Holders nest: each restores the one it replaced, so they must be destroyed in reverse order
    // of creation.
    t_holder = previous_;
}

void HeldConnection::drop()
{
    if (conn_)
        close_and_delete(conn_.release());
    for_writes_ = false;
}

ConnectionLease HeldConnection::lend(
    const void* owner, const std::string& path, std::uint64_t generation, bool for_writes)
{
    HeldConnection* h = t_holder;
    if (!h || h->owner_ != owner || h->path_ != path || h->lent_) {
        auto conn = std::make_unique<Connection>(path);
        if (for_writes)
            set_up_for_writes(*conn);
        return ConnectionLease(conn.release(), ConnectionGiveBack{});
    }
    if (h->conn_ && h->generation_ != generation)
        h->drop();
    if (!h->conn_) {
        h->conn_ = std::make_unique<Connection>(path);
        h->generation_ = generation;
    }
    if (for_writes && !h->for_writes_) {
        try {
            set_up_for_writes(*h->conn_);
        } catch (...) {
            // The setup may be half applied, so the connection is discarded and the next lend()
            // opens a new one.
            h->drop();
            throw;
        }
        h->for_writes_ = true;
    }
    // While this is set, a second lend() on the thread opens a separate connection instead of
    // finding conn_ empty and refilling it.
    h->lent_ = true;
    return ConnectionLease(h->conn_.release(), ConnectionGiveBack{h});
}

void HeldConnection::give_back(Connection* conn)
{
    lent_ = false;
    // What the command left open is undone; a connection that cannot be brought back to no
    // transaction is not kept.
    try {
        conn->rollback();
    } catch (...) {
    }
    // Starts as false so that an in_transaction() that throws is treated like a transaction still
    // open.
    bool idle = false;
    try {
        idle = !conn->in_transaction();
    } catch (...) {
    }
    if (!idle) {
        close_and_delete(conn);
        for_writes_ = false;
        return;
    }
    // for_writes_ keeps its value, so the next write on this connection skips the setup.
    conn_.reset(conn);
}

void close_quietly(ConnectionLease& conn)
{
    conn.reset();
}

} // namespace pdv
