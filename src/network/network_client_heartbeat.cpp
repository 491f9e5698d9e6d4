// The station client's heartbeat of the signed-in user, and sign-out.
#include "network/network_client.h"

#include "core/console.h"
#include "core/guard.h"
#include "network/network_client_internal.h"

namespace pdv {

using namespace client_detail;

namespace {

// Lifts the value and never lowers it, so replies that come out of order do no harm: with 5
// stored, a late 3 leaves 5.
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t at_least)
{
    std::uint64_t seen = value.load();
    // A failed exchange reloads seen, so the loop also ends when another thread has meanwhile
    // stored a number as high.
    while (seen < at_least && !value.compare_exchange_weak(seen, at_least)) { }
}

} // namespace

// Needs no stop first: raising the generation retires the loop of an earlier start, and the new
// loop carries its own number by value.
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
        _sem_resposta.store(false);
        _ping_concluido.store(_ping_enviado.load()); // an earlier loop's heartbeat is not waited for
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
            // True means this loop was replaced, stopped or is closing; false means the interval
            // ran out and a heartbeat is due. The first PING therefore goes out one full interval
            // after the start.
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
        // The last heartbeat still unanswered: the principal station is silent (stopped, or its
        // port blocked) though the connection stands.
        if (_ping_concluido.load() < _ping_enviado.load() && !_sem_resposta.exchange(true)) {
            console_out("[HEARTBEAT] ⚠️ A estação principal não responde.");
            emit estacaoSemResposta(true);
        }
        // Numbered before the send, so the reply can mark exactly this heartbeat as done. If
        // number 4 is still open when the next round begins, done is 3 and sent is 4, and the
        // silence is reported once.
        const std::uint64_t numero = ++_ping_enviado;
        send_request("PING", payload, [this, numero](const Json& reply) {
            // An error reply made by this client also closes the heartbeat; only one with no reply
            // at all counts as silence.
            raise_to(_ping_concluido, numero);
            // Only the station's own answer says it answers again (not this client's errors).
            if (!reply_not_looked_up(reply) && _sem_resposta.exchange(false))
                emit estacaoSemResposta(false);
            if (text_member(reply, "status") != "ok") {
                const Json m = reply.is_object() && reply.contains("message") ? reply["message"] : Json(nullptr);
                console_out("[HEARTBEAT] ⚠️ " + (m.is_string() ? m.get<std::string>() : json_dump(m)));
            }
        });
    }
}

// Does not wait for the loop to end: the new generation and the wake-up make it return by itself.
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
    // The heartbeat is stopped only if it runs, but the signal goes out either way.
    if (_heartbeat_running.load())
        stop_heartbeat();
    emit sessaoExpirada();
}

void NetworkClient::logout_usuario(const QString& user_id)
{
    guarded("[CLIENTE] Erro no logout: ", [&] {
        // With an empty user no LOGOUT is sent, yet the heartbeat still stops. The request has no
        // callback, so sign-out here does not depend on the station's answer.
        if (!user_id.isEmpty()) {
            Json payload = Json::object();
            payload["user_id"] = user_id.toStdString();
            send_request("LOGOUT", payload);
        }
        stop_heartbeat();
    });
}

} // namespace pdv
