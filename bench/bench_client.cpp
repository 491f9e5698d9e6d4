// Sustained write throughput of 8 terminals through the principal station over loopback TCP
// (station client -> station server -> request processor -> SQLite), against the bare SQLite
// rate of the same rows in the same folder and run, per repetition: one transaction each (the
// client row and its audit row, WAL, foreign keys on) on one connection kept open, on a fresh
// connection per transaction, and on a fresh connection beside an idle connection that holds the
// WAL open (as the processor's keeper does); plus the round trip's median and 99th percentile.
// Usage: bench_client [folder] [writes per terminal] [repetitions]
#include "bench_stats.h"
#include "bench_support.h"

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

using bench::NullBuffer;
using bench::sandbox_environment;

constexpr int kTerminals = 8;
constexpr const char* kStationKey = "BNCH-CLNT-KEY1-2345-6789";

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
    const QString folder = argc > 1 && argv[1][0] != '\0' ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int per_terminal = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    QDir().mkpath(folder);
    sandbox_environment(tmp.path());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");

    NullBuffer null_buffer;
    std::streambuf* console = std::cout.rdbuf(&null_buffer);

    // --- Through the station ---------------------------------------------------------------
    const std::string db = make_db(folder + "/bench_station.db", true);
    // No heartbeat expiry: a slow run must not sign the terminals out between repetitions.
    SessionManager::Options session_opts;
    session_opts.start_cleanup_thread = false;
    SessionManager sessions(session_opts);
    NetworkServerOptions server_opts;
    server_opts.bind_host = "127.0.0.1";
    server_opts.udp_port = 0;
    server_opts.local_ip = [] { return std::string("127.0.0.1"); };
    server_opts.token = kStationKey;
    auto server = std::make_unique<NetworkServer>(db, 0, &sessions, server_opts);
    server->start();

    std::vector<std::unique_ptr<NetworkClient>> clients;
    for (int t = 0; t < kTerminals; ++t) {
        NetworkClientOptions o;
        o.udp_port = server->udp_port();
        o.udp_bind_host = "127.0.0.1";
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        o.token = kStationKey;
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

    std::vector<long long> all;
    std::atomic<int> failures{0};
    auto run_terminals = [&](int count, const std::string& prefix, bool keep) {
        std::vector<std::vector<long long>> rtts(kTerminals);
        std::vector<std::thread> threads;
        for (int t = 0; t < kTerminals; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < count; ++i) {
                    const std::string nome = prefix + std::to_string(t) + "-" + std::to_string(i);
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
        for (auto& v : rtts)
            all.insert(all.end(), v.begin(), v.end());
    };

    // Bare SQLite, the same rows, one transaction each (the client row and its audit row).
    auto bare_tx = [&](Connection& conn, int i) {
        conn.begin("BEGIN IMMEDIATE");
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
    const int total = kTerminals * per_terminal;
    // One connection kept open for the run.
    auto bare_open = [&](int rep) {
        const std::string bare_db = make_db(folder + "/bench_bare_" + QString::number(rep) + ".db", false);
        Connection conn(bare_db);
        conn.set_wal();
        conn.set_foreign_keys(true);
        const auto b0 = Clock::now();
        for (int i = 0; i < total; ++i)
            bare_tx(conn, i);
        const double s = std::chrono::duration<double>(Clock::now() - b0).count();
        conn.close();
        return double(total) / s;
    };
    // A fresh connection per transaction; with `keeper`, beside one idle connection attached to
    // the WAL by a read (as the processor's keeper), so that no close is the file's last.
    auto bare_fresh = [&](int rep, bool keeper) {
        const std::string path =
            make_db(folder + (keeper ? "/bench_keeper_" : "/bench_fresh_") + QString::number(rep) + ".db", false);
        std::unique_ptr<Connection> idle;
        if (keeper) {
            idle = std::make_unique<Connection>(path);
            idle->set_wal();
            idle->scalar("SELECT COUNT(*) FROM sqlite_master");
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
        return double(total) / s;
    };

    run_terminals(20, "warm-", false);
    std::vector<double> station, single, fresh, kept;
    for (int rep = 0; rep < repetitions; ++rep) {
        const auto n0 = Clock::now();
        const std::size_t before = all.size();
        run_terminals(per_terminal, "cli-" + std::to_string(rep) + "-", true);
        const double net_s = std::chrono::duration<double>(Clock::now() - n0).count();
        station.push_back(double(all.size() - before) / net_s);
        single.push_back(bare_open(rep));
        fresh.push_back(bare_fresh(rep, false));
        kept.push_back(bare_fresh(rep, true));
    }
    clients.clear();
    server.reset();

    std::cout.rdbuf(console);
    std::printf("bench_client: %d terminals x %d writes over loopback TCP, %d repetitions, folder %s\n", kTerminals,
        per_terminal, repetitions, folder.toLocal8Bit().constData());
    std::printf("  (rates in writes/s; the ratio is the station's share of the baseline's rate)\n");
    bench::report("8 terminals writing through the station", "w/s", "bare, one connection kept open", single,
        "through the station", station, "goal >= 0.3");
    bench::report("8 terminals writing through the station", "w/s", "bare, fresh connection per transaction", fresh,
        "through the station", station, "");
    bench::report("8 terminals writing through the station", "w/s", "bare, fresh connection + keeper", kept,
        "through the station", station, "");
    std::printf("  round trip: median %.0f us, p99 %.0f us, %d failed\n", percentile(all, 0.5), percentile(all, 0.99),
        failures.load());
    return failures.load() == 0 ? 0 : 1;
}
