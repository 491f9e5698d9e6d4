// The station server's own answers (sign-in, heartbeat, sign-out) and its rules of who may do
// what: reserved identifiers, requests allowed before a sign-in, the operator of a request.
#include "core/password.h"
#include "core/values.h"
#include "database/connection.h"
#include "processor/payload.h"
#include "processor/routing_sets.h"
#include "network/network_server_internal.h"
#include "network/session_manager.h"

#include <QString>
#include <algorithm>
#include <thread>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pdv {

namespace server_detail {

std::string addr_pair(const SocketAddress& addr)
{
    return "('" + addr.host + "', " + std::to_string(addr.port) + ")";
}

Json request_id(const Json& msg)
{
    auto it = msg.find("id");
    if (it == msg.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        return Json(new_request_id());
    return *it;
}

std::string id_text(const Json& id)
{
    return id.is_string() ? id.get<std::string>() : json_dump(id);
}

std::string short_id(const Json& id)
{
    // Cuts bytes, not characters, and a shorter id comes back whole: the number 12345 gives
    // "12345".
    return id_text(id).substr(0, 8);
}

// For example, a request with id 7 travels through the queue as "7". A reply holding "id": "7"
// gets the number 7 back, while one holding "id": "42" is returned unchanged.
Json with_request_id(const Json& reply, const Json& id)
{
    if (id.is_string() || !reply.is_object())
        return reply;
    auto it = reply.find("id");
    if (it == reply.end() || !it->is_string() || it->get<std::string>() != id_text(id))
        return reply;
    Json out = reply;
    out["id"] = id;
    return out;
}

std::string text_or(const Json& msg, const char* key, const std::string& fallback)
{
    // A null member is present, so it gives its JSON text and not the fallback.
    auto it = msg.find(key);
    if (it == msg.end())
        return fallback;
    return it->is_string() ? it->get<std::string>() : json_dump(*it);
}

bool too_deep(const Json& v, std::size_t max_depth)
{
    // Walks the tree with its own stack of pointers into `v`, so deep input cannot exhaust the
    // call stack. The outermost container counts as level 1: with a limit of 64, the 64th nested
    // container passes and the 65th is refused.
    std::vector<std::pair<const Json*, std::size_t>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > max_depth)
            return true;
        for (const auto& child : *node)
            if (child.is_structured())
                stack.emplace_back(&child, depth + 1);
    }
    return false;
}

const Json& checked_depth(const Json& v)
{
    // The result is a reference to the argument itself, so it must not outlive the message passed
    // in.
    if (too_deep(v))
        throw FrameDecodeError(
            "Mensagem inválida: aninhamento acima de " + std::to_string(kMaxMessageDepth) + " níveis.");
    return v;
}

} // namespace server_detail

namespace {

Json error_reply(const std::string& message)
{
    return Json{{"status", "error"}, {"message", message}};
}

// A text member (absent: empty); any other kind is a failure the caller reports.
QString required_text(const Json& payload, const char* key)
{
    auto it = payload.find(key);
    if (it == payload.end())
        return QString();
    // An explicit null is present but not text, so it throws too; only a missing member gives the
    // empty string.
    if (!it->is_string())
        throw std::invalid_argument(std::string("campo '") + key + "' não é texto");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

namespace {

// wrong_password() recognises a failed guess by this exact text. The reply _process_login gives
// when no row matches must stay identical to it, or wrong passwords would be settled as Other.
constexpr const char* kMsgWrongPassword = "Usuário ou senha incorretos.";

bool wrong_password(const Json& reply)
{
    return reply.is_object() && reply.value("status", std::string()) == "error"
           && reply.value("message", std::string()) == kMsgWrongPassword;
}

} // namespace

// Wraps _process_login with the throttle: admission first, then the optional delay, the password
// check and the settling of the guess. A refused attempt returns before the database is touched.
Json NetworkServer::throttled_login(const Json& payload, const std::string& terminal_id, const std::string& peer_host,
    std::optional<SignedInUser>* signed_in, bool may_wait, const std::string& proven_id)
{
    std::string user;
    if (payload.is_object()) {
        auto it = payload.find("usuario");
        // The name is normalised the same way as in _process_login, so the throttle counts the
        // name that is looked up. A missing or non-text name is admitted under the empty name.
        if (it != payload.end() && it->is_string())
            user = normalizar_login_local(QString::fromStdString(it->get<std::string>())).toStdString();
    }
    LoginThrottle::Admission admitted = login_throttle_.admit(user, peer_host, proven_id);
    if (admitted.refusal)
        return error_reply(*admitted.refusal);
    // Sleeping blocks the calling thread, so it happens only when the caller allows it; otherwise
    // the delay is ignored here.
    if (may_wait && admitted.delay.count() > 0)
        std::this_thread::sleep_for(admitted.delay);
    std::optional<SignedInUser> user_out;
    Json reply = _process_login(payload, terminal_id, &user_out);
    // Only the exact wrong-password reply counts as Wrong. A database error, a disabled user or a
    // missing field settles as Other, since none of them says the password was wrong.
    admitted.guess.settle(reply.value("status", std::string()) == "ok" ? LoginThrottle::Outcome::Right
                          : wrong_password(reply)                      ? LoginThrottle::Outcome::Wrong
                                                                       : LoginThrottle::Outcome::Other);
    // A terminal that signed a user in is hers also for her password as an authoriser.
    if (user_out)
        login_throttle_.trust(authoriser_key(Json{{"autorizador_id", user_out->id}}), proven_id);
    // Moves user_out away, so it has to come after the trust step that reads its id.
    if (signed_in)
        *signed_in = std::move(user_out);
    return reply;
}

// The prefix marks these keys in the throttle that also counts login names. Id 2 gives
// "autorizador 2", the text "abc" gives "autorizador abc", and a missing id or a payload that is
// not an object shares the bare prefix.
std::string NetworkServer::authoriser_key(const Json& payload)
{
    auto it = payload.is_object() ? payload.find("autorizador_id") : payload.end();
    if (it == payload.end())
        return "autorizador ";
    // One count per authoriser however the id is written (2, "2", 2.0).
    if (const std::optional<long long> id = to_int(*it))
        return "autorizador " + std::to_string(*id);
    return "autorizador " + server_detail::text_or(payload, "autorizador_id", std::string());
}

// Returns the refusal to send, with reply_fn untouched, or nullopt once reply_fn has been wrapped
// to settle the guess. Call it before reply_fn is handed to the queue. The delay is only reported
// through `wait`; sleeping is left to the caller.
std::optional<Json> NetworkServer::admit_authoriser(const Json& payload, const std::string& peer_host,
    const std::string& proven_id, const Json& rid, ReplyFn& reply_fn, std::chrono::milliseconds* wait)
{
    LoginThrottle::Admission admitted = login_throttle_.admit(authoriser_key(payload), peer_host, proven_id);
    if (admitted.refusal)
        return make_reply(false, rid, *admitted.refusal);
    if (wait)
        *wait = admitted.delay;
    // The guess keeps its place until the processor judged it (or the command is dropped).
    auto guess = std::make_shared<LoginThrottle::Guess>(std::move(admitted.guess));
    reply_fn = [guess, reply_fn = std::move(reply_fn)](const Json& reply) {
        // Settled before the reply is passed on, because the wrapped function may throw (the TCP
        // one does when the connection is closed) and the verdict must still count.
        guess->settle(reply.value("status", std::string()) == "ok" ? LoginThrottle::Outcome::Right
                      : wrong_password(reply)                      ? LoginThrottle::Outcome::Wrong
                                                                   : LoginThrottle::Outcome::Other);
        if (reply_fn)
            reply_fn(reply);
    };
    return std::nullopt;
}

bool NetworkServer::is_open_action(const std::string& action)
{
    // Compared exactly, including case. An action not listed here needs a live operator on the
    // connection.
    static const std::set<std::string> open = {
        "GET_PRODUCTS", "GET_SUPPLIERS", "GET_STOCK", "GET_PRODUCT_IMAGE", "GET_CASH_STATUS", "GET_SETTINGS"};
    return open.count(action) > 0;
}

bool NetworkServer::is_reserved_terminal_id(const std::string& terminal_id) const
{
    if (is_station_sender(terminal_id))
        return true;
    if (session_manager_) {
        const std::string own = session_manager_->local_terminal_id();
        // Without the empty check, a station with no local identifier yet would treat an empty
        // terminal id as its own.
        if (!own.empty() && terminal_id == own)
            return true;
    }
    return false;
}

// The session is registered only after every other check has passed, so a refused login leaves no
// session behind. `signed_in` is filled on success alone, and callers rely on that to tell whether
// someone signed in. Malformed payloads throw instead of giving a reply.
Json NetworkServer::_process_login(
    const Json& payload, const std::string& terminal_id, std::optional<SignedInUser>* signed_in)
{
    if (!payload.is_object())
        throw std::invalid_argument("payload do LOGIN não é um objeto");
    const QString login = normalizar_login_local(required_text(payload, "usuario"));
    const QString senha = normalizar_senha(required_text(payload, "senha"));
    auto funcao_it = payload.find("funcao");
    // The request says "ADMINISTRADOR" while the table stores "ADMIN". Any other value, or none,
    // adds no role check.
    const bool asks_admin =
        funcao_it != payload.end() && funcao_it->is_string() && funcao_it->get<std::string>() == "ADMINISTRADOR";

    if (login.isEmpty() || senha.isEmpty())
        return error_reply("Usuário e senha são obrigatórios.");

    const std::string digest = hash_senha(senha).toStdString();
    std::optional<Row> row;
    try {
        Connection conn(db_path_);
        // Name and digest are matched in one query, so an unknown user and a wrong password lead
        // to the same empty result and the same answer.
        row = conn.query_one("SELECT id, nome, funcao, acessos, ativo FROM usuarios WHERE usuario = ? AND senha = ?",
            {login.toStdString(), digest});
        conn.close();
    } catch (const std::exception& e) {
        return error_reply(std::string("Erro no banco: ") + e.what());
    }
    if (!row)
        return error_reply("Usuário ou senha incorretos.");
    const Row& r = *row;
    // A null `ativo` counts as disabled, just like 0.
    if (r["ativo"].is_null() || r["ativo"].as_int(0) == 0)
        return error_reply("Usuário desativado.");
    const std::string funcao = r["funcao"].is_null() ? std::string() : r["funcao"].as_text();
    if (asks_admin && (r["funcao"].is_null() || funcao != "ADMIN"))
        return error_reply("Sem privilégios de Administrador.");

    const std::string user_id = std::to_string(r["id"].as_int());
    // The reply keeps a null name as JSON null, while the registry and SignedInUser get an empty
    // string through nome_text.
    const Json nome = r["nome"].is_null() ? Json() : Json(r["nome"].as_text());
    const std::string nome_text = r["nome"].is_null() ? std::string() : r["nome"].as_text();
    const Json permissoes = r["acessos"].is_null() ? Json() : Json(r["acessos"].as_text());

    Json session_id; // null without a registry
    if (session_manager_) {
        // The registry may still refuse here, when the user already has a session open; the reply
        // then names the terminal holding it.
        Json answer = session_manager_->register_login(user_id, nome_text, permissoes, terminal_id);
        if (answer.value("status", std::string()) == "ALREADY_LOGGED")
            return error_reply("'" + nome_text + "' já está com a sessão aberta "
                               + session_manager_->describe_terminal(answer.value("terminal", std::string()))
                               + ". Saia da sessão lá antes de entrar aqui.");
        session_id = answer["session_id"];
    }

    if (signed_in) {
        SignedInUser u;
        u.id = r["id"].as_int();
        u.nome = nome_text;
        u.usuario = login.toStdString();
        u.funcao = funcao;
        u.acessos = r["acessos"].is_null() ? std::string() : r["acessos"].as_text();
        *signed_in = u;
    }
    // sign_in_from reads user_id and session_id back from this reply, so user_id must stay text
    // and session_id must be text or null.
    Json reply = Json::object();
    reply["status"] = "ok";
    reply["user_id"] = user_id;
    reply["nome"] = nome;
    reply["permissoes"] = permissoes;
    reply["session_id"] = session_id;
    return reply;
}

Json NetworkServer::_process_ping(const Json& payload)
{
    const Json pong{{"status", "ok"}, {"message", "Pong"}};
    // Without a registry there is no session to renew, so the payload is not even looked at.
    if (!session_manager_)
        return pong;
    if (!payload.is_object())
        throw std::invalid_argument("payload do PING não é um objeto");
    // A ping that names no session only tests the connection and renews nothing.
    if (!payload::is_set(payload, "session_id"))
        return pong;
    const Json& sid = payload["session_id"];
    std::optional<std::string> user_id;
    if (auto it = payload.find("user_id"); it != payload.end() && it->is_string())
        user_id = it->get<std::string>();
    // A session id that is not text cannot match, so it is answered as expired without asking the
    // registry. A user_id that is not text is passed on as absent.
    const bool alive = sid.is_string() && session_manager_->register_heartbeat(user_id, sid.get<std::string>());
    return alive ? pong : error_reply("Sessão expirada.");
}

std::optional<NetworkServer::SignIn> NetworkServer::sign_in_from(
    const Json& reply, const std::optional<SignedInUser>& user)
{
    if (!user)
        return std::nullopt;
    // The session id stays empty when the reply holds null, which is what a station without a
    // registry sends.
    SignIn s{reply["user_id"].get<std::string>(), std::nullopt, *user};
    if (reply["session_id"].is_string())
        s.session_id = reply["session_id"].get<std::string>();
    return s;
}

bool NetworkServer::sign_in_live(const SignIn& s) const
{
    if (!session_manager_)
        return true; // nothing expires without a registry: live until LOGOUT
    // With a registry, a sign-in that carries no session id counts as ended.
    return s.session_id && session_manager_->has_session(s.user_id, *s.session_id);
}

// Prunes the caller's list as well as reading it, so the caller must hold whatever guards that
// list. The latest live sign-in is the operator: if user 7 and then user 9 signed in, 9 operates,
// and 7 does again once 9's session ends.
std::optional<SignedInUser> NetworkServer::live_operator(std::vector<SignIn>& sign_ins) const
{
    // Sessions that expired, were signed out or taken over elsewhere count no more.
    std::erase_if(sign_ins, [this](const SignIn& s) { return !sign_in_live(s); });
    if (sign_ins.empty())
        return std::nullopt;
    return sign_ins.back().user;
}

// Returns the refusal text, or nullopt when the sign-out is to be answered as ok. It ends only a
// session this connection opened itself.
std::optional<std::string> NetworkServer::logout_from(std::vector<SignIn>& sign_ins, const Json& payload)
{
    if (!payload.is_object())
        throw std::invalid_argument("payload do LOGOUT não é um objeto");
    auto it = payload.find("user_id");
    if (it == payload.end() || it->is_null() || !payload::is_set(payload, "user_id"))
        return std::nullopt;
    // A numeric 7 becomes "7", the form in which sign-ins keep their user id.
    const std::string user_id = it->is_string() ? it->get<std::string>() : json_dump(*it);

    auto mine = std::find_if(sign_ins.begin(), sign_ins.end(), [&](const SignIn& s) { return s.user_id == user_id; });
    if (!session_manager_) {
        if (mine != sign_ins.end())
            sign_ins.erase(mine);
        return std::nullopt;
    }
    // The sign-in's own session id is given along with the user, so a newer session of the same
    // user elsewhere is not ended by mistake.
    if (mine != sign_ins.end() && mine->session_id && session_manager_->logout_session(user_id, *mine->session_id)) {
        sign_ins.erase(mine);
        return std::nullopt;
    }
    // The registry did not end this session, so the stale sign-in is dropped before checking
    // whether the user is signed in somewhere else.
    if (mine != sign_ins.end())
        sign_ins.erase(mine);
    // Another connection's session stays; a user without a session has nothing to end.
    if (session_manager_->is_logged_in(user_id))
        return std::string(kMsgOtherSession);
    return std::nullopt;
}

} // namespace pdv
