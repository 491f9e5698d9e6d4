// Benchmark of the subnet scan on loopback: one thread with non-blocking connects over the 253
// hosts of 127.0.0.0/24 against a baseline of one blocking probe thread per host.
#include "platform/sockets.h"
#include "discovery/lan_discovery.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One thread per host, joined in order; the first address to connect wins.
std::string thread_per_host(const std::vector<std::string>& hosts, uint16_t port)
{
    std::mutex m;
    std::vector<std::string> found;
    std::vector<std::thread> threads;
    threads.reserve(hosts.size());
    // Each thread keeps its own copy of h, while m, found and port are shared by reference; that
    // holds because all threads are joined before the function returns.
    for (const auto& h : hosts)
        threads.emplace_back([&, h] {
            if (test_tcp_connect(h, port, std::chrono::milliseconds(800))) {
                std::lock_guard lock(m);
                found.push_back(h);
            }
        });
    for (auto& t : threads)
        t.join();
    // Read without the lock, since no thread is left to write.
    return found.empty() ? std::string() : found.front();
}

} // namespace

int main()
{
    Socket server = Socket::tcp();
    server.bind("127.0.0.1", 0);
    server.listen(512);
    const uint16_t port = server.local_address().port;

    std::vector<std::string> hosts;
    for (int n = 1; n <= 254; ++n)
        if (n != 7)
            hosts.push_back("127.0.0." + std::to_string(n));

    SubnetScanOptions opts;
    opts.local_ip = [] { return QString("127.0.0.7"); };
    opts.log = [](const QString&) {};

    constexpr int rounds = 20;
    double scan_ms = 0, base_ms = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const auto found = scan_network_for_server(port, opts);
        scan_ms += ms_since(t0);
        t0 = Clock::now();
        const std::string base = thread_per_host(hosts, port);
        base_ms += ms_since(t0);
        // Both methods must name the same host, otherwise their times are not comparable; a scan
        // that finds nothing also ends the run.
        if (!found || found->toStdString() != base) {
            std::fprintf(stderr, "mismatch: scan %s, baseline %s\n", found ? qPrintable(*found) : "-", base.c_str());
            return 1;
        }
        // Drain the accepted connections.
        server.set_recv_timeout(std::chrono::milliseconds(1));
        // Runs outside both timings. Connections left pending would pile up in the listen queue
        // over the rounds; the short timeout ends the loop once none is waiting.
        while (server.accept()) { }
    }
    std::printf("subnet scan, 253 loopback hosts, %d rounds\n", rounds);
    std::printf("  one thread, non-blocking : %8.2f ms/scan\n", scan_ms / rounds);
    std::printf("  baseline thread per host : %8.2f ms/scan\n", base_ms / rounds);
    // Baseline over scan, so above 1 the scan is faster: 40 ms against 10 ms prints 4.00.
    std::printf("  ratio (baseline / scan)  : %8.2f\n", base_ms / scan_ms);
    return 0;
}
