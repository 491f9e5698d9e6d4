// ClientScanner (QML: conScanner): a terminal's search for the principal station: the cached
// address (first attempt only), the UDP beacon (only one sealed under the station key counts),
// then a TCP scan of the local /24 network, repeated every 5 s until a server is found or stop();
// also a manual connection test to a typed address. It never writes the cached address: that is
// done once a keyed connection to the server succeeded.
#pragma once

#include "discovery/lan_discovery.h"
#include "network/protocol.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pdv {

class ClientScanner : public QObject {
    Q_OBJECT
public:
    static constexpr int DISCOVERY_FAIL_THRESHOLD = 3;

    // Test seams; the defaults are the real addresses, ports and timings.
    struct Options {
        std::string beacon_bind_host; // "" = all interfaces
        uint16_t beacon_port = BROADCAST_PORT;
        std::function<QString()> local_ip = [] { return get_local_ip(); };
        std::chrono::milliseconds connect_timeout{1500}; // cached address and manual connection
        std::chrono::milliseconds probe_timeout{800}; // each host of the subnet scan
        std::chrono::milliseconds beacon_receive_timeout{3000};
        std::chrono::milliseconds beacon_listen{6000};
        std::chrono::milliseconds retry_pause{5000};
        // The station key that opens the beacon, read for each datagram; default auth_token().
        std::function<std::string()> station_key;
    };

    ClientScanner();
    explicit ClientScanner(Options options);
    // Ends every search thread (waking a beacon wait or pause) before the object goes.
    ~ClientScanner() override;

    // True while a search is under way.
    bool running() const;
    // True when no search thread is alive: a stopped search has ended and signals nothing more.
    bool idle() const;

public slots:
    // Starts a search on its own thread unless one runs; returns at once.
    void iniciar_busca(int tcp_port = TCP_PORT_DEFAULT);
    // Tests a TCP connection to the typed address on the calling thread (at most the connect
    // time-out plus name resolution) and reports it: servidorEncontrado, or descobertaFalhou
    // with 0 (empty address) or 999 (no connection).
    void conectar_manual(const QString& ip, int porta = TCP_PORT_DEFAULT);
    // Ends the current search at its next check (a beacon wait at once; the 5 s pause runs out);
    // does not wait.
    void stop();
    // A connection to ip:port failed (it did not answer as the principal station): from now on
    // the search reports it only when it proves the shop's key, never as the last resort. Kept
    // until the key changes.
    void descartar(const QString& ip, int porta);

signals:
    void servidorEncontrado(const QString& ip, int port);
    void descobertaFalhou(int code);

private:
    struct Search; // one run of the search thread

    void _discover_loop(const std::shared_ptr<Search>& search);
    std::optional<std::pair<QString, int>> _broadcast_discover(Search& search);
    // True when a station at ip:port proves the shop's key with its TLS (any host that accepts the
    // connection while the terminal has no key).
    bool _proves_key(const QString& ip, int port) const;
    bool _test_tcp(const QString& ip, int port) const;
    bool _dropped(const QString& ip, int port);
    void _found(const QString& ip, int port, Search* search);
    void reap_finished_threads();

    Options options_;
    DatagramKeys keys_;
    ReplayWindow replay_{kDatagramWindow};
    RefusalLog refusals_;
    mutable std::mutex mutex_; // guards current_ and threads_
    std::shared_ptr<Search> current_;
    std::vector<std::pair<std::shared_ptr<Search>, std::thread>> threads_;
    std::mutex dropped_mutex_; // guards dropped_ and dropped_key_
    std::vector<std::pair<QString, int>> dropped_;
    std::size_t dropped_key_ = 0; // hash of the key the dropped hosts failed under
};

} // namespace pdv
