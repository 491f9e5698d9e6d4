// Sales booked per second by N terminals through the principal station over loopback TCP (station
// client -> station server -> request processor -> SQLite), the till open, each terminal selling
// one sale after another ("FINALIZE_SALE", two items and a cash payment). Measured per repetition
// beside two bare baselines of the same sale's rows (the sale, its items, the stock updates, its
// payment and an audit row, one transaction each, WAL, foreign keys on) in a file of the
// benchmark's own schema, written through plain SQLiteCpp so that any build of the station is
// held against the same work: on one connection kept open, and on a fresh connection per
// transaction beside an idle one that keeps the WAL attached. Plus the round trip's median and
// 99th percentile. The lines starting "RESULT" are for bench/compare.sh.
// Every request must succeed: on the first failure the run stops with its text and exit code 1.
// Usage: bench_client [folder] [sales per run=1600] [repetitions=3] [terminal counts=8,32,100]
#include "bench_station.h"
#include "bench_stats.h"
#include "bench_support.h"

#include "network/network_server.h"
#include "network/session_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

using bench::NullBuffer;
using bench::sandbox_environment;

constexpr const char* kStationKey = "BNCH-CLNT-KEY1-2345-6789";
using bench::Failures;
using bench::make_station_db;
using bench::request_once;
using bench::sale_payload;
constexpr int kProducts = bench::kStationProducts;

double percentile(std::vector<long long> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]);
}

// The benchmark's own tables for the bare baselines: the same columns the sale writes.
constexpr const char* kBareSchema = R"(
CREATE TABLE produtos (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT NULL, preco REAL NOT NULL,
    estoque INTEGER DEFAULT 0, ativo INTEGER DEFAULT 1, tipo TEXT DEFAULT 'PRODUTO');
CREATE TABLE vendas (id INTEGER PRIMARY KEY AUTOINCREMENT, total REAL NOT NULL, desconto REAL DEFAULT 0,
    data_venda TEXT, cliente_id INTEGER, operador_id INTEGER);
CREATE TABLE itens_venda (id INTEGER PRIMARY KEY AUTOINCREMENT, venda_id INTEGER, produto_id INTEGER,
    quantidade INTEGER, preco_unitario REAL, subtotal REAL,
    FOREIGN KEY (venda_id) REFERENCES vendas(id), FOREIGN KEY (produto_id) REFERENCES produtos(id));
CREATE TABLE pagamentos (id INTEGER PRIMARY KEY AUTOINCREMENT, venda_id INTEGER, tipo TEXT, valor REAL,
    FOREIGN KEY (venda_id) REFERENCES vendas(id));
CREATE TABLE log_auditoria (id INTEGER PRIMARY KEY AUTOINCREMENT, data_hora TEXT, acao TEXT, terminal_id TEXT,
    referencia_id INTEGER, detalhes TEXT);
CREATE INDEX idx_itens_venda ON itens_venda(venda_id);
CREATE INDEX idx_pagamentos_venda ON pagamentos(venda_id);
)";

std::string make_bare_db(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec(kBareSchema);
    SQLite::Transaction tx(db);
    SQLite::Statement st(db, "INSERT INTO produtos (id, nome, preco, estoque) VALUES (?, ?, 2.5, 1000000)");
    for (int p = 1; p <= kProducts; ++p) {
        st.bind(1, p);
        st.bind(2, "Produto " + std::to_string(p));
        st.exec();
        st.reset();
    }
    tx.commit();
    return path.toStdString();
}

void bare_sale(SQLite::Database& db, int n)
{
    const int ids[2] = {bench::sale_product(n, 0), bench::sale_product(n, 1)};
    const double qty[2] = {2, 1};
    db.exec("BEGIN IMMEDIATE");
    for (int id : ids) {
        SQLite::Statement q(db, "SELECT id FROM produtos WHERE id = ? AND ativo = 1");
        q.bind(1, id);
        if (!q.executeStep())
            throw std::runtime_error("bare product missing");
    }
    {
        SQLite::Statement st(db, "INSERT INTO vendas (total, desconto, data_venda, cliente_id, operador_id) "
                                 "VALUES (7.5, 0, datetime('now','localtime'), NULL, 1)");
        st.exec();
    }
    const long long venda = db.getLastInsertRowid();
    for (int i = 0; i < 2; ++i) {
        SQLite::Statement it(db, "INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, "
                                 "subtotal) VALUES (?, ?, ?, 2.5, ?)");
        it.bind(1, static_cast<int64_t>(venda));
        it.bind(2, ids[i]);
        it.bind(3, qty[i]);
        it.bind(4, qty[i] * 2.5);
        it.exec();
        SQLite::Statement up(
            db, "UPDATE produtos SET estoque = ROUND(estoque - ?, 4) WHERE id = ? AND tipo = 'PRODUTO'");
        up.bind(1, qty[i]);
        up.bind(2, ids[i]);
        up.exec();
    }
    {
        SQLite::Statement pg(db, "INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, 'Dinheiro', 7.5)");
        pg.bind(1, static_cast<int64_t>(venda));
        pg.exec();
    }
    {
        SQLite::Statement log(db, "INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                                  "VALUES (datetime('now','localtime'), 'FINALIZE_SALE', ?, ?, ?)");
        log.bind(1, "BENCH-" + std::to_string(n % 8));
        log.bind(2, static_cast<int64_t>(venda));
        log.bind(3, "{\"venda_id\": " + std::to_string(venda) + ", \"total\": 7.5}");
        log.exec();
    }
    db.exec("COMMIT");
}

std::unique_ptr<SQLite::Database> open_bare(const std::string& path)
{
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, 5000);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}

// `total` sales on one connection kept open; sales per second.
double bare_kept_open(const QString& folder, int rep, int total)
{
    const std::string path = make_bare_db(folder + "/bench_bare_open_" + QString::number(rep) + ".db");
    auto db = open_bare(path);
    const auto t0 = Clock::now();
    for (int i = 0; i < total; ++i)
        bare_sale(*db, i);
    return double(total) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// `total` sales, each on a fresh connection, beside an idle one attached to the WAL by a read.
double bare_fresh_with_keeper(const QString& folder, int rep, int total)
{
    const std::string path = make_bare_db(folder + "/bench_bare_fresh_" + QString::number(rep) + ".db");
    auto idle = open_bare(path);
    idle->execAndGet("SELECT COUNT(*) FROM sqlite_master");
    const auto t0 = Clock::now();
    for (int i = 0; i < total; ++i) {
        auto db = open_bare(path);
        bare_sale(*db, i);
    }
    return double(total) / std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<int> parse_counts(const char* text)
{
    std::vector<int> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ','))
        if (const int n = std::atoi(part.c_str()); n > 0)
            out.push_back(n);
    return out;
}

// Where a build's server has these bounds, room for every terminal of the run from one address.
template <class Options> void room_for(Options& o, std::size_t terminals)
{
    o.max_tcp_connections = std::max(o.max_tcp_connections, terminals + 8);
    if constexpr (requires { o.max_handshakes_per_address; })
        o.max_handshakes_per_address = std::max<std::size_t>(o.max_handshakes_per_address, 16);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp(QDir::tempPath() + "/pdv-bench-client-XXXXXX");
    const QString folder = argc > 1 && argv[1][0] != '\0' ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int sales_per_run = argc > 2 ? std::max(100, std::atoi(argv[2])) : 1600;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<int> counts = parse_counts(argc > 4 ? argv[4] : "8,32,100");
    if (counts.empty())
        counts = {8};
    const int max_terminals = *std::max_element(counts.begin(), counts.end());
    QDir().mkpath(folder);
    sandbox_environment(tmp.path());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");

    static NullBuffer null_buffer; // outlives the station, which may still write while it goes
    std::streambuf* console = std::cout.rdbuf(&null_buffer);
    Failures failures;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "bench_client: %s\n", what.c_str());
        return 1;
    };

    // --- The station, its terminals signed in ----------------------------------------------------
    const std::string db = make_station_db(folder + "/bench_station.db", max_terminals);
    // No heartbeat expiry: a slow run must not sign the terminals out between repetitions.
    SessionManager::Options session_opts;
    session_opts.start_cleanup_thread = false;
    SessionManager sessions(session_opts);
    NetworkServerOptions server_opts;
    server_opts.bind_host = "127.0.0.1";
    server_opts.udp_port = 0;
    server_opts.local_ip = [] { return std::string("127.0.0.1"); };
    server_opts.token = kStationKey;
    room_for(server_opts, std::size_t(max_terminals));
    auto server = std::make_unique<NetworkServer>(db, 0, &sessions, server_opts);
    server->update_settings("modo_caixa_ativo", true);
    server->start();

    std::vector<std::unique_ptr<NetworkClient>> clients;
    try {
        for (int t = 0; t < max_terminals; ++t)
            clients.push_back(bench::signed_in_terminal(
                kStationKey, server->port(), server->udp_port(), "BENCH-" + std::to_string(t), t));
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // `terminals` terminals share `total` sales; sales per second, or -1 once a request failed.
    std::vector<long long> rtts_all;
    auto run_terminals = [&](int terminals, int total, bool keep) {
        std::vector<std::vector<long long>> rtts(static_cast<std::size_t>(terminals));
        std::vector<std::thread> threads;
        std::atomic<int> next{0};
        const auto t0 = Clock::now();
        for (int t = 0; t < terminals; ++t) {
            threads.emplace_back([&, t] {
                for (;;) {
                    const int n = next.fetch_add(1);
                    if (n >= total || failures.count() > 0)
                        return;
                    std::string error;
                    const long long us =
                        request_once(*clients[std::size_t(t)], "FINALIZE_SALE", sale_payload(n), error);
                    if (us < 0) {
                        failures.add("terminal " + std::to_string(t) + ", " + error);
                        return;
                    }
                    if (keep)
                        rtts[std::size_t(t)].push_back(us);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& v : rtts)
            rtts_all.insert(rtts_all.end(), v.begin(), v.end());
        return failures.count() > 0 ? -1.0 : double(total) / s;
    };

    struct Figures {
        std::vector<double> station, open, fresh;
    };
    std::vector<Figures> figures(counts.size());
    if (run_terminals(max_terminals, max_terminals * 2, false) < 0)
        return fail("warm-up sale failed: " + failures.first());
    for (int rep = 0; rep < repetitions; ++rep) {
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const double rate = run_terminals(counts[k], sales_per_run, true);
            if (rate < 0)
                return fail(std::to_string(failures.count()) + " failed request(s); first: " + failures.first());
            figures[k].station.push_back(rate);
            figures[k].open.push_back(bare_kept_open(folder, rep, sales_per_run));
            figures[k].fresh.push_back(bare_fresh_with_keeper(folder, rep, sales_per_run));
        }
    }
    clients.clear();
    server.reset();

    std::cout.rdbuf(console);
    std::printf("bench_client: sales through the station over loopback TCP, %d sales per run, %d repetitions, "
                "folder %s\n",
        sales_per_run, repetitions, folder.toLocal8Bit().constData());
    std::printf("  (rates in sales/s; the ratio is the station's share of the baseline's rate)\n");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::string title = std::to_string(counts[k]) + " terminals selling through the station";
        bench::report(title.c_str(), "sales/s", "bare, one connection kept open", figures[k].open,
            "through the station", figures[k].station, "");
        bench::report(title.c_str(), "sales/s", "bare, fresh connection + keeper", figures[k].fresh,
            "through the station", figures[k].station, "");
    }
    std::printf(
        "  round trip: median %.0f us, p99 %.0f us, 0 failed\n", percentile(rtts_all, 0.5), percentile(rtts_all, 0.99));
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const bench::Spread s = bench::spread(figures[k].station), o = bench::spread(figures[k].open),
                            f = bench::spread(figures[k].fresh);
        std::printf("RESULT terminals=%d station=%.1f bare_open=%.1f bare_fresh=%.1f\n", counts[k], s.median, o.median,
            f.median);
    }
    return 0;
}
