// Text receipts on paper and in PDF, the rules both screens share: a text that is no receipt is
// refused, a printer is used only under its exact name, a PDF location is a local file URL or an
// absolute path, a PDF is really written (monospaced, an existing file replaced) or the failure
// says why; and real prints through the CUPS queues that the test command sets up: sent only when
// accepted, a refusal or a paused queue said so, a roll-only queue's receipt read back at its paper.
#include "support/test_support.h"

#include "support/pdf_probe.h"
#include "support/print_queues.h"

#include "documents/print_helper.h"
#include "documents/print_queue.h"
#include "documents/text_print.h"
#include "documents/text_receipt.h"
#include "documents/text_receipt_42.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>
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

// The PDF that cups-pdf wrote for a job of a roll queue, which has its own output folder (its
// name carries the job id), once the job is done; empty when it did not come within a minute.
QString saida_do_trabalho(int job_id, const QString& pasta = "/var/spool/cups-pdf-rolo")
{
    const QString marca = "job_" + QString::number(job_id) + "-";
    QDeadlineTimer prazo(60000);
    while (!prazo.hasExpired()) {
        for (QDirIterator it(pasta, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString f = it.next();
            if (QFileInfo(f).fileName().contains(marca) && pdv::test::pdf_info(f).pages > 0)
                return f;
        }
        QTest::qWait(250);
    }
    return QString();
}

// The size a monospaced word was printed at: its advance per character against the same font's
// at 10 pt in a PDF of this system.
double corpo_lido(const pdv::test::PdfWord& w, double passo10)
{
    return 10.0 * (w.x1 - w.x0) / double(w.text.size()) / passo10;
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
            QString("A impressora Balcao recusou o trabalho: a fila não aceitou o comprovante."));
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
#ifdef Q_OS_WIN
        QTest::newRow("network share") << "file://servidor/pasta/x.pdf" << true << "//servidor/pasta/x.pdf";
#else
        QTest::newRow("network share") << "file://servidor/pasta/x.pdf" << true << "";
#endif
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
#ifndef Q_OS_WIN
        QTest::newRow("network share")
            << cupom() << "file://servidor/pasta/e6.pdf"
            << "Erro ao salvar PDF: este sistema não grava direto em uma pasta de rede (servidor)";
#endif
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

    // Real prints through the queues that the test command sets up (scripts/pre-test.d/cups.sh):
    // accepting, rejecting and paused. Sent only when the queue gave the job an id.
    void queues_answer_data()
    {
        QTest::addColumn<QString>("fila");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("na_fila");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("accepting") << "PDV_ROLO" << true << false << "";
        QTest::newRow("rejecting")
            << "PDV_RECUSA" << false << false
            << "A impressora PDV_RECUSA recusou o trabalho: a fila não está aceitando trabalhos.";
        QTest::newRow("paused") << "PDV_PAUSADA" << false << true
                                << "A impressora PDV_PAUSADA está pausada: o comprovante ficou na fila.";
    }
    void queues_answer()
    {
        QFETCH(QString, fila);
        QFETCH(bool, ok);
        QFETCH(bool, na_fila);
        QFETCH(QString, mensagem);
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        QCOMPARE(text_print::imprimir(cupom(), fila.toLower(), kMensagens).ok, false); // names are exact
        const text_print::Resultado r = text_print::imprimir(cupom(), fila, kMensagens);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.na_fila, na_fila);
        QCOMPARE(r.mensagem, mensagem);
        QCOMPARE(r.job_id > 0, ok || na_fila);
        if (ok)
            QVERIFY2(!saida_do_trabalho(r.job_id).isEmpty(), qPrintable(run_tool("lpstat", {"-W", "all", "-o", fila})));
        if (na_fila) {
            // The job waits in the queue until it is resumed.
            QVERIFY(run_tool("lpstat", {"-o", fila}).contains(fila + "-" + QString::number(r.job_id)));
            QVERIFY(print_queue::cancelar(fila, r.job_id));
        }
    }

    // A queue removed after the list was read is a refusal with its reason.
    void vanished_queue_refuses()
    {
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        const QString pdf = dir + "/sumiu.pdf";
        QVERIFY(text_print::salvar_pdf(cupom(), pdf, false).ok);
        const print_queue::Envio e = print_queue::enviar_pdf("PDV_REMOVIDA", pdf, "Comprovante");
        QCOMPARE(int(e.estado), int(print_queue::Envio::Estado::Recusado));
        QCOMPARE(e.job_id, 0);
        QCOMPARE(print_queue::mensagem("PDV_REMOVIDA", e),
            QString("A impressora PDV_REMOVIDA recusou o trabalho: a fila não existe."));
    }

    // A queue whose only paper is a roll: the receipt comes out at 80 mm with the printer's
    // margins, no page number, each line of the text on one printed line, the widest one within
    // the printable width, in a readable size.
    void roll_receipt_read_back_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("colunas");
        QTest::addColumn<bool>("preenche"); // the widest line fills the printable width
        QTest::newRow("42 columns") << cupom() << 42 << true;
        QTest::newRow("32 columns") << text_receipt::gerar_cupom_texto(58, "2024-05-10 18:07:33",
            {QVariantMap{{"nome", "Cafe torrado 500g"}, {"qtd", 2}, {"valor", 18.9}}}, 37.8, 0, 37.8,
            {QVariantMap{{"tipo", "Pix"}, {"valor", 37.8}}}, "Ana Lima", "Mercado Bom Preço")
                                    << 32 << false; // 10 pt already fits
    }
    void roll_receipt_read_back()
    {
        QFETCH(QString, texto);
        QFETCH(int, colunas);
        QFETCH(bool, preenche);
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        const std::optional<print_queue::Papel> papel = print_queue::papel_padrao("PDV_ROLO");
        QVERIFY(papel);
        const QSizeF mm = papel->tamanho.size(QPageSize::Millimeter);
        QVERIFY2(qAbs(mm.width() - 80) < 0.5 && qAbs(mm.height() - 297) < 0.5, qPrintable(papel->tamanho.name()));
        QVERIFY(qAbs(papel->margens_mm.left() - 4) < 0.1 && qAbs(papel->margens_mm.right() - 4) < 0.1);

        const text_print::Resultado r = text_print::imprimir(texto, "PDV_ROLO", kMensagens);
        QVERIFY2(r.ok, qPrintable(r.mensagem));
        const QString pdf = saida_do_trabalho(r.job_id);
        QVERIFY2(!pdf.isEmpty(), qPrintable(run_tool("lpstat", {"-W", "all", "-o", "PDV_ROLO"})));
        const pdv::test::PdfInfo info = pdv::test::pdf_info(pdf);
        QCOMPARE(info.pages, 1);
        QVERIFY2(qAbs(info.width - 226.77) < 1 && qAbs(info.height - 841.89) < 1,
            qPrintable(QString("%1 x %2").arg(info.width).arg(info.height)));

        // Line by line as the text has them: nothing wrapped, no page number added.
        QStringList esperadas;
        for (const QString& l : texto.split('\n'))
            if (!l.trimmed().isEmpty())
                esperadas << l.simplified();
        QStringList lidas;
        for (const QString& l : pdf_text(pdf, 0, true).split('\n'))
            if (!l.trimmed().isEmpty())
                lidas << l.simplified();
        QCOMPARE(lidas, esperadas);
        qsizetype largura = 0;
        for (const QString& l : texto.split('\n'))
            largura =
                std::max(largura, l.trimmed().isEmpty() ? 0 : QString(l).remove(QRegularExpression("\\s+$")).size());
        QVERIFY(largura <= colunas);

        const std::vector<pdv::test::PdfWord> palavras = pdv::test::pdf_words(pdf);
        QVERIFY(!palavras.empty());
        const double margem = 4 * 72 / 25.4;
        double direita = 0;
        for (const pdv::test::PdfWord& w : palavras) {
            QVERIFY2(w.x0 >= margem - 1, qPrintable(w.text));
            QVERIFY2(w.x1 <= info.width - margem + 1, qPrintable(w.text));
            QVERIFY2(w.y1 - w.y0 >= 7, qPrintable(w.text));
            direita = std::max(direita, w.x1);
        }
        // The widest line takes the printable width: the font was sized to it, not left at A4's.
        if (preenche)
            QVERIFY2(direita > info.width - margem - 12, qPrintable(QString::number(direita)));
    }

    // Every text receipt printed on the 80 mm and the 58 mm roll reads back at 7 pt or more with
    // every character of the receipt, in order: a receipt whose widest line does not fit at 7 pt
    // wraps its long lines at a word.
    void roll_receipts_print_at_7_pt_or_more_data()
    {
        QTest::addColumn<QString>("fila");
        QTest::addColumn<QString>("texto");
        text_receipt_42::ComprovanteOperacao op;
        op.nome_loja = "Mercado São José dos Campos";
        op.tipo = "SANGRIA";
        op.data_hora = "2024-05-10 18:07:33";
        op.descricao = "Recolhimento de valores para depósito no banco da esquina, conferido pela gerência e pelo "
                       "caixa hoje";
        op.valor = 15000;
        op.autorizador = "Maria Aparecida Conceição Ramos";
        op.operador = "Francisco de Assis Albuquerque J";
        op.sessao = "4";
        const QString auditoria = text_receipt_42::comprovante_operacao(op);
        const QString cupom32 = text_receipt::gerar_cupom_texto(58, "2024-05-10 18:07:33",
            {QVariantMap{{"nome", "Televisor 85 polegadas"}, {"qtd", 2}, {"valor", 9999.99}},
                QVariantMap{{"nome", "Queijo Minas kg"}, {"qtd", 1.235}, {"valor", 59.9}}},
            20073.96, 0, 20073.96, {QVariantMap{{"tipo", "Pix"}, {"valor", 20073.96}}}, "Ana Lima",
            "Mercado Bom Preço");
        for (const char* fila : {"PDV_ROLO58", "PDV_ROLO"}) {
            QTest::addRow("%s 42-column reprint", fila) << fila << cupom();
            QTest::addRow("%s audit receipt", fila) << fila << auditoria;
            QTest::addRow("%s 32-column receipt, a 33-character line", fila) << fila << cupom32;
        }
    }
    void roll_receipts_print_at_7_pt_or_more()
    {
        QFETCH(QString, fila);
        QFETCH(QString, texto);
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        // The font's advance at 10 pt, from the same text as an A4 PDF.
        const QString a4 = dir + "/passo10.pdf";
        QVERIFY(text_print::salvar_pdf(texto, a4, false).ok);
        double passo10 = 0;
        for (const pdv::test::PdfWord& w : pdv::test::pdf_words(a4))
            passo10 = std::max(passo10, (w.x1 - w.x0) / double(w.text.size()));
        QVERIFY(passo10 > 5);

        const text_print::Resultado r = text_print::imprimir(texto, fila, kMensagens);
        QVERIFY2(r.ok, qPrintable(r.mensagem));
        const QString pasta = fila == "PDV_ROLO58" ? "/var/spool/cups-pdf-rolo58" : "/var/spool/cups-pdf-rolo";
        const QString pdf = saida_do_trabalho(r.job_id, pasta);
        QVERIFY2(!pdf.isEmpty(), qPrintable(run_tool("lpstat", {"-W", "all", "-o", fila})));
        // Read as laid out: without -layout pdftotext joins a line ending in "-" to the next.
        const QString lido = pdf_text(pdf, 0, true).remove(QRegularExpression("\\s"));
        QCOMPARE(lido, QString(texto).remove(QRegularExpression("\\s")));
        // Overlaps only: a rule of box-drawing characters has a shorter box than letters.
        const QStringList problemas = pdv::test::pdf_text_problems(pdf, 0);
        QVERIFY2(problemas.isEmpty(), qPrintable(problemas.join('\n')));
        for (const pdv::test::PdfWord& w : pdv::test::pdf_words(pdf)) {
            QVERIFY2(w.x0 >= 0 && w.x1 <= w.page_width, qPrintable(w.text));
            if (w.text.size() >= 4) // a short word's box is too coarse to measure
                QVERIFY2(corpo_lido(w, passo10) >= 6.95,
                    qPrintable(QStringLiteral("%1 at %2 pt").arg(w.text).arg(corpo_lido(w, passo10))));
        }
    }
};

PDV_TEST_MAIN(TestTextPrint)
#include "test_text_print.moc"
