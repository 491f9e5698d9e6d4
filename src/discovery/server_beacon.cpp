/*
 * Announces the station from a background thread: each cycle looks up the destinations and the key
 * afresh, seals the text for each destination and sends it, then sleeps until the interval ends or
 * stop() wakes it. stop() may come from another thread, so the socket and the sleep have a mutex
 * each, while the table of failures belongs to the thread alone. Errors do not end the loop; they
 * are thinned out in the log.
 */
#include "discovery/server_beacon.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "discovery/lan_discovery.h"

#include <stdexcept>

namespace pdv {

std::vector<SocketAddress> beacon_destinations(const QString& local_ip, uint16_t port)
{
    return {SocketAddress{get_subnet_broadcast(local_ip).toStdString(), port},
        SocketAddress{std::string(kLimitedBroadcastHost), port}};
}

ServerBeacon::ServerBeacon(int tcp_port)
    : ServerBeacon(tcp_port, Options{})
{
}

ServerBeacon::ServerBeacon(int tcp_port, Options options)
    : tcp_port_(tcp_port)
    , options_(std::move(options))
    , sock_(Socket::udp())
{
    // Empty callbacks are filled in here, so run_loop can call both without testing them.
    if (!options_.destinations)
        options_.destinations = [] { return beacon_destinations(get_local_ip(), BROADCAST_PORT); };
    if (!options_.station_key)
        options_.station_key = [] { return auth_token(); };
    sock_.set_broadcast(true);
    sock_.set_reuse_address(true);
}

ServerBeacon::~ServerBeacon()
{
    // The thread uses the members, so it has to end before they are destroyed.
    stop();
    wait();
}

std::string ServerBeacon::datagram(int tcp_port)
{
    Json obj = Json::object();
    obj["magic"] = MAGIC_WORD;
    obj["port"] = tcp_port;
    return json_dump(obj);
}

void ServerBeacon::stop()
{
    // Cleared before the close and the wake-up, so the thread finds the flag down whichever of
    // them it notices first.
    running_.store(false);
    {
        std::lock_guard lock(sock_mutex_);
        sock_.close();
    }
    {
        // The empty locked block is needed: the thread tests the flag under this mutex before it
        // sleeps. Passing through the lock means it either sees the flag or is already waiting, so
        // the notification is not lost.
        std::lock_guard lock(wait_mutex_);
    }
    wake_.notify_all();
}

void ServerBeacon::run()
{
    guarded("[BEACON] Erro: ", [this] { run_loop(); });
}

void ServerBeacon::run_loop()
{
    const std::string text = datagram(tcp_port_);
    console_out("[BEACON] Anunciando servidor na rede (UDP broadcast porta " + std::to_string(BROADCAST_PORT) + ")...");
    while (running_.load()) {
        // Declared outside the try so the handlers can name the destination; it keeps its default
        // value when the lookup of destinations or key throws.
        SocketAddress to;
        try {
            const std::vector<SocketAddress> targets = options_.destinations();
            const std::optional<KeyBytes> key = keys_.get(options_.station_key());
            for (const SocketAddress& t : targets) {
                to = t;
                // Thrown after `to` is set, so a missing key is logged against the first
                // destination and ends the cycle.
                if (!key)
                    throw std::runtime_error("sem chave da loja configurada");
                // Sealed for each send: every datagram has its own nonce.
                const std::string bytes = seal_datagram(*key, text);
                {
                    std::lock_guard lock(sock_mutex_);
                    // stop() may have closed the socket since the loop test; the check and the
                    // send share one lock, so it cannot close between them.
                    if (!sock_.valid())
                        throw SocketError(SocketError::Kind::Closed, 0, "socket encerrado");
                    sock_.send_to(bytes, to);
                }
                log_success(to);
            }
        } catch (const std::exception& e) {
            log_failure(to, e.what());
        } catch (...) {
            log_failure(to, "erro desconhecido");
        }
        std::unique_lock lock(wait_mutex_);
        wake_.wait_for(lock, options_.interval, [this] { return !running_.load(); });
    }
}

void ServerBeacon::log_failure(const SocketAddress& to, const std::string& error)
{
    const auto now = std::chrono::steady_clock::now();
    const std::string key = to.host + ":" + std::to_string(to.port);
    auto it = failures_.find(key);
    // A new destination or a changed error is written at once and starts the counts anew. With the
    // default timings a steady error then gives one summary of about 300 repeats every ten
    // minutes.
    if (it == failures_.end() || it->second.error != error) {
        console_out("[BEACON] Erro ao enviar broadcast: " + error);
        failures_[key] = Failure{error, 0, 1, now};
        return;
    }
    Failure& f = it->second;
    ++f.unlogged;
    ++f.total;
    if (now - f.logged_at < options_.repeat_log_every)
        return;
    console_out("[BEACON] Erro ao enviar broadcast para " + key + " repetido " + std::to_string(f.unlogged)
                + " vezes desde o último aviso (" + std::to_string(f.total) + " no total): " + error);
    f.unlogged = 0;
    f.logged_at = now;
}

void ServerBeacon::log_success(const SocketAddress& to)
{
    if (failures_.empty())
        return;
    const std::string key = to.host + ":" + std::to_string(to.port);
    auto it = failures_.find(key);
    if (it == failures_.end())
        return;
    console_out(
        "[BEACON] Broadcast para " + key + " voltou a funcionar após " + std::to_string(it->second.total) + " falhas.");
    // Forgetting the entry makes the next failure of this destination count as new, so it is
    // written at once.
    failures_.erase(it);
}

} // namespace pdv
