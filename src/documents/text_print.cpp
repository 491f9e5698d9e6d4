#include "documents/text_print.h"

#include "core/guard.h"
#include "documents/print_helper.h"
#include "documents/print_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pdv::text_print {
namespace {

const QString kPrefixoErroTexto = QStringLiteral("[ERRO] ");
const QString kPrefixoErroPdf = QStringLiteral("Erro ao salvar PDF: ");

QFont fonte_cupom()
{
    QFont f(QStringLiteral("Roboto Mono"));
    if (!QFontDatabase::families().contains(f.family()))
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(10);
    return f;
}

void preparar(QTextDocument& doc, const QString& texto)
{
    doc.setDefaultFont(fonte_cupom());
    doc.setPlainText(texto);
}

// Why a text is no receipt to print or save, or empty when it is one.
QString recusa(const QString& texto, const QString& acao)
{
    if (texto.trimmed().isEmpty())
        return QStringLiteral("Nenhum comprovante para ") + acao + QLatin1Char('.');
    if (texto.startsWith(kPrefixoErroTexto))
        return QStringLiteral("Não há comprovante para ") + acao + QStringLiteral(": ")
               + texto.mid(kPrefixoErroTexto.size());
    return QString();
}

// The paper of a printer that the system does not describe.
print_queue::Papel papel_a4()
{
    return {QPageSize(QPageSize::A4), QMarginsF(5, 5, 5, 5)};
}

// Nothing prints smaller than this: below it a receipt is no longer read at the counter.
constexpr qreal kMenorCorpo = 7;
// A paper that holds fewer columns than this at kMenorCorpo is no receipt paper.
constexpr qsizetype kMenosColunas = 16;

// Columns of a line up to its last printed character (trailing blanks print nothing).
qsizetype colunas_visiveis(const QString& l)
{
    qsizetype n = l.size();
    while (n > 0 && l.at(n - 1).isSpace())
        --n;
    return n;
}

// `linha` in pieces of at most `colunas` printed columns: broken after a word where it can (the
// space stays at the end of its piece), inside a word only when the word alone is longer. Every
// character is kept, in order.
QStringList quebrar_linha(QString linha, qsizetype colunas)
{
    QStringList pedacos;
    while (colunas_visiveis(linha) > colunas) {
        qsizetype corte = colunas;
        for (qsizetype i = colunas; i > 0; --i)
            if (linha.at(i).isSpace() && !linha.at(i - 1).isSpace()) {
                corte = i + 1;
                break;
            }
        pedacos << linha.left(corte);
        linha = linha.mid(corte);
    }
    pedacos << linha;
    return pedacos;
}

// Lays the receipt out on the printer's paper: its minimum margins, no page number, in the
// fixed-pitch font sized so that the widest line fits the printable width (never above 10 pt),
// one line of text on one printed line. On paper too narrow for that at 7 pt, the text prints at
// 7 pt and its long lines wrap at a word (throws, saying which paper it needs, when the paper
// holds fewer than kMenosColunas columns).
void desenhar(QPagedPaintDevice& device, const QString& texto, const print_queue::Papel& papel)
{
    device.setPageLayout(QPageLayout(papel.tamanho, QPageLayout::Portrait, papel.margens_mm, QPageLayout::Millimeter));
    QStringList linhas = texto.split(QLatin1Char('\n'));
    while (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    // Trailing blanks print nothing: the widest line is measured without them.
    qsizetype colunas = 1;
    for (const QString& l : std::as_const(linhas))
        colunas = std::max(colunas, colunas_visiveis(l));

    const QRectF area = device.pageLayout().paintRectPixels(device.logicalDpiX());
    QFont fonte = fonte_cupom();
    auto cabem = [&](qsizetype n) {
        return QFontMetricsF(fonte, &device).horizontalAdvance(QString(n, QLatin1Char('M'))) <= area.width();
    };
    if (!cabem(colunas)) {
        const qreal largura10 = QFontMetricsF(fonte, &device).horizontalAdvance(QString(colunas, QLatin1Char('M')));
        fonte.setPointSizeF(std::max(kMenorCorpo, 10.0 * area.width() / largura10));
        // Glyph advances do not scale exactly with the size: step down until the line fits.
        while (!cabem(colunas) && fonte.pointSizeF() * 0.98 >= kMenorCorpo)
            fonte.setPointSizeF(fonte.pointSizeF() * 0.98);
        if (!cabem(colunas)) {
            fonte.setPointSizeF(kMenorCorpo);
            qsizetype largura = colunas;
            while (largura > 1 && !cabem(largura))
                --largura;
            if (largura < kMenosColunas) {
                const qreal mm_por_coluna =
                    QFontMetricsF(fonte, &device).horizontalAdvance(QLatin1Char('M')) / device.logicalDpiX() * 25.4;
                const QMarginsF m = device.pageLayout().margins(QPageLayout::Millimeter);
                throw std::runtime_error(
                    QStringLiteral("o papel de %1 mm é estreito demais para o comprovante: "
                                   "use papel de pelo menos %2 mm.")
                        .arg(std::lround(papel.tamanho.size(QPageSize::Millimeter).width()))
                        .arg(std::lround(std::ceil(mm_por_coluna * double(colunas) + m.left() + m.right())))
                        .toStdString());
            }
            QStringList quebradas;
            for (const QString& l : std::as_const(linhas))
                quebradas << quebrar_linha(l, largura);
            linhas = quebradas;
        }
    }

    QPainter painter;
    if (!painter.begin(&device))
        throw std::runtime_error("a impressora não pôde ser aberta.");
    painter.setFont(fonte);
    const QFontMetricsF metricas(fonte, &device);
    qreal y = metricas.ascent();
    for (const QString& linha : std::as_const(linhas)) {
        if (y + metricas.descent() > area.height()) {
            if (!device.newPage())
                throw std::runtime_error("a impressora não aceitou uma nova página.");
            y = metricas.ascent();
        }
        painter.drawText(QPointF(0, y), linha);
        y += metricas.lineSpacing();
    }
    if (!painter.end())
        throw std::runtime_error("o comprovante não pôde ser gerado.");
}

Resultado recusado(const QString& nome, const QString& motivo)
{
    print_queue::Envio e;
    e.motivo = motivo;
    return {false, print_queue::mensagem(nome, e), {}};
}

// Prints on the named printer; ok only when the queue accepted the job.
Resultado enviar(const QString& texto, const QString& nome)
{
    if (print_helper::seam().print_text) {
        QTextDocument doc;
        preparar(doc, texto);
        if (!print_helper::seam().print_text(doc, nome))
            return recusado(nome, QStringLiteral("a fila não aceitou o comprovante."));
        return {true, {}, {}};
    }
    const print_queue::Papel papel = print_queue::papel_padrao(nome).value_or(papel_a4());
    if (print_queue::envio_direto()) {
        const print_queue::Envio envio =
            print_queue::enviar_desenho(nome, QStringLiteral("Comprovante"), [&](QPdfWriter& writer) {
                writer.setCreator(QStringLiteral("Zelvorin PDV"));
                desenhar(writer, texto, papel);
            });
        Resultado r;
        r.ok = envio.estado == print_queue::Envio::Estado::Aceito;
        r.mensagem = print_queue::mensagem(nome, envio);
        r.job_id = envio.job_id;
        r.na_fila = envio.estado == print_queue::Envio::Estado::NaFila;
        return r;
    }
    QPrinter printer(QPrinterInfo::printerInfo(nome), QPrinter::HighResolution);
    if (!printer.isValid() || printer.printerName() != nome)
        return recusado(nome, QStringLiteral("a impressora não está disponível."));
    printer.setDocName(QStringLiteral("Comprovante"));
    desenhar(printer, texto, papel);
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        return recusado(nome, QStringLiteral("o sistema não aceitou o comprovante."));
    return {true, {}, {}};
}

} // namespace

QStringList impressoras()
{
    if (print_helper::seam().printer_names)
        return print_helper::seam().printer_names();
    return QPrinterInfo::availablePrinterNames();
}

QString impressora_padrao()
{
    if (print_helper::seam().default_printer)
        return print_helper::seam().default_printer();
    return QPrinterInfo::defaultPrinterName();
}

Resultado imprimir(const QString& texto, const QString& nome_impressora, const MensagensImpressao& m)
{
    try {
        if (const QString motivo = recusa(texto, QStringLiteral("imprimir")); !motivo.isEmpty())
            return {false, motivo, {}};
        if (nome_impressora.isEmpty() || !impressoras().contains(nome_impressora))
            return {false, m.nao_encontrada(nome_impressora), {}};
        return enviar(texto, nome_impressora);
    } catch (...) {
        return {false, m.prefixo_erro + QString::fromStdString(current_error_text()), {}};
    }
}

bool pasta_de_rede(const QString& local)
{
    const QString entrada = local.trimmed();
    if (!entrada.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return false;
    const QString host = QUrl(entrada).host();
    return !host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
}

QString motivo_pasta_de_rede(const QString& local)
{
#ifdef Q_OS_WIN
    Q_UNUSED(local);
    return QString();
#else
    if (!pasta_de_rede(local))
        return QString();
    return QStringLiteral("este sistema não grava direto em uma pasta de rede (") + QUrl(local.trimmed()).host()
           + QStringLiteral("); escolha uma pasta deste computador ou a pasta de rede montada nele.");
#endif
}

QString caminho_pdf(const QString& local, bool com_extensao)
{
    const QString entrada = local.trimmed();
    QString caminho;
    if (entrada.startsWith(QLatin1String("file"), Qt::CaseInsensitive)) {
        const QUrl url(entrada);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile())
            return QString();
        if (pasta_de_rede(entrada)) {
#ifdef Q_OS_WIN
            caminho = url.toLocalFile(); // \\host\share\..., which the system writes
#else
            return QString();
#endif
        } else {
            // localhost is this computer.
            caminho = host.isEmpty() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
        }
    } else {
        caminho = entrada;
    }
    if (caminho.isEmpty() || !QDir::isAbsolutePath(caminho) || caminho.endsWith(QLatin1Char('/')))
        return QString();
    if (com_extensao && !caminho.endsWith(QLatin1String(".pdf")))
        caminho += QLatin1String(".pdf");
    return QDir::cleanPath(caminho);
}

Resultado salvar_pdf(const QString& texto, const QString& local, bool com_extensao)
{
    try {
        if (const QString motivo = recusa(texto, QStringLiteral("salvar")); !motivo.isEmpty())
            return {false, motivo, {}};
        const QString caminho = caminho_pdf(local, com_extensao);
        if (caminho.isEmpty() && !motivo_pasta_de_rede(local).isEmpty())
            return {false, kPrefixoErroPdf + motivo_pasta_de_rede(local), {}};
        if (caminho.isEmpty())
            return {
                false, kPrefixoErroPdf + QStringLiteral("escolha um arquivo deste computador (caminho completo)."), {}};
        const QFileInfo destino(caminho);
        if (!destino.absoluteDir().exists())
            return {false,
                kPrefixoErroPdf + QStringLiteral("a pasta ") + QDir::toNativeSeparators(destino.absolutePath())
                    + QStringLiteral(" não existe."),
                {}};
        if (destino.isDir())
            return {false, kPrefixoErroPdf + QDir::toNativeSeparators(caminho) + QStringLiteral(" é uma pasta."), {}};
        QTextDocument doc;
        preparar(doc, texto);
        QSaveFile arquivo(caminho);
        if (!arquivo.open(QIODevice::WriteOnly))
            throw std::runtime_error(arquivo.errorString().toStdString());
        {
            QPdfWriter writer(&arquivo);
            writer.setResolution(1200); // what QPrinter::HighResolution gives a PDF
            writer.setPageSize(QPageSize(QPageSize::A4));
            doc.print(&writer);
        }
        if (arquivo.size() == 0)
            throw std::runtime_error("nada foi gravado no arquivo.");
        if (!arquivo.commit())
            throw std::runtime_error(arquivo.errorString().toStdString());
        const QFileInfo gravado(caminho);
        if (!gravado.exists() || gravado.size() == 0)
            throw std::runtime_error("o arquivo não foi gravado.");
        return {true, {}, caminho};
    } catch (...) {
        return {false, kPrefixoErroPdf + QString::fromStdString(current_error_text()), {}};
    }
}

} // namespace pdv::text_print
