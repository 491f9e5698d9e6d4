/*
 * Fans one event out to the registered terminals without waiting on a socket. Registration keeps
 * an ordered list of terminal ids with their FrameWriters; broadcast encodes the frames, copies
 * that list, posts to the writers and then removes the entries that refused. fanout_mutex_ is
 * taken first and spans a whole posting round, while registry_mutex_ covers only short accesses to
 * the list and is taken again by remove().
 */
#include "processor/event_broadcaster.h"

#include "core/console.h"
#include "network/protocol.h"

#include <algorithm>

namespace pdv {

void _send_framed(Socket& sock, const Json& data)
{
    send_msg(sock, data);
}

bool EventBroadcaster::is_open_event(const std::string& event)
{
    return event == "ESTOQUE_ATUALIZADO" || event == "CATEGORIAS_ATUALIZADO" || event == "FORNECEDORES_ATUALIZADO"
           || event == "CONFIGURACAO_ALTERADA";
}

void EventBroadcaster::register_terminal(const std::string& terminal_id, std::shared_ptr<Socket> sock)
{
    // A null socket passes on a null writer, because FrameWriter's constructor throws without a
    // socket. The id is still listed until a broadcast finds the null writer and drops the entry.
    std::shared_ptr<FrameWriter> writer;
    if (sock)
        writer = std::make_shared<FrameWriter>(std::move(sock), send_timeout_, terminal_id);
    register_terminal(terminal_id, std::move(writer));
}

void EventBroadcaster::register_terminal(const std::string& terminal_id, std::shared_ptr<FrameWriter> writer)
{
    {
        std::lock_guard lock(registry_mutex_);
        auto it =
            std::find_if(clients_.begin(), clients_.end(), [&](const Entry& e) { return e.first == terminal_id; });
        if (it != clients_.end())
            it->second = std::move(writer);
        else
            clients_.emplace_back(terminal_id, std::move(writer));
    }
    console_out("[BROADCASTER] Terminal registrado: " + terminal_id);
}

void EventBroadcaster::remove(const std::string& terminal_id, const Socket* only)
{
    {
        std::lock_guard lock(registry_mutex_);
        auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Entry& e) {
            return e.first == terminal_id && (only == nullptr || (e.second && e.second->socket_ptr().get() == only));
        });
        if (it != clients_.end())
            clients_.erase(it);
    }
    console_out("[BROADCASTER] Terminal removido: " + terminal_id);
}

void EventBroadcaster::unregister(const std::string& terminal_id)
{
    remove(terminal_id, nullptr);
}

void EventBroadcaster::unregister(const std::string& terminal_id, const Socket* sock)
{
    if (sock == nullptr) {
        // A null connection names no registration; log as the removal of nothing.
        console_out("[BROADCASTER] Terminal removido: " + terminal_id);
        return;
    }
    remove(terminal_id, sock);
}

void EventBroadcaster::broadcast(const std::string& event, const Json& payload)
{
    // The terminal that made the change hears its own id; the others do not learn it.
    std::string frame;
    std::string origin;
    std::string origin_frame;
    try {
        // A payload that is not an object, or whose terminal_id is not a string, takes the else
        // branch and goes out unchanged, one frame for all targets.
        auto it = payload.is_object() ? payload.find("terminal_id") : payload.end();
        if (it != payload.end() && it->is_string()) {
            origin = it->get<std::string>();
            // With {"terminal_id":"T2","n":5}, T2 is sent both fields and T1 only n. Both frames
            // are encoded before any post, so an encoding failure leaves no terminal with the
            // event.
            origin_frame = encode_frame(make_event(event, payload));
            Json others = payload;
            others.erase("terminal_id");
            frame = encode_frame(make_event(event, others));
        } else {
            frame = encode_frame(make_event(event, payload));
        }
    } catch (const std::exception& e) {
        console_out("[BROADCASTER] Evento " + event + " não enviado: " + e.what());
        return;
    }

    std::lock_guard fanout(fanout_mutex_);
    std::vector<Entry> targets;
    {
        std::lock_guard lock(registry_mutex_);
        // Posting works on a copy, since remove() locks registry_mutex_ again and one thread
        // cannot lock a std::mutex twice. The shared pointers keep the copied writers alive if
        // they are unregistered meanwhile.
        targets = clients_;
    }
    std::vector<Entry> dead;
    const bool open = is_open_event(event);
    for (const auto& [tid, writer] : targets) {
        // A null writer is not skipped here; it falls through to the next test and is dropped.
        if (writer && !open && !writer->all_events())
            continue; // no sign-in on that connection yet
        if (!writer || !writer->post(!origin.empty() && tid == origin ? origin_frame : frame))
            dead.emplace_back(tid, writer);
    }
    // Passing the socket's address lets a terminal that registered again after the copy keep its
    // new entry. The dead list still owns the old writer, so that address cannot have been reused.
    for (const auto& [tid, writer] : dead)
        remove(tid, writer ? writer->socket_ptr().get() : nullptr);
}

std::vector<std::string> EventBroadcaster::terminals() const
{
    std::lock_guard lock(registry_mutex_);
    std::vector<std::string> out;
    for (const auto& e : clients_)
        out.push_back(e.first);
    return out;
}

} // namespace pdv
