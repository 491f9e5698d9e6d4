// Sustained write throughput of 8 terminals through the principal station over loopback TCP
// (station client -> station server -> request processor -> SQLite), against the bare SQLite
// rate of the same rows (one transaction each: the client row and its audit row, WAL, foreign
// keys on) in the same folder and the same run, with one connection for the run and with a fresh
// connection per transaction as the processor makes them; plus the median and 99th-percentile
// round trip.
// The request processor fed through the station's own entry (no network) is shown beside them,
// so the share of the network path and the share of the processor can be told apart.
// Usage: bench_client [folder] [writes per terminal]
#include "core/json.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"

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

constexpr int kTerminals = 8;

// Console lines of the station are written somewhere cheap while measuring.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return ch; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void sandbox_environment(const QString& base)
{
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString p = base + "/" + v;
        QDir().mkpath(p);
        qputenv(v, p.toLocal8Bit());
    }
}

std::string make_db(const QString& path, bool with_users)
{
    QFile::remove(path);
    {
        Database db(path);
    }
    if (with_users) {
        Connection conn(path.toStdString());
        for (int t = 0; t < kTerminals; ++t) {
            const std::string u = "op" + std::to_string(t);
            conn.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, "
                         "'OPERADOR', '*', 1)",
                {"Operador " + std::to_string(t), u, hash_senha(QString::fromStdString("senha-" + u)).toStdString()});
        }
        conn.commit();
    }
    return path.toStdString();
}

// One request, waited for; the round trip in microseconds, or -1 on an error reply.
long long write_once(NetworkClient& c, const std::string& action, const Json& payload)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    const auto t0 = Clock::now();
    c.send_request(action, payload, [&](const Json& r) {
        std::lock_guard<std::mutex> l(m);
        ok = r.value("status", "") == "ok";
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return done; }))
        return -1;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    return ok ? us : -1;
}

double percentile(std::vector<long long> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp(QDir::tempPath() + "/pdv-bench-client-XXXXXX");
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int per_terminal = argc > 2 ? std::max(10, std::atoi(argv[2])) : 250;
    QDir().mkpath(folder);
    sandbox_environment(tmp.path());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");

    NullBuffer null_buffer;
    std::streambuf* console = std::cout.rdbuf(&null_buffer);

    // --- Through the station ---------------------------------------------------------------
    const std::string db = make_db(folder + "/bench_station.db", true);
    SessionManager sessions;
    NetworkServerOptions server_opts;
    server_opts.bind_host = "127.0.0.1";
    server_opts.udp_port = 0;
    server_opts.local_ip = [] { return std::string("127.0.0.1"); };
    auto server = std::make_unique<NetworkServer>(db, 0, &sessions, server_opts);
    server->start();

    std::vector<std::unique_ptr<NetworkClient>> clients;
    for (int t = 0; t < kTerminals; ++t) {
        NetworkClientOptions o;
        o.udp_port = server->udp_port();
        o.udp_bind_host = "127.0.0.1";
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        clients.push_back(std::make_unique<NetworkClient>(o));
        clients.back()->terminal_id = "BENCH-" + std::to_string(t);
        clients.back()->set_server("127.0.0.1", server->port());
    }
    const auto connect_deadline = Clock::now() + std::chrono::seconds(10);
    for (auto& c : clients) {
        while (c->transport() != "tcp" && Clock::now() < connect_deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int t = 0; t < kTerminals; ++t) {
        const std::string u = "op" + std::to_string(t);
        if (write_once(*clients[std::size_t(t)], "LOGIN", Json{{"usuario", u}, {"senha", "senha-" + u}}) < 0) {
            std::cout.rdbuf(console);
            std::fprintf(stderr, "sign-in of terminal %d failed\n", t);
            return 1;
        }
    }

    std::vector<std::vector<long long>> rtts(kTerminals);
    std::atomic<int> failures{0};
    auto run_terminals = [&](int count, const char* prefix, bool keep) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kTerminals; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < count; ++i) {
                    const std::string nome = std::string(prefix) + std::to_string(t) + "-" + std::to_string(i);
                    const long long us = write_once(
                        *clients[std::size_t(t)], "ADD_CLIENT", Json{{"nome", nome}, {"telefone", "11 5555-0000"}});
                    if (us < 0)
                        ++failures;
                    else if (keep)
                        rtts[std::size_t(t)].push_back(us);
                }
            });
        }
        for (auto& th : threads)
            th.join();
    };
    run_terminals(20, "warm-", false);
    const auto n0 = Clock::now();
    run_terminals(per_terminal, "cli-", true);
    const double net_s = std::chrono::duration<double>(Clock::now() - n0).count();
    clients.clear();

    // --- The request processor alone (the station's own entry, no network) -------------------
    double local_s = 0;
    {
        std::mutex m;
        std::condition_variable cv;
        int answered = 0;
        const int total_local = kTerminals * per_terminal;
        const auto l0 = Clock::now();
        for (int i = 0; i < total_local; ++i) {
            server->push_local("ADD_CLIENT", Json{{"nome", "local-" + std::to_string(i)}, {"telefone", "11 5555-0000"}},
                [&](const Json&) {
                    std::lock_guard<std::mutex> l(m);
                    ++answered;
                    cv.notify_one();
                });
        }
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(120), [&] { return answered == total_local; });
        local_s = std::chrono::duration<double>(Clock::now() - l0).count();
    }
    server.reset();

    // --- Bare SQLite, the same rows --------------------------------------------------------
    // Three ways: one connection for the whole run; a fresh connection per transaction, as the
    // request processor opens one per write (closing the last connection of a WAL file
    // checkpoints it and removes the WAL); and the same with one idle connection held open, so
    // that no close is the last one.
    const int total = kTerminals * per_terminal;
    auto bare_tx = [&](Connection& conn, int i) {
        conn.begin("BEGIN");
        const std::string nome = "cli-" + std::to_string(i);
        conn.execute("INSERT INTO clientes (nome, cpf, telefone, observacoes, saldo) VALUES (?, ?, ?, ?, 0)",
            {nome, Value(), "11 5555-0000", ""});
        const long long id = conn.last_insert_id();
        Json detalhes = Json::object();
        detalhes["cliente_id"] = id;
        conn.execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                     "VALUES (datetime('now','localtime'), ?, ?, ?, ?)",
            {"ADD_CLIENT", "BENCH-" + std::to_string(i % kTerminals), id, json_dump(detalhes)});
        conn.commit();
    };
    double bare_s = 0;
    {
        const std::string bare_db = make_db(folder + "/bench_bare.db", false);
        Connection conn(bare_db);
        conn.set_wal();
        conn.set_foreign_keys(true);
        const auto b0 = Clock::now();
        for (int i = 0; i < total; ++i)
            bare_tx(conn, i);
        bare_s = std::chrono::duration<double>(Clock::now() - b0).count();
        conn.close();
    }
    auto fresh_run = [&](const QString& name, bool hold_idle) {
        const std::string path = make_db(folder + "/" + name, false);
        std::unique_ptr<Connection> idle;
        if (hold_idle) {
            idle = std::make_unique<Connection>(path);
            idle->set_wal();
        }
        const auto f0 = Clock::now();
        for (int i = 0; i < total; ++i) {
            Connection conn(path);
            conn.set_wal();
            conn.set_foreign_keys(true);
            bare_tx(conn, i);
            conn.close();
        }
        const double s = std::chrono::duration<double>(Clock::now() - f0).count();
        if (idle)
            idle->close();
        return s;
    };
    const double fresh_s = fresh_run("bench_fresh.db", false);
    const double fresh_idle_s = fresh_run("bench_fresh_idle.db", true);

    std::cout.rdbuf(console);
    std::vector<long long> all;
    for (auto& v : rtts)
        all.insert(all.end(), v.begin(), v.end());
    const double net_rate = double(all.size()) / net_s;
    const double bare_rate = double(total) / bare_s;
    std::printf("bench_client: %d terminals x %d writes over loopback TCP, folder %s\n", kTerminals, per_terminal,
        folder.toLocal8Bit().constData());
    std::printf("  through the station : %9.1f writes/s  (%zu writes in %.3f s, %d failed)\n", net_rate, all.size(),
        net_s, failures.load());
    std::printf("  processor alone     : %9.1f writes/s  (push_local, no network)\n",
        double(kTerminals * per_terminal) / local_s);
    const double fresh_rate = double(total) / fresh_s;
    const double fresh_idle_rate = double(total) / fresh_idle_s;
    std::printf(
        "  bare SQLite         : %9.1f transactions/s  (%d in %.3f s, one connection)\n", bare_rate, total, bare_s);
    std::printf("  bare, fresh conn.   : %9.1f transactions/s  (a connection per transaction)\n", fresh_rate);
    std::printf(
        "  bare, fresh + idle  : %9.1f transactions/s  (the same, one idle connection held open)\n", fresh_idle_rate);
    std::printf("  ratio               : %9.3f  (target >= 0.7; against one connection)\n", net_rate / bare_rate);
    std::printf("  ratio, fresh conn.  : %9.3f  (against a connection per transaction, as the processor)\n",
        net_rate / fresh_rate);
    std::printf("  round trip          : median %.0f us, p99 %.0f us\n", percentile(all, 0.5), percentile(all, 0.99));
    return failures.load() == 0 ? 0 : 1;
}
