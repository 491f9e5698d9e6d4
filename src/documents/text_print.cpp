#include "documents/text_print.h"

#include "core/guard.h"
#include "documents/print_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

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

// Prints on the named printer; false when the printer refused the job.
bool enviar(QTextDocument& doc, const QString& nome)
{
    if (print_helper::seam().print_text)
        return print_helper::seam().print_text(doc, nome);
    QPrinter printer(QPrinterInfo::printerInfo(nome));
    if (!printer.isValid() || printer.printerName() != nome)
        throw std::runtime_error("a impressora não está disponível.");
    doc.print(&printer);
    return printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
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
        QTextDocument doc;
        preparar(doc, texto);
        if (!enviar(doc, nome_impressora))
            return {false, m.prefixo_erro + QStringLiteral("a impressora recusou o trabalho."), {}};
        return {true, {}, {}};
    } catch (...) {
        return {false, m.prefixo_erro + QString::fromStdString(current_error_text()), {}};
    }
}

QString caminho_pdf(const QString& local, bool com_extensao)
{
    const QString entrada = local.trimmed();
    QString caminho;
    if (entrada.startsWith(QLatin1String("file"), Qt::CaseInsensitive)) {
        const QUrl url(entrada);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() || (!host.isEmpty() && host != QLatin1String("localhost")))
            return QString();
        // toLocalFile() keeps a host as a network path; localhost is this computer.
        caminho = host.isEmpty() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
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
