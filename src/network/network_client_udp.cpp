// The station client's UDP transports (unicast and broadcast): handshake, the reader, and
// requests resent until acknowledged.
#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "discovery/lan_discovery.h"
#include "network/network_client_internal.h"
#include "network/network_server.h"
#include "network/protocol.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace pdv {

using namespace client_detail;

namespace {

// Dotted IPv4 text of `host` (resolved when it is a name); the text itself when it cannot be.
std::string resolve_ipv4(const std::string& host)
{
    QHostAddress addr;
    // An IPv4 literal needs no lookup; it comes back in Qt's own spelling, ready to be compared
    // with a sender's address.
    if (addr.setAddress(QString::fromStdString(host)) && addr.protocol() == QAbstractSocket::IPv4Protocol)
        return addr.toString().toStdString();
    if (host.empty() || host == kLimitedBroadcastHost)
        return host;
    // Blocks the calling thread until the lookup ends. The first IPv4 address found is used; IPv6
    // ones are passed over.
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString().toStdString();
    }
    return host;
}

constexpr std::size_t kUdpBuffer = UDP_BUFFER_SIZE;

} // namespace

bool NetworkClient::_try_udp_unicast()
{
    return _try_udp(SocketAddress{_server_ip(), _options.udp_port}, "unicast");
}

// Only the destination differs from unicast: replies are still accepted from the principal
// station's own address alone.
bool NetworkClient::_try_udp_broadcast(const std::string& subnet_bc)
{
    return _try_udp(SocketAddress{subnet_bc, _options.udp_port}, "broadcast");
}

// Sends one handshake and waits for a valid reply before it touches any shared state, so a failure
// up to that point only closes the local socket. After that it installs the socket and starts the
// reader and the watch for TCP.
bool NetworkClient::_try_udp(const SocketAddress& send_addr, const std::string& modo)
{
    std::shared_ptr<Socket> sock;
    const std::string server_ip_used = _server_ip();
    const int server_port_used = _server_port();
    const std::string server_host = resolve_ipv4(server_ip_used);
    try {
        sock = std::make_shared<Socket>(Socket::udp());
        sock->set_broadcast(true);
        sock->set_reuse_address(true);
        // Port 0 lets the system pick a free port, so the station has to answer the port the
        // handshake came from.
        sock->bind(_options.udp_bind_host, 0);
        sock->set_recv_timeout(_options.udp_handshake_timeout);
        const std::optional<KeyBytes> key = _datagram_key();
        if (!key) {
            console_out("[CLIENTE] UDP-" + modo + ": sem chave da loja configurada.");
            sock->close();
            return false;
        }
        // A fresh id ties the reply to this attempt; a late answer to an earlier handshake is
        // passed over below.
        const std::string id = new_request_id();
        send_udp(*sock, send_addr,
            make_udp_handshake(id, _token(), terminal_id, modo, load_terminal_secret(terminal_id)), *key);

        // The receive time-out starts anew with each datagram, so it cannot bound the whole wait.
        // With 3 s and a stray datagram at 2 s, the next receive may last until 5 s, and then this
        // deadline ends the loop instead of granting another 3 s.
        const auto deadline = Clock::now() + _options.udp_handshake_timeout;
        std::vector<char> buf(kUdpBuffer);
        bool accepted = false;
        while (!accepted) {
            if (Clock::now() >= deadline || _closing.load()) {
                sock->close();
                return false;
            }
            SocketAddress from;
            std::optional<std::size_t> n;
            try {
                n = sock->recv_from(buf.data(), buf.size(), &from);
            } catch (const SocketError&) {
                continue; // ignored; the deadline ends the wait
            }
            if (!n) {
                sock->close();
                return false;
            }
            // Only the principal station's own port answers a handshake.
            if (from.host != server_host || from.port != _options.udp_port)
                continue;
            const std::optional<Json> opened = _open_udp(std::string_view(buf.data(), *n), from);
            if (!opened)
                continue;
            const Json& msg = *opened;
            if (text_member(msg, "terminal_id") != terminal_id)
                continue;
            if (text_member(msg, "id") != id)
                continue;
            // A refusal does not end the wait at once; the loop goes on until the time runs out.
            if (text_member(msg, "status") != "ok")
                continue;
            if (auto it = msg.find(kTerminalSecretKey); it != msg.end() && it->is_string())
                save_terminal_secret(terminal_id, it->get<std::string>());
            accepted = true;
        }
        sock->set_recv_timeout(std::chrono::milliseconds(0));
    } catch (...) {
        console_out("[CLIENTE] UDP-" + modo + ": " + current_error_text());
        if (sock)
            sock->close();
        return false;
    }

    {
        std::lock_guard<std::mutex> l(_udp_lock);
        // Socket, address, host and secret change under one lock, so a sender cannot pair the new
        // socket with the old binding's secret.
        _udp_sock = sock;
        _udp_send_addr = send_addr;
        _udp_server_host = server_host;
        _udp_secret.clear(); // a new binding: nothing signed in on it yet
        _udp_connected.store(true);
    }
    {
        std::lock_guard<std::mutex> l(_values_lock);
        _udp_modo = modo;
        _transport = "udp_" + modo;
        _link_addr.emplace(server_ip_used, server_port_used);
    }
    try {
        // Started only once the socket is installed: both loops compare it with their own and
        // would end at once if they ran earlier.
        _spawn([this, sock] { _listen_loop_udp(sock); });
        _spawn([this, sock] { _tcp_return_loop(sock); });
    } catch (...) {
        console_out("[CLIENTE] UDP-" + modo + ": " + current_error_text());
        {
            std::lock_guard<std::mutex> l(_udp_lock);
            // The reader may already run when the second start fails. Clearing the flag and the
            // socket makes it stop without claiming a teardown, and the shutdown below wakes it.
            _udp_connected.store(false);
            _udp_sock.reset();
            _udp_send_addr.reset();
        }
        {
            std::lock_guard<std::mutex> l(_values_lock);
            _udp_modo.reset();
            _transport.reset();
            _link_addr.reset();
        }
        sock->shutdown();
        return false;
    }
    emit conexaoRestaurada();
    console_out(
        "[CLIENTE] ✅ Conectado via UDP-" + modo + " → " + send_addr.host + ":" + std::to_string(send_addr.port));
    if (modo == "broadcast")
        console_out("[CLIENTE] ℹ️  Modo broadcast: respostas filtradas por terminal_id.");
    console_out("[CLIENTE] ℹ️  Garantia de entrega: ACK manual (timeout="
                + json_real_text(std::chrono::duration<double>(_options.udp_ack_timeout).count())
                + "s, retries=" + std::to_string(_options.udp_max_retries) + "x)");
    return true;
}

// Serves one socket until it is replaced, shut down or fails. Each cycle takes the socket and host
// afresh under the lock, then receives without it.
void NetworkClient::_listen_loop_udp(std::shared_ptr<Socket> mine)
{
    std::vector<char> buf(kUdpBuffer);
    // The reader serves the socket it was started for; a later UDP connection has its own.
    auto current = [&] {
        std::lock_guard<std::mutex> l(_udp_lock);
        return _udp_connected.load() && _udp_sock == mine;
    };
    try {
        while (_udp_connected.load() && !_closing.load()) {
            std::shared_ptr<Socket> sock;
            std::string server_host;
            {
                std::lock_guard<std::mutex> l(_udp_lock);
                if (_udp_sock == mine) {
                    sock = _udp_sock;
                    server_host = _udp_server_host;
                }
            }
            if (!sock)
                break;
            // A bounded wait, so a quiet network still lets the loop notice closing or a replaced
            // socket.
            sock->set_recv_timeout(_options.udp_reader_poll);
            SocketAddress from;
            const std::optional<std::size_t> n = sock->recv_from(buf.data(), buf.size(), &from);
            if (!n)
                continue; // time-out: next cycle
            // The receive may have come back because of the shutdown, so this is asked before the
            // bytes are used.
            if (sock->is_shut_down())
                break;
            // Only the principal station's replies count; anything else on this port is dropped.
            if (from.host != server_host || from.port != _options.udp_port)
                continue;
            const std::optional<Json> opened = _open_udp(std::string_view(buf.data(), *n), from);
            if (!opened)
                continue; // a refused or malformed datagram is dropped, not fatal
            const Json& msg = *opened;
            const auto tid = msg.find("terminal_id");
            // A broadcast transport may bring replies meant for other terminals. A message with
            // another id is dropped; one whose id is absent, empty or not text passes.
            if (tid != msg.end() && tid->is_string() && !tid->get<std::string>().empty()
                && tid->get<std::string>() != terminal_id)
                continue;
            _dispatch_incoming(msg);
        }
    } catch (...) {
        if (!_closing.load() && current())
            console_out("[CLIENTE UDP] Listener encerrado: " + current_error_text());
    }
    // The claim fails when the return to TCP or another thread has already ended this transport,
    // and then the reader leaves without a reconnection.
    if (!_closing.load() && _claim_udp_teardown(mine))
        _disconnect();
}

// Lives as long as its UDP socket is the current one. At each interval it probes the TCP port and,
// once that answers, moves the client over to TCP.
void NetworkClient::_tcp_return_loop(std::shared_ptr<Socket> udp)
{
    auto still_on_udp = [&] {
        std::lock_guard<std::mutex> l(_udp_lock);
        return _udp_connected.load() && _udp_sock == udp;
    };
    try {
        while (!_closing.load() && still_on_udp()) {
            if (!_sleep_unless_closing(_options.tcp_return_interval) || !still_on_udp())
                return;
            const std::string ip = _server_ip();
            const int port = _server_port();
            // The probe runs without _sock_lock, so an unreachable port does not hold up the
            // threads that need that lock.
            if (!test_tcp_connect(ip, static_cast<uint16_t>(port), _options.connect_timeout))
                continue;
            std::string modo;
            {
                std::lock_guard<TimedLock> l(_sock_lock);
                // Checked again under the lock, since the transport may have changed during the
                // probe. The order matters: _try_tcp installs a connection and must run only when
                // UDP is still current and no TCP is up.
                if (!still_on_udp() || _connected.load() || !_try_tcp())
                    continue;
                // TCP is installed: the UDP transport ends without counting as a lost connection.
                {
                    std::lock_guard<std::mutex> ul(_udp_lock);
                    // The TCP handshake takes time, and a teardown may have removed this socket
                    // meanwhile; another one must not be cleared.
                    if (_udp_sock == udp) {
                        _udp_connected.store(false);
                        _udp_sock.reset();
                        _udp_send_addr.reset();
                    }
                }
                // Comes after the flag has fallen, so the woken reader cannot claim a teardown and
                // start a reconnection over the new TCP link.
                udp->shutdown();
                std::lock_guard<std::mutex> vl(_values_lock);
                modo = _udp_modo.value_or("udp");
                // _transport and _link_addr stay, as _try_tcp has just set them for the new link.
                _udp_modo.reset();
            }
            console_out("[CLIENTE] ✅ TCP disponível de novo: transporte UDP-" + modo + " encerrado.");
            // Runs after _sock_lock is released, as it routes each queued request.
            flush_offline();
            return;
        }
    } catch (...) {
        console_out("[CLIENTE] Erro ao voltar ao TCP: " + current_error_text());
    }
}

// Asked for at each datagram sent or received instead of being kept with the socket.
std::optional<KeyBytes> NetworkClient::_datagram_key()
{
    return _udp_keys.get(_token());
}

// Gives back a JSON object or nothing, and both the handshake and the reader treat nothing as a
// datagram to skip. A failure while getting the key counts as having no key.
std::optional<Json> NetworkClient::_open_udp(std::string_view bytes, const SocketAddress& from)
{
    std::optional<KeyBytes> key;
    try {
        key = _datagram_key();
    } catch (...) {
        key.reset();
    }
    OpenedUdp opened = open_udp(key, _udp_replay, bytes);
    if (!opened.payload) {
        // The line is printed only when _udp_refusals hands one back for this sender, so a
        // rejection need not reach the log.
        if (auto line = _udp_refusals.line(from.host, "[CLIENTE UDP] ⛔ Datagrama rejeitado (" + opened.refusal + ") de "
                                                          + from.host + ":" + std::to_string(from.port)))
            console_out(*line);
        return std::nullopt;
    }
    Json msg;
    // Valid JSON of another kind, such as an array, is dropped too: the callers look up members in
    // it.
    if (!json_try_parse(*opened.payload, msg) || !msg.is_object())
        return std::nullopt;
    return msg;
}

// The test and the clearing are one step under the lock. When the reader and a sending thread see
// the same loss, the first gets true and the second finds the flag down. The socket stays in place
// for _teardown_rest to shut down.
bool NetworkClient::_claim_udp_teardown(const std::shared_ptr<Socket>& sock)
{
    std::lock_guard<std::mutex> l(_udp_lock);
    if (!sock || !_udp_connected.load() || _udp_sock != sock)
        return false;
    _udp_connected.store(false);
    return true;
}

// Holds the calling thread until a reply, a teardown or the end of the tries. With 3 tries of 2 s,
// a silent station takes about 6 s. The callback gets the reply or an error, except when the
// client is closing: then it is not called.
void NetworkClient::_send_udp_with_ack(std::string cid, Json req, std::string action, Callback callback)
{
    auto waiter = std::make_shared<UdpWaiter>();
    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        // Registered before the first send, so a reply that comes at once finds its waiter.
        _udp_acks[cid] = waiter;
    }
    std::optional<std::string> last_error;
    std::string modo_log = transport().value_or(std::string());
    if (modo_log.empty())
        modo_log = "udp";
    std::string modo_upper = modo_log;
    std::transform(modo_upper.begin(), modo_upper.end(), modo_upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string tries = std::to_string(_options.udp_max_retries);

    for (int attempt = 1; attempt <= _options.udp_max_retries; ++attempt) {
        {
            std::lock_guard<std::mutex> l(_udp_ack_lock);
            // Must precede the reset below, which would wipe the teardown's signal and leave this
            // thread waiting a full time-out for nothing.
            if (waiter->teardown_message)
                break;
            waiter->signalled = false;
        }
        std::shared_ptr<Socket> sock;
        std::optional<SocketAddress> addr;
        std::string secret;
        {
            // Copied so the send runs without the lock; the shared pointer keeps the socket object
            // alive even if a teardown drops it meanwhile.
            std::lock_guard<std::mutex> l(_udp_lock);
            sock = _udp_sock;
            addr = _udp_send_addr;
            secret = _udp_secret;
        }
        if (!sock || !addr)
            break;
        try {
            const std::optional<KeyBytes> key = _datagram_key();
            if (!key)
                throw std::runtime_error("sem chave da loja configurada");
            if (!secret.empty())
                req[kUdpSecretKey] = secret;
            send_udp(*sock, *addr, req, *key);
            console_out("[CLIENTE " + modo_upper + "] [" + short_id(cid) + "] → " + action + " (tentativa "
                        + std::to_string(attempt) + "/" + tries + ")");
        } catch (...) {
            last_error = current_error_text();
            console_out("[CLIENTE UDP] Erro ao enviar '" + action + "': " + *last_error);
            // A failed send ends the tries at once, and its text goes into the final error.
            break;
        }

        std::optional<Json> reply;
        std::optional<std::string> teardown;
        bool woke = false;
        {
            std::unique_lock<std::mutex> l(_udp_ack_lock);
            // The condition covers false wake-ups and a signal given before the wait began.
            woke = waiter->cv.wait_for(l, _options.udp_ack_timeout, [&] { return waiter->signalled; });
            if (woke) {
                reply = std::move(waiter->reply);
                teardown = waiter->teardown_message;
                auto it = _udp_acks.find(cid);
                // A teardown may have emptied the map, so the entry is removed only if it is still
                // this waiter. After a time-out it stays, ready for the next try.
                if (it != _udp_acks.end() && it->second == waiter)
                    _udp_acks.erase(it);
            }
        }
        if (woke) {
            if (_closing.load())
                return;
            if (reply) {
                // A sign-in on this binding gives the secret its later datagrams carry.
                if (auto it = reply->find(kUdpSecretKey); it != reply->end() && it->is_string()) {
                    std::lock_guard<std::mutex> l(_udp_lock);
                    // A secret belongs to the binding it was given on; if the socket was replaced
                    // meanwhile, it is not stored.
                    if (_udp_sock == sock)
                        _udp_secret = it->get<std::string>();
                }
                // Answered before any teardown below, so the caller gets the station's own reply.
                // The waiter has already left the map, so the teardown cannot answer this request
                // again.
                _call_reply("[CLIENTE UDP]", cid, callback, *reply);
                // The station no longer knows this UDP session (it restarted): the transport
                // is lost and the reconnection makes a new handshake.
                if (text_member(*reply, "status") == "error"
                    && text_member(*reply, "message") == NetworkServer::kMsgUdpNotBound) {
                    if (_claim_udp_teardown(sock))
                        _disconnect();
                }
            } else if (callback) {
                try {
                    callback(error_reply(cid, teardown.value_or(kMsgConexaoPerdida)));
                } catch (...) {
                }
            }
            return;
        }
        console_out("[CLIENTE UDP] [" + short_id(cid) + "] Sem ACK (tentativa " + std::to_string(attempt) + "/" + tries
                    + ")...");
    }

    std::optional<std::string> teardown;
    {
        // Reached when the tries ran out, a send failed, no socket was left or a teardown came
        // between tries. The teardown's message goes before the one about missing answers.
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        teardown = waiter->teardown_message;
        auto it = _udp_acks.find(cid);
        if (it != _udp_acks.end() && it->second == waiter)
            _udp_acks.erase(it);
    }
    if (_closing.load())
        return;
    std::string msg_erro;
    if (teardown) {
        msg_erro = *teardown;
    } else {
        msg_erro = "Sem resposta após " + tries + " tentativas UDP.";
        if (last_error)
            msg_erro += " Último erro: " + *last_error;
        console_out("[CLIENTE UDP] ❌ [" + short_id(cid) + "] " + msg_erro);
    }
    if (callback) {
        try {
            // Not not_sent_reply: a datagram may have arrived although its answer did not, so the
            // outcome stays unknown.
            callback(error_reply(cid, msg_erro));
        } catch (...) {
        }
    }
}

} // namespace pdv
