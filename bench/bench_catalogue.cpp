// A terminal's first catalogue load through the real station server and client over loopback
// TLS, for 100,000 and 200,000 products: the reply's size, the time from set_server() to a full
// product cache, and the terminal process's memory (resident before, peak during the load, and
// resident once the cache holds the list). The principal station runs in a process of its own,
// so the terminal's figures are its own.
// Usage: bench_catalogue [products...]            (default: 100000 200000)
//        bench_catalogue --server <products>      (internal: the principal station)
//        bench_catalogue --terminal <tcp> <udp>   (internal: the terminal)
#include "bench_support.h"

#include "support/catalogue_fixture.h"

#include "core/json.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "sales/pdv_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kStationKey = "BNCH-CATL-KEY1-2345-6789";

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double status_mib(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ":";
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void setup_app(const QString& home)
{
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");
    bench::sandbox_environment(home);
}

// The principal station: builds its catalogue, prints its ports, serves until stdin closes.
int run_server(int products, const QString& home)
{
    setup_app(home);
    const std::string path = (home + "/principal.db").toStdString();
    {
        Database db(QString::fromStdString(path));
    }
    pdv::test::add_catalogue(path, products);
    SessionManager::Options so;
    so.start_cleanup_thread = false;
    SessionManager sessions(so);
    NetworkServerOptions o;
    o.bind_host = "127.0.0.1";
    o.udp_port = 0;
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.token = kStationKey;
    NetworkServer server(path, 0, &sessions, o);
    server.start();
    std::printf("PORTS %d %d\n", int(server.port()), int(server.udp_port()));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line); // until the bench closes stdin
    server.stop();
    return 0;
}

// The terminal: connects, waits for the full cache, prints its figures.
int run_terminal(int tcp, int udp, const QString& home)
{
    setup_app(home);
    const QString local = home + "/caixa.db";
    {
        Database db(local);
    }
    const double rss_before = status_mib("VmRSS");
    NetworkClientOptions o;
    o.udp_port = static_cast<uint16_t>(udp);
    o.udp_bind_host = "127.0.0.1";
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
    o.token = kStationKey;
    std::size_t cached = 0;
    double seconds = 0;
    {
        NetworkClient client(o);
        client.terminal_id = "CAIXA-BENCH";
        PdvController pdv(local);
        pdv.set_network_client(&client);
        const auto t0 = Clock::now();
        client.set_server("127.0.0.1", tcp);
        const auto deadline = t0 + std::chrono::minutes(5);
        while (pdv.product_cache().size() == 0 && Clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        cached = pdv.product_cache().size();
        // The reply is still being handed over when the cache fills: let its thread finish with it.
        for (const auto settle = Clock::now() + std::chrono::seconds(1); Clock::now() < settle;) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        const double rss_loaded = status_mib("VmRSS");
        const double peak = status_mib("VmHWM");
        // The reply's size, asked for again once the figures above are taken.
        std::promise<std::size_t> size;
        auto got = size.get_future();
        client.send_request(
            "GET_PRODUCTS", Json::object(), [&size](const Json& r) { size.set_value(encode_body(r).size()); });
        const std::size_t bytes = got.wait_for(std::chrono::minutes(2)) == std::future_status::ready ? got.get() : 0;
        std::printf("RESULT %zu %.2f %.1f %.1f %.1f %zu\n", cached, seconds, rss_before, peak, rss_loaded, bytes);
        std::fflush(stdout);
    }
    return cached > 0 ? 0 : 1;
}

// One run: the principal station and the terminal, each its own process.
bool measure(const QString& self, int products)
{
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(self, {"--server", QString::number(products), dir.path() + "/principal"});
    if (!server.waitForStarted())
        return false;
    QByteArray ports;
    QByteArray line;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (line.isEmpty() && Clock::now() < deadline && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        ports += server.readAllStandardOutput();
        for (const QByteArray& l : ports.split('\n'))
            if (l.startsWith("PORTS "))
                line = l;
    }
    if (line.isEmpty()) {
        std::cerr << "bench_catalogue: the principal station did not start\n";
        return false;
    }
    const QList<QByteArray> p = line.split(' ');

    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    terminal.start(
        self, {"--terminal", QString::fromLatin1(p.value(1)), QString::fromLatin1(p.value(2)), dir.path() + "/caixa"});
    terminal.waitForFinished(10 * 60 * 1000);
    QByteArray result;
    for (const QByteArray& l : terminal.readAllStandardOutput().split('\n'))
        if (l.startsWith("RESULT "))
            result = l;
    server.closeWriteChannel();
    if (!server.waitForFinished(30000))
        server.kill();
    if (result.isEmpty()) {
        std::cerr << "bench_catalogue: the terminal gave no result\n";
        return false;
    }
    const QList<QByteArray> r = result.split(' ');
    const double peak = r.value(4).toDouble();
    const double before = r.value(3).toDouble();
    const double mib = r.value(6).toDouble() / (1024.0 * 1024.0);
    std::printf("%7d products: reply %.1f MiB (%.0f bytes each), cache %s after %s s; terminal resident %s MiB "
                "before, peak %s MiB (+%.0f), %s MiB with the cache\n",
        products, mib, r.value(6).toDouble() / products, r.value(1).constData(), r.value(2).constData(),
        r.value(3).constData(), r.value(4).constData(), peak - before, r.value(5).constData());
    return r.value(1).toLongLong() == products;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--server")
        return run_server(args[2].toInt(), args[3]);
    if (args.size() >= 5 && args[1] == "--terminal")
        return run_terminal(args[2].toInt(), args[3].toInt(), args[4]);

    std::vector<int> counts;
    for (int i = 1; i < args.size(); ++i)
        counts.push_back(args[i].toInt());
    if (counts.empty())
        counts = {100000, 200000};
    std::printf("Catalogue load of a terminal (GET_PRODUCTS over loopback TLS); reply frame bound %zu MiB, "
                "peers' frame bound %zu MiB\n",
        MAX_REPLY_FRAME_SIZE >> 20, MAX_FRAME_SIZE >> 20);
    bool ok = true;
    for (int n : counts)
        ok = measure(app.applicationFilePath(), n) && ok;
    return ok ? 0 : 1;
}
