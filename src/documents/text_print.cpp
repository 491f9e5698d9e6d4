#include "documents/text_print.h"

#include "core/guard.h"
#include "documents/print_helper.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <stdexcept>

namespace pdv::text_print {
namespace {

void preparar(QTextDocument& doc, const QString& texto)
{
    doc.setDefaultFont(QFont(QStringLiteral("Roboto Mono"), 10));
    doc.setPlainText(texto);
}

void imprimir_documento(QTextDocument& doc, QPagedPaintDevice& device)
{
    if (print_helper::seam().print)
        print_helper::seam().print(doc, device);
    else
        doc.print(&device);
}

} // namespace

QStringList impressoras()
{
    if (print_helper::seam().printer_names)
        return print_helper::seam().printer_names();
    QStringList nomes;
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
        nomes << info.printerName();
    return nomes;
}

std::optional<QString> imprimir_texto(const QString& texto, const QString& nome_impressora)
{
    if (nome_impressora.isEmpty())
        return QStringLiteral("Nenhuma impressora selecionada.");
    try {
        QTextDocument doc;
        preparar(doc, texto);
        if (!impressoras().contains(nome_impressora))
            return QStringLiteral("Impressora não encontrada.");
        QPrinter printer(QPrinterInfo::printerInfo(nome_impressora));
        imprimir_documento(doc, printer);
        if (printer.printerState() == QPrinter::Error)
            return QStringLiteral("Erro de impressão: a impressora recusou o trabalho.");
        return std::nullopt;
    } catch (...) {
        return QStringLiteral("Erro de impressão: ") + QString::fromStdString(current_error_text());
    }
}

void salvar_texto_pdf(const QString& texto, const QString& caminho)
{
    if (caminho.isEmpty())
        throw std::runtime_error("o local escolhido não é um arquivo deste computador");
    QTextDocument doc;
    preparar(doc, texto);
    QSaveFile file(caminho);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        doc.documentLayout()->setPaintDevice(&writer);
        imprimir_documento(doc, writer);
    }
    if (file.size() == 0)
        throw std::runtime_error("nada foi gravado no arquivo");
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace pdv::text_print
