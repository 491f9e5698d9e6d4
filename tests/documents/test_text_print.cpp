// Text receipts on paper and in PDF, the rules both screens share: a text that is no receipt is
// refused, a printer is used only under its exact name, a PDF location is a local file URL or an
// absolute path, a PDF is really written (monospaced, an existing file replaced) or the failure
// says why, and a real print through the CUPS PDF queue when the test command has set it up.
#include "support/test_support.h"

#include "support/pdf_probe.h"

#include "documents/print_helper.h"
#include "documents/text_print.h"
#include "documents/text_receipt_42.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextDocument>
#include <unistd.h>

using namespace pdv;
using pdv::test::pdf_text;
using pdv::test::run_tool;

namespace {

const text_print::MensagensImpressao kMensagens{
    "ok", "Falhou: ", [](const QString& nome) { return "Sem '" + nome + "'"; }};

QString cupom()
{
    text_receipt_42::CupomVenda c;
    c.nome_loja = "Mercado Bom Preço";
    c.venda_id = "57";
    c.data_venda = "2024-05-10 18:07:33";
    c.operador = "Ana Lima";
    c.itens = {{"Arroz", 2, 3.5, 7}};
    c.subtotal = c.total = 7;
    c.pagamentos = {{"Dinheiro", 7}};
    return text_receipt_42::cupom_venda(c);
}

bool cups_pronto()
{
    if (geteuid() != 0)
        return false;
    bool ok = false;
    run_tool("lpstat", {"-p", "PDV_PDF"}, &ok);
    return ok;
}

} // namespace

class TestTextPrint : public QObject {
    Q_OBJECT

    QString dir;

private slots:
    void initTestCase()
    {
        QFontDatabase::addApplicationFont(QStringLiteral(PDV_SOURCE_DIR "/ui/fonts/RobotoMono.ttf"));
        dir = pdv::test::sandbox_root() + "/pdf";
        QVERIFY(QDir().mkpath(dir));
    }
    void cleanup() { print_helper::reset_seam(); }

    void print_refusals_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("impressora");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("empty text") << ""
                                    << "Balcao"
                                    << "Nenhum comprovante para imprimir.";
        QTest::newRow("blank text") << "  \n "
                                    << "Balcao"
                                    << "Nenhum comprovante para imprimir.";
        QTest::newRow("error text") << "[ERRO] Venda não encontrada."
                                    << "Balcao"
                                    << "Não há comprovante para imprimir: Venda não encontrada.";
        QTest::newRow("unknown printer") << cupom() << "Nao_Existe"
                                         << "Sem 'Nao_Existe'";
        QTest::newRow("case differs") << cupom() << "balcao"
                                      << "Sem 'balcao'";
        QTest::newRow("trailing blank") << cupom() << "Balcao "
                                        << "Sem 'Balcao '";
        QTest::newRow("no name") << cupom() << ""
                                 << "Sem ''";
    }
    void print_refusals()
    {
        QFETCH(QString, texto);
        QFETCH(QString, impressora);
        QFETCH(QString, mensagem);
        int impressos = 0;
        print_helper::seam().printer_names = [] { return QStringList{"Balcao", "Escritorio"}; };
        print_helper::seam().print_text = [&](QTextDocument&, const QString&) { return ++impressos > 0; };
        const text_print::Resultado r = text_print::imprimir(texto, impressora, kMensagens);
        QCOMPARE(r.ok, false);
        QCOMPARE(r.mensagem, mensagem);
        QCOMPARE(impressos, 0);
    }

    void prints_on_the_named_printer_in_a_fixed_pitch_font()
    {
        QString usada, texto;
        QFont fonte;
        print_helper::seam().printer_names = [] { return QStringList{"Balcao", "Escritorio"}; };
        print_helper::seam().print_text = [&](QTextDocument& d, const QString& p) {
            usada = p;
            texto = d.toPlainText();
            fonte = d.defaultFont();
            return true;
        };
        const text_print::Resultado r = text_print::imprimir(cupom(), "Escritorio", kMensagens);
        QVERIFY(r.ok);
        QVERIFY(r.mensagem.isEmpty());
        QCOMPARE(usada, QString("Escritorio"));
        QCOMPARE(texto, cupom());
        QVERIFY(QFontInfo(fonte).fixedPitch());
        QCOMPARE(fonte.pointSizeF(), 10.0);
        QCOMPARE(text_print::impressoras(), (QStringList{"Balcao", "Escritorio"}));

        // A refused job or a failing sink is a failure with the screen's prefix.
        print_helper::seam().print_text = [](QTextDocument&, const QString&) { return false; };
        QCOMPARE(text_print::imprimir(cupom(), "Balcao", kMensagens).mensagem,
            QString("Falhou: a impressora recusou o trabalho."));
        print_helper::seam().print_text = [](QTextDocument&, const QString&) -> bool {
            throw std::runtime_error("fila parada");
        };
        QCOMPARE(text_print::imprimir(cupom(), "Balcao", kMensagens).mensagem, QString("Falhou: fila parada"));
    }

    void pdf_paths_data()
    {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<bool>("extensao");
        QTest::addColumn<QString>("caminho");
        const QString d = pdv::test::sandbox_root() + "/pdf";
        QTest::newRow("file URL") << QUrl::fromLocalFile(d + "/a b.pdf").toString() << true << d + "/a b.pdf";
        QTest::newRow("localhost URL") << "file://localhost" + d + "/a.pdf" << true << d + "/a.pdf";
        QTest::newRow("absolute") << d + "/b.pdf" << true << d + "/b.pdf";
        QTest::newRow("no extension, appended") << d + "/c" << true << d + "/c.pdf";
        QTest::newRow("upper-case extension, appended") << d + "/d.PDF" << true << d + "/d.PDF.pdf";
        QTest::newRow("no extension, kept") << QUrl::fromLocalFile(d + "/c.bin").toString() << false << d + "/c.bin";
        QTest::newRow("relative") << "cupom.pdf" << true << "";
        QTest::newRow("relative URL") << "file:cupom.pdf" << false << "";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("a folder path") << d + "/" << false << "";
        QTest::newRow("remote URL") << "file://servidor/pasta/x.pdf" << true << "";
        QTest::newRow("other scheme") << "http://exemplo/x.pdf" << false << "";
    }
    void pdf_paths()
    {
        QFETCH(QString, entrada);
        QFETCH(bool, extensao);
        QFETCH(QString, caminho);
        QCOMPARE(text_print::caminho_pdf(entrada, extensao), caminho);
    }

    void pdf_is_written_whole()
    {
        const QString alvo = dir + "/cupom 57.pdf";
        QFile::remove(alvo);
        const text_print::Resultado r = text_print::salvar_pdf(cupom(), QUrl::fromLocalFile(alvo).toString(), false);
        QVERIFY2(r.ok, qPrintable(r.mensagem));
        QCOMPARE(r.caminho, alvo);
        QVERIFY(QFileInfo(alvo).size() > 0);
        const pdv::test::PdfInfo info = pdv::test::pdf_info(alvo);
        QVERIFY(qAbs(info.width - 595) < 2 && qAbs(info.height - 842) < 2); // A4
        const QString texto = pdf_text(alvo, 0, true);
        QVERIFY2(texto.contains("MERCADO BOM PREÇO"), qPrintable(texto));
        // Monospaced: the amounts of the totals end in one column.
        int fim_subtotal = -1, fim_total = -1;
        for (const QString& l : texto.split('\n')) {
            const int fim = int(l.indexOf(l.trimmed()) + l.trimmed().size());
            if (l.contains("Subtotal:"))
                fim_subtotal = fim;
            if (l.contains("TOTAL:"))
                fim_total = fim;
        }
        QVERIFY(fim_subtotal > 0);
        QCOMPARE(fim_total, fim_subtotal);
        // An existing file is replaced.
        QVERIFY(text_print::salvar_pdf(cupom().replace("Arroz", "Feijao"), alvo, false).ok);
        QVERIFY(pdf_text(alvo).contains("Feijao"));
    }

    void pdf_refusals_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("destino");
        QTest::addColumn<QString>("inicio");
        const QString d = pdv::test::sandbox_root() + "/pdf";
        QTest::newRow("error text") << "[ERRO] Operação não encontrada." << d + "/e1.pdf"
                                    << "Não há comprovante para salvar: Operação não encontrada.";
        QTest::newRow("empty text") << "" << d + "/e2.pdf"
                                    << "Nenhum comprovante para salvar.";
        QTest::newRow("relative path") << cupom() << "e3.pdf"
                                       << "Erro ao salvar PDF: escolha um arquivo";
        QTest::newRow("remote location") << cupom() << "http://exemplo/e5.pdf"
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
        QDir().mkpath(dir + "/pasta.pdf");
        const text_print::Resultado r = text_print::salvar_pdf(texto, destino, false);
        QCOMPARE(r.ok, false);
        QVERIFY2(r.mensagem.startsWith(inicio), qPrintable(r.mensagem));
        QVERIFY(r.caminho.isEmpty());
        if (!destino.endsWith("pasta.pdf"))
            QVERIFY(!QFileInfo::exists(QDir(QDir::currentPath()).absoluteFilePath(QFileInfo(destino).fileName())));
    }

    // A real print through the PDF queue that the test command sets up (scripts/pre-test.d/cups.sh).
    void prints_through_cups()
    {
        if (!cups_pronto())
            QSKIP("Impressão real não testada: precisa de root e da fila CUPS PDV_PDF (scripts/pre-test.d/cups.sh).");
        QVERIFY(text_print::impressoras().contains("PDV_PDF"));
        const QString spool = "/var/spool/cups-pdf";
        const QDateTime inicio = QDateTime::currentDateTime().addSecs(-1);
        QCOMPARE(text_print::imprimir(cupom(), "pdv_pdf", kMensagens).ok, false); // names are exact
        const text_print::Resultado r = text_print::imprimir(cupom(), "PDV_PDF", kMensagens);
        QVERIFY2(r.ok, qPrintable(r.mensagem));
        QString produzido;
        QDeadlineTimer prazo(60000);
        while (!prazo.hasExpired() && produzido.isEmpty()) {
            QTest::qWait(250);
            if (!run_tool("lpstat", {"-W", "not-completed", "-o", "PDV_PDF"}).trimmed().isEmpty())
                continue;
            for (QDirIterator it(spool, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                const QString f = it.next();
                if (QFileInfo(f).lastModified() >= inicio && QFileInfo(f).size() > 0)
                    produzido = f;
            }
        }
        QVERIFY2(!produzido.isEmpty(), qPrintable(run_tool("lpstat", {"-W", "all", "-o", "PDV_PDF"})));
        QTRY_VERIFY_WITH_TIMEOUT(pdv::test::pdf_info(produzido).pages == 1, 5000);
    }
};

PDV_TEST_MAIN(TestTextPrint)
#include "test_text_print.moc"
