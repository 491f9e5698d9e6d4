// One datagram of the station server's UDP fallback, and the handshakes it remembers.
#include "core/console.h"
#include "core/guard.h"
#include "discovery/lan_discovery.h"
#include "network/network_server_internal.h"
#include "network/session_manager.h"

#include <QString>
#include <set>
#include <algorithm>
#include <stdexcept>

namespace pdv {

using namespace server_detail;

namespace {

// Puts `terminal_id` last, replacing a member of that name.
Json addressed(Json reply, const std::string& terminal_id)
{
    reply.erase("terminal_id");
    reply["terminal_id"] = terminal_id;
    return reply;
}

} // namespace

std::string NetworkServer::binding_key(const SocketAddress& addr, const std::string& terminal_id)
{
    return addr.host + ":" + std::to_string(addr.port) + "|" + terminal_id;
}

// Returns true when the binding exists or was added, false when no room could be made under the
// caps. `bindings_` is kept most recently used first, here and in udp_bound(), which is what lets
// eviction start at the back. A repeated handshake keeps the binding's sign-ins, secret and stored
// answers; its `proven` can rise to true but does not fall back.
bool NetworkServer::bind_udp(const SocketAddress& addr, const std::string& terminal_id, bool proven)
{
    const std::string key = binding_key(addr, terminal_id);
    std::lock_guard<std::mutex> g(bindings_mutex_);
    for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
        if ((*it)->key == key) {
            (*it)->visto = std::chrono::steady_clock::now();
            (*it)->proven = (*it)->proven || proven;
            bindings_.splice(bindings_.begin(), bindings_, it);
            return true;
        }
    }
    // Made-up handshakes cannot push a signed-in terminal out: only bindings without a live
    // sign-in make room, the least recently used first; the terminal that proves its id also
    // pushes out the unproven bindings under it.
    auto signed_in = [this](UdpBinding& b) {
        // Expired sign-ins are pruned while asking, so this changes the binding and needs
        // `bindings_mutex_`, which is held for the whole function.
        std::erase_if(b.sign_ins, [this](const SignIn& s) { return !sign_in_live(s); });
        return !b.sign_ins.empty();
    };
    // With `tid` the cap and the eviction concern that terminal's bindings; with null, the whole
    // list. It makes space for one more: with a cap of 3 and 3 bindings, one must go before
    // `count() < cap` holds.
    auto make_room = [&](std::size_t cap, const std::string* tid) {
        auto count = [&] {
            return tid ? static_cast<std::size_t>(std::count_if(
                       bindings_.begin(), bindings_.end(), [&](const auto& b) { return b->terminal_id == *tid; }))
                       : bindings_.size();
        };
        // erase() returns the element after the removed one, so the `--it` of the next round lands
        // on the neighbour nearer the front and nothing is skipped.
        for (auto it = bindings_.end(); count() >= cap && it != bindings_.begin();) {
            --it;
            // The last clause applies in the per-terminal pass alone: there a proven newcomer may
            // remove an unproven binding even if it is signed in. In the pass over the whole list
            // a live sign-in stays.
            if ((!tid || (*it)->terminal_id == *tid) && (!signed_in(**it) || (tid && proven && !(*it)->proven)))
                it = bindings_.erase(it);
        }
        return count() < cap;
    };
    // Counted per terminal id: bindings forged with a terminal's source address leave its own alone.
    if (!make_room(std::max<std::size_t>(1, options_.max_udp_bindings_per_terminal), &terminal_id)
        || !make_room(std::max<std::size_t>(1, options_.max_udp_bindings), nullptr))
        return false;
    // The lock has been held since the search above, so no other thread can have added the same
    // key in between.
    auto b = std::make_unique<UdpBinding>();
    b->key = key;
    b->terminal_id = terminal_id;
    b->visto = std::chrono::steady_clock::now();
    // Drawn anew for each binding created, also when the same key returns after an eviction;
    // queued requests carry it.
    b->identity = new_identity("udp#");
    b->host = addr.host;
    b->proven = proven;
    bindings_.push_front(std::move(b));
    return true;
}

// Looks at live connections first, then at UDP bindings. The two mutexes are held one after the
// other, not together, so no lock order arises between them here. `except_key` is the caller's own
// binding, so a terminal repeating its handshake does not block itself.
bool NetworkServer::terminal_in_use(const std::string& terminal_id, const std::string& except_key)
{
    {
        std::lock_guard<std::mutex> g(workers_mutex_);
        for (auto& w : connections_) {
            // An entry whose connection is already gone locks to null and is passed over.
            auto c = w.lock();
            if (c && c->terminal_id == terminal_id)
                return true;
        }
    }
    std::lock_guard<std::mutex> g(bindings_mutex_);
    for (auto& b : bindings_) {
        if (b->terminal_id != terminal_id || b->key == except_key)
            continue;
        // A binding without a live sign-in does not hold its id, so a bare handshake keeps nobody
        // else out.
        std::erase_if(b->sign_ins, [this](const SignIn& s) { return !sign_in_live(s); });
        if (!b->sign_ins.empty())
            return true;
    }
    return false;
}

void NetworkServer::log_udp_handshake(const std::string& host, const std::string& text)
{
    if (auto line = udp_handshake_lines_.line(host, text))
        console_out(*line);
}

// More than a lookup: a hit also renews `visto` and moves the binding to the front, so terminals
// that keep sending are the last to be evicted and stay counted in udp_terminals().
bool NetworkServer::udp_bound(const SocketAddress& addr, const std::string& terminal_id)
{
    const std::string key = binding_key(addr, terminal_id);
    std::lock_guard<std::mutex> g(bindings_mutex_);
    for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
        if ((*it)->key == key) {
            (*it)->visto = std::chrono::steady_clock::now();
            bindings_.splice(bindings_.begin(), bindings_, it);
            return true;
        }
    }
    return false;
}

// False also for a key that is no longer bound, so callers treat an evicted binding as unproven.
bool NetworkServer::binding_proven(const std::string& key) const
{
    std::lock_guard<std::mutex> g(bindings_mutex_);
    for (const auto& b : bindings_)
        if (b->key == key)
            return b->proven;
    return false;
}

// Counts distinct ids, not bindings: one terminal bound from two ports within `janela` counts
// once.
std::size_t NetworkServer::udp_terminals(std::chrono::seconds janela) const
{
    const auto desde = std::chrono::steady_clock::now() - janela;
    std::set<std::string> ids;
    std::lock_guard<std::mutex> g(bindings_mutex_);
    for (const auto& b : bindings_)
        if (b->visto >= desde)
            ids.insert(b->terminal_id);
    return ids.size();
}

// The gates run in order: handshake, binding, resend of an earlier answer, session secret, then
// LOGIN, PING and LOGOUT answered on the spot, and last the operator check and the queue for other
// actions. `bindings_mutex_` is taken in short stretches, not for the whole call, so the binding
// may vanish between two steps and each lookup by key has to cope with finding nothing.
void NetworkServer::_handle_udp_message(const Json& msg, const SocketAddress& addr, const KeyBytes& key)
{
    // Answered with nothing; the worker reports the failure.
    if (!msg.is_object())
        throw std::invalid_argument("datagrama não é um objeto JSON");
    const std::string action = text_or(msg, "action", std::string());
    const Json payload = msg.contains("payload") ? msg["payload"] : Json::object();
    const Json rid = request_id(msg);
    const std::string tid = text_or(msg, "terminal_id", "UDP_" + addr.host);
    auto modo_it = msg.find("modo");
    const bool broadcast = modo_it != msg.end() && modo_it->is_string() && modo_it->get<std::string>() == "broadcast";
    const std::string modo = broadcast ? "broadcast" : "unicast";

    // Broadcast changes just the host that replies go to; the port stays the sender's. Bindings
    // and throttling go on using `addr`.
    SocketAddress reply_to = addr;
    if (broadcast)
        reply_to.host = get_subnet_broadcast(QString::fromStdString(options_.local_ip())).toStdString();
    // Captures by reference, so it is good for this call alone; the queued reply function further
    // down copies what it needs.
    auto send = [&](const Json& reply) { send_udp(udp_socket_, reply_to, reply, key); };

    if (action == "HANDSHAKE") {
        // Failures are counted per binding: a datagram's source address proves nothing, so a
        // handshake forged with a terminal's address locks neither that address nor its TCP.
        auto refuse = [&](const std::string& message, const std::string& line) {
            send(Json{{"id", rid}, {"status", "error"}, {"message", message}, {"terminal_id", tid}});
            log_udp_handshake(addr.host, line);
        };
        // Checked before the id goes into a binding key or a throttle entry, so overlong text is
        // not stored there.
        if (tid.size() > TerminalSecrets::kMaxIdLength)
            return refuse(TerminalSecrets::kMsgTooLong,
                "[SERVIDOR UDP] ⛔ Identificador de terminal longo demais de " + addr_pair(addr));
        const std::string bkey = binding_key(addr, tid);
        if (udp_handshake_throttle_.refusal(std::string(), bkey))
            return; // a binding that keeps failing the handshake is not answered for a while
        // The token comes before the checks on the id, so a sender with a wrong token is not told
        // whether an id is reserved or in use.
        if (!handshake_token_ok(msg, token_text())) {
            udp_handshake_throttle_.record(std::string(), bkey, false);
            send(make_udp_handshake_reply(false, rid, modo, tid));
            log_udp_handshake(addr.host, "[SERVIDOR UDP] ⛔ Token inválido: " + addr_pair(addr));
            return;
        }
        if (is_reserved_terminal_id(tid))
            return refuse(kMsgReservedId, "[SERVIDOR UDP] ⛔ Identificador reservado '" + tid + "': " + addr_pair(addr));
        // As over TCP: an id in use elsewhere is taken only by the terminal that proves it.
        const TerminalSecrets::Proof proof = check_terminal(tid, text_or(msg, kTerminalSecretKey, ""), addr.host);
        if (proof.refused)
            return refuse(terminal_refusal(tid), "[SERVIDOR UDP] ⛔ Identificador de terminal recusado de "
                                                     + addr_pair(addr) + ": " + terminal_refusal(tid));
        if (!proof.proven && terminal_in_use(tid, bkey))
            return refuse(kMsgTerminalInUse, "[SERVIDOR UDP] ⛔ '" + tid + "' já está conectado e " + addr_pair(addr)
                                                 + " não provou ser o mesmo terminal");
        // Binding comes before the address is recorded and the acceptance sent: a terminal told
        // "ok" has been given a binding, and one refused for lack of room leaves no address in the
        // session manager.
        if (!bind_udp(addr, tid, proof.proven))
            return refuse(kMsgBusy, "[SERVIDOR UDP] ⚠️ Sem lugar para mais um terminal UDP de " + addr_pair(addr));
        if (session_manager_)
            session_manager_->set_terminal_address(tid, addr.host);
        Json accepted = make_udp_handshake_reply(true, rid, modo, tid);
        // Filled when check_terminal() has issued a secret; the terminal presents it in later
        // handshakes to prove its id.
        if (!proof.new_secret.empty())
            accepted[kTerminalSecretKey] = proof.new_secret;
        send(accepted);
        log_udp_handshake(addr.host, "[SERVIDOR UDP] ✅ Terminal via UDP-" + modo + ": " + tid + " (" + addr.host + ")");
        return;
    }

    // Only a source that passed the handshake under this terminal identifier is served.
    if (!udp_bound(addr, tid)) {
        send(addressed(make_gate_refusal(rid, kMsgUdpNotBound), tid));
        log_udp_handshake(
            addr.host, "[SERVIDOR UDP] ⛔ Sem handshake: '" + action + "' de " + addr_pair(addr) + " recusado");
        return;
    }
    const std::string bkey = binding_key(addr, tid);
    // Runs `fn` on the binding's sign-ins under `bindings_mutex_`, so `fn` must not take that
    // mutex itself. If the binding is gone, `fn` gets an empty list, as if nobody were signed in.
    auto with_binding = [&](auto&& fn) {
        std::lock_guard<std::mutex> g(bindings_mutex_);
        for (auto& b : bindings_)
            if (b->key == bkey)
                return fn(b->sign_ins);
        std::vector<SignIn> none;
        return fn(none);
    };

    // The station's own answers: a resend of a request already answered (the terminal's UDP
    // retry) gets that answer again instead of a second sign-in.
    const bool own_answer = action == "LOGIN" || action == "PING" || action == "LOGOUT";
    const std::string rid_text = id_text(rid);
    // A request without an id cannot be matched to an earlier one, so it is carried out as new.
    if (own_answer && msg.contains("id")) {
        std::optional<Json> earlier;
        {
            // The answer is copied under the lock and sent after its release, so the mutex is not
            // held during network output.
            std::lock_guard<std::mutex> g(bindings_mutex_);
            for (auto& b : bindings_)
                if (b->key == bkey)
                    for (const auto& [id, reply] : b->answered)
                        if (id == rid_text)
                            earlier = reply;
        }
        // This comes before the secret check because the lost answer may be the LOGIN reply that
        // carried the secret, and the terminal cannot present what it has not received.
        if (earlier) {
            send(*earlier);
            return;
        }
    }
    // A signed-in binding speaks only with its secret (a resend above got its earlier answer): a
    // datagram forged with its source address by another holder of the shop's key is dropped.
    {
        const std::string presented = text_or(msg, kUdpSecretKey, "");
        // Stays true for a binding without a secret, that is, before its first sign-in; otherwise
        // the first LOGIN could not pass.
        bool proven = true;
        {
            std::lock_guard<std::mutex> g(bindings_mutex_);
            for (auto& b : bindings_)
                if (b->key == bkey && !b->secret.empty())
                    proven = presented.size() == b->secret.size() && presented == b->secret;
        }
        if (!proven) {
            if (auto line = udp_refusals_.line(addr.host,
                    "[SERVIDOR UDP] ⛔ '" + action + "' de " + addr_pair(addr) + " sem a prova da sessão UDP de " + tid))
                console_out(*line);
            return;
        }
    }
    auto answer = [&](Json reply) {
        reply = addressed(std::move(reply), tid);
        {
            std::lock_guard<std::mutex> g(bindings_mutex_);
            for (auto& b : bindings_)
                if (b->key == bkey) {
                    // Newest first and 16 at most, stored before the send: the 17th answer pushes
                    // out the oldest, and a resend of that request would be carried out again.
                    b->answered.emplace_front(rid_text, reply);
                    if (b->answered.size() > 16)
                        b->answered.pop_back();
                }
        }
        send(reply);
    };

    if (action == "LOGIN") {
        std::optional<SignedInUser> user;
        // Called without `bindings_mutex_`, which binding_proven() takes for itself. The last
        // argument names the terminal when its binding is proven and is empty otherwise.
        Json reply = throttled_login(payload, tid, addr.host, &user, false, binding_proven(bkey) ? tid : std::string());
        if (auto s = sign_in_from(reply, user)) {
            std::lock_guard<std::mutex> g(bindings_mutex_);
            for (auto& b : bindings_) {
                if (b->key != bkey)
                    continue;
                b->sign_ins.push_back(std::move(*s));
                // Made at the first successful sign-in and reused by later ones, so a second
                // operator signing in on this binding does not invalidate the secret the terminal
                // already holds.
                if (b->secret.empty())
                    b->secret = new_request_id() + new_request_id();
                // Added before answer() stores the reply, so a resent LOGIN gets the secret too.
                reply[kUdpSecretKey] = b->secret;
            }
        }
        reply.erase("id");
        reply["id"] = rid;
        answer(std::move(reply));
        return;
    }
    if (action == "PING") {
        Json reply = _process_ping(payload);
        reply["id"] = rid;
        answer(std::move(reply));
        return;
    }
    if (action == "LOGOUT") {
        const std::optional<std::string> refusal =
            with_binding([&](std::vector<SignIn>& v) { return logout_from(v, payload); });
        Json reply = Json::object();
        reply["id"] = rid;
        reply["status"] = refusal ? "error" : "ok";
        if (refusal)
            reply["message"] = *refusal;
        answer(std::move(reply));
        return;
    }

    // Empty for an open action sent without a sign-in; any other action needs a live operator. The
    // queue receives the operator found at this moment.
    const std::optional<SignedInUser> op = with_binding([&](std::vector<SignIn>& v) { return live_operator(v); });
    if (!op && !is_open_action(action)) {
        send(addressed(make_gate_refusal(rid, kMsgNotSignedIn), tid));
        console_out("[SERVIDOR UDP] [" + short_id(rid) + "] '" + action + "' recusado: " + tid + " sem login.");
        return;
    }
    // May run after this function has returned, so it holds its own copies of the id, address and
    // key. Exceptions end inside it: a failed send is logged and does not reach whoever calls it.
    ReplyFn reply_fn = [this, tid, reply_to, rid, key](const Json& data) {
        try {
            const Json reply = addressed(with_request_id(data, rid), tid);
            try {
                send_udp(udp_socket_, reply_to, reply, key);
            } catch (const FrameTooLarge&) {
                // Too large for one datagram: say so instead of leaving the terminal waiting.
                Json id = reply.contains("id") ? reply["id"] : Json();
                send_udp(udp_socket_, reply_to, addressed(make_reply(false, id, kMsgUdpTooLarge), tid), key);
                console_out("[SERVIDOR UDP] [" + short_id(id) + "] Resposta grande demais para UDP enviada como erro a "
                            + addr_pair(reply_to) + ".");
            }
        } catch (...) {
            console_out("[SERVIDOR UDP] Erro ao enviar ACK para " + addr_pair(reply_to) + ": " + current_error_text());
        }
    };
    // Comes before admit_authoriser(), so a request that finds the queue full does not reach that
    // check.
    if (queue_.size() >= options_.max_queued) {
        send(addressed(make_gate_refusal(rid, kMsgBusy), tid));
        console_out("[SERVIDOR UDP] ⚠️ Fila cheia: '" + action + "' de " + addr_pair(addr) + " recusado.");
        return;
    }
    if (action == "VALIDAR_AUTORIZADOR") {
        if (std::optional<Json> refusal = admit_authoriser(
                payload, addr.host, binding_proven(bkey) ? tid : std::string(), rid, reply_fn, nullptr)) {
            send(addressed(std::move(*refusal), tid));
            return;
        }
    }
    // Looked up again because the binding may have been evicted since udp_bound(). An empty
    // identity then means it is gone, and the request is refused instead of queued.
    std::string identity;
    {
        std::lock_guard<std::mutex> g(bindings_mutex_);
        for (auto& b : bindings_)
            if (b->key == bkey)
                identity = b->identity;
    }
    if (identity.empty()) {
        send(addressed(make_gate_refusal(rid, kMsgUdpNotBound), tid));
        return;
    }
    queue_.push(action, payload, tid, std::move(reply_fn), id_text(rid), op, identity);
    console_out("[SERVIDOR UDP] [" + short_id(rid) + "] '" + action
                + "' enfileirado (fila: " + std::to_string(queue_.size()) + ")");
}

} // namespace pdv
