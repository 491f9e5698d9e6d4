// Stock list and "GET_PRODUCTS" on 5,000 products of which half carry a 30 KB picture, beside the
// same reads on a table without pictures (reading imagem_hash must not walk the picture blobs);
// and one keystroke's search on 10,000 products beside the bare query; the price-table PDF with
// 1,000 and 10,000 products (each in a process of its own, for its peak memory). Prints baseline,
// figure and ratio for each. Usage: bench_stock
#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"
#include "processor/handler_table.h"
#include "processor/shared_settings.h"
#include "processor/write_handlers.h"
#include "stock/estoque_controller.h"
#include "stock/price_table.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pdv;

namespace {

// Nothing here creates produtos, so the Database built first has to provide the table before the
// Connection inserts into it.
void fill(const QString& path, int count, bool pictures)
{
    Database db(path);
    Connection c(path.toStdString());
    // One transaction covers the whole batch; without it SQLite would commit every INSERT
    // separately and the set-up would take far longer.
    c.begin();
    Blob blob(30 * 1024);
    for (int i = 0; i < count; ++i) {
        // Even i get a picture, so 5,000 rows hold 2,500 pictures; the other rows insert both
        // values as default-constructed.
        Value img, hash;
        if (pictures && i % 2 == 0) {
            // The buffer is refilled for each picture, so the blobs differ from row to row.
            for (auto& b : blob)
                b = static_cast<std::uint8_t>(QRandomGenerator::global()->generate());
            img = blob;
            // Filler of the right shape, not computed from the blob. As i is even here, i % 6 is
            // 0, 2 or 4 and the text is 64 times 'a', 'c' or 'e'.
            hash = std::string(64, 'a' + (i % 6));
        }
        // 7919 shares no factor with 5,000 or 10,000, so the names are distinct but arrive out of
        // order, which leaves real work for a sort by name: with 5,000 rows, i = 1 gives 2919 and
        // i = 2 gives 838. Each name ends in "abc", so a search for that text matches the whole
        // table.
        c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque, custo, imagem_blob, imagem_hash) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {"Produto " + std::to_string((i * 7919) % count) + " abc", "789" + std::to_string(1000000 + i), 9.9, 10.0,
                5.0, img, hash});
    }
    c.commit();
}

// Median of `runs` timings of f, in milliseconds.
double median_ms(int runs, const std::function<void()>& f)
{
    // f runs runs + 1 times, and the first call is not timed. runs must be at least 1, since the
    // median is read from t without a check.
    std::vector<double> t;
    f(); // warm the page cache
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer e;
        e.start();
        f();
        t.push_back(e.nsecsElapsed() / 1e6);
    }
    // With 15 runs this picks index 7, the middle one; an even count would give the upper of the
    // two middle timings.
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A ratio equal to the goal still passes: 10 ms against 12 ms is 1.20, within a goal of 1.3. A
// missed goal only prints "ACIMA" and leaves the exit code alone.
void report(const char* what, double baseline, double figure, double goal)
{
    std::printf("%-58s baseline %8.2f ms  figure %8.2f ms  ratio %5.2f  (goal <= %.1f) %s\n", what, baseline, figure,
        figure / baseline, goal, figure / baseline <= goal ? "OK" : "ACIMA");
}

// The handler lookup and the settings stay outside the timing; opening the connection, running the
// handler and turning the reply into text are measured in each run.
double get_products_ms(const QString& path)
{
    HandlerTable t;
    register_reads(t);
    const HandlerEntry* e = t.find("GET_PRODUCTS");
    SharedSettings settings;
    const std::string db_path = path.toStdString();
    return median_ms(15, [&] {
        Connection conn(db_path);
        const Json payload = Json::object();
        const std::string id = "bench", tid = "BENCH";
        std::optional<SignedInUser> op;
        HandlerContext ctx{conn, payload, id, tid, op, settings, db_path};
        HandlerResult r = e->fn(ctx);
        std::string out = json_dump(r.data); // the reply is sent as text
        if (out.empty())
            std::abort();
    });
}

// Times buscar_produtos through the controller. No event loop is run here, so the figure covers
// what the call does before it returns.
double list_ms(EstoqueController& c, const QString& termo)
{
    int n = 0;
    auto conn =
        QObject::connect(&c, &EstoqueController::listaProdutosAtualizada, [&](const QVariantList& l) { n = l.size(); });
    const double ms = median_ms(15, [&] { c.buscar_produtos(termo, 0); });
    // The lambda holds n by reference and the controller outlives this function, so the connection
    // has to go before n does.
    QObject::disconnect(conn);
    if (n < 0)
        std::abort();
    return ms;
}

// Returns -1 when the file cannot be opened or the field is not in it, so a failed reading differs
// from a real 0.
long status_kb(const char* field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:    51234 kB" yields 51234.
    const auto m = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// One price-table PDF of `n` products: prints "<ms> <peak kB>".
int price_table_child(int n, const QString& out)
{
    // Fifty consecutive products share a category: product 120 falls in "Categoria 2", and 10,000
    // products make 200 categories.
    QVariantList dados;
    for (int i = 0; i < n; ++i)
        dados.push_back(QVariantList{QStringLiteral("Produto %1").arg(i), QStringLiteral("Categoria %1").arg(i / 50),
            QStringLiteral("789%1").arg(100000 + i), "UN", 5.5, 1234.5 + i, 12.5});
    const QVariantMap opcoes{{"colunas", QStringList{"codigo", "unidade", "estoque", "custo", "preco"}}};
    QElapsedTimer t;
    // Started once the rows and options exist, so the time covers the layout, the story and the
    // PDF, not the making of the data. The peak memory belongs to the whole process and includes
    // them.
    t.start();
    const PriceTableLayout l = price_table_layout(dados, opcoes);
    PdfDocument doc(out, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(20)));
    doc.build(price_table_story(l, "TABELA DE PREÇOS", QDate::currentDate().toString("dd/MM/yyyy")));
    std::printf("%.2f %ld\n", t.nsecsElapsed() / 1e6, status_kb("VmHWM"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The run started by the lambda further down lands here and returns before any database is
    // filled.
    if (argc == 4 && QString(argv[1]) == "tabela")
        return price_table_child(QString(argv[2]).toInt(), QString(argv[3]));
    // Must precede the controllers, so that paths taken from QStandardPaths lead to Qt's test
    // locations and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Removed with the databases and PDFs in it when main returns.
    QTemporaryDir dir;
    const QString com = dir.filePath("com_fotos.db");
    const QString sem = dir.filePath("sem_fotos.db");
    const QString grande = dir.filePath("dez_mil.db");
    fill(com, 5000, true);
    fill(sem, 5000, false);
    fill(grande, 10000, false);

    {
        EstoqueController c_sem(sem);
        EstoqueController c_com(com);
        report("stock list, 5,000 products, half with a 30 KB picture", list_ms(c_sem, ""), list_ms(c_com, ""), 1.3);
    }
    report("GET_PRODUCTS, 5,000 products, half with a 30 KB picture", get_products_ms(sem), get_products_ms(com), 1.3);
    {
        EstoqueController c(grande);
        const std::string path = grande.toStdString();
        // The same pattern on the same table, with a connection opened in each run; what the
        // search costs beyond this is the controller's share.
        const double bare = median_ms(15, [&] {
            Connection conn(path);
            auto rows = conn.query("SELECT p.id, p.nome, p.codigo_barras, p.preco, p.estoque, p.custo, "
                                   "p.estoque_minimo, p.unidade, p.ativo, c.nome, p.categoria_id, p.tipo, "
                                   "p.fornecedor_id, p.imagem_hash FROM produtos p LEFT JOIN categorias c "
                                   "ON p.categoria_id = c.id WHERE p.nome LIKE ? OR p.codigo_barras LIKE ? "
                                   "ORDER BY p.ativo DESC, p.nome",
                {std::string("%abc%"), std::string("%abc%")});
            if (rows.empty())
                std::abort();
        });
        report("keystroke search, 10,000 products (bare query as baseline)", bare, list_ms(c, "abc"), 4.0);
    }
    {
        auto run = [&](int n, double& ms, long& kb) {
            QProcess p;
            // Peak memory never falls within a process, so measuring both sizes in one would let
            // an earlier peak hide a later one. Restarting this executable gives each size a fresh
            // count.
            p.start(QCoreApplication::applicationFilePath(),
                {"tabela", QString::number(n), dir.filePath(QStringLiteral("tabela_%1.pdf").arg(n))});
            p.waitForFinished(600000);
            // "812.40 98304" and its line feed split into 812.4 and 98304, the line feed being
            // trimmed. A child that printed nothing leaves both at 0, because value() returns an
            // empty string past the end.
            const QStringList f = QString::fromLatin1(p.readAllStandardOutput()).split(' ');
            ms = f.value(0).toDouble();
            kb = f.value(1).trimmed().toLong();
        };
        double ms1 = 0, ms10 = 0;
        long kb1 = 0, kb10 = 0;
        run(1000, ms1, kb1);
        run(10000, ms10, kb10);
        // Ten times the products may take at most twelve times as long, which leaves 20% above
        // linear growth.
        report("price-table PDF, 10,000 products (1,000 as baseline)", ms1, ms10, 12.0);
        // Memory is shown without a goal; the ratio prints as 0 when the baseline reading is 0 or
        // -1.
        std::printf("%-58s baseline %8ld kB  figure %8ld kB  ratio %5.2f\n",
            "price-table PDF peak memory, 10,000 vs 1,000", kb1, kb10, kb1 > 0 ? double(kb10) / kb1 : 0.0);
    }
    return 0;
}
