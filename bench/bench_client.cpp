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
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
constexpr int kProducts = 50;

// The first failed request's text, kept for the report; later ones are only counted.
class Failures {
public:
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> l(m_);
        if (count_++ == 0)
            first_ = text;
    }
    int count() const
    {
        std::lock_guard<std::mutex> l(m_);
        return count_;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> l(m_);
        return first_;
    }

private:
    mutable std::mutex m_;
    int count_ = 0;
    std::string first_;
};

std::string make_station_db(const QString& path, int terminals)
{
    QFile::remove(path);
    {
        Database db(path);
    }
    Connection conn(path.toStdString());
    for (int t = 0; t < terminals; ++t) {
        const std::string u = "op" + std::to_string(t);
        conn.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, "
                     "'OPERADOR', '*', 1)",
            {"Operador " + std::to_string(t), u, hash_senha(QString::fromStdString("senha-" + u)).toStdString()});
    }
    for (int p = 1; p <= kProducts; ++p)
        conn.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (?, ?, ?, 2.5, 1000000)",
            {p, "Produto " + std::to_string(p), "789" + std::to_string(100000 + p)});
    conn.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                 "VALUES (datetime('now','localtime'), 100.0, 'ABERTO', 1)");
    conn.commit();
    conn.close();
    return path.toStdString();
}

Json sale_payload(int n)
{
    const int a = 1 + n % kProducts;
    const int b = 1 + (n * 7 + 3) % kProducts;
    Json itens = Json::array();
    itens.push_back(Json{{"produto_id", a}, {"quantidade", 2}, {"preco_unitario", 2.5}, {"subtotal", 5.0}});
    itens.push_back(Json{{"produto_id", b}, {"quantidade", 1}, {"preco_unitario", 2.5}, {"subtotal", 2.5}});
    Json pagamentos = Json::array();
    pagamentos.push_back(Json{{"tipo", "Dinheiro"}, {"valor", 7.5}});
    return Json{{"itens", itens}, {"pagamentos", pagamentos}, {"total", 7.5}, {"desconto", 0.0}};
}

// One request, waited for; the round trip in microseconds, or -1 with the reason in `error`.
long long request_once(NetworkClient& c, const std::string& action, const Json& payload, std::string& error)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Json reply;
    const auto t0 = Clock::now();
    c.send_request(action, payload, [&](const Json& r) {
        std::lock_guard<std::mutex> l(m);
        reply = r;
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return done; })) {
        error = action + ": no reply within 30 s";
        return -1;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (reply.is_object() && reply.value("status", "") == "ok")
        return us;
    error = action + ": " + (reply.is_object() ? reply.value("message", json_dump(reply)) : json_dump(reply));
    return -1;
}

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
    const int ids[2] = {1 + n % kProducts, 1 + (n * 7 + 3) % kProducts};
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

    NullBuffer null_buffer;
    std::streambuf* console = std::cout.rdbuf(&null_buffer);
    Failures failures;
    auto fail = [&](const std::string& what) {
        std::cout.rdbuf(console);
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
    for (int t = 0; t < max_terminals; ++t) {
        NetworkClientOptions o;
        o.udp_port = server->udp_port();
        o.udp_bind_host = "127.0.0.1";
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        o.token = kStationKey;
        auto c = std::make_unique<NetworkClient>(o);
        c->terminal_id = "BENCH-" + std::to_string(t);
        c->set_server("127.0.0.1", server->port());
        // One at a time, so that the station's bounds on handshakes from one address hold.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (c->transport() != "tcp" && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (c->transport() != "tcp")
            return fail("terminal " + std::to_string(t) + " did not connect over TCP within 20 s");
        const std::string u = "op" + std::to_string(t);
        std::string error;
        if (request_once(*c, "LOGIN", Json{{"usuario", u}, {"senha", "senha-" + u}}, error) < 0)
            return fail("sign-in of terminal " + std::to_string(t) + " failed: " + error);
        clients.push_back(std::move(c));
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
