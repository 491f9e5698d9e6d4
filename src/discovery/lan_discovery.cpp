/*
 * Keeps a terminal's discovery data on disk and works out where the station may be on the local
 * network. The two JSON files share one folder, which is settled by the first successful call that
 * needs a path and then held by cache_file(), so the path helpers lead back to one value. Loading
 * treats a missing or damaged file as having no data, and saving replaces the file as a whole. The
 * subnet scan builds a list of hosts from the local address and races them in rounds until one is
 * accepted, the list runs out or the caller cancels.
 */
#include "discovery/lan_discovery.h"

#include "core/console.h"
#include "core/json.h"
#include "core/settings.h"
#include "platform/sockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>
#include <mutex>

#include <limits>
#include <stdexcept>
#include <vector>

namespace pdv {

namespace {

// Reads a whole small JSON file; false when it is missing, unreadable or not JSON.
bool read_json_file(const QString& path, Json& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    // The view points into `bytes`, so that buffer has to stay alive until the parse has ended.
    return json_try_parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), out);
}

// Writes the JSON text atomically (temporary file renamed over the old one); `owner_only`: the
// file is readable by its owner alone (it holds a secret).
bool write_json_file(const QString& path, const Json& value, QString* error, bool owner_only = false)
{
    QSaveFile f(path);
    const std::string text = json_dump(value);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The rights are narrowed before the text is written, so the secret does not lie in a
    // temporary file with wider ones.
    if (owner_only && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // A short write counts as a failure: committing it would put cut JSON in place of a good file.
    if (f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString discovery_folder_now()
{
#ifdef Q_OS_WIN
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    std::optional<QString> appdata;
    // An APPDATA that is set but empty counts as unset; with an empty base the folder would be
    // relative to the working directory.
    if (qEnvironmentVariableIsSet("APPDATA") && !qEnvironmentVariableIsEmpty("APPDATA"))
        appdata = qEnvironmentVariable("APPDATA");
    return discovery_folder_for(windows, appdata, QDir::homePath());
}

} // namespace

// Depends on its arguments alone and creates nothing. Off Windows `appdata` is ignored: home
// "/home/u" gives "/home/u/.deravovira".
QString discovery_folder_for(bool windows, const std::optional<QString>& appdata, const QString& home)
{
    if (windows) {
        const QString base = appdata ? *appdata : home;
        return QDir(QDir(base).filePath("PDV Maruvel App")).filePath("PDV Maruvel");
    }
    return QDir(home).filePath(".deravovira");
}

QString _cache_path()
{
    const QString dir = discovery_folder_now();
    // mkpath also succeeds when the folder is already there, so a second start passes here.
    if (!QDir().mkpath(dir))
        throw std::runtime_error("não foi possível criar a pasta de descoberta: " + dir.toStdString());
    return QDir(dir).filePath("last_server_ip.json");
}

namespace {

// CACHE_FILE: fixed at the first successful initialisation; a failed one throws out of the
// initialiser, so the next call retries.
const QString& cache_file()
{
    // Threads that arrive together wait for a single initialisation and then share its path.
    static const QString path = _cache_path();
    return path;
}

} // namespace

QString init_lan_discovery()
{
    // The folder is taken back from the fixed file path rather than worked out again, so both
    // files stay together even if APPDATA changes later.
    return QFileInfo(cache_file()).path();
}

QString cache_file_path()
{
    return cache_file();
}

QString terminal_id_file_path()
{
    return QDir(init_lan_discovery()).filePath("terminal_id.json");
}

void save_last_ip(const QString& ip, int port) noexcept
{
    // Making the path can throw, and an exception leaving a noexcept function would end the
    // process. A lost cache is accepted silently.
    try {
        Json obj = Json::object();
        obj["ip"] = ip.toStdString();
        obj["port"] = port;
        write_json_file(cache_file_path(), obj, nullptr);
    } catch (...) {
    }
}

// The two keys are judged apart: a file with a good "ip" and a "port" stored as text gives the
// address and no port.
CachedServer load_last_ip() noexcept
{
    CachedServer result;
    try {
        Json obj;
        if (!read_json_file(cache_file_path(), obj) || !obj.is_object())
            return {};
        if (auto it = obj.find("ip"); it != obj.end() && it->is_string())
            result.ip = QString::fromStdString(it->get<std::string>());
        if (auto it = obj.find("port"); it != obj.end() && it->is_number_integer()) {
            // The range is checked in the stored type before narrowing. 4294972301 is 2^32 + 5005
            // and could turn into 5005 in a plain cast; here the port stays absent. Only the int
            // range is checked, so 70000 passes on to the caller.
            if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                    result.port = static_cast<int>(v);
            } else {
                const auto v = it->get<std::int64_t>();
                if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                    result.port = static_cast<int>(v);
            }
        }
    } catch (...) {
        // Gives an empty pair, not `result`, so an exception halfway leaves no half-filled answer.
        return {};
    }
    return result;
}

QString make_terminal_id(const QString& host_name)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // The principal station takes short ids only: a very long host name is cut.
    QString host = host_name;
    // The limit counts UTF-8 bytes while chop removes UTF-16 units: a name of 40 "ã" has 80 bytes
    // and loses 8 characters to reach 64. The id is then at most 64 + 1 + 8 = 73 bytes.
    while (host.toUtf8().size() > 64)
        host.chop(1);
    return host + "-" + uuid.left(8);
}

// Works in two stages, reading the stored id and otherwise making and storing one. Failures in the
// first stage are remembered for the warning of the second, and an id that could not be stored is
// still returned, so a later call may give a different one.
QString get_or_create_terminal_id() noexcept
{
    QString path;
    QString init_error;
    try {
        path = terminal_id_file_path();
        Json obj;
        if (QFile::exists(path) && read_json_file(path, obj) && obj.is_object()) {
            if (auto it = obj.find("terminal_id"); it != obj.end() && it->is_string()) {
                const std::string id = it->get<std::string>();
                if (!id.empty())
                    return QString::fromStdString(id);
            }
        }
    } catch (const std::exception& e) {
        init_error = QString::fromStdString(e.what());
    } catch (...) {
        init_error = "erro desconhecido";
    }

    QString id;
    try {
        id = make_terminal_id(QSysInfo::machineHostName());
        QString error = init_error;
        bool saved = false;
        // The path is empty when the folder could not be made; writing is then skipped and the
        // warning shows the error kept from the first stage.
        if (!path.isEmpty()) {
            Json obj = Json::object();
            obj["terminal_id"] = id.toStdString();
            saved = write_json_file(path, obj, &error, true);
        }
        if (saved)
            console_out("[SISTEMA] Novo Terminal ID gerado e salvo: " + id);
        else
            console_out("[SISTEMA] Aviso: não foi possível salvar Terminal ID: " + error);
    } catch (...) {
    }
    // Reached when making the id threw. The substitute is not stored.
    if (id.isEmpty())
        id = "TERMINAL-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return id;
}

// Secrets sit in an object keyed by terminal id, so one is handed out just for the id it was saved
// under. Every failure looks like having no secret.
std::string load_terminal_secret(const std::string& terminal_id) noexcept
{
    try {
        Json obj;
        const QString path = terminal_id_file_path();
        if (!read_json_file(path, obj) || !obj.is_object())
            return {};
        restrict_to_owner(path); // a file an older version wrote readable by all
        auto all = obj.find("segredos");
        if (all == obj.end() || !all->is_object())
            return {};
        auto it = all->find(terminal_id);
        return it != all->end() && it->is_string() ? it->get<std::string>() : std::string();
    } catch (...) {
        return {};
    }
}

void save_terminal_secret(const std::string& terminal_id, const std::string& secret) noexcept
{
    try {
        static std::mutex m; // one writer at a time within the process
        // The lock covers reading and writing together; otherwise two savers could start from the
        // same text and the later one would drop the other's secret.
        std::lock_guard<std::mutex> g(m);
        const QString path = terminal_id_file_path();
        Json obj;
        if (!read_json_file(path, obj) || !obj.is_object())
            obj = Json::object();
        if (!obj.contains("segredos") || !obj["segredos"].is_object())
            obj["segredos"] = Json::object();
        obj["segredos"][terminal_id] = secret;
        QString error;
        if (!write_json_file(path, obj, &error, true))
            console_out("[SISTEMA] Aviso: não foi possível salvar o segredo do terminal: " + error);
    } catch (...) {
    }
}

QString get_local_ip(const std::string& probe_host) noexcept
{
    try {
        Socket s = Socket::udp();
        s.connect(probe_host, 80, std::chrono::milliseconds(0));
        const std::string host = s.local_address().host;
        // The unspecified address means that the system chose no source address, so the loopback
        // address is returned instead.
        if (!host.empty() && host != "0.0.0.0")
            return QString::fromStdString(host);
    } catch (...) {
    }
    return QStringLiteral("127.0.0.1");
}

QString get_subnet_broadcast(const QString& local_ip)
{
    const QStringList parts = local_ip.split('.');
    if (parts.size() < 3)
        return QStringLiteral("<broadcast>");
    return parts.mid(0, 3).join('.') + ".255";
}

std::optional<QString> scan_network_for_server(int tcp_port, const SubnetScanOptions& options)
{
    const auto log = [&](const QString& line) {
        if (options.log)
            options.log(line);
        else
            console_out(line);
    };
    const QString local = options.local_ip ? options.local_ip() : get_local_ip();
    const QString base = local.split('.').mid(0, 3).join('.');
    log("[SCANNER] Broadcast falhou. Escaneando " + base + ".0/24 em paralelo...");

    std::vector<std::string> hosts;
    hosts.reserve(254);
    for (int n = 1; n <= 254; ++n) {
        const QString address = base + "." + QString::number(n);
        if (address != local)
            hosts.push_back(address.toStdString());
    }

    // A host that accepts but does not prove the key is kept as a last resort: with a wrong or
    // changed key the terminal still reaches its station, which refuses the key and makes the
    // terminal ask for the right one.
    std::optional<QString> unproven;
    // One host leaves the list per round, so there are at most 254 rounds. The port check keeps
    // the cast to uint16_t exact; 70541 would otherwise become 5005.
    while (tcp_port > 0 && tcp_port <= 65535 && !hosts.empty()) {
        const std::optional<std::size_t> winner =
            first_to_connect(hosts, static_cast<uint16_t>(tcp_port), options.probe_timeout, options.cancel);
        // The flag is read again after the race, so a host that answers just as the search is
        // cancelled is not reported.
        if (!winner || (options.cancel && options.cancel->load()))
            break;
        const QString found = QString::fromStdString(hosts[*winner]);
        if (!options.confirm || options.confirm(found)) {
            log("[SCANNER] Servidor encontrado via scan TCP: " + found);
            return found;
        }
        log("[SCANNER] ⛔ " + found + " atende na porta " + QString::number(tcp_port)
            + ", mas não prova a chave da loja.");
        // The first refused host that `last_resort` allows is kept; after that it is not asked
        // again.
        if (!unproven && (!options.last_resort || options.last_resort(found)))
            unproven = found;
        // `winner` is an index into the present list, so the address was copied out before this
        // erase shifts the later hosts.
        hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(*winner));
    }
    // A cancelled scan gives nothing, even when a last resort is at hand.
    if (unproven && !(options.cancel && options.cancel->load())) {
        log("[SCANNER] Nenhuma estação provou a chave da loja; tentando " + *unproven + ".");
        return unproven;
    }
    if (!(options.cancel && options.cancel->load()))
        log("[SCANNER] Nenhum servidor encontrado na rede.");
    return std::nullopt;
}

} // namespace pdv
