/*
 * Connects a terminal to the principal station and sends each request by whatever route is open at
 * that moment. set_server() stores the address and starts a thread that tries TCP, UDP unicast and
 * UDP broadcast in turn, then flushes the requests queued meanwhile. send_request() passes through
 * _route(), which picks TCP, UDP, an immediate error reply or the offline queue. Incoming messages
 * are matched by id to a waiting UDP worker or to a pending callback. Connection attempts run
 * under _sock_lock, while replies and signals are delivered after it is released.
 */
#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "discovery/lan_discovery.h"
#include "network/frame_budget.h"
#include "network/network_client_internal.h"
#include "network/network_server.h"
#include "network/protocol.h"

#include <algorithm>

namespace pdv {

using namespace client_detail;

namespace {

// Messages with which the principal station refuses a request whose sign-in is gone.
const char* const kSessionGoneMessages[] = {
    NetworkClient::kMsgSessaoExpirada,
    NetworkServer::kMsgNotSignedIn,
};

} // namespace

NetworkClient::NetworkClient()
    : NetworkClient(NetworkClientOptions{})
{
}

NetworkClient::NetworkClient(NetworkClientOptions options)
    : QObject(nullptr)
    , _options(std::move(options))
{
    // An empty function would throw when called, so both address lookups get a default before any
    // thread can start. Functions supplied in the options are kept as given.
    if (!_options.local_ip)
        _options.local_ip = [] { return get_local_ip().toStdString(); };
    if (!_options.subnet_broadcast)
        _options.subnet_broadcast = [](const std::string& ip) {
            return get_subnet_broadcast(QString::fromStdString(ip)).toStdString();
        };
    // Zero or negative limits become 1, so a request sent over UDP and a reconnection each have at
    // least one try to make.
    if (_options.udp_max_retries < 1)
        _options.udp_max_retries = 1;
    if (_options.max_reconnect_tries < 1)
        _options.max_reconnect_tries = 1;
    map_large_blocks_apart(); // a catalogue's frame goes back to the system once read
}

NetworkClient::~NetworkClient()
{
    // Set before anything is woken: from here _spawn() refuses new threads,
    // _sleep_unless_closing() returns false and _ensure_connected() starts no new attempt. A
    // thread woken before this store could go back to work and hold up the joins below.
    _closing.store(true);
    {
        std::lock_guard<std::mutex> l(_hb_lock);
        _heartbeat_running.store(false);
        ++_hb_generation;
    }
    _hb_cv.notify_all();
    {
        // The empty critical section matters. A sleeper that tested _closing just before the store
        // still holds this mutex until it is really waiting, so the notification below cannot fall
        // between its test and its wait. Without it, that sleeper could sleep its full duration
        // and delay the joins.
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
        // The socket is moved out under the lock and shut down after it is released. The local
        // pointer keeps it alive until then, even if its reader lets go of its own copy first.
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
            // Wakes the worker with neither a reply nor a teardown message set, which is how this
            // wake-up differs from an answer or a lost connection.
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

    // The joins happen outside _threads_lock, because a worker that reaches _spawn() needs that
    // lock to learn that the client is closing. Holding it here would deadlock with such a worker.
    // The loop ends with the pass that finds the list empty.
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
    // Cleared after the joins, when no worker is left that could still look up its waiter.
    std::lock_guard<std::mutex> l(_udp_ack_lock);
    _udp_acks.clear();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string NetworkClient::_token() const
{
    // A token given in the options takes precedence over the stored one. It is read anew on each
    // call, so a key stored later is seen by the next attempt without a restart.
    if (!_options.token.empty())
        return _options.token;
    return auth_token();
}

bool NetworkClient::tem_chave() const
{
    // A key that cannot be read counts as no key, so the interface gets false instead of an
    // exception.
    try {
        return !_token().empty();
    } catch (...) {
        return false;
    }
}

std::string NetworkClient::_server_ip() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    // Empty until the first set_server(); _ensure_connected() takes that as nothing to connect to.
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
    // The address goes together with the transport. If it stayed after a loss, set_server() would
    // still see a link in use and turn down every other address.
    if (!_transport)
        _link_addr.reset();
}

std::optional<std::string> NetworkClient::transport() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    return _transport;
}

QString NetworkClient::endereco() const
{
    std::lock_guard<std::mutex> l(_values_lock);
    if (!_link_addr)
        return {};
    return QString::fromStdString(_link_addr->first + ":" + std::to_string(_link_addr->second));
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
    // The status is tested first, so a successful reply that happens to carry the same text does
    // not end the session. The message must then equal one of the listed texts in full; a longer
    // message containing one does not match.
    if (text_member(reply, "status") != "error")
        return false;
    const std::string message = text_member(reply, "message");
    return std::any_of(
        std::begin(kSessionGoneMessages), std::end(kSessionGoneMessages), [&](const char* m) { return message == m; });
}

bool NetworkClient::never_sent(const Json& reply)
{
    if (text_member(reply, "status") != "error")
        return false;
    // Only an explicit boolean false counts. A missing field or one of another type gives false,
    // meaning the station may have seen the request.
    const auto it = reply.find("enviado");
    return it != reply.end() && it->is_boolean() && !it->get<bool>();
}

void NetworkClient::_spawn(std::function<void()> body)
{
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> l(_threads_lock);
        // Tested under the same lock as the insertion below. Either the thread is in the list
        // before the destructor swaps it out, or the spawn is refused, so no thread escapes the
        // joins.
        if (_closing.load())
            throw std::runtime_error("cliente encerrado");
        for (auto it = _threads.begin(); it != _threads.end();) {
            if (it->done->load()) {
                // The successor is taken before the splice, since afterwards the iterator belongs
                // to the other list and would walk that one instead.
                auto next = std::next(it);
                finished.splice(finished.end(), _threads, it);
                it = next;
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // An exception leaving a thread's function would end the process, so the body runs inside
        // guarded(). The flag is shared between the thread and its list entry, so it stays valid
        // whichever of them goes first.
        std::thread t([body = std::move(body), done] {
            guarded("[CLIENTE] Erro em thread: ", body);
            done->store(true);
        });
        _threads.push_back(Worker{std::move(t), done});
    }
    // These threads have already set their flag as their last step, so joining them is brief. It
    // is still done without the lock, to keep other callers of _spawn() from waiting.
    for (Worker& w : finished) {
        if (w.thread.joinable())
            w.thread.join();
    }
}

bool NetworkClient::_sleep_unless_closing(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> l(_sleep_lock);
    // True when the whole duration passed, false as soon as the client is closing. The predicate
    // also covers a client already closing on entry, which returns at once.
    return !_sleep_cv.wait_for(l, duration, [this] { return _closing.load(); });
}

// ---------------------------------------------------------------------------------------------
// Connection establishment: TCP first, then UDP unicast, then UDP broadcast

void NetworkClient::set_server(const QString& ip, int port)
{
    guarded("[CLIENTE] Erro em set_server: ", [&] {
        const std::pair<std::string, int> wanted{ip.toStdString(), port};
        {
            std::lock_guard<std::mutex> l(_values_lock);
            const bool same = server_ip && *server_ip == wanted.first && server_port == port;
            if (_link_addr && *_link_addr == wanted)
                return; // the address in use
            if (_link_addr) {
                console_out("[CLIENTE] Já conectado a " + _link_addr->first + ":" + std::to_string(_link_addr->second)
                            + "; " + wanted.first + ":" + std::to_string(port) + " fica de lado.");
                return;
            }
            // A station found again while its attempt runs starts no second thread: the first call
            // raises the counter to 1 and the repeat stops here. A different address passes,
            // replaces the stored one and raises the counter to 2.
            if (same && _set_server_attempts > 0)
                return; // being tried now
            server_ip = wanted.first;
            server_port = port;
            ++_set_server_attempts;
        }
        // A new address starts with a clean state: requests are no longer discarded for a dead
        // server or a key problem, and chaveNecessaria may be emitted again. This comes before the
        // thread starts, since a later reset could erase what the attempt has just found.
        _servidor_caiu.store(false);
        _key_problem.store(KeyProblem::None);
        _key_told.store(false);
        {
            std::lock_guard<std::mutex> l(_reconnect_lock);
            _reconnect_in_progress = false;
        }
        try {
            _spawn([this] { _connect_background(); });
        } catch (...) {
            // No thread exists to lower the counter, so it is lowered here. Otherwise this address
            // would count as being tried forever and later calls for it would be ignored.
            std::lock_guard<std::mutex> l(_values_lock);
            --_set_server_attempts;
            throw;
        }
    });
}

void NetworkClient::_connect_background()
{
    const std::string ip = _server_ip();
    const int port = _server_port();
    // This attempt counts for set_server() until it has an outcome, on every path.
    struct Attempt {
        NetworkClient* self;
        explicit Attempt(NetworkClient* c)
            : self(c)
        {
        }
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        ~Attempt() { end(); }
        void end()
        {
            // end() runs once explicitly and once more from the destructor. The null pointer makes
            // the second call do nothing, so one attempt is never subtracted twice.
            if (!self)
                return;
            std::lock_guard<std::mutex> l(self->_values_lock);
            --self->_set_server_attempts;
            self = nullptr;
        }
    } attempt(this);
    console_out("[CLIENTE] Conectando a " + ip + ":" + std::to_string(port) + "...");
    ConnectResult r;
    {
        // The lock covers the attempt alone, because flush_offline() must not be called while
        // holding it. Attempts therefore run one after another, and a later one finds the
        // transport installed by the earlier.
        std::lock_guard<TimedLock> l(_sock_lock);
        r = _ensure_connected();
    }
    attempt.end(); // a find of this address from now on is a new attempt
    // A transport that was already up gives up without installed, and its flush belongs to whoever
    // installed it. When nothing is up, _tell_key_problem() is called in the condition for its
    // effects too: a missing key ends there, while a refused key still goes on to conexaoFalhou.
    if (r.installed) {
        flush_offline();
    } else if (!r.up && !_tell_key_problem() && !ip.empty() && !_closing.load()) {
        // Not the principal station, or not there now: whoever searches goes on without it.
        console_out("[CLIENTE] ❌ " + ip + ":" + std::to_string(port) + " não respondeu como a estação principal.");
        emit conexaoFalhou(QString::fromStdString(ip), port);
    }
}

bool NetworkClient::_tell_key_problem()
{
    const KeyProblem p = _key_problem.load();
    if (p == KeyProblem::None || _closing.load())
        return false;
    // Repeated on each failed attempt, even when the signal was already emitted, since further
    // requests may have been queued in the meantime.
    _drop_offline(p == KeyProblem::Refused ? kMsgChaveRecusada : kMsgSemChave);
    if (!_key_told.exchange(true)) // once until set_server(), whichever attempt saw it first
        emit chaveNecessaria(p == KeyProblem::Refused);
    return p == KeyProblem::Missing;
}

NetworkClient::ConnectResult NetworkClient::_ensure_connected()
{
    // Needs _sock_lock held by the caller. An existing transport is reported as up but not
    // installed, so the caller does not flush again. The results below are up and installed after
    // a new connection, or neither after a failure.
    if (_connected.load() && _sock)
        return {true, false};
    if (_udp_connected.load())
        return {true, false};
    const std::string ip = _server_ip();
    if (ip.empty() || _closing.load())
        return {false, false};
    const int port = _server_port();
    // A refusal seen before stays until a host proves the key (or set_server()): requests are
    // answered with it meanwhile instead of waiting for a station that may never accept them.
    if (_token().empty()) {
        console_out("[CLIENTE] ❌ Sem a chave da loja: conexão não tentada.");
        _key_problem.store(KeyProblem::Missing);
        return {false, false};
    }
    KeyProblem missing = KeyProblem::Missing;
    // The exchange succeeds only if the state is still Missing, so a Refused recorded earlier is
    // left in place. A plain store of None would erase it and let requests pile up in the offline
    // queue during the attempt.
    _key_problem.compare_exchange_strong(missing, KeyProblem::None); // a key was stored since

    console_out("[CLIENTE] Tentando TCP (" + ip + ":" + std::to_string(port) + ")...");
    bool refused = false;
    if (_try_tcp(&refused)) {
        _key_problem.store(KeyProblem::None);
        return {true, true};
    }
    if (refused) {
        _key_problem.store(KeyProblem::Refused);
        // The other transports are keyed the same way: no use trying them.
        console_out("[CLIENTE] ❌ A estação principal recusou a chave da loja.");
        return {false, false};
    }

    console_out("[CLIENTE] TCP falhou. Tentando UDP unicast (" + ip + ":" + std::to_string(_options.udp_port) + ")...");
    if (_try_udp_unicast()) {
        _key_problem.store(KeyProblem::None);
        return {true, true};
    }

    // Worked out anew on each attempt, so a local address that changed between attempts is
    // followed.
    const std::string subnet_bc = _options.subnet_broadcast(_options.local_ip());
    console_out("[CLIENTE] UDP unicast falhou. Tentando UDP broadcast (" + subnet_bc + ":"
                + std::to_string(_options.udp_port) + ")...");
    // TCP and UDP unicast both failed: only a broadcast that answers means the network isolates
    // its clients from each other.
    if (_try_udp_broadcast(subnet_bc)) {
        _key_problem.store(KeyProblem::None);
        console_out("[CLIENTE] ⚠️  AP Isolation detectado — usando broadcast UDP como transporte.");
        return {true, true};
    }

    console_out("[CLIENTE] ❌ TCP, UDP unicast e UDP broadcast falharam. Servidor inacessível.");
    return {false, false};
}

// ---------------------------------------------------------------------------------------------
// Replies and pushed events

void NetworkClient::_call_reply(const std::string& tag, const std::string& id, const Callback& cb, const Json& reply)
{
    // Checked before the callback test, so an expired session is noticed even when the sender gave
    // no callback.
    if (is_session_gone_reply(reply))
        _on_session_gone();
    if (!cb)
        return;
    // The callback runs on the thread that delivers the reply. Its exception is written to the
    // console and stops here, so one faulty callback does not end the reading of later replies.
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
    // A message with an event member is treated as a push even if it also carries an id, so it
    // never consumes a waiting request. An absent payload is passed on as an empty JSON object,
    // which keeps the text parseable for receivers.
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
    // Ids are compared as text, so a reply whose id is not a string is matched by its JSON form.
    const std::string id = idit->is_string() ? idit->get<std::string>() : json_dump(*idit);
    {
        std::lock_guard<std::mutex> l(_udp_ack_lock);
        auto it = _udp_acks.find(id);
        if (it != _udp_acks.end()) {
            // The reply is stored before the flag is raised, both under the lock, so the woken
            // worker finds it in place. Returning here leaves the rest to that worker and keeps
            // the same reply from being matched against _pending as well.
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
            // The entry is removed before the callback runs, so a second reply with the same id
            // finds nothing to call. The call itself waits until the lock is released, because a
            // callback may send another request and need _pending_lock.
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
        // The mode is read when the envelope is made, before a route is chosen. The UDP worker is
        // given this finished envelope, so its resends carry the same content.
        broadcast = _udp_modo && *_udp_modo == "broadcast";
    }
    return make_request(id, action, terminal_id, payload, broadcast);
}

std::string NetworkClient::send_request(
    const std::string& action, const Json& payload, Callback callback, const std::string& request_id) noexcept
{
    std::string id;
    try {
        // Created inside the try block: if making an id fails, the caller gets an empty string
        // back.
        id = request_id.empty() ? new_request_id() : request_id;
        _route(id, action, payload, std::move(callback));
    } catch (...) {
        // Building the console text can throw too, for example when memory runs out. In a noexcept
        // function that would end the process, hence the second handler.
        try {
            console_out("[CLIENTE] Erro ao enviar '" + action + "': " + current_error_text());
        } catch (...) {
        }
    }
    return id;
}

void NetworkClient::_route(const std::string& id, const std::string& action, const Json& payload, Callback callback)
{
    // Routes are tried in a fixed order: TCP, UDP, a refusal for want of a key, a refusal for a
    // dead server, then the offline queue. The first that takes the request returns, while a
    // failed TCP write falls through to the rest.
    const Json req = _make_envelope(id, action, payload);
    std::string frame;
    try {
        frame = encode_frame(req);
    } catch (...) {
        // A request that cannot be encoded can never be sent: it ends here, not in a queue.
        const std::string err = current_error_text();
        console_out("[CLIENTE] Erro ao enviar '" + action + "': " + err);
        _call_reply("[CLIENTE]", id, callback, not_sent_reply(id, "Requisição inválida: " + err));
        return;
    }

    // TCP. Without an installed connection the lock's holder is a connection attempt, which
    // may keep it for seconds: the request does not wait for it (the offline queue is flushed
    // as soon as the attempt succeeds), so the interface thread is never held up.
    bool lost = false;
    if (_connected.load()) {
        std::unique_lock<TimedLock> l(_sock_lock, std::defer_lock);
        if (l.try_lock_for(_options.sock_lock_timeout)) {
            // Tested again because the connection may have been lost while this thread waited for
            // the lock. If it was, or the wait timed out, the request moves on to the next route.
            if (_connected.load() && _sock) {
                if (callback) {
                    std::lock_guard<std::mutex> pl(_pending_lock);
                    // Registered before the write, since the reader can receive the reply before
                    // send_all() returns and would otherwise find no entry. The callback is
                    // copied, not moved, because a failed write still needs it further down.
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
                                // A reverse iterator's base() is one element past the one it
                                // refers to, so the iterator is advanced first. With ids A, B, A
                                // the search stops at the last A, and this erases that one,
                                // leaving an earlier request under the same id waiting.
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
                        // The reader is already handling this loss. Lowering the flag just sends
                        // the following requests past TCP without waiting for the lock.
                        _connected.store(false);
                    }
                }
            }
        }
    }
    if (lost) {
        // Done after _sock_lock is released, because this part may run callbacks and emit signals,
        // and a callback that sends again would need the lock.
        stop_heartbeat();
        _teardown_rest(kMsgConexaoPerdida);
        _after_loss();
    }

    // UDP
    if (_udp_connected.load()) {
        // Each request gets its own thread, since waiting for replies can take long: by default 3
        // sends of up to 3000 ms each, about 9 seconds. Everything is captured by copy, as the
        // caller's arguments are gone by then.
        try {
            _spawn([this, id, req, action, callback] { _send_udp_with_ack(id, req, action, callback); });
        } catch (...) {
            // No worker will answer, so the callback is called here; the lambda took a copy, which
            // leaves this one usable. The request ends with an error and is not queued.
            const std::string err = current_error_text();
            console_out("[CLIENTE UDP] Erro ao enviar '" + action + "': " + err);
            _call_reply("[CLIENTE UDP]", id, callback,
                error_reply(id, "Sem resposta após " + std::to_string(_options.udp_max_retries)
                                    + " tentativas UDP. Último erro: " + err));
        }
        return;
    }

    // No accepted key: nothing is sent until a key is given and set_server() called again.
    if (const KeyProblem p = _key_problem.load(); p != KeyProblem::None) {
        console_out("[CLIENTE] Sem chave aceita. Descartando '" + action + "'.");
        // Without a callback there is nobody to tell, and the request leaves just its console
        // line.
        if (callback)
            _call_reply("[CLIENTE]", id, callback,
                not_sent_reply(id, p == KeyProblem::Refused ? kMsgChaveRecusada : kMsgSemChave));
        return;
    }

    // Server down
    if (_servidor_caiu.load()) {
        console_out("[CLIENTE] Servidor inativo. Descartando '" + action + "'.");
        if (callback) {
            Json r = Json::object();
            r["status"] = "error";
            r["message"] = kMsgServidorIndisponivel;
            // Lets never_sent() recognise this reply, so the caller knows the station did not see
            // the request.
            r["enviado"] = false;
            r[kNotLookedUpKey] = true;
            _call_reply("[CLIENTE]", id, callback, r);
        }
        return;
    }

    // Reached with no usable transport but no known reason to give up, typically while a
    // connection attempt is running. The action and payload are kept instead of the encoded frame,
    // so the envelope can be made again for whichever transport comes up.
    _queue_offline(id, action, payload, std::move(callback));
}

} // namespace pdv
