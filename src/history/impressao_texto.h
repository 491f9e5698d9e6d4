// Printing and PDF output of a plain-text receipt (the history's reprints and audit receipts),
// in a monospaced font so the 42 columns stay aligned, and the printer list. A text that is
// empty or an error text ("[ERRO] ...") is refused; a printer is used only when it exists; a
// PDF counts as saved only when its file is there and not empty.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QPagedPaintDevice;
class QTextDocument;

namespace pdv::impressao_texto {

struct Resultado {
    bool ok = false;
    QString mensagem;
};

// Prints `texto` on the printer named exactly `nome_impressora`, or on the system's default
// printer when the name is empty.
Resultado imprimir(const QString& texto, const QString& nome_impressora);
// Writes `texto` as PDF to `caminho_url`: a file URL or an absolute path; ".pdf" is appended
// when missing. The file is written under a temporary name and renamed into place.
Resultado salvar_pdf(const QString& texto, const QString& caminho_url);
// Names of the installed printers, or the one text "Nenhuma impressora encontrada".
QStringList impressoras();

// The path `caminho_url` names, ".pdf" appended; empty when it is neither a local file URL nor
// an absolute path.
QString caminho_pdf(const QString& caminho_url);

// Test seam: printer names, default printer and the print sink. Empty functions: the real ones.
struct Seam {
    std::function<QStringList()> printer_names;
    std::function<QString()> default_printer;
    std::function<bool(QTextDocument&, const QString& printer)> print;
};
Seam& seam();

} // namespace pdv::impressao_texto
