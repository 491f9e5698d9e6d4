// Receipt output of the counter, in its own words: printing a text receipt by exact printer name,
// its PDF under exactly the chosen name read back with pdftotext, and the A4 receipt's logo
// decision, printing and PDF.
#include "support/test_support.h"

#include "support/pdf_probe.h"
#include "support/print_queues.h"

#include "core/settings.h"
#include "documents/print_helper.h"
#include "sales/pdv_controller.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextDocument>

using namespace pdv;
using namespace pdv::test;

class TestPdvReceipts : public QObject {
    Q_OBJECT

    std::unique_ptr<PdvController> pdv;
    // Plain text of the documents given to the stubbed print functions. Tests that read it clear
    // it first, so leftovers of an earlier test cannot count.
    QStringList impressos;

    QVariantMap dados()
    {
        // The figures agree with each other: 2 x 7.5 = 15, paid by one PIX of 15. The item name
        // carries an accent and a markup-like "<b>", so a wrong encoding or unescaped HTML would
        // show in the output.
        return pdv->_montar_dados_cupom(12, "2026-02-03 14:15:16",
            {QVariantMap{{"nome", "Café <b>"}, {"qtd", 2}, {"valor", 7.5}}}, 15, 0, 15,
            {QVariantMap{{"tipo", "PIX"}, {"valor", 15}}}, "Rita");
    }

private slots:
    void initTestCase()
    {
        // Settings are emptied before the controller is constructed, so values left by another run
        // cannot influence it.
        auto s = open_main_settings();
        s->clear();
        s->sync();
        QFontDatabase::addApplicationFont(QStringLiteral(PDV_SOURCE_DIR "/ui/fonts/RobotoMono.ttf"));
        pdv = std::make_unique<PdvController>(sandbox_root() + "/recibos.db");
        // A fixed list makes the name lookup independent of the printers installed on the machine.
        print_helper::seam().printer_names = [] { return QStringList{"Balcao 58mm", "Escritorio"}; };
        // The stub ignores the queue name and reports success, so impressos proves what was
        // printed, not where.
        print_helper::seam().print_text = [this](QTextDocument& doc, const QString&) {
            impressos << doc.toPlainText();
            return true;
        };
    }

    void print_by_exact_name_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("mensagem");
        const QString t = "VENDA: #1\n";
        // Only this row matches. The next two differ from it by one letter's case and by one
        // trailing blank, which shows that the lookup neither folds case nor trims.
        QTest::newRow("exact") << t << "Balcao 58mm" << true << "Impressão enviada!";
        QTest::newRow("case differs") << t << "balcao 58mm" << false << "Impressora não encontrada.";
        QTest::newRow("trailing blank") << t << "Balcao 58mm " << false << "Impressora não encontrada.";
        QTest::newRow("empty") << t << "" << false << "Nenhuma impressora selecionada.";
        // The printer name is valid here, so the refusal can only come from the empty text.
        QTest::newRow("no receipt") << ""
                                    << "Balcao 58mm" << false << "Nenhum comprovante para imprimir.";
    }
    void print_by_exact_name()
    {
        QFETCH(QString, texto);
        QFETCH(QString, nome);
        QFETCH(bool, ok);
        QFETCH(QString, mensagem);
        impressos.clear();
        QSignalSpy r(pdv.get(), &PdvController::impressaoConcluida);
        pdv->imprimir_cupom(texto, nome);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0][0].toBool(), ok);
        QCOMPARE(r[0][1].toString(), mensagem);
        // An accepted receipt must arrive unchanged, final line break included, and a refused one
        // must print nothing.
        QCOMPARE(impressos, ok ? QStringList{texto} : QStringList{});
        QCOMPARE(pdv->obter_impressoras(), (QVariantList{"Balcao 58mm", "Escritorio"}));
    }

    void text_pdf_read_back()
    {
        const QString caminho = sandbox_root() + "/cupom.txt.bin"; // no .pdf: written under this name
        QSignalSpy r(pdv.get(), &PdvController::pdfSalvo);
        QString texto;
        connect(pdv.get(), &PdvController::cupomGerado, this, [&](const QString& t) { texto = t; });
        // The text is taken from the signal, so the PDF is made from the same receipt the counter
        // would show.
        pdv->_emitir_cupom(dados());
        pdv->salvar_cupom_pdf(texto, QUrl::fromLocalFile(caminho).toString());
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0][1].toString(), QString("Comprovante salvo!"));
        const PdfInfo info = pdf_info(caminho);
        QCOMPARE(info.pages, 1);
        // A4 is 210 x 297 mm, which at 72 points per inch is about 595 x 842; the margin of 2
        // points absorbs rounding.
        QVERIFY(qAbs(info.width - 595) < 2 && qAbs(info.height - 842) < 2);
        const QString lido = pdf_text(caminho, 0, true);
        // The gap before the amount is matched loosely because its width depends on the layout;
        // the amount itself must have two decimals.
        QVERIFY2(lido.contains(QRegularExpression(R"(TOTAL A PAGAR:\s+R\$ 15\.00)")), qPrintable(lido));
        QVERIFY(lido.contains("ZELVORIN PDV"));
        QVERIFY(lido.contains("Café <b>"));

        // A URL that is not a local file must still answer with a signal, so the caller learns of
        // the refusal.
        pdv->salvar_cupom_pdf(texto, "http://exemplo/cupom.pdf");
        QCOMPARE(r.size(), 2);
        QVERIFY(r[1][1].toString().startsWith("Erro ao salvar PDF: escolha um arquivo"));
    }

    void a4_logo_decision_data()
    {
        QTest::addColumn<QVariant>("incluir");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("logo");
        // The receipt's own choice beats the setting in both directions, which is why these rows
        // pair a refusal with "true" and an acceptance with "false". Text is trimmed and compared
        // without case: " No " counts as no.
        QTest::newRow("text No") << QVariant(" No ") << "true" << false;
        QTest::newRow("text FALSE") << QVariant("FALSE") << "true" << false;
        QTest::newRow("zero") << QVariant(0) << "true" << false;
        // This variant is valid though it holds null, so the key is present in the map and means
        // no logo, unlike an absent key.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << "true" << false;
        QTest::newRow("text true") << QVariant("true") << "false" << true;
        QTest::newRow("one") << QVariant(1) << "false" << true;
        // An invalid QVariant stands for an absent key, and the setting decides. It accepts "true"
        // in any case but not "1" or "yes".
        QTest::newRow("absent, TRUE") << QVariant() << "TRUE" << true;
        QTest::newRow("absent, 1") << QVariant() << "1" << false;
        QTest::newRow("absent, yes") << QVariant() << "yes" << false;
    }
    void a4_logo_decision()
    {
        QFETCH(QVariant, incluir);
        QFETCH(QString, setting);
        QFETCH(bool, logo);
        auto s = open_main_settings();
        s->setValue("logo_em_comprovante_a4", setting);
        s->setValue("logo_empresa_path", "/tmp/logo.png");
        s->sync();
        QVariantMap d = dados();
        if (incluir.isValid())
            d["_incluirLogo"] = incluir;
        const QVariantMap out = pdv->_preparar_dados_a4(d);
        QVERIFY(!out.contains("_incluirLogo"));
        QCOMPARE(d.contains("_incluirLogo"), incluir.isValid()); // the caller's map is untouched
        // A missing key also reads as an empty string, so the refusal rows accept either no
        // logo_path or an empty one.
        QCOMPARE(out.value("logo_path").toString(), logo ? QString("/tmp/logo.png") : QString());
    }

    void a4_outputs()
    {
        impressos.clear();
        // A4 receipts go through this other seam function, which gets the paint device as well;
        // both stubs fill the same list.
        print_helper::seam().print = [this](QTextDocument& doc, QPagedPaintDevice&) { impressos << doc.toPlainText(); };
        QSignalSpy imp(pdv.get(), &PdvController::impressaoConcluida);
        pdv->imprimir_cupom_a4(dados(), "");
        // "Nenhuma" is handled as an ordinary printer name that is not found; only the empty name
        // means that none was selected.
        pdv->imprimir_cupom_a4(dados(), "Nenhuma");
        pdv->imprimir_cupom_a4(dados(), "Escritorio");
        QCOMPARE(imp.size(), 3);
        QCOMPARE(imp[0][1].toString(), QString("Nenhuma impressora selecionada."));
        QCOMPARE(imp[1][1].toString(), QString("Impressora 'Nenhuma' não encontrada."));
        QCOMPARE(imp[2][1].toString(), QString("Impressão A4 enviada!"));
        QCOMPARE(impressos.size(), 1);
        QVERIFY(impressos[0].contains("Café <b>")); // escaped: shown as text

        // The stub is removed before the PDF is made, since it would only record the document and
        // paint nothing into the file.
        print_helper::seam().print = nullptr;
        const QString caminho = sandbox_root() + "/a4.pdf";
        QSignalSpy pdf(pdv.get(), &PdvController::pdfSalvo);
        pdv->salvar_cupom_pdf_a4(dados(), QUrl::fromLocalFile(caminho).toString());
        QCOMPARE(pdf.size(), 1);
        QCOMPARE(pdf[0][1].toString(), QString("PDF salvo com sucesso!"));
        QVERIFY(pdf_text(caminho).contains("Gerado por Zelvorin PDV"));
        QVERIFY(pdf_text(caminho).contains("Café <b>"));
    }

    // The counter's A4 receipt on the roll queue: refused, saying which papers the queue has and
    // offering the roll receipt; nothing reaches the queue.
    void a4_on_a_roll_queue()
    {
        if (!motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(motivo_sem_filas()));
        // The stubbed list has no PDV_ROLO, so the real queue names are needed; otherwise the
        // refusal would be "not found" and the paper check would not be reached.
        const auto nomes = print_helper::seam().printer_names;
        print_helper::seam().printer_names = nullptr;
        print_helper::seam().print = nullptr;
        // "-W all" lists finished jobs too, so a job that was printed quickly would still show up
        // in the comparison at the end.
        const QString antes = run_tool("lpstat", {"-W", "all", "-o", "PDV_ROLO"});
        QSignalSpy imp(pdv.get(), &PdvController::impressaoConcluida);
        pdv->imprimir_cupom_a4(dados(), "PDV_ROLO");
        // Restored before the first check, because a failing QCOMPARE leaves the function at once
        // and would keep the stub list from later tests.
        print_helper::seam().printer_names = nomes;
        QCOMPARE(imp.size(), 1);
        QCOMPARE(imp[0][0].toBool(), false);
        QCOMPARE(imp[0][1].toString(), QString("A impressora PDV_ROLO só tem papel de 80 x 297 mm, 58 x 297 mm: o "
                                               "comprovante A4 não foi enviado. Imprima o cupom de rolo nela."));
        QCOMPARE(run_tool("lpstat", {"-W", "all", "-o", "PDV_ROLO"}), antes);
    }
};

PDV_TEST_MAIN(TestPdvReceipts)
#include "test_pdv_receipts.moc"
