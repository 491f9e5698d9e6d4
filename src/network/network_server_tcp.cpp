// One TCP connection of the station server: handshake, registration, request loop, clean-up.
#include "core/console.h"
#include "core/guard.h"
#include "network/network_server_internal.h"
#include "network/session_manager.h"

namespace pdv {

using namespace server_detail;

void NetworkServer::_safe_handle_tcp(std::shared_ptr<TcpConnection> conn)
{
    try {
        _handle_client_tcp(*conn);
    } catch (...) {
        console_out("[SERVIDOR TCP] Erro com " + addr_pair(conn->peer) + ": " + current_error_text());
    }
    // Other holders (queued replies, the broadcaster) may still hold the writer: the handle is
    // released with the last of them; this ends the connection now.
    if (conn->writer)
        conn->writer->close();
    conn->sock->shutdown();
}

void NetworkServer::_handle_client_tcp(TcpConnection& conn)
{
    Socket& sock = *conn.sock;
    const SocketAddress& peer = conn.peer;

    // Handshake: the first frame, whatever action it names, must carry the station token.
    std::string tid;
    try {
        sock.set_no_delay(true); // a reply and the event after it leave without waiting on each other
        sock.set_recv_timeout(options_.handshake_timeout);
        sock.set_send_timeout(options_.handshake_timeout);
        const Json hs = recv_msg(sock, MAX_HANDSHAKE_FRAME_SIZE);
        checked_depth(hs);
        if (!handshake_token_ok(hs, token_text())) {
            send_msg(sock, make_tcp_handshake_reply(false));
            console_out("[SERVIDOR TCP] ⛔ Token inválido: " + addr_pair(peer));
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
        send_msg(sock, make_tcp_handshake_reply(true));
        sock.set_recv_timeout(std::chrono::milliseconds(0));
        sock.set_send_timeout(options_.send_timeout);
    } catch (...) {
        console_out("[SERVIDOR TCP] Erro no handshake de " + addr_pair(peer) + ": " + current_error_text());
        return;
    }

    conn.terminal_id = tid;
    conn.writer = std::make_shared<FrameWriter>(conn.sock, options_.send_timeout, "Terminal " + tid);
    broadcaster_.register_terminal(tid, conn.writer);
    console_out("[SERVIDOR TCP] ✅ Terminal conectado: " + tid + " (" + peer.host + ")");

    try {
        for (;;) {
            const Json msg = recv_msg(sock);
            checked_depth(msg);
            const std::string action = text_or(msg, "action", std::string());
            const Json payload = msg.contains("payload") ? msg["payload"] : Json::object();
            const Json rid = request_id(msg);

            if (action == "LOGIN") {
                std::optional<SignedInUser> user;
                Json reply = _process_login(payload, tid, &user);
                if (auto s = sign_in_from(reply, user))
                    conn.sign_ins.push_back(std::move(*s));
                reply.erase("id");
                reply["id"] = rid;
                write_frame(*conn.writer, reply);
            } else if (action == "PING") {
                Json reply = _process_ping(payload);
                reply["id"] = rid;
                write_frame(*conn.writer, reply);
            } else if (action == "LOGOUT") {
                const std::optional<std::string> refusal = logout_from(conn.sign_ins, payload);
                Json reply = Json::object();
                reply["id"] = rid;
                reply["status"] = refusal ? "error" : "ok";
                if (refusal)
                    reply["message"] = *refusal;
                write_frame(*conn.writer, reply);
            } else {
                const std::optional<SignedInUser> op = live_operator(conn.sign_ins);
                if (!op && !is_open_action(action)) {
                    write_frame(*conn.writer, make_reply(false, rid, kMsgNotSignedIn));
                    console_out(
                        "[SERVIDOR TCP] [" + short_id(rid) + "] '" + action + "' recusado: " + tid + " sem login.");
                    continue;
                }
                std::shared_ptr<FrameWriter> target = conn.writer;
                ReplyFn reply_fn = [target, rid](const Json& data) {
                    // Queued, never waited on: the processor goes on with its next command.
                    if (!write_frame(*target, with_request_id(data, rid)))
                        throw SocketError(SocketError::Kind::Closed, 0, "conexão encerrada");
                };
                queue_.push(action, payload, tid, std::move(reply_fn), id_text(rid), op);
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
