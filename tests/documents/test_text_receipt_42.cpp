// The 42-column text receipts: the sale receipt and the audit receipt, line by line, and the
// number, date and column helpers they are made of.
#include "support/test_support.h"

#include "documents/text_receipt_42.h"

using namespace pdv::text_receipt_42;

namespace {

// One full-width rule line of 42 box-drawing characters. The width counts QChars, so each accented
// letter or rule character is one column although UTF-8 needs more bytes for it.
const QString S = QString(42, QChar(0x2500));

// The separator goes between entries only, so the joined text has no newline at its end. An empty
// entry becomes a blank line, and an entry may carry a newline of its own.
QString linhas(const QStringList& l)
{
    return l.join('\n');
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data", so the two must be renamed together. The remaining slots build a whole receipt and
// compare it either as one string or by line index.
class TestTextReceipt42 : public QObject {
    Q_OBJECT

private slots:
    void numeros_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("qtd");
        QTest::addColumn<QString>("din");
        QTest::newRow("inteiro") << 2.0 << "2"
                                 << "R$2.00";
        QTest::newRow("fracao") << 0.375 << "0.375"
                                << "R$0.38";
        QTest::newRow("meio") << 1.5 << "1.5"
                              << "R$1.50";
        // Quantities keep six significant digits and drop trailing zeros, while money always has
        // two decimals. The same six digits turn 1234567 into 1.23457e+06 and 0.00001 into 1e-05
        // in the rows below.
        QTest::newRow("dizima") << 0.3333333 << "0.333333"
                                << "R$0.33";
        QTest::newRow("grande") << 1234567.0 << "1.23457e+06"
                                << "R$1234567.00";
        QTest::newRow("pequeno") << 0.00001 << "1e-05"
                                 << "R$0.00";
        QTest::newRow("milhar") << 1234.5 << "1234.5"
                                << "R$1234.50";
        // The double nearest to 2.675 lies slightly below it, so two decimals give 2.67.
        // Multiplying by 100 first would land on exactly 267.5 and could round up to 2.68.
        QTest::newRow("meio centavo binario") << 2.675 << "2.675"
                                              << "R$2.67";
    }
    void numeros()
    {
        QFETCH(double, v);
        QFETCH(QString, qtd);
        QFETCH(QString, din);
        QCOMPARE(quantidade(v), qtd);
        QCOMPARE(dinheiro(v), din);
    }

    void datas_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("completa") << "2024-05-10 18:07:33"
                                  << "10/05/2024 18:07";
        QTest::newRow("sem segundos") << "2024-05-10 18:07"
                                      << "10/05/2024 18:07";
        // Only a real date with a time is rewritten. Any other text, as in this row and those
        // below, comes back unchanged instead of being blanked or shifted to a neighbouring date.
        QTest::newRow("so data") << "2024-05-10"
                                 << "2024-05-10";
        QTest::newRow("impossivel") << "2024-02-30 10:00:00"
                                    << "2024-02-30 10:00:00";
        QTest::newRow("hora 25") << "2024-02-10 25:00:00"
                                 << "2024-02-10 25:00:00";
        QTest::newRow("vazia") << ""
                               << "";
        QTest::newRow("outro formato") << "10/05/2024 18:07"
                                       << "10/05/2024 18:07";
    }
    void datas()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(data_hora_br(in), out);
    }

    void cabecalho_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("linha");
        QTest::newRow("padrao") << "Zelvorin PDV" << QString(15, ' ') + "ZELVORIN PDV" + QString(15, ' ');
        // An odd number of spare columns leaves the extra one on the right: 42 - 3 = 39, so 19
        // before and 20 after.
        QTest::newRow("impar") << "abc" << QString(19, ' ') + "ABC" + QString(20, ' ');
        QTest::newRow("25") << QString(25, 'x') << QString(8, ' ') + QString(25, 'X') + QString(9, ' ');
        QTest::newRow("vazio") << "" << QString(42, ' ');
        // A name wider than the paper is cut to 42 characters, not wrapped.
        QTest::newRow("longo") << QString(50, 'a') << QString(42, 'A');
        QTest::newRow("acento") << "São João" << QString(17, ' ') + "SÃO JOÃO" + QString(17, ' ');
    }
    void cabecalho()
    {
        QFETCH(QString, nome);
        QFETCH(QString, linha);
        QCOMPARE(cabecalho_loja(nome), linha);
        QCOMPARE(cabecalho_loja(nome).size(), 42);
    }

    // Amount lines are a 30-column left part and a 12-column right-aligned amount. Product and
    // payment names are cut at 28 characters; a payment's two-space indent then fills its 30
    // columns exactly.
    void cupom_de_venda_completo()
    {
        CupomVenda c;
        c.nome_loja = "Mercado Bom Preço";
        c.venda_id = "57";
        c.data_venda = "2024-05-10 18:07:33";
        c.operador = "Ana Lima";
        c.itens = {{"Arroz", 2, 3.5, 7}, {"Queijo minas frescal artesanal 500g", 0.375, 40, 15}};
        c.subtotal = 22;
        c.desconto = 2;
        c.total = 20;
        c.pagamentos = {{"Dinheiro", 10}, {"Cartão de Crédito com nome bem longo", 10}};
        auto sp = [](int n) { return QString(n, ' '); };
        const QString esperado = linhas({
            sp(12) + "MERCADO BOM PREÇO" + sp(13),
            S,
            "Venda #: 57" + sp(31),
            "Data: 10/05/2024 18:07" + sp(20),
            "Operador: Ana Lima" + sp(24),
            S,
            sp(18) + "ITENS" + sp(19),
            S,
            "Arroz",
            "  2 x R$3.50" + sp(18) + sp(6) + "R$7.00",
            "Queijo minas frescal artesan",
            "  0.375 x R$40.00" + sp(13) + sp(5) + "R$15.00",
            S,
            "Subtotal:" + sp(21) + sp(5) + "R$22.00",
            "Desconto:" + sp(21) + sp(4) + "- R$2.00",
            "TOTAL:" + sp(24) + sp(5) + "R$20.00",
            S,
            sp(16) + "PAGAMENTOS" + sp(16),
            "  Dinheiro" + sp(20) + sp(5) + "R$10.00",
            "  Cartão de Crédito com nome b" + sp(5) + "R$10.00",
            S,
            sp(8) + "Obrigado pela preferência!" + sp(8),
            S,
        });
        // Checks the expected text itself, so a miscounted space is reported here before the
        // comparison. Product name lines are exempt because they carry no padding.
        for (const QString& l : esperado.split('\n'))
            if (l != "Arroz" && !l.startsWith("Queijo"))
                QCOMPARE(l.size(), 42);
        QCOMPARE(cupom_venda(c), esperado);
    }

    // The subtotal is printed from its field, not summed from the items: the list is empty here
    // and the amount still shows.
    void cupom_sem_itens_nem_pagamentos()
    {
        CupomVenda c;
        c.nome_loja = "Loja";
        c.venda_id = "3";
        c.data_venda = "2024-05-10";
        c.operador = "Operador com um nome muito comprido que passa de 42";
        c.total = 12345678901.5;
        c.subtotal = c.total;
        const QStringList l = cupom_venda(c).split('\n');
        // Eight lines up to the rule under ITENS, then rule, subtotal, total, rule, PAGAMENTOS,
        // rule, thanks and rule. The index checks below depend on this order.
        QCOMPARE(l.size(), 16);
        QCOMPARE(l[3], QString("Data: 2024-05-10").leftJustified(42));
        // Too long for 42 columns, the operator line is neither cut nor wrapped.
        QCOMPARE(l[4], QString("Operador: Operador com um nome muito comprido que passa de 42"));
        QCOMPARE(l[7], S);
        QCOMPARE(l[8], S); // no items: two separators in a row
        // The amount takes 16 characters, over its 12 columns, so the line grows to 46.
        QCOMPARE(l[9], QString("Subtotal:").leftJustified(30) + "R$12345678901.50"); // never cut
        QVERIFY(!cupom_venda(c).contains("Desconto"));
        QCOMPARE(l[12], QString("                PAGAMENTOS                "));
        QCOMPARE(l[13], S);
        QVERIFY(!cupom_venda(c).endsWith('\n'));
    }

    // The discount line appears from one cent up; a zero or negative discount leaves it out.
    void desconto_de_um_centavo()
    {
        CupomVenda c;
        c.desconto = 0.01;
        QVERIFY(cupom_venda(c).contains("Desconto:" + QString(25, ' ') + "- R$0.01"));
        c.desconto = -1;
        QVERIFY(!cupom_venda(c).contains("Desconto"));
    }

    void comprovante_de_auditoria()
    {
        ComprovanteOperacao c;
        c.nome_loja = "Zelvorin PDV";
        c.tipo = "SANGRIA";
        c.data_hora = "2024-05-10 18:07:33";
        c.descricao = "Retirada para o cofre\nsegunda linha";
        c.valor = 12.5;
        c.autorizador = "Davi Rocha";
        c.operador = "Bia Souza";
        c.sessao = "7";
        // Labels are padded to 13 columns and values follow without right padding. The
        // 25-character footer has 17 spare columns, 9 before and 8 after, the reverse of the split
        // used for the shop name. The description keeps its own line break.
        const QString esperado = linhas({
            "               ZELVORIN PDV               ",
            S,
            "         COMPROVANTE DE AUDITORIA         ",
            S,
            "Tipo:        SANGRIA",
            "Data/Hora:   10/05/2024 18:07",
            "Autorizador: Davi Rocha",
            "Operador:    Bia Souza",
            "Sessão Nº:   7",
            S,
            "Descrição:",
            "Retirada para o cofre\nsegunda linha",
            "",
            "Valor:       R$ 12.50",
            S,
            "         *** DOCUMENTO INTERNO ***        ",
            S,
        });
        QCOMPARE(comprovante_operacao(c), esperado);
    }

    void comprovante_sem_valor_nem_nomes()
    {
        ComprovanteOperacao c;
        c.nome_loja = "Zelvorin PDV";
        c.tipo = "VENDA_FIADO_CREDIARIO";
        c.data_hora = "2024-05-10 18:07:33";
        c.descricao = QString(60, 'd');
        const QStringList l = comprovante_operacao(c).split('\n');
        // Without an amount the "Valor:" line disappears but the blank line before it stays, at
        // index 12.
        QCOMPARE(l.size(), 16);
        // A missing authoriser has a placeholder of its own; a missing operator or session shows a
        // dash.
        QCOMPARE(l[6], QString("Autorizador: (Nenhum)"));
        QCOMPARE(l[7], QString("Operador:    —"));
        QCOMPARE(l[8], QString("Sessão Nº:   —"));
        // The 60-character description stays on one line, unwrapped and uncut.
        QCOMPARE(l[11], QString(60, 'd'));
        QCOMPARE(l[12], QString());
        QCOMPARE(l[13], S);
    }
};

PDV_TEST_MAIN(TestTextReceipt42)
#include "test_text_receipt_42.moc"
