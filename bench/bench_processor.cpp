// Request-processor benchmarks, each against its baseline in the same run, per repetition:
//  (a) one write through the processor (queue, its thread, own connection, BEGIN IMMEDIATE,
//      handler, audit row, processed-write row, commit, reply, event) against the same rows
//      inserted by a bare SQLite transaction on a kept-open connection, and on a fresh connection
//      per transaction (a file with no other connection, as a processor without its keeper);
//  (b) "GET_PRODUCTS" at 10,000 products through the processor, reply encoded as its frame,
//      against building the same JSON from a bare query on an open connection and encoding it;
//  (c) every read type at 1,000,000 sales and 100,000 products (the history by a day, a month,
//      all of it and searches without a period): its own time, and how long a terminal's write
//      that arrives while it runs waits (goal 100 ms);
//  (d) serialising a 20,000-product reply with pdv::json_dump against nlohmann-json's dump.
// Usage: bench_processor [rounds] [writes-per-round] [sales] [products]
#include "bench_stats.h"
#include "bench_support.h"

#include <future>
#include "core/json.h"
#include "core/password.h"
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
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <streambuf>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

// The terminal's signed-in user, with the stock screen's right.
const SignedInUser kStockClerk{1, "Estoquista", "estoque", "OPERADOR", "ESTOQUE"};

using bench::NullBuffer;

// Uses the steady clock, so a change of the system time can't distort a figure. Callers that
// report milliseconds divide by 1000.
double micros_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The handler for "ADD_PRODUCT" does just the product insert and hands back the new id. It neither
// opens nor commits a transaction, since that belongs to the processor's side of the measured
// cost. The columns match those of the bare insert.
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

// Passes the three codes that mean success: OK from most calls, ROW and DONE from sqlite3_step.
// Any other code prints the connection's message and ends the whole process, so callers need no
// error path of their own.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Each round times the three ways one after the other, so slow drift of the machine touches them
// alike. A round gives one sample per way, the mean over per_round writes.
void bench_write_frame(const QString& dir, int rounds, int per_round)
{
    const std::string frame_db = QDir(dir).filePath("frame.db").toStdString();
    const std::string bare_db = QDir(dir).filePath("bare.db").toStdString();
    {
        // The object lives only for this block. It leaves behind the tables that the inserts below
        // rely on, and its end comes before the measured connections open the file.
        Database a(QString::fromStdString(frame_db));
    }
    const std::string fresh_db = QDir(dir).filePath("fresh.db").toStdString();
    {
        Database b(QString::fromStdString(bare_db));
    }
    {
        Database c(QString::fromStdString(fresh_db));
    }

    // Declared before the processor that is given them: locals are destroyed in reverse order, so
    // the queue, the broadcaster and the bus outlive it.
    CommandQueue queue;
    EventBroadcaster broadcaster;
    PrincipalEventBus bus;
    HandlerTable table;
    // The table holds this one write, so the figure shows the cost of the path around a handler
    // and not of a heavy handler.
    table.add_write("ADD_PRODUCT", insert_product);
    CommandProcessor processor(frame_db, queue, broadcaster, nullptr, &bus, std::move(table));
    processor.start();

    sqlite3* bare = nullptr;
    check(sqlite3_open(bare_db.c_str(), &bare), bare, "open");
    // Makes a statement that meets a lock retry for up to 5 s before it fails with SQLITE_BUSY.
    sqlite3_busy_timeout(bare, 5000);
    check(sqlite3_exec(bare, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), bare, "wal");
    // SQLite keeps this setting per connection, not in the file, so fresh_write has to repeat it
    // on every connection it opens.
    check(sqlite3_exec(bare, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), bare, "fk");
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* audit = nullptr;
    // Both statements are prepared once and reused in all rounds, so the kept-open baseline
    // doesn't pay for parsing SQL on each write.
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
        // The journal mode is stored in the file, but synchronous belongs to a connection. The
        // value printed for the frame is therefore the one this Connection has.
        c.set_wal();
        std::printf("journal: frame=%s bare=wal, synchronous: frame=%lld bare=",
            c.scalar("PRAGMA journal_mode").as_text().c_str(), c.scalar("PRAGMA synchronous").as_int());
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(bare, "PRAGMA synchronous", -1, &s, nullptr);
        sqlite3_step(s);
        std::printf("%d\n", sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
    }

    // The same name and numbers as the bare inserts bind, so the row contents don't account for a
    // difference.
    Json payload = Json::object();
    payload["nome"] = "Caf\u00e9 Torrado 500g";
    payload["preco"] = 18.9;
    payload["estoque"] = 12.0;

    // One whole life of a connection: open, settings, transaction, close. seq only becomes the
    // audit row's referencia_id. All SQL is parsed anew on each call, which is part of what a
    // fresh connection costs.
    auto fresh_write = [&](long long seq) {
        sqlite3* db = nullptr;
        check(sqlite3_open(fresh_db.c_str(), &db), db, "open");
        sqlite3_busy_timeout(db, 5000);
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
        check(sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), db, "fk");
        // The explicit transaction puts both inserts under one commit. Without it each insert
        // would commit, and sync, by itself.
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
        // As the last connection to a WAL file, this close also checkpoints the log and deletes
        // it. That work falls inside the measured time.
        sqlite3_close(db);
    };

    std::vector<double> frame_us, bare_us, fresh_us;
    long long n = 0;
    for (int r = 0; r < rounds + 1; ++r) { // round 0 warms up and is not counted
        auto t0 = Clock::now();
        for (int i = 0; i < per_round; ++i) {
            // Through the queue to the processor's own thread, waiting for each reply.
            std::promise<void> done;
            // The callback holds references to done and refused, both local to this iteration.
            // That works because the wait below doesn't return before the callback has set the
            // promise.
            auto fut = done.get_future();
            std::string refused;
            // n keeps counting through all rounds, the warm-up included, so no two writes carry
            // the same request id.
            queue.push(
                "ADD_PRODUCT", payload, "CAIXA-01",
                [&done, &refused](const Json& reply) {
                    // Stored before set_value(), which makes it visible to the waiting thread. The
                    // exception is then thrown there and not on the processor's thread, so main()
                    // can catch it.
                    if (reply.value("status", "") != "ok")
                        refused = reply.value("message", json_dump(reply));
                    done.set_value();
                },
                "bench-" + std::to_string(n++), kStockClerk);
            fut.wait();
            if (!refused.empty())
                throw std::runtime_error("ADD_PRODUCT: " + refused);
        }
        const double f = micros_since(t0) / per_round;

        t0 = Clock::now();
        for (int i = 0; i < per_round; ++i) {
            check(sqlite3_exec(bare, "BEGIN", nullptr, nullptr, nullptr), bare, "begin");
            // A statement that has been stepped must be reset before it takes new bindings; on the
            // first pass the reset does nothing.
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, payload["nome"].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(ins, 2, 18.9);
            sqlite3_bind_double(ins, 3, 12.0);
            check(sqlite3_step(ins), bare, "insert");
            // Must be read before the audit insert, which would replace it with the id of the
            // audit row.
            const long long id = sqlite3_last_insert_rowid(bare);
            const std::string detalhes = "{\"produto_id\": " + std::to_string(id) + "}";
            sqlite3_reset(audit);
            sqlite3_bind_text(audit, 1, "ADD_PRODUCT", -1, SQLITE_STATIC);
            sqlite3_bind_text(audit, 2, "CAIXA-01", -1, SQLITE_STATIC);
            sqlite3_bind_int64(audit, 3, id);
            // SQLITE_TRANSIENT makes SQLite copy the text. The string dies at the end of this
            // iteration while the statement keeps its binding; the two literals above live as long
            // as the program and can be SQLITE_STATIC.
            sqlite3_bind_text(audit, 4, detalhes.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(audit), bare, "audit");
            check(sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr), bare, "commit");
        }
        const double b = micros_since(t0) / per_round;

        // A file of its own, with no other connection open, as the frame's file has none.
        t0 = Clock::now();
        // n has already moved past this round's ids: with 200 writes per round, round 0 passes 200
        // to 399. The numbers only fill a column, so later rounds may use them again.
        for (int i = 0; i < per_round; ++i)
            fresh_write(n + i);
        const double fr = micros_since(t0) / per_round;
        if (r > 0) {
            frame_us.push_back(f);
            bare_us.push_back(b);
            fresh_us.push_back(fr);
        }
    }
    // Statements go first, because sqlite3_close refuses with SQLITE_BUSY while any is still open.
    sqlite3_finalize(ins);
    sqlite3_finalize(audit);
    sqlite3_close(bare);

    bench::report("(a) one write through the request processor", "us/write", "bare transaction, kept-open connection",
        bare_us, "processor write", frame_us, "goal <= 3.5");
    bench::report("(a) one write through the request processor", "us/write", "bare transaction, fresh connection each",
        fresh_us, "processor write", frame_us, "goal <= 1.2");
}

// Builds the reply from the index alone, so each run serialises the same products apart from the
// request id. The remainders mix nulls, whole numbers, fractions and accented text, so the
// serialiser meets each kind of value in one reply.
Json products_reply(int count)
{
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        Json p = Json::object();
        p["id"] = i;
        p["nome"] = "Produto n\u00ba " + std::to_string(i) + (i % 3 ? " Feij\u00e3o Carioca 1kg" : " A\u00e7\u00facar");
        // Every fourth product has a null code; product 1 gets "7891000000001".
        p["codigo_barras"] = i % 4 ? Json("789" + std::to_string(1000000000 + i)) : Json();
        p["preco"] = 1.99 + (i % 500) * 0.37;
        // Every seventh stock is a fraction and the others are integers: product 7 has 2.5 + 7 =
        // 9.5, product 8 has 8.
        p["estoque"] = i % 7 ? Json(i % 120) : Json(2.5 + i % 9);
        p["custo"] = 0.8 + (i % 300) * 0.21;
        p["estoque_minimo"] = 5;
        p["unidade"] = i % 5 ? "UN" : "KG";
        p["tipo"] = i % 50 ? "PRODUTO" : "SERVICO";
        p["categoria_id"] = 1 + i % 12;
        p["fornecedor_id"] = i % 6 ? Json(1 + i % 40) : Json();
        // Only every tenth product has a hash, 64 times one hex digit: product 10 gets 64 letters
        // "a".
        p["imagem_hash"] = i % 10 ? Json() : Json(std::string(64, "0123456789abcdef"[i % 16]));
        list.push_back(std::move(p));
    }
    Json data = Json::object();
    data["produtos"] = std::move(list);
    return make_reply(true, new_request_id(), "OK", data);
}

void bench_products_dump(int repeats)
{
    // Built once outside the timing, so both serialisers work on the very same object.
    const Json reply = products_reply(20000);
    std::vector<double> ours, theirs;
    for (int r = 0; r < repeats + 1; ++r) {
        auto t0 = Clock::now();
        const std::string a = json_dump(reply);
        const double ta = micros_since(t0);
        t0 = Clock::now();
        // An indent of -1 gives compact output without line breaks, and the last argument escapes
        // non-ASCII characters.
        const std::string c = reply.dump(-1, ' ', true);
        const double tc = micros_since(t0);
        if (r > 0) {
            ours.push_back(ta / 1000);
            theirs.push_back(tc / 1000);
        }
    }
    bench::report("(d) serialising a 20,000-product reply", "ms", "nlohmann dump(ensure_ascii)", theirs,
        "pdv::json_dump", ours, "goal <= 1.0");
}

// Waits for one reply of the running processor; the reply is encoded as its frame on the
// processor thread, as the connection's writer would get it.
struct Waiter {
    // Guards the fields below: the callback writes them on the processor thread while wait() reads
    // them on the benchmark's.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string message; // of a reply that is not "ok"
    // Size of the encoded frame, or 0 if it was over the limit; bench_reads() uses the 0 to mark
    // such a reply.
    std::size_t bytes = 0;
    // Arms the Waiter for one reply and returns the callback for it. Call it once per request,
    // before the push, and follow it with wait() before arming again, since there is a single done
    // flag. The callback keeps a pointer to this object, which must outlive the reply.
    ReplyFn fn()
    {
        {
            std::lock_guard g(m);
            done = false;
        }
        return [this](const Json& reply) {
            // Encoding happens before the lock is taken and before done is set, so its time counts
            // towards the measured request. The frame itself is dropped and only its size kept.
            std::size_t size = 0;
            try {
                size = encode_frame(reply).size();
            } catch (const FrameTooLarge&) {
                size = 0; // over the frame limit: no terminal could receive it
            }
            std::lock_guard g(m);
            ok = reply.value("status", "") == "ok";
            if (!ok)
                message = reply.value("message", json_dump(reply));
            bytes = size;
            done = true;
            cv.notify_all();
        };
    }
    // The predicate also covers a reply that came before this call, which then returns at once. A
    // refused request becomes an exception carrying the reply's message, which ends the benchmark
    // through main().
    void wait()
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return done; });
        if (!ok)
            throw std::runtime_error(message);
    }
};

// Turns each row into an object keyed by column name. Values follow the type SQLite reports for
// each cell, not the column's declaration, so one column can yield integers in some rows and
// floats in others.
Json bare_rows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, "prep");
    const int n = sqlite3_column_count(st);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(sqlite3_column_name(st, i));
    Json list = Json::array();
    while (sqlite3_step(st) == SQLITE_ROW) {
        Json o = Json::object();
        for (int i = 0; i < n; ++i) {
            // Indexing with a new key creates a null, so a NULL cell needs no case of its own and
            // ends in the default branch.
            Json& v = o[names[std::size_t(i)]];
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                v = static_cast<long long>(sqlite3_column_int64(st, i));
                break;
            case SQLITE_FLOAT:
                v = sqlite3_column_double(st, i);
                break;
            case SQLITE_TEXT:
                // The text has to be copied, since SQLite's pointer is good only until the next
                // step.
                v = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                    std::size_t(sqlite3_column_bytes(st, i)));
                break;
            default:
                break;
            }
        }
        list.push_back(std::move(o));
    }
    sqlite3_finalize(st);
    return list;
}

void bench_get_products(const QString& dir, int repeats)
{
    const std::string path = QDir(dir).filePath("produtos.db").toStdString();
    {
        Database d(QString::fromStdString(path));
    }
    {
        Connection c(path);
        // The recursive query counts from 1 to 10,000 and inserts all products in one statement.
        // The CASE has no ELSE, so only every tenth product gets a 64-digit hash and the rest
        // NULL. Product 10 costs 1.99 + 10 * 0.37 = 5.69.
        c.execute_script(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000) "
            "INSERT INTO produtos (nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, tipo, "
            "categoria_id, imagem_hash, ativo) SELECT 'Produto n\u00ba ' || x || ' Feij\u00e3o Carioca 1kg', "
            "'789' || (1000000000 + x), 1.99 + (x % 500) * 0.37, x % 120, 0.8 + (x % 300) * 0.21, 5, 'UN', "
            "'PRODUTO', 1, CASE WHEN x % 10 = 0 THEN hex(randomblob(32)) END, 1 FROM n");
        // Other connections see the rows only after the commit, so it has to come before the
        // processor and the bare connection read the file.
        c.commit();
    }
    CommandQueue queue;
    EventBroadcaster broadcaster;
    // No handler table is passed, unlike in bench_write_frame(), so "GET_PRODUCTS" is answered by
    // what the processor brings along itself.
    CommandProcessor processor(path, queue, broadcaster);
    processor.start();
    sqlite3* bare = nullptr;
    check(sqlite3_open(path.c_str(), &bare), bare, "open");
    const char* sql = "SELECT id, nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, tipo, "
                      "categoria_id, fornecedor_id, imagem_hash FROM produtos WHERE ativo = 1 ORDER BY nome";
    Waiter w;
    std::vector<double> figure, baseline;
    std::size_t bytes = 0;
    for (int r = 0; r < repeats + 1; ++r) {
        // The figure runs from the push to the moment this thread wakes with the reply, so it
        // includes both thread switches, the query and the encoding.
        auto t0 = Clock::now();
        queue.push("GET_PRODUCTS", Json::object(), "CAIXA-01", w.fn());
        w.wait();
        const double f = micros_since(t0) / 1000;
        bytes = w.bytes;
        // The baseline does the same kinds of work on this thread: query, JSON, envelope and
        // frame, without the queue.
        t0 = Clock::now();
        Json data = Json::object();
        data["produtos"] = bare_rows(bare, sql);
        const std::string frame = encode_frame(make_reply(true, "bench", "OK", data));
        const double b = micros_since(t0) / 1000;
        // Gives the frame a use, so the compiler can't drop the encoding as dead work; an empty
        // frame would stop the run.
        if (frame.size() == 0)
            std::abort();
        if (r > 0) {
            figure.push_back(f);
            baseline.push_back(b);
        }
    }
    sqlite3_close(bare);
    std::printf("(b) reply of %zu bytes\n", bytes);
    bench::report("(b) GET_PRODUCTS, 10,000 products, reply encoded", "ms", "bare query + same JSON + frame", baseline,
        "through the request processor", figure, "goal <= 1.3");
}

// A shop of `sales` sales and `products` products: every read type through the running processor,
// its own time, and how long a signed-in terminal's write pushed right after the processor took
// the read waits for its reply (the read's hold on the writes), against the same write when idle.
void bench_reads(const QString& dir, int repeats, int sales, int products)
{
    const std::string path = QDir(dir).filePath("loja.db").toStdString();
    {
        Database d(QString::fromStdString(path));
    }
    // Id of the manager inserted below; the "VALIDAR_AUTORIZADOR" read names this user.
    long long gerente = 0;
    {
        Connection c(path);
        c.set_wal();
        c.execute_script("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
                         "INSERT INTO clientes (nome, saldo) SELECT 'Cliente ' || x, 0 FROM n");
        c.execute_script("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
                         "INSERT INTO fornecedores (nome_fantasia) SELECT 'Fornecedor ' || x FROM n");
        // Only the hash is stored. The plain text hashed here must match the "senha" sent in the
        // list of reads, or that request is refused and the benchmark stops.
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos) VALUES ('Gerente', 'gerente', ?, "
                  "'GERENTE', '*')",
            {hash_senha(QStringLiteral("4321")).toStdString()});
        gerente = c.last_insert_id();
        c.execute_script(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(products)
            + ") INSERT INTO produtos (nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, tipo, "
              "categoria_id, imagem_hash, ativo) SELECT 'Produto n\u00ba ' || x || ' Feij\u00e3o Carioca 1kg', "
              "'789' || (1000000000 + x), 1.99 + (x % 500) * 0.37, x % 120, 0.8 + (x % 300) * 0.21, 5, 'UN', "
              "'PRODUTO', 1, CASE WHEN x % 10 = 0 THEN hex(randomblob(32)) END, 1 FROM n");
        // Product 1 is the one the image read asks for. Random bytes give it a payload of 300,000
        // bytes.
        c.execute("UPDATE produtos SET imagem_blob = randomblob(300000) WHERE id = 1");
        // One sale every 30 s from 2025-01-01: about 2,900 a day, 86,000 a month.
        c.execute_script(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(sales)
            + ") INSERT INTO vendas (data_venda, total, desconto, cliente_id, operador_id, status, cancelada) "
              "SELECT datetime('2025-01-01 08:00:00', '+' || (x * 30) || ' seconds'), 5 + (x % 900) * 0.25, 0, "
              "CASE WHEN x % 3 = 0 THEN 1 + x % 200 END, NULL, CASE WHEN x % 50 = 0 THEN 'CANCELADA' ELSE "
              "'CONCLUIDA' END, CASE WHEN x % 50 = 0 THEN 1 ELSE 0 END FROM n");
        c.commit();
        // Gathers the statistics SQLite's planner uses to choose indexes, so it has to run after
        // the rows are in.
        c.execute_script("ANALYZE");
    }
    CommandQueue queue;
    EventBroadcaster broadcaster;
    CommandProcessor processor(path, queue, broadcaster);
    processor.start();
    const SignedInUser caixa{2, "Caixa", "caixa", "OPERADOR", "PDV"};
    // Two are needed because a read and a write are outstanding at the same time, and one Waiter
    // can hold only one reply.
    Waiter read_w, write_w;
    // Pushes one small write from a second terminal and returns the milliseconds until its reply.
    // It carries no request id, hence the nullopt.
    auto timed_write = [&] {
        const auto t0 = Clock::now();
        queue.push("LOG_PDV_OP", Json{{"tipo", "CANCELAMENTO_ITEM"}, {"descricao", "bench"}}, "CAIXA-02", write_w.fn(),
            std::nullopt, caixa);
        write_w.wait();
        return micros_since(t0) / 1000;
    };
    std::vector<double> idle;
    // The write in the condition runs on every pass, but the result of pass 0 is dropped as
    // warm-up.
    for (int r = 0; r < repeats + 1; ++r)
        if (const double t = timed_write(); r > 0)
            idle.push_back(t);
    const auto si = bench::spread(idle);
    std::printf(
        "(c) every read at %d sales and %d products (%d repetitions; min / median / max)\n", sales, products, repeats);
    std::printf("  %-44s %8s %8s %8s   %s\n", "read", "own ms", "", "", "a write behind it waits (max ms)");
    std::printf("  %-44s %8.2f %8.2f %8.2f\n", "(a write on an idle processor)", si.min, si.median, si.max);
    // One line of the printed table. The label tells apart entries that send the same action with
    // different payloads.
    struct Read {
        const char* label;
        const char* action;
        Json payload;
    };
    // The dated reads need enough sales to find anything. At one sale per 30 s from 08:00 on
    // January 1, June starts at sale 433,920, June 10 at 459,840, and June ends near 520,320. With
    // a smaller sales argument these periods are empty.
    const std::vector<Read> reads = {
        {"GET_PRODUCTS", "GET_PRODUCTS", Json::object()},
        {"GET_STOCK", "GET_STOCK", Json::object()},
        {"GET_STOCK, one product", "GET_STOCK", Json{{"produto_id", 5}}},
        {"GET_SUPPLIERS", "GET_SUPPLIERS", Json::object()},
        {"GET_CLIENTS", "GET_CLIENTS", Json::object()},
        {"GET_PRODUCT_IMAGE, 300 kB", "GET_PRODUCT_IMAGE", Json{{"produto_id", 1}}},
        {"GET_USERS", "GET_USERS", Json::object()},
        {"GET_CASH_STATUS", "GET_CASH_STATUS", Json::object()},
        {"GET_SETTINGS", "GET_SETTINGS", Json::object()},
        {"GET_AUTORIZADORES", "GET_AUTORIZADORES", Json::object()},
        {"VALIDAR_AUTORIZADOR", "VALIDAR_AUTORIZADOR", Json{{"autorizador_id", gerente}, {"senha", "4321"}}},
        {"GET_SALE_HISTORY, a day", "GET_SALE_HISTORY", Json{{"data_ini", "2025-06-10"}, {"data_fim", "2025-06-10"}}},
        {"GET_SALE_HISTORY, a month", "GET_SALE_HISTORY", Json{{"data_ini", "2025-06-01"}, {"data_fim", "2025-06-30"}}},
        {"GET_SALE_HISTORY, every sale", "GET_SALE_HISTORY", Json::object()},
        {"GET_SALE_HISTORY, search \"Cliente 17\"", "GET_SALE_HISTORY", Json{{"busca", "Cliente 17"}}},
        {"GET_SALE_HISTORY, search \"4567\"", "GET_SALE_HISTORY", Json{{"busca", "4567"}}},
        {"GET_SALE_HISTORY, search \"24,90\"", "GET_SALE_HISTORY", Json{{"busca", "24,90"}}},
        {"GET_SALE_HISTORY, search \"17\"", "GET_SALE_HISTORY", Json{{"busca", "17"}}},
    };
    double longest_hold = 0;
    for (const Read& rd : reads) {
        std::vector<double> own, held;
        // Each pass runs the read twice: alone for its own time, then with a write behind it. Pass
        // 0 warms up and isn't counted.
        for (int r = 0; r < repeats + 1; ++r) {
            auto t0 = Clock::now();
            queue.push(rd.action, rd.payload, "CAIXA-01", read_w.fn(), std::nullopt, caixa);
            read_w.wait();
            const double o = micros_since(t0) / 1000;
            // The same read again; once the processor has taken it, a write arrives.
            queue.push(rd.action, rd.payload, "CAIXA-01", read_w.fn(), std::nullopt, caixa);
            // An empty queue means the read has been taken, since nothing else is pushed
            // meanwhile. The write then waits for what is left of the read, not for its pickup.
            // Yielding instead of sleeping keeps the gap between the two short.
            while (queue.size() > 0)
                std::this_thread::yield();
            const double h = timed_write();
            // The read's reply has to be collected before read_w is armed again on the next pass.
            // It usually precedes the write's reply, and then this returns at once.
            read_w.wait();
            if (r > 0) {
                own.push_back(o);
                held.push_back(h);
            }
        }
        const auto so = bench::spread(own), sh = bench::spread(held);
        // Keeps the worst single wait over all reads and passes, because the goal is a limit and
        // not an average.
        longest_hold = std::max(longest_hold, sh.max);
        std::printf("  %-44s %8.2f %8.2f %8.2f   %8.2f%s\n", rd.label, so.min, so.median, so.max, sh.max,
            read_w.bytes == 0 ? "   (reply over the frame limit)" : "");
    }
    std::printf("  longest wait of a write behind any read: %.2f ms   goal <= 100 ms\n", longest_hold);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Flushes after every line even when stdout is a pipe or a file, so results show up as each
    // part ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Points Qt's standard writable locations at test folders, away from the user's own
    // application data.
    QStandardPaths::setTestModeEnabled(true);
    // atoi gives 0 for text that isn't a number, and the lower bound turns that into 1, so a
    // mistyped argument means one round, not none.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int per_round = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    QTemporaryDir dir(QDir::tempPath() + "/pdv-bench-XXXXXX");
    // The processor's console lines go to an in-memory sink, as the log service takes them in the
    // application; the figures below are printed with stdio.
    NullBuffer sink;
    // The old buffer must be put back on both ways out: sink is a local, and std::cout is still
    // flushed at program exit, after sink is gone.
    std::streambuf* old = std::cout.rdbuf(&sink);
    // The lower bounds keep small trial runs meaningful; with at least 100 products, ids 1 and 5
    // used by the reads exist.
    const int sales = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 1000000;
    const int products = argc > 4 ? std::max(100, std::atoi(argv[4])) : 100000;
    try {
        // The parts run one after another, each on database files of its own inside the temporary
        // folder. A refused request throws out of the part, which destroys its processor before
        // the handler below prints the message.
        bench_write_frame(dir.path(), rounds, per_round);
        bench_get_products(dir.path(), rounds);
        bench_reads(dir.path(), rounds, sales, products);
        bench_products_dump(rounds);
    } catch (const std::exception& e) {
        std::cout.rdbuf(old);
        std::fprintf(stderr, "bench_processor: a request failed: %s\n", e.what());
        return 1;
    }
    std::cout.rdbuf(old);
    return 0;
}
