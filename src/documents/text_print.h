// Text receipts on paper and in PDF: the printer list, printing a plain text in "Roboto Mono"
// 10 pt on the printer with exactly a given name, and the same text as an A4 PDF file. Uses the
// print helper's printer seam, so tests replace the printers and the print sink.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pdv::text_print {

// Names of the printers the system offers, in its order (empty without any).
QStringList impressoras();

// Prints `texto` on the printer named exactly `nome_impressora`, with the printer's own page
// settings. nullopt on success; else the message for the user ("Nenhuma impressora
// selecionada.", "Impressora não encontrada.", "Erro de impressão: ...").
std::optional<QString> imprimir_texto(const QString& texto, const QString& nome_impressora);

// Writes `texto` as an A4 PDF at exactly `caminho` (no suffix added), through a temporary file
// renamed into place. Throws std::runtime_error with the reason when it cannot.
void salvar_texto_pdf(const QString& texto, const QString& caminho);

} // namespace pdv::text_print
