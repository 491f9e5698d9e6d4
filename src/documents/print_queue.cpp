/*
 * Asks a print queue about its paper and hands it finished PDFs, through libcups where
 * PDV_HAVE_CUPS is defined and through Qt's printer information otherwise. The functions ahead of
 * that split build on the ones both branches define: enviar_desenho draws a temporary file and
 * passes it to enviar_pdf, sem_papel compares the sizes from papeis, and mensagem turns the
 * resulting Envio into text. In the CUPS branch, lookups go through Destino and attribute
 * questions through atributo_da_fila. Nothing is cached between calls, so paper and queue state
 * are read anew when asked for.
 */
#include "documents/print_queue.h"

#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <stdexcept>

#ifdef PDV_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace pdv::print_queue {

Envio enviar_desenho(const QString& fila, const QString& titulo, const std::function<void(QPdfWriter&)>& desenhar)
{
    // The folder and its PDF are deleted when this function returns or throws, by which time
    // enviar_pdf has finished with the file. An exception from desenhar leaves before anything is
    // submitted.
    QTemporaryDir pasta;
    if (!pasta.isValid())
        throw std::runtime_error("não foi possível criar o arquivo temporário.");
    const QString pdf = pasta.filePath(QStringLiteral("comprovante.pdf"));
    {
        // The inner block ends the writer's life before enviar_pdf runs, so the PDF is complete
        // and closed when the queue reads it.
        QPdfWriter writer(pdf);
        writer.setResolution(1200);
        desenhar(writer);
    }
    return enviar_pdf(fila, pdf, titulo);
}

QString sem_papel(const QString& fila, const QPageSize& tamanho)
{
    // Not knowing is no objection: a missing answer and an empty list both let the job go ahead.
    const auto oferecidos = papeis(fila);
    if (!oferecidos || oferecidos->empty())
        return QString();
    const QSizeF quer = tamanho.size(QPageSize::Millimeter);
    QStringList nomes;
    for (const QPageSize& p : *oferecidos) {
        const QSizeF tem = p.size(QPageSize::Millimeter);
        // Sizes match within 1 mm, since printers report rounded values. For A4 (210 x 297), an
        // offered 80 x 297 fails on width upright and on both sides when turned, so it joins the
        // list as "80 x 297 mm".
        auto igual = [](double a, double b) { return std::abs(a - b) < 1.0; };
        if ((igual(tem.width(), quer.width()) && igual(tem.height(), quer.height()))
            || (igual(tem.width(), quer.height()) && igual(tem.height(), quer.width())))
            return QString();
        const QString nome = QStringLiteral("%1 x %2 mm").arg(std::round(tem.width())).arg(std::round(tem.height()));
        // Different sizes can round to the same text; it is listed once.
        if (!nomes.contains(nome))
            nomes << nome;
    }
    return QStringLiteral("A impressora ") + fila + QStringLiteral(" só tem papel de ")
           + nomes.join(QStringLiteral(", ")) + QStringLiteral(": o comprovante ") + tamanho.name()
           + QStringLiteral(" não foi enviado.");
}

// An accepted job gives an empty string. Envio starts as Recusado, so one with only motivo filled
// in already reads as a refusal.
QString mensagem(const QString& fila, const Envio& envio)
{
    if (envio.estado == Envio::Estado::NaFila)
        return QStringLiteral("A impressora ") + fila + QStringLiteral(" está pausada: o comprovante ficou na fila.");
    if (envio.estado == Envio::Estado::Recusado)
        return QStringLiteral("A impressora ") + fila + QStringLiteral(" recusou o trabalho: ") + envio.motivo;
    return QString();
}

#ifdef PDV_HAVE_CUPS

namespace {

// Owns one CUPS destination found by name. dest is null when the lookup fails and must be checked
// before opcao, which dereferences it. Copying is disabled because two owners would free the same
// destination twice.
struct Destino {
    cups_dest_t* dest = nullptr;
    explicit Destino(const QString& fila)
        : dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, fila.toUtf8().constData(), nullptr))
    {
    }
    ~Destino()
    {
        if (dest)
            cupsFreeDests(1, dest);
    }
    Destino(const Destino&) = delete;
    Destino& operator=(const Destino&) = delete;
    QString opcao(const char* nome) const
    {
        // An absent option comes back as null and becomes an empty string, which callers can test
        // or convert to 0.
        return QString::fromUtf8(cupsGetOption(nome, dest->num_options, dest->options));
    }
};

// Call it straight after the failed request: CUPS keeps only the last error, and another request
// in between would replace it.
QString motivo_cups()
{
    switch (cupsLastError()) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return QStringLiteral("a fila não está aceitando trabalhos.");
    case IPP_STATUS_ERROR_NOT_FOUND:
        return QStringLiteral("a fila não existe.");
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return QStringLiteral("o serviço de impressão não está disponível.");
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        return QStringLiteral("este usuário não pode imprimir nela.");
    default:
        break;
    }
    const QString texto = QString::fromUtf8(cupsLastErrorString());
    return texto.isEmpty() ? QStringLiteral("o sistema de impressão não aceitou o trabalho.") : texto;
}

// The queue's printer attribute `atributo`, asked of CUPS; null when the queue is unknown or does
// not answer. The caller deletes the answer.
ipp_t* atributo_da_fila(const QString& fila, const char* atributo)
{
    Destino d(fila);
    if (!d.dest)
        return nullptr;
    const QByteArray uri = d.opcao("printer-uri-supported").toUtf8();
    if (uri.isEmpty())
        return nullptr;
    ipp_t* pedido = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, atributo);
    // cupsDoRequest frees pedido itself, so only the answer is left to delete. That answer can
    // lack the attribute, which is why callers look it up and test for null.
    return cupsDoRequest(CUPS_HTTP_DEFAULT, pedido, "/");
}

} // namespace

std::optional<Papel> papel_padrao(const QString& fila)
{
    // The queue's own answer: media-col-default holds the default size and its margins.
    ipp_t* resposta = atributo_da_fila(fila, "media-col-default");
    if (!resposta)
        return std::nullopt;
    std::optional<Papel> papel;
    ipp_attribute_t* col = ippFindAttribute(resposta, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
    // The collections found here belong to resposta, so their values are copied into papel before
    // ippDelete.
    ipp_t* media = col ? ippGetCollection(col, 0) : nullptr;
    ipp_attribute_t* tamanho = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t* dimensoes = tamanho ? ippGetCollection(tamanho, 0) : nullptr;
    // A missing integer counts as 0: a dimension of 0 leaves the paper unknown, while a missing
    // margin becomes a zero margin.
    auto inteiro = [](ipp_t* c, const char* nome) {
        ipp_attribute_t* a = c ? ippFindAttribute(c, nome, IPP_TAG_INTEGER) : nullptr;
        return a ? ippGetInteger(a, 0) : 0;
    };
    // Hundredths of a millimetre.
    const int largura = inteiro(dimensoes, "x-dimension");
    const int altura = inteiro(dimensoes, "y-dimension");
    if (largura > 0 && altura > 0) {
        // For example, 21000 by 29700 becomes 210 x 297 mm, which the fuzzy match recognises as A4
        // even when slightly off.
        const QSizeF mm(largura / 100.0, altura / 100.0);
        papel = Papel{QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
            QMarginsF(inteiro(media, "media-left-margin") / 100.0, inteiro(media, "media-top-margin") / 100.0,
                inteiro(media, "media-right-margin") / 100.0, inteiro(media, "media-bottom-margin") / 100.0)};
    }
    ippDelete(resposta);
    return papel;
}

std::optional<std::vector<QPageSize>> papeis(const QString& fila)
{
    ipp_t* resposta = atributo_da_fila(fila, "media-size-supported");
    if (!resposta)
        return std::nullopt;
    std::optional<std::vector<QPageSize>> out;
    if (ipp_attribute_t* a = ippFindAttribute(resposta, "media-size-supported", IPP_TAG_BEGIN_COLLECTION)) {
        // From here the result is a list, possibly empty; without the attribute it stays nullopt.
        out.emplace();
        for (int i = 0; i < ippGetCount(a); ++i) {
            ipp_t* c = ippGetCollection(a, i);
            // Custom-size ranges are no paper of their own: only fixed sizes count.
            ipp_attribute_t* x = c ? ippFindAttribute(c, "x-dimension", IPP_TAG_INTEGER) : nullptr;
            ipp_attribute_t* y = c ? ippFindAttribute(c, "y-dimension", IPP_TAG_INTEGER) : nullptr;
            if (x && y && ippGetInteger(x, 0) > 0 && ippGetInteger(y, 0) > 0)
                out->push_back(QPageSize(QSizeF(ippGetInteger(x, 0) / 100.0, ippGetInteger(y, 0) / 100.0),
                    QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
        }
    }
    ippDelete(resposta);
    return out;
}

bool envio_direto()
{
    return true;
}

Envio enviar_pdf(const QString& fila, const QString& pdf, const QString& titulo)
{
    Envio e;
    // Checked first so that an unknown queue gets its own message without a submission attempt.
    if (!Destino(fila).dest) {
        e.motivo = QStringLiteral("a fila não existe.");
        return e;
    }
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, fila.toUtf8().constData(), pdf.toLocal8Bit().constData(),
        titulo.toUtf8().constData(), 0, nullptr);
    // CUPS job ids are positive; 0 reports failure.
    if (job <= 0) {
        e.motivo = motivo_cups();
        return e;
    }
    e.job_id = job;
    e.estado = Envio::Estado::Aceito;
    // A paused (stopped) queue keeps the job until someone resumes it.
    Destino d(fila);
    // The state is read after submission with a fresh lookup. If that lookup fails the job still
    // counts as Aceito, and job_id is set in both cases so the job can be cancelled.
    if (d.dest && d.opcao("printer-state").toInt() == IPP_PSTATE_STOPPED)
        e.estado = Envio::Estado::NaFila;
    return e;
}

bool cancelar(const QString& fila, int job_id)
{
    // The final 1 purges the job, removing its record as well as stopping it.
    return cupsCancelJob2(CUPS_HTTP_DEFAULT, fila.toUtf8().constData(), job_id, 1) == IPP_STATUS_OK;
}

#else

std::optional<Papel> papel_padrao(const QString& fila)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo(fila);
    // The name is compared again so that only an exact match counts.
    if (info.isNull() || info.printerName() != fila)
        return std::nullopt;
    QPrinter printer(info, QPrinter::HighResolution);
    const QPageSize tamanho = info.defaultPageSize().isValid() ? info.defaultPageSize() : QPageSize(QPageSize::A4);
    // The page size is set before the margins are read because minimum margins can depend on the
    // paper, and the units are switched so they come out in millimetres.
    printer.setPageSize(tamanho);
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    return Papel{tamanho, layout.minimumMargins()};
}

std::optional<std::vector<QPageSize>> papeis(const QString& fila)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo(fila);
    if (info.isNull() || info.printerName() != fila)
        return std::nullopt;
    const QList<QPageSize> l = info.supportedPageSizes();
    return std::vector<QPageSize>(l.begin(), l.end());
}

bool envio_direto()
{
    return false;
}

Envio enviar_pdf(const QString&, const QString&, const QString&)
{
    Envio e;
    // estado keeps its default Recusado; callers check envio_direto first and print through
    // QPrinter instead.
    e.motivo = QStringLiteral("este sistema não envia PDF direto à fila.");
    return e;
}

bool cancelar(const QString&, int)
{
    return false;
}

#endif

} // namespace pdv::print_queue
