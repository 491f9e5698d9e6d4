#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "discovery/lan_discovery.h"
#include "network/network_server.h"
#include "network/protocol.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <vector>

namespace pdv {

namespace {

using Clock = std::chrono::steady_clock;

std::string short_id(const std::string& id)
{
    return id.substr(0, 8);
}

std::string text_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Dotted IPv4 text of `host` (resolved when it is a name); the text itself when it cannot be.
std::string resolve_ipv4(const std::string& host)
{
    QHostAddress addr;
    if (addr.setAddress(QString::fromStdString(host)) && addr.protocol() == QAbstractSocket::IPv4Protocol)
        return addr.toString().toStdString();
    if (host.empty() || host == kLimitedBroadcastHost)
        return host;
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString().toStdString();
    }
    return host;
}

Json error_reply(const std::string& id, const std::string& message)
{
    Json r = Json::object();
    r["status"] = "error";
    r["id"] = id;
    r["message"] = message;
    return r;
}

// Messages with which the principal station refuses a request whose sign-in is gone.
const char* const kSessionGoneMessages[] = {
    NetworkClient::kMsgSessaoExpirada,
    NetworkServer::kMsgNotSignedIn,
};

constexpr std::size_t kUdpBuffer = UDP_BUFFER_SIZE;

} // namespace

NetworkClient::NetworkClient()
    : NetworkClient(NetworkClientOptions{})
{
}

NetworkClient::NetworkClient(NetworkClientOptions options)
    : QObject(nullptr)
    , _options(std::move(options))
{
    if (!_options.local_ip)
        _options.local_ip = [] { return get_local_ip().toStdString(); };
    if (!_options.subnet_broadcast)
        _options.subnet_broadcast = [](const std::string& ip) {
            return get_subnet_broadcast(QString::fromStdString(ip)).toStdString();
        };
    if (_options.udp_max_retries < 1)
        _options.udp_max_retries = 1;
    if (_options.max_reconnect_tries < 1)
        _options.max_reconnect_tries = 1;
}

NetworkClient::~NetworkClient()
{
    _closing.store(true);
    {
        std::lock_guard<std::mutex> l(_hb_lock);
        _heartbeat_running.store(false);
        ++_hb_generation;
    }
    _hb_cv.notify_all();
    {
        std::lock_guard<std::mutex> l(_sleep_lock);
    }
    _sleep_cv.notify_all();

    // Wake every blocked reader and waiter; callbacks are dropped, not called.
    _connected.store(false);
    {
        std::lock_guard<std::mutex> l(_listen_gen_lock);
        ++_listen_gen;
    }
    std::shared_ptr<Socket> tcp;
    std::shared_ptr<Socket> udp;
    {
        // A connection attempt in progress ends within its own time-outs and, seeing the client
        // closing, installs nothing.
        std::lock_guard<TimedLock> l(_sock_lock);
        tcp = std::exchange(_sock, nullptr);
    }
    {
        std::lock_guard<std::mutex> l(_udp_lock);
        _udp_connected.store(false);
        udp = std::exchange(_udp_sock, nullptr);
        _udp_send_addr.reset();
    }
    if (tcp)
        tcp->shutdown();
    if (udp)
        udp->shutdown();
    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        for (auto& [id, w] : _udp_acks) {
            w->signalled = true;
            w->cv.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> l(_pending_lock);
        _pending.clear();
    }
    {
        std::lock_guard<std::mutex> l(_offline_lock);
        _offline_queue.clear();
    }

    for (;;) {
        std::list<Worker> workers;
        {
            std::lock_guard<std::mutex> l(_threads_lock);
            workers.swap(_threads);
        }
        if (workers.empty())
            break;
        for (Worker& w : workers) {
            if (w.thread.joinable())
                w.thread.join();
        }
    }
    std::lock_guard<std::mutex> l(_udp_ack_lock);
    _udp_acks.clear();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string NetworkClient::_token() const
{
    if (!_options.token.empty())
        return _options.token;
    return auth_token();
}

std::string NetworkClient::_server_ip() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    return server_ip.value_or(std::string());
}

int NetworkClient::_server_port() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    return server_port;
}

void NetworkClient::_set_transport(std::optional<std::string> t)
{
    std::lock_guard<std::mutex> l(_values_lock);
    _transport = std::move(t);
}

std::optional<std::string> NetworkClient::transport() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    return _transport;
}

std::size_t NetworkClient::offline_queue_size() const
{
    std::lock_guard<std::mutex> l(_offline_lock);
    return _offline_queue.size();
}

std::uint64_t NetworkClient::listen_generation() const
{
    std::lock_guard<std::mutex> l(_listen_gen_lock);
    return _listen_gen;
}

bool NetworkClient::is_session_gone_reply(const Json& reply)
{
    if (text_member(reply, "status") != "error")
        return false;
    const std::string message = text_member(reply, "message");
    return std::any_of(
        std::begin(kSessionGoneMessages), std::end(kSessionGoneMessages), [&](const char* m) { return message == m; });
}

void NetworkClient::_spawn(std::function<void()> body)
{
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> l(_threads_lock);
        if (_closing.load())
            throw std::runtime_error("cliente encerrado");
        for (auto it = _threads.begin(); it != _threads.end();) {
            if (it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), _threads, it);
                it = next;
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([body = std::move(body), done] {
            guarded("[CLIENTE] Erro em thread: ", body);
            done->store(true);
        });
        _threads.push_back(Worker{std::move(t), done});
    }
    for (Worker& w : finished) {
        if (w.thread.joinable())
            w.thread.join();
    }
}

bool NetworkClient::_sleep_unless_closing(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> l(_sleep_lock);
    return !_sleep_cv.wait_for(l, duration, [this] { return _closing.load(); });
}

// ---------------------------------------------------------------------------------------------
// Connection establishment

void NetworkClient::set_server(const QString& ip, int port)
{
    guarded("[CLIENTE] Erro em set_server: ", [&] {
        {
            std::lock_guard<std::mutex> l(_values_lock);
            server_ip = ip.toStdString();
            server_port = port;
        }
        _servidor_caiu.store(false);
        {
            std::lock_guard<std::mutex> l(_reconnect_lock);
            _reconnect_in_progress = false;
        }
        _spawn([this] { _connect_background(); });
    });
}

void NetworkClient::_connect_background()
{
    console_out("[CLIENTE] Conectando a " + _server_ip() + ":" + std::to_string(_server_port()) + "...");
    ConnectResult r;
    {
        std::lock_guard<TimedLock> l(_sock_lock);
        r = _ensure_connected();
    }
    if (r.installed)
        flush_offline();
}

NetworkClient::ConnectResult NetworkClient::_ensure_connected()
{
    if (_connected.load() && _sock)
        return {true, false};
    if (_udp_connected.load())
        return {true, false};
    const std::string ip = _server_ip();
    if (ip.empty() || _closing.load())
        return {false, false};
    const int port = _server_port();

    console_out("[CLIENTE] Tentando TCP (" + ip + ":" + std::to_string(port) + ")...");
    if (_try_tcp())
        return {true, true};

    console_out("[CLIENTE] TCP falhou. Tentando UDP unicast (" + ip + ":" + std::to_string(_options.udp_port) + ")...");
    if (_try_udp_unicast())
        return {true, true};

    const std::string subnet_bc = _options.subnet_broadcast(_options.local_ip());
    console_out("[CLIENTE] UDP unicast falhou. Tentando UDP broadcast (" + subnet_bc + ":"
                + std::to_string(_options.udp_port) + ")...");
    console_out("[CLIENTE] ⚠️  AP Isolation detectado — usando broadcast UDP como transporte.");
    if (_try_udp_broadcast(subnet_bc))
        return {true, true};

    console_out("[CLIENTE] ❌ TCP, UDP unicast e UDP broadcast falharam. Servidor inacessível.");
    return {false, false};
}

bool NetworkClient::_try_tcp()
{
    const std::string ip = _server_ip();
    const int port = _server_port();
    std::shared_ptr<Socket> sock;
    try {
        sock = std::make_shared<Socket>(Socket::tcp());
        sock->set_recv_timeout(_options.connect_timeout);
        sock->set_send_timeout(_options.connect_timeout);
        sock->connect(ip, static_cast<uint16_t>(port), _options.connect_timeout);
        send_msg(*sock, make_tcp_handshake(_token(), terminal_id));
        const Json reply = recv_msg(*sock, MAX_HANDSHAKE_FRAME_SIZE); // the handshake reply is small
        if (text_member(reply, "status") != "ok") {
            sock->close();
            return false;
        }
        // Installed: reads block from now on; a frame write keeps a bounded wait.
        sock->set_recv_timeout(std::chrono::milliseconds(0));
        sock->set_send_timeout(_options.tcp_send_timeout);
        try {
            sock->set_no_delay(true);
        } catch (...) {
        }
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
    emit conexaoRestaurada();
    console_out("[CLIENTE] ✅ Conectado via TCP em " + ip + ":" + std::to_string(port));
    return true;
}

bool NetworkClient::_try_udp_unicast()
{
    return _try_udp(SocketAddress{_server_ip(), _options.udp_port}, "unicast");
}

bool NetworkClient::_try_udp_broadcast(const std::string& subnet_bc)
{
    return _try_udp(SocketAddress{subnet_bc, _options.udp_port}, "broadcast");
}

bool NetworkClient::_try_udp(const SocketAddress& send_addr, const std::string& modo)
{
    std::shared_ptr<Socket> sock;
    const std::string server_host = resolve_ipv4(_server_ip());
    try {
        sock = std::make_shared<Socket>(Socket::udp());
        sock->set_broadcast(true);
        sock->set_reuse_address(true);
        sock->bind(_options.udp_bind_host, 0);
        sock->set_recv_timeout(_options.udp_handshake_timeout);
        const std::string id = new_request_id();
        send_udp(*sock, send_addr, make_udp_handshake(id, _token(), terminal_id, modo));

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
            Json msg;
            if (!json_try_parse(std::string_view(buf.data(), *n), msg) || !msg.is_object())
                continue;
            if (text_member(msg, "terminal_id") != terminal_id)
                continue;
            if (text_member(msg, "id") != id)
                continue;
            if (text_member(msg, "status") != "ok")
                continue;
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
        _udp_sock = sock;
        _udp_send_addr = send_addr;
        _udp_server_host = server_host;
        _udp_connected.store(true);
    }
    {
        std::lock_guard<std::mutex> l(_values_lock);
        _udp_modo = modo;
        _transport = "udp_" + modo;
    }
    try {
        _spawn([this, sock] { _listen_loop_udp(sock); });
    } catch (...) {
        console_out("[CLIENTE] UDP-" + modo + ": " + current_error_text());
        {
            std::lock_guard<std::mutex> l(_udp_lock);
            _udp_connected.store(false);
            _udp_sock.reset();
            _udp_send_addr.reset();
        }
        {
            std::lock_guard<std::mutex> l(_values_lock);
            _udp_modo.reset();
            _transport.reset();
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

// ---------------------------------------------------------------------------------------------
// Receiving

void NetworkClient::_listen_loop_tcp(std::uint64_t my_gen, std::shared_ptr<Socket> sock)
{
    try {
        while (_connected.load() && !_closing.load()) {
            const Json msg = recv_msg(*sock);
            _dispatch_incoming(msg);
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
            sock->set_recv_timeout(_options.udp_reader_poll);
            SocketAddress from;
            const std::optional<std::size_t> n = sock->recv_from(buf.data(), buf.size(), &from);
            if (!n)
                continue; // time-out: next cycle
            if (sock->is_shut_down())
                break;
            // Only the principal station's replies count; anything else on this port is dropped.
            if (from.host != server_host || from.port != _options.udp_port)
                continue;
            Json msg;
            if (!json_try_parse(std::string_view(buf.data(), *n), msg) || !msg.is_object())
                continue; // a malformed datagram is dropped, not fatal
            const auto tid = msg.find("terminal_id");
            if (tid != msg.end() && tid->is_string() && !tid->get<std::string>().empty()
                && tid->get<std::string>() != terminal_id)
                continue;
            _dispatch_incoming(msg);
        }
    } catch (...) {
        if (!_closing.load() && current())
            console_out("[CLIENTE UDP] Listener encerrado: " + current_error_text());
    }
    if (!_closing.load() && _claim_udp_teardown(mine))
        _disconnect();
}

bool NetworkClient::_claim_udp_teardown(const std::shared_ptr<Socket>& sock)
{
    std::lock_guard<std::mutex> l(_udp_lock);
    if (!sock || !_udp_connected.load() || _udp_sock != sock)
        return false;
    _udp_connected.store(false);
    return true;
}

void NetworkClient::_call_reply(const std::string& tag, const std::string& id, const Callback& cb, const Json& reply)
{
    if (is_session_gone_reply(reply))
        _on_session_gone();
    if (!cb)
        return;
    try {
        cb(reply);
    } catch (...) {
        console_out(tag + " Erro no callback [" + short_id(id) + "]: " + current_error_text());
    }
}

void NetworkClient::_dispatch_incoming(const Json& msg)
{
    if (!msg.is_object())
        return;
    if (msg.contains("event")) {
        const Json& ev = msg["event"];
        const std::string name = ev.is_string() ? ev.get<std::string>() : json_dump(ev);
        std::string payload_text = "{}";
        if (auto it = msg.find("payload"); it != msg.end())
            payload_text = json_dump(*it);
        emit eventoRecebido(QString::fromStdString(name), QString::fromStdString(payload_text));
        return;
    }
    auto idit = msg.find("id");
    if (idit == msg.end())
        return;
    const std::string id = idit->is_string() ? idit->get<std::string>() : json_dump(*idit);
    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        auto it = _udp_acks.find(id);
        if (it != _udp_acks.end()) {
            it->second->reply = msg;
            it->second->signalled = true;
            it->second->cv.notify_all();
            return;
        }
    }
    Callback cb;
    bool found = false;
    {
        std::lock_guard<std::mutex> l(_pending_lock);
        auto it = std::find_if(_pending.begin(), _pending.end(), [&](const PendingEntry& e) { return e.id == id; });
        if (it != _pending.end()) {
            cb = std::move(it->callback);
            _pending.erase(it);
            found = true;
        }
    }
    if (found)
        _call_reply("[CLIENTE]", id, cb, msg);
    else if (is_session_gone_reply(msg))
        _on_session_gone(); // a reply to a request sent without a callback
}

// ---------------------------------------------------------------------------------------------
// Sending

Json NetworkClient::_make_envelope(const std::string& id, const std::string& action, const Json& payload)
{
    bool broadcast = false;
    {
        std::lock_guard<std::mutex> l(_values_lock);
        broadcast = _udp_modo && *_udp_modo == "broadcast";
    }
    return make_request(id, action, terminal_id, payload, broadcast);
}

std::string NetworkClient::send_request(
    const std::string& action, const Json& payload, Callback callback, const std::string& request_id) noexcept
{
    std::string id;
    try {
        id = request_id.empty() ? new_request_id() : request_id;
        _route(id, action, payload, std::move(callback));
    } catch (...) {
        try {
            console_out("[CLIENTE] Erro ao enviar '" + action + "': " + current_error_text());
        } catch (...) {
        }
    }
    return id;
}

void NetworkClient::_route(const std::string& id, const std::string& action, const Json& payload, Callback callback)
{
    const Json req = _make_envelope(id, action, payload);
    std::string frame;
    try {
        frame = encode_frame(req);
    } catch (...) {
        // A request that cannot be encoded can never be sent: it ends here, not in a queue.
        const std::string err = current_error_text();
        console_out("[CLIENTE] Erro ao enviar '" + action + "': " + err);
        _call_reply("[CLIENTE]", id, callback, error_reply(id, "Requisição inválida: " + err));
        return;
    }

    // TCP. Without an installed connection the lock's holder is a connection attempt, which
    // may keep it for seconds: the request does not wait for it (the offline queue is flushed
    // as soon as the attempt succeeds), so the interface thread is never held up.
    bool lost = false;
    if (_connected.load()) {
        std::unique_lock<TimedLock> l(_sock_lock, std::defer_lock);
        if (l.try_lock_for(_options.sock_lock_timeout)) {
            if (_connected.load() && _sock) {
                if (callback) {
                    std::lock_guard<std::mutex> pl(_pending_lock);
                    _pending.push_back(PendingEntry{id, callback});
                }
                try {
                    _sock->send_all(frame); // one whole frame under the socket's write lock
                    console_out("[CLIENTE TCP] [" + short_id(id) + "] → " + action);
                    return;
                } catch (...) {
                    console_out("[CLIENTE TCP] Erro ao enviar '" + action + "': " + current_error_text());
                    if (callback) {
                        std::lock_guard<std::mutex> pl(_pending_lock);
                        // The entry added above: the last one with this id.
                        for (auto it = _pending.rbegin(); it != _pending.rend(); ++it) {
                            if (it->id == id) {
                                _pending.erase(std::next(it).base());
                                break;
                            }
                        }
                    }
                    // The connection is torn down once: here, unless its reader already
                    // claimed the loss. Its socket goes before the lock is released, so no
                    // new connection can be installed in between.
                    if (_claim_teardown(_sock_gen)) {
                        lost = true;
                        if (auto tcp = _take_tcp_locked(false))
                            tcp->shutdown();
                    } else {
                        _connected.store(false);
                    }
                }
            }
        }
    }
    if (lost) {
        stop_heartbeat();
        _teardown_rest(kMsgConexaoPerdida);
        _after_loss();
    }

    // UDP
    if (_udp_connected.load()) {
        try {
            _spawn([this, id, req, action, callback] { _send_udp_with_ack(id, req, action, callback); });
        } catch (...) {
            const std::string err = current_error_text();
            console_out("[CLIENTE UDP] Erro ao enviar '" + action + "': " + err);
            _call_reply("[CLIENTE UDP]", id, callback,
                error_reply(id, "Sem resposta após " + std::to_string(_options.udp_max_retries)
                                    + " tentativas UDP. Último erro: " + err));
        }
        return;
    }

    // Server down
    if (_servidor_caiu.load()) {
        console_out("[CLIENTE] Servidor inativo. Descartando '" + action + "'.");
        if (callback) {
            Json r = Json::object();
            r["status"] = "error";
            r["message"] = kMsgServidorIndisponivel;
            _call_reply("[CLIENTE]", id, callback, r);
        }
        return;
    }

    _queue_offline(id, action, payload, std::move(callback));
}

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
        _spawn([this] { _reconnect_and_flush(); });
    } catch (...) {
        console_out("[CLIENTE] Erro ao iniciar reconexão: " + current_error_text());
    }
}

void NetworkClient::_send_udp_with_ack(std::string cid, Json req, std::string action, Callback callback)
{
    auto waiter = std::make_shared<UdpWaiter>();
    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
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
            if (waiter->teardown_message)
                break;
            waiter->signalled = false;
        }
        std::shared_ptr<Socket> sock;
        std::optional<SocketAddress> addr;
        {
            std::lock_guard<std::mutex> l(_udp_lock);
            sock = _udp_sock;
            addr = _udp_send_addr;
        }
        if (!sock || !addr)
            break;
        try {
            send_udp(*sock, *addr, req);
            console_out("[CLIENTE " + modo_upper + "] [" + short_id(cid) + "] → " + action + " (tentativa "
                        + std::to_string(attempt) + "/" + tries + ")");
        } catch (...) {
            last_error = current_error_text();
            console_out("[CLIENTE UDP] Erro ao enviar '" + action + "': " + *last_error);
            break;
        }

        std::optional<Json> reply;
        std::optional<std::string> teardown;
        bool woke = false;
        {
            std::unique_lock<std::mutex> l(_udp_ack_lock);
            woke = waiter->cv.wait_for(l, _options.udp_ack_timeout, [&] { return waiter->signalled; });
            if (woke) {
                reply = std::move(waiter->reply);
                teardown = waiter->teardown_message;
                auto it = _udp_acks.find(cid);
                if (it != _udp_acks.end() && it->second == waiter)
                    _udp_acks.erase(it);
            }
        }
        if (woke) {
            if (_closing.load())
                return;
            if (reply) {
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
            callback(error_reply(cid, msg_erro));
        } catch (...) {
        }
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
            entries.swap(_offline_queue);
        }
        console_out("[CLIENTE] Reenviando " + std::to_string(entries.size()) + " comandos offline...");
        for (OfflineEntry& e : entries) {
            try {
                _route(e.id, e.action, e.payload, std::move(e.callback));
            } catch (...) {
                console_out("[CLIENTE] Erro ao enviar '" + e.action + "': " + current_error_text());
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Loss, disconnection and reconnection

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
            e.callback(error_reply(e.id, message));
        } catch (...) {
        }
    }
}

bool NetworkClient::_claim_teardown(std::uint64_t gen)
{
    std::lock_guard<std::mutex> l(_listen_gen_lock);
    if (_listen_gen != gen || _claimed_gen == gen)
        return false;
    _claimed_gen = gen;
    return true;
}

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
            e.callback(error_reply(e.id, message));
        } catch (...) {
        }
    }

    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        for (auto& [id, w] : _udp_acks) {
            w->teardown_message = message;
            w->signalled = true;
            w->cv.notify_all();
        }
        _udp_acks.clear();
    }

    _drop_offline(message);
}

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

void NetworkClient::disconnect()
{
    guarded("[CLIENTE] Erro ao desconectar: ", [&] { _teardown(true); });
}

void NetworkClient::_reconnect_and_flush()
{
    {
        std::lock_guard<std::mutex> l(_reconnect_lock);
        if (_reconnect_in_progress || _servidor_caiu.load())
            return;
        _reconnect_in_progress = true;
    }
    struct Clear {
        NetworkClient* self;
        ~Clear()
        {
            std::lock_guard<std::mutex> l(self->_reconnect_lock);
            self->_reconnect_in_progress = false;
        }
    } clear{this};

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
            return;
        }
        if (attempt < tries && !_sleep_unless_closing(_options.retry_interval))
            return;
    }
    if (_closing.load())
        return;
    console_out("[CLIENTE] ❌ Servidor inacessível após todas as tentativas.");
    _servidor_caiu.store(true);
    _drop_offline(kMsgServidorIndisponivel);
    stop_heartbeat();
    emit servidorCaiu();
}

// ---------------------------------------------------------------------------------------------
// Heartbeat and sign-out

void NetworkClient::start_heartbeat(const QString& user_id, const QString& session_id)
{
    guarded("[CLIENTE] Erro ao iniciar heartbeat: ", [&] {
        const std::string uid = user_id.toStdString();
        std::uint64_t gen = 0;
        {
            std::lock_guard<std::mutex> l(_values_lock);
            current_user_id = uid;
            current_session_id = session_id.toStdString();
        }
        {
            std::lock_guard<std::mutex> l(_hb_lock);
            _heartbeat_running.store(true);
            gen = ++_hb_generation; // a loop of an earlier start ends at once
        }
        _hb_cv.notify_all();
        console_out("[CLIENTE] Heartbeat iniciado — usuário " + uid.substr(0, 8)
                    + "... (transporte: " + transport().value_or("None") + ")");
        _spawn([this, gen] { _heartbeat_loop(gen); });
    });
}

void NetworkClient::_heartbeat_loop(std::uint64_t generation)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> l(_hb_lock);
            if (_hb_cv.wait_for(
                    l, _options.heartbeat_interval, [&] { return _hb_generation != generation || _closing.load(); }))
                return;
            if (!_heartbeat_running.load())
                return;
        }
        Json payload = Json::object();
        {
            std::lock_guard<std::mutex> l(_values_lock);
            payload["user_id"] = current_user_id ? Json(*current_user_id) : Json(nullptr);
            payload["session_id"] = current_session_id.value_or(std::string());
        }
        send_request("PING", payload, [](const Json& reply) {
            if (text_member(reply, "status") != "ok") {
                const Json m = reply.is_object() && reply.contains("message") ? reply["message"] : Json(nullptr);
                console_out("[HEARTBEAT] ⚠️ " + (m.is_string() ? m.get<std::string>() : json_dump(m)));
            }
        });
    }
}

void NetworkClient::stop_heartbeat()
{
    guarded("[CLIENTE] Erro ao encerrar heartbeat: ", [&] {
        {
            std::lock_guard<std::mutex> l(_hb_lock);
            _heartbeat_running.store(false);
            ++_hb_generation;
        }
        _hb_cv.notify_all();
        {
            std::lock_guard<std::mutex> l(_values_lock);
            current_user_id.reset();
            current_session_id.reset();
        }
        console_out("[CLIENTE] Heartbeat encerrado.");
    });
}

void NetworkClient::_on_session_gone()
{
    if (_heartbeat_running.load())
        stop_heartbeat();
    emit sessaoExpirada();
}

void NetworkClient::logout_usuario(const QString& user_id)
{
    guarded("[CLIENTE] Erro no logout: ", [&] {
        if (!user_id.isEmpty()) {
            Json payload = Json::object();
            payload["user_id"] = user_id.toStdString();
            send_request("LOGOUT", payload);
        }
        stop_heartbeat();
    });
}

} // namespace pdv
