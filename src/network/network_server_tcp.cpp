// One TCP connection of the station server: handshake, registration, request loop, clean-up.
#include "core/console.h"
#include "core/guard.h"
#include "network/network_server_internal.h"
#include "network/session_manager.h"
#include "network/station_tls.h"

#include <algorithm>

#include <thread>

namespace pdv {

using namespace server_detail;

void NetworkServer::_safe_handle_tcp(std::shared_ptr<TcpConnection> conn)
{
    bool established = false;
    try {
        _handle_client_tcp(*conn, established);
    } catch (...) {
        console_out("[SERVIDOR TCP] Erro com " + addr_pair(conn->peer) + ": " + current_error_text());
    }
    if (established)
        tcp_established_.fetch_sub(1);
    else
        tcp_handshaking_.fetch_sub(1);
    end_handshake_slot(*conn);
    // Other holders (queued replies, the broadcaster) may still hold the writer: the handle is
    // released with the last of them; this ends the connection now.
    if (conn->writer)
        conn->writer->close();
    conn->sock->shutdown();
}

void NetworkServer::log_tcp_refusal(const std::string& peer_host, const std::string& text)
{
    if (auto line = tcp_refusals_.line(peer_host, text))
        console_out(*line);
}

bool NetworkServer::start_tls(Socket& sock, const SocketAddress& peer, std::chrono::steady_clock::time_point deadline)
{
    try {
        const std::optional<TlsPsk> psk = station_tls_psk(token_text());
        if (!psk)
            throw SocketError(SocketError::Kind::KeyRefused, 0, "sem chave da estação");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        sock.start_tls_server(*psk, std::max(left, std::chrono::milliseconds(1)));
        return true;
    } catch (const SocketError& e) {
        const char* why = e.kind() == SocketError::Kind::KeyRefused ? "a chave da estação não confere"
                          : e.timed_out()                           ? "handshake TLS não concluído a tempo"
                                                                    : "handshake TLS interrompido";
        log_tcp_refusal(peer.host, "[SERVIDOR TCP] ⛔ Conexão recusada de " + peer.host + ": " + why);
    }
    return false;
}

void NetworkServer::_handle_client_tcp(TcpConnection& conn, bool& established)
{
    Socket& sock = *conn.sock;
    const SocketAddress& peer = conn.peer;

    // Handshake: the first frame, whatever action it names, must carry the station token.
    std::string tid;
    try {
        if (handshake_throttle_.refusal(std::string(), peer.host))
            return; // a peer that keeps failing the handshake is not answered for a while
        sock.set_no_delay(true); // a reply and the event after it leave without waiting on each other
        try {
            sock.set_keep_alive(options_.keepalive_idle, options_.keepalive_interval, options_.keepalive_probes);
        } catch (const SocketError& e) {
            console_out(std::string("[SERVIDOR TCP] Aviso: keepalive indisponível: ") + e.what());
        }
        sock.set_send_timeout(options_.handshake_timeout);
        FrameBounds bounds;
        bounds.deadline = std::chrono::steady_clock::now() + options_.handshake_timeout;
        // TLS first, within the handshake's deadline: nothing of the protocol is read or answered
        // for a peer that does not prove the station key.
        // A peer that has not begun TLS within a second gives its place back at once.
        if (!clear_transport_) {
            const std::optional<unsigned char> first = sock.peek_byte(options_.client_hello_timeout);
            if (!first || *first != 0x16) { // 0x16: a TLS handshake record
                log_tcp_refusal(peer.host, "[SERVIDOR TCP] ⛔ Conexão recusada de " + peer.host + ": "
                                               + (first ? "não fala TLS" : "nenhum ClientHello TLS em 1 s"));
                return;
            }
        }
        if (!clear_transport_ && !start_tls(sock, peer, *bounds.deadline))
            return;
        const Json hs = recv_msg_bounded(sock, MAX_HANDSHAKE_FRAME_SIZE, bounds);
        checked_depth(hs);
        if (!handshake_token_ok(hs, token_text())) {
            handshake_throttle_.record(std::string(), peer.host, false);
            send_msg(sock, make_tcp_handshake_reply(false));
            log_tcp_refusal(peer.host, "[SERVIDOR TCP] ⛔ Token inválido: " + addr_pair(peer));
            return;
        }
        auto it = hs.find("terminal_id");
        if (it == hs.end())
            tid = "TERMINAL_" + peer.host;
        else if (it->is_string())
            tid = it->get<std::string>();
        else
            throw std::invalid_argument("terminal_id não é texto");
        if (is_reserved_terminal_id(tid)) {
            send_msg(sock, Json{{"status", "error"}, {"message", kMsgReservedId}});
            console_out("[SERVIDOR TCP] ⛔ Identificador reservado '" + tid + "': " + addr_pair(peer));
            return;
        }
        // Only the terminal itself (its secret) may replace a live connection under its id.
        const TerminalSecrets::Proof proof = check_terminal(tid, text_or(hs, kTerminalSecretKey, ""), peer.host);
        if (proof.refused) {
            send_msg(sock, Json{{"status", "error"}, {"message", terminal_refusal(tid)}});
            log_tcp_refusal(peer.host, "[SERVIDOR TCP] ⛔ Identificador de terminal recusado de " + addr_pair(peer)
                                           + ": " + terminal_refusal(tid));
            return;
        }
        bool in_use = false;
        // The handshake passed: take a place among the established connections.
        {
            std::lock_guard<std::mutex> g(workers_mutex_);
            if (!proof.proven) {
                for (auto& w : connections_) {
                    auto other = w.lock();
                    in_use = in_use || (other && other.get() != &conn && other->terminal_id == tid);
                }
            }
            if (!in_use && tcp_established_.load() >= options_.max_tcp_connections) {
                console_out("[SERVIDOR TCP] ⚠️ Limite de " + std::to_string(options_.max_tcp_connections)
                            + " conexões atingido — conexão encerrada: " + addr_pair(peer));
                return;
            }
            if (!in_use) {
                tcp_established_.fetch_add(1);
                tcp_handshaking_.fetch_sub(1);
                established = true;
                conn.terminal_id = tid;
                conn.proven = proof.proven;
            }
        }
        end_handshake_slot(conn);
        if (in_use) {
            send_msg(sock, Json{{"status", "error"}, {"message", kMsgTerminalInUse}});
            log_tcp_refusal(peer.host, "[SERVIDOR TCP] ⛔ '" + tid + "' já está conectado e " + addr_pair(peer)
                                           + " não provou ser o mesmo terminal");
            return;
        }
        Json accepted = make_tcp_handshake_reply(true);
        if (!proof.new_secret.empty())
            accepted[kTerminalSecretKey] = proof.new_secret;
        send_msg(sock, accepted);
        sock.set_recv_timeout(std::chrono::milliseconds(0));
        sock.set_send_timeout(options_.send_timeout);
    } catch (...) {
        log_tcp_refusal(
            peer.host, "[SERVIDOR TCP] Erro no handshake de " + addr_pair(peer) + ": " + current_error_text());
        return;
    }

    // A terminal that connects again under its identifier and proves it is that terminal (its
    // old connection lost without a word) replaces the old connection, which is closed.
    {
        std::lock_guard<std::mutex> g(workers_mutex_);
        for (auto& w : connections_) {
            auto other = w.lock();
            if (!other || other.get() == &conn || other->terminal_id != tid)
                continue;
            other->sock->shutdown();
            console_out("[SERVIDOR TCP] Conexão anterior de " + tid + " (" + other->peer.host
                        + ") encerrada: o terminal conectou de novo.");
        }
        conn.terminal_id = tid;
    }
    if (session_manager_)
        session_manager_->set_terminal_address(tid, peer.host);
    conn.writer = std::make_shared<FrameWriter>(conn.sock, options_.send_timeout, "Terminal " + tid);
    conn.writer->set_all_events(false); // until someone signs in on this connection
    broadcaster_.register_terminal(tid, conn.writer);
    console_out("[SERVIDOR TCP] ✅ Terminal conectado: " + tid + " (" + peer.host + ")");

    // A large frame waits for room in the budget shared by every connection and keeps it until
    // its command is done; once it has room it must keep the pace of large_frame_rate (after
    // large_frame_time of grace), so a trickling one is cut, and gives its room back, as soon as
    // it falls behind. Small frames never wait.
    using Leases = std::vector<FrameBudget::Lease>;
    auto leases = std::make_shared<Leases>();
    FrameBounds frame_bounds;
    frame_bounds.before_body = [&](std::size_t len) {
        leases = std::make_shared<Leases>();
        if (len <= kSmallFrame)
            return;
        leases->push_back(frame_budget_.take(len, [&] { return running_.load() && !sock.is_shut_down(); }));
        frame_bounds.pace =
            FrameBounds::Pace{std::chrono::steady_clock::now(), options_.large_frame_time, options_.large_frame_rate};
    };
    const std::shared_ptr<Outstanding> outstanding = conn.outstanding;

    try {
        for (;;) {
            // Not read further while this connection's requests, or the queue, are full.
            {
                std::unique_lock<std::mutex> lk(outstanding->mutex);
                while ((outstanding->count >= options_.max_outstanding_per_connection
                           || queue_.size() >= options_.max_queued)
                       && running_.load() && !sock.is_shut_down())
                    outstanding->cv.wait_for(lk, std::chrono::milliseconds(20));
            }
            frame_bounds.deadline.reset(); // a connection may wait any time for its next frame
            frame_bounds.pace.reset();
            Json msg = recv_msg_bounded(sock, MAX_FRAME_SIZE, frame_bounds);
            std::shared_ptr<Leases> held = std::exchange(leases, std::make_shared<Leases>());
            checked_depth(msg);
            const std::string action = text_or(msg, "action", std::string());
            Json payload = Json::object();
            if (auto p = msg.find("payload"); p != msg.end())
                payload = std::move(*p);
            const Json rid = request_id(msg);

            if (action == "LOGIN") {
                std::optional<SignedInUser> user;
                Json reply = throttled_login(payload, tid, peer.host, &user, true, conn.proven ? tid : std::string());
                if (auto s = sign_in_from(reply, user)) {
                    conn.sign_ins.push_back(std::move(*s));
                    conn.writer->set_all_events(true);
                    remember_known_host(peer.host);
                }
                reply.erase("id");
                reply["id"] = rid;
                write_frame(*conn.writer, reply);
            } else if (action == "PING") {
                Json reply = _process_ping(payload);
                reply["id"] = rid;
                write_frame(*conn.writer, reply);
            } else if (action == "LOGOUT") {
                const std::optional<std::string> refusal = logout_from(conn.sign_ins, payload);
                conn.writer->set_all_events(live_operator(conn.sign_ins).has_value());
                Json reply = Json::object();
                reply["id"] = rid;
                reply["status"] = refusal ? "error" : "ok";
                if (refusal)
                    reply["message"] = *refusal;
                write_frame(*conn.writer, reply);
            } else {
                const std::optional<SignedInUser> op = live_operator(conn.sign_ins);
                if (!op && !is_open_action(action)) {
                    write_frame(*conn.writer, make_gate_refusal(rid, kMsgNotSignedIn));
                    console_out(
                        "[SERVIDOR TCP] [" + short_id(rid) + "] '" + action + "' recusado: " + tid + " sem login.");
                    continue;
                }
                std::shared_ptr<FrameWriter> target = conn.writer;
                ReplyFn reply_fn = [target, rid, outstanding](const Json& data) {
                    struct Done {
                        Outstanding& o;
                        ~Done() { o.done(); }
                    } done{*outstanding};
                    // Queued, never waited on: the processor goes on with its next command.
                    if (!write_frame(*target, with_request_id(data, rid)))
                        throw SocketError(SocketError::Kind::Closed, 0, "conexão encerrada");
                };
                if (action == "VALIDAR_AUTORIZADOR") {
                    std::chrono::milliseconds wait{0};
                    if (std::optional<Json> refusal = admit_authoriser(
                            payload, peer.host, conn.proven ? tid : std::string(), rid, reply_fn, &wait)) {
                        write_frame(*conn.writer, *refusal);
                        continue;
                    }
                    if (wait.count() > 0)
                        std::this_thread::sleep_for(wait);
                }
                {
                    std::lock_guard<std::mutex> g(outstanding->mutex);
                    ++outstanding->count;
                }
                try {
                    queue_.push(action, std::move(payload), tid, std::move(reply_fn), id_text(rid), op, conn.identity,
                        held->empty() ? nullptr : std::shared_ptr<void>(held));
                } catch (...) {
                    outstanding->done();
                    throw;
                }
                console_out("[SERVIDOR TCP] [" + short_id(rid) + "] '" + action
                            + "' enfileirado (fila: " + std::to_string(queue_.size()) + ")");
            }
        }
    } catch (const ConnectionClosed&) {
        // The peer closed: the quiet end of a connection.
    } catch (const SocketError& e) {
        if (e.kind() != SocketError::Kind::Closed)
            console_out("[SERVIDOR TCP] Erro no loop de " + tid + ": " + e.what());
    } catch (...) {
        console_out("[SERVIDOR TCP] Erro no loop de " + tid + ": " + current_error_text());
    }

    // Clean-up touches only what this connection registered (a newer connection under the same
    // identifier keeps its events and sessions).
    broadcaster_.unregister(tid, conn.sock.get());
    console_out("[SERVIDOR TCP] Terminal desconectado: " + tid);
    if (session_manager_) {
        std::set<std::string> sessions;
        for (const auto& s : conn.sign_ins)
            if (s.session_id)
                sessions.insert(*s.session_id);
        if (!sessions.empty())
            session_manager_->logout_by_terminal(tid, sessions);
    }
}

} // namespace pdv
