// The station client while the principal station is out of reach: the offline queue, loss of
// the connection, voluntary disconnection and reconnection.
#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "network/network_client_internal.h"

#include <utility>

namespace pdv {

using namespace client_detail;

// Keeps the request with its callback until flush_offline sends it or _drop_offline answers it.
// The lock is released before the reconnection starts.
void NetworkClient::_queue_offline(
    const std::string& id, const std::string& action, const Json& payload, Callback callback)
{
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> l(_offline_lock);
        _offline_queue.push_back(OfflineEntry{id, action, payload, std::move(callback)});
        n = _offline_queue.size();
    }
    console_out("[CLIENTE] Offline. '" + action + "' em fila (" + std::to_string(n) + " pendentes).");
    try {
        // If a reconnection already runs, this one only asks it for another round. If the start
        // fails, the entry stays queued.
        _spawn([this] { _reconnect_and_flush(); });
    } catch (...) {
        console_out("[CLIENTE] Erro ao iniciar reconexão: " + current_error_text());
    }
}

void NetworkClient::flush_offline() noexcept
{
    guarded("[CLIENTE] Erro ao reenviar fila offline: ", [&] {
        std::deque<OfflineEntry> entries;
        {
            std::lock_guard<std::mutex> l(_offline_lock);
            if (_offline_queue.empty())
                return;
            // Takes the whole queue at once, so _route runs without the lock that _queue_offline
            // needs. Requests queued meanwhile land in the emptied queue and wait for a later
            // flush.
            entries.swap(_offline_queue);
        }
        console_out("[CLIENTE] Reenviando " + std::to_string(entries.size()) + " comandos offline...");
        for (OfflineEntry& e : entries) {
            try {
                // An exception here costs only this entry; the ones after it are still sent.
                _route(e.id, e.action, e.payload, std::move(e.callback));
            } catch (...) {
                console_out("[CLIENTE] Erro ao enviar '" + e.action + "': " + current_error_text());
            }
        }
    });
}

// Answers with "enviado" false, so a caller can tell these requests from those whose outcome is
// unknown. The callbacks run without the lock and may queue again.
void NetworkClient::_drop_offline(const std::string& message)
{
    std::deque<OfflineEntry> dropped;
    {
        std::lock_guard<std::mutex> l(_offline_lock);
        dropped.swap(_offline_queue);
    }
    for (OfflineEntry& e : dropped) {
        if (!e.callback)
            continue;
        try {
            e.callback(not_sent_reply(e.id, message));
        } catch (...) {
        }
    }
}

// Gives each generation's teardown to one caller at most. The reader of generation 3 wins only
// while 3 is current and unclaimed; after a voluntary disconnection raised it to 4, that reader
// gets false and starts no reconnection.
bool NetworkClient::_claim_teardown(std::uint64_t gen)
{
    std::lock_guard<std::mutex> l(_listen_gen_lock);
    if (_listen_gen != gen || _claimed_gen == gen)
        return false;
    _claimed_gen = gen;
    return true;
}

// The caller holds _sock_lock. A voluntary end raises the generation before the flag falls, so the
// reader that wakes finds itself obsolete. The socket is handed back for the caller to shut down
// after releasing the lock.
std::shared_ptr<Socket> NetworkClient::_take_tcp_locked(bool voluntary)
{
    if (voluntary) {
        std::lock_guard<std::mutex> gl(_listen_gen_lock);
        ++_listen_gen;
    }
    _connected.store(false);
    return std::exchange(_sock, nullptr);
}

void NetworkClient::_teardown(bool voluntary)
{
    stop_heartbeat();
    std::shared_ptr<Socket> tcp;
    {
        std::lock_guard<TimedLock> l(_sock_lock);
        tcp = _take_tcp_locked(voluntary);
    }
    if (tcp)
        tcp->shutdown(); // the reader holds its own reference and ends at once
    _teardown_rest(voluntary ? kMsgDesconectado : kMsgConexaoPerdida);
}

// Ends whatever is left, on either transport. Each lock has its own block, and the callbacks run
// with none of them held.
void NetworkClient::_teardown_rest(const std::string& message)
{
    std::shared_ptr<Socket> udp;
    {
        std::lock_guard<std::mutex> l(_udp_lock);
        _udp_connected.store(false);
        udp = std::exchange(_udp_sock, nullptr);
        _udp_send_addr.reset();
    }
    if (udp)
        udp->shutdown();
    {
        std::lock_guard<std::mutex> l(_values_lock);
        _udp_modo.reset();
        _transport.reset();
        _link_addr.reset();
    }

    std::list<PendingEntry> pending;
    {
        std::lock_guard<std::mutex> l(_pending_lock);
        pending.swap(_pending);
    }
    for (PendingEntry& e : pending) {
        if (!e.callback)
            continue;
        try {
            // Not not_sent_reply: these requests may have reached the station, so their outcome is
            // unknown.
            e.callback(error_reply(e.id, message));
        } catch (...) {
        }
    }

    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        for (auto& [id, w] : _udp_acks) {
            // The thread waiting in _send_udp_with_ack reads this message under the same lock and
            // answers its own callback, so none is called here.
            w->teardown_message = message;
            w->signalled = true;
            w->cv.notify_all();
        }
        _udp_acks.clear();
    }

    _drop_offline(message);
}

// The readers come here only after winning a claim, so a loss noticed twice is handled once.
void NetworkClient::_disconnect()
{
    _teardown(false);
    _after_loss();
}

void NetworkClient::_after_loss()
{
    if (_closing.load())
        return;
    emit conexaoPerdida();
    try {
        _spawn([this] { _reconnect_and_flush(); });
    } catch (...) {
        console_out("[CLIENTE] Erro ao iniciar reconexão: " + current_error_text());
    }
}

// Skips _after_loss, so a voluntary end emits no conexaoPerdida and starts no reconnection.
void NetworkClient::disconnect()
{
    guarded("[CLIENTE] Erro ao desconectar: ", [&] { _teardown(true); });
}

// One reconnection runs at a time; a second caller leaves a request for another round and returns.
// While _servidor_caiu is set, nothing is tried.
void NetworkClient::_reconnect_and_flush()
{
    {
        std::lock_guard<std::mutex> l(_reconnect_lock);
        if (_servidor_caiu.load())
            return;
        if (_reconnect_in_progress) {
            // The running reconnection may be past its connection already (flushing the offline
            // queue): it connects again once done.
            _reconnect_again = true;
            return;
        }
        _reconnect_in_progress = true;
        _reconnect_again = false;
    }
    // Frees the slot on each way out, exceptions included; otherwise no later loss could
    // reconnect. It is declared after the block above, whose lock its destructor takes again.
    struct Clear {
        NetworkClient* self;
        ~Clear()
        {
            std::lock_guard<std::mutex> l(self->_reconnect_lock);
            self->_reconnect_in_progress = false;
            self->_reconnect_again = false;
        }
    } clear{this};
    // True once connected and flushed, and no loss asked for another round meanwhile.
    auto done = [this] {
        std::lock_guard<std::mutex> l(_reconnect_lock);
        return !std::exchange(_reconnect_again, false);
    };

    const int tries = _options.max_reconnect_tries;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (_servidor_caiu.load() || _closing.load())
            return;
        console_out(
            "[CLIENTE] Tentativa de reconexão " + std::to_string(attempt) + "/" + std::to_string(tries) + "...");
        ConnectResult r;
        {
            std::lock_guard<TimedLock> l(_sock_lock);
            r = _ensure_connected();
        }
        if (r.up) {
            flush_offline();
            if (done())
                return;
            // The loop's increment makes this 1, even when the connection came on the last try.
            attempt = 0; // lost again during the flush: a fresh round of attempts
            continue;
        }
        // Ends the attempts without marking the server as down or dropping the queue.
        if (_tell_key_problem())
            return;
        // There is no wait after the last attempt: 3 tries have 2 pauses.
        if (attempt < tries && !_sleep_unless_closing(_options.retry_interval))
            return;
    }
    if (_closing.load())
        return;
    console_out("[CLIENTE] ❌ Servidor inacessível após todas as tentativas.");
    // Set before the queue is dropped, so a callback that asks for a reconnection finds it set and
    // the attempts do not begin again.
    _servidor_caiu.store(true);
    _drop_offline(kMsgServidorIndisponivel);
    stop_heartbeat();
    emit servidorCaiu();
}

} // namespace pdv
