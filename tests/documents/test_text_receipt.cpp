// The 32-column text receipt: a golden text, the optional lines, ties and wide numbers, and the
// inputs that make it fail.
#include "support/test_support.h"

#include "documents/text_receipt.h"

using namespace pdv;
using text_receipt::gerar_cupom_texto;

namespace {

// Builds one sale line for the receipt. An invalid QVariant leaves its key out of the map, so a
// test can tell a missing field from one that holds a bad value.
QVariantMap item(const QVariant& nome, const QVariant& qtd, const QVariant& valor)
{
    QVariantMap m;
    if (nome.isValid())
        m["nome"] = nome;
    if (qtd.isValid())
        m["qtd"] = qtd;
    if (valor.isValid())
        m["valor"] = valor;
    return m;
}

} // namespace

// Covers gerar_cupom_texto by exact text, by single lines and by the inputs it rejects, and
// numero2 directly for rounding. The tests keep no shared state, so they can run in any order.
class TestTextReceipt : public QObject {
    Q_OBJECT

private slots:
    void golden()
    {
        // The first item gives 2.5 x 3.99 = 9.975, printed 9.98; the second has its numbers as
        // text and 1 x 0.125 prints 0.12. The third has no keys and becomes "Item" with zeros. The
        // payments add up to more than the total, which is accepted.
        const QString texto = gerar_cupom_texto(42, "2025-03-07 09:05:59",
            {item("Arroz", 2.5, 3.99), item("Refrigerante Cola 2 Litros", "1", "0.125"),
                item(QVariant(), QVariant(), QVariant())},
            10.1, 0.01, 10.09,
            {QVariantMap{{"tipo", "Dinheiro"}, {"valor", 50}},
                QVariantMap{{"tipo", "Crediário / A Prazo Longo"}, {"valor", 0.125}}},
            "Maria da Conceição Ferreira Lima", "Mercadinho São João");
        // Exact spacing is part of the check. Names are cut at 18 characters, the operator line at
        // 32, and the seconds are dropped, not rounded. The 19-letter shop name is centred with 6
        // blanks before and 7 after, so the odd blank goes to the right.
        const QString esperado = QStringLiteral("      MERCADINHO SÃO JOÃO       \n"
                                                "      COMPROVANTE DE VENDA      \n"
                                                "--------------------------------\n"
                                                "VENDA: #42\n"
                                                "DATA:  07/03/2025 09:05\n"
                                                "OPERADOR: Maria da Conceição Fer\n"
                                                "--------------------------------\n"
                                                "ITEM                QTD    TOTAL\n"
                                                "Arroz               2.50   9.98\n"
                                                "Refrigerante Cola   1.00   0.12\n"
                                                "Item                0.00   0.00\n"
                                                "--------------------------------\n"
                                                "SUBTOTAL:          R$ 10.10\n"
                                                "DESCONTO:          R$ 0.01\n"
                                                "TOTAL A PAGAR:     R$ 10.09\n"
                                                "--------------------------------\n"
                                                "FORMA DE PAGAMENTO:\n"
                                                "Dinheiro           R$ 50.00\n"
                                                "Crediário / A Praz R$ 0.12\n"
                                                "--------------------------------\n"
                                                "      Obrigado pela preferencia!      \n"
                                                "        NAO VALIDO COMO FISCAL        \n"
                                                "\n");
        QCOMPARE(texto, esperado);
    }

    void optional_lines_and_widths()
    {
        // The sale number may be text as well as an integer. The zero discount, empty payment list
        // and empty operator each exercise an optional part.
        const QString t = gerar_cupom_texto(QStringLiteral("?"), "2025-12-31 23:59:00", {item("X", 1000, 0.15)}, 150, 0,
            150, {}, QString(), QString(40, QLatin1Char('a')));
        const QStringList l = t.split('\n');
        QCOMPARE(l[0], QString(32, QLatin1Char('A'))); // cut, not padded
        QCOMPARE(l[3], QString("VENDA: #?"));
        QCOMPARE(l[5], QString(32, QLatin1Char('-'))); // no operator line
        // An item line is normally 31 characters: 18 for the name, 5 for the quantity and 6 for
        // the total, with a blank between fields. 1000.00 needs 7, so it pushes the line to 33 and
        // no digit is lost.
        QCOMPARE(l[7], QString("X                  1000.00 150.00")); // wider than its field: 33 columns
        QVERIFY(!t.contains("DESCONTO"));
        // Without payments the heading stays and the next rule follows it directly.
        QVERIFY(t.contains("FORMA DE PAGAMENTO:\n--------------------------------\n"));
        QVERIFY(t.endsWith("\n\n"));
        // An empty shop name still yields a full blank line, so the lines below keep their
        // positions.
        QCOMPARE(gerar_cupom_texto(1, "2025-01-01 00:00:00", {}, 0, 0, 0, {}, {}, {}).split('\n')[0], QString(32, ' '));
    }

    void ties_round_to_even()
    {
        // 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 hundredths goes to the
        // even 12, and 37.5 to the even 38.
        QCOMPARE(text_receipt::numero2(0.125), QString("0.12"));
        QCOMPARE(text_receipt::numero2(0.375), QString("0.38"));
        QCOMPARE(text_receipt::numero2(19.975), QString("19.98")); // a little above in binary
        QCOMPARE(text_receipt::numero2(-2.5), QString("-2.50"));
    }

    // Each row spoils one input and leaves the rest valid, so a throw can only come from that
    // input. Text that parses as a number is fine, as golden shows with "1"; "dois" and "x" are
    // not, though a missing value counts as zero.
    void failures_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QVariantList>("itens");
        QTest::addColumn<QVariantList>("pagamentos");
        QTest::newRow("date form") << "07/03/2025 09:05" << QVariantList{} << QVariantList{};
        QTest::newRow("text quantity") << "2025-03-07 09:05:59" << QVariantList{item("A", "dois", 1)} << QVariantList{};
        QTest::newRow("NaN price") << "2025-03-07 09:05:59" << QVariantList{item("A", 1, std::nan(""))}
                                   << QVariantList{};
        QTest::newRow("payment text") << "2025-03-07 09:05:59" << QVariantList{}
                                      << QVariantList{QVariantMap{{"tipo", "PIX"}, {"valor", "x"}}};
    }
    void failures()
    {
        QFETCH(QString, data);
        QFETCH(QVariantList, itens);
        QFETCH(QVariantList, pagamentos);
        // Only the exception type is checked, so the wording of the message may change without
        // breaking this test.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, gerar_cupom_texto(1, data, itens, 1, 0, 1, pagamentos, {}, {}));
    }
};

PDV_TEST_MAIN(TestTextReceipt)
#include "test_text_receipt.moc"
