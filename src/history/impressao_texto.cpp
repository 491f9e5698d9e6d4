/*
 * Prints a plain-text receipt or saves it as a PDF, and lists the printers to choose from.
 * Printing and saving follow the same path: refuse a text that is no receipt, settle the
 * destination, lay the text out in a QTextDocument and send it. Failures on that path, exceptions
 * included, come back as a result with false and a message for the user. The functions held by
 * seam() take the place of the system's printer list, default printer and print job when they are
 * set; the PDF is written without such a hook.
 */
#include "history/impressao_texto.h"

#include "core/guard.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <stdexcept>

namespace pdv::impressao_texto {

namespace {

constexpr const char* kSemImpressora = "Nenhuma impressora encontrada";
constexpr const char* kPrefixoErro = "[ERRO] ";

QStringList nomes_impressoras()
{
    if (seam().printer_names)
        return seam().printer_names();
    return QPrinterInfo::availablePrinterNames();
}

QString impressora_padrao()
{
    if (seam().default_printer)
        return seam().default_printer();
    return QPrinterInfo::defaultPrinterName();
}

// The receipt's columns are aligned with spaces and need a fixed-pitch font. When the preferred
// family is not installed, the system's fixed font replaces the whole object, so the hint and the
// size are set after that choice.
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

// Why a text is not a receipt to print, or empty when it is one.
QString recusa(const QString& texto, const QString& acao)
{
    if (texto.trimmed().isEmpty())
        return QStringLiteral("Nenhum comprovante para ") + acao + QLatin1Char('.');
    // An error text shown in place of a receipt must not reach the paper. "[ERRO] Venda não
    // encontrada." with the action "imprimir" gives "Não há comprovante para imprimir: Venda não
    // encontrada."
    if (texto.startsWith(QLatin1String(kPrefixoErro)))
        return QStringLiteral("Não há comprovante para ") + acao + QStringLiteral(": ")
               + texto.mid(int(qstrlen(kPrefixoErro)));
    return QString();
}

} // namespace

// One instance for the whole process: a function set in it affects each later call until it is
// replaced.
Seam& seam()
{
    static Seam s;
    return s;
}

QString caminho_pdf(const QString& caminho_url)
{
    const QString entrada = caminho_url.trimmed();
    QString caminho;
    if (entrada.startsWith(QLatin1String("file"), Qt::CaseInsensitive)) {
        const QUrl url(entrada);
        const QString host = url.host();
        // A URL that names a host other than localhost points to another machine and is refused.
        if (!url.isValid() || !url.isLocalFile() || (!host.isEmpty() && host != QLatin1String("localhost")))
            return QString();
        caminho = url.toLocalFile();
    } else {
        caminho = entrada;
    }
    // A relative path would depend on the process's working directory, and a trailing slash names
    // a folder.
    if (caminho.isEmpty() || !QDir::isAbsolutePath(caminho) || caminho.endsWith(QLatin1Char('/')))
        return QString();
    if (!caminho.endsWith(QLatin1String(".pdf")))
        caminho += QLatin1String(".pdf");
    return QDir::cleanPath(caminho);
}

Resultado imprimir(const QString& texto, const QString& nome_impressora)
{
    try {
        const QString motivo = recusa(texto, QStringLiteral("imprimir"));
        if (!motivo.isEmpty())
            return {false, motivo};
        QString nome = nome_impressora;
        // An empty name asks for the default printer; only a name given by the caller is checked
        // against the list.
        if (nome.isEmpty()) {
            nome = impressora_padrao();
            if (nome.isEmpty())
                return {false, QStringLiteral("Nenhuma impressora padrão no sistema. Escolha uma impressora.")};
        } else if (!nomes_impressoras().contains(nome)) {
            return {false, QStringLiteral("Impressora '") + nome_impressora + QStringLiteral("' não encontrada.")};
        }
        QTextDocument doc;
        preparar(doc, texto);
        if (seam().print) {
            if (!seam().print(doc, nome))
                return {false, QStringLiteral("Erro ao imprimir: a impressora recusou o trabalho.")};
        } else {
            QPrinter printer(QPrinterInfo::printerInfo(nome), QPrinter::HighResolution);
            if (!printer.isValid())
                return {false, QStringLiteral("Impressora '") + nome + QStringLiteral("' não encontrada.")};
            doc.print(&printer);
            // print() returns nothing, so the printer's state is the only sign of a failed job
            // here.
            if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
                return {false, QStringLiteral("Erro ao imprimir: a impressora recusou o trabalho.")};
        }
        return {true, QStringLiteral("Cupom enviado para impressão!")};
    } catch (...) {
        return {false, QStringLiteral("Erro ao imprimir: ") + QString::fromStdString(current_error_text())};
    }
}

Resultado salvar_pdf(const QString& texto, const QString& caminho_url)
{
    try {
        const QString motivo = recusa(texto, QStringLiteral("salvar"));
        if (!motivo.isEmpty())
            return {false, motivo};
        const QString caminho = caminho_pdf(caminho_url);
        if (caminho.isEmpty())
            return {false, QStringLiteral("Erro ao salvar PDF: escolha um arquivo (caminho completo).")};
        const QFileInfo destino(caminho);
        // The folder and the target are checked before opening, so the user gets a precise reason.
        if (!destino.absoluteDir().exists())
            return {false, QStringLiteral("Erro ao salvar PDF: a pasta ")
                               + QDir::toNativeSeparators(destino.absolutePath()) + QStringLiteral(" não existe.")};
        if (destino.isDir())
            return {false, QStringLiteral("Erro ao salvar PDF: ") + QDir::toNativeSeparators(caminho)
                               + QStringLiteral(" é uma pasta.")};
        QTextDocument doc;
        preparar(doc, texto);
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failure before that leaves an existing PDF as it was.
        QSaveFile arquivo(caminho);
        if (!arquivo.open(QIODevice::WriteOnly))
            throw std::runtime_error(arquivo.errorString().toStdString());
        {
            // The writer lives in its own block so that it is finished with the device before the
            // size is checked and the file committed.
            QPdfWriter writer(&arquivo);
            writer.setResolution(1200); // what QPrinter::HighResolution gives a PDF
            doc.print(&writer);
        }
        if (arquivo.size() == 0)
            throw std::runtime_error("nada foi gravado no arquivo");
        if (!arquivo.commit())
            throw std::runtime_error(arquivo.errorString().toStdString());
        const QFileInfo gravado(caminho);
        if (!gravado.exists() || gravado.size() == 0)
            throw std::runtime_error("o arquivo não foi gravado");
        return {true, QStringLiteral("PDF salvo em:\n") + QDir::toNativeSeparators(caminho)};
    } catch (...) {
        return {false, QStringLiteral("Erro ao salvar PDF: ") + QString::fromStdString(current_error_text())};
    }
}

// The placeholder returned when there are no printers is not a real name; imprimir looks names up
// in the unpadded list and answers that it was not found.
QStringList impressoras()
{
    QStringList nomes = nomes_impressoras();
    if (nomes.isEmpty())
        nomes << QString::fromLatin1(kSemImpressora);
    return nomes;
}

} // namespace pdv::impressao_texto
