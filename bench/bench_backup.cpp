// Backup of a 450 MB database (first argument: another size in MB) while a writer commits a sale
// every 10 ms: the online backup's time beside a plain copy of the same file (the baseline), and
// the writer's longest commit during each, beside its longest commit over as long a time with no
// backup at all (what the disk gives a commit on this machine at the moment). Goal: no write
// waits more than 100 ms during any backup, manual or automatic. Exit code 1 when a backup fails.
#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"
#include "settings/settings_controller.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace pdv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Commits one sale (sale, item, payment) every 10 ms until stopped; keeps the longest commit.
struct Writer {
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0};
    std::atomic<int> sales{0};
    std::thread t;

    void start()
    {
        t = std::thread([this] {
            Connection c(path);
            c.set_wal();
            while (!stop) {
                const auto t0 = Clock::now();
                c.begin("BEGIN IMMEDIATE");
                c.execute("INSERT INTO vendas (total, desconto) VALUES (10.0, 0)");
                const long long id = c.last_insert_id();
                c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, subtotal) VALUES (?, 1, 1, 10.0)",
                    {id});
                c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, 'Dinheiro', 10.0)", {id});
                c.commit();
                const double d = ms_since(t0);
                if (d > longest)
                    longest = d;
                ++sales;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void reset() { longest = 0; }
    void finish()
    {
        stop = true;
        t.join();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 450;
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir(QDir::tempPath() + "/pdv-bench-backup-XXXXXX");
    const QString db_path = dir.path() + "/loja.db";
    {
        Database db(db_path);
    }
    {
        Connection c(db_path.toStdString());
        c.set_wal();
        c.execute("INSERT INTO produtos (nome, preco) VALUES ('Produto', 10.0)");
        const std::string descricao(900, 'x');
        int i = 0;
        while (QFileInfo(db_path).size() < megabytes * 1024LL * 1024) {
            c.execute("INSERT INTO produtos (nome, preco, codigo_barras) VALUES (?, 1.0, ?)",
                {descricao + std::to_string(i), std::to_string(7890000000LL + i)});
            if (++i % 20000 == 0)
                c.commit();
        }
        c.commit();
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const double tamanho = QFileInfo(db_path).size() / 1048576.0;
    std::printf("database: %.0f MB\n", tamanho);

    Writer w;
    w.path = db_path.toStdString();
    w.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // No backup: the writer alone, for about as long as the online backup takes.
    w.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1000, megabytes * 5)));
    const double idle_stall = w.longest;

    // Baseline: a plain file copy (not consistent while the writer runs).
    w.reset();
    auto t0 = Clock::now();
    std::filesystem::copy_file(db_path.toStdString(), (dir.path() + "/plain.db").toStdString());
    const double plain = ms_since(t0);
    const double plain_stall = w.longest;

    // The manual backup (online backup API, off the GUI thread).
    SettingsOptions o;
    o.db_path = db_path;
    o.pasta_dados = dir.path();
    o.settings =
        std::make_unique<MainSettings>(std::make_unique<QSettings>(dir.path() + "/s.ini", QSettings::IniFormat));
    SettingsController con(std::move(o));
    w.reset();
    QEventLoop loop;
    bool ok = false;
    QString erro;
    QObject::connect(&con, &SettingsController::backupConcluido, [&](bool s, const QString& mensagem) {
        ok = s;
        erro = mensagem;
        loop.quit();
    });
    t0 = Clock::now();
    con.realizar_backup(QUrl::fromLocalFile(dir.path() + "/copia.db").toString());
    loop.exec();
    const double online = ms_since(t0);
    const double online_stall = w.longest;

    // The automatic run: the copy, then the integrity check of the copy.
    w.reset();
    t0 = Clock::now();
    const auto auto_result = SettingsController::_executar_logica_backup(
        db_path, dir.path() + "/auto", "AUTO_DIARIO", QDateTime::currentDateTime(), 10);
    const double automatico = ms_since(t0);
    const double automatico_stall = w.longest;
    w.finish();

    std::printf("baseline  no backup, %5d ms        :             (writer's longest commit %6.1f ms)\n",
        std::max(1000, megabytes * 5), idle_stall);
    std::printf(
        "baseline  plain file copy          : %8.1f ms  (writer's longest commit %6.1f ms)\n", plain, plain_stall);
    std::printf("figure    online backup (manual)   : %8.1f ms  (writer's longest commit %6.1f ms)  %s\n", online,
        online_stall, ok ? "ok" : "FAILED");
    std::printf("ratio     online / plain           : %8.2f\n", online / plain);
    std::printf(
        "figure    automatic run (copy + check of the copy): %8.1f ms  (writer's longest commit %6.1f ms)  %s\n",
        automatico, automatico_stall, auto_result.first ? "ok" : "FAILED");
    std::printf("goal      writer's longest commit during every backup <= 100 ms: %s\n",
        std::max(online_stall, automatico_stall) <= 100 ? "met" : "NOT met");
    std::printf("sales committed meanwhile: %d\n", w.sales.load());
    if (!ok || !auto_result.first) {
        std::fprintf(stderr, "bench_backup: %s backup failed: %s\n", ok ? "the automatic" : "the manual",
            qPrintable(ok ? auto_result.second : erro));
        return 1;
    }
    return 0;
}
