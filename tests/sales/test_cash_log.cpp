// The counter operation log: names filled in, no-authoriser ids, the open session, and the
// 42-column audit receipt line by line.
#include "cash_fixture.h"

#include "sales/audit_receipt.h"

using namespace pdv;
using pdv::test::CashFixture;

// Checks what reaches log_operacoes_pdv and the audit receipt when a counter operation is
// recorded. One test passes a filled-in OperacaoAuditada straight to texto_comprovante_auditoria,
// with no database. The others call registrar_operacao_pdv on a CashFixture and compare the stored
// row with the signals and receipt text. The authoriser id steers the result: below zero means
// none, zero the master, and above zero a user whose name is looked up if it was not given.
class TestCashLog : public QObject {
    Q_OBJECT

private slots:
    void init() { open_main_settings()->remove("modo_operacao"); }

    void receipt_layout()
    {
        OperacaoAuditada op;
        op.tipo = "SANGRIA";
        op.data_hora = "07/03/2026 09:00";
        op.autorizador = "Gil Gerente";
        op.operador = "Olga";
        op.sessao_id = 12;
        // The line break must come out as a separate receipt line, which moves everything after it
        // down by one.
        op.descricao = "Motivo: banco\nsegunda linha";
        op.valor = 12.5;
        const QString sep(42, QChar(0x2500));
        const QStringList esperado{"               Zelvorin PDV               ", sep,
            "         COMPROVANTE DE AUDITORIA         ", sep, "Tipo:        SANGRIA", "Data/Hora:   07/03/2026 09:00",
            "Autorizador: Gil Gerente", "Operador:    Olga", "Sessão Nº:   12", sep, "Descrição:", "Motivo: banco",
            "segunda linha", "", "Valor:       R$ 12.50", sep, "         *** DOCUMENTO INTERNO ***        ", sep};
        QCOMPARE(texto_comprovante_auditoria(op), esperado.join('\n'));
        QCOMPARE(esperado.first().size(), 42);
        QCOMPARE(esperado[2].size(), 42);
        QCOMPARE(esperado[16].size(), 42);

        op.autorizador.clear();
        op.operador.clear();
        op.sessao_id.reset();
        op.valor = 0;
        // The description still has two lines, so the indexes match the list above: the blank line
        // stays at 13, and 14 now holds the separator where the value used to be.
        const QStringList l = texto_comprovante_auditoria(op).split('\n');
        QCOMPARE(l[6], QString("Autorizador: (Nenhum)"));
        QCOMPARE(l[7], QString("Operador:    —"));
        QCOMPARE(l[8], QString("Sessão Nº:   —"));
        QCOMPARE(l[13], QString());
        QCOMPARE(l[14], sep); // no "Valor:" line
        // The value line depends on the amount and not on its rounded text: 0.004 is not zero, so
        // the line is printed although it reads 0.00.
        op.valor = 0.004;
        QVERIFY(texto_comprovante_auditoria(op).contains("Valor:       R$ 0.00"));
    }

    void names_and_session_data()
    {
        QTest::addColumn<int>("autorizador_id");
        QTest::addColumn<QString>("autorizador_nome");
        QTest::addColumn<QString>("operador_nome");
        QTest::addColumn<bool>("logado");
        QTest::addColumn<QString>("nome_gravado");
        QTest::addColumn<QString>("operador_gravado");
        QTest::newRow("no authoriser drops the name") << -1 << "Alguém"
                                                      << "Olga" << false << ""
                                                      << "Olga";
        QTest::newRow("user id fills the name") << 2 << ""
                                                << "" << false << "Gil Gerente"
                                                << "Operador";
        // Looking up a name ignores `ativo`, unlike the password check, so the log can still name
        // someone who has left.
        QTest::newRow("inactive user is still named") << 4 << ""
                                                      << "" << false << "Ivo Inativo"
                                                      << "Operador";
        // Only the name stays empty: the id 77 is still stored, as the NULL check in the test
        // requires.
        QTest::newRow("unknown user stays empty") << 77 << ""
                                                  << "" << false << ""
                                                  << "Operador";
        QTest::newRow("master, nobody signed in") << 0 << ""
                                                  << "" << false << "Admin Mestre"
                                                  << "Operador";
        // The signed-in user's name fills both gaps, the master's and the operator's.
        QTest::newRow("master, signed in") << 0 << ""
                                           << "" << true << "Rita"
                                           << "Rita";
        // Only blank names are filled in, so neither user 2 nor the signed-in Rita replaces what
        // the caller gave.
        QTest::newRow("given names kept") << 2 << "Outro"
                                          << "Caixa 2" << true << "Outro"
                                          << "Caixa 2";
    }
    void names_and_session()
    {
        QFETCH(int, autorizador_id);
        QFETCH(QString, autorizador_nome);
        QFETCH(QString, operador_nome);
        QFETCH(bool, logado);
        QFETCH(QString, nome_gravado);
        QFETCH(QString, operador_gravado);
        CashFixture f;
        if (logado)
            f.pdv->usuario_logado = [] { return QVariantMap{{"nome", "Rita"}}; };
        f.pdv->registrar_operacao_pdv("TESTE", "d", 3.0, autorizador_id, autorizador_nome, operador_nome);
        QCOMPARE(f.ordem, QStringList({"comprovante", "log:1:Operação registrada."}));
        QCOMPARE(
            QString::fromStdString(f.scalar("SELECT autorizador_nome FROM log_operacoes_pdv").as_text()), nome_gravado);
        QCOMPARE(QString::fromStdString(f.scalar("SELECT operador_nome FROM log_operacoes_pdv").as_text()),
            operador_gravado);
        // NULL is kept for "no authoriser". The master's id 0 must be stored as a value, or the
        // two cases could not be told apart.
        QCOMPARE(f.scalar("SELECT autorizador_id FROM log_operacoes_pdv").is_null(), autorizador_id < 0);
        // The fixture opens no session, and an operation is still logged without one.
        QVERIFY(f.scalar("SELECT sessao_id FROM log_operacoes_pdv").is_null());
        // The line break at the end pins the whole name; without it a longer name with the same
        // beginning would pass.
        QVERIFY(f.comprovante.contains(
            "Autorizador: " + (nome_gravado.isEmpty() ? QString("(Nenhum)") : nome_gravado) + "\n"));
    }

    void newest_open_session_and_local_time()
    {
        CashFixture f;
        // Two sessions are open at once, which leaves ids 1 and 2; the operation must attach to 2.
        f.exec("INSERT INTO caixa_sessoes (status) VALUES ('ABERTO')");
        f.exec("INSERT INTO caixa_sessoes (status) VALUES ('ABERTO')");
        f.pdv->registrar_operacao_pdv("X", "", 0.0, -1, "", "");
        QCOMPARE(f.scalar("SELECT sessao_id FROM log_operacoes_pdv").as_int(), 2LL);
        // The same clock reading appears in two formats: sortable with seconds in the table, day
        // first and without seconds on the receipt.
        QCOMPARE(f.scalar("SELECT data_hora FROM log_operacoes_pdv").as_text(), std::string("2026-03-07 09:00:00"));
        QVERIFY(f.comprovante.contains("Data/Hora:   07/03/2026 09:00\n"));
        f.ordem.clear();
        // NaN is refused before anything is written: no receipt signal comes and the row count
        // stays at 1.
        f.pdv->registrar_operacao_pdv("X", "", std::numeric_limits<double>::quiet_NaN(), -1, "", "");
        QCOMPARE(f.ordem, QStringList({"log:0:Valor inválido."}));
        QCOMPARE(f.count("log_operacoes_pdv"), 1LL);
    }
};

PDV_TEST_MAIN(TestCashLog)
#include "test_cash_log.moc"
