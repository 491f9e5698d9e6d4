// A terminal's link to the principal station: connection with transport fallback (TCP, UDP
// unicast, UDP broadcast), requests with replies, acknowledged UDP resends, an offline queue,
// reconnection, pushed events, and the heartbeat and sign-out of the signed-in user.
#pragma once

#include "core/json.h"
#include "core/timed_lock.h"
#include "network/protocol.h"
#include "platform/sockets.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace pdv {

// Every address, port and timing the client uses; the defaults are the station's own.
struct NetworkClientOptions {
    using Millis = std::chrono::milliseconds;

    uint16_t udp_port = 5006; // the principal station's UDP port
    std::string udp_bind_host = "0.0.0.0"; // local address of the client's UDP socket
    Millis connect_timeout{3000}; // TCP connect and each handshake receive
    Millis tcp_send_timeout{5000}; // a frame write on an installed TCP connection
    Millis udp_handshake_timeout{3000}; // the UDP handshake's deadline
    Millis udp_ack_timeout{3000}; // wait for the reply after each UDP send
    int udp_max_retries = 3; // UDP sends of one request in all
    Millis udp_reader_poll{2000}; // the UDP reader's receive time-out per cycle
    Millis sock_lock_timeout{6000}; // how long a send waits for the socket lock
    int max_reconnect_tries = 3;
    Millis retry_interval{2000}; // pause between two reconnection tries
    Millis heartbeat_interval{10000};
    // While on a UDP fallback, how often TCP is tried again (the client returns to it).
    Millis tcp_return_interval{15000};
    // TCP keepalive of the installed connection: a principal station gone without a word is
    // noticed after about idle + probes * interval.
    std::chrono::seconds keepalive_idle{10};
    std::chrono::seconds keepalive_interval{3};
    int keepalive_probes = 3;
    // Local address and its broadcast address for the broadcast fallback; empty functions use
    // station discovery's get_local_ip() and get_subnet_broadcast().
    std::function<std::string()> local_ip;
    std::function<std::string(const std::string&)> subnet_broadcast;
    // Station token sent in every handshake; empty: the shop's setting.
    std::string token;
};

class NetworkClient : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(const Json&)>;

    static constexpr const char* kMsgServidorIndisponivel =
        "Estação principal indisponível. Confira se ela está ligada e na mesma rede; o terminal tenta de novo sozinho.";
    static constexpr const char* kMsgConexaoPerdida = "Conexão perdida. Tente novamente.";
    static constexpr const char* kMsgDesconectado = "Desconectado voluntariamente.";
    static constexpr const char* kMsgSessaoExpirada = "Sessão expirada.";
    static constexpr const char* kMsgSemChave =
        "Este terminal ainda não tem a chave da loja. Digite a chave mostrada nas configurações da estação principal.";
    static constexpr const char* kMsgChaveRecusada =
        "A estação principal não aceitou a chave da loja. Digite a chave mostrada nas configurações dela.";

    NetworkClient();
    explicit NetworkClient(NetworkClientOptions options);
    // Stops every thread of the client and closes its sockets. Callbacks still waiting are
    // dropped without a call: destroy the client before the objects its callbacks reach.
    ~NetworkClient() override;

    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;

    // This station's identifier, sent in every handshake and request; set once, before the
    // first connection.
    std::string terminal_id = "TERMINAL_DESCONHECIDO";

    // Sends `action` with `payload` and returns the request id at once, never throwing. The
    // callback, when given, is called exactly once with the principal station's reply or an
    // error reply made here, on the thread that delivers it. A non-empty `request_id` resends
    // an earlier request under its own id (the principal station answers a write id it has
    // already executed with that write's reply instead of running it again).
    std::string send_request(const std::string& action, const Json& payload, Callback callback = {},
        const std::string& request_id = {}) noexcept;
    // Resends the offline queue, oldest first, each under its original id. Must not be called
    // while holding the socket lock (the connecting threads call it after releasing it).
    void flush_offline() noexcept;

    // State, for the interface's controllers and for tests.
    std::optional<std::string> transport() const; // "tcp", "udp_unicast", "udp_broadcast"
    bool servidor_caiu() const noexcept { return _servidor_caiu.load(); }
    bool heartbeat_running() const noexcept { return _heartbeat_running.load(); }
    std::size_t offline_queue_size() const;
    std::uint64_t listen_generation() const;
    // True when `reply` says the signed-in user's session no longer exists at the principal
    // station ("Sessão expirada." or a refusal for want of a sign-in).
    static bool is_session_gone_reply(const Json& reply);
    // True for an error reply made here for a request that never left this station (no
    // connection, no key, dropped from the offline queue): the principal station never saw it.
    static bool never_sent(const Json& reply);
    // True while the last attempt stopped for want of an accepted key (until set_server()).
    bool chave_pendente() const noexcept { return _key_problem.load() != KeyProblem::None; }
    // True while a transport is installed (the screen's "conectado").
    Q_INVOKABLE bool conectado() const noexcept { return _connected.load() || _udp_connected.load(); }
    // The installed transport's address as "ip:port" (the principal station's TCP port); empty
    // without one.
    Q_INVOKABLE QString endereco() const;

signals:
    void eventoRecebido(const QString& evento, const QString& payload);
    void conexaoPerdida();
    void conexaoRestaurada();
    void servidorCaiu();
    // The principal station no longer knows the signed-in user's session: the interface
    // returns to the sign-in screen.
    void sessaoExpirada();
    // A heartbeat was still unanswered when the next was due (true), or the principal station
    // answered again (false): over a link that still looks up, it does not answer.
    void estacaoSemResposta(bool sem_resposta);
    // No connection without the shop's key: none is stored (recusada false) or the principal
    // station refused it (true). The client stops trying until set_server() is called again.
    void chaveNecessaria(bool recusada);
    // The attempt that set_server(ip, port) started installed no transport: the host did not
    // answer as the principal station, or did not prove the key. The search goes on without it.
    void conexaoFalhou(const QString& ip, int port);

public slots:
    // True when a station key is stored (or given in the options).
    bool tem_chave() const;
    // The address to connect to. The address already in use, or being tried, changes nothing; while
    // a transport is installed another address is not taken (the link that proved the key stays).
    void set_server(const QString& ip, int port = 5005);
    void start_heartbeat(const QString& user_id, const QString& session_id);
    void stop_heartbeat();
    void logout_usuario(const QString& user_id);
    // Ends the connection voluntarily; starts no automatic reconnection.
    void disconnect();

private:
    struct PendingEntry {
        std::string id;
        Callback callback;
    };
    struct OfflineEntry {
        std::string id;
        std::string action;
        Json payload;
        Callback callback;
    };
    // A UDP worker waiting for its reply; guarded by _udp_ack_lock.
    struct UdpWaiter {
        bool signalled = false;
        std::optional<Json> reply;
        std::optional<std::string> teardown_message; // set when a teardown woke the worker
        std::condition_variable cv;
    };
    struct ConnectResult {
        bool up = false;
        bool installed = false; // this call installed a new transport: a flush is due
    };
    enum class KeyProblem { None, Missing, Refused };

    // Connection establishment (callers hold _sock_lock).
    void _connect_background();
    ConnectResult _ensure_connected();
    // `refused` is set when the host's TLS refused the key (its pre-shared key binder failed).
    bool _try_tcp(bool* refused = nullptr);
    bool _try_udp_unicast();
    bool _try_udp_broadcast(const std::string& subnet_bc);
    bool _try_udp(const SocketAddress& send_addr, const std::string& modo);
    // After a failed attempt that met a key problem: the offline queue is answered and
    // chaveNecessaria emitted (once per set_server()). True when no key is stored at all, so no
    // further attempt can succeed; a refused key never stops the attempts or the search, since
    // the host that refused may not be the principal station (callers hold no client lock).
    bool _tell_key_problem();

    // Receiving.
    void _listen_loop_tcp(std::uint64_t my_gen, std::shared_ptr<Socket> sock);
    void _listen_loop_udp(std::shared_ptr<Socket> sock);
    // Runs while `udp` is the transport: tries TCP every tcp_return_interval and moves to it.
    void _tcp_return_loop(std::shared_ptr<Socket> udp);
    void _dispatch_incoming(const Json& msg);
    void _call_reply(const std::string& tag, const std::string& id, const Callback& cb, const Json& reply);

    // Sending.
    Json _make_envelope(const std::string& id, const std::string& action, const Json& payload);
    void _route(const std::string& id, const std::string& action, const Json& payload, Callback callback);
    void _send_udp_with_ack(std::string cid, Json req, std::string action, Callback callback);
    void _queue_offline(const std::string& id, const std::string& action, const Json& payload, Callback callback);

    // Loss, disconnection, reconnection.
    // Connection loss of TCP generation `gen` is handled once: by whoever claims it first (its
    // reader, or a sender whose frame write failed).
    bool _claim_teardown(std::uint64_t gen);
    bool _claim_udp_teardown(const std::shared_ptr<Socket>& sock);
    // The datagram key of the station key in force (none without a key).
    std::optional<KeyBytes> _datagram_key();
    // A datagram from the station: its JSON object when it opens under the key in force and is
    // fresh; otherwise nothing (a refusal gets a console line, once per source and minute).
    std::optional<Json> _open_udp(std::string_view bytes, const SocketAddress& from);
    std::shared_ptr<Socket> _take_tcp_locked(bool voluntary); // caller holds _sock_lock
    void _teardown_rest(const std::string& message);
    void _teardown(bool voluntary);
    void _disconnect();
    void _after_loss();
    void _reconnect_and_flush();
    void _drop_offline(const std::string& message);

    // Heartbeat.
    void _heartbeat_loop(std::uint64_t generation);
    void _on_session_gone();

    // Background threads: every thread the client starts is joined by the destructor.
    void _spawn(std::function<void()> body);
    bool _sleep_unless_closing(std::chrono::milliseconds duration);

    std::string _token() const;
    std::string _server_ip() const;
    int _server_port() const;
    void _set_transport(std::optional<std::string> t);

    NetworkClientOptions _options;

    // Small guard for the values read whole by several threads: server_ip, server_port,
    // _transport, _udp_modo, current_user_id, current_session_id.
    mutable std::mutex _values_lock;
    std::optional<std::string> server_ip;
    int server_port = 5005;
    std::optional<std::string> _transport;
    std::optional<std::string> _udp_modo;
    std::optional<std::string> current_user_id;
    std::optional<std::string> current_session_id;
    // The address of the installed transport (server_ip and server_port when it was installed).
    std::optional<std::pair<std::string, int>> _link_addr;
    int _set_server_attempts = 0; // connect threads of set_server() not yet done

    // Lock order: _sock_lock, then one of _listen_gen_lock, _udp_lock, _pending_lock. The other
    // mutexes are taken alone. No client mutex is held while a callback runs or a signal is
    // emitted.
    TimedLock _sock_lock;
    std::shared_ptr<Socket> _sock;
    std::uint64_t _sock_gen = 0; // listen generation of _sock
    std::atomic<bool> _connected{false};

    mutable std::mutex _udp_lock;
    std::shared_ptr<Socket> _udp_sock;
    std::optional<SocketAddress> _udp_send_addr;
    std::string _udp_server_host; // the only sender whose datagrams are accepted
    std::string _udp_secret; // the binding's secret from its sign-in, sent with every datagram
    std::atomic<bool> _udp_connected{false};

    std::mutex _udp_ack_lock;
    std::unordered_map<std::string, std::shared_ptr<UdpWaiter>> _udp_acks;

    // Sealed datagrams of the UDP transports: the key derived from the station key in force, the
    // replies already taken, and the lines about refused ones (one per source and minute).
    DatagramKeys _udp_keys;
    ReplayWindow _udp_replay{kDatagramWindow};
    RefusalLog _udp_refusals;

    std::mutex _pending_lock;
    std::list<PendingEntry> _pending; // in the order the requests were sent

    mutable std::mutex _offline_lock;
    std::deque<OfflineEntry> _offline_queue;

    mutable std::mutex _listen_gen_lock;
    std::uint64_t _listen_gen = 0;
    std::uint64_t _claimed_gen = 0; // the last generation whose loss is being handled

    std::mutex _reconnect_lock;
    bool _reconnect_in_progress = false;
    bool _reconnect_again = false; // a loss while a reconnection was already under way

    std::atomic<bool> _servidor_caiu{false};
    std::atomic<KeyProblem> _key_problem{KeyProblem::None};
    std::atomic<bool> _key_told{false}; // chaveNecessaria emitted since the last set_server()

    std::atomic<bool> _heartbeat_running{false};
    std::mutex _hb_lock;
    std::condition_variable _hb_cv;
    std::uint64_t _hb_generation = 0; // the one live heartbeat loop runs with the current value
    // Heartbeats are numbered: the last one sent, and the highest one whose callback ran.
    std::atomic<std::uint64_t> _ping_enviado{0};
    std::atomic<std::uint64_t> _ping_concluido{0};
    std::atomic<bool> _sem_resposta{false}; // estacaoSemResposta(true) emitted, not yet undone

    std::atomic<bool> _closing{false};
    std::mutex _sleep_lock;
    std::condition_variable _sleep_cv;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex _threads_lock;
    std::list<Worker> _threads;
};

} // namespace pdv
