// The request processor's queue, thread, dispatch and write frame, with handlers of the test's
// own: arrival order on one thread, repeated ids, unknown actions, a write that fails half way,
// the committed write's reply, audit row, lock file and events, and stopping.
#include "support/test_support.h"

#include "support/console_capture.h"
#include "support/processor_fixture.h"

#include "database/cash_lock.h"
#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/payload.h"
#include "processor/principal_event_bus.h"
#include "processor/routing_sets.h"
#include "processor/shared_settings.h"
#include "processor/write_handlers.h"

#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

// Tallies written by the handlers of test_table and read by the assertions. The handlers may run
// on the processor's threads while the test thread looks on, so the numbers are atomic and the two
// thread sets are guarded by m.
struct Counters {
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    // Callers now between enter and leave. A caller that finds it above 0 on entry adds to
    // overlap; writes_inside and write_overlap do the same for T_WRITE alone.
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::atomic<int> writes_inside{0};
    std::atomic<int> write_overlap{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    std::set<std::thread::id> write_threads;
    // T_BLOCK waits here until the gate opens.
    std::atomic<bool> blocked{false};
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool gate_open = false;
    // The flag is set under gate_m and T_BLOCK waits with a predicate on it, so a gate opened
    // before the handler starts waiting is not missed. It stays open for the rest of the Harness's
    // life.
    void open_gate()
    {
        {
            std::lock_guard g(gate_m);
            gate_open = true;
        }
        gate_cv.notify_all();
    }
};

// The name is bound as a parameter, while price and stock are fixed. The id is read back on the
// same connection, inside whatever transaction the handler is running in.
long long insert_product(Connection& c, const std::string& nome)
{
    c.execute("INSERT INTO produtos (nome, preco, estoque) VALUES (?, 1.5, 2)", {nome});
    return c.last_insert_id();
}

// Builds the table of handlers that a Harness gives its processor in place of the system's. The
// lambdas hold k by reference, so the Counters must outlive every processor built on the table;
// enter and leave are copied into each handler that uses them.
HandlerTable test_table(Counters& k)
{
    HandlerTable t;
    auto enter = [&k] {
        // fetch_add returns the value before the addition: the first caller in gets 0, and a
        // second one arriving before the first leaves gets 1 and is counted as an overlap.
        if (k.inside.fetch_add(1) != 0)
            k.overlap.fetch_add(1);
        std::lock_guard g(k.m);
        k.threads.insert(std::this_thread::get_id());
    };
    auto leave = [&k] { k.inside.fetch_sub(1); };

    // Returns n for all products and mine for those with the payload's nome, so a test can tell
    // which committed writes this read could see. The seq sent is echoed, or -1 without one.
    t.add_read("T_READ", [&k, enter, leave](HandlerContext& ctx) {
        enter();
        ++k.reads;
        HandlerResult r;
        r.message = "OK";
        r.data["n"] = ctx.conn.scalar("SELECT COUNT(*) FROM produtos").as_int();
        r.data["mine"] =
            ctx.conn.scalar("SELECT COUNT(*) FROM produtos WHERE nome = ?", {ctx.payload.value("nome", std::string())})
                .as_int();
        r.data["seq"] = ctx.payload.value("seq", Json(-1));
        leave();
        return r;
    });
    // Fails after opening its read transaction, as a read whose query throws half way.
    t.add_read("T_READ_FAILS_OPEN", [](HandlerContext& ctx) -> HandlerResult {
        // BEGIN alone takes no snapshot in SQLite; the SELECT after it does. The throw then leaves
        // both the transaction and its snapshot open on the connection, which
        // a_command_leaves_no_transaction_to_the_next relies on.
        ctx.conn.begin("BEGIN");
        ctx.conn.scalar("SELECT COUNT(*) FROM produtos");
        throw Refusal("Leitura interrompida.");
    });
    t.add_read("T_BLOCK", [&k](HandlerContext&) {
        // Set before the wait, so a test that sees blocked knows the read has been taken from the
        // queue and is holding its thread.
        k.blocked = true;
        std::unique_lock g(k.gate_m);
        k.gate_cv.wait_for(g, std::chrono::seconds(30), [&k] { return k.gate_open; }); // a failed test ends too
        return HandlerResult{};
    });
    t.add_write_with_event("T_WRITE", "ESTOQUE_ATUALIZADO", [&k, enter, leave](HandlerContext& ctx) {
        enter();
        if (k.writes_inside.fetch_add(1) != 0)
            k.write_overlap.fetch_add(1);
        {
            // A scope of its own frees k.m before the insert. Holding it longer would make other
            // handlers queue up in enter and hide the overlaps being counted.
            std::lock_guard g(k.m);
            k.write_threads.insert(std::this_thread::get_id());
        }
        ++k.writes;
        HandlerResult r;
        r.message = "Produto salvo.";
        // The keys put in data come back in the reply, in the event payload and in the audit row's
        // detalhes; committed_write_replies_audits_and_announces compares all three as text, so
        // their order here matters.
        r.data["produto_id"] = insert_product(ctx.conn, ctx.payload.value("nome", std::string("Item")));
        r.data["nome"] = ctx.payload.value("nome", std::string("Item"));
        r.data["seq"] = ctx.payload.value("seq", Json(-1));
        k.writes_inside.fetch_sub(1);
        leave();
        return r;
    });
    // Counts the run and inserts a row before refusing. The counter shows whether a repeated id
    // ran the handler again, and the row shows whether the refusal was rolled back.
    t.add_write_with_event("T_REFUSE_HALF", "ESTOQUE_ATUALIZADO", [&k](HandlerContext& ctx) -> HandlerResult {
        ++k.writes;
        insert_product(ctx.conn, "Meio");
        throw Refusal("Estoque insuficiente para Meio.");
    });
    t.add_write_with_event("T_DB_ERROR_HALF", "ESTOQUE_ATUALIZADO", [](HandlerContext& ctx) -> HandlerResult {
        insert_product(ctx.conn, "Meio");
        // No category 999 exists, so the foreign key check fails on this statement and the handler
        // ends by the exception, with the first product already inserted.
        ctx.conn.execute("INSERT INTO produtos (nome, preco, categoria_id) VALUES ('Orfao', 1, 999)");
        return {};
    });
    t.add_write_with_event("T_COMMIT_FAILS", "ESTOQUE_ATUALIZADO", [](HandlerContext& ctx) -> HandlerResult {
        // Foreign keys checked at COMMIT: the handler succeeds, the commit does not.
        ctx.conn.execute("PRAGMA defer_foreign_keys = ON");
        insert_product(ctx.conn, "Meio");
        ctx.conn.execute("INSERT INTO produtos (nome, preco, categoria_id) VALUES ('Orfao', 1, 999)");
        HandlerResult r;
        // A result key is set on purpose: the reply to the failed commit must not carry it, and
        // failing_write_leaves_nothing checks that just three fields come back.
        r.data["produto_id"] = 1;
        return r;
    });
    t.add_write_with_event("T_BAD_INPUT", "ESTOQUE_ATUALIZADO", [](HandlerContext& ctx) -> HandlerResult {
        // The insert comes before the payload check, so each row of bad input also proves that
        // work already done is undone.
        insert_product(ctx.conn, "Meio");
        const double preco = payload::require_real(ctx.payload, "preco");
        ctx.conn.execute("UPDATE produtos SET preco = ?", {preco});
        return {};
    });
    // The write that write_without_event_and_without_reply_fn runs to see the product and the
    // audit row stored while the local bus stays quiet.
    t.add_write_with_event("T_SILENT", "", [](HandlerContext& ctx) {
        insert_product(ctx.conn, "Silencioso");
        return HandlerResult{};
    });
    // Cash writes with the result keys the lock-file step reads.
    t.add_write("OPEN_CASH", [](HandlerContext& ctx) {
        ctx.conn.execute("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (50, 'ABERTO')");
        HandlerResult r;
        r.message = "Caixa aberto.";
        r.data["sessao_id"] = ctx.conn.last_insert_id();
        // Overrides the real session id with whatever the payload gives.
        // failing_lock_step_keeps_the_commit sends "abc", so the database work succeeds and the
        // lock step after it fails.
        if (ctx.payload.contains("sessao_id_resultado")) // a result the lock step cannot use
            r.data["sessao_id"] = ctx.payload["sessao_id_resultado"];
        return r;
    });
    // The UPDATE may touch no row and still succeeds, so the close can be tested on a database
    // without a session. The id in the result is fixed at 1.
    t.add_write("CLOSE_CASH", [](HandlerContext& ctx) {
        ctx.conn.execute("UPDATE caixa_sessoes SET status = 'FECHADO'");
        HandlerResult r;
        r.data["sessao_id"] = 1;
        return r;
    });
    t.add_write(
        "RECOVER_CASH",
        [](HandlerContext& ctx) {
            ctx.conn.execute("UPDATE caixa_sessoes SET status = 'FECHADO'");
            HandlerResult r;
            r.data["sessao_id"] = 1;
            const bool abrir = ctx.payload.value("abrir_nova", false);
            r.data["abriu_nova"] = abrir;
            // The second session and its two result keys exist just when abrir_nova is true. In a
            // fresh database the new row gets id 1, the same as the fixed sessao_id, and the
            // reopened lock record is expected to show 1.
            if (abrir) {
                ctx.conn.execute("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (10, 'ABERTO')");
                r.data["nova_sessao_id"] = ctx.conn.last_insert_id();
                r.data["operador_id_novo"] = ctx.payload.value("operador_id_novo", Json());
            }
            return r;
        },
        true);
    return t;
}

// One processor with everything it needs, on a database of its own. A test either calls run, which
// handles a command on the calling thread, or starts the processor and pushes to queue, which
// exercises the threads and the ordering.
struct Harness {
    explicit Harness(std::chrono::milliseconds send_timeout = SEND_TIMEOUT)
        : db("proc")
        , broadcaster(send_timeout)
        , processor(db.path(), queue, broadcaster, &settings, &bus, test_table(k))
    {
        // User 7 is the operator whose name the cash lock tests expect to find in the lock file.
        db.exec("INSERT INTO usuarios (id, nome, usuario, senha, funcao) VALUES (7, 'Jo\u00e3o Caixa', 'joao', 'x', "
                "'OPERADOR');");
    }
    // Dispatches synchronously on the test thread.
    Json run(const std::string& action, const Json& payload, const std::string& id,
        const std::string& terminal = "CAIXA-01", std::optional<SignedInUser> op = std::nullopt)
    {
        // The reply function writes to this local by reference, which holds because _dispatch has
        // finished with the command when it returns. The queue is bypassed, so run shows nothing
        // about ordering. The reply stays null if none is sent.
        Json reply;
        Command c;
        c.id = id;
        c.action = action;
        c.payload = payload;
        c.terminal_id = terminal;
        c.reply_fn = [&reply](const Json& r) { reply = r; };
        c.operador = std::move(op);
        processor._dispatch(std::move(c));
        return reply;
    }
    // Member order matters. The processor is built from all the members above it, so it must be
    // declared last: it is then constructed after them and destroyed before them.
    ShopDb db;
    Counters k;
    CommandQueue queue;
    EventBroadcaster broadcaster;
    SharedSettings settings{json_parse(R"({"modo_caixa_ativo": true})")};
    PrincipalEventBus bus;
    CommandProcessor processor;
};

// Comparing replies as text checks the order of their keys and the exact form of the values, which
// a comparison of JSON values may let pass. A mismatch is also printed readably.
QString dump(const Json& j)
{
    return QString::fromStdString(json_dump(j));
}

std::string lock_text()
{
    QFile f(cash_lock::_path());
    if (!f.open(QIODevice::ReadOnly))
        return "<none>";
    return f.readAll().toStdString();
}

} // namespace

// Each slot is one test, and a slot ending in _data supplies the rows for the slot of the same
// name. Tests build their own Harness, so the database, queue, counters and bus start afresh; the
// cash lock file lies outside it and is cleared by init.
class TestCommandProcessor : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before each test function and each data row. Without it, a lock file left
    // by one row would be taken by the next for its own.
    void init() { cash_lock::remove(); }

    void routing_sets_match_the_vocabulary()
    {
        // The sizes are pinned so that an action added to or dropped from a set fails here until
        // the change is made knowingly. The loop below keeps the two sets disjoint.
        QCOMPARE(read_actions().size(), std::size_t(11));
        QCOMPARE(write_actions().size(), std::size_t(18));
        for (const auto& a : read_actions())
            QVERIFY(!write_actions().count(a));
        // The system table serves every read; every write name it holds is a write with its event.
        HandlerTable t;
        register_reads(t);
        register_all_writes(t);
        for (const auto& a : read_actions()) {
            QVERIFY2(t.find(a) && t.find(a)->kind == HandlerEntry::Kind::Read, a.c_str());
        }
        for (const auto& a : write_actions()) {
            // A write name missing from the table is passed over, while a missing read fails the
            // loop above. The writes that are present must carry the event that event_for_action
            // gives.
            if (const HandlerEntry* e = t.find(a)) {
                QVERIFY2(e->kind == HandlerEntry::Kind::Write, a.c_str());
                QCOMPARE(e->event, event_for_action(a));
            }
        }
        QCOMPARE(event_for_action("FINALIZE_SALE"), std::string("VENDA_REALIZADA"));
        // A name without an event of its own falls back to the name with _OK added.
        QCOMPARE(event_for_action("XYZ"), std::string("XYZ_OK"));
        // The table already holds the reads at this point, so adding one again must throw instead
        // of quietly replacing its handler.
        QVERIFY_THROWS_EXCEPTION(
            std::logic_error, t.add_read("GET_PRODUCTS", [](HandlerContext&) { return HandlerResult{}; }));
    }

    // A sender that pipelines many reads does not hold back another's write, and reads take
    // turns by sender; each sender's own commands keep their order.
    void queue_serves_writes_first_and_senders_in_turn()
    {
        // No processor takes part: the test calls get itself, so the order seen is the queue's own
        // choice. The last argument of push names the connection, and turns are taken by it.
        CommandQueue q;
        for (int i = 0; i < 50; ++i)
            q.push("GET_PRODUCTS", Json{{"n", i}}, "LEITOR", {}, std::nullopt, std::nullopt, "tcp#1");
        for (int i = 0; i < 3; ++i)
            q.push("GET_CLIENTS", Json{{"n", i}}, "OUTRO", {}, std::nullopt, std::nullopt, "tcp#2");
        q.push("GET_STOCK", Json::object(), "CAIXA", {}, std::nullopt, std::nullopt, "tcp#3");
        q.push("FINALIZE_SALE", Json::object(), "CAIXA", {}, std::nullopt, std::nullopt, "tcp#3");
        std::vector<std::string> order;
        // Takes 8 of the 55 queued commands. The first round serves tcp#1, tcp#2 and tcp#3's read;
        // that read uncovers the write, which goes next although it was pushed last. Then tcp#1
        // and tcp#2 alternate until tcp#2's three reads are used up.
        for (int i = 0; i < 8; ++i)
            order.push_back(q.get()->connection);
        // tcp#3's read goes first only because its write is behind it in its own order.
        QCOMPARE(
            order, (std::vector<std::string>{"tcp#1", "tcp#2", "tcp#3", "tcp#3", "tcp#1", "tcp#2", "tcp#1", "tcp#2"}));
        // tcp#1 has had n = 0, 1 and 2 served by now. The 47 left must come out with n rising up
        // to 49, and a get with no waiting time ends the loop once the queue is empty.
        int last = -1;
        while (auto c = q.get(std::chrono::milliseconds(0))) {
            if (c->connection == "tcp#1") {
                QVERIFY(c->payload["n"].get<int>() > last);
                last = c->payload["n"].get<int>();
            }
        }
        QCOMPARE(last, 49);
    }

    void queue_items_and_ids()
    {
        CommandQueue q;
        // The id returned by push is the one the command carries: a given id is kept, while a
        // missing or empty one is replaced by a new 36-character id, different each time.
        const std::string given = q.push("A", Json::object(), "T1", {}, std::string("abc"));
        const std::string fresh = q.push("B", Json::object());
        const std::string empty_given = q.push("C", Json::object(), "T2", {}, std::string(""));
        QCOMPARE(given, std::string("abc"));
        QCOMPARE(fresh.size(), std::size_t(36));
        QCOMPARE(empty_given.size(), std::size_t(36));
        QVERIFY(fresh != empty_given);
        QCOMPARE(q.size(), std::size_t(3));
        auto a = q.get();
        QCOMPARE(a->action, std::string("A"));
        QCOMPARE(a->terminal_id, std::string("T1"));
        // B was pushed without a terminal, so it takes the default name.
        QCOMPARE(q.get()->terminal_id, std::string("PRINCIPAL"));
        QCOMPARE(q.get()->id, empty_given);
        const auto t0 = std::chrono::steady_clock::now();
        // An empty queue must hold the caller for the timeout and then return nothing. The check
        // accepts 45 ms for the 50 ms asked, leaving room for timer rounding.
        QVERIFY(!q.get(std::chrono::milliseconds(50)));
        QVERIFY(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(45));
    }

    // Many producers: each producer's replies come in its order and each of its reads sees its
    // earlier writes; every write runs and is answered on one thread that is none of the producers,
    // and no two writes ever overlap (reads run beside them on the readers).
    void dispatch_order_on_one_thread()
    {
        Harness h;
        // Guards all the records below, which the producers fill on pushing and the reply
        // functions fill from the processor's threads.
        std::mutex m;
        std::vector<std::string> pushed, replied;
        std::set<std::thread::id> reply_threads;
        std::map<std::string, int> writes_before; // a read's id -> its producer's writes pushed before it
        std::map<std::string, long long> seen_by_read;
        std::atomic<int> done{0};
        constexpr int kProducers = 4, kEach = 40;
        std::vector<std::string> ids_of[kProducers];
        h.processor.start();
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i) {
                    Json payload = Json::object();
                    // Unique across producers: producer 2's sixth command, i = 5, carries 2005.
                    // The nome is shared by one producer's commands, so mine in a T_READ reply
                    // counts that producer's products and no others.
                    payload["seq"] = p * 1000 + i;
                    payload["nome"] = "P" + std::to_string(p);
                    // Of the 40 commands a producer sends, 14 are reads (i = 0, 3, ... 39) and 26
                    // are writes, 104 writes over the four producers.
                    const bool read = i % 3 == 0;
                    auto fn = [&, read](const Json& r) {
                        std::lock_guard g(m);
                        replied.push_back(r["id"].get<std::string>());
                        if (read)
                            seen_by_read[replied.back()] = r["mine"].get<long long>();
                        else
                            reply_threads.insert(std::this_thread::get_id());
                        // Counted last and still under m, so when done reaches the total every
                        // record of every reply is complete.
                        ++done;
                    };
                    // Held across the push as well. A reply may come back at once on another
                    // thread, and its function must wait here until the id has been recorded.
                    std::lock_guard g(m); // the push order is the order recorded here
                    pushed.push_back(h.queue.push(read ? "T_READ" : "T_WRITE", payload, "T" + std::to_string(p), fn));
                    ids_of[p].push_back(pushed.back());
                    if (read)
                        writes_before[pushed.back()] = i - (i + 2) / 3;
                }
            });
        }
        for (auto& t : producers)
            t.join();
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), kProducers * kEach, 20000);
        QCOMPARE(replied.size(), pushed.size());
        // Keeps just one producer's ids, in the order given. Order is promised within a producer;
        // replies of different producers may interleave freely, so the whole lists are not
        // compared.
        auto by_producer = [&](const std::vector<std::string>& ids, int p) {
            std::vector<std::string> out;
            for (const std::string& id : ids)
                if (std::find(ids_of[p].begin(), ids_of[p].end(), id) != ids_of[p].end())
                    out.push_back(id);
            return out;
        };
        for (int p = 0; p < kProducers; ++p)
            QCOMPARE(by_producer(replied, p), ids_of[p]);
        for (const auto& [id, before] : writes_before)
            QVERIFY2(seen_by_read.at(id) >= before, id.c_str());
        QCOMPARE(reply_threads.size(), std::size_t(1));
        QCOMPARE(h.k.write_threads.size(), std::size_t(1));
        QCOMPARE(*h.k.write_threads.begin(), *reply_threads.begin());
        for (auto& t : producers)
            QVERIFY(*reply_threads.begin() != t.get_id());
        QCOMPARE(h.k.write_overlap.load(), 0);
        // Each run of the write handler must have left one product and one audit row, so nothing
        // was lost or stored twice under load.
        QCOMPARE(h.db.count("produtos"), (long long)h.k.writes.load());
        QCOMPARE(h.db.count("log_auditoria"), (long long)h.k.writes.load());
    }

    // A read that runs long never holds another sender's write; its own sender's next command
    // waits for its reply, and a pause waits for it to end.
    void long_read_holds_no_write()
    {
        Harness h;
        h.processor.start();
        std::mutex m;
        std::vector<std::string> order;
        // Makes a reply function that records its label; the label is copied into it because the
        // function outlives the call. The order of the labels is the order of the replies.
        auto note = [&](const std::string& what) {
            return [&, what](const Json&) {
                std::lock_guard g(m);
                order.push_back(what);
            };
        };
        auto answered = [&](const std::string& what) {
            std::lock_guard g(m);
            return std::find(order.begin(), order.end(), what) != order.end();
        };
        h.queue.push("T_BLOCK", Json::object(), "A", note("A read"));
        // Nothing else is pushed until the read is known to be running. Otherwise B's commands
        // might be served before it and prove nothing.
        QTRY_VERIFY(h.k.blocked.load());
        h.queue.push("T_WRITE", Json{{"nome", "A1"}}, "A", note("A write"));
        h.queue.push("T_WRITE", Json{{"nome", "B1"}}, "B", note("B write"));
        h.queue.push("T_READ", Json{{"nome", "B1"}}, "B", note("B read"));
        QTRY_VERIFY(answered("B write"));
        QTRY_VERIFY(answered("B read"));
        // A's write was queued before B's two commands, yet both of those are answered. It is held
        // back by its own sender's open read, not by a lack of a free writer.
        QVERIFY(!answered("A write"));

        std::atomic<bool> paused{false};
        // pause blocks its caller until the running read ends, so it needs a thread of its own; on
        // the test thread the gate could never be opened.
        std::thread pauser([&] {
            h.processor.pause("pausa");
            paused = true;
        });
        QTest::qWait(100);
        QVERIFY(!paused.load());
        // Must come before the join, since the pause is waiting for this read. Right after the
        // join the read's reply has to be there already, which is why that check does not poll.
        h.k.open_gate();
        pauser.join();
        QVERIFY(answered("A read"));
        h.processor.resume();
        QTRY_VERIFY(answered("A write"));
        std::lock_guard g(m);
        QCOMPARE(
            std::find(order.begin(), order.end(), "A read") < std::find(order.begin(), order.end(), "A write"), true);
    }

    void repeated_id_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        // Handler runs expected over two sends of the same command, reads and writes added
        // together. An unknown action has no handler to run, hence 0.
        QTest::addColumn<int>("executions");
        QTest::addColumn<bool>("same_reply");
        QTest::newRow("write ok: stored reply with result keys") << "T_WRITE"
                                                                 << R"({"nome": "Uva"})" << 1 << true;
        QTest::newRow("write refused: stored error") << "T_REFUSE_HALF"
                                                     << "{}" << 1 << true;
        QTest::newRow("unknown action: stored error") << "NOPE"
                                                      << "{}" << 0 << true;
        QTest::newRow("read: executed again") << "T_READ"
                                              << "{}" << 2 << true;
    }
    void repeated_id()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(int, executions);
        QFETCH(bool, same_reply);
        Harness h;
        ConsoleCapture cap;
        const Json p = json_parse(payload.toStdString());
        const Json first = h.run(action.toStdString(), p, "dup-0001-xyz");
        const Json second = h.run(action.toStdString(), p, "dup-0001-xyz");
        // The data row tells whether the second send may run the handler. T_READ runs twice and
        // still gives equal replies, because nothing changes between the two.
        QCOMPARE(h.k.writes.load() + h.k.reads.load(), executions);
        if (same_reply)
            QCOMPARE(dump(second), dump(first));
        const bool is_read = action == "T_READ";
        // The console shows the first eight characters of an id, so dup-0001-xyz appears as
        // dup-0001. Just the second send of a remembered command is logged as a duplicate.
        QCOMPARE(cap.count("[PROCESSOR] [dup-0001] Duplicado ignorado."), is_read ? 0 : 1);
        QCOMPARE(second["id"].get<std::string>(), std::string("dup-0001-xyz"));
        if (action == "T_WRITE") {
            QCOMPARE(h.db.count("produtos"), 1LL);
            QCOMPARE(h.db.count("log_auditoria"), 1LL);
            QVERIFY(second.contains("produto_id"));
        }
    }

    // A committed write's id is kept in the database with its reply: it survives a restart,
    // cannot be pushed out by another terminal's refused writes, and is never run again under
    // another terminal id (another payload under it is refused).
    void committed_write_ids_survive_restart_and_flooding()
    {
        auto h = std::make_unique<Harness>();
        const Json first = h->run("T_WRITE", Json{{"nome", "Uva"}}, "venda-vitima", "CAIXA-01");
        QCOMPARE(first["status"].get<std::string>(), std::string("ok"));
        // 501 refused writes of another terminal, then of the victim itself.
        for (int i = 0; i <= 500; ++i)
            h->run("T_REFUSE_HALF", Json::object(), "flood-" + std::to_string(i), "INTRUSO");
        for (int i = 0; i <= 500; ++i)
            h->run("T_REFUSE_HALF", Json::object(), "own-" + std::to_string(i), "CAIXA-01");
        QVERIFY(h->processor.remembered_ids() <= CommandProcessor::kMaxProcessedIds);
        // The flood must not have cost the committed write its reply: the resend has to give the
        // very same text as the first send.
        QCOMPARE(dump(h->run("T_WRITE", Json{{"nome", "Uva"}}, "venda-vitima", "CAIXA-01")), dump(first));

        // Another terminal under the victim's id and another payload: refused, nothing run.
        const Json other = h->run("T_WRITE", Json{{"nome", "Pera"}}, "venda-vitima", "CAIXA-02");
        QCOMPARE(other["message"], Json(CommandProcessor::kMsgIdJaUsado));
        QCOMPARE(h->db.scalar("SELECT COUNT(*) FROM produtos WHERE nome = 'Pera'").as_int(), 0LL);

        // A new processor on the same file (a restart) answers the resend from the database.
        const std::string path = h->db.path();
        h->processor.stop();
        h->processor.wait();
        // The second processor has its own queue and broadcaster and no memory of earlier ids, so
        // an identical reply can come only from the database file. It works without settings or an
        // event bus.
        CommandQueue q2;
        EventBroadcaster b2;
        CommandProcessor again(path, q2, b2, nullptr, nullptr, test_table(h->k));
        Json resent;
        Command c;
        c.id = "venda-vitima";
        c.action = "T_WRITE";
        c.payload = Json{{"nome", "Uva"}};
        c.terminal_id = "CAIXA-01";
        c.reply_fn = [&resent](const Json& r) { resent = r; };
        again._dispatch(std::move(c));
        QCOMPARE(dump(resent), dump(first));
        QCOMPARE(h->db.scalar("SELECT COUNT(*) FROM produtos WHERE nome = 'Uva'").as_int(), 1LL);
    }

    // Ids are kept 7 days: an older one is dropped and its command runs again.
    void committed_write_ids_expire_after_seven_days()
    {
        Harness h;
        // Seeds one reply 8 days old and one 6 days old, on either side of the limit. Their
        // messages differ from the handler's "Produto salvo.", so the text of a reply tells
        // whether it was stored or freshly made.
        h.db.exec("INSERT INTO comandos_processados (terminal_id, cmd_id, resposta, data_hora) VALUES "
                  "('CAIXA-01', 'velho', '{\"status\": \"ok\", \"id\": \"velho\", \"message\": \"OK\"}', "
                  "datetime('now', 'localtime', '-8 days')),"
                  "('CAIXA-01', 'recente', '{\"status\": \"ok\", \"id\": \"recente\", \"message\": \"Antigo\"}', "
                  "datetime('now', 'localtime', '-6 days'));");
        QCOMPARE(h.run("T_WRITE", Json::object(), "recente")["message"].get<std::string>(), std::string("Antigo"));
        QCOMPARE(
            h.run("T_WRITE", Json::object(), "velho")["message"].get<std::string>(), std::string("Produto salvo."));
        // One run for two commands: "recente" was answered from its row, "velho" ran. The single
        // row left for "velho" is the new one in place of the expired one.
        QCOMPARE(h.k.writes.load(), 1);
        QCOMPARE(h.db.scalar("SELECT COUNT(*) FROM comandos_processados WHERE cmd_id = 'velho'").as_int(), 1LL);
    }

    // Texts of a write are bounded per field; a longer one is refused and nothing is stored.
    void long_texts_are_refused_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name of 300") << QString::fromStdString(Json{{"nome", std::string(300, 'a')}}.dump()) << true;
        QTest::newRow("name of 301") << QString::fromStdString(Json{{"nome", std::string(301, 'a')}}.dump()) << false;
        // Each of these letters takes two bytes in UTF-8, so the text is 600 bytes long. Accepting
        // it shows that the limit of 300 counts characters, not bytes.
        QTest::newRow("accented name of 300 letters") << QString::fromStdString(Json{
            {"nome", [] {
                 std::string t;
                 for (int i = 0; i < 300; ++i)
                     t += "\u00e7";
                 return t;
             }()}}.dump()) << true;
        QTest::newRow("10 MB name") << QString::fromStdString(Json{{"nome", std::string(10 << 20, 'x')}}.dump())
                                    << false;
        // The limit depends on the field: 2000 characters pass here, where nome stops at 300.
        QTest::newRow("notes of 2000") << QString::fromStdString(Json{{"observacoes", std::string(2000, 'n')}}.dump())
                                       << true;
        // The text sits in an object inside an array, so the check has to go down through the
        // whole payload and not just its top level.
        QTest::newRow("nested text too long")
            << QString::fromStdString(Json{{"itens", Json::array({Json{{"tipo", std::string(400, 't')}}})}}.dump())
            << false;
    }
    void long_texts_are_refused()
    {
        QFETCH(QString, payload);
        QFETCH(bool, accepted);
        Harness h;
        const Json r = h.run("T_WRITE", json_parse(payload.toStdString()), "long-1");
        QCOMPARE(r["status"].get<std::string>(), std::string(accepted ? "ok" : "error"));
        QCOMPARE(h.db.count("produtos"), accepted ? 1LL : 0LL);
        if (!accepted)
            QVERIFY(r["message"].get<std::string>().rfind("Texto longo demais em ", 0) == 0);
    }

    // A transaction that SQLite rolled back by itself inside the (absorbed) audit insert is a
    // failure: no "ok", no event, no lock file, nothing stored.
    void transaction_rolled_back_by_sqlite_is_a_failure()
    {
        Harness h;
        auto link = make_link();
        h.broadcaster.register_terminal("CAIXA-01", link.server);
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        // RAISE(ROLLBACK) ends the whole transaction, not just the statement, so the session row
        // is already gone when the audit error is absorbed. Replying "ok" then would announce a
        // write that does not exist.
        h.db.exec("CREATE TRIGGER desfaz BEFORE INSERT ON log_auditoria BEGIN SELECT RAISE(ROLLBACK, 'disco cheio'); "
                  "END;");
        // OPEN_CASH is used because, once committed, it would also leave a lock file and an event,
        // so each of those effects can be seen to be absent.
        const Json r = h.run("OPEN_CASH", Json::object(), "rollback-1");
        QCOMPARE(r["status"].get<std::string>(), std::string("error"));
        QCOMPARE(h.db.count("caixa_sessoes"), 0LL);
        QCOMPARE(h.db.count("comandos_processados"), 0LL);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(lock_text(), std::string("<none>"));
        // A null value means that no frame arrived within the 300 ms.
        QCOMPARE(next_frame(*link.client, 300), Json());
    }

    void unknown_and_malformed_commands_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        // Action names are matched by exact case: T_READ is in the table, t_read is not.
        QTest::newRow("lower-case read") << "t_read"
                                         << "{}" << QString::fromUtf8("Ação desconhecida: t_read");
        QTest::newRow("empty action") << ""
                                      << "{}" << QString::fromUtf8("Ação desconhecida: ");
        QTest::newRow("station-server action") << "HANDSHAKE"
                                               << "{}" << QString::fromUtf8("Ação desconhecida: HANDSHAKE");
        QTest::newRow("payload array") << "T_WRITE"
                                       << "[1]"
                                       << QString::fromUtf8(
                                              "Dados da requisição inválidos: o payload deve ser um objeto.");
        QTest::newRow("payload text") << "T_READ"
                                      << "\"x\""
                                      << QString::fromUtf8(
                                             "Dados da requisição inválidos: o payload deve ser um objeto.");
    }
    void unknown_and_malformed_commands()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, message);
        Harness h;
        const Json r = h.run(action.toStdString(), json_parse(payload.toStdString()), "u-1");
        // The whole reply is compared, so an extra key would fail as well. The next two checks
        // show that no handler ran for a payload that is not an object, for reads and writes
        // alike.
        QCOMPARE(dump(r), dump(make_reply(false, "u-1", message.toStdString())));
        QCOMPARE(h.k.writes.load() + h.k.reads.load(), 0);
        QCOMPARE(h.db.count("produtos"), 0LL);
    }

    // A write that fails after it has written: nothing of it stays, no audit row, the lock
    // file is untouched, no event reaches a terminal or the local bus.
    void failing_write_leaves_nothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message_start");
        QTest::newRow("refusal") << "T_REFUSE_HALF"
                                 << "{}"
                                 << "Estoque insuficiente para Meio.";
        QTest::newRow("database error") << "T_DB_ERROR_HALF"
                                        << "{}"
                                        << "FOREIGN KEY constraint failed";
        QTest::newRow("commit fails") << "T_COMMIT_FAILS"
                                      << "{}"
                                      << "FOREIGN KEY constraint failed";
        QTest::newRow("text for a number")
            << "T_BAD_INPUT"
            << R"({"preco": "abc"})" << QString::fromUtf8("Valor inválido para preco: \"abc\"");
        // A finite number that a double can hold, yet beyond the range accepted for a value, so it
        // gets a message of its own instead of the one for an invalid value.
        QTest::newRow("huge number") << "T_BAD_INPUT"
                                     << R"({"preco": 1e300})" << QString::fromUtf8("Valor fora do limite para preco");
        QTest::newRow("missing key") << "T_BAD_INPUT"
                                     << "{}" << QString::fromUtf8("Campo obrigatório ausente: preco.");
        QTest::newRow("wrong type") << "T_BAD_INPUT"
                                    << R"({"preco": [1]})" << QString::fromUtf8("Valor inválido para preco: [1]");
        // The payload column holds a marker, not JSON; the test body turns it into the real
        // number.
        QTest::newRow("NaN from the station's own screens") << "T_BAD_INPUT"
                                                            << "nan" << QString::fromUtf8("Valor inválido para preco");
        QTest::newRow("infinity") << "T_BAD_INPUT"
                                  << "inf" << QString::fromUtf8("Valor inválido para preco");
        // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one. It must be
        // refused as out of range and not wrap round to a negative value.
        QTest::newRow("unsigned overflow")
            << "T_BAD_INPUT"
            << R"({"preco": 18446744073709551615})" << QString::fromUtf8("Valor fora do limite para preco");
    }
    void failing_write_leaves_nothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, message_start);
        Harness h;
        auto link = make_link();
        h.broadcaster.register_terminal("CAIXA-01", link.server);
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        // A lock file with known content is put in place first, so the comparison after the
        // failure would notice a removal as well as a rewrite.
        cash_lock::write(3, 7, "Antes");
        const std::string lock_before = lock_text();
        ConsoleCapture cap;

        Json p = Json::object();
        if (payload == "nan" || payload == "inf") // not expressible in JSON text; push_local can carry them
            p["preco"] = payload == "nan" ? std::nan("") : HUGE_VAL;
        else
            p = json_parse(payload.toStdString());
        const Json r = h.run(action.toStdString(), p, "fail-123456");
        QCOMPARE(r["status"].get<std::string>(), std::string("error"));
        QVERIFY2(QString::fromStdString(r["message"].get<std::string>()).startsWith(message_start),
            r["message"].get<std::string>().c_str());
        // Just status, id and message. T_COMMIT_FAILS had set produto_id before its commit failed,
        // and that must not reach the sender.
        QCOMPARE(r.size(), std::size_t(3)); // no result keys
        QCOMPARE(h.db.count("produtos"), 0LL);
        QCOMPARE(h.db.count("log_auditoria"), 0LL);
        QCOMPARE(lock_text(), lock_before);
        QCOMPARE(spy.count(), 0);
        QVERIFY(next_frame(*link.client, 200).is_null());
        QVERIFY(cap.contains("[PROCESSOR] [fail-123] ❌ " + action.toStdString() + " — ERRO: "));

        // The processor goes on: a later write commits and is announced.
        const Json ok = h.run("T_WRITE", json_parse(R"({"nome": "Depois"})"), "after-1");
        QCOMPARE(ok["status"].get<std::string>(), std::string("ok"));
        QCOMPARE(h.db.count("produtos"), 1LL);
        QCOMPARE(spy.count(), 1);
    }

    void committed_write_replies_audits_and_announces()
    {
        Harness h;
        auto a = make_link();
        auto b = make_link();
        h.broadcaster.register_terminal("CAIXA-01", a.server);
        h.broadcaster.register_terminal("CAIXA-02", b.server);
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        ConsoleCapture cap;

        const Json r = h.run("T_WRITE", json_parse(R"({"nome": "Ma\u00e7\u00e3"})"), "cmd-abcdef99", "CAIXA-01");
        QCOMPARE(dump(r),
            QString(
                R"({"status": "ok", "id": "cmd-abcdef99", "message": "Produto salvo.", "produto_id": 1, "nome": "Ma\u00e7\u00e3", "seq": -1})"));

        // The event carries the command's id and terminal, then the handler's result keys in their
        // order; the reply's status and message are left out. Accented letters are escaped, so the
        // text is plain ASCII.
        const QString expected_payload =
            R"({"cmd_id": "cmd-abcdef99", "terminal_id": "CAIXA-01", "produto_id": 1, "nome": "Ma\u00e7\u00e3", "seq": -1})";
        const Json ea = next_frame(*a.client, 2000); // the sender receives its own event too
        const Json eb = next_frame(*b.client, 2000);
        QCOMPARE(dump(ea), QString(R"({"event": "ESTOQUE_ATUALIZADO", "payload": )") + expected_payload + "}");
        // The other terminal is not told which terminal wrote.
        Json without_sender = ea;
        // Erasing the one key keeps the order of the rest, so the text comparison also proves that
        // the two frames are otherwise the same.
        without_sender["payload"].erase("terminal_id");
        QCOMPARE(dump(eb), dump(without_sender));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("ESTOQUE_ATUALIZADO"));
        QCOMPARE(spy.at(0).at(1).toString(), expected_payload);

        // A separate connection sees committed data only, so the audit row read here is stored and
        // not merely pending.
        Connection c(h.db.path());
        auto audit = c.query_one("SELECT acao, terminal_id, referencia_id, detalhes, data_hora FROM log_auditoria");
        QVERIFY(audit.has_value());
        QCOMPARE((*audit)[0].as_text(), std::string("T_WRITE"));
        QCOMPARE((*audit)[1].as_text(), std::string("CAIXA-01"));
        // The audit row's reference is the id of the product written, 1 in a fresh database, and
        // its details are the result keys without the event's cmd_id and terminal_id.
        QCOMPARE((*audit)[2].as_int(), 1LL);
        QCOMPARE(QString::fromStdString((*audit)[3].as_text()),
            QString(R"({"produto_id": 1, "nome": "Ma\u00e7\u00e3", "seq": -1})"));
        // Local time, not UTC.
        const QDateTime stamp =
            QDateTime::fromString(QString::fromStdString((*audit)[4].as_text()), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(c.scalar("PRAGMA journal_mode").as_text(), std::string("wal"));
        QVERIFY(cap.contains("[PROCESSOR] [cmd-abcd] T_WRITE — Terminal: CAIXA-01"));
        QVERIFY(cap.contains("[PROCESSOR] [cmd-abcd] ✅ T_WRITE — commit OK"));
    }

    void write_without_event_and_without_reply_fn()
    {
        Harness h;
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        // Built by hand because run always sets a reply function.
        Command c;
        c.id = "silent-1";
        c.action = "T_SILENT";
        c.terminal_id = "CAIXA-01";
        h.processor._dispatch(std::move(c)); // no reply function: runs in full
        QCOMPARE(h.db.count("produtos"), 1LL);
        QCOMPARE(h.db.count("log_auditoria"), 1LL);
        QCOMPARE(spy.count(), 0);
    }

    void audit_failure_does_not_undo_the_write()
    {
        Harness h;
        // Without the table the audit insert fails as a single statement and the transaction stays
        // open, so the sale of the moment is kept and a warning logged. Compare
        // transaction_rolled_back_by_sqlite_is_a_failure, where the transaction itself is lost.
        h.db.exec("DROP TABLE log_auditoria;");
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        ConsoleCapture cap;
        const Json r = h.run("T_WRITE", Json::object(), "audit-1");
        QCOMPARE(r["status"].get<std::string>(), std::string("ok"));
        QCOMPARE(h.db.count("produtos"), 1LL);
        QCOMPARE(spy.count(), 1);
        QVERIFY(cap.contains("[PROCESSOR] Aviso: falha ao gravar log de auditoria: "));
    }

    void principal_ui_only_actions()
    {
        Harness h;
        const Json refused = h.run("RECOVER_CASH", Json::object(), "r-1", "CAIXA-01");
        QCOMPARE(refused["status"].get<std::string>(), std::string("error"));
        QCOMPARE(QString::fromStdString(refused["message"].get<std::string>()),
            QString::fromUtf8("Operação permitida apenas na estação principal."));
        QCOMPARE(h.db.count("log_auditoria"), 0LL);
        // A new id is needed: r-1 already has its refusal stored, and a stored reply is given
        // again without running the handler.
        const Json ok = h.run("RECOVER_CASH", Json::object(), "r-2", kPrincipalUi);
        QCOMPARE(ok["status"].get<std::string>(), std::string("ok"));
        Connection c(h.db.path());
        QCOMPARE(c.scalar("SELECT terminal_id FROM log_auditoria").as_text(), std::string("PRINCIPAL_UI"));
    }

    void cash_lock_follows_cash_writes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<long long>("signed_in");
        QTest::addColumn<bool>("lock_before");
        QTest::addColumn<QString>("expected"); // "<none>" or the record without its timestamp
        // The payload names operator 99, but the signed-in user 7 is the one recorded, so a
        // station cannot open the cash in another's name. The expected text stops before the
        // timestamp, which changes on each run.
        QTest::newRow("open by the signed-in operator")
            << "OPEN_CASH"
            << R"({"operador_id": 99})"
            << "CAIXA-01" << 7LL << false << R"({"sessao_id": 1, "operador_id": 7, "operador_nome": "Jo\u00e3o Caixa")";
        QTest::newRow("open without operator")
            << "OPEN_CASH"
            << "{}"
            << "PRINCIPAL_UI" << 0LL << false << R"({"sessao_id": 1, "operador_id": 0, "operador_nome": "")";
        // Nobody is signed in here, so the payload's operator counts, and the number is accepted
        // as text too.
        QTest::newRow("open, payload operator only")
            << "OPEN_CASH"
            << R"({"operador_id": "7"})"
            << "PRINCIPAL_UI" << 0LL << false
            << R"({"sessao_id": 1, "operador_id": 7, "operador_nome": "Jo\u00e3o Caixa")";
        QTest::newRow("close removes") << "CLOSE_CASH"
                                       << "{}"
                                       << "PRINCIPAL_UI" << 0LL << true << "<none>";
        QTest::newRow("close without a file") << "CLOSE_CASH"
                                              << "{}"
                                              << "PRINCIPAL_UI" << 0LL << false << "<none>";
        QTest::newRow("recover reopening")
            << "RECOVER_CASH"
            << R"({"abrir_nova": true, "operador_id_novo": 7})"
            << "PRINCIPAL_UI" << 0LL << true
            << R"({"sessao_id": 1, "operador_id": 7, "operador_nome": "Jo\u00e3o Caixa")";
        QTest::newRow("recover without reopening") << "RECOVER_CASH"
                                                   << R"({"abrir_nova": false})"
                                                   << "PRINCIPAL_UI" << 0LL << true << "<none>";
    }
    void cash_lock_follows_cash_writes()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, terminal);
        QFETCH(long long, signed_in);
        QFETCH(bool, lock_before);
        QFETCH(QString, expected);
        Harness h;
        if (lock_before)
            cash_lock::write(42, 1, "Velho");
        std::optional<SignedInUser> op;
        if (signed_in) {
            // The name given here is "x", while the rows expect the name stored for user 7. This
            // tells whether the lock step looks the name up in the database.
            op = SignedInUser{signed_in, "x", "joao", "OPERADOR", "PDV"};
        }
        ConsoleCapture cap;
        const Json r =
            h.run(action.toStdString(), json_parse(payload.toStdString()), "cash-1", terminal.toStdString(), op);
        QCOMPARE(r["status"].get<std::string>(), std::string("ok"));
        const std::string text = lock_text();
        if (expected == "<none>") {
            QCOMPARE(QString::fromStdString(text), expected);
        } else {
            QVERIFY2(QString::fromStdString(text).startsWith(expected + ", \"timestamp\": \""), text.c_str());
            const Json rec = *cash_lock::read();
            const QDateTime ts = QDateTime::fromString(
                QString::fromStdString(rec["timestamp"].get<std::string>()), "yyyy-MM-dd'T'HH:mm:ss");
            QVERIFY(ts.isValid());
            QVERIFY(qAbs(ts.secsTo(QDateTime::currentDateTime())) < 60);
        }
        // Neither a lock that is already missing on close nor any other row may log a warning from
        // the lock step.
        QVERIFY(!cap.contains("cash_lock"));
    }

    // A lock step that fails after the commit: logged, and the write, its reply and its event stand.
    void failing_lock_step_keeps_the_commit()
    {
        Harness h;
        auto link = make_link();
        h.broadcaster.register_terminal("CAIXA-01", link.server);
        QSignalSpy spy(&h.bus, &PrincipalEventBus::eventoLocal);
        cash_lock::write(3, 7, "Antes");
        const std::string lock_before = lock_text();
        ConsoleCapture cap;
        // The signed-in operator is a good one, so the session id "abc" is the sole cause of the
        // failure. The old record must survive it unchanged, since the lock step gives up before
        // writing.
        const Json r = h.run("OPEN_CASH", json_parse(R"({"sessao_id_resultado": "abc"})"), "lockfail-1", "CAIXA-01",
            SignedInUser{7, "x", "joao", "OPERADOR", "PDV"});
        QCOMPARE(r["status"].get<std::string>(), std::string("ok"));
        QVERIFY(cap.contains("[PROCESSOR] Aviso: falha ao sincronizar cash_lock: "));
        QCOMPARE(h.db.count("caixa_sessoes"), 1LL);
        QCOMPARE(h.db.count("log_auditoria"), 1LL);
        QCOMPARE(lock_text(), lock_before);
        QCOMPARE(next_frame(*link.client, 2000)["event"].get<std::string>(), std::string("CAIXA_ALTERADO"));
        QCOMPARE(spy.count(), 1);
    }

    void failing_reply_function_does_not_stop_the_processor()
    {
        Harness h;
        ConsoleCapture cap;
        std::atomic<int> replies{0};
        h.processor.start();
        // The exception is thrown on the processor's own thread, after the commit. Left uncaught,
        // it would end the whole process, as with any exception that escapes a thread.
        h.queue.push(
            "T_WRITE", Json::object(), "CAIXA-01", [](const Json&) { throw std::runtime_error("Broken pipe"); },
            std::string("ackfail-1"));
        // Pushed by the same terminal, so it is served after the write; its reply is the proof
        // that the processor got past the failed one.
        h.queue.push("T_READ", Json::object(), "CAIXA-01", [&](const Json&) { ++replies; });
        QTRY_COMPARE_WITH_TIMEOUT(replies.load(), 1, 5000);
        QVERIFY(cap.contains("[PROCESSOR] Erro ao enviar ACK [ackfail-]: Broken pipe"));
        QCOMPARE(h.db.count("produtos"), 1LL); // the committed write stands
    }

    // Commands on one thread share its connection: what one leaves open (a read transaction and
    // its snapshot) is undone before the next, so every read sees every write committed before it.
    void a_command_leaves_no_transaction_to_the_next()
    {
        Harness h;
        h.processor.start();
        for (int i = 0; i < 4; ++i) {
            // Each reply function stores its reply before it advances step, so the test thread can
            // read the reply once it has seen the number. Waiting for each step also fixes the
            // order between senders A and B, which the queue alone does not promise.
            std::atomic<int> step{0};
            Json failed, read;
            h.queue.push("T_READ_FAILS_OPEN", Json::object(), "A", [&](const Json& r) {
                failed = r;
                step = 1;
            });
            QTRY_COMPARE_WITH_TIMEOUT(step.load(), 1, 10000); // the failing read answered
            h.queue.push("T_WRITE", Json{{"nome", "P" + std::to_string(i)}}, "B", [&](const Json&) { step = 2; });
            QTRY_COMPARE_WITH_TIMEOUT(step.load(), 2, 10000); // the write answered
            h.queue.push("T_READ", Json::object(), "A", [&](const Json& r) {
                read = r;
                step = 3;
            });
            QTRY_COMPARE_WITH_TIMEOUT(step.load(), 3, 10000); // the read after it answered
            QCOMPARE(failed.value("message", std::string()), std::string("Leitura interrompida."));
            // Each round commits one more product, so the read of round i must count i + 1. A
            // snapshot left open by the failed read would still show the count from before the
            // write.
            QCOMPARE(read.value("n", -1LL), (long long)(i + 1));
        }
    }

    // The running processor keeps the WAL alive across its commands' closes; once it stops, the
    // file is checkpointed, its WAL gone, and every committed write is there.
    void keeper_connection_holds_the_wal_until_stop()
    {
        auto h = std::make_unique<Harness>();
        // SQLite keeps the WAL beside the database under the same name with -wal added.
        const QString wal = QString::fromStdString(h->db.path()) + "-wal";
        std::atomic<int> replies{0};
        h->processor.start();
        for (int i = 0; i < 5; ++i)
            h->queue.push("T_WRITE", Json{{"nome", "P" + std::to_string(i)}}, "CAIXA-01", [&](const Json& r) {
                if (r["status"] == "ok")
                    ++replies;
            });
        QTRY_COMPARE_WITH_TIMEOUT(replies.load(), 5, 5000);
        // The commands are answered; their threads may still hold their connections.
        h->queue.push("T_READ", Json::object(), "CAIXA-01", [&](const Json&) { ++replies; });
        QTRY_COMPARE_WITH_TIMEOUT(replies.load(), 6, 5000);
        QVERIFY2(QFile::exists(wal), "the WAL must survive a command's close while the processor runs");
        // The file is looked for after wait has returned, when the processor's threads have ended
        // and closed their connections. It is also checked before the queries below, as opening
        // the database again can bring a WAL back.
        h->processor.stop();
        h->processor.wait();
        QVERIFY2(!QFile::exists(wal), "the last close checkpoints the file and removes its WAL");
        QCOMPARE(h->db.scalar("PRAGMA integrity_check").as_text(), std::string("ok"));
        QCOMPARE(h->db.count("produtos"), 5LL);
        QCOMPARE(h->db.count("log_auditoria"), 5LL);
    }

    void stop_ends_an_idle_thread_and_drops_the_queue()
    {
        auto h = std::make_unique<Harness>();
        ConsoleCapture cap;
        h->processor.start();
        // The stop must meet a thread that is already running and idle, so the start message is
        // awaited first.
        QTRY_VERIFY_WITH_TIMEOUT(cap.contains("[PROCESSOR] ▶ Single Writer iniciado."), 2000);
        QElapsedTimer t;
        t.start();
        h->processor.stop();
        // Checked before wait is called: stop itself has to have logged the end by the time it
        // returns. The 1800 ms bound below shows that an idle thread is woken or times out
        // promptly.
        QVERIFY(cap.contains("[PROCESSOR] ⏹ Single Writer encerrado."));
        h->processor.wait();
        QVERIFY(t.elapsed() < 1800);
        bool answered = false;
        // The queue still takes the command, but nobody serves it any more, so the reply function
        // must not be called.
        h->queue.push("T_WRITE", Json::object(), "CAIXA-01", [&](const Json&) { answered = true; });
        QTest::qWait(100);
        QVERIFY(!answered);
        // Destroying a processor that was already stopped must not stop it a second time, so the
        // closing message stays at one.
        h.reset();
        QCOMPARE(cap.count("Single Writer encerrado."), 1);
    }
};

// The test class is defined in a .cpp file, so the moc output for its Q_OBJECT macro has to be
// included here, after the class.
PDV_TEST_MAIN(TestCommandProcessor)
#include "test_command_processor.moc"
