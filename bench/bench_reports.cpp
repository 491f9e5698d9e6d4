// Reports over a year of a busy small shop (73,000 sales, 220,000 items, 80,000 payments):
// - the dashboard (the controller's whole load, maps and signal included) beside the twelve bare
//   SQLite statements of its plain form (one per list) on a fresh connection, in the same run
//   (goal: under 200 ms; the ratio shows what the single pass saves);
// - the "Vendas Detalhadas" PDF of the whole year against half of it, each in a process of its
//   own so its peak memory is its own (time should grow linearly, the layout's memory stay flat).
// Usage: bench_reports [work folder]
#include "database/connection.h"
#include "database/database.h"
#include "reports/relatorios_controller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace pdv;

namespace {

// Exact totals to aim for, not averages: build_shop hands out items and payments against running
// budgets that start from these numbers.
constexpr int kVendas = 73000;
constexpr int kItens = 220000;
constexpr int kPagamentos = 80000;
// Clock given to the controller through options(), fixed so that a run on any day reports over the
// same year. The generated sales end on 30 December, so none lies after it.
const QDateTime kAgora(QDate(2024, 12, 31), QTime(20, 0, 0));

// Value in kB of one line of Linux's process status, or -1 when the file can't be read or has no
// such field. Its callers ask for VmHWM, the peak resident memory, which a later release of memory
// doesn't lower.
long status_kb(const char* field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

void build_shop(const QString& path)
{
    // Nothing below creates a table, so the inserts depend on Database having prepared the file
    // first.
    Database db(path);
    Connection c(path.toStdString());
    // A fixed seed, so that the same build generates the same shop and runs can be compared.
    std::mt19937 rng(42);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    c.begin();
    for (int u = 1; u <= 5; ++u)
        c.execute("INSERT INTO usuarios (id, nome, usuario, senha) VALUES (?, ?, ?, 'x')",
            {u, "Operador " + std::to_string(u), "op" + std::to_string(u)});
    for (int f = 1; f <= 20; ++f)
        c.execute("INSERT INTO fornecedores (id, nome_fantasia) VALUES (?, ?)", {f, "Fornecedor " + std::to_string(f)});
    // Indexed by product id, 1 to 2000; slot 0 stays unused.
    std::vector<double> precos(2001);
    for (int p = 1; p <= 2000; ++p) {
        // Drawn in cents and divided: 1234 becomes 12.34, within 1.00 to 200.00.
        precos[size_t(p)] = uni(100, 20000) / 100.0;
        // Stock from -5 to 200 leaves some products under the low-stock limit of 10. One product
        // in 50 is a service, which the stock lists filter out, and 1 + p % 20 gives each of the
        // 20 suppliers 100 products.
        c.execute(
            "INSERT INTO produtos (id, nome, preco, estoque, custo, tipo, fornecedor_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {p, "Produto " + std::to_string(p), precos[size_t(p)], uni(-5, 200), precos[size_t(p)] * 0.6,
                p % 50 == 0 ? "SERVICO" : "PRODUTO", 1 + p % 20});
    }
    // Every fifth customer owes between 1 and 900, as a negative balance; the other 400 stand at
    // zero and stay out of the debtor lists.
    for (int k = 1; k <= 500; ++k)
        c.execute("INSERT INTO clientes (id, nome, cpf, saldo) VALUES (?, ?, ?, ?)",
            {k, "Cliente " + std::to_string(k), std::to_string(100000 + k), k % 5 == 0 ? -uni(1, 900) * 1.0 : 0.0});
    // One debt for each customer in debt. Due dates run up to 390 days after 1 January 2024, that
    // is 25 January 2025, so some may not be overdue yet at kAgora.
    for (int k = 5; k <= 500; k += 5)
        c.execute("INSERT INTO historico_financeiro (cliente_id, tipo, valor, descricao, data_vencimento) VALUES "
                  "(?, 'DEBITO', 50.0, 'Venda', ?)",
            {k, QDate(2024, 1, 1).addDays(uni(0, 390)).toString("yyyy-MM-dd").toStdString()});
    // Sales spread over the year, during opening hours.
    std::vector<int> dias(kVendas);
    // 73,000 sales over 365 days is 200 a day: indexes 0 to 199 fall on day 0, and the last index,
    // 72,999, on day 364. Dates therefore rise with the sale id.
    for (int v = 0; v < kVendas; ++v)
        dias[size_t(v)] = int(std::int64_t(v) * 365 / kVendas);
    int itens_restantes = kItens, pag_restantes = kPagamentos;
    for (int v = 1; v <= kVendas; ++v) {
        const QDateTime t(QDate(2024, 1, 1).addDays(dias[size_t(v - 1)]), QTime(uni(8, 20), uni(0, 59), uni(0, 59)));
        // Keeps one item back for every sale still to come, so the budget can't run out early.
        // Draws average 3, so the first 72,999 sales use about 219,000 items and the last sale
        // takes whatever is left, around a thousand lines, which makes the total exact.
        const int n_itens =
            std::max(1, std::min(itens_restantes - (kVendas - v), v == kVendas ? itens_restantes : uni(2, 4)));
        itens_restantes -= n_itens;
        double total = 0;
        // Lines are collected first because the sale's row, inserted before them, already carries
        // their total.
        std::vector<std::pair<int, double>> linhas;
        for (int i = 0; i < n_itens; ++i) {
            const int p = uni(1, 2000);
            const int q = uni(1, 3);
            linhas.push_back({p, q * precos[size_t(p)]});
            total += q * precos[size_t(p)];
        }
        // About one sale in four has a customer and the others store NULL. Every 200th is
        // cancelled, one a day, which leaves 72,635 for the statements that skip cancelled sales.
        c.execute(
            "INSERT INTO vendas (id, data_venda, total, cliente_id, operador_id, status) VALUES (?, ?, ?, ?, ?, ?)",
            {v, t.toString("yyyy-MM-dd HH:mm:ss").toStdString(), total, uni(0, 3) == 0 ? Value(uni(1, 500)) : Value(),
                uni(1, 5), v % 200 == 0 ? "CANCELADA" : "CONCLUIDA"});
        // The drawn quantity is folded into the price: 2 units at 10.00 are stored as quantity 1
        // at 20.00. The subtotals still add up to the sale's total.
        for (const auto& [p, sub] : linhas)
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) "
                      "VALUES (?, ?, ?, ?, ?)",
                {v, p, 1, sub, sub});
        // A second payment is possible only while more payments remain than sales still to serve,
        // this one included. That allows 7,000 extras beyond one per sale, drawn at one chance in
        // ten.
        const int n_pag = (pag_restantes > kVendas - v + 1 && uni(0, 9) == 0) ? 2 : 1;
        pag_restantes -= n_pag;
        static const char* tipos[] = {"Dinheiro", "Pix", "Cartão de Débito", "Cartão de Crédito"};
        for (int k = 0; k < n_pag; ++k)
            c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)",
                {v, tipos[uni(0, 3)], total / n_pag});
    }
    c.commit();
    // Stores table statistics in the file once the rows are in, so later connections, the
    // controller's and the bare ones, plan their queries with them.
    c.execute("ANALYZE");
    c.close();
}

// The dashboard's statements, as the controller runs them, on the bare SQLite interface.
double bare_dashboard(const QString& path, const std::string& i, const std::string& f)
{
    // Started before the open and read after the close, so the cost of a fresh connection is part
    // of the figure.
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // IS NOT also keeps sales whose status is NULL, which a plain <> would drop.
    const char* v = " AND v.status IS NOT 'CANCELADA' ";
    // Dates are stored as year-first text, so BETWEEN compares them correctly as strings. The
    // numbered parameters let one pair of bindings serve any statement built from this piece.
    const std::string per = " WHERE v.data_venda BETWEEN ?1 AND ?2";
    // Two statements group in a subquery first: items by product id before the names are joined,
    // and sales by day before the weekday is computed, so the outer step handles at most 2,000
    // products or 365 days. The literal '2024-12-31' must agree with the date in kAgora.
    const std::vector<std::string> sqls = {
        "SELECT COUNT(v.id), SUM(v.total) FROM vendas v" + per + v,
        "SELECT p.tipo, SUM(p.valor) as total FROM pagamentos p JOIN vendas v ON p.venda_id = v.id" + per + v
            + "GROUP BY p.tipo ORDER BY total DESC",
        "SELECT p.nome, SUM(t.total) as total FROM (SELECT iv.produto_id, SUM(iv.subtotal) as total "
        "FROM itens_venda iv JOIN vendas v ON iv.venda_id = v.id"
            + per + v
            + "GROUP BY iv.produto_id) t JOIN produtos p ON t.produto_id = p.id "
              "GROUP BY p.nome ORDER BY total DESC LIMIT 5",
        "SELECT strftime('%H', v.data_venda) as hora, COUNT(*) as qtd FROM vendas v" + per + v
            + "GROUP BY hora ORDER BY hora",
        "SELECT strftime('%w', d.dia) as dia_semana, SUM(d.qtd) as qtd FROM (SELECT substr(v.data_venda, 1, 10) "
        "as dia, COUNT(*) as qtd FROM vendas v"
            + per + v + "GROUP BY dia) d GROUP BY dia_semana ORDER BY dia_semana",
        "SELECT nome, estoque FROM produtos WHERE estoque < 10 AND tipo = 'PRODUTO' ORDER BY estoque ASC LIMIT 5",
        "SELECT c.nome, SUM(v.total) FROM vendas v JOIN clientes c ON v.cliente_id = c.id" + per + v
            + "GROUP BY c.nome ORDER BY SUM(v.total) DESC LIMIT 5",
        "SELECT id, nome, saldo FROM clientes WHERE saldo < -0.01 ORDER BY saldo ASC LIMIT 5",
        "SELECT c.id, c.nome, c.saldo, MIN(h.data_vencimento) as vencimento FROM clientes c JOIN historico_financeiro "
        "h "
        "ON c.id = h.cliente_id WHERE c.saldo < -0.01 AND h.tipo = 'DEBITO' AND h.data_vencimento IS NOT NULL AND "
        "h.data_vencimento < '2024-12-31' GROUP BY c.id ORDER BY vencimento ASC LIMIT 5",
        "SELECT COALESCE(u.nome, 'Sistema'), SUM(v.total) FROM vendas v LEFT JOIN usuarios u ON v.operador_id = u.id"
            + per + v + "GROUP BY u.nome ORDER BY SUM(v.total) DESC LIMIT 5",
        "SELECT f.nome_fantasia, COUNT(p.id) as qtd_itens FROM produtos p JOIN fornecedores f ON p.fornecedor_id = "
        "f.id "
        "GROUP BY f.nome_fantasia ORDER BY qtd_itens DESC LIMIT 5",
        "SELECT f.nome_fantasia, SUM(p.estoque * p.custo) as valor_total FROM produtos p JOIN fornecedores f ON "
        "p.fornecedor_id = f.id WHERE p.tipo = 'PRODUTO' GROUP BY f.nome_fantasia ORDER BY valor_total DESC LIMIT 5",
    };
    // Adding up the column sizes makes SQLite produce every value as text, so the baseline reads
    // its results and doesn't merely step over them.
    long long soma = 0;
    for (const std::string& sql : sqls) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        // Statements on stock, debts and suppliers have no period and take no parameters.
        if (sqlite3_bind_parameter_count(st) >= 2) {
            sqlite3_bind_text(st, 1, i.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, f.c_str(), -1, SQLITE_TRANSIENT);
        }
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int k = 0; k < sqlite3_column_count(st); ++k)
                soma += sqlite3_column_bytes(st, k);
        // Needed before sqlite3_close, which refuses to close a connection that still has open
        // statements.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    (void)soma;
    return timer.nsecsElapsed() / 1e6;
}

// Takes a copy because it sorts, and needs at least one value. With 15 values it returns index 7,
// the eighth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Shared by the dashboard and PDF runs. The opener does nothing, so no viewer starts after a PDF
// is written.
RelatoriosController::Options options(const QString& db, const QString& out)
{
    RelatoriosController::Options o;
    o.db_path = db;
    o.relogio = [] { return kAgora; };
    o.pasta_saida = [out] { return out; };
    o.abrir_arquivo = [](const QString&) {};
    return o;
}

// One PDF in this process: prints pages, seconds and peak memory.
int run_pdf(const QString& db, const QString& out, const QString& fim)
{
    RelatoriosController con(options(db, out));
    // Read after the controller exists, so that its construction isn't counted as memory of the
    // layout.
    const long antes = status_kb("VmHWM");
    QElapsedTimer timer;
    timer.start();
    const auto r = con._gerar_pdf_interno("Vendas Detalhadas", QDateTime(QDate(2024, 1, 1), QTime(0, 0)),
        QDateTime(QDate::fromString(fim, "yyyy-MM-dd"), QTime(23, 59, 59)));
    const double s = timer.nsecsElapsed() / 1e9;
    if (!r.ok) {
        std::printf("FAILED %s\n", qPrintable(r.mensagem));
        return 1;
    }
    // main's pdf lambda parses this line by position: seconds, peak before, peak after, file size.
    // Change both together. A -1 from status_kb doesn't match its pattern, so that run counts as
    // failed.
    std::printf("RESULT %.3f %ld %ld %lld\n", s, antes, status_kb("VmHWM"), QFileInfo(r.caminho).size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    // Set before QApplication exists, since Qt picks its platform plugin then; settings go to the
    // temporary folder instead of the user's own.
    qputenv("XDG_CONFIG_HOME", QDir(tmp.path()).filePath("config").toUtf8());
    qputenv("HOME", tmp.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode, entered when the pdf lambda below starts this same program again: database,
    // output folder and last day.
    if (args.size() == 5 && args[1] == "--pdf")
        return run_pdf(args[2], args[3], args[4]);

    const QString work = args.size() > 1 ? args[1] : tmp.path();
    QDir().mkpath(work);
    const QString db = QDir(work).filePath("loja_ano.db");
    // A database already in a given work folder is used as it stands, so delete it after changing
    // build_shop. Without a folder, the temporary one is built anew and removed at exit.
    if (!QFile::exists(db)) {
        QElapsedTimer t;
        t.start();
        build_shop(db);
        std::printf("shop database: %d sales, %d items, %d payments, built in %.1f s\n", kVendas, kItens, kPagamentos,
            t.elapsed() / 1000.0);
    }

    // Dashboard over the whole year.
    RelatoriosController con(options(db, work));
    QSignalSpy spy(&con, &RelatoriosController::dadosDashboardAtualizados);
    const std::string i = "2024-01-01 00:00:00", f = "2024-12-31 23:59:59";
    std::vector<double> t_con, t_bare;
    for (int k = 0; k < 3; ++k) { // warm the page cache
        con.carregar_dashboard("ano");
        bare_dashboard(db, i, f);
    }
    // The two are timed in turn, so a slow spell of the machine affects both medians.
    for (int k = 0; k < 15; ++k) {
        QElapsedTimer t;
        t.start();
        con.carregar_dashboard("ano");
        t_con.push_back(t.nsecsElapsed() / 1e6);
        t_bare.push_back(bare_dashboard(db, i, f));
    }
    // 3 warm-up loads plus 15 timed ones, one signal for each.
    if (spy.count() != 18) {
        std::printf("FAILED: the dashboard did not answer every load\n");
        return 1;
    }
    const long long vendas = spy.last().at(0).toMap().value("cards").toMap().value("vendas").toLongLong();
    const double mc = median(t_con), mb = median(t_bare);
    std::printf("dashboard \"ano\" (%lld sales counted)\n", vendas);
    std::printf("  baseline bare statements: %8.1f ms (median of 15)\n", mb);
    std::printf("  controller dashboard:     %8.1f ms (median of 15)\n", mc);
    std::printf("  ratio: %.2fx (goal <= 1.3x), under 200 ms: %s\n", mc / mb, mc < 200 ? "yes" : "NO");

    // The detailed sales PDF, half a year (baseline) and the whole year, each in its own process.
    struct Run {
        double s = 0;
        long before = 0, peak = 0;
        long long bytes = 0;
    };
    // Waits up to ten minutes. A child that prints no RESULT line yields a Run of zeros, and the
    // benchmark carries on.
    auto pdf = [&](const QString& fim) -> Run {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {"--pdf", db, work, fim});
        p.waitForFinished(600000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const auto m = QRegularExpression("RESULT ([\\d.]+) (\\d+) (\\d+) (\\d+)").match(out);
        if (!m.hasMatch()) {
            std::printf("PDF run failed: %s\n", qPrintable(out));
            return {};
        }
        return {m.captured(1).toDouble(), m.captured(2).toLong(), m.captured(3).toLong(), m.captured(4).toLongLong()};
    };
    const Run metade = pdf("2024-06-30");
    const Run ano = pdf("2024-12-31");
    std::printf("PDF \"Vendas Detalhadas\"\n");
    std::printf("  baseline half year: %6.2f s, peak %ld kB (%ld kB before), %lld bytes\n", metade.s, metade.peak,
        metade.before, metade.bytes);
    std::printf("  whole year:         %6.2f s, peak %ld kB (%ld kB before), %lld bytes\n", ano.s, ano.peak, ano.before,
        ano.bytes);
    // A failed half-year run leaves zero seconds and prints no ratio. The half covers 182 days,
    // 36,400 sales against 73,000, so linear time gives about 2.0x. The lower bound of 1 kB avoids
    // dividing by zero when the peak didn't rise.
    if (metade.s > 0)
        std::printf("  ratio time %.2fx (2.0x is linear), peak memory growth %.2fx\n", ano.s / metade.s,
            double(ano.peak - ano.before) / double(std::max(1L, metade.peak - metade.before)));
    return 0;
}
