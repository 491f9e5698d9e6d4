// Login-session registry of the principal station: at most one signed-in session per user,
// kept in memory, refreshed by heartbeats and expired by a clean-up thread.
#pragma once

#include "core/json.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pdv {

class SessionManager {
public:
    static constexpr double HEARTBEAT_TIMEOUT = 30.0;
    static constexpr double CLEANUP_INTERVAL = 10.0;

    struct Options {
        // Monotonic seconds; defaults to std::chrono::steady_clock.
        std::function<double()> clock;
        double cleanup_interval = CLEANUP_INTERVAL;
        double heartbeat_timeout = HEARTBEAT_TIMEOUT;
        // When false no clean-up thread runs (tests drive run_cleanup_pass() themselves).
        bool start_cleanup_thread = true;
    };

    SessionManager();
    explicit SessionManager(Options options);
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // The principal station's own terminal identifier: its sessions are refreshed by every
    // clean-up pass (they end only by logout or take-over), and the station server refuses
    // handshakes that present it.
    void set_local_terminal_id(const std::string& terminal_id);
    std::string local_terminal_id() const;

    // {"status": "success", "session_id", "id", "nome", "permissoes"} or
    // {"status": "ALREADY_LOGGED", "message", "terminal"}.
    Json register_login(const std::string& user_id, const std::string& user_nome, const Json& permissoes,
        const std::string& terminal_id);
    // Drops any session of the user, then registers a new one; always the success reply.
    Json force_login(const std::string& user_id, const std::string& user_nome, const Json& permissoes,
        const std::string& terminal_id);
    // True (and refreshed) when the user holds a session with exactly that session id.
    bool register_heartbeat(const std::optional<std::string>& user_id, const std::string& session_id);
    void logout(const std::string& user_id);
    // Ends the user's session only while it has this session id; true when one ended.
    bool logout_session(const std::string& user_id, const std::string& session_id);
    void logout_by_terminal(const std::string& terminal_id);
    // The same, limited to the sessions whose ids are given (those one connection made), so a
    // newer connection under the same terminal identifier keeps its own.
    void logout_by_terminal(const std::string& terminal_id, const std::set<std::string>& session_ids);
    // Snapshot: [{"user_id", "nome", "terminal_id", "session_id", "idle_segundos"}].
    Json get_all_sessions() const;
    bool is_logged_in(const std::string& user_id) const;
    // True when the user's session has exactly this id (nothing is refreshed).
    bool has_session(const std::string& user_id, const std::string& session_id) const;
    // Terminal identifier that holds the user's session, if any.
    std::optional<std::string> session_terminal(const std::string& user_id) const;

    // The address a terminal connected from (the station server records it at each handshake), so
    // people read a terminal's address instead of its internal identifier.
    void set_terminal_address(const std::string& terminal_id, const std::string& address);
    // Where the terminal is, for a message: "na estação principal", "no terminal 192.168.0.20" (its
    // identifier when no address is known).
    std::string describe_terminal(const std::string& terminal_id) const;

    // Ends expiry: the clean-up thread stops at its next wake-up. Other operations go on.
    void stop();

    // One clean-up pass (the thread's body runs this every cleanup_interval seconds).
    void run_cleanup_pass();

private:
    struct Record {
        std::string user_id;
        std::string terminal_id;
        std::string session_id;
        std::string nome;
        Json permissoes;
        double last_ping = 0.0;
    };

    Json register_login_unsafe(const std::string& user_id, const std::string& user_nome, const Json& permissoes,
        const std::string& terminal_id);
    std::vector<Record>::iterator find_unsafe(const std::string& user_id);
    std::vector<Record>::const_iterator find_unsafe(const std::string& user_id) const;
    void logout_by_terminal_unfiltered_or(const std::string& terminal_id, const std::set<std::string>* session_ids);
    double now() const;
    void cleanup_loop();

    Options options_;
    mutable std::mutex lock_;
    std::vector<Record> active_sessions_; // insertion order; a handful of entries
    std::string local_terminal_id_;
    std::map<std::string, std::string> terminal_addresses_; // guarded by lock_; one entry per terminal
    std::atomic<bool> running_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool wake_flag_ = false;
    std::thread cleanup_thread_;
};

} // namespace pdv
