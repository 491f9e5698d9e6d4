/*
 * Builds the HTML receipt of a sale from a QVariantMap and sends HTML to a print preview, a named
 * printer or a PDF file. gerar_cupom_html converts the data first and then assembles the page,
 * while the three output functions accept HTML text, load it into a QTextDocument of their own and
 * share the A4 setup of apply_page_setup. The object returned by seam() is state common to all of
 * them: its hooks and paths replace the clock, the printer list, the preview, the drawing and the
 * resource folder, so they must be set before the call they are to affect. Failures surface
 * differently: the receipt builder throws, direct printing returns a message, and saving logs the
 * error and returns false.
 */
#include "documents/print_helper.h"
#include "documents/print_queue.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/html.h"
#include "core/values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace pdv::print_helper {

namespace {

QString esc(const QString& s)
{
    return html_escape(s);
}

// Puts the rejected value's text into the exception. [[noreturn]] lets to_real end its failing
// branches without a return value.
[[noreturn]] void conversion_error(const QVariant& v)
{
    throw std::runtime_error(
        QStringLiteral("não foi possível converter para número: '%1'").arg(v.toString()).toStdString());
}

// A number, or a text holding a decimal number written with a point.
double to_real(const QVariant& v)
{
    // Only the listed numeric types and strings are accepted. A boolean, a date or a null variant
    // reaches the default branch and throws instead of quietly becoming 0.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = v.toDouble();
        // NaN and infinities are refused here, so the amounts formatted later start from finite
        // inputs.
        if (!std::isfinite(d))
            conversion_error(v);
        return d;
    }
    case QMetaType::QString: {
        // The pattern must cover the whole text apart from surrounding blanks: "12.50", ".5" and
        // "1e3" pass, while "12,50", "1,234.00" and an empty string throw.
        static const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
        const QString s = v.toString();
        if (!re.match(s).hasMatch())
            conversion_error(v);
        bool ok = false;
        const double d = s.trimmed().toDouble(&ok);
        // The pattern limits the form, not the size: "1e999" matches it but does not fit a double,
        // so the result is checked as well.
        if (!ok || !std::isfinite(d))
            conversion_error(v);
        return d;
    }
    default:
        conversion_error(v);
    }
}

// The fallback covers a missing key only. A key that is present with a null or malformed value
// still goes through to_real and throws.
double real_or(const QVariantMap& m, const QString& key, double fallback)
{
    auto it = m.constFind(key);
    return it == m.constEnd() ? fallback : to_real(*it);
}

// A key present with an empty text returns that empty text, not the fallback, which is why callers
// that need a non-empty value test for it afterwards.
QString text_or(const QVariantMap& m, const QString& key, const QString& fallback)
{
    auto it = m.constFind(key);
    return it == m.constEnd() ? fallback : it->toString();
}

// "an empty value counts as absent"
QVariantList list_of(const QVariantMap& m, const QString& key)
{
    auto it = m.constFind(key);
    if (it == m.constEnd() || it->isNull())
        return {};
    if (it->typeId() == QMetaType::QString && it->toString().isEmpty())
        return {};
    // Absent, null and empty-string values have already returned an empty list, so what fails here
    // is a real value of the wrong kind, and the message names its key.
    if (!it->canConvert<QVariantList>())
        throw std::runtime_error(QStringLiteral("lista inválida em '%1'").arg(key).toStdString());
    return it->toList();
}

// Throws on an entry that is not a map rather than skipping it, so a receipt cannot come out with
// an item or payment silently left out.
QVariantMap record_of(const QVariant& v)
{
    if (!v.canConvert<QVariantMap>())
        throw std::runtime_error("registro inválido na lista do comprovante");
    return v.toMap();
}

// "R$ 1,234,567.89"; a negative amount keeps its sign after the space.
QString money(double v)
{
    QString s = QString::fromStdString(fixed_text(v, 2));
    // The sign is taken off before grouping so that it is not counted as a digit; otherwise
    // "-123.45" would become "-,123.45".
    const bool neg = s.startsWith(u'-');
    if (neg)
        s.remove(0, 1);
    const qsizetype dot = s.indexOf(u'.');
    // Commas go in from right to left, so the positions still to be visited do not shift. For
    // "1234567.89" the point is at 7: a comma goes in at 4, then at 1, and -2 ends the loop.
    // "123.45" starts at 0 and gets none.
    for (qsizetype i = (dot < 0 ? s.size() : dot) - 3; i > 0; i -= 3)
        s.insert(i, u',');
    return QStringLiteral("R$ ") + (neg ? QStringLiteral("-") : QString()) + s;
}

// Only the exact unit "KG" keeps decimals, up to three with trailing zeros removed: 1.5 gives
// "1.5" and 2 gives "2". Other units are formatted with no decimals.
QString quantity_text(double q, const QString& unit)
{
    if (unit == QLatin1String("KG")) {
        QString s = QString::fromStdString(fixed_text(q, 3));
        while (s.endsWith(u'0'))
            s.chop(1);
        // When all three decimals were zeros the point is left at the end. Zeros are removed only
        // up to the point, so 10 goes from "10.000" to "10." to "10" and keeps its own zero.
        if (s.endsWith(u'.'))
            s.chop(1);
        return s;
    }
    return QString::fromStdString(fixed_text(q, 0));
}

QString date_text(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        // Expects "yyyy-MM-dd HH:mm:ss" and ignores what follows the seconds: "2024-03-05
        // 14:07:33.120" becomes "05/03/2024 às 14:07". A text with "T" at position 10, or with an
        // impossible date or time, is shown as it came.
        if (s.size() >= 19 && s[10] == u' ') {
            const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
            const QTime t = QTime::fromString(s.mid(11, 8), QStringLiteral("HH:mm:ss"));
            if (d.isValid() && t.isValid())
                return d.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" às ")
                       + t.toString(QStringLiteral("HH:mm"));
        }
    }
    return v.toString();
}

// The clock hook, when set, fixes the print time shown in the receipt's footer.
QDateTime now()
{
    return seam().now ? seam().now() : QDateTime::currentDateTime();
}

// A picture that is there and can be read; anything else falls back.
bool usable_picture(const QString& path)
{
    const QFileInfo fi(path);
    // canRead looks at the content for a supported image format, so a file that merely has a
    // picture's extension is turned down and _logo_html moves on to its next choice.
    return fi.exists() && fi.isFile() && fi.isReadable() && QImageReader(path).canRead();
}

// Shared by the printer and PDF outputs so that both paginate alike. The margin is 12 mm on all
// four sides, so turning the page to landscape afterwards leaves the margins equal. Without
// paisagem the device's own orientation is kept.
void apply_page_setup(QPagedPaintDevice& device, bool paisagem)
{
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    if (paisagem)
        device.setPageOrientation(QPageLayout::Landscape);
}

// The print hook receives the finished document and the configured device in place of the real
// drawing. Callers therefore do the page setup before calling this.
void print_document(QTextDocument& doc, QPagedPaintDevice& device)
{
    if (seam().print)
        seam().print(doc, device);
    else
        doc.print(&device);
}

// With the hook set, only names come back and *infos stays empty, so an index into the names may
// be used on infos only after a range check. Otherwise both lists have the same order and length.
QStringList printer_names(QList<QPrinterInfo>* infos)
{
    if (seam().printer_names)
        return seam().printer_names();
    *infos = QPrinterInfo::availablePrinters();
    QStringList names;
    for (const QPrinterInfo& info : *infos)
        names << info.printerName();
    return names;
}

} // namespace

// One instance for the whole process, created on first use and returned by reference, so a change
// made through it is seen by later calls everywhere. Access is not synchronised.
PrinterSeam& seam()
{
    static PrinterSeam s;
    return s;
}

// Assigning a fresh object drops all hooks and paths together, so no override survives into the
// next use.
void reset_seam()
{
    seam() = PrinterSeam{};
}

// Tries the explicit resource_base first, then the executable's folder, but only if it contains
// "assets", and last the source tree. An explicit base is returned without checking that it
// exists.
QString _resource_base_path()
{
    if (!seam().resource_base.isEmpty())
        return seam().resource_base;
    const QString exe_dir =
        seam().executable_dir.isEmpty() ? QCoreApplication::applicationDirPath() : seam().executable_dir;
    if (QFileInfo::exists(exe_dir + QDir::separator() + QStringLiteral("assets")))
        return exe_dir;
    // The application's root in its source tree: the parent of the folder documents/ of this file.
    QDir root = QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir();
    // absoluteDir gives the documents folder; one step up is the folder expected to hold "assets".
    root.cdUp();
    return QDir::toNativeSeparators(root.absolutePath());
}

QString _path_to_qt_url(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    const QString text = url.isValid() ? url.toString() : QString();
    // An empty path gives an invalid URL, so the text is then built by hand, with forward slashes
    // as file URLs need.
    if (text.isEmpty()) {
        QString p = path;
        p.replace(u'\\', u'/');
        return QStringLiteral("file:///") + p;
    }
    return text;
}

// Falls from the custom picture to the bundled icon to styled text, so the header has something to
// show even with no readable image. The result is markup ready to insert; the URL inside it is
// already escaped for the attribute.
QString _logo_html(const QString& custom_path)
{
    if (!custom_path.isEmpty() && usable_picture(custom_path))
        return QStringLiteral("<img src=\"%1\" height=\"45\" alt=\"Logo\">").arg(esc(_path_to_qt_url(custom_path)));
    const QString product = _resource_base_path() + QDir::separator() + QStringLiteral("assets") + QDir::separator()
                            + QStringLiteral("icon_ruvarudozav.png");
    if (usable_picture(product))
        return QStringLiteral("<img src=\"%1\" height=\"38\" alt=\"Zelvorin\">").arg(esc(_path_to_qt_url(product)));
    return QStringLiteral("<span style=\"color:#FF8A00; font-weight:bold; font-size:14pt;\">Zelvorin</span>");
}

// Returns the complete page or throws on a bad amount, list or record; no partial HTML comes back.
// Texts taken from dados pass through esc before they enter the markup, and a new field must do
// the same or a "<" in it would change the page structure.
QString gerar_cupom_html(const QVariantMap& dados)
{
    const QString cor_primaria = QLatin1String(COR_PRIMARIA);
    const QString cor_texto = QLatin1String(COR_TEXTO);
    const QString cor_secundaria = QLatin1String(COR_SECUNDARIA);
    const QString cor_zebra = QLatin1String(COR_ZEBRA);
    const QString cor_borda = QLatin1String(COR_BORDA);

    // Read in a fixed order; amounts are converted as they are read, so a bad value stops here.
    QString loja = text_or(dados, QStringLiteral("nome_loja"), QString());
    if (loja.isEmpty())
        loja = QStringLiteral("Zelvorin PDV");
    // "0" stands in only for a missing key; an id that is present but empty is printed as it is,
    // after the "#".
    const QString id_venda = dados.contains(QStringLiteral("id_venda"))
                                 ? dados.value(QStringLiteral("id_venda")).toString()
                                 : QStringLiteral("0");
    const QString operador = text_or(dados, QStringLiteral("nome_operador"), QString());
    const QString cliente = text_or(dados, QStringLiteral("cliente_nome"), QString());
    const QVariantList itens = list_of(dados, QStringLiteral("itens"));
    // Subtotal, discount and total are printed as received; they are not recomputed from the item
    // rows.
    const double subtotal = real_or(dados, QStringLiteral("subtotal"), 0);
    const double desconto = real_or(dados, QStringLiteral("desconto"), 0);
    const double total = real_or(dados, QStringLiteral("total"), 0);
    const QVariantList pagamentos = list_of(dados, QStringLiteral("pagamentos"));
    const QString data = date_text(dados.value(QStringLiteral("data"), QString()));
    const QString logo_path = text_or(dados, QStringLiteral("logo_path"), QString());

    QString rows_itens;
    for (qsizetype i = 0; i < itens.size(); ++i) {
        const QVariantMap item = record_of(itens[i]);
        const QString nome = text_or(item, QStringLiteral("nome"), QStringLiteral("Item"));
        const double qtd = real_or(item, QStringLiteral("qtd"), 0);
        QString unidade = text_or(item, QStringLiteral("unidade"), QString());
        if (unidade.isEmpty())
            unidade = QStringLiteral("UN");
        // "valor" wins over "preco" by being present, even when it is 0. With neither key the unit
        // price is 0.
        double preco = 0;
        if (item.contains(QStringLiteral("valor")))
            preco = to_real(item.value(QStringLiteral("valor")));
        else if (item.contains(QStringLiteral("preco")))
            preco = to_real(item.value(QStringLiteral("preco")));
        const QString cell =
            QStringLiteral("padding:6px 8px; border-bottom:1px solid ") + cor_borda + QStringLiteral(";");
        // Row 0 gets the shaded colour, row 1 white, row 2 shaded again.
        rows_itens +=
            QStringLiteral("<tr style=\"background:%1;\">").arg(i % 2 == 0 ? cor_zebra : QStringLiteral("white"));
        // Both values go into a single arg call, which replaces the markers in one pass. With
        // chained calls, a product name containing "%1" could be taken for a marker by the next
        // call.
        rows_itens += QStringLiteral("<td style=\"%1\">%2</td>").arg(cell, esc(nome));
        rows_itens += QStringLiteral("<td style=\"%1 text-align:center; color:%2;\">%3 %4</td>")
                          .arg(cell, cor_secundaria, esc(quantity_text(qtd, unidade)), esc(unidade));
        rows_itens += QStringLiteral("<td style=\"%1 text-align:right; color:%2;\">%3</td>")
                          .arg(cell, cor_secundaria, money(preco));
        // The row total is worked out here from the unrounded quantity and price: 0.35 at 20.00
        // shows "R$ 7.00".
        rows_itens += QStringLiteral("<td style=\"%1 text-align:right; font-weight:bold;\">%2</td>")
                          .arg(cell, money(qtd * preco));
        rows_itens += QStringLiteral("</tr>\n");
    }

    QString rows_pag;
    for (const QVariant& pv : pagamentos) {
        const QVariantMap pag = record_of(pv);
        const QString tipo = text_or(pag, QStringLiteral("tipo"), QString());
        const double valor = real_or(pag, QStringLiteral("valor"), 0);
        rows_pag += QStringLiteral(
            "<tr><td style=\"padding:4px 8px; color:%1;\">%2</td>"
            "<td style=\"padding:4px 8px; text-align:right; color:%1; font-weight:bold;\">%3</td></tr>\n")
                        .arg(cor_texto, esc(tipo), money(valor));
    }
    // Without payments the block gets one placeholder row, so the table under its heading is not
    // empty.
    if (pagamentos.isEmpty())
        rows_pag = QStringLiteral("<tr><td style=\"padding:4px 8px; color:%1; font-style:italic;\">"
                                  "Sem registros de pagamento</td></tr>\n")
                       .arg(cor_secundaria);

    // One reading of the clock: a receipt printed at 23:59:59.9 must not say the next day at 23:59.
    const QDateTime instante = now();
    const QString impresso = instante.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" às ")
                             + instante.toString(QStringLiteral("HH:mm"));

    QString h;
    h += QStringLiteral("<html><head><meta charset=\"utf-8\"></head>\n");
    h += QStringLiteral("<body style=\"font-family: 'Roboto', 'Segoe UI', sans-serif; color:%1; margin:0;\">\n")
             .arg(cor_texto);

    h += QStringLiteral("<!-- ===== HEADER ===== -->\n");
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-bottom:18px;\">"
                        "<tr><td style=\"padding:14px 0; border-bottom: 3px solid %1;\">\n")
             .arg(cor_primaria);
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr>"
                        "<td style=\"vertical-align:middle;\">%1</td>\n")
             .arg(_logo_html(logo_path));
    // The shop name is uppercased before it is escaped; the other way round, toUpper would also
    // change the letters of entities such as "&amp;".
    h += QStringLiteral("<td style=\"vertical-align:middle; text-align:right;\">"
                        "<div style=\"font-size:18pt; font-weight:bold; color:%1;\">%2</div>"
                        "<div style=\"font-size:9pt; color:%3;\">Comprovante de Venda</div></td>")
             .arg(cor_texto, esc(loja.toUpper()), cor_secundaria);
    h += QStringLiteral("</tr></table>\n</td></tr></table>\n");

    h += QStringLiteral("<!-- ===== METADADOS DA VENDA ===== -->\n");
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-bottom:14px;\">"
                        "<tr><td style=\"background:%1; padding:12px 16px; border-radius:4px;\">\n")
             .arg(cor_zebra);
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\">\n");
    h += QStringLiteral("<tr><td style=\"color:%1; font-size:9pt;\">VENDA</td>"
                        "<td style=\"color:%1; font-size:9pt;\">DATA E HORA</td>"
                        "<td style=\"color:%1; font-size:9pt;\">OPERADOR</td></tr>\n")
             .arg(cor_secundaria);
    h += QStringLiteral("<tr><td style=\"font-size:13pt; font-weight:bold; color:%1;\">#%2</td>"
                        "<td style=\"font-size:11pt; font-weight:bold;\">%3</td>"
                        "<td style=\"font-size:11pt; font-weight:bold;\">%4</td></tr>\n")
             .arg(cor_primaria, esc(id_venda), esc(data), operador.isEmpty() ? QStringLiteral("—") : esc(operador));
    // The customer row appears only when there is a name. It spans two of the three columns set by
    // the rows above.
    if (!cliente.isEmpty())
        h += QStringLiteral("<tr><td colspan=\"2\" style=\"padding:4px 0; color:%1;\"><b>Cliente:</b> %2</td></tr>\n")
                 .arg(cor_secundaria, esc(cliente));
    h += QStringLiteral("</table>\n</td></tr></table>\n");

    h += QStringLiteral("<!-- ===== ITENS ===== -->\n");
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                        "style=\"margin-bottom:14px; border:1px solid %1; border-radius:4px;\">\n")
             .arg(cor_borda);
    // Qt uses the thead rows again at the top of each page when a table runs over several pages,
    // so a long sale keeps its column titles.
    h += QStringLiteral("<thead><tr style=\"background:%1; color:white;\">"
                        "<th align=\"left\" style=\"padding:8px;\">PRODUTO / SERVIÇO</th>"
                        "<th align=\"center\" style=\"padding:8px;\">QTD</th>"
                        "<th align=\"right\" style=\"padding:8px;\">UNIT.</th>"
                        "<th align=\"right\" style=\"padding:8px;\">TOTAL</th></tr></thead>\n")
             .arg(cor_texto);
    h += QStringLiteral("<tbody>\n") + rows_itens + QStringLiteral("</tbody></table>\n");

    h += QStringLiteral("<!-- ===== TOTAIS + PAGAMENTOS (lado a lado) ===== -->\n");
    h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr>\n");
    h += QStringLiteral("<td width=\"55%\" style=\"vertical-align:top; padding-right:10px;\">"
                        "<div style=\"background:%1; padding:12px 14px; border-radius:4px;\">"
                        "<div style=\"color:%2; font-size:9pt; margin-bottom:4px;\">FORMA DE PAGAMENTO</div>\n"
                        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">\n")
             .arg(cor_zebra, cor_secundaria);
    // The finished rows are appended directly rather than through arg, so percent signs in payment
    // names stay plain text.
    h += rows_pag;
    h += QStringLiteral("</table></div></td>\n");
    h += QStringLiteral(
        "<td width=\"45%\" style=\"vertical-align:top;\">"
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"background:%1; border-radius:4px;\">\n")
             .arg(cor_zebra);
    h += QStringLiteral("<tr><td style=\"padding:4px 8px; color:%1;\">Subtotal</td>"
                        "<td style=\"padding:4px 8px; text-align:right;\">%2</td></tr>\n")
             .arg(cor_secundaria, money(subtotal));
    // A zero or negative discount prints no row. The minus is part of the template, before the
    // currency: 5 shows as "-R$ 5.00", whereas money(-5) would give "R$ -5.00".
    if (desconto > 0)
        h += QStringLiteral("<tr><td style=\"padding:4px 8px; color:%1;\">Desconto</td>"
                            "<td style=\"padding:4px 8px; text-align:right; color:#c0392b;\">-%2</td></tr>\n")
                 .arg(cor_secundaria, money(desconto));
    h += QStringLiteral(
        "<tr><td style=\"padding:10px 8px; font-weight:bold; font-size:13pt; background:%1; color:white; "
        "border-top:2px solid %1;\">TOTAL PAGO</td>"
        "<td style=\"padding:10px 8px; text-align:right; font-weight:bold; font-size:14pt; background:%1; "
        "color:white; border-top:2px solid %1;\">%2</td></tr>\n")
             .arg(cor_primaria, money(total));
    h += QStringLiteral("</table></td>\n</tr></table>\n");

    h += QStringLiteral("<!-- ===== RODAPÉ ===== -->\n");
    h += QStringLiteral(
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:24px;\">"
        "<tr><td style=\"border-top:1px solid %1; padding-top:10px; text-align:center; color:%2; font-size:9pt;\">"
        "<b style=\"color:%3;\">Obrigado pela preferência!</b><br>"
        "Este documento <b>não tem valor fiscal</b>.<br>"
        "<span style=\"font-size:8pt;\">Impresso em %4 · Gerado por Zelvorin PDV</span>"
        "</td></tr></table>\n")
             .arg(cor_borda, cor_secundaria, cor_texto, impresso);
    h += QStringLiteral("</body></html>\n");
    return h;
}

// Blocks until the preview is closed and returns true only if it was accepted. The document and
// printer are declared before the dialog, so they outlive it; the paint handler holds doc by
// reference and the dialog holds a pointer to the printer.
bool imprimir_html_preview(const QString& html, QWidget* parent, const QString& titulo, bool paisagem)
{
    QTextDocument doc;
    doc.setHtml(html);
    QPrinter printer(QPrinter::HighResolution);
    apply_page_setup(printer, paisagem);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(titulo);
    dialog.resize(1100, 800);
    // The dialog asks for painting whenever it needs the pages, possibly several times, so the
    // handler draws from the same document on each request. The drawing runs inside guarded
    // because an exception must not leave a slot into Qt's event handling.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&doc](QPrinter* p) {
        guarded("[PRINT_HELPER] Erro na pré-visualização: ", [&] {
            if (p)
                print_document(doc, *p);
        });
    });
    const int result = seam().run_preview ? seam().run_preview(dialog) : dialog.exec();
    return result == QDialog::Accepted;
}

// Returns nullopt on success and otherwise a Portuguese message for the user; exceptions are
// turned into such a message too. The name is checked first, then the paper, and only then is the
// HTML laid out and sent, either straight to the queue or through QPrinter.
std::optional<QString> imprimir_html_direto(const QString& html, const QString& nome_impressora, bool paisagem)
{
    try {
        QList<QPrinterInfo> infos;
        const QStringList names = printer_names(&infos);
        // The name must match exactly, including case. Stopping here keeps an unknown name from
        // reaching the lookups below.
        const qsizetype index = names.indexOf(nome_impressora);
        if (index < 0)
            return QStringLiteral("Impressora '") + nome_impressora + QStringLiteral("' não encontrada.");
        // With a print hook set, the paper check and the direct queue route are both skipped, so
        // the hook receives the job through the QPrinter path further down.
        if (!seam().print) {
            // A4 pages only go to a queue that has A4 paper: a roll printer would shrink the page
            // to its width, too small to read.
            const QString sem_a4 = print_queue::sem_papel(nome_impressora, QPageSize(QPageSize::A4));
            if (!sem_a4.isEmpty())
                return sem_a4 + QStringLiteral(" Imprima o cupom de rolo nela.");
        }
        QTextDocument doc;
        doc.setHtml(html);
        if (!seam().print && print_queue::envio_direto()) {
            // The page goes to the queue as a PDF: sent only when the queue gave the job an id.
            const print_queue::Envio envio =
                print_queue::enviar_desenho(nome_impressora, QStringLiteral("Comprovante"), [&](QPdfWriter& writer) {
                    apply_page_setup(writer, paisagem);
                    doc.print(&writer);
                });
            // Any state other than Aceito is reported through mensagem; the function does not go
            // on to try QPrinter, which could print the receipt twice.
            if (envio.estado == print_queue::Envio::Estado::Aceito)
                return std::nullopt;
            return print_queue::mensagem(nome_impressora, envio);
        }
        // When the names came from the hook, infos is empty and index lies outside it, so the
        // printer is looked up by name instead.
        const QPrinterInfo info = index < infos.size() ? infos[index] : QPrinterInfo::printerInfo(nome_impressora);
        QPrinter printer(info, QPrinter::HighResolution);
        apply_page_setup(printer, paisagem);
        print_document(doc, printer);
        // QTextDocument::print returns nothing, so the printer's state afterwards is what tells a
        // refused or aborted job from an accepted one.
        if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
            return QStringLiteral("A impressora ") + nome_impressora
                   + QStringLiteral(" recusou o trabalho: o sistema não aceitou o comprovante.");
        return std::nullopt;
    } catch (...) {
        return QStringLiteral("Erro ao imprimir: ") + QString::fromStdString(current_error_text());
    }
}

// QSaveFile writes to a temporary file and replaces caminho only at commit. A failure before that
// discards the temporary file and leaves an existing PDF as it was. The caller gets false, and the
// reason goes only to the console.
bool salvar_html_pdf(const QString& html, const QString& caminho, bool paisagem)
{
    try {
        QTextDocument doc;
        doc.setHtml(html);
        QSaveFile file(caminho);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        {
            // The inner block destroys the writer before the file is measured and committed, so
            // nothing is still attached to the file at that point.
            QPdfWriter writer(&file);
            writer.setResolution(1200); // what QPrinter::HighResolution gives a PDF
            apply_page_setup(writer, paisagem);
            print_document(doc, writer);
        }
        // If the drawing produced no bytes, committing would replace an existing document with an
        // empty file and report success; throwing here prevents both.
        if (file.size() == 0)
            throw std::runtime_error("nada foi gravado no arquivo");
        // The rename into place can still fail after all the writing went well, so success is
        // reported only once commit has returned true.
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (...) {
        console_out(
            QStringLiteral("[PRINT_HELPER] Erro ao salvar PDF: ") + QString::fromStdString(current_error_text()));
        return false;
    }
}

} // namespace pdv::print_helper
