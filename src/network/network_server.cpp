// Construction, the listening loops, the local entry and shutdown of the station server.
#include "network/network_server.h"

#include "core/console.h"
#include "core/guard.h"
#include "processor/command_processor.h"
#include "processor/frame_writer.h"
#include "processor/principal_event_bus.h"
#include "processor/routing_sets.h"
#include "discovery/lan_discovery.h"
#include "network/network_server_internal.h"
#include "network/session_manager.h"
#include "network/station_tls.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pdv {

// Runs the station server from start to end: the constructor starts the request processor and
// binds both sockets, start() launches the accept loop, and that loop's thread launches the
// datagram loop. Accepted connections and opened datagrams are handed to detached threads through
// spawn_tracked(), which counts them under a cap. stop() only signals the loops and the processor
// to end; the destructor also joins the loops and waits until both counts are zero before it
// destroys the processor. workers_mutex_ guards the connection list, the handshakes per address
// and the known hosts, so none of the methods that lock it may be called with it held.
NetworkServer::NetworkServer(
    std::string db_path, std::uint16_t port, SessionManager* session_manager, NetworkServerOptions options)
    : QObject(nullptr)
    , db_path_(std::move(db_path))
    , port_(port)
    , udp_port_(options.udp_port)
    , session_manager_(session_manager)
    , options_(std::move(options))
    , broadcaster_(options_.send_timeout)
    , event_bus_(std::make_unique<PrincipalEventBus>())
    , shared_settings_(Json{{"modo_caixa_ativo", true}})
    , login_throttle_(options_.login_throttle)
    , handshake_throttle_(options_.handshake_throttle)
    , udp_handshake_throttle_(options_.handshake_throttle)
    , terminal_secrets_(db_path_, options_.terminal_ids)
    , frame_budget_(options_.max_frame_bytes_in_flight)
    , clear_transport_(clear_station_transport())
{
    if (!options_.local_ip)
        options_.local_ip = [] { return get_local_ip().toStdString(); };
    if (options_.max_tcp_connections == 0)
        options_.max_tcp_connections = 1;
    // With a cap of 0, the test counter >= cap in spawn_tracked() would hold at once and every
    // datagram would be dropped.
    if (options_.max_udp_workers == 0)
        options_.max_udp_workers = 1;

    processor_ =
        std::make_unique<CommandProcessor>(db_path_, queue_, broadcaster_, &shared_settings_, event_bus_.get());
    processor_->start();
    try {
        server_socket_ = Socket::tcp();
        server_socket_.set_reuse_address(true);
        server_socket_.bind(options_.bind_host, port_);
        server_socket_.listen(10);
        // Read back from the socket, because a requested port of 0 is replaced by one the system
        // picks.
        port_ = server_socket_.local_address().port;

        udp_socket_ = Socket::udp();
        udp_socket_.set_reuse_address(true);
        udp_socket_.set_broadcast(true);
        udp_socket_.bind(options_.bind_host, udp_port_);
        udp_port_ = udp_socket_.local_address().port;
    } catch (...) {
        // The processor uses the queue, broadcaster, settings and bus: it must end first.
        processor_->stop();
        // The destructor does not run when a constructor throws, so the processor thread has to be
        // joined here.
        processor_->wait();
        processor_.reset();
        throw;
    }
}

NetworkServer::~NetworkServer()
{
    stop();
    // Wake every connection thread; each unregisters itself and ends.
    {
        std::lock_guard<std::mutex> g(workers_mutex_);
        for (auto& w : connections_)
            if (auto c = w.lock())
                c->sock->shutdown();
    }
    // The server thread goes first because run() assigns udp_thread_; once it has ended, the
    // joinable test below reads a settled value.
    if (server_thread_.joinable())
        server_thread_.join();
    if (udp_thread_.joinable())
        udp_thread_.join();
    {
        // Connection and datagram threads are detached and cannot be joined, so their counts stand
        // in for a join. The predicate runs again at each wake-up, when one of them has finished.
        std::unique_lock<std::mutex> lk(workers_mutex_);
        workers_cv_.wait(lk, [this] {
            for (auto& w : connections_)
                if (auto c = w.lock())
                    c->sock->shutdown(); // connections accepted after the first pass
            return tcp_active_.load() == 0 && udp_active_.load() == 0;
        });
    }
    if (processor_) {
        processor_->stop();
        processor_->wait();
        processor_.reset();
    }
}

// Only shuts the sockets down; each connection's own thread still has to notice and end.
// Connections in their handshake are listed too, so they are closed and counted like established
// ones.
std::size_t NetworkServer::close_terminal_connections()
{
    std::size_t closed = 0;
    std::lock_guard<std::mutex> g(workers_mutex_);
    for (auto& w : connections_) {
        if (auto c = w.lock()) {
            c->sock->shutdown();
            ++closed;
        }
    }
    return closed;
}

void NetworkServer::start()
{
    // exchange() returns the earlier value, so of several calls, even simultaneous ones, a single
    // one creates the thread.
    if (started_.exchange(true))
        return;
    server_thread_ = std::thread([this] { guarded("[SERVIDOR] Erro na thread do servidor: ", [this] { run(); }); });
}

// Each accepted connection passes two gates before it gets a thread: the handshakes running from
// its address, then those running in all. An error in one round is swallowed so that the loop
// keeps accepting while running_ is set.
void NetworkServer::run()
{
    console_out("[SERVIDOR] ✅ TCP ativo na porta " + std::to_string(port_) + ".");
    console_out("[SERVIDOR] ✅ UDP ativo na porta " + std::to_string(udp_port_) + " (unicast + broadcast).");
    udp_thread_ =
        std::thread([this] { guarded("[SERVIDOR UDP] Erro na thread de recepção: ", [this] { _udp_loop(); }); });

    while (running_.load()) {
        try {
            SocketAddress peer;
            std::optional<Socket> accepted = server_socket_.accept(&peer);
            if (!accepted)
                continue;
            // running_ may have been cleared while accept() was blocked; a connection that arrives
            // during the stop gets no thread.
            if (!running_.load())
                break;
            auto conn = std::make_shared<TcpConnection>();
            conn->sock = std::make_shared<Socket>(std::move(*accepted));
            conn->peer = peer;
            conn->identity = new_identity("tcp#");
            bool crowded = false;
            bool known = false;
            {
                std::lock_guard<std::mutex> g(workers_mutex_);
                auto k = known_hosts_.find(peer.host);
                known =
                    k != known_hosts_.end() && std::chrono::steady_clock::now() - k->second < std::chrono::hours(24);
                // The list holds weak pointers, so entries of finished connections stay until this
                // sweep at the next accept.
                connections_.remove_if([](const std::weak_ptr<TcpConnection>& w) { return w.expired(); });
                std::size_t& from_host = handshaking_by_host_[peer.host];
                // With the default of 4, a fifth simultaneous handshake from one address is
                // refused. A limit of 0 counts as 1.
                crowded = from_host >= std::max<std::size_t>(1, options_.max_handshakes_per_address);
                if (!crowded) {
                    ++from_host;
                    // Marks that this connection was counted, so that end_handshake_slot() gives
                    // the place back exactly once.
                    conn->holds_host_slot = true;
                    connections_.push_back(conn);
                } else if (from_host == 0) {
                    handshaking_by_host_.erase(peer.host);
                }
            }
            // This refusal comes before tcp_handshaking_ is raised, so there is nothing to give
            // back.
            if (crowded) {
                log_tcp_refusal(peer.host,
                    "[SERVIDOR TCP] ⚠️ Limite de " + std::to_string(options_.max_handshakes_per_address)
                        + " conexões em handshake por endereço atingido — conexão encerrada: " + addr_pair(peer));
                conn->sock->shutdown();
                continue;
            }
            // A connection in its handshake holds a place of its own cap; it takes one of the
            // established connections' only once the handshake passed.
            bool spawned = false;
            // By default a new address finds 16 places and a known one 24: with 16 handshakes
            // running, the newcomer is refused while the known terminal still gets in.
            const std::size_t places = options_.max_handshakes + (known ? options_.reserved_handshakes : 0);
            // fetch_add() returns the count before this connection, so with 16 places the values 0
            // to 15 pass. The count rises even when the test fails, and the refusal below lowers
            // it again.
            if (tcp_handshaking_.fetch_add(1) < places) {
                // One thread serves a connection both during and after its handshake, so the cap
                // is the sum of all places, 16 + 8 + 64 = 88 by default. The captured conn keeps
                // the connection alive, as connections_ does not own it.
                spawned = spawn_tracked(tcp_active_,
                    options_.max_handshakes + options_.reserved_handshakes + options_.max_tcp_connections,
                    [this, conn] { _safe_handle_tcp(conn); });
            }
            if (!spawned) {
                tcp_handshaking_.fetch_sub(1);
                end_handshake_slot(*conn);
                log_tcp_refusal(
                    peer.host, "[SERVIDOR TCP] ⚠️ Limite de " + std::to_string(options_.max_handshakes)
                                   + " conexões em handshake atingido — conexão encerrada: " + addr_pair(peer));
                conn->sock->shutdown();
            }
        } catch (...) {
            // A failed accept or thread start: go on while running.
        }
    }
    // This thread alone accepts on the listening socket; stop() may still be shutting it down.
    std::lock_guard<std::mutex> g(listen_mutex_);
    server_socket_.close();
}

void NetworkServer::remember_known_host(const std::string& host)
{
    std::lock_guard<std::mutex> g(workers_mutex_);
    // An address already listed only gets its time renewed and never empties a full map. Entries
    // older than a day may remain, but run() no longer treats them as known.
    if (known_hosts_.size() >= 4096 && !known_hosts_.count(host))
        known_hosts_.clear(); // bounded: the shop's terminals sign in again at once
    known_hosts_[host] = std::chrono::steady_clock::now();
}

void NetworkServer::end_handshake_slot(TcpConnection& conn)
{
    std::lock_guard<std::mutex> g(workers_mutex_);
    // A second call, or one for a connection that was never counted, finds the flag false and
    // leaves the count alone.
    if (!std::exchange(conn.holds_host_slot, false))
        return;
    auto it = handshaking_by_host_.find(conn.peer.host);
    // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and its entry goes, so the map
    // does not grow with past addresses.
    if (it != handshaking_by_host_.end() && --it->second == 0)
        handshaking_by_host_.erase(it);
}

// Runs body on a detached thread and returns true, or returns false without running it when
// counter has reached cap. A thread that cannot be started gives its place back and the error is
// rethrown. The counter is held by reference and must outlive the thread.
bool NetworkServer::spawn_tracked(std::atomic<std::size_t>& counter, std::size_t cap, std::function<void()> body)
{
    {
        std::lock_guard<std::mutex> g(workers_mutex_);
        // Test and increment share one lock, so two callers cannot both take the last place.
        // Counting before the thread exists also lets the destructor wait for one that has not
        // begun yet.
        if (counter.load() >= cap)
            return false;
        ++counter;
    }
    auto finish = [this, &counter] {
        std::lock_guard<std::mutex> g(workers_mutex_);
        --counter;
        // Notified with the mutex held: the destructor cannot return from its wait and destroy the
        // condition variable before this call is done.
        workers_cv_.notify_all();
    };
    try {
        std::thread([body = std::move(body), finish]() mutable {
            try {
                // An exception leaving a thread ends the whole process, and it would also skip
                // finish().
                body();
            } catch (...) {
            }
            body = nullptr; // drop captured connections before the server may go
            finish();
        }).detach();
    } catch (...) {
        finish();
        throw;
    }
    return true;
}

void NetworkServer::_udp_loop()
{
    // The timeout brings the loop back to its running_ test even when no datagram arrives.
    udp_socket_.set_recv_timeout(options_.udp_poll);
    std::string buffer(UDP_BUFFER_SIZE, '\0');
    while (running_.load()) {
        SocketAddress from;
        bool truncated = false;
        std::optional<std::size_t> n;
        try {
            n = udp_socket_.recv_from(buffer.data(), buffer.size(), &from, &truncated);
        } catch (...) {
            continue;
        }
        if (!n || !running_.load())
            continue;
        if (from.host.empty())
            continue;
        // Only a datagram sealed under the station key, fresh and not seen before, is looked
        // at; anything else is dropped unanswered before it takes a worker or a binding.
        std::optional<KeyBytes> key;
        try {
            // Fetched for each datagram, so a changed station key applies from the next one on.
            key = datagram_key();
        } catch (...) {
            key.reset();
        }
        // A datagram cut to the buffer size is refused without being opened, so it never reaches
        // the replay window.
        OpenedUdp opened = truncated ? OpenedUdp{std::nullopt, "truncado"}
                                     : open_udp(key, udp_replay_, std::string_view(buffer.data(), *n),
                                         std::chrono::system_clock::now(), started_at_);
        if (!opened.payload) {
            if (auto line = udp_refusals_.line(
                    from.host, "[SERVIDOR UDP] ⛔ Datagrama rejeitado (" + opened.refusal + ") de " + addr_pair(from)))
                console_out(*line);
            continue;
        }
        Json msg;
        try {
            msg = decode_value(*opened.payload);
            server_detail::checked_depth(msg);
        } catch (...) {
            continue; // not UTF-8 or not JSON: dropped without an answer
        }
        // The worker gets its own copies of the sender and the key, because both belong to this
        // round of the loop. Taking *key relies on open_udp() giving a payload only when there was
        // a key.
        const bool spawned =
            spawn_tracked(udp_active_, options_.max_udp_workers, [this, msg = std::move(msg), from, k = *key] {
                // Caught here to be logged, since spawn_tracked() would swallow it silently.
                try {
                    _handle_udp_message(msg, from, k);
                } catch (...) {
                    console_err("[SERVIDOR UDP] Erro na thread do datagrama de " + addr_pair(from) + ": "
                                + current_error_text());
                }
            });
        if (!spawned)
            console_out("[SERVIDOR UDP] ⚠️ Limite de " + std::to_string(options_.max_udp_workers)
                        + " datagramas em processamento — datagrama descartado: " + addr_pair(from));
    }
}

std::string NetworkServer::push_local(const std::string& action, const Json& payload, ReplyFn reply_fn)
{
    return queue_.push(action, payload, kPrincipalUi, std::move(reply_fn));
}

void NetworkServer::update_settings(const std::string& key, const Json& value)
{
    shared_settings_.set(key, value);
}

void NetworkServer::pause_processor(const std::string& motivo)
{
    if (processor_)
        processor_->pause(motivo);
}

void NetworkServer::resume_processor()
{
    if (processor_)
        processor_->resume();
}

void NetworkServer::stop()
{
    // Cleared before the sockets are shut down, so that a loop woken by the shutdown sees it and
    // ends. Nothing is joined here, so the threads may still be running when this returns; the
    // destructor calls it again.
    running_.store(false);
    if (processor_)
        processor_->stop();
    {
        std::lock_guard<std::mutex> g(listen_mutex_);
        // Shut down rather than closed, because the server thread may still be inside accept(); it
        // closes the socket itself after its loop.
        server_socket_.shutdown();
    }
    udp_socket_.shutdown();
}

bool NetworkServer::write_frame(FrameWriter& writer, const Json& data)
{
    std::string frame;
    try {
        frame = encode_frame(data, MAX_REPLY_FRAME_SIZE); // a terminal that proved the key takes it
    } catch (const FrameTooLarge&) {
        // Cutting the connection would only make the terminal ask again: say so instead.
        const Json id = data.is_object() && data.contains("id") ? data["id"] : Json();
        console_out("[SERVIDOR TCP] [" + server_detail::short_id(id)
                    + "] Resposta acima do limite do quadro "
                      "enviada como erro.");
        frame = encode_frame(make_reply(false, id, kMsgTooLarge));
    }
    return writer.post(std::move(frame));
}

std::optional<KeyBytes> NetworkServer::datagram_key()
{
    return datagram_keys_.get(token_text());
}

TerminalSecrets::Proof NetworkServer::check_terminal(
    const std::string& tid, const std::string& secret, const std::string& host)
{
    try {
        // The id is checked against the stored secrets; the catch turns any failure into a proof
        // that is not proven instead of ending the handshake.
        return terminal_secrets_.check(tid, secret, host);
    } catch (...) {
        // Without the database the id is simply not proven: it connects unless it is in use.
        if (auto line = tcp_refusals_.line(
                host, "[SERVIDOR] Aviso: segredo do terminal não verificado: " + current_error_text()))
            console_out(*line);
    }
    TerminalSecrets::Proof none;
    // The length rule needs no database, so an id that is too long is refused even when the check
    // failed.
    none.refused = tid.size() > TerminalSecrets::kMaxIdLength;
    return none;
}

std::string NetworkServer::terminal_refusal(const std::string& tid)
{
    // The reason is worked out again from the length alone: a refused id of allowed length is
    // taken to be one new id too many, so call this only for refused ids.
    return tid.size() > TerminalSecrets::kMaxIdLength ? TerminalSecrets::kMsgTooLong : TerminalSecrets::kMsgTooManyNew;
}

std::string NetworkServer::token_text() const
{
    // An option that is set but empty counts as not set and falls through to the configured token.
    if (options_.token && !options_.token->empty())
        return *options_.token;
    return auth_token();
}

} // namespace pdv
