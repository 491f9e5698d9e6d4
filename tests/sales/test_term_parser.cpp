// The counter's input line: quantity prefix and term.
#include "support/test_support.h"

#include "sales/term_parser.h"

using namespace pdv;

// Runs processar_termo over a table of input lines and compares the quantity and the term it
// returns. A leading number followed by x, X or * becomes the quantity; otherwise the quantity is
// 1 and the trimmed input is the term.
class TestTermParser : public QObject {
    Q_OBJECT

private slots:
    void prefix_data()
    {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<double>("qtd");
        QTest::addColumn<QString>("termo");
        QTest::newRow("3x") << "3x coca" << 3.0 << "coca";
        QTest::newRow("3 X") << "3 X coca" << 3.0 << "coca";
        QTest::newRow("2,5 *") << "2,5 * arroz" << 2.5 << "arroz";
        QTest::newRow("2,5*") << "2,5*arroz" << 2.5 << "arroz";
        QTest::newRow(".5x") << ".5x queijo" << 0.5 << "queijo";
        // A typed zero is kept as 0 and not replaced by the default of 1.
        QTest::newRow("0x") << "0x coca" << 0.0 << "coca";
        QTest::newRow("one prefix only") << "12x3x coca" << 12.0 << "3x coca";
        // A prefix needs a term after it, so here the whole input becomes the term.
        QTest::newRow("nothing after") << "3x" << 1.0 << "3x";
        QTest::newRow("two points") << "1.2.3x arroz" << 1.0 << "1.2.3x arroz";
        QTest::newRow("thousands and comma") << "1.000,50x arroz" << 1.0 << "1.000,50x arroz";
        // A point is a decimal mark, never a thousands separator: "1.000" is 1, not 1000. With two
        // separators, as in the row above, the text is no number and stays in the term.
        QTest::newRow("point as decimal") << "1.000x arroz" << 1.0 << "arroz";
        QTest::newRow("barcode") << "7891234567895" << 1.0 << "7891234567895";
        QTest::newRow("suffix is no prefix") << "coca 2x" << 1.0 << "coca 2x";
        QTest::newRow("outer blanks") << "  2 x  leite  " << 2.0 << "leite";
        QTest::newRow("no digit") << ".x coca" << 1.0 << ".x coca";
        QTest::newRow("empty") << "   " << 1.0 << "";
    }
    void prefix()
    {
        QFETCH(QString, entrada);
        QFETCH(double, qtd);
        QFETCH(QString, termo);
        const auto [q, t] = processar_termo(entrada);
        QCOMPARE(q, qtd);
        QCOMPARE(t, termo);
    }
};

PDV_TEST_MAIN(TestTermParser)
#include "test_term_parser.moc"
