// Restore on a working station: sales the request processor acknowledges while a restore runs are
// never lost; a copy whose header asks for a write-ahead log, or with another page size, restores;
// a live file SQLite cannot read is answered and replaced.
#include "settings_fixture.h"

#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"

#include <QSignalSpy>

#include <atomic>
#include <future>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

long long contar(const QString& db, const std::string& sql, const Params& p = {})
{
    Connection c(db.toStdString());
    return c.scalar(sql, p).as_int();
}

void executar(const QString& db, const std::string& sql, const Params& p = {})
{
    Connection c(db.toStdString());
    c.execute(sql, p);
    c.commit();
}

// Bytes 18 and 19 of the file: 1 1 for the rollback journal, 2 2 for the write-ahead log.
QByteArray versao_cabecalho(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(18))
        return {};
    return f.read(2);
}

QString copia_de_seguranca(const QString& db_path)
{
    const QDir pasta(QFileInfo(db_path).absolutePath());
    const QStringList l = pasta.entryList({"zelvorin_pdv_antes_da_restauracao_*.db"});
    return l.size() == 1 ? pasta.filePath(l.first()) : QString();
}

struct Estacao {
    SettingsFixture f;
    std::unique_ptr<SettingsController> c;

    Estacao()
    {
        const long long admin = f.add_user("chefe", "1234", "ADMIN");
        c = f.controller();
        c->set_usuario_logado([admin] {
            return QVariantMap{{"id", QString::number(admin)}, {"usuario", "chefe"}, {"funcao", "ADMIN"}};
        });
    }
    // The restore's answer.
    QVariantList restaurar(const QString& origem)
    {
        QSignalSpy spy(c.get(), &SettingsController::importacaoConcluida);
        c->importar_banco(QUrl::fromLocalFile(origem).toString());
        if (!spy.wait(60000) && spy.isEmpty())
            return {};
        return spy.at(0);
    }
    QString backup(const QString& nome)
    {
        QSignalSpy spy(c.get(), &SettingsController::backupConcluido);
        c->realizar_backup(QUrl::fromLocalFile(f.path(nome)).toString());
        spy.wait(60000);
        // The answer comes as the job ends; the next job is refused until it has.
        c->aguardar_trabalhos();
        return f.path(nome);
    }
};

} // namespace

class TestSettingsRestore : public QObject {
    Q_OBJECT

private slots:
    // A cashier sells through the request processor while the administrator restores: every sale
    // the processor acknowledged is either in the safety copy (before the replacement) or in the
    // restored file (after it); none is acknowledged and then lost; after a restart the restored
    // rows are there.
    void sales_acknowledged_during_restore_are_kept()
    {
        Estacao e;
        executar(e.f.db_path, "INSERT INTO produtos (id, nome, preco, estoque, tipo, ativo) "
                              "VALUES (500, 'Serviço', 1.0, 0, 'SERVICO', 1)");
        executar(e.f.db_path, "INSERT INTO produtos (nome, preco) VALUES ('ontem', 1.0)");
        const QString ontem = e.backup("ontem.db");
        // Enough content that copying the file takes a while.
        {
            Connection c(e.f.db_path.toStdString());
            const std::string texto(1000, 'x');
            for (int i = 0; i < 20000; ++i)
                c.execute("INSERT INTO produtos (nome, preco) VALUES (?, 1.0)", {texto + std::to_string(i)});
            c.commit();
        }
        executar(e.f.db_path, "INSERT INTO produtos (nome, preco) VALUES ('hoje', 1.0)");

        CommandQueue fila;
        EventBroadcaster difusor;
        auto processador = std::make_unique<CommandProcessor>(e.f.db_path.toStdString(), fila, difusor);
        processador->start();
        EstacaoPrincipal estacao;
        estacao.update_settings = [](const std::string&, const Json&) {};
        estacao.broadcast = [](const std::string&, const Json&) {};
        estacao.push_local = [&fila](const std::string& a, const Json& p) { return fila.push(a, p, "PRINCIPAL_UI"); };
        estacao.terminais_conectados = [] { return std::size_t(0); };
        estacao.pausar_processador = [&](const std::string& m) { processador->pause(m); };
        estacao.retomar_processador = [&] { processador->resume(); };
        e.c->set_network_server(estacao);

        // Each sale has its own total: 1000 + k cents.
        std::atomic<bool> parar{false};
        std::vector<double> confirmadas;
        std::vector<std::string> recusas;
        std::thread caixa([&] {
            for (int k = 1; !parar; ++k) {
                const double valor = 1000 + k / 100.0;
                const Json venda{{"itens", Json::array({Json{{"produto_id", 500}, {"quantidade", 1},
                                               {"preco_unitario", valor}, {"subtotal", valor}}})},
                    {"pagamentos", Json::array({Json{{"tipo", "Dinheiro"}, {"valor", valor}}})}, {"total", valor},
                    {"desconto", 0.0}};
                auto resposta = std::make_shared<std::promise<Json>>();
                fila.push(
                    "FINALIZE_SALE", venda, "PRINCIPAL_UI", [resposta](const Json& r) { resposta->set_value(r); });
                const Json r = resposta->get_future().get();
                if (r.value("status", "") == "ok")
                    confirmadas.push_back(valor);
                else
                    recusas.push_back(r.value("message", ""));
            }
        });
        QTest::qWait(300);
        const QVariantList resposta = e.restaurar(ontem);
        QTest::qWait(200);
        parar = true;
        caixa.join();
        processador.reset();

        QCOMPARE(resposta.size(), 2);
        QVERIFY2(resposta.at(0).toBool(), qPrintable(resposta.at(1).toString()));
        const QString seguranca = copia_de_seguranca(e.f.db_path);
        QVERIFY(!seguranca.isEmpty());
        QVERIFY(confirmadas.size() > 10);
        int perdidas = 0;
        for (double v : confirmadas) {
            const std::string sql = "SELECT COUNT(*) FROM vendas WHERE abs(total - ?) < 0.001";
            if (contar(seguranca, sql, {v}) + contar(e.f.db_path, sql, {v}) != 1)
                ++perdidas;
        }
        QCOMPARE(perdidas, 0);
        for (const std::string& m : recusas)
            QVERIFY2(QString::fromStdString(m).startsWith("Restauração do banco de dados em andamento"), m.c_str());
        QCOMPARE(contar(seguranca, "SELECT COUNT(*) FROM produtos WHERE nome = 'hoje'"), 1LL);

        // The next start: the restored rows, the schema set-up run again.
        Database reinicio(e.f.db_path);
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM produtos WHERE nome = 'ontem'"), 1LL);
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM produtos WHERE nome = 'hoje'"), 0LL);
    }

    // A backup from before the sales search's index, restored while the history is searched
    // through the request processor: the processor takes requests again only after the schema
    // set-up has run on the restored file, so no search meets a missing table.
    void search_during_restore_of_older_file_meets_its_index()
    {
        Estacao e;
        {
            Connection c(e.f.db_path.toStdString());
            for (int i = 0; i < 20000; ++i)
                c.execute("INSERT INTO vendas (total, data_venda) VALUES (?, '2026-03-10 10:00:00')", {12.0 + i});
            c.commit();
        }
        const QString antigo = e.backup("antigo.db");
        executar(antigo, "DROP TRIGGER vendas_busca_inclui");
        executar(antigo, "DROP TRIGGER vendas_busca_exclui");
        executar(antigo, "DROP TRIGGER vendas_busca_altera");
        executar(antigo, "DROP TABLE vendas_busca");
        QCOMPARE(contar(antigo, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'vendas_busca%'"), 0LL);

        CommandQueue fila;
        EventBroadcaster difusor;
        auto processador = std::make_unique<CommandProcessor>(e.f.db_path.toStdString(), fila, difusor);
        processador->start();
        EstacaoPrincipal estacao;
        estacao.update_settings = [](const std::string&, const Json&) {};
        estacao.broadcast = [](const std::string&, const Json&) {};
        estacao.push_local = [&fila](const std::string& a, const Json& p) { return fila.push(a, p, "PRINCIPAL_UI"); };
        estacao.terminais_conectados = [] { return std::size_t(0); };
        estacao.pausar_processador = [&](const std::string& m) { processador->pause(m); };
        estacao.retomar_processador = [&] { processador->resume(); };
        e.c->set_network_server(estacao);

        std::atomic<bool> parar{false};
        int achadas = 0;
        std::vector<std::string> erros;
        std::thread historico([&] {
            const Json pedido{{"busca", "1234"}, {"limit", 200}};
            while (!parar) {
                auto resposta = std::make_shared<std::promise<Json>>();
                fila.push(
                    "GET_SALE_HISTORY", pedido, "PRINCIPAL_UI", [resposta](const Json& r) { resposta->set_value(r); });
                const Json r = resposta->get_future().get();
                const std::string m = r.value("message", "");
                if (r.value("status", "") == "ok")
                    ++achadas;
                else if (m.rfind("Restauração do banco de dados em andamento", 0) != 0)
                    erros.push_back(m);
            }
        });
        QTest::qWait(100);
        const QVariantList resposta = e.restaurar(antigo);
        QTest::qWait(300);
        parar = true;
        historico.join();
        processador.reset();

        QCOMPARE(resposta.size(), 2);
        QVERIFY2(resposta.at(0).toBool(), qPrintable(resposta.at(1).toString()));
        QVERIFY2(erros.empty(), erros.empty() ? "" : erros.front().c_str());
        QVERIFY(achadas > 0);
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'vendas_busca'"), 1LL);
    }

    // Copies from a write-ahead-log database carry the rollback journal in their header, so they
    // open on read-only media; a copy that still asks for the log, and a copy with another page
    // size, restore all the same.
    void copies_restore_from_any_header_and_page_size_data()
    {
        QTest::addColumn<QString>("origem");
        QTest::newRow("cópia do sistema") << "sistema";
        QTest::newRow("cabeçalho de WAL") << "wal";
        QTest::newRow("páginas de 8 KB") << "8k";
        QTest::newRow("páginas de 1 KB") << "1k";
    }
    void copies_restore_from_any_header_and_page_size()
    {
        QFETCH(QString, origem);
        Estacao e;
        {
            Connection c(e.f.db_path.toStdString());
            c.set_wal();
        }
        QString arquivo = e.f.path("origem.db");
        if (origem == "sistema" || origem == "wal") {
            executar(e.f.db_path, "INSERT INTO produtos (nome, preco) VALUES ('restaurado', 1.0)");
            arquivo = e.backup("origem.db");
            QCOMPARE(versao_cabecalho(arquivo), QByteArray("\x01\x01", 2));
            executar(e.f.db_path, "DELETE FROM produtos WHERE nome = 'restaurado'");
            if (origem == "wal") {
                QFile f(arquivo);
                QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(18));
                f.write(QByteArray("\x02\x02", 2));
            }
        } else {
            {
                Connection c(arquivo.toStdString());
                c.execute(origem == "8k" ? "PRAGMA page_size = 8192" : "PRAGMA page_size = 1024");
                c.execute("CREATE TABLE semente (x)");
                c.commit();
            }
            Database esquema(arquivo);
            executar(arquivo, "INSERT INTO produtos (nome, preco) VALUES ('restaurado', 1.0)");
        }
        executar(e.f.db_path, "INSERT INTO produtos (nome, preco) VALUES ('antes', 1.0)");
        const QVariantList r = e.restaurar(arquivo);
        QCOMPARE(r.size(), 2);
        QVERIFY2(r.at(0).toBool(), qPrintable(r.at(1).toString()));
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM produtos WHERE nome = 'restaurado'"), 1LL);
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM produtos WHERE nome = 'antes'"), 0LL);
        Connection c(e.f.db_path.toStdString());
        QCOMPARE(c.scalar("PRAGMA integrity_check").as_text(), std::string("ok"));
    }

    // A live file SQLite cannot read at all: maintenance says so through its signal, and a
    // restore replaces it, keeping the damaged bytes as the safety copy.
    void unreadable_live_file_is_answered_and_restored()
    {
        Estacao e;
        executar(e.f.db_path, "INSERT INTO produtos (nome, preco) VALUES ('bom', 1.0)");
        const QString bom = e.backup("bom.db");
        const QByteArray lixo = QByteArray("isto não é um banco de dados\n").repeated(500);
        {
            QFile f(e.f.db_path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(lixo);
        }
        // What the start-up asks before it opens the file.
        const auto problema = SettingsController::banco_ilegivel(e.f.db_path);
        QVERIFY(problema.has_value());
        QVERIFY2(problema->startsWith("o arquivo não é um banco de dados"), qPrintable(*problema));
        QSignalSpy manutencao(e.c.get(), &SettingsController::manutencaoConcluida);
        e.c->executar_manutencao_banco();
        QVERIFY(manutencao.wait(20000) || manutencao.count() == 1);
        e.c->aguardar_trabalhos();
        QCOMPARE(manutencao.at(0).at(0).toBool(), false);
        QVERIFY2(manutencao.at(0).at(1).toString().contains("não é um banco de dados"),
            qPrintable(manutencao.at(0).at(1).toString()));

        const QVariantList r = e.restaurar(bom);
        QCOMPARE(r.size(), 2);
        QVERIFY2(r.at(0).toBool(), qPrintable(r.at(1).toString()));
        QCOMPARE(contar(e.f.db_path, "SELECT COUNT(*) FROM produtos WHERE nome = 'bom'"), 1LL);
        QVERIFY(!SettingsController::banco_ilegivel(e.f.db_path).has_value());
        QFile seguranca(copia_de_seguranca(e.f.db_path));
        QVERIFY(seguranca.open(QIODevice::ReadOnly));
        QCOMPARE(seguranca.readAll(), lixo);
    }

    // Refusals name their reason in Portuguese.
    void refusals_are_in_portuguese()
    {
        Estacao e;
        QFile t(e.f.path("texto.db"));
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(QByteArray("isto é um texto\n").repeated(300));
        t.close();
        const QVariantList r = e.restaurar(e.f.path("texto.db"));
        QCOMPARE(r.size(), 2);
        QCOMPARE(r.at(0).toBool(), false);
        QVERIFY2(r.at(1).toString().startsWith("Erro ao importar: não foi possível ler o arquivo escolhido: o arquivo "
                                               "não é um banco de dados"),
            qPrintable(r.at(1).toString()));
    }
};

PDV_TEST_MAIN(TestSettingsRestore)
#include "test_settings_restore.moc"
