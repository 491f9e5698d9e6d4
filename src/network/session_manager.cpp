/*
 * Keeps the table of signed-in users in memory, at most one session per user id, each tied to a
 * terminal and to a random session id. A sign-in adds a record, heartbeats refresh its time, and a
 * sign-out, a terminal's disconnection or the cleanup pass removes it. Code that touches the table
 * holds lock_; the helpers ending in _unsafe expect the caller to hold it already. When the
 * options ask for it, a background thread runs the cleanup pass periodically, and it is woken for
 * shutdown through a separate mutex and flag.
 */
#include "network/session_manager.h"

#include "core/console.h"
#include "core/guard.h"

#include <QUuid>
#include <chrono>
#include <cmath>

namespace pdv {

namespace {

// Seconds on a monotonic clock, so changing the system time cannot expire sessions. The starting
// point is arbitrary: only differences between two readings mean anything.
double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string new_session_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

SessionManager::SessionManager()
    : SessionManager(Options{})
{
}

SessionManager::SessionManager(Options options)
    : options_(std::move(options))
{
    // The clock must be in place before the thread starts, because the cleanup pass reads it.
    if (!options_.clock)
        options_.clock = &steady_seconds;
    if (options_.start_cleanup_thread)
        cleanup_thread_ = std::thread([this] { cleanup_loop(); });
    console_out("[SESSION MANAGER] Inicializado.");
}

SessionManager::~SessionManager()
{
    // Gives the same signal as stop(), so it works whether or not stop() ran first. The join
    // happens only here, and the thread must end before the members it uses are destroyed.
    running_ = false;
    {
        // Setting the flag under the mutex keeps it from falling between the thread's check and
        // its wait. Otherwise the wake-up could be lost and the join would last until the interval
        // ran out.
        std::lock_guard<std::mutex> g(wake_mutex_);
        wake_flag_ = true;
    }
    wake_.notify_all();
    if (cleanup_thread_.joinable())
        cleanup_thread_.join();
}

double SessionManager::now() const
{
    return options_.clock();
}

void SessionManager::set_local_terminal_id(const std::string& terminal_id)
{
    std::lock_guard<std::mutex> g(lock_);
    local_terminal_id_ = terminal_id;
}

void SessionManager::set_terminal_address(const std::string& terminal_id, const std::string& address)
{
    std::lock_guard<std::mutex> g(lock_);
    // Updating an identifier already in the map never clears it. A new one arriving when 4096 are
    // held drops them all, and describe_terminal then shows the bare identifier until an address
    // is set again.
    if (terminal_addresses_.size() >= 4096 && !terminal_addresses_.count(terminal_id))
        terminal_addresses_.clear(); // bounded under a flood of made-up identifiers
    terminal_addresses_[terminal_id] = address;
}

std::string SessionManager::describe_terminal(const std::string& terminal_id) const
{
    std::lock_guard<std::mutex> g(lock_);
    // Tested before the address map, so an address stored for the local terminal is not shown. An
    // empty local id means none was set and matches nothing.
    if (!local_terminal_id_.empty() && terminal_id == local_terminal_id_)
        return "na estação principal";
    auto it = terminal_addresses_.find(terminal_id);
    return "no terminal " + (it != terminal_addresses_.end() ? it->second : terminal_id);
}

std::string SessionManager::local_terminal_id() const
{
    std::lock_guard<std::mutex> g(lock_);
    return local_terminal_id_;
}

// Linear search; the first match is the only one, because register_login_unsafe refuses a second
// record for a user. The iterator holds only while lock_ is held and the vector is unchanged.
std::vector<SessionManager::Record>::iterator SessionManager::find_unsafe(const std::string& user_id)
{
    for (auto it = active_sessions_.begin(); it != active_sessions_.end(); ++it)
        if (it->user_id == user_id)
            return it;
    return active_sessions_.end();
}

std::vector<SessionManager::Record>::const_iterator SessionManager::find_unsafe(const std::string& user_id) const
{
    for (auto it = active_sessions_.begin(); it != active_sessions_.end(); ++it)
        if (it->user_id == user_id)
            return it;
    return active_sessions_.end();
}

// The caller holds lock_ across the search and the insertion, so two simultaneous sign-ins of one
// user cannot both succeed. A repeated sign-in is refused even from the same terminal.
Json SessionManager::register_login_unsafe(
    const std::string& user_id, const std::string& user_nome, const Json& permissoes, const std::string& terminal_id)
{
    auto it = find_unsafe(user_id);
    if (it != active_sessions_.end()) {
        Json r = Json::object();
        r["status"] = "ALREADY_LOGGED";
        r["message"] = "Usuário já está logado no terminal: " + it->terminal_id;
        r["terminal"] = it->terminal_id;
        return r;
    }
    Record rec;
    rec.user_id = user_id;
    rec.terminal_id = terminal_id;
    rec.session_id = new_session_id();
    rec.nome = user_nome;
    rec.permissoes = permissoes;
    // The sign-in counts as the first heartbeat, giving the session a full timeout before it can
    // expire.
    rec.last_ping = now();
    active_sessions_.push_back(rec);
    console_out("[SESSION MANAGER] ✅ Login aprovado: '" + user_nome + "' → '" + terminal_id + "'");
    Json r = Json::object();
    r["status"] = "success";
    r["session_id"] = rec.session_id;
    r["id"] = user_id;
    r["nome"] = user_nome;
    r["permissoes"] = permissoes;
    return r;
}

Json SessionManager::register_login(
    const std::string& user_id, const std::string& user_nome, const Json& permissoes, const std::string& terminal_id)
{
    std::lock_guard<std::mutex> g(lock_);
    return register_login_unsafe(user_id, user_nome, permissoes, terminal_id);
}

Json SessionManager::force_login(
    const std::string& user_id, const std::string& user_nome, const Json& permissoes, const std::string& terminal_id)
{
    // One lock covers removal and new sign-in, so no other sign-in slips in between. The mutex is
    // not recursive, hence the _unsafe call below. The ousted session's id no longer matches, so
    // its later heartbeats return false.
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(user_id);
    if (it != active_sessions_.end()) {
        console_out(
            "[SESSION MANAGER] Derrubando sessão de '" + user_nome + "' no terminal '" + it->terminal_id + "'...");
        active_sessions_.erase(it);
    }
    return register_login_unsafe(user_id, user_nome, permissoes, terminal_id);
}

bool SessionManager::register_heartbeat(const std::optional<std::string>& user_id, const std::string& session_id)
{
    if (!user_id)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(*user_id);
    if (it == active_sessions_.end() || it->session_id != session_id)
        return false;
    it->last_ping = now();
    return true;
}

void SessionManager::logout(const std::string& user_id)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(user_id);
    if (it == active_sessions_.end())
        return;
    // Copied because erasing invalidates the iterator, and the console line still needs the names.
    const Record rec = *it;
    active_sessions_.erase(it);
    console_out("[SESSION MANAGER] Logout: '" + rec.nome + "' saiu do terminal '" + rec.terminal_id + "'.");
}

bool SessionManager::logout_session(const std::string& user_id, const std::string& session_id)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(user_id);
    // A late sign-out carrying an old session id leaves the user's newer session alone, unlike
    // logout(), which ignores the id.
    if (it == active_sessions_.end() || it->session_id != session_id)
        return false;
    const Record rec = *it;
    active_sessions_.erase(it);
    console_out("[SESSION MANAGER] Logout: '" + rec.nome + "' saiu do terminal '" + rec.terminal_id + "'.");
    return true;
}

void SessionManager::logout_by_terminal(const std::string& terminal_id)
{
    logout_by_terminal_unfiltered_or(terminal_id, nullptr);
}

void SessionManager::logout_by_terminal(const std::string& terminal_id, const std::set<std::string>& session_ids)
{
    logout_by_terminal_unfiltered_or(terminal_id, &session_ids);
}

// A null `session_ids` releases every session of the terminal; an empty set releases none.
void SessionManager::logout_by_terminal_unfiltered_or(
    const std::string& terminal_id, const std::set<std::string>* session_ids)
{
    std::lock_guard<std::mutex> g(lock_);
    // Users are collected first because erasing inside the loop over the vector would invalidate
    // its iterators.
    std::vector<std::string> users;
    for (const auto& rec : active_sessions_)
        if (rec.terminal_id == terminal_id && (!session_ids || session_ids->count(rec.session_id)))
            users.push_back(rec.user_id);
    for (const auto& uid : users) {
        auto it = find_unsafe(uid);
        if (it == active_sessions_.end())
            continue;
        const std::string nome = it->nome;
        active_sessions_.erase(it);
        console_out("[SESSION MANAGER] 🔌 Terminal '" + terminal_id + "' desconectou — sessão de '" + nome
                    + "' liberada imediatamente.");
    }
}

Json SessionManager::get_all_sessions() const
{
    std::lock_guard<std::mutex> g(lock_);
    Json list = Json::array();
    for (const auto& rec : active_sessions_) {
        Json e = Json::object();
        e["user_id"] = rec.user_id;
        e["nome"] = rec.nome;
        e["terminal_id"] = rec.terminal_id;
        e["session_id"] = rec.session_id;
        // Rounded to one decimal: 12.34 s idle becomes 123.4, then 123, then 12.3.
        e["idle_segundos"] = std::round((now() - rec.last_ping) * 10.0) / 10.0;
        list.push_back(std::move(e));
    }
    return list;
}

bool SessionManager::is_logged_in(const std::string& user_id) const
{
    std::lock_guard<std::mutex> g(lock_);
    return find_unsafe(user_id) != active_sessions_.end();
}

bool SessionManager::has_session(const std::string& user_id, const std::string& session_id) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(user_id);
    return it != active_sessions_.end() && it->session_id == session_id;
}

std::optional<std::string> SessionManager::session_terminal(const std::string& user_id) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = find_unsafe(user_id);
    if (it == active_sessions_.end())
        return std::nullopt;
    return it->terminal_id;
}

// Only signals the thread and does not wait for it, so a pass already running may still finish
// afterwards. The sessions stay in the table.
void SessionManager::stop()
{
    running_ = false;
    {
        std::lock_guard<std::mutex> g(wake_mutex_);
        wake_flag_ = true;
    }
    wake_.notify_all();
    console_out("[SESSION MANAGER] Encerrado.");
}

void SessionManager::run_cleanup_pass()
{
    // Read before taking the lock, so a heartbeat accepted meanwhile may be later than `t`; the
    // difference is then negative and the session stays.
    const double t = now();
    std::lock_guard<std::mutex> g(lock_);
    struct Expired {
        std::string user_id, nome, terminal_id;
    };
    std::vector<Expired> expired;
    for (auto& rec : active_sessions_) {
        if (!local_terminal_id_.empty() && rec.terminal_id == local_terminal_id_) {
            // The principal station's own sign-in lasts until it signs out.
            rec.last_ping = t;
            continue;
        }
        // Strictly greater: with a timeout of 30, a session idle for exactly 30 seconds survives
        // this pass.
        if (t - rec.last_ping > options_.heartbeat_timeout)
            expired.push_back({rec.user_id, rec.nome, rec.terminal_id});
    }
    for (const auto& e : expired) {
        console_out("[SESSION MANAGER] ⏱️ Timeout: '" + e.nome + "' no terminal '" + e.terminal_id
                    + "' — sessão expirada.");
        auto it = find_unsafe(e.user_id);
        if (it != active_sessions_.end())
            active_sessions_.erase(it);
    }
}

// Waits before each pass, so the first one comes a whole interval after the start. A dead session
// can therefore outlive its timeout by about one interval.
void SessionManager::cleanup_loop()
{
    while (running_) {
        {
            std::unique_lock<std::mutex> lk(wake_mutex_);
            const auto period = std::chrono::duration<double>(options_.cleanup_interval);
            // The predicate ignores spurious wake-ups and returns at once if the flag was set
            // before the wait began.
            wake_.wait_for(lk, period, [this] { return wake_flag_; });
            if (wake_flag_)
                break;
        }
        // Runs after wake_mutex_ is released, so a long pass does not block stop() or the
        // destructor while they set the flag.
        guarded("[SESSION MANAGER] Erro na limpeza: ", [this] { run_cleanup_pass(); });
    }
}

} // namespace pdv
