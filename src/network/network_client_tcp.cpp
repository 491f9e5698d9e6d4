// The station client's TCP transport: connection with handshake, and the reader.
#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "discovery/lan_discovery.h"
#include "network/network_client_internal.h"
#include "network/protocol.h"
#include "network/frame_budget.h"
#include "network/station_tls.h"

namespace pdv {

using namespace client_detail;

bool NetworkClient::_try_tcp(bool* refused)
{
    const std::string ip = _server_ip();
    const int port = _server_port();
    std::shared_ptr<Socket> sock;
    try {
        sock = std::make_shared<Socket>(Socket::tcp());
        sock->set_recv_timeout(_options.connect_timeout);
        sock->set_send_timeout(_options.connect_timeout);
        sock->connect(ip, static_cast<uint16_t>(port), _options.connect_timeout);
        if (!clear_station_transport()) {
            const std::optional<TlsPsk> psk = station_tls_psk(_token());
            if (!psk)
                throw SocketError(SocketError::Kind::KeyRefused, 0, "sem chave da estação");
            sock->start_tls_client(*psk, _options.connect_timeout);
        }
        // The secret this terminal got on its first connection proves it is the same terminal.
        send_msg(*sock, make_tcp_handshake(_token(), terminal_id, load_terminal_secret(terminal_id)));
        const Json reply = recv_msg(*sock, MAX_HANDSHAKE_FRAME_SIZE); // the handshake reply is small
        if (text_member(reply, "status") != "ok") {
            if (!text_member(reply, "message").empty())
                console_out("[CLIENTE] Handshake TCP recusado: " + text_member(reply, "message"));
            sock->close();
            return false;
        }
        if (auto it = reply.find(kTerminalSecretKey); it != reply.end() && it->is_string())
            save_terminal_secret(terminal_id, it->get<std::string>());
        // Installed: reads block from now on; a frame write keeps a bounded wait.
        sock->set_recv_timeout(std::chrono::milliseconds(0));
        sock->set_send_timeout(_options.tcp_send_timeout);
        try {
            sock->set_no_delay(true);
            sock->set_keep_alive(_options.keepalive_idle, _options.keepalive_interval, _options.keepalive_probes);
        } catch (...) {
        }
    } catch (const SocketError& e) {
        if (e.kind() == SocketError::Kind::KeyRefused && refused)
            *refused = true;
        console_out("[CLIENTE] TCP: " + std::string(e.what()));
        if (sock)
            sock->close();
        return false;
    } catch (...) {
        console_out("[CLIENTE] TCP: " + current_error_text());
        if (sock)
            sock->close();
        return false;
    }

    std::uint64_t gen = 0;
    _sock = sock;
    _connected.store(true);
    _set_transport(std::string("tcp"));
    {
        std::lock_guard<std::mutex> l(_values_lock);
        _link_addr.emplace(ip, port);
    }
    {
        std::lock_guard<std::mutex> l(_listen_gen_lock);
        gen = ++_listen_gen;
    }
    _sock_gen = gen;
    try {
        _spawn([this, gen, sock] { _listen_loop_tcp(gen, sock); });
    } catch (...) {
        console_out("[CLIENTE] TCP: " + current_error_text());
        _connected.store(false);
        _sock.reset();
        _set_transport(std::nullopt);
        sock->shutdown();
        return false;
    }
    // Only an address that proved the key is remembered for the next start; it is saved before
    // the connection is announced, so whoever hears the announcement finds it.
    save_last_ip(QString::fromStdString(ip), port);
    emit conexaoRestaurada();
    console_out("[CLIENTE] ✅ Conectado via TCP em " + ip + ":" + std::to_string(port));
    return true;
}

void NetworkClient::_listen_loop_tcp(std::uint64_t my_gen, std::shared_ptr<Socket> sock)
{
    // The peer proved the key in its TLS: its replies may carry a whole catalogue. A clear
    // connection (a benchmark's baseline) proved nothing and keeps the peers' bound.
    const std::size_t max_frame = clear_station_transport() ? MAX_FRAME_SIZE : MAX_REPLY_FRAME_SIZE;
    std::size_t length = 0;
    FrameBounds bounds;
    bounds.before_body = [&length](std::size_t n) { length = n; };
    try {
        while (_connected.load() && !_closing.load()) {
            {
                // Filled as the bytes arrive: a frame's length alone makes nothing resident.
                const Json msg = recv_msg_bounded(*sock, max_frame, bounds);
                _dispatch_incoming(msg);
            }
            if (length >= kMappedBlock) // a catalogue: its message is gone, and its memory with it
                give_back_free_memory();
        }
    } catch (...) {
        if (!_closing.load())
            console_out("[CLIENTE TCP] Listener encerrado: " + current_error_text());
    }
    if (_closing.load())
        return;
    if (_claim_teardown(my_gen))
        _disconnect();
    else
        console_out("[CLIENTE TCP] Loop obsoleto (gen=" + std::to_string(my_gen) + ") encerrado silenciosamente.");
}

} // namespace pdv
