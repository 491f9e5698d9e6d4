// The sales counter's speed against its baselines, in the same run and folder:
// - a keystroke's suggestions with 10,000 and 100,000 products on the database (the controller's
//   slot, fresh connection per call) beside the bare SQLite query on a fresh connection;
// - the same on a terminal's product copy beside a bare loop over the same vector building the
//   same records (the slot also reads the station mode from the settings at every call);
// - a local sale of 5 items (checks, transaction, receipt) beside the bare transaction of the
//   same rows.
// Each figure is the median of many runs; a keystroke must stay under one frame (16 ms) at 10,000.
// Usage: bench_sales [folder]
#include "core/json.h"
#include "bench_support.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "sales/pdv_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

using bench::NullBuffer;

// Times each call by itself, so a single slow run doesn't shift the result as it would an average.
// `runs` must be at least 1; with 100 runs it returns index 50 of the sorted times.
double median_ms(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void line(const std::string& what, double figure, double baseline)
{
    std::printf("%-58s %9.3f ms  baseline %9.3f ms  ratio %5.2fx\n", what.c_str(), figure, baseline,
        baseline > 0 ? figure / baseline : 0.0);
}

const char* kWords[] = {"arroz", "feijao", "leite", "cafe", "acucar", "oleo", "sabao", "biscoito", "suco", "queijo"};

// Cycles through the ten words: 11 gives "feijao marca 1 pacote". Each word therefore names a
// tenth of the products.
std::string product_name(int i)
{
    return std::string(kWords[i % 10]) + " marca " + std::to_string(i / 10) + " pacote";
}

// Starts from an empty file, so the ids given by the database begin at 1; the sale benchmark
// relies on ids 1 to 5. The inner block ends the Database object before the separate connection
// opens.
void make_products(const QString& path, int n)
{
    QFile::remove(path);
    {
        Database db(path);
    }
    Connection c(path.toStdString());
    for (int i = 0; i < n; ++i)
        c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES (?, ?, ?, 1000)",
            {product_name(i), "789" + std::to_string(1000000 + i), 1.0 + i % 50});
    c.commit();
}

// The same names, barcodes and prices as make_products, with id i + 1 to match its rows, so the
// terminal copy and the database hold equal products.
Json products_json(int n)
{
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(
            Json{{"id", i + 1}, {"nome", product_name(i)}, {"codigo_barras", "789" + std::to_string(1000000 + i)},
                {"preco", 1.0 + i % 50}, {"estoque", 1000}, {"unidade", "UN"}, {"imagem_hash", nullptr}});
    return list;
}

// Synced at once so that the next reader of the settings sees the new mode. main has already
// pointed the home and configuration folders at the benchmark's own.
void set_mode(const char* mode)
{
    auto s = open_main_settings();
    s->setValue("modo_operacao", mode);
    s->sync();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    // Done before the application object and the first use of settings, so nothing is read from or
    // written to the user's own folders.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        QDir().mkpath(base + "/" + v);
        qputenv(v, (base + "/" + v).toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");
    NullBuffer null;
    // Text sent to std::cout during the timed calls goes to `null`, which keeps console output out
    // of the figures. The real buffer is kept to be put back.
    std::streambuf* out = std::cout.rdbuf(&null);

    // A term found early (stops at 10) and one found nowhere (walks everything).
    const QString terms[] = {QStringLiteral("feij"), QStringLiteral("xyzw")};
    // The leading % in the name pattern rules out an index search, so a term without matches scans
    // the table. "feij" reaches its limit of 10 early, since one product in ten matches.
    const std::string sql =
        "SELECT id, nome, codigo_barras, preco, unidade FROM produtos "
        "WHERE (nome LIKE ? ESCAPE '\\' OR codigo_barras LIKE ? ESCAPE '\\') AND ativo = 1 LIMIT 10";
    std::vector<std::string> rows;
    for (int n : {10000, 100000}) {
        const QString path = base + "/produtos_" + QString::number(n) + ".db";
        make_products(path, n);
        set_mode("PRINCIPAL");
        PdvController pdv(path);
        // Collects result counts from both sides, so the bare loops produce something that is
        // used.
        int got = 0;
        QObject::connect(&pdv, &PdvController::sugestoesEncontradas, [&](const QVariantList& l) { got += l.size(); });
        for (const QString& term : terms) {
            const int runs = n >= 100000 ? 30 : 100;
            const double f = median_ms(runs, [&] { pdv.buscar_sugestoes(term); });
            // Opens its connection inside the timed call, as the controller's slot does.
            const double b = median_ms(runs, [&] {
                Connection c(path.toStdString());
                const auto r = c.query(sql, {"%" + term.toStdString() + "%", term.toStdString() + "%"});
                got += static_cast<int>(r.size());
            });
            char what[128];
            std::snprintf(what, sizeof what, "keystroke, database, %d products, '%s'", n, term.toUtf8().constData());
            rows.push_back(what);
            std::cout.rdbuf(out);
            line(what, f, b);
            std::cout.rdbuf(&null);
        }

        // Terminal copy.
        set_mode("TERMINAL");
        NetworkClient idle;
        const Json list = products_json(n);
        // Replies with the product list before returning, without any network traffic, so filling
        // the copy needs no running station. `list` is captured by reference and must live as long
        // as this sender is in use.
        pdv.set_network_client(
            &idle, [&](const std::string&, const Json&, PdvController::ReplyFn cb, const std::string& id) {
                cb(Json{{"status", "ok"}, {"produtos", list}});
                return id;
            });
        pdv._refresh_cache();
        // Names are lowered once here, outside the timing, so the bare loop lowers only the term.
        std::vector<std::pair<QString, QString>> bare;
        for (const Json& p : list)
            bare.emplace_back(QString::fromStdString(p["nome"].get<std::string>()).toLower(),
                QString::fromStdString(p["codigo_barras"].get<std::string>()));
        for (const QString& term : terms) {
            const int runs = n >= 100000 ? 50 : 200;
            const double f = median_ms(runs, [&] { pdv.buscar_sugestoes(term); });
            const double b = median_ms(runs, [&] {
                QVariantList found;
                const QString lower = term.toLower();
                // Follows the rules of the SQL above: a match anywhere in the name or at the start
                // of the barcode, ending at ten records.
                for (const auto& [name, code] : bare) {
                    if (found.size() >= 10)
                        break;
                    if (name.contains(lower) || code.startsWith(term))
                        found.push_back(QVariantMap{{"produto_id", 1}, {"nome", name}, {"codigo", code}, {"preco", 1.0},
                            {"unidade", "UN"}, {"display", name + " (UN)"}});
                }
                got += found.size();
            });
            char what[128];
            std::snprintf(
                what, sizeof what, "keystroke, terminal copy, %d products, '%s'", n, term.toUtf8().constData());
            std::cout.rdbuf(out);
            line(what, f, b);
            std::cout.rdbuf(&null);
        }
        (void)got;
    }

    // A local sale of 5 items.
    set_mode("PRINCIPAL");
    const QString path = base + "/venda.db";
    make_products(path, 1000);
    {
        // Cash control is on by default: the sales go to an open till.
        Connection c(path.toStdString());
        c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (0, 'ABERTO', "
                  "'2026-01-01 08:00:00')");
        c.commit();
    }
    PdvController pdv(path);
    QVariantList itens;
    // Five lines of 1.5 at 2.0 make 15.0, equal to the total and to the single cash payment passed
    // below.
    for (int i = 1; i <= 5; ++i)
        itens.push_back(QVariantMap{{"id", i}, {"qtd", 1.5}, {"valor", 2.0}, {"nome", "Produto"}});
    const QVariantList pags{QVariantMap{{"tipo", "Dinheiro"}, {"valor", 15.0}}};
    const double f = median_ms(200, [&] { pdv.finalizar_venda(itens, 15.0, 0.0, pags, 0, 0); });
    // The same rows written directly, on a fresh connection and with its own commit for each sale.
    // Over both measurements a product loses at most 400 x 1.5 = 600 of its 1000 in stock, so it
    // doesn't run out.
    const double b = median_ms(200, [&] {
        Connection c(path.toStdString());
        c.execute(
            "INSERT INTO vendas (total, desconto, data_venda, cliente_id, operador_id) VALUES (?, ?, ?, NULL, NULL)",
            {15.0, 0.0, "2026-01-01 10:00:00"});
        // Read before the item inserts, which would replace it with their own ids.
        const long long id = c.last_insert_id();
        for (int i = 1; i <= 5; ++i) {
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES (?, "
                      "?, ?, ?, ?)",
                {id, i, 1.5, 2.0, 3.0});
            // Rounding to four places keeps small floating-point errors from building up over
            // repeated subtractions.
            c.execute("UPDATE produtos SET estoque = ROUND(estoque - ?, 4) WHERE id = ?", {1.5, i});
        }
        c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, 'Dinheiro', ?)", {id, 15.0});
        c.commit();
    });
    // Also needed before main returns: `null` is destroyed there, while std::cout is still flushed
    // at exit.
    std::cout.rdbuf(out);
    line("local sale of 5 items", f, b);
    return 0;
}
