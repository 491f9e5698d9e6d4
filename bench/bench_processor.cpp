// Request-processor benchmarks, each against its baseline in the same run:
//  (a) one write through the processor's write frame (own connection, WAL and foreign keys,
//      BEGIN, handler, audit row, commit, reply, event) against the same two rows inserted by a
//      bare SQLite transaction on an open connection with the same journal and synchronous mode;
//  (b) serialising the GET_PRODUCTS reply for 20,000 products with pdv::json_dump against
//      nlohmann-json's own dump of the same value.
// Usage: bench_processor [rounds] [writes-per-round]
#include <future>
#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"
#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/principal_event_bus.h"
#include "network/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double micros_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

HandlerResult insert_product(HandlerContext& ctx)
{
    ctx.conn.execute("INSERT INTO produtos (nome, preco, estoque, categoria_id) VALUES (?, ?, ?, 1)",
        {ctx.payload["nome"].get<std::string>(), ctx.payload["preco"].get<double>(),
            ctx.payload["estoque"].get<double>()});
    HandlerResult r;
    r.message = "Produto cadastrado!";
    r.data["produto_id"] = ctx.conn.last_insert_id();
    return r;
}

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void bench_write_frame(const QString& dir, int rounds, int per_round)
{
    const std::string frame_db = QDir(dir).filePath("frame.db").toStdString();
    const std::string bare_db = QDir(dir).filePath("bare.db").toStdString();
    {
        Database a(QString::fromStdString(frame_db));
    }
    const std::string fresh_db = QDir(dir).filePath("fresh.db").toStdString();
    {
        Database b(QString::fromStdString(bare_db));
    }
    {
        Database c(QString::fromStdString(fresh_db));
    }

    CommandQueue queue;
    EventBroadcaster broadcaster;
    PrincipalEventBus bus;
    HandlerTable table;
    table.add_write("ADD_PRODUCT", insert_product);
    CommandProcessor processor(frame_db, queue, broadcaster, nullptr, &bus, std::move(table));
    processor.start();

    sqlite3* bare = nullptr;
    check(sqlite3_open(bare_db.c_str(), &bare), bare, "open");
    sqlite3_busy_timeout(bare, 5000);
    check(sqlite3_exec(bare, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), bare, "wal");
    check(sqlite3_exec(bare, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), bare, "fk");
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* audit = nullptr;
    check(sqlite3_prepare_v2(
              bare, "INSERT INTO produtos (nome, preco, estoque, categoria_id) VALUES (?, ?, ?, 1)", -1, &ins, nullptr),
        bare, "prep");
    check(sqlite3_prepare_v2(bare,
              "INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
              "VALUES (datetime('now','localtime'), ?, ?, ?, ?)",
              -1, &audit, nullptr),
        bare, "prep");

    {
        // Both files share journal and synchronous settings.
        Connection c(frame_db);
        c.set_wal();
        std::printf("journal: frame=%s bare=wal, synchronous: frame=%lld bare=",
            c.scalar("PRAGMA journal_mode").as_text().c_str(), c.scalar("PRAGMA synchronous").as_int());
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(bare, "PRAGMA synchronous", -1, &s, nullptr);
        sqlite3_step(s);
        std::printf("%d\n", sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
    }

    Json payload = Json::object();
    payload["nome"] = "Caf\u00e9 Torrado 500g";
    payload["preco"] = 18.9;
    payload["estoque"] = 12.0;

    auto fresh_write = [&](long long seq) {
        sqlite3* db = nullptr;
        check(sqlite3_open(fresh_db.c_str(), &db), db, "open");
        sqlite3_busy_timeout(db, 5000);
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
        check(sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), db, "fk");
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        check(sqlite3_exec(db,
                  "INSERT INTO produtos (nome, preco, estoque, categoria_id) VALUES ('Caf\u00e9', 18.9, 12.0, 1)",
                  nullptr, nullptr, nullptr),
            db, "insert");
        const std::string audit_sql =
            "INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
            "VALUES (datetime('now','localtime'), 'ADD_PRODUCT', 'CAIXA-01', "
            + std::to_string(seq) + ", '{}')";
        check(sqlite3_exec(db, audit_sql.c_str(), nullptr, nullptr, nullptr), db, "audit");
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        sqlite3_close(db);
    };

    std::vector<double> frame_us, bare_us, fresh_us;
    long long n = 0;
    for (int r = 0; r < rounds + 1; ++r) { // round 0 warms up and is not counted
        auto t0 = Clock::now();
        for (int i = 0; i < per_round; ++i) {
            // Through the queue to the processor's own thread, waiting for each reply.
            std::promise<void> done;
            auto fut = done.get_future();
            queue.push(
                "ADD_PRODUCT", payload, "CAIXA-01",
                [&done](const Json& reply) {
                    if (reply["status"] != "ok")
                        std::abort();
                    done.set_value();
                },
                "bench-" + std::to_string(n++));
            fut.wait();
        }
        const double f = micros_since(t0) / per_round;

        t0 = Clock::now();
        for (int i = 0; i < per_round; ++i) {
            check(sqlite3_exec(bare, "BEGIN", nullptr, nullptr, nullptr), bare, "begin");
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, payload["nome"].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(ins, 2, 18.9);
            sqlite3_bind_double(ins, 3, 12.0);
            check(sqlite3_step(ins), bare, "insert");
            const long long id = sqlite3_last_insert_rowid(bare);
            const std::string detalhes = "{\"produto_id\": " + std::to_string(id) + "}";
            sqlite3_reset(audit);
            sqlite3_bind_text(audit, 1, "ADD_PRODUCT", -1, SQLITE_STATIC);
            sqlite3_bind_text(audit, 2, "CAIXA-01", -1, SQLITE_STATIC);
            sqlite3_bind_int64(audit, 3, id);
            sqlite3_bind_text(audit, 4, detalhes.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(audit), bare, "audit");
            check(sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr), bare, "commit");
        }
        const double b = micros_since(t0) / per_round;

        // A file of its own, with no other connection open, as the frame's file has none.
        t0 = Clock::now();
        for (int i = 0; i < per_round; ++i)
            fresh_write(n + i);
        const double fr = micros_since(t0) / per_round;
        if (r > 0) {
            frame_us.push_back(f);
            bare_us.push_back(b);
            fresh_us.push_back(fr);
        }
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(audit);
    sqlite3_close(bare);

    const double mf = median(frame_us), mb = median(bare_us), mfr = median(fresh_us);
    std::printf(
        "(a) write through the processor frame: %.1f us/write (median of %d rounds x %d)\n", mf, rounds, per_round);
    std::printf("    bare SQLite transaction, same rows, on an open connection: %.1f us/write\n", mb);
    std::printf("    bare SQLite transaction, same rows, fresh connection each: %.1f us/write\n", mfr);
    std::printf("    ratio frame/bare(open): %.2f (target <= 1.30); frame/bare(fresh): %.2f\n", mf / mb, mf / mfr);
}

Json products_reply(int count)
{
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        Json p = Json::object();
        p["id"] = i;
        p["nome"] = "Produto n\u00ba " + std::to_string(i) + (i % 3 ? " Feij\u00e3o Carioca 1kg" : " A\u00e7\u00facar");
        p["codigo_barras"] = i % 4 ? Json("789" + std::to_string(1000000000 + i)) : Json();
        p["preco"] = 1.99 + (i % 500) * 0.37;
        p["estoque"] = i % 7 ? Json(i % 120) : Json(2.5 + i % 9);
        p["custo"] = 0.8 + (i % 300) * 0.21;
        p["estoque_minimo"] = 5;
        p["unidade"] = i % 5 ? "UN" : "KG";
        p["tipo"] = i % 50 ? "PRODUTO" : "SERVICO";
        p["categoria_id"] = 1 + i % 12;
        p["fornecedor_id"] = i % 6 ? Json(1 + i % 40) : Json();
        p["imagem_hash"] = i % 10 ? Json() : Json(std::string(64, "0123456789abcdef"[i % 16]));
        list.push_back(std::move(p));
    }
    Json data = Json::object();
    data["produtos"] = std::move(list);
    return make_reply(true, new_request_id(), "OK", data);
}

void bench_products_dump(int repeats)
{
    const Json reply = products_reply(20000);
    std::vector<double> ours, theirs, theirs_ascii;
    std::size_t bytes = 0;
    for (int r = 0; r < repeats + 1; ++r) {
        auto t0 = Clock::now();
        const std::string a = json_dump(reply);
        const double ta = micros_since(t0);
        t0 = Clock::now();
        const std::string b = reply.dump();
        const double tb = micros_since(t0);
        t0 = Clock::now();
        const std::string c = reply.dump(-1, ' ', true);
        const double tc = micros_since(t0);
        bytes = a.size();
        if (r > 0) {
            ours.push_back(ta);
            theirs.push_back(tb);
            theirs_ascii.push_back(tc);
        }
    }
    const double mo = median(ours), mt = median(theirs), ma = median(theirs_ascii);
    std::printf("(b) GET_PRODUCTS reply, 20000 products (%zu bytes): pdv::json_dump %.2f ms (median of %d)\n", bytes,
        mo / 1000, repeats);
    std::printf("    nlohmann dump():                 %.2f ms\n", mt / 1000);
    std::printf("    nlohmann dump(ensure_ascii):     %.2f ms\n", ma / 1000);
    std::printf(
        "    ratio json_dump/dump(): %.2f (target <= 1.00); json_dump/dump(ensure_ascii): %.2f\n", mo / mt, mo / ma);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int per_round = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    QTemporaryDir dir(QDir::tempPath() + "/pdv-bench-XXXXXX");
    // The processor's console lines go to an in-memory sink, as the log service takes them in the
    // application; the figures below are printed with stdio.
    NullBuffer sink;
    std::streambuf* old = std::cout.rdbuf(&sink);
    bench_write_frame(dir.path(), rounds, per_round);
    bench_products_dump(rounds);
    std::cout.rdbuf(old);
    return 0;
}
