// The price table's layout (columns, widths, band rows, cell texts) and its two documents: the
// flowing PDF with category bands and a header repeated on every page, and the HTML the image
// export renders. Values are escaped wherever they enter markup.
#pragma once

#include "documents/pdf_layout.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace pdv {

struct PriceTableLayout {
    QStringList headers; // left to right
    std::vector<double> widths_mm; // one per column
    double table_width_mm = 0;
    std::vector<std::vector<QString>> rows; // row 0 is the header row
    std::vector<int> band_rows; // row numbers of the category bands
    int product_count = 0;
};

// "R$ 1.234,50" (points for thousands, comma for decimals).
QString money_br(double v);
// Quantity with up to three decimals, trailing zeros removed ("12.5", "10", "0").
QString stock_text(double v);

// `dados`: price-table rows (name, category, barcode, unit, cost, price, stock), in order.
PriceTableLayout price_table_layout(const QVariantList& dados, const QVariantMap& opcoes);
// The PDF story: title, emission line, the table with its style commands, spacer, footer.
PdfStory price_table_story(const PriceTableLayout& layout, const QString& titulo, const QString& data_emissao);
// The HTML document of the image export (1600 pixels wide).
QString price_table_html(const QVariantList& dados, const QVariantMap& opcoes, const QString& data_emissao);
// The HTML document of a product's change history; `linhas` oldest first. `pdf`: laid out for
// an A4 page at 96 dpi rather than a picture 1200 pixels wide.
QString history_html(const QString& nome_produto, const QVariantList& linhas, bool pdf = false);

} // namespace pdv
