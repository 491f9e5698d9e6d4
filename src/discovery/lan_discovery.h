// Station discovery: the discovery folder with terminal_id.json and last_server_ip.json, the
// lasting terminal identifier, the local address, the /24 broadcast address and the subnet scan.
// The beacon and the scanner live in server_beacon.h and client_scanner.h.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pdv {

inline constexpr int BROADCAST_PORT = 37020; // UDP port of the discovery beacon
inline constexpr int TCP_PORT_DEFAULT = 5005; // TCP port of the principal station
inline constexpr const char* MAGIC_WORD = "ZELVORIN_MAIN_AVAILABLE";

// Fixed public address that get_local_ip() "connects" a UDP socket to (nothing is sent).
inline constexpr const char* LOCAL_IP_PROBE_HOST = "8.8.8.8";

// The discovery folder for a system: on Windows base/"PDV Maruvel App"/"PDV Maruvel" where base
// is APPDATA when set (appdata non-null), else the home folder; elsewhere home/".deravovira".
QString discovery_folder_for(bool windows, const std::optional<QString>& appdata, const QString& home);

// Fixes the discovery folder for this process (from the running system, APPDATA and the home
// folder) and creates it. Idempotent: later calls return the same folder, and a later change of
// APPDATA has no effect. Throws std::runtime_error when the folder cannot be created. Start-up
// calls it first; every function below calls it too.
QString init_lan_discovery();

// The initialisation's step: creates the discovery folder of the running system (with its
// parents) and gives the path of last_server_ip.json in it. Throws std::runtime_error when the
// folder cannot be created. init_lan_discovery() calls it once and keeps the result.
QString _cache_path();

QString cache_file_path(); // last_server_ip.json in the discovery folder
QString terminal_id_file_path(); // terminal_id.json beside it

struct CachedServer {
    std::optional<QString> ip;
    std::optional<int> port;
};

// Writes {"ip": ip, "port": port} atomically; never throws, never logs.
void save_last_ip(const QString& ip, int port) noexcept;
// The stored pair; a missing or mistyped key is absent, an unreadable file gives both absent.
// Never throws, never logs.
CachedServer load_last_ip() noexcept;

// The lasting identifier from terminal_id.json; when the file is missing, damaged or holds an
// empty identifier, makes "<host name>-<8 hex of a UUID>", stores it atomically and logs the
// creation (or a warning when storing fails). Never throws.
QString get_or_create_terminal_id() noexcept;
// The secret the principal station gave this terminal for `terminal_id` (kept beside the id in
// terminal_id.json; empty when none). Saving keeps the stored id and the other ids' secrets.
std::string load_terminal_secret(const std::string& terminal_id) noexcept;
void save_terminal_secret(const std::string& terminal_id, const std::string& secret) noexcept;
// A new identifier from a host name: host + "-" + the first 8 characters of a random UUID.
QString make_terminal_id(const QString& host_name);

// The IPv4 address the system would use to reach probe_host (found by connecting a UDP socket,
// which sends nothing), or "127.0.0.1" when there is no route. Never throws.
QString get_local_ip(const std::string& probe_host = LOCAL_IP_PROBE_HOST) noexcept;

// The first three dot-separated pieces of local_ip followed by ".255", or "<broadcast>" when
// it has fewer than three pieces.
QString get_subnet_broadcast(const QString& local_ip);

struct SubnetScanOptions {
    std::function<QString()> local_ip = [] { return get_local_ip(); };
    std::chrono::milliseconds probe_timeout{800};
    std::function<void(const QString&)> log; // default: the console
    // Polled while the probes are pending; when it turns true the scan ends at once with nothing.
    const std::atomic<bool>* cancel = nullptr;
    // Asked of a host that accepted the connection; a host it refuses is passed over while the scan
    // goes on with the others, and is the answer only when no other is accepted. Empty: every host
    // that accepts is the server.
    std::function<bool(const QString& host)> confirm;
    // Whether a host that `confirm` refused may still be the answer when no other is accepted.
    // Empty: any may.
    std::function<bool(const QString& host)> last_resort;
};

// Probes base.1 .. base.254 of the local /24 network (except the local address itself) with
// non-blocking TCP connects from the calling thread; returns the address of the first host that
// completed a connection on tcp_port within the probe time-out, one that `confirm` accepts first,
// or nothing.
std::optional<QString> scan_network_for_server(int tcp_port, const SubnetScanOptions& options = {});

} // namespace pdv
