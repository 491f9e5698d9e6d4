// Opening and closing a cash session on the station's own database: the close's arithmetic,
// the signal order, the log entries with their session, refusals that write nothing, and the
// status check.
#include "cash_fixture.h"

using namespace pdv;
using pdv::test::CashFixture;

// These tests call the controller directly, without a window. The fixture collects the emitted
// signals as text in ordem, so one list comparison checks which signals came, their order and
// their content; the tables are then read to confirm that the database agrees. Entries of the form
// "status:1:text" carry the open flag and the message.
class TestCashSession : public QObject {
    Q_OBJECT

private slots:
    // status_check changes modo_caixa_ativo and leaves it off, so the setting is put back before
    // each test.
    void init()
    {
        auto s = open_main_settings();
        s->setValue("modo_caixa_ativo", "true");
        s->remove("modo_operacao");
    }

    void open_then_close_arithmetic_and_order()
    {
        CashFixture f;
        f.pdv->abrir_caixa(100.0, 3);
        // The receipt and the log come before the status, so a listener that reacts to the till
        // being open can already have both.
        QCOMPARE(
            f.ordem, QStringList({"comprovante", "log:1:Operação registrada.", "status:1:Caixa aberto com sucesso!"}));
        const long long sessao = f.scalar("SELECT id FROM caixa_sessoes WHERE status='ABERTO'").as_int();
        QVERIFY(f.comprovante.contains(QString("Sessão Nº:   %1").arg(sessao)));
        // The first sale below carries this same second and is counted, so the start of the
        // session is inclusive.
        QCOMPARE(f.scalar("SELECT data_abertura FROM caixa_sessoes").as_text(), std::string("2026-03-07 09:00:00"));

        // Cash in three spellings counts; card, PIX, store credit and a cancelled sale do not;
        // a sale before the opening does not either.
        f.venda("2026-03-07 09:00:00", {{"Dinheiro", 30.0}, {"Cartão de Crédito", 80.0}});
        f.venda("2026-03-07 10:00:00", {{"ESPÉCIE", 15.0}, {"Pix", 12.0}});
        f.venda("2026-03-07 11:00:00", {{"especie", 5.0}, {"Crédito Loja", 9.0}});
        f.venda("2026-03-07 11:30:00", {{"Dinheiro", 40.0}}, "CANCELADA");
        f.venda("2026-03-06 18:00:00", {{"Dinheiro", 70.0}});
        // The movements are inserted directly and so write no log entry, which is why the session
        // has just two entries at the end.
        f.exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor) VALUES (?, 'SUPRIMENTO', 20.0)", {sessao});
        f.exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor) VALUES (?, 'SANGRIA', 30.0)", {sessao});

        const QVariantMap previa = f.pdv->resumo_caixa();
        QCOMPARE(previa.value("ok").toBool(), true);
        // Fund 100, cash sales 30 + 15 + 5 = 50, supply 20, withdrawal 30: 100 + 50 + 20 - 30 =
        // 140. The preview reads this without closing anything.
        QCOMPARE(previa.value("sistema").toDouble(), 140.0);

        f.ordem.clear();
        f.pdv->fechar_caixa(135.0, 3);
        // The summary is emitted before the status turns to closed, so a screen has its figures by
        // the time it learns that the session ended.
        QCOMPARE(
            f.ordem, QStringList({"comprovante", "log:1:Operação registrada.", "fechado", "status:0:Caixa Fechado."}));
        QCOMPARE(f.fechamento.value("sistema").toDouble(), 140.0);
        QCOMPARE(f.fechamento.value("vendas").toDouble(), 50.0);
        QCOMPARE(f.fechamento.value("suprimentos").toDouble(), 20.0);
        QCOMPARE(f.fechamento.value("sangrias").toDouble(), 30.0);
        QCOMPARE(f.fechamento.value("informado").toDouble(), 135.0);
        // Counted minus expected: 135 - 140 = -5.
        QCOMPARE(f.fechamento.value("diferenca").toDouble(), -5.0);

        // The database holds what the screen was shown.
        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes WHERE id = ?", {sessao}).as_text(), std::string("FECHADO"));
        QCOMPARE(f.scalar("SELECT valor_sistema_calculado FROM caixa_sessoes").as_real(), 140.0);
        QCOMPARE(f.scalar("SELECT valor_final_informado FROM caixa_sessoes").as_real(), 135.0);
        QCOMPARE(f.scalar("SELECT operador_fechamento_id FROM caixa_sessoes").as_int(), 3LL);
        QCOMPARE(f.scalar("SELECT descricao FROM log_operacoes_pdv WHERE tipo='FECHAMENTO_CAIXA'").as_text(),
            std::string("Diferença: R$ -5.00"));
        // Both entries keep their session; the operator's name comes from usuarios.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM log_operacoes_pdv WHERE sessao_id = ?", {sessao}).as_int(), 2LL);
        QCOMPARE(f.scalar("SELECT operador_nome FROM log_operacoes_pdv WHERE tipo='ABERTURA_CAIXA'").as_text(),
            std::string("Olga Operadora"));
        // Opening needs no authoriser, and the column stays NULL instead of holding a zero or the
        // operator's id.
        QVERIFY(f.scalar("SELECT autorizador_id FROM log_operacoes_pdv WHERE tipo='ABERTURA_CAIXA'").is_null());
        // With the session closed there is nothing to sum up, and the preview says so through ok.
        QCOMPARE(f.pdv->resumo_caixa().value("ok").toBool(), false);
    }

    void negative_difference_keeps_its_sign()
    {
        CashFixture f;
        // The fund is not rounded to cents on the way in. The close then gives 10 - 10.004 =
        // -0.004, which prints with two decimals as -0.00 and keeps its minus sign.
        f.pdv->abrir_caixa(10.004, 3);
        f.pdv->fechar_caixa(10.0, 3);
        QCOMPARE(f.scalar("SELECT descricao FROM log_operacoes_pdv WHERE tipo='FECHAMENTO_CAIXA'").as_text(),
            std::string("Diferença: R$ -0.00"));
    }

    void refusals_write_nothing_data()
    {
        QTest::addColumn<QString>("acao");
        QTest::addColumn<bool>("aberto_antes");
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("esperado");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The digit in the expected text is the state after the refusal: 1 where a session was
        // open beforehand and stays open, 0 where there was none.
        QTest::newRow("open twice") << "abrir" << true << 50.0 << "status:1:Já existe um caixa aberto!";
        QTest::newRow("open negative") << "abrir" << false << -1.0
                                       << "status:0:Valor inicial inválido: informe um valor igual ou maior que zero.";
        QTest::newRow("open NaN") << "abrir" << false << nan
                                  << "status:0:Valor inicial inválido: informe um valor igual ou maior que zero.";
        QTest::newRow("close none") << "fechar" << false << 10.0 << "status:0:Não há caixa aberto.";
        // NaN gives false in every ordering comparison, so a test for values below zero alone
        // would let it through. Infinity is not below zero either and needs the same refusal.
        QTest::newRow("close NaN") << "fechar" << true << nan
                                   << "status:1:Valor contado inválido: informe um valor igual ou maior que zero.";
        QTest::newRow("close infinite") << "fechar" << true << std::numeric_limits<double>::infinity()
                                        << "status:1:Valor contado inválido: informe um valor igual ou maior que zero.";
    }
    void refusals_write_nothing()
    {
        QFETCH(QString, acao);
        QFETCH(bool, aberto_antes);
        QFETCH(double, valor);
        QFETCH(QString, esperado);
        CashFixture f;
        if (aberto_antes)
            f.pdv->abrir_caixa(10.0, 3);
        const long long sessoes = f.count("caixa_sessoes");
        const long long logs = f.count("log_operacoes_pdv");
        // The preparatory opening has emitted signals of its own; they are dropped so that only
        // those of the refused call are compared.
        f.ordem.clear();
        if (acao == "abrir")
            f.pdv->abrir_caixa(valor, 3);
        else
            f.pdv->fechar_caixa(valor, 3);
        // The status message is the only signal: a refusal prints no receipt and reports no log
        // entry.
        QCOMPARE(f.ordem, QStringList({esperado}));
        QCOMPARE(f.count("caixa_sessoes"), sessoes);
        QCOMPARE(f.count("log_operacoes_pdv"), logs);
        QCOMPARE(
            f.scalar("SELECT COUNT(*) FROM caixa_sessoes WHERE status='ABERTO'").as_int(), aberto_antes ? 1LL : 0LL);
    }

    // Another connection holds the write lock: the open waits for it and then finds that session.
    void open_is_atomic_against_another_writer()
    {
        CashFixture f;
        Connection other(f.path.toStdString());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, so the lock is already held when the
        // controller tries to open its session.
        other.begin("BEGIN IMMEDIATE");
        other.execute("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (5, 'ABERTO')");
        // The commit has to come from a second thread because the main one is blocked inside
        // abrir_caixa, waiting for the lock. After 200 ms the other session becomes visible and
        // the opening is refused.
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            other.commit();
        });
        f.pdv->abrir_caixa(10.0, 3);
        t.join();
        QCOMPARE(f.ordem, QStringList({"status:1:Já existe um caixa aberto!"}));
        // Only the other connection's session exists. Had the check for an open session run before
        // the lock was obtained, both would have found none and there would be two.
        QCOMPARE(f.count("caixa_sessoes"), 1LL);
    }

    void status_check()
    {
        CashFixture f;
        QVariantMap s = f.pdv->verificar_status_caixa();
        QCOMPARE(s.value("aberto").toBool(), false);
        QCOMPARE(s.value("id").toInt(), 0);
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (7.5, 'ABERTO')");
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (9.25, 'ABERTO')");
        s = f.pdv->verificar_status_caixa();
        QCOMPARE(s.value("aberto").toBool(), true);
        // With two open sessions the one with the higher id is reported, 2 with its fund of 9.25.
        QCOMPARE(s.value("id").toInt(), 2);
        QCOMPARE(s.value("fundo").toDouble(), 9.25);
        QCOMPARE(s.value("modo_ativo").toBool(), true);

        // The setting is compared without regard to case.
        for (const char* v : {"TRUE", "True"}) {
            open_main_settings()->setValue("modo_caixa_ativo", v);
            QCOMPARE(f.pdv->verificar_status_caixa().value("id").toInt(), 2);
        }
        // Anything other than a spelling of true turns the till mode off. The status then says
        // open with id -1, although sessions 1 and 2 are still open in the table, so callers have
        // to read -1 as "no session needed" and not as a row id.
        for (const char* v : {"1", "yes", "", "false"}) {
            open_main_settings()->setValue("modo_caixa_ativo", v);
            s = f.pdv->verificar_status_caixa();
            QCOMPARE(s.value("aberto").toBool(), true);
            QCOMPARE(s.value("id").toInt(), -1);
            QCOMPARE(s.value("modo_ativo").toBool(), false);
        }
        f.ordem.clear();
        // The mode is still "false" from the loop's last pass, so the open flag comes from the
        // mode being off. The signal has arrived by the time the call returns, with an empty
        // message.
        f.pdv->verificar_status_caixa_async();
        QCOMPARE(f.ordem, QStringList({"status:1:"}));
    }
};

PDV_TEST_MAIN(TestCashSession)
#include "test_cash_session.moc"
