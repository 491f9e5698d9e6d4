// The station protocol inside TLS against the same in the clear, side by side in each repetition:
// the small read round trip ("GET_CASH_STATUS" over one kept connection) and the sustained write
// run of 8 terminals (station client -> station server -> processor -> SQLite), each selling one
// sale after another with the till open ("FINALIZE_SALE"). Every request must succeed: on the
// first failure the run stops with its text and exit code 1.
// Usage: bench_tls [rounds] [sales per terminal] [repetitions]
#include "bench_station.h"
#include "bench_stats.h"
#include "bench_support.h"

#include "core/json.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "network/station_tls.h"
#include "platform/sockets.h"
#include "support/clear_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

using bench::NullBuffer;
using bench::sandbox_environment;

constexpr int kTerminals = 8;
const std::string kKey = "BNCH-TLS0-KEY1-2345-6789";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One station (server and its 8 signed-in terminals) in the transport chosen at construction.
struct Station {
    SessionManager sessions;
    std::unique_ptr<NetworkServer> server;
    std::vector<std::unique_ptr<NetworkClient>> clients;
    std::unique_ptr<Socket> reader; // a bare terminal for the round trip

    static SessionManager::Options session_options()
    {
        SessionManager::Options o;
        o.start_cleanup_thread = false; // a slow run must not sign the terminals out
        return o;
    }

    Station(const std::string& db, bool clear)
        : sessions(session_options())
    {
        set_clear_station_transport_for_baseline(clear);
        NetworkServerOptions so;
        so.bind_host = "127.0.0.1";
        so.udp_port = 0;
        so.token = kKey;
        so.local_ip = [] { return std::string("127.0.0.1"); };
        // Every terminal of the run comes from 127.0.0.1 and is new.
        so.terminal_ids.new_per_address_hour = so.terminal_ids.new_per_hour = 100000;
        server = std::make_unique<NetworkServer>(db, 0, &sessions, so);
        server->update_settings("modo_caixa_ativo", true);
        server->start();
        for (int t = 0; t < kTerminals; ++t)
            clients.push_back(bench::signed_in_terminal(kKey, server->port(), server->udp_port(),
                std::string(clear ? "CLARO-" : "TLS-") + std::to_string(t), t));
        reader = std::make_unique<Socket>(Socket::tcp());
        reader->connect("127.0.0.1", server->port(), std::chrono::milliseconds(3000));
        reader->set_no_delay(true);
        if (!clear)
            reader->start_tls_client(*station_tls_psk(kKey), std::chrono::milliseconds(3000));
        send_msg(*reader, make_tcp_handshake(kKey, clear ? "CLARO-R" : "TLS-R"));
        if (recv_msg(*reader).value("status", "") != "ok")
            throw std::runtime_error("handshake of the reader failed");
        set_clear_station_transport_for_baseline(false);
    }
    ~Station()
    {
        reader->shutdown();
        clients.clear();
        server.reset();
    }

    // Median round trip (us) of `rounds` small reads.
    double round_trips(int rounds)
    {
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(rounds));
        for (int i = 0; i < rounds; ++i) {
            const Json r = make_request(new_request_id(), "GET_CASH_STATUS", "R", Json::object());
            const std::string frame = encode_frame(r);
            const auto t0 = Clock::now();
            reader->send_all(frame);
            const Json reply = recv_msg(*reader);
            if (reply.value("status", "") != "ok")
                throw std::runtime_error("GET_CASH_STATUS: " + reply.value("message", json_dump(reply)));
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        return median(us);
    }

    // Wall time per sale (us) of 8 terminals selling `count` each at once; throws with the first
    // failure's text when a sale failed.
    double sales(int count)
    {
        bench::Failures failures;
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kTerminals; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < count && failures.count() == 0; ++i) {
                    std::string error;
                    if (bench::request_once(
                            *clients[std::size_t(t)], "FINALIZE_SALE", bench::sale_payload(t * count + i), error)
                        < 0)
                        failures.add("terminal " + std::to_string(t) + ", " + error);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        if (failures.count() > 0)
            throw std::runtime_error(
                std::to_string(failures.count()) + " failed request(s); first: " + failures.first());
        const double s = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        return s / double(kTerminals * count);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const int per_terminal = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    QTemporaryDir tmp(QDir::tempPath() + "/pdv-bench-tls-XXXXXX");
    sandbox_environment(tmp.path());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");

    NullBuffer null_buffer;
    std::streambuf* console = std::cout.rdbuf(&null_buffer);
    std::vector<double> rt_clear, rt_tls, w_clear, w_tls;
    try {
        Station clear(bench::make_station_db(tmp.path() + "/claro.db", kTerminals), true);
        Station tls(bench::make_station_db(tmp.path() + "/tls.db", kTerminals), false);
        clear.round_trips(200);
        tls.round_trips(200);
        clear.sales(20);
        tls.sales(20);
        for (int rep = 0; rep < repetitions; ++rep) {
            rt_clear.push_back(clear.round_trips(rounds / repetitions + 1));
            rt_tls.push_back(tls.round_trips(rounds / repetitions + 1));
            w_clear.push_back(clear.sales(per_terminal));
            w_tls.push_back(tls.sales(per_terminal));
        }
    } catch (const std::exception& e) {
        std::cout.rdbuf(console);
        std::fprintf(stderr, "bench_tls: %s\n", e.what());
        return 1;
    }
    std::cout.rdbuf(console);

    std::printf(
        "bench_tls: station protocol inside TLS 1.3 (PSK) against the clear, loopback, %d repetitions\n", repetitions);
    bench::report("small read round trip (GET_CASH_STATUS, median per repetition)", "us", "clear TCP", rt_clear, "TLS",
        rt_tls, "goal <= 1.3");
    bench::report("8 terminals selling (FINALIZE_SALE), wall time per sale", "us", "clear TCP", w_clear, "TLS", w_tls,
        "goal <= 1.3");
    return 0;
}
