// Plain-text receipts on paper and in PDF, for the counter and the history: the printer list,
// printing on the printer with exactly a given name at its own paper, and the same text as an A4
// PDF file. Both lay the text out in a fixed-pitch font ("Roboto Mono", else the system's fixed
// font) so the receipt's columns hold: 10 pt in the PDF, on paper at most 10 pt and small enough
// for the widest line, but never under 7 pt (on a roll too narrow for that, long lines wrap at a
// word). A text that is empty or an error text ("[ERRO] ...") is refused, a printer
// is used only when it exists, a print counts as sent only when the queue accepted it, and a PDF
// counts as saved only when its file is there and not empty. Printers and the print sink come
// from the print helper's seam in tests.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace pdv::text_print {

struct Resultado {
    bool ok = false;
    QString mensagem; // the failure's message for the user; empty on success
    QString caminho; // the PDF written (salvar_pdf)
    int job_id = 0; // the print system's job (imprimir), when it gave one
    bool na_fila = false; // accepted by a paused queue: not printed yet
};

// How one screen words the results of a print.
struct MensagensImpressao {
    QString enviada; // success
    QString prefixo_erro; // before the reason of a failure
    std::function<QString(const QString& nome)> nao_encontrada; // the printer does not exist
};

// Names of the printers the system offers, in its order (empty without any).
QStringList impressoras();
// The system's default printer, or empty when there is none.
QString impressora_padrao();

// Prints `texto` on the printer named exactly `nome_impressora` (whole name, same case), on the
// queue's default paper with the printer's minimum margins and no page number, in the fixed-pitch
// font sized so that the widest line fits the printable width (at most 10 pt, at least 7 pt: on
// narrower paper the lines longer than it wrap after a word, every character kept; paper that
// holds fewer than 16 columns is refused with the width it needs). ok only when the
// queue accepted the job; a refusing queue, or one that holds the job because it is paused, is a
// failure whose message says so ("A impressora X recusou o trabalho: …", "A impressora X está
// pausada: o comprovante ficou na fila."). An empty name is a printer that does not exist: the
// caller decides beforehand what an empty choice means.
Resultado imprimir(const QString& texto, const QString& nome_impressora, const MensagensImpressao& mensagens);

// True when `local` is a file URL on another computer ("file://host/share/x.pdf", how a Windows
// dialog names \\host\share\x.pdf).
bool pasta_de_rede(const QString& local);

// Why this system cannot write a network share's location (pasta_de_rede), for a message after
// "Erro ao salvar PDF: "; empty for any other location.
QString motivo_pasta_de_rede(const QString& local);

// The path a PDF location names: a local file URL (no host, or localhost), a network share's URL
// on Windows (its UNC path, which the system writes), or an absolute path, with ".pdf" appended
// when `com_extensao` and the path does not end in it (case-sensitive). Empty when the location
// names no file this system can write (a share's URL elsewhere: salvar_pdf says so).
QString caminho_pdf(const QString& local, bool com_extensao);

// Writes `texto` as an A4 PDF at caminho_pdf(local, com_extensao), through a temporary file
// renamed into place; an existing file is replaced. On success `caminho` holds the path; on
// failure `mensagem` is the whole message ("Erro ao salvar PDF: ..." or the text's refusal).
Resultado salvar_pdf(const QString& texto, const QString& local, bool com_extensao);

} // namespace pdv::text_print
