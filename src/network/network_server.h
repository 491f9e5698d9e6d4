// The principal station's station server: TCP and UDP listeners, the handshake, sign-in,
// heartbeat and sign-out answers, and the hand-off of every other request to the request
// processor, which it owns together with the command queue, the broadcaster and the event bus.
#pragma once

#include "core/json.h"
#include "platform/sockets.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/handler_table.h"
#include "processor/shared_settings.h"
#include "network/frame_budget.h"
#include "network/login_throttle.h"
#include "network/protocol.h"
#include "network/terminal_secrets.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pdv {

class CommandProcessor;
class FrameWriter;
class PrincipalEventBus;
class SessionManager;

struct NetworkServerOptions {
    // Address both sockets bind to ("0.0.0.0": every interface).
    std::string bind_host = "0.0.0.0";
    // UDP port; 0 lets the system choose (see NetworkServer::udp_port()).
    std::uint16_t udp_port = UDP_PORT;
    // Station token; empty: the configured one (auth_token()).
    std::optional<std::string> token;
    // Concurrent TCP connections and datagram workers; beyond them a connection is closed and a
    // datagram dropped, with a console line.
    std::size_t max_tcp_connections = 64;
    std::size_t max_udp_workers = 32;
    // UDP handshakes remembered (source address and terminal id), in all and per terminal id;
    // past either the least recently used binding without a sign-in goes, and a handshake that
    // would need a signed-in one to go is refused.
    std::size_t max_udp_bindings = 1024;
    std::size_t max_udp_bindings_per_terminal = 4;
    // The whole handshake frame must arrive within this (however slowly it trickles); also each
    // send of the handshake's answer.
    std::chrono::milliseconds handshake_timeout{5000};
    // Connections still in their handshake, apart from the established ones above: silent or
    // trickling sockets cannot take the places of terminals.
    std::size_t max_handshakes = 16;
    // Of those, at most this many from one address: a crowd from one computer leaves the places
    // of the others free.
    std::size_t max_handshakes_per_address = 4;
    // Extra handshake places only for addresses a sign-in succeeded from in the last day (the
    // shop's terminals): newcomers, the station key alone, cannot take every place from them.
    std::size_t reserved_handshakes = 8;
    // A peer must have begun its TLS handshake (a ClientHello record) within this, or it is dropped.
    std::chrono::milliseconds client_hello_timeout{1000};
    // TCP keepalive of every connection: a terminal that lost power is noticed after about
    // idle + probes * interval.
    std::chrono::seconds keepalive_idle{10};
    std::chrono::seconds keepalive_interval{3};
    int keepalive_probes = 3;
    // Requests of one connection waiting for their replies; past it the connection is not read
    // until replies drain. The queue as a whole is bounded the same way.
    std::size_t max_outstanding_per_connection = 16;
    std::size_t max_queued = 1024;
    // Bytes of large frames being read or waiting for the processor at once, across every
    // connection; a large frame must keep large_frame_rate bytes per second after a grace of
    // large_frame_time, and is cut as soon as it falls behind.
    std::size_t max_frame_bytes_in_flight = 48 * 1024 * 1024;
    std::chrono::milliseconds large_frame_time{5000};
    std::size_t large_frame_rate = 512 * 1024;
    // Password guessing (sign-in and authoriser checks) and refused handshakes.
    LoginThrottle::Options login_throttle;
    LoginThrottle::Options handshake_throttle;
    // Terminal ids taken (new ones per address and hour, how long a quiet one is kept).
    TerminalSecrets::Options terminal_ids;
    // One whole frame to a terminal after the handshake (replies and events); a terminal that
    // does not take it in time is disconnected.
    std::chrono::milliseconds send_timeout = SEND_TIMEOUT;
    std::chrono::milliseconds udp_poll{1000};
    // Local IPv4 address whose subnet broadcast answers datagrams in mode "broadcast".
    std::function<std::string()> local_ip;
};

class NetworkServer : public QObject {
    Q_OBJECT

public:
    // Starts the request processor, then binds TCP `port` (0: the system chooses) and the UDP
    // port. A socket failure throws SocketError after the processor has been stopped and joined.
    explicit NetworkServer(std::string db_path, std::uint16_t port = TCP_PORT,
        SessionManager* session_manager = nullptr, NetworkServerOptions options = {});
    // Stops, closes every connection and waits for every thread of the server.
    ~NetworkServer() override;

    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Starts the server thread (accept loop), which starts the UDP receive thread. Once only.
    void start();
    // Ends both loops and the request processor; connected terminals keep their connections.
    void stop();

    // Queues a request of the principal station's own screens ("PRINCIPAL_UI"); the reply reaches
    // `reply_fn` on the processor thread. Returns the request id at once.
    std::string push_local(const std::string& action, const Json& payload, ReplyFn reply_fn = {});
    // Closes every terminal's TCP connection (after a new station key: each must connect, and
    // prove the new key, again). Returns how many were closed.
    std::size_t close_terminal_connections();
    // Sets one entry of the settings the request processor reports to terminals.
    void update_settings(const std::string& key, const Json& value);
    // The request processor refuses every request with `motivo` (after the one in progress)
    // until resume_processor(): nothing writes the database file meanwhile.
    void pause_processor(const std::string& motivo);
    void resume_processor();
    // Terminals that completed a UDP handshake or sent a served datagram within `janela`.
    std::size_t udp_terminals(std::chrono::seconds janela) const;

    std::uint16_t port() const { return port_; } // bound TCP port
    std::uint16_t udp_port() const { return udp_port_; } // bound UDP port
    const std::string& db_path() const { return db_path_; }
    SessionManager* session_manager() const { return session_manager_; }
    EventBroadcaster& broadcaster() { return broadcaster_; }
    CommandQueue& queue() { return queue_; }
    PrincipalEventBus* event_bus() const { return event_bus_.get(); }
    SharedSettings& shared_settings() { return shared_settings_; }
    bool is_running() const { return running_.load(); }

    // Sign-in answer (without `id`). `signed_in` receives the user on success. Throws for a
    // payload that is not an object or a login/password that is not text.
    Json _process_login(
        const Json& payload, const std::string& terminal_id, std::optional<SignedInUser>* signed_in = nullptr);
    // Heartbeat answer (without `id`).
    Json _process_ping(const Json& payload);

    // Requests a terminal may send before signing in: catalogue and settings reads.
    static bool is_open_action(const std::string& action);
    // Terminal identifiers a handshake may not present.
    bool is_reserved_terminal_id(const std::string& terminal_id) const;

    // Refusals of this server (error replies).
    static constexpr const char* kMsgNotSignedIn = "Sessão não autenticada. Faça login novamente.";
    static constexpr const char* kMsgReservedId = "Identificador de terminal reservado.";
    static constexpr const char* kMsgTerminalInUse =
        "Este identificador de terminal já está conectado a partir de outro computador.";
    static constexpr const char* kMsgUdpNotBound = "Terminal não autenticado. Refaça o handshake.";
    static constexpr const char* kMsgOtherSession = "Esta sessão não pertence a esta conexão.";
    static constexpr const char* kMsgUdpTooLarge = "Resposta grande demais para UDP.";
    static constexpr const char* kMsgBusy = "Estação principal ocupada. Tente novamente em instantes.";
    static constexpr const char* kMsgTooLarge = "Resposta grande demais para ser enviada. Refine a consulta.";

private:
    // One sign-in made on a TCP connection or a UDP binding.
    struct SignIn {
        std::string user_id;
        std::optional<std::string> session_id; // none without a registry
        SignedInUser user;
    };
    struct TcpConnection;
    struct UdpBinding;

    void run();
    void _udp_loop();
    void _safe_handle_tcp(std::shared_ptr<TcpConnection> conn);
    // `established` tells the caller which cap the connection held at its end.
    void _handle_client_tcp(TcpConnection& conn, bool& established);
    // `key` is the datagram key the message came sealed under; every answer is sealed with it.
    void _handle_udp_message(const Json& msg, const SocketAddress& addr, const KeyBytes& key);
    // The datagram key of the station key in force now (none without a key).
    std::optional<KeyBytes> datagram_key();

    // LOGIN under the password-guessing bounds: a user locked by failures is refused before the
    // password is looked at; `may_wait` lets the answer wait after repeated failures.
    // `proven_id`: the terminal id when the connection proved it with the terminal's secret
    // (empty otherwise): only a proven terminal keeps its way in past another's failures.
    Json throttled_login(const Json& payload, const std::string& terminal_id, const std::string& peer_host,
        std::optional<SignedInUser>* signed_in, bool may_wait, const std::string& proven_id);
    // The same bounds for an authoriser's password, counted when the request is taken: the
    // refusal when the authoriser may not be guessed now; else `reply_fn` is wrapped to record
    // the outcome and `wait` tells how long the request waits before it is queued.
    std::optional<Json> admit_authoriser(const Json& payload, const std::string& peer_host,
        const std::string& proven_id, const Json& rid, ReplyFn& reply_fn, std::chrono::milliseconds* wait);
    static std::string authoriser_key(const Json& payload);

    // Sign-in bookkeeping shared by both transports.
    // The sign-in a LOGIN reply records (none for a refusal).
    static std::optional<SignIn> sign_in_from(const Json& reply, const std::optional<SignedInUser>& user);
    bool sign_in_live(const SignIn& s) const;
    std::optional<SignedInUser> live_operator(std::vector<SignIn>& sign_ins) const;
    // LOGOUT: ends the user's session only when it belongs to `sign_ins`. Returns the reply
    // status text ("ok", or a refusal message).
    std::optional<std::string> logout_from(std::vector<SignIn>& sign_ins, const Json& payload);
    std::string token_text() const;
    // The terminal's secret checked for a handshake from `host`; a database failure leaves the id
    // unproven (logged). A refused id (too long, or too many new ones) has `refused` set.
    TerminalSecrets::Proof check_terminal(const std::string& tid, const std::string& secret, const std::string& host);
    // The refusal message of a refused id.
    static std::string terminal_refusal(const std::string& tid);
    // Queues one frame on a terminal's writer; a reply beyond the frame limit is replaced by an
    // error reply with its id. False when the connection is closed.
    static bool write_frame(FrameWriter& writer, const Json& data);

    // UDP handshake bindings.
    static std::string binding_key(const SocketAddress& addr, const std::string& terminal_id);
    // False when there is no room that a binding without a sign-in could give.
    bool bind_udp(const SocketAddress& addr, const std::string& terminal_id, bool proven);
    bool udp_bound(const SocketAddress& addr, const std::string& terminal_id);
    bool binding_proven(const std::string& key) const;
    // A TCP connection, or a signed-in UDP binding other than `except_key`, under the id.
    bool terminal_in_use(const std::string& terminal_id, const std::string& except_key);
    // Every console line about a UDP handshake: one per source and minute (udp_handshake_lines_).
    void log_udp_handshake(const std::string& host, const std::string& text);

    bool spawn_tracked(std::atomic<std::size_t>& counter, std::size_t cap, std::function<void()> body);

    std::string db_path_;
    std::uint16_t port_;
    std::uint16_t udp_port_;
    SessionManager* session_manager_;
    NetworkServerOptions options_;
    std::atomic<bool> running_{true};

    EventBroadcaster broadcaster_;
    CommandQueue queue_;
    std::unique_ptr<PrincipalEventBus> event_bus_;
    SharedSettings shared_settings_;
    // Declared before the processor: the processor's reply functions use them.
    Socket server_socket_;
    Socket udp_socket_;
    std::unique_ptr<CommandProcessor> processor_;

    // stop() shuts the listening socket down while the server thread may be closing it.
    std::mutex listen_mutex_;
    std::thread server_thread_;
    std::thread udp_thread_;
    std::atomic<bool> started_{false};

    // Connection threads and datagram workers (detached, counted).
    std::mutex workers_mutex_;
    std::condition_variable workers_cv_;
    std::atomic<std::size_t> tcp_active_{0};
    std::atomic<std::size_t> udp_active_{0};
    std::list<std::weak_ptr<TcpConnection>> connections_; // guarded by workers_mutex_

    // In the handshake and established (each within its own cap).
    std::atomic<std::size_t> tcp_handshaking_{0};
    std::map<std::string, std::size_t> handshaking_by_host_; // guarded by workers_mutex_
    // Addresses a sign-in succeeded from over TCP, and when (guarded by workers_mutex_).
    std::map<std::string, std::chrono::steady_clock::time_point> known_hosts_;
    void remember_known_host(const std::string& host);
    // Gives back the connection's place among its address's handshakes (once).
    void end_handshake_slot(TcpConnection& conn);
    std::atomic<std::size_t> tcp_established_{0};
    // Numbers the connections and UDP bindings (their identities for the processor).
    std::atomic<std::uint64_t> next_identity_{0};
    std::string new_identity(const char* transport) { return transport + std::to_string(++next_identity_); }
    LoginThrottle login_throttle_;
    LoginThrottle handshake_throttle_; // TCP, per peer address
    LoginThrottle udp_handshake_throttle_; // UDP, per binding (source address, port and terminal id)
    TerminalSecrets terminal_secrets_;
    FrameBudget frame_budget_;

    // TCP runs inside TLS unless a benchmark's baseline asked otherwise before construction.
    const bool clear_transport_;
    // Lines about refused TCP handshakes (TLS, token, errors, no free place): one per peer and
    // minute, with the count of the silent ones since.
    RefusalLog tcp_refusals_;
    void log_tcp_refusal(const std::string& peer_host, const std::string& text);
    // The TLS handshake of an accepted connection; false (logged) when the peer did not prove the key.
    bool start_tls(Socket& sock, const SocketAddress& peer, std::chrono::steady_clock::time_point deadline);

    mutable std::mutex bindings_mutex_;
    std::list<std::unique_ptr<UdpBinding>> bindings_; // most recently used first

    // Sealed datagrams: the derived key, the datagrams already taken, and the lines about the
    // ones refused (one per source and minute).
    DatagramKeys datagram_keys_;
    ReplayWindow udp_replay_{kDatagramWindow};
    // The window lives in memory: a datagram sealed before this start is refused, not replayed.
    const std::chrono::system_clock::time_point started_at_ =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    RefusalLog udp_refusals_;
    // Every console line about a UDP handshake (accepted or refused): one per source and minute.
    RefusalLog udp_handshake_lines_;
};

} // namespace pdv
