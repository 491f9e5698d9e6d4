// Printing and PDF of the history's text receipts: refusals (no receipt, an error text, a
// printer that does not exist, a path that is not a file URL or absolute), PDFs that are really
// written, the printer list, and a real print through the CUPS PDF queue when the test command
// has set it up.
#include "support/test_support.h"

#include "support/pdf_probe.h"

#include "documents/text_receipt_42.h"
#include "history/historico_controller.h"
#include "history/impressao_texto.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTextDocument>
#include <unistd.h>

using namespace pdv;
using pdv::test::pdf_text;
using pdv::test::run_tool;

namespace {

// Calls HistoricoController's print and PDF entry points and judges them by the signals they emit,
// each carrying a success flag and a message for the user. One controller serves the whole run,
// while the print hooks in impressao_texto::seam() are shared global state that individual tests
// replace and cleanup() resets. The same generated receipt is the valid input throughout, so a
// refusal can be traced to the one argument a row changes. The PDF tests read the written file
// back, and the CUPS test uses the real hooks.
QString cupom()
{
    text_receipt_42::CupomVenda c;
    c.nome_loja = "Mercado Bom Preço";
    c.venda_id = "57";
    c.data_venda = "2024-05-10 18:07:33";
    c.operador = "Ana Lima";
    // The amounts agree with each other: 2 x 3.5 = 7, which is also the subtotal, the total and
    // the single payment.
    c.itens = {{"Arroz", 2, 3.5, 7}};
    c.subtotal = c.total = 7;
    c.pagamentos = {{"Dinheiro", 7}};
    return text_receipt_42::cupom_venda(c);
}

bool cups_pronto()
{
    // Checked first, so an ordinary user gets false without lpstat being started.
    if (geteuid() != 0)
        return false;
    // Starts as false and becomes the result, so the queue counts as ready only when run_tool
    // reports success.
    bool ok = false;
    run_tool("lpstat", {"-p", "PDV_PDF"}, &ok);
    return ok;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a test once per row of its
// _data slot.
class TestImpressaoTexto : public QObject {
    Q_OBJECT

    QString dir;
    // Built in initTestCase() because its database path needs dir, and kept for all tests. Each
    // test therefore creates its own QSignalSpy to count only its own signals.
    std::unique_ptr<HistoricoController> hc;

private slots:
    void initTestCase()
    {
        dir = pdv::test::sandbox_root() + "/pdf";
        // The folder must exist before the database and the PDFs are placed in it; mkpath also
        // succeeds when it is already there.
        QVERIFY(QDir().mkpath(dir));
        hc = std::make_unique<HistoricoController>(dir + "/loja.db");
    }
    // Runs after each test and each data row. The hooks capture locals of the test by reference,
    // so leaving them installed would let a later test call into variables that are gone.
    void cleanup() { impressao_texto::seam() = {}; }

    void refusals_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("impressora");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("empty text") << ""
                                    << "PDV_PDF"
                                    << "Nenhum comprovante para imprimir.";
        QTest::newRow("blank text") << "  \n "
                                    << "PDV_PDF"
                                    << "Nenhum comprovante para imprimir.";
        // The "[ERRO] " mark is cut off and the rest of the text becomes the reason in the
        // message.
        QTest::newRow("error text") << "[ERRO] Venda não encontrada."
                                    << "PDV_PDF"
                                    << "Não há comprovante para imprimir: Venda não encontrada.";
        QTest::newRow("unknown printer") << cupom() << "Nao_Existe"
                                         << "Impressora 'Nao_Existe' não encontrada.";
        // The entry shown when there are no printers can come back as the chosen name, and must be
        // refused like any unknown printer.
        QTest::newRow("the placeholder") << cupom() << "Nenhuma impressora encontrada"
                                         << "Impressora 'Nenhuma impressora encontrada' não encontrada.";
    }
    void refusals()
    {
        QFETCH(QString, texto);
        QFETCH(QString, impressora);
        QFETCH(QString, mensagem);
        int impressos = 0;
        impressao_texto::seam().printer_names = [] { return QStringList{"PDV_PDF"}; };
        // Would report success if it were reached, so a refusal that came too late shows both in
        // the flag and in the count.
        impressao_texto::seam().print = [&](QTextDocument&, const QString&) { return ++impressos > 0; };
        QSignalSpy spy(hc.get(), &HistoricoController::impressaoConcluida);
        hc->imprimir_cupom(texto, impressora);
        // Compared without waiting: the signal has to be emitted before imprimir_cupom returns,
        // and once only.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toBool(), false);
        QCOMPARE(spy.last().at(1).toString(), mensagem);
        QCOMPARE(impressos, 0);
    }

    void printer_choice_through_the_seam()
    {
        QString usada;
        QString fonte;
        impressao_texto::seam().printer_names = [] { return QStringList{"Balcao", "Escritorio"}; };
        impressao_texto::seam().default_printer = [] { return QString("Escritorio"); };
        // Returns whether the document's plain text equals the receipt, so the success flag
        // checked below also proves that the text arrived unchanged.
        impressao_texto::seam().print = [&](QTextDocument& d, const QString& p) {
            usada = p;
            fonte = d.defaultFont().family();
            return d.toPlainText() == cupom();
        };
        QSignalSpy spy(hc.get(), &HistoricoController::impressaoConcluida);
        hc->imprimir_cupom(cupom(), "Balcao");
        QCOMPARE(spy.last().at(0).toBool(), true);
        QCOMPARE(spy.last().at(1).toString(), QString("Cupom enviado para impressão!"));
        QCOMPARE(usada, QString("Balcao"));
        // QFontInfo describes the font really chosen on this machine, not the one asked for;
        // without fixed pitch the receipt's columns would not line up.
        QVERIFY(QFontInfo(QFont(fonte)).fixedPitch());
        hc->imprimir_cupom(cupom(), "");
        QCOMPARE(usada, QString("Escritorio")); // empty name: the default printer
        // With neither a name nor a default there is no printer to use, and the call must fail.
        impressao_texto::seam().default_printer = [] { return QString(); };
        hc->imprimir_cupom(cupom(), "");
        QCOMPARE(spy.last().at(0).toBool(), false);
        impressao_texto::seam().print = [](QTextDocument&, const QString&) { return false; };
        hc->imprimir_cupom(cupom(), "Balcao");
        QCOMPARE(spy.last().at(1).toString(), QString("Erro ao imprimir: a impressora recusou o trabalho."));
        // One signal for each of the four calls: named printer, default printer, no default,
        // refused job.
        QCOMPARE(spy.count(), 4);

        QCOMPARE(hc->obter_impressoras(), (QStringList{"Balcao", "Escritorio"}));
        impressao_texto::seam().printer_names = [] { return QStringList(); };
        // An empty list is replaced by one placeholder entry, so the caller has something to show.
        QCOMPARE(hc->obter_impressoras(), QStringList{"Nenhuma impressora encontrada"});
    }

    void pdf_paths_data()
    {
        QTest::addColumn<QString>("entrada");
        // The expected path; an empty string means the input is refused.
        QTest::addColumn<QString>("caminho");
        const QString d = pdv::test::sandbox_root() + "/pdf";
        QTest::newRow("file URL") << QUrl::fromLocalFile(d + "/a b.pdf").toString() << d + "/a b.pdf";
        QTest::newRow("absolute") << d + "/b.pdf" << d + "/b.pdf";
        QTest::newRow("no extension") << d + "/c" << d + "/c.pdf";
        // The extension check is case-sensitive, so "d.PDF" gets a second ending and becomes
        // "d.PDF.pdf".
        QTest::newRow("upper-case extension") << d + "/d.PDF" << d + "/d.PDF.pdf";
        QTest::newRow("relative") << "cupom.pdf"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
        // The scheme is file, but the host part names another machine, so there is no local path.
        QTest::newRow("remote URL") << "file://servidor/pasta/x.pdf"
                                    << "";
        QTest::newRow("other scheme") << "http://exemplo/x.pdf"
                                      << "";
    }
    void pdf_paths()
    {
        QFETCH(QString, entrada);
        QFETCH(QString, caminho);
        QCOMPARE(impressao_texto::caminho_pdf(entrada), caminho);
    }

    void pdf_is_written_whole()
    {
        QSignalSpy spy(hc.get(), &HistoricoController::pdfSalvo);
        const QString alvo = dir + "/cupom 57";
        // Removes what an earlier run left, so that the size check below can only pass on a file
        // written now.
        QFile::remove(alvo + ".pdf");
        hc->salvar_cupom_pdf(cupom(), QUrl::fromLocalFile(alvo).toString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toBool(), true);
        QCOMPARE(spy.last().at(1).toString(), "PDF salvo em:\n" + alvo + ".pdf");
        QVERIFY(QFileInfo(alvo + ".pdf").size() > 0);
        const QString texto = pdf_text(alvo + ".pdf", 0, true);
        QVERIFY2(texto.contains("MERCADO BOM PREÇO"), qPrintable(texto));
        QVERIFY(texto.contains("Venda #: 57"));
        // Monospaced: the amounts of the totals end in one column.
        const QStringList linhas = texto.split('\n');
        // If a line is missing its value stays -1, and one of the two checks after the loop fails.
        int fim_subtotal = -1, fim_total = -1;
        for (const QString& l : linhas) {
            // End column = indentation + trimmed length. "    Subtotal:  7" has 4 spaces and 12
            // characters, so it ends at 16.
            if (l.contains("Subtotal:"))
                fim_subtotal = int(l.trimmed().size() + l.indexOf(l.trimmed()));
            // The comparison is case-sensitive, so the "Subtotal:" line does not match here.
            if (l.contains("TOTAL:"))
                fim_total = int(l.trimmed().size() + l.indexOf(l.trimmed()));
        }
        QVERIFY(fim_subtotal > 0);
        QCOMPARE(fim_total, fim_subtotal);
        // An existing file is replaced.
        hc->salvar_cupom_pdf(cupom().replace("Arroz", "Feijao"), alvo + ".pdf");
        // "Feijao" occurs only in the second text, so finding it shows the old content is gone.
        QVERIFY(pdf_text(alvo + ".pdf").contains("Feijao"));
    }

    void pdf_refusals_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("destino");
        // Only the start of the message is compared, which leaves out the part that names a path
        // or a cause.
        QTest::addColumn<QString>("inicio");
        const QString d = pdv::test::sandbox_root() + "/pdf";
        QTest::newRow("error text") << "[ERRO] Operação não encontrada." << d + "/e1.pdf"
                                    << "Não há comprovante para salvar: Operação não encontrada.";
        QTest::newRow("empty text") << "" << d + "/e2.pdf"
                                    << "Nenhum comprovante para salvar.";
        QTest::newRow("relative path") << cupom() << "e3.pdf"
                                       << "Erro ao salvar PDF: escolha um arquivo";
        QTest::newRow("missing folder") << cupom() << d + "/nao/existe/e4.pdf"
                                        << "Erro ao salvar PDF: a pasta";
        QTest::newRow("a folder") << cupom() << d + "/pasta.pdf"
                                  << "Erro ao salvar PDF: ";
    }
    void pdf_refusals()
    {
        QFETCH(QString, texto);
        QFETCH(QString, destino);
        QFETCH(QString, inicio);
        // Gives the "a folder" row a directory where the PDF should go; repeating it for the other
        // rows does no harm.
        QDir().mkpath(dir + "/pasta.pdf");
        QSignalSpy spy(hc.get(), &HistoricoController::pdfSalvo);
        hc->salvar_cupom_pdf(texto, destino);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toBool(), false);
        QVERIFY2(spy.last().at(1).toString().startsWith(inicio), qPrintable(spy.last().at(1).toString()));
        // The folder row is left out because its target exists by design. absoluteFilePath keeps
        // absolute paths and resolves "e3.pdf" against the current folder.
        if (!destino.endsWith("pasta.pdf"))
            QVERIFY(!QFileInfo::exists(QDir(QDir::currentPath()).absoluteFilePath(destino)));
    }

    // A real print through the PDF queue that the test command sets up (scripts/pre-test.d/cups.sh).
    void prints_through_cups()
    {
        if (!cups_pronto())
            QSKIP("Impressão real não testada: precisa de root e da fila CUPS PDV_PDF (scripts/pre-test.d/cups.sh).");
        QVERIFY(hc->obter_impressoras().contains("PDV_PDF"));
        const QString spool = "/var/spool/cups-pdf";
        // One second of slack for coarse file times: a file stamped 10:00:05.000 would otherwise
        // look older than a start at 10:00:05.400.
        const QDateTime inicio = QDateTime::currentDateTime().addSecs(-1);
        QSignalSpy spy(hc.get(), &HistoricoController::impressaoConcluida);
        hc->imprimir_cupom(cupom(), "pdv_pdf"); // names are exact
        QCOMPARE(spy.last().at(0).toBool(), false);
        hc->imprimir_cupom(cupom(), "PDV_PDF");
        QCOMPARE(spy.count(), 2);
        QVERIFY2(spy.last().at(0).toBool(), qPrintable(spy.last().at(1).toString()));
        QString produzido;
        QDeadlineTimer prazo(60000);
        while (!prazo.hasExpired() && produzido.isEmpty()) {
            QTest::qWait(250);
            // While the queue still has an unfinished job the folder is not searched, so a
            // half-written PDF is not picked up.
            if (!run_tool("lpstat", {"-W", "not-completed", "-o", "PDV_PDF"}).trimmed().isEmpty())
                continue;
            for (QDirIterator it(spool, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                const QString f = it.next();
                // Skips PDFs of earlier runs and files that are still empty.
                if (QFileInfo(f).lastModified() >= inicio && QFileInfo(f).size() > 0)
                    produzido = f;
            }
        }
        QVERIFY2(!produzido.isEmpty(), qPrintable(run_tool("lpstat", {"-W", "all", "-o", "PDV_PDF"})));
        // Retried for up to five seconds, in case the file is not yet complete when it is first
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(pdv::test::pdf_info(produzido).pages == 1, 5000);
    }
};

PDV_TEST_MAIN(TestImpressaoTexto)
#include "test_impressao_texto.moc"
