// Round trip of a small read ("GET_CASH_STATUS") through the station server over loopback TCP (inside TLS),
// against a bare loopback TCP echo that answers a frame of the same size plus the same read queued
// on the same processor without the network, timed side by side in each repetition.
// Usage: bench_network [rounds] [repetitions]
#include "bench_stats.h"

#include "database/connection.h"
#include "database/database.h"
#include "platform/sockets.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "network/station_tls.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <streambuf>
#include <thread>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

class NullBuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Stats {
    double median_us = 0, mean_us = 0, p95_us = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    s.median_us = v[v.size() / 2];
    s.p95_us = v[v.size() * 95 / 100];
    s.mean_us = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    return s;
}

template <class F> std::vector<double> time_each(int warmup, int rounds, F&& once)
{
    for (int i = 0; i < warmup; ++i)
        once();
    std::vector<double> out;
    out.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        once();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return out;
}

void print(const char* name, const Stats& s)
{
    std::printf("%-34s median %8.1f us   mean %8.1f us   p95 %8.1f us\n", name, s.median_us, s.mean_us, s.p95_us);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int warmup = 200;
    const std::string token = "bench-token-0123456";

    QTemporaryDir dir(QDir::tempPath() + "/pdv-bench-XXXXXX");
    const std::string db_path = (dir.path() + "/loja.db").toStdString();
    static NullBuf null_buf; // outlives the server and the stream flush at exit
    std::streambuf* old_out = std::cout.rdbuf(&null_buf); // the server's console lines
    {
        Database db(QString::fromStdString(db_path));
    }
    {
        Connection c(db_path);
        c.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                  "VALUES (datetime('now','localtime'), 100.0, 'ABERTO', 1)");
        c.commit();
    }

    NetworkServerOptions opts;
    opts.bind_host = "127.0.0.1";
    opts.udp_port = 0;
    opts.token = token;
    opts.local_ip = [] { return std::string("127.0.0.1"); };
    SessionManager sm;
    NetworkServer server(db_path, 0, &sm, opts);
    server.start();

    Socket client = Socket::tcp();
    client.connect("127.0.0.1", server.port(), std::chrono::milliseconds(3000));
    client.set_no_delay(true);
    client.start_tls_client(*station_tls_psk(token), std::chrono::milliseconds(3000));
    // Every reply must be "ok": the first one that is not ends the run with its text (exit code 1).
    std::mutex failure_m;
    std::string first_failure;
    auto check = [&](const Json& r, const char* what) {
        if (r.value("status", "") == "ok")
            return;
        std::lock_guard<std::mutex> g(failure_m);
        if (first_failure.empty())
            first_failure = std::string(what) + ": " + r.value("message", json_dump(r));
    };
    auto failed = [&] {
        std::lock_guard<std::mutex> g(failure_m);
        if (first_failure.empty())
            return false;
        std::fprintf(stderr, "bench_network: %s\n", first_failure.c_str());
        return true;
    };
    send_msg(client, make_tcp_handshake(token, "BENCH"));
    check(recv_msg(client), "handshake");

    const Json request =
        make_request("0b7c5a3e-1111-4222-8333-944455556666", "GET_CASH_STATUS", "BENCH", Json::object());
    const std::string request_frame = encode_frame(request);
    send_msg(client, request);
    const Json first_reply = recv_msg(client);
    check(first_reply, "GET_CASH_STATUS");
    if (failed())
        return 1;
    const std::string reply_body = encode_body(first_reply);

    // Distinct ids, so the processor does not take a request for a repeat.
    std::vector<std::string> frames;
    frames.reserve(static_cast<size_t>(rounds + warmup));
    for (int i = 0; i < rounds + warmup; ++i) {
        Json r = request;
        r["id"] = new_request_id();
        frames.push_back(encode_frame(r));
    }
    size_t next = 0;
    auto server_once = [&] {
        client.send_all(frames[next++ % frames.size()]);
        check(recv_msg(client), "GET_CASH_STATUS");
    };

    // Bare echo: reads one frame, answers a frame of the reply's size.
    Socket listener = Socket::tcp();
    listener.set_reuse_address(true);
    listener.bind("127.0.0.1", 0);
    listener.listen(1);
    const std::string echo_reply = frame_header(static_cast<std::uint32_t>(reply_body.size())) + reply_body;
    std::thread echo([&] {
        SocketAddress peer;
        std::optional<Socket> s = listener.accept(&peer);
        if (!s)
            return;
        s->set_no_delay(true);
        unsigned char header[4];
        std::string body;
        while (s->recv_exact(header, 4)) {
            body.resize(decode_frame_length(header));
            if (!s->recv_exact(body.data(), body.size()))
                break;
            s->send_all(echo_reply);
        }
    });
    Socket echo_client = Socket::tcp();
    echo_client.connect("127.0.0.1", listener.local_address().port, std::chrono::milliseconds(3000));
    echo_client.set_no_delay(true);
    unsigned char header[4];
    std::string body;
    auto echo_once = [&] {
        echo_client.send_all(request_frame);
        echo_client.recv_exact(header, 4);
        body.resize(decode_frame_length(header));
        echo_client.recv_exact(body.data(), body.size());
    };

    // The same read queued locally on the same processor: its part of the round trip.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto local_once = [&] {
        {
            std::lock_guard<std::mutex> g(m);
            done = false;
        }
        server.push_local("GET_CASH_STATUS", Json::object(), [&](const Json& r) {
            check(r, "GET_CASH_STATUS queued locally");
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return done; });
    };

    // Each repetition times the three side by side; the baseline is what the station's round trip
    // would cost if the network path added nothing to a bare echo: echo + the processor's part.
    // Nothing is subtracted, so no figure can go negative.
    const int per_rep = std::max(50, rounds / repetitions);
    time_each(warmup, 0, server_once);
    time_each(warmup, 0, echo_once);
    time_each(warmup, 0, local_once);
    std::vector<double> figure, baseline, echo_only;
    for (int rep = 0; rep < repetitions; ++rep) {
        const Stats s = stats(time_each(0, per_rep, server_once));
        const Stats e = stats(time_each(0, per_rep, echo_once));
        const Stats l = stats(time_each(0, per_rep, local_once));
        figure.push_back(s.median_us);
        baseline.push_back(e.median_us + l.median_us);
        echo_only.push_back(e.median_us);
    }
    echo_client.shutdown();
    echo.join();
    client.shutdown();
    (void)old_out; // the server's console lines stay muted until it is gone
    if (failed())
        return 1;

    std::printf("Station server round trip of GET_CASH_STATUS, request %zu bytes, reply %zu bytes, %d x %d rounds\n",
        request_frame.size(), reply_body.size() + 4, repetitions, per_rep);
    std::printf("  (each value is the median round trip of one repetition, in us)\n");
    bench::report("station round trip against echo + processor", "us", "bare TCP echo + processor alone", baseline,
        "station server, loopback TCP", figure, "goal <= 1.5");
    bench::report("station round trip against a bare echo", "us", "bare TCP echo (same frame sizes)", echo_only,
        "station server, loopback TCP", figure, "");
    return 0;
}
