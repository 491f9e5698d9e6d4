/*
 * Looks for the principal station on the local network and reports its address by signal. Each
 * search has its own thread and its own Search state; a round tries the last known address (first
 * round only), then listens for a beacon, then scans the subnet, and pauses before the next.
 * Whatever succeeds goes through _found, which ends the search before it emits. Stopping only
 * raises flags: finished threads are joined when a later search starts, or all of them at
 * destruction. `mutex_` guards the thread list and the current search, while the dropped addresses
 * have a lock of their own.
 */
#include "discovery/client_scanner.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "platform/sockets.h"

#include <algorithm>
#include <array>
#include <functional>

namespace pdv {

// State of one search thread. `running` is the scanner's running flag while this search is the
// current one; `aborted` is set only when the scanner is destroyed (it also cuts the scan and the
// pause short).
struct ClientScanner::Search {
    std::atomic<bool> running{true};
    std::atomic<bool> fail_signal_sent{false};
    std::atomic<bool> aborted{false};
    // Set as the thread's last act, so joining a finished search does not wait on network work.
    std::atomic<bool> finished{false};
    int tcp_port = TCP_PORT_DEFAULT;

    std::mutex mutex; // guards udp and the pause
    std::condition_variable wake;
    // Points at a local of _broadcast_discover, which clears it under `mutex` before closing the
    // socket; halt() therefore never reaches a dead one.
    Socket* udp = nullptr; // the beacon socket while it listens

    // Ends the search at its next check and wakes a beacon wait at once (stop or a report).
    void halt()
    {
        // Cleared before the lock is taken: a listener that registers its socket just after this
        // finds the flag down and never starts to receive.
        running.store(false);
        std::lock_guard lock(mutex);
        if (udp)
            udp->shutdown();
    }

    void abort()
    {
        aborted.store(true);
        halt();
        // halt() locks the same non-recursive mutex, so it has to return first. Notifying under
        // the lock means the pause either sees `aborted` or is already waiting for the wake-up.
        std::lock_guard lock(mutex);
        wake.notify_all();
    }
};

ClientScanner::ClientScanner()
    : ClientScanner(Options{})
{
}

ClientScanner::ClientScanner(Options options)
    : QObject(nullptr)
    , options_(std::move(options))
{
    // Empty callbacks get defaults here, before any search thread can call them.
    if (!options_.local_ip)
        options_.local_ip = [] { return get_local_ip(); };
    if (!options_.station_key)
        options_.station_key = [] { return auth_token(); };
}

ClientScanner::~ClientScanner()
{
    // The threads are moved out so that they are joined without `mutex_`: a directly connected
    // signal handler running on a search thread may call running() or stop(), which take it.
    std::vector<std::pair<std::shared_ptr<Search>, std::thread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        current_.reset();
    }
    // All searches are aborted before the first join, so they wind down side by side rather than
    // one after another.
    for (auto& [search, thread] : threads)
        search->abort();
    for (auto& [search, thread] : threads)
        if (thread.joinable())
            thread.join();
}

bool ClientScanner::running() const
{
    std::lock_guard lock(mutex_);
    return current_ && current_->running.load();
}

// Differs from running(): a stopped search may still be finishing its scan or pause, and then both
// return false.
bool ClientScanner::idle() const
{
    std::lock_guard lock(mutex_);
    for (const auto& entry : threads_)
        if (!entry.first->finished.load())
            return false;
    return true;
}

void ClientScanner::reap_finished_threads()
{
    // mutex_ held by the caller
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->first->finished.load()) {
            if (it->second.joinable())
                it->second.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void ClientScanner::iniciar_busca(int tcp_port)
{
    guarded("[SCANNER] Erro ao iniciar busca: ", [&] {
        std::lock_guard lock(mutex_);
        // While a search is running a second call does nothing, even with another port.
        if (current_ && current_->running.load())
            return;
        reap_finished_threads();
        auto search = std::make_shared<Search>();
        search->tcp_port = tcp_port;
        current_ = search;
        try {
            // The lambda holds its own reference to the state, so a replaced search stays valid
            // until its thread ends.
            threads_.emplace_back(search, std::thread([this, search] { _discover_loop(search); }));
        } catch (...) {
            // If the thread cannot be started, a flag left up would make running() stay true and
            // turn every later call away.
            search->running.store(false);
            search->finished.store(true);
            throw;
        }
    });
}

// Does not wait for the thread. A beacon or scan result that arrives afterwards is discarded by
// the `running` checks in the loop.
void ClientScanner::stop()
{
    guarded("[SCANNER] Erro ao parar a busca: ", [&] {
        std::lock_guard lock(mutex_);
        if (current_)
            current_->halt();
    });
}

void ClientScanner::_discover_loop(const std::shared_ptr<Search>& search)
{
    Search& s = *search;
    try {
        int attempt = 0;
        // The cached address when it accepts but does not prove the key: tried last (see the scan).
        std::optional<std::pair<QString, int>> cached_unproven;
        while (s.running.load()) {
            ++attempt;
            console_out("[SCANNER] Tentativa de descoberta #" + std::to_string(attempt) + "...");

            if (attempt == 1) {
                const CachedServer cached = load_last_ip();
                if (cached.ip && !cached.ip->isEmpty()) {
                    // A cached entry with no port, or port 0, uses the port of this search.
                    const int port = (cached.port && *cached.port != 0) ? *cached.port : s.tcp_port;
                    console_out(
                        "[SCANNER] Tentando último IP conhecido: " + *cached.ip + ":" + QString::number(port) + "...");
                    if (_proves_key(*cached.ip, port) && !s.aborted.load()) {
                        _found(*cached.ip, port, &s);
                        break;
                    }
                    // Accepts connections but gave no proof: set aside so that the beacon and the
                    // scan can first find a station that does prove the key.
                    if (!s.aborted.load() && !_dropped(*cached.ip, port) && _test_tcp(*cached.ip, port))
                        cached_unproven = std::make_pair(*cached.ip, port);
                }
            }

            if (auto beacon = _broadcast_discover(s); beacon && s.running.load()) {
                _found(beacon->first, beacon->second, &s);
                break;
            }

            if (s.running.load()) {
                SubnetScanOptions scan;
                scan.local_ip = options_.local_ip;
                scan.probe_timeout = options_.probe_timeout;
                scan.cancel = &s.aborted; // only the scanner's destruction cuts the scan short
                // `confirm` demands the key proof, while `last_resort` only turns away dropped
                // addresses; a dropped host can thus still return by proving the key.
                scan.confirm = [this, &s](const QString& host) { return _proves_key(host, s.tcp_port); };
                scan.last_resort = [this, &s](const QString& host) { return !_dropped(host, s.tcp_port); };
                if (auto host = scan_network_for_server(s.tcp_port, scan); host && s.running.load()) {
                    _found(*host, s.tcp_port, &s);
                    break;
                }
                if (cached_unproven && s.running.load()) {
                    console_out("[SCANNER] Nenhuma estação provou a chave da loja; tentando " + cached_unproven->first
                                + ":" + QString::number(cached_unproven->second) + ".");
                    _found(cached_unproven->first, cached_unproven->second, &s);
                    break;
                }
            }

            if (attempt >= DISCOVERY_FAIL_THRESHOLD && !s.fail_signal_sent.load() && s.running.load()) {
                // Signalled at most once per search; the search itself goes on afterwards.
                s.fail_signal_sent.store(true);
                console_out("[SCANNER] ⚠️ " + std::to_string(attempt)
                            + " tentativas sem sucesso. Sinalizando UI para sugerir IP manual.");
                emit descobertaFalhou(attempt);
            }

            if (s.running.load()) {
                console_out("[SCANNER] Servidor não encontrado. Tentando novamente em 5s...");
                // Not cut short by stop(); only the scanner's destruction ends the pause early.
                std::unique_lock lock(s.mutex);
                // After stop() the old thread can linger here for the whole pause while a new
                // search already runs with its own state.
                s.wake.wait_for(lock, options_.retry_pause, [&] { return s.aborted.load(); });
            }
        }
    } catch (...) {
        // Building the message can throw as well, and an exception leaving a thread function would
        // terminate the process.
        try {
            console_out("[SCANNER] Erro na busca: " + current_error_text());
        } catch (...) {
        }
        s.running.store(false);
    }
    s.finished.store(true);
}

// Takes one datagram at a time until the deadline. One that fails a check is skipped and listening
// goes on, so stray traffic on the port does not end the wait.
std::optional<std::pair<QString, int>> ClientScanner::_broadcast_discover(Search& s)
{
    std::optional<std::pair<QString, int>> result;
    Socket sock;
    try {
        sock = Socket::udp();
        // Must come before bind, where the option takes effect.
        sock.set_reuse_address(true);
        // Bounds each receive, so the loop gets back to the deadline and the `running` flag even
        // on a silent network.
        sock.set_recv_timeout(options_.beacon_receive_timeout);
        sock.bind(options_.beacon_bind_host, options_.beacon_port);
        {
            std::lock_guard lock(s.mutex);
            if (s.aborted.load())
                return std::nullopt;
            s.udp = &sock;
        }
        console_out("[SCANNER] Aguardando broadcast do servidor principal...");
        const auto deadline = std::chrono::steady_clock::now() + options_.beacon_listen;
        std::array<char, 1024> buffer{};
        while (std::chrono::steady_clock::now() < deadline && s.running.load()) {
            SocketAddress from;
            bool truncated = false;
            std::optional<std::size_t> n;
            try {
                n = sock.recv_from(buffer.data(), buffer.size(), &from, &truncated);
            } catch (const SocketError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // keep a failing socket from spinning
                continue;
            }
            // halt() woke the receive from another thread; nothing received is used after that.
            if (sock.is_shut_down())
                break;
            if (!n || truncated || from.host.empty())
                continue;
            // A beacon that does not open under the station key names no server of this shop.
            std::optional<KeyBytes> key;
            try {
                // Asked for with each datagram, so a key changed during the search counts from the
                // next beacon on.
                key = keys_.get(options_.station_key());
            } catch (...) {
                key.reset();
            }
            const OpenedUdp opened = open_udp(key, replay_, std::string_view(buffer.data(), *n));
            if (!opened.payload) {
                if (auto line = refusals_.line(from.host, "[SCANNER] ⛔ Anúncio rejeitado (" + opened.refusal + ") de "
                                                              + from.host + ":" + std::to_string(from.port)))
                    console_out(*line);
                continue;
            }
            Json msg;
            if (!json_try_parse(*opened.payload, msg) || !msg.is_object())
                continue;
            const auto magic = msg.find("magic");
            if (magic == msg.end() || !magic->is_string() || magic->get<std::string>() != MAGIC_WORD)
                continue;
            int port = s.tcp_port;
            if (const auto p = msg.find("port"); p != msg.end()) {
                // A port that is not a TCP port number cannot name a server: ignore the datagram.
                if (!p->is_number_integer())
                    continue;
                // Checked as 64-bit before narrowing, so a huge number cannot wrap into a valid
                // port.
                const auto v = p->get<std::int64_t>();
                if (v < 1 || v > 65535)
                    continue;
                port = static_cast<int>(v);
            }
            // The address comes from the datagram's sender; the payload only supplies the port.
            const QString ip = QString::fromStdString(from.host);
            // An address that failed names the principal station only once it proves the key.
            if (_dropped(ip, port) && !_proves_key(ip, port)) {
                if (auto line = refusals_.line(from.host + " anuncio", "[SCANNER] ⛔ Anúncio de " + from.host + ":"
                                                                           + std::to_string(port)
                                                                           + " ignorado: não provou a chave da loja"))
                    console_out(*line);
                continue;
            }
            console_out("[SCANNER] ✅ Servidor encontrado via broadcast: " + ip + ":" + QString::number(port));
            result = std::make_pair(ip, port);
            break;
        }
    } catch (const std::exception& e) {
        console_out(std::string("[SCANNER] Erro no broadcast: ") + e.what());
        result.reset();
    }
    {
        // Reached after a caught error too. Unregistering before close keeps halt() from shutting
        // down a closed socket.
        std::lock_guard lock(s.mutex);
        s.udp = nullptr;
    }
    sock.close();
    return result;
}

bool ClientScanner::_test_tcp(const QString& ip, int port) const
{
    // The range is checked before the cast, which would turn 65616 into port 80.
    if (port < 1 || port > 65535 || ip.isEmpty())
        return false;
    return test_tcp_connect(ip.toStdString(), static_cast<uint16_t>(port), options_.connect_timeout);
}

bool ClientScanner::_proves_key(const QString& ip, int port) const
{
    // Without a key (the terminal asks for it next) any host that accepts the connection counts.
    const std::string key = options_.station_key ? options_.station_key() : std::string();
    if (key.empty())
        return _test_tcp(ip, port);
    if (port < 1 || port > 65535 || ip.isEmpty())
        return false;
    return station_proves_key(ip.toStdString(), static_cast<uint16_t>(port), key, options_.connect_timeout);
}

namespace {

// The dropped hosts failed under one key: a key that was changed since forgets them.
std::size_t key_fingerprint(const ClientScanner::Options& options)
{
    try {
        return std::hash<std::string>{}(options.station_key());
    } catch (...) {
        // A failing key callback counts as fingerprint 0, so _dropped still works.
        return 0;
    }
}

} // namespace

bool ClientScanner::_dropped(const QString& ip, int port)
{
    // The key callback runs before the lock is taken. A changed key is noticed only here, on the
    // next lookup.
    const std::size_t key = key_fingerprint(options_);
    std::lock_guard lock(dropped_mutex_);
    if (key != dropped_key_) {
        dropped_.clear();
        dropped_key_ = key;
    }
    return std::find(dropped_.begin(), dropped_.end(), std::make_pair(ip, port)) != dropped_.end();
}

void ClientScanner::descartar(const QString& ip, int porta)
{
    guarded("[SCANNER] Erro ao descartar endereço: ", [&] {
        // _dropped takes `dropped_mutex_` itself, so it runs before the lock below. It also
        // empties a list kept under an older key, so the new entry is filed under the current one.
        if (_dropped(ip, porta))
            return;
        {
            std::lock_guard lock(dropped_mutex_);
            dropped_.emplace_back(ip, porta);
        }
        console_out("[SCANNER] " + ip + ":" + QString::number(porta)
                    + " não respondeu como a estação principal; só volta a contar se provar a chave da loja.");
    });
}

// A search passes its own state; a manual connection passes null, which halts the current search
// instead. The flag falls and `mutex_` is free before the signal, so a direct handler may start a
// new search.
void ClientScanner::_found(const QString& ip, int port, Search* search)
{
    if (search) {
        search->running.store(false);
    } else {
        std::lock_guard lock(mutex_);
        if (current_)
            current_->halt();
    }
    emit servidorEncontrado(ip, port);
}

// Runs on the calling thread and blocks while connecting. Only the connection is tested, not the
// key, and a failure leaves a background search running.
void ClientScanner::conectar_manual(const QString& ip_in, int porta)
{
    guarded("[SCANNER] Erro na conexão manual: ", [&] {
        const QString ip = ip_in.trimmed();
        if (ip.isEmpty()) {
            console_out("[SCANNER] Conexão manual cancelada: IP vazio.");
            // 0 means no address was typed and 999 that the connection failed; a search sends its
            // attempt count.
            emit descobertaFalhou(0);
            return;
        }
        const int port = (porta <= 0 || porta > 65535) ? TCP_PORT_DEFAULT : porta;
        const QString target = ip + ":" + QString::number(port);
        console_out("[SCANNER] Tentando conexão manual: " + target + "...");
        if (_test_tcp(ip, port)) {
            console_out("[SCANNER] ✅ Conexão manual bem-sucedida: " + target);
            _found(ip, port, nullptr);
        } else {
            console_out("[SCANNER] ❌ Conexão manual falhou: " + target);
            emit descobertaFalhou(999);
        }
    });
}

} // namespace pdv
