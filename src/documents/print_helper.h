// The A4 receipt as one HTML document for Qt's rich-text engine, and the preview, direct printing
// and PDF output of any such HTML on A4 pages with 12 mm margins, behind a printer seam for tests.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QPagedPaintDevice;
class QPrintPreviewDialog;
class QTextDocument;
class QWidget;

namespace pdv::print_helper {

inline constexpr const char* COR_PRIMARIA = "#FF8A00";
inline constexpr const char* COR_TEXTO = "#2C3E50";
// Secondary text: 4.5:1 on white and on the zebra fill (the screens' secondary grey).
inline constexpr const char* COR_SECUNDARIA = "#5F6B6D";
inline constexpr const char* COR_ZEBRA = "#FAFAFA";
inline constexpr const char* COR_BORDA = "#E0E0E0";
inline constexpr const char* COR_SUCESSO = "#27AE60";

// The receipt data record as one HTML document; every value from the record is HTML-escaped.
// Throws std::runtime_error when an amount, quantity or price is not a number.
QString gerar_cupom_html(const QVariantMap& dados);

// The header's logo: the company logo at custom_path when it is a readable picture, else the
// product logo assets/icon_ruvarudozav.png of the resource folder, else the text logo.
QString _logo_html(const QString& custom_path = QString());

// The folder that holds assets/: the executable's folder when it has an entry assets, else the
// application's root in its source tree (or the seam's override).
QString _resource_base_path();

// File URL text of a local path, as image source for the rich-text engine.
QString _path_to_qt_url(const QString& path);

// Opens the print preview dialog on the default printer; true when the user printed from it.
bool imprimir_html_preview(const QString& html, QWidget* parent = nullptr,
    const QString& titulo = QStringLiteral("Pré-visualização"), bool paisagem = false);

// Prints on the installed printer named exactly nome_impressora; nullopt once the queue accepted
// the job, else the text for the user (a refusing queue, or a paused one that holds the job, says
// so: print_queue.h).
std::optional<QString> imprimir_html_direto(const QString& html, const QString& nome_impressora, bool paisagem = false);

// Writes the PDF to caminho through a temporary file renamed into place; false (and a console
// line) when it cannot be written, leaving no partial file.
bool salvar_html_pdf(const QString& html, const QString& caminho, bool paisagem = false);

// Test seam: printer list, print sink, preview runner, clock, resource folder and executable
// folder, and the text receipts' default printer and print sink. An empty function or text means the real one.
struct PrinterSeam {
    std::function<QStringList()> printer_names;
    std::function<void(QTextDocument&, QPagedPaintDevice&)> print;
    std::function<int(QPrintPreviewDialog&)> run_preview;
    std::function<QDateTime()> now;
    QString resource_base;
    QString executable_dir;
    // Text receipts (text_print.h): the system's default printer, and the sink that gets the
    // document with the chosen printer's name, false when the printer refused the job.
    std::function<QString()> default_printer;
    std::function<bool(QTextDocument&, const QString& impressora)> print_text;
};

PrinterSeam& seam();
void reset_seam();

} // namespace pdv::print_helper
