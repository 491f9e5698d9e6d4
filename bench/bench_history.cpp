// History benchmarks over 100,000 sales, each against its baseline in the same run: the sales
// list with its figures (the controller's local path, from the slot call to its signal) for a
// one-month period and for a customer search with no period, beside the same two statements
// run bare through the SQLite C interface (open, prepare, bind, step every row, close). Checks
// with EXPLAIN QUERY PLAN that the period is served by idx_vendas_data.
// Usage: bench_history [rounds]   (exit code 1 when a plan or the 1.3x goal fails)
#include "core/console.h"
#include "bench_support.h"
#include "database/connection.h"
#include "database/database.h"
#include "history/historico_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

using bench::NullBuffer;

// Takes its vector by value, so sorting leaves the caller's order alone. An even count yields the
// upper of the two middle values: {1, 2, 3, 4} gives 3. The vector must not be empty, which main
// ensures with at least 3 rounds.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Only inserts rows, so the tables must already exist; main constructs a Database on the same path
// first.
void build(const std::string& path)
{
    Connection c(path);
    // One transaction spans all the inserts; committing each of the 100,000 sales separately would
    // make the setup far slower.
    c.begin();
    for (int i = 0; i < 10; ++i)
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, ativo) VALUES (?, ?, 'x', 'OPERADOR', 1)",
            {"Operador " + std::to_string(i), "op" + std::to_string(i)});
    const char* nomes[] = {"Maria", "João", "Ana", "Pedro", "Carla", "Lucas", "Beatriz", "Rafael"};
    for (int i = 0; i < 500; ++i)
        c.execute(
            "INSERT INTO clientes (nome) VALUES (?)", {std::string(nomes[i % 8]) + " Cliente " + std::to_string(i)});
    // 100,000 sales over 2024, about 274 a day, every tenth cancelled.
    const long long inicio = 1704067200; // 2024-01-01 00:00:00
    for (int i = 0; i < 100000; ++i) {
        // One sale every 315 seconds: 86400 / 315 is about 274 a day, and the last one (i = 99999)
        // falls on 2024-12-30 at 13:54:45, still inside the year.
        const long long t = inicio + (long long)i * 315;
        char data[32];
        const time_t tt = time_t(t);
        struct tm tmv;
        // UTC conversion keeps the dates identical whatever the machine's time zone.
        gmtime_r(&tt, &tmv);
        strftime(data, sizeof data, "%Y-%m-%d %H:%M:%S", &tmv);
        // Everything derives from i, so each run gets the same data. For i = 10 the total is 8.70,
        // the customer 11, the operator 1 and the status CANCELADA; when i divides by 3 the
        // customer is NULL.
        c.execute("INSERT INTO vendas (data_venda, total, desconto, cliente_id, operador_id, status) "
                  "VALUES (?, ?, 0, ?, ?, ?)",
            {std::string(data), 5.0 + (i % 977) * 0.37, i % 3 ? Value(1 + i % 500) : Value(), 1 + i % 10,
                i % 10 == 0 ? "CANCELADA" : "CONCLUIDA"});
    }
    c.commit();
    // Gathers table statistics, so the planner weighs idx_vendas_data against real row counts.
    c.execute_script("ANALYZE");
}

struct Bare {
    // Not a plain row count: it grows by one per row and again for each non-empty text column.
    long long linhas = 0;
    double soma = 0;
};

// The same statements through the C interface: open, prepare, bind, step, read, close.
Bare bare(const std::string& path, const HistoricoController::ConsultaVendas& q)
{
    Bare b;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Both statements take the same parameters in the same order, so one list serves the two.
    for (const std::string* sql : {&q.lista, &q.figuras}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql->c_str(), -1, &st, nullptr);
        for (size_t i = 0; i < q.params.size(); ++i) {
            const std::string t = q.params[i].as_text();
            // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, because t
            // dies at the end of this iteration.
            sqlite3_bind_text(st, int(i + 1), t.c_str(), int(t.size()), SQLITE_TRANSIENT);
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int n = sqlite3_column_count(st);
            for (int k = 0; k < n; ++k) {
                if (sqlite3_column_type(st, k) == SQLITE_TEXT)
                    b.linhas += sqlite3_column_bytes(st, k) > 0;
                else
                    b.soma += sqlite3_column_double(st, k);
            }
            ++b.linhas;
        }
        // Must precede sqlite3_close, which refuses to close a connection that still has open
        // statements.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return b;
}

// Joins the last column of each plan row, the readable detail, into plano for printing, then looks
// for the index name anywhere in it.
bool plano_usa_indice(const std::string& path, const std::string& sql, const Params& params, std::string& plano)
{
    Connection c(path);
    plano.clear();
    for (const Row& r : c.query("EXPLAIN QUERY PLAN " + sql, params))
        plano += r[r.size() - 1].as_text() + "; ";
    return plano.find("idx_vendas_data") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before the Database and the controller, so that standard paths resolve to Qt's
    // test locations instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    const QString path = dir.path() + "/bench_history.db";
    NullBuffer null;
    std::streambuf* out = std::cout.rdbuf(&null);
    {
        // The scope ends this Database before build opens its own connection.
        Database db(path);
    }
    std::cout.rdbuf(out);
    const auto t0 = Clock::now();
    build(path.toStdString());
    std::printf("Banco: 100000 vendas em %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());

    std::cout.rdbuf(&null);
    HistoricoController hc(path);
    std::cout.rdbuf(out);
    int recebidas = 0;
    int ultima_qtd = 0;
    // With no context object the lambda runs directly inside the emit, so its cost falls within
    // the timed call.
    QObject::connect(&hc, &HistoricoController::historicoAtualizado, [&](const QVariantList&, double, int qtd) {
        ++recebidas;
        ultima_qtd = qtd;
    });

    // The same period in two notations: day/month/year for the controller's slot, ISO for the
    // query builder. They must agree, or the two sides would time different work.
    struct Caso {
        const char* nome;
        QString ini_br, fim_br, busca;
        QString ini, fim;
        bool periodo;
    };
    const Caso casos[] = {
        {"periodo de um mes", "01/05/2024", "31/05/2024", "", "2024-05-01", "2024-05-31", true},
        {"busca sem periodo", "", "", "maria", "", "", false},
    };
    bool ok = true;
    for (const Caso& c : casos) {
        const auto q = HistoricoController::_consulta_vendas(c.ini, c.fim, c.busca);
        if (c.periodo) {
            std::string p1, p2;
            const bool a = plano_usa_indice(path.toStdString(), q.lista, q.params, p1);
            const bool b = plano_usa_indice(path.toStdString(), q.figuras, q.params, p2);
            std::printf(
                "[%s] plano da lista: %s\n[%s] plano das figuras: %s\n", c.nome, p1.c_str(), c.nome, p2.c_str());
            std::printf("[%s] idx_vendas_data: %s\n", c.nome, a && b ? "OK" : "FALHOU");
            ok = ok && a && b;
        }
        std::vector<double> base, ctrl;
        // Both sides run in every round, so a change in machine load or file cache touches both
        // medians.
        for (int r = 0; r < rounds; ++r) {
            auto t = Clock::now();
            const Bare b = bare(path.toStdString(), q);
            base.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            (void)b;
            t = Clock::now();
            hc.filtrar_vendas(c.ini_br, c.fim_br, c.busca);
            ctrl.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        }
        const double mb = median(base), mc = median(ctrl), ratio = mc / mb;
        std::printf("[%s] SQLite puro: %.2f ms | controlador: %.2f ms | razao %.2fx (meta <= 1.30) %s | qtd %d\n",
            c.nome, mb, mc, ratio, ratio <= 1.3 ? "OK" : "ACIMA DA META", ultima_qtd);
        // One miss in either case keeps ok false to the end. Medians of 10 ms and 12.5 ms give
        // 1.25 and pass; 10 ms and 13.5 ms give 1.35 and fail.
        ok = ok && ratio <= 1.3;
    }
    std::printf("Sinais recebidos: %d\n", recebidas);
    return ok ? 0 : 1;
}
