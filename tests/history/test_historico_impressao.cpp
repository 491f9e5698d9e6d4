// The history's printing and PDF of text receipts, in its own words: an empty printer choice
// prints on the system's default printer, the printer list is never empty, and a PDF gets ".pdf"
// appended and reports where it was saved. The rules shared with the counter are tested with the
// text printing itself (tests/documents/test_text_print.cpp).
#include "support/test_support.h"

#include "documents/print_helper.h"
#include "history/historico_controller.h"

#include <QSignalSpy>
#include <QTextDocument>

using namespace pdv;

// The controller under test is real; only the printing seam is replaced. Its three functions
// supply the printer names, the default printer and the print call, so no printer is needed and
// each print that gets through leaves its printer's name in usadas.
class TestHistoricoImpressao : public QObject {
    Q_OBJECT

    QString dir;
    std::unique_ptr<HistoricoController> hc;
    QStringList usadas;

private slots:
    void initTestCase()
    {
        dir = pdv::test::sandbox_root() + "/pdf";
        QVERIFY(QDir().mkpath(dir));
        // Created once and shared by the tests, so each test puts its own QSignalSpy on it and
        // counts from zero.
        hc = std::make_unique<HistoricoController>(dir + "/loja.db");
    }
    // Qt Test calls this before each test function and again before each data row, so usadas
    // starts empty every time and a row's own default printer cannot carry over into the next.
    void init()
    {
        usadas.clear();
        print_helper::seam().printer_names = [] { return QStringList{"Balcao", "Escritorio"}; };
        print_helper::seam().default_printer = [] { return QString("Escritorio"); };
        print_helper::seam().print_text = [this](QTextDocument&, const QString& p) {
            usadas << p;
            return true;
        };
    }
    void cleanup() { print_helper::reset_seam(); }

    // An empty usada means the print must be refused before it reaches print_text. In the
    // placeholder row, the text that the list shows when there are no printers is treated like any
    // other unknown name.
    void printing_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("impressora");
        QTest::addColumn<QString>("padrao");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("mensagem");
        QTest::addColumn<QString>("usada");
        const QString t = "VENDA #: 57\n";
        QTest::newRow("named") << t << "Balcao"
                               << "Escritorio" << true << "Cupom enviado para impressão!"
                               << "Balcao";
        QTest::newRow("empty: the default") << t << ""
                                            << "Escritorio" << true << "Cupom enviado para impressão!"
                                            << "Escritorio";
        QTest::newRow("empty, no default")
            << t << ""
            << "" << false << "Nenhuma impressora padrão no sistema. Escolha uma impressora."
            << "";
        QTest::newRow("unknown") << t << "Nao_Existe"
                                 << "Escritorio" << false << "Impressora 'Nao_Existe' não encontrada."
                                 << "";
        QTest::newRow("the placeholder") << t << "Nenhuma impressora encontrada"
                                         << "Escritorio" << false
                                         << "Impressora 'Nenhuma impressora encontrada' não encontrada."
                                         << "";
        QTest::newRow("error text") << "[ERRO] Venda não encontrada."
                                    << "Balcao"
                                    << "Escritorio" << false
                                    << "Não há comprovante para imprimir: Venda não encontrada."
                                    << "";
    }
    void printing()
    {
        QFETCH(QString, texto);
        QFETCH(QString, impressora);
        QFETCH(QString, padrao);
        QFETCH(bool, ok);
        QFETCH(QString, mensagem);
        QFETCH(QString, usada);
        // This has to come after init(), which set the default to "Escritorio". The value is
        // captured by copy because the seam keeps the function.
        print_helper::seam().default_printer = [padrao] { return padrao; };
        QSignalSpy spy(hc.get(), &HistoricoController::impressaoConcluida);
        hc->imprimir_cupom(texto, impressora);
        // There is no wait here: imprimir_cupom has to report its result before it returns, and
        // exactly once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toBool(), ok);
        QCOMPARE(spy[0][1].toString(), mensagem);
        // The whole list is compared, so a second print, or a print after a refusal, fails the row
        // even when the message is right.
        QCOMPARE(usadas, usada.isEmpty() ? QStringList() : QStringList{usada});
    }

    void printer_list()
    {
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(hc->obter_impressoras(), (QStringList{"Balcao", "Escritorio"}));
        print_helper::seam().printer_names = [] { return QStringList(); };
        QCOMPARE(hc->obter_impressoras(), QStringList{"Nenhuma impressora encontrada"});
    }

    void pdf_gets_its_extension_and_says_where()
    {
        QSignalSpy spy(hc.get(), &HistoricoController::pdfSalvo);
        // The name has a space and no extension, and is passed as a file URL, so the conversion
        // back to a path is covered too.
        const QString alvo = dir + "/cupom 57";
        // A PDF left from an earlier run would satisfy the size check below even if nothing had
        // been written.
        QFile::remove(alvo + ".pdf");
        hc->salvar_cupom_pdf("VENDA #: 57\n", QUrl::fromLocalFile(alvo).toString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toBool(), true);
        QCOMPARE(spy[0][1].toString(), "PDF salvo em:\n" + alvo + ".pdf");
        QVERIFY(QFileInfo(alvo + ".pdf").size() > 0);
        // A bare file name, neither a URL nor a full path, is refused. The signal still comes, as
        // the spy's second entry, carrying false and the reason.
        hc->salvar_cupom_pdf("VENDA #: 57\n", "cupom.pdf");
        QCOMPARE(spy[1][0].toBool(), false);
        QVERIFY(spy[1][1].toString().startsWith("Erro ao salvar PDF: "));
    }
};

PDV_TEST_MAIN(TestHistoricoImpressao)
#include "test_historico_impressao.moc"
