// The flowing PDF layer, checked by reading its files back: one document of each kind the
// exports build (a banded price table, a statement of kept-together groups, a landscape report
// with a total row), texts that must stay text, and failures that must leave no file.
#include "support/test_support.h"

#include "core/html.h"
#include "documents/pdf_layout.h"
#include "support/pdf_probe.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

using namespace pdv;
using pdv::test::pdf_info;
using pdv::test::pdf_text;
using pdv::test::pdf_words;
using pdv::test::PdfWord;

namespace {

// Formats with two decimals and no thousands separator, so the single dot becomes the comma:
// 1000.5 gives "R$ 1000,50". The banded table test finds the money cells by that comma.
QString money_br(double v)
{
    return QStringLiteral("R$ %1").arg(v, 0, 'f', 2).replace(u'.', u',');
}

// A price table as the stock export lays it out: category bands spanning the row, zebra by
// table row number, a header repeated on every page.
PdfStory price_table(int categories, int per_category)
{
    const PdfStyleSheet styles = PdfStyleSheet::standard();
    PdfParagraphStyle title = styles.derive("CustomTitle", "Heading1");
    title.font_size = 22;
    title.alignment = PdfAlign::Center;
    title.text_color = QColor("#2C3E50");
    title.space_after = 6;
    PdfParagraphStyle meta = styles.derive("Meta", "BodyText");
    meta.alignment = PdfAlign::Center;
    meta.text_color = QColor("#7F8C8D");
    meta.space_after = 20;
    PdfParagraphStyle footer = styles.derive("Footer", "BodyText");
    footer.font_size = 8;
    footer.alignment = PdfAlign::Center;
    footer.text_color = QColor("gray");

    // The weights add up to 12.4, so dividing by that sum spreads them over exactly 170 mm, the A4
    // width less two 20 mm margins. The first column gets 2.0 / 12.4 * 170, about 27.4 mm.
    // Changing a weight means changing the divisor too.
    const std::vector<double> weights{2.0, 4.5, 0.8, 1.5, 1.8, 1.8};
    PdfTable t;
    for (double w : weights)
        t.col_widths.push_back(w / 12.4 * pdf_mm(170));
    t.repeat_rows = 1;
    t.rows.push_back({"CÓDIGO", "PRODUTO", "UN", "ESTOQUE", "CUSTO", "VENDA"});
    // Table row numbers of the category bands, each taken just before its row is pushed. With 30
    // products per category they are 1, 32, 63 and 94.
    std::vector<int> bands;
    int n = 0;
    for (int c = 0; c < categories; ++c) {
        bands.push_back(int(t.rows.size()));
        t.rows.push_back({QStringLiteral("CATEGORIA%1").arg(c), "", "", "", "", ""});
        // The product number n runs on across categories, so each name is unique and the test can
        // look up a row by its text alone.
        for (int p = 0; p < per_category; ++p, ++n)
            t.rows.push_back({QStringLiteral("789%1").arg(n, 5, 10, QChar('0')),
                QStringLiteral("Produto-%1").arg(n, 4, 10, QChar('0')), "UN", QString::number(n % 17),
                money_br(1000 + n * 0.5), money_br(1500 + n * 1.25)});
    }
    // Cells are addressed as {column, row}, and -1 means the last one. The style is filled through
    // this reference while t is still whole; t is moved into the story afterwards.
    PdfTableStyle& s = t.style;
    s.font_name({0, 0}, {-1, -1}, "Helvetica").font_size({0, 0}, {-1, -1}, 10);
    s.valign({0, 0}, {-1, -1}, PdfVAlign::Middle).left_padding({0, 0}, {-1, -1}, 8).right_padding({0, 0}, {-1, -1}, 8);
    s.background({0, 0}, {-1, 0}, QColor("#2C3E50")).text_color({0, 0}, {-1, 0}, Qt::white);
    s.font_name({0, 0}, {-1, 0}, "Helvetica-Bold").bottom_padding({0, 0}, {-1, 0}, 10).top_padding({0, 0}, {-1, 0}, 10);
    // The alignment starts at row 1, so the header texts stay on the left. The colour test relies
    // on this: the right part of the header's last cell is free of glyphs.
    for (int col : {3, 4, 5})
        s.align({col, 1}, {col, -1}, PdfAlign::Right);
    s.align({2, 1}, {2, -1}, PdfAlign::Center);
    // Parity follows the table row number, bands included. With the first band in row 1,
    // Produto-0000 is row 2 and shaded, Produto-0001 is row 3 and left white.
    for (int r = 1; r < int(t.rows.size()); ++r) {
        if (std::find(bands.begin(), bands.end(), r) != bands.end()) {
            s.background({0, r}, {-1, r}, QColor("#2980b9")).text_color({0, r}, {-1, r}, Qt::white);
            // The span merges the whole row into its first cell, the only one with text; the other
            // five were pushed as empty strings to keep six cells in the row.
            s.font_name({0, r}, {-1, r}, "Helvetica-Bold").span({0, r}, {-1, r});
        } else {
            if (r % 2 == 0)
                s.background({0, r}, {-1, r}, QColor("#F8F9FA"));
            s.line_below({0, r}, {-1, r}, 0.5, QColor("#E0E0E0"));
        }
    }

    PdfStory story;
    story.push_back(PdfParagraph{"TABELA DE PREÇOS", title});
    story.push_back(PdfParagraph{QStringLiteral("Emissão: 05/03/2024 • %1 itens listados").arg(n), meta});
    story.push_back(std::move(t));
    story.push_back(PdfSpacer{pdf_mm(15), 0});
    story.push_back(PdfParagraph{"Gerado pelo Sistema Zelvorin PDV", footer});
    return story;
}

// One row of 130 + 50 = 180 mm, the A4 width less the 15 mm side margins of statement_page(). The
// "#1" in its text is the word by which the statement test finds the sale's first line.
PdfTable sale_header(int id, double total)
{
    PdfTable t;
    t.col_widths = {pdf_mm(130), pdf_mm(50)};
    t.rows = {{QStringLiteral("Venda #%1 - 05/03/2024 14:30").arg(id),
        QStringLiteral("Total Compra: R$ %1").arg(total, 0, 'f', 2)}};
    t.style.background({0, 0}, {-1, -1}, QColor("#34495e")).text_color({0, 0}, {-1, -1}, Qt::white);
    t.style.font_name({0, 0}, {-1, -1}, "Helvetica-Bold").align({1, 0}, {1, 0}, PdfAlign::Right);
    t.style.box({0, 0}, {-1, -1}, 1, Qt::black);
    return t;
}

// Item names carry the sale and a line index from 0, so the last row of sale 1 with 4 items is
// "Item1x3". The statement test looks up that word to learn where the group ends.
PdfTable sale_items(int id, int items)
{
    PdfTable t;
    t.col_widths = {pdf_mm(110), pdf_mm(30), pdf_mm(40)};
    t.rows.push_back({"Produto", "Qtd", "Subtotal"});
    for (int k = 0; k < items; ++k)
        t.rows.push_back(
            {QStringLiteral("Item%1x%2").arg(id).arg(k), QString::number(k + 1), QStringLiteral("R$ %1.50").arg(k)});
    t.style.grid({0, 0}, {-1, -1}, 0.5, QColor("#D3D3D3")).font_size({0, 0}, {-1, -1}, 9);
    t.style.align({2, 0}, {2, -1}, PdfAlign::Right).background({0, 0}, {-1, 0}, QColor("#F5F5F5"));
    t.style.font_name({0, 0}, {-1, 0}, "Helvetica-Bold");
    return t;
}

PdfPageTemplate statement_page()
{
    PdfPageTemplate page = PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(15));
    // Only the bottom differs from the 15 mm margins: 72 pt instead of about 42.5 pt. The
    // statement test checks that no word reaches into it.
    page.bottom_margin = kPdfInch;
    return page;
}

// The report table style every management report table starts from.
PdfTableStyle report_style()
{
    // Order matters here, as later commands paint over earlier ones. The zebra comes after the
    // plain white body, and a caller can append its own commands, such as the grey total row, to
    // override both.
    PdfTableStyle s;
    s.background({0, 0}, {-1, 0}, QColor("#2C3E50")).text_color({0, 0}, {-1, 0}, Qt::white);
    s.align({0, 0}, {-1, 0}, PdfAlign::Center).font_name({0, 0}, {-1, 0}, "Helvetica-Bold");
    s.font_size({0, 0}, {-1, 0}, 10).bottom_padding({0, 0}, {-1, 0}, 8).top_padding({0, 0}, {-1, 0}, 8);
    s.background({0, 1}, {-1, -1}, Qt::white).grid({0, 0}, {-1, -1}, 0.5, QColor("grey"));
    s.align({0, 1}, {0, -1}, PdfAlign::Left).align({1, 1}, {-1, -1}, PdfAlign::Right);
    s.font_size({0, 1}, {-1, -1}, 9).row_backgrounds({0, 1}, {-1, -1}, {Qt::white, QColor("#f2f2f2")});
    return s;
}

// Word positions in points are used directly as pixel positions, so this relies on page images
// with one pixel per point. The mask drops the alpha byte, leaving plain 0xRRGGBB values to
// compare.
QRgb pixel(const QImage& img, double x, double y)
{
    return img.pixel(int(x), int(y)) & 0xFFFFFF;
}

// QColor::name() gives "#rrggbb" in lower case, so expected colours in the tests must be written
// in lower case as well.
QString rgb(QRgb c)
{
    return QColor(c).name();
}

// Searches all pages for the word. The result points into the caller's vector, so that vector has
// to stay alive and unchanged while the pointer is used.
const PdfWord* word_on(const std::vector<PdfWord>& words, const QString& text)
{
    return pdv::test::find_word(words, text);
}
// Rejects a temporary at compile time. Without this overload, word_on(pdf_words(path), ...) would
// bind to the const reference and return a pointer into a vector destroyed at the end of the
// statement.
const PdfWord* word_on(std::vector<PdfWord>&& words, const QString& text) = delete;

} // namespace

// Each test builds a document in dir_, then reads the file back as words, text or a page image.
// Positions are in points from the top left corner, with y growing downwards. A slot ending in
// _data supplies the rows for the slot of the same name without that ending.
class TestPdfLayout : public QObject {
    Q_OBJECT

    QString dir_;

    QString out(const QString& name) const { return dir_ + "/" + name; }

private slots:
    // Qt Test runs this once before the other slots, which all need dir_ to be set.
    void initTestCase()
    {
        // PDV_PDF_TEST_OUT keeps the documents for a look by eye.
        dir_ = qEnvironmentVariable("PDV_PDF_TEST_OUT", pdv::test::sandbox_root() + "/pdf_layout_test");
        // The folder is deleted with all its contents, including one named by the variable, so
        // that variable must point to a folder holding nothing else. Starting empty also ensures
        // that a file read back comes from this run.
        QDir(dir_).removeRecursively();
        QVERIFY(QDir().mkpath(dir_));
    }

    void banded_price_table_flows_over_pages_under_repeated_header()
    {
        const QString path = out("tabela.pdf");
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(20)));
        doc.build(price_table(4, 30));

        const auto info = pdf_info(path);
        // A4 measures about 595.28 by 841.89 pt, hence the rounding.
        QCOMPARE(qRound(info.width), 595);
        QCOMPARE(qRound(info.height), 842);
        QVERIFY2(info.pages >= 3, qPrintable(QString::number(info.pages)));
        // The builder's own count has to agree with the pages found in the written file.
        QCOMPARE(doc.page_count(), info.pages);

        const auto words = pdf_words(path);
        // Header on every page, the title and emission line only on the first, the footer once.
        for (int p = 1; p <= info.pages; ++p)
            QVERIFY2(pdv::test::find_word(words, "PRODUTO", p), qPrintable(QString("page %1").arg(p)));
        QVERIFY(pdv::test::find_word(words, "PREÇOS", 1));
        QVERIFY(!pdf_text(path, 2).contains("PREÇOS"));
        QCOMPARE(pdf_text(path).count("Gerado pelo Sistema Zelvorin PDV"), 1);
        QVERIFY(pdf_text(path, info.pages).contains("Gerado pelo Sistema Zelvorin PDV"));

        // Every product row appears once, in order, across the page breaks.
        int last_page = 0;
        // Starting from page 0 and y = -1 lets the first product pass the order check. After that
        // a row must be on a later page, or lower down on the same page.
        double last_y = -1;
        for (int n = 0; n < 120; ++n) {
            const QString name = QStringLiteral("Produto-%1").arg(n, 4, 10, QChar('0'));
            int count = 0;
            const PdfWord* found = nullptr;
            // Counts every match instead of taking the first, so that a row drawn twice around a
            // page break is noticed as well as a lost one.
            for (const auto& w : words)
                if (w.text == name) {
                    ++count;
                    found = &w;
                }
            // QCOMPARE leaves the test when it fails, so found cannot be null below.
            QCOMPARE(count, 1);
            QVERIFY(found->page > last_page || (found->page == last_page && found->y0 > last_y));
            last_page = found->page;
            last_y = found->y0;
        }

        // The 170 mm table fills the space between the 20 mm margins: money right-aligned to the
        // right edge less 8 pt, the band text left-aligned in its merged cell.
        const double right_edge = pdf_mm(190) - 8;
        // The amount is a word of its own after "R$", and no other text in the table has a comma.
        // The cost column ends near 165 mm, so x1 beyond 170 mm selects the sale price alone: one
        // cell per product, 120 in all.
        int money_cells = 0;
        for (const auto& w : words)
            if (w.text.contains(',') && w.x1 > pdf_mm(170)) {
                ++money_cells;
                QVERIFY2(qAbs(w.x1 - right_edge) < 1.0, qPrintable(QString::number(w.x1)));
            }
        QCOMPARE(money_cells, 120);
        const PdfWord* band = word_on(words, "CATEGORIA1");
        QVERIFY(band);
        QVERIFY2(qAbs(band->x0 - (pdf_mm(20) + 8)) < 1.0, qPrintable(QString::number(band->x0)));

        // Colours: header, band across the whole row, shaded even rows, white odd rows.
        const QImage img = pdv::test::pdf_page_image(path, 1);
        QVERIFY(!img.isNull());
        const PdfWord* header = pdv::test::find_word(words, "PRODUTO", 1);
        // 185 mm lies in the last column, which starts near 165 mm, to the right of the
        // left-aligned "VENDA". In the band row the same spot shows that the colour reaches across
        // the merged cells.
        QCOMPARE(rgb(pixel(img, pdf_mm(185), (header->y0 + header->y1) / 2)), QString("#2c3e50"));
        const PdfWord* band0 = word_on(words, "CATEGORIA0");
        QCOMPARE(rgb(pixel(img, pdf_mm(185), (band0->y0 + band0->y1) / 2)), QString("#2980b9"));
        const PdfWord* row2 = word_on(words, "Produto-0000"); // table row 2: even
        // 100 mm falls in the product column, which runs from about 47 to 109 mm, well past the
        // end of the short product name, so the pixel shows the row background and no glyph.
        QCOMPARE(rgb(pixel(img, pdf_mm(100), (row2->y0 + row2->y1) / 2)), QString("#f8f9fa"));
        const PdfWord* row3 = word_on(words, "Produto-0001");
        QCOMPARE(rgb(pixel(img, pdf_mm(100), (row3->y0 + row3->y1) / 2)), QString("#ffffff"));
    }

    void statement_keeps_each_sale_together_on_one_page()
    {
        const QString path = out("historico.pdf");
        const PdfStyleSheet styles = PdfStyleSheet::standard();
        // Holds tags, quotes and an ampersand. Paragraph texts are read as markup, so the name
        // goes through html_escape() and must come back from the PDF exactly as written here.
        const QString name = QStringLiteral("Ana <b>\"Sá\"</b> & Cia");
        PdfStory story;
        story.push_back(PdfParagraph{"Histórico de Compras: " + html_escape(name), styles["Heading1"]});
        story.push_back(PdfSpacer{pdf_mm(5), 0});
        // Item counts per sale. The 60 of sale 14 is the only one too tall for a page; the others
        // fit on one, and their varied sizes make some of them meet a page end.
        const std::vector<int> sizes{4, 9, 6, 12, 3, 8, 10, 5, 7, 11, 2, 9, 6, 60, 4};
        for (size_t k = 0; k < sizes.size(); ++k) {
            PdfKeepTogether group;
            group.items.push_back(sale_header(int(k) + 1, 10.0 * sizes[k]));
            group.items.push_back(sale_items(int(k) + 1, sizes[k]));
            story.push_back(std::move(group));
            // The gap stays outside the group, so it is not part of what has to fit together with
            // the sale.
            story.push_back(PdfSpacer{pdf_mm(8), 0});
        }
        PdfDocument doc(path, statement_page());
        doc.build(story);

        const auto words = pdf_words(path);
        const auto info = pdf_info(path);
        QVERIFY(info.pages >= 3);
        // The markup of the name shows as text; only the style's own weight applies.
        QVERIFY2(pdf_text(path, 1).contains(QStringLiteral("Histórico de Compras: Ana <b>\"Sá\"</b> & Cia")),
            qPrintable(pdf_text(path, 1).left(200)));

        // Set once some group is seen to have been pushed to a new page.
        bool moved = false;
        for (size_t k = 0; k < sizes.size(); ++k) {
            const int id = int(k) + 1;
            const PdfWord* head = word_on(words, QStringLiteral("#%1").arg(id));
            QVERIFY2(head, qPrintable(QString::number(id)));
            const PdfWord* last = word_on(words, QStringLiteral("Item%1x%2").arg(id).arg(sizes[k] - 1));
            QVERIFY(last);
            if (sizes[k] < 40) {
                // The sale header and the last item are the two ends of the group, so finding both
                // on one page means nothing between them was split off.
                QVERIFY2(head->page == last->page, qPrintable(QString("sale %1").arg(id)));
            } else {
                // Taller than a page: starts on a fresh page, at the top of the frame, and flows on.
                QCOMPARE(last->page, head->page + 1);
                // 15 mm is about 42.5 pt; with 6 pt of frame padding and 20 pt of allowance the
                // header text must start above about 68.5 pt, which only the first row of a page
                // can do.
                QVERIFY2(head->y0 < pdf_mm(15) + 6 + 20, qPrintable(QString::number(head->y0)));
            }
            // A group that went to the next page left space at the foot of the previous one.
            if (head->page > 1 && sizes[k] < 40) {
                // Being past page 1 also means k is at least 1, as the first sale follows the
                // heading on page 1, so k - 1 is a valid index here.
                const PdfWord* prev = word_on(words, QStringLiteral("Item%1x%2").arg(id - 1).arg(sizes[k - 1] - 1));
                if (prev && prev->page == head->page - 1 && head->y0 < 100)
                    moved = true;
            }
        }
        // Guards against an empty success: the same-page checks above would also hold if every
        // group happened to fit where it fell.
        QVERIFY(moved);
        // Nothing is drawn in the 1 inch bottom margin.
        for (const auto& w : words)
            QVERIFY2(w.y1 < 842 - kPdfInch + 1, qPrintable(w.text + " " + QString::number(w.y1)));
    }

    void landscape_report_with_total_row()
    {
        const QString path = out("relatorio.pdf");
        const PdfStyleSheet styles = PdfStyleSheet::standard();
        PdfStory story;
        story.push_back(PdfParagraph{"Relatório: Vendas Detalhadas", styles["Heading1"]});
        story.push_back(PdfParagraph{"Período: 01/03/2024 a 31/03/2024", styles["Normal"]});
        story.push_back(PdfSpacer{pdf_mm(10), 0});
        story.push_back(PdfParagraph{"Extrato Detalhado de Vendas", styles["Heading2"]});
        PdfTable t;
        t.col_widths = {pdf_mm(20), pdf_mm(35), pdf_mm(85), pdf_mm(40)};
        t.rows.push_back({"ID", "Data/Hora", "Cliente", "Valor"});
        // Sums the 70 values from 10 to 79, giving 3115.00 in the total row.
        double total = 0;
        for (int k = 0; k < 70; ++k) {
            t.rows.push_back({QString::number(1000 + k), "05/03 14:30",
                k % 3 ? QStringLiteral("Cliente%1").arg(k) : "Consumidor Final",
                QStringLiteral("R$ %1").arg(10.0 + k, 0, 'f', 2)});
            total += 10.0 + k;
        }
        t.rows.push_back({"", "", "TOTAL:", QStringLiteral("R$ %1").arg(total, 0, 'f', 2)});
        t.style = report_style();
        // Row -1 is the last row, here row 71. The zebra alone would leave it white, being odd;
        // these commands are added after report_style() and so win.
        t.style.font_name({0, -1}, {-1, -1}, "Helvetica-Bold").background({0, -1}, {-1, -1}, QColor("lightgrey"));
        story.push_back(std::move(t));
        PdfTable left;
        // The sales table above leaves h_align at its default, which centres it; this one is set
        // to the left to check the other case.
        left.h_align = PdfAlign::Left;
        left.col_widths = {pdf_mm(100), pdf_mm(50)};
        left.rows = {{"Cliente", "Dívida"}, {"Devedor", "R$ -150.00"}};
        left.style = report_style();
        left.style.text_color({1, 1}, {-1, -1}, QColor("#FF0000"));
        story.push_back(std::move(left));
        story.push_back(PdfSpacer{pdf_mm(15), 0});
        story.push_back(PdfParagraph{"Gerado automaticamente em: 25/12/2024 às 14:30", styles["Normal"]});
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Landscape, pdf_mm(10)));
        doc.build(story);

        const auto info = pdf_info(path);
        QCOMPARE(qRound(info.width), 842);
        QCOMPARE(qRound(info.height), 595);
        QVERIFY(info.pages >= 2);
        const auto words = pdf_words(path);
        // The header row is not repeated; the total row closes the table on the last page.
        QVERIFY(pdv::test::find_word(words, "Data/Hora", 1));
        // repeat_rows was left unset for this table, unlike in the price table.
        QVERIFY(!pdv::test::find_word(words, "Data/Hora", 2));
        const PdfWord* label = word_on(words, "TOTAL:");
        QVERIFY(label);
        QCOMPARE(label->page, info.pages);
        // "TOTAL:" is right-aligned in the customer column (ends 6 pt before its right edge).
        const double table_x = (842 - pdf_mm(180)) / 2;
        // The first three columns end at 20 + 35 + 85 = 140 mm from the table's left edge. The 180
        // mm table is centred on the 842 pt page, so it starts near 165.9 pt and the label must
        // end near 556.7 pt.
        QVERIFY2(qAbs(label->x1 - (table_x + pdf_mm(140) - 6)) < 1.0, qPrintable(QString::number(label->x1)));
        // The left-aligned table starts at the frame's left edge plus the cell padding.
        const PdfWord* devedor = word_on(words, "Devedor");
        QVERIFY2(qAbs(devedor->x0 - (pdf_mm(10) + 6 + 6)) < 1.0, qPrintable(QString::number(devedor->x0)));

        // Zebra rows from the first body row, the total row grey whatever its position.
        const QImage p1 = pdv::test::pdf_page_image(path, 1);
        // IDs start at 1000, so these are body rows 1 and 2, the first white and the first shaded
        // one.
        const PdfWord* r1 = word_on(words, "1000");
        const PdfWord* r2 = word_on(words, "1001");
        // 60 mm is 5 mm into the customer column, whose texts are right-aligned, so the sampled
        // point is clear of glyphs.
        QCOMPARE(rgb(pixel(p1, table_x + pdf_mm(60), (r1->y0 + r1->y1) / 2)), QString("#ffffff"));
        QCOMPARE(rgb(pixel(p1, table_x + pdf_mm(60), (r2->y0 + r2->y1) / 2)), QString("#f2f2f2"));
        const QImage last = pdv::test::pdf_page_image(path, info.pages);
        // Sampled in the ID column, which is empty in the total row. "lightgrey" is #d3d3d3 among
        // the SVG colour names that QColor accepts.
        QCOMPARE(rgb(pixel(last, table_x + pdf_mm(10), (label->y0 + label->y1) / 2)), QString("#d3d3d3"));
        // The grid's outer line is drawn (grey) at the table's left edge.
        QRgb edge = 0xFFFFFF;
        for (int dx = -2; dx <= 2; ++dx)
            edge = std::min(edge, pixel(last, table_x + dx, (label->y0 + label->y1) / 2));
        QVERIFY2(qRed(edge) < 0xE0 && qRed(edge) == qGreen(edge) && qGreen(edge) == qBlue(edge), qPrintable(rgb(edge)));
        // The debt is red, its name black.
        const PdfWord* debt = word_on(words, "-150.00");
        QVERIFY(debt);
        bool red = false;
        // Scans the word's box in half-point steps until a reddish pixel turns up. Glyph edges
        // blend with the background, so thresholds are used instead of an exact #ff0000. The image
        // is of the last page, so the small table must end up there too.
        for (double x = debt->x0; x < debt->x1 && !red; x += 0.5)
            for (double y = debt->y0; y < debt->y1 && !red; y += 0.5)
                red = qRed(last.pixel(int(x), int(y))) > 200 && qGreen(last.pixel(int(x), int(y))) < 80;
        QVERIFY(red);
    }

    void texts_show_as_text_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << "<b>negrito</b> &amp; <i>x</i>"
                                << "<b>negrito</b> &amp; <i>x</i>";
        QTest::newRow("quotes") << "O'Brien \"aspas\""
                                << "O'Brien \"aspas\"";
        // The literal is split because a hex escape takes every hex digit after it: "\x01B" would
        // be read as the single character 0x1B. Control characters are expected in caret form,
        // 0x01 as ^A and 0x7F as ^?, and the tab as a space.
        QTest::newRow("controls") << QStringLiteral("A\x01"
                                                    "B\tC\x7F"
                                                    "D")
                                  << QStringLiteral("A^AB C^?D");
    }

    void texts_show_as_text()
    {
        QFETCH(QString, cell);
        QFETCH(QString, shown);
        const QString path = out("texto.pdf");
        const PdfStyleSheet styles = PdfStyleSheet::standard();
        PdfTable t;
        t.col_widths = {pdf_mm(120)};
        t.rows = {{cell}, {"depois"}};
        PdfStory story;
        // The same text goes in twice by different routes: escaped in a paragraph, which reads
        // markup, and raw in a cell, which does not. Both must show it alike, hence the count of 2
        // below.
        story.push_back(PdfParagraph{"<b>Cliente:</b> " + html_escape(cell), styles["Normal"]});
        story.push_back(std::move(t));
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10)));
        doc.build(story);
        const QString text = pdf_text(path);
        QVERIFY2(text.contains("Cliente: " + shown), qPrintable(text));
        QCOMPARE(text.count(shown), 2);
        // The row keeps its single-line height: the next row follows 18 pt below.
        const auto words = pdf_words(path);
        const PdfWord* after = word_on(words, "depois");
        QVERIFY(after);
        // Frame top at 10 mm plus 6 pt of padding, then one 12 pt line for the paragraph: about
        // 46.3 pt. Two rows of 18 pt put the end of "depois" near 77.3 pt; a cell text broken into
        // a second line would push it beyond the 3 pt tolerance.
        const double first_row_top = pdf_mm(10) + 6 + 12;
        QVERIFY2(qAbs(after->y1 - (first_row_top + 36 - 3 - 2)) < 3.0, qPrintable(QString::number(after->y1)));
    }

    // A heading with room for itself but not for the first rows of its table begins the next
    // page with them; without the mark it stays alone at the foot.
    void heading_is_kept_with_what_follows_data()
    {
        QTest::addColumn<bool>("manter");
        QTest::newRow("título marcado") << true;
        QTest::newRow("sem marca") << false;
    }
    void heading_is_kept_with_what_follows()
    {
        QFETCH(bool, manter);
        const QString path = out(manter ? "titulo_mantido.pdf" : "titulo_solto.pdf");
        const PdfPageTemplate page = PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10));
        PdfParagraphStyle titulo = PdfStyleSheet::standard()["Heading2"];
        titulo.keep_with_next = manter;
        PdfTable t;
        t.col_widths = {pdf_mm(60), pdf_mm(30)};
        t.rows = {{"Cliente", "Saldo"}, {"Maria", "10,00"}, {"José", "20,00"}};
        PdfStory story;
        story.push_back(PdfParagraph{"Antes", PdfStyleSheet::standard()["Normal"]});
        // Uses up the frame except for the 12 pt line of "Antes" and a last 45 pt, enough for the
        // heading but not for the heading with the first table rows.
        story.push_back(PdfSpacer{page.frame_height() - 12 - 45, 0});
        story.push_back(PdfParagraph{"Devedores", titulo});
        story.push_back(std::move(t));
        PdfDocument doc(path, page);
        doc.build(story);
        const auto words = pdf_words(path);
        const PdfWord* h = word_on(words, "Devedores");
        const PdfWord* linha = word_on(words, "Maria");
        QVERIFY(h && linha);
        // The row is on page 2 with or without the mark, so the page of the heading is the only
        // thing the mark changes.
        QCOMPARE(linha->page, 2);
        QCOMPARE(h->page, manter ? 2 : 1);
    }

    // A picture takes its height (proportional width) and pushes what follows down.
    void picture_takes_its_place()
    {
        const QString imagem = out("logo.png");
        // Twice as wide as high, so a drawn height of 50 pt must give a width of 100 pt.
        QImage img(200, 100, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(imagem));
        const QString path = out("imagem.pdf");
        PdfStory story;
        story.push_back(PdfImage{imagem, 50, PdfAlign::Left, 5});
        story.push_back(PdfParagraph{"Depois", PdfStyleSheet::standard()["Normal"]});
        // No such file exists, as the folder was emptied at the start and nothing writes this
        // name. The build must go on without the picture.
        story.push_back(PdfImage{out("nada.png"), 50, PdfAlign::Left, 5});
        story.push_back(PdfParagraph{"Fim", PdfStyleSheet::standard()["Normal"]});
        const PdfPageTemplate page = PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10));
        PdfDocument doc(path, page);
        doc.build(story);
        const auto words = pdf_words(path);
        const PdfWord* depois = word_on(words, "Depois");
        const PdfWord* fim = word_on(words, "Fim");
        QVERIFY(depois && fim);
        const double topo = page.top_margin + page.frame_padding;
        // 50 pt of picture and 5 pt of space after it make 55, less 1 pt of tolerance.
        QVERIFY2(depois->y0 >= topo + 54, qPrintable(QString::number(depois->y0)));
        // One 12 pt line separates the two texts. Even the 5 pt gap of the skipped picture would
        // make 17 and fail.
        QVERIFY(fim->y0 - depois->y0 < 14); // the unreadable picture took no room
        const QImage pagina = pdv::test::pdf_page_image(path, 1);
        // The middle of the 100 by 50 pt picture, counted from the frame's top left corner.
        const QColor cor = pagina.pixelColor(int(page.left_margin + page.frame_padding + 50), int(topo + 25));
        QVERIFY2(cor.red() > 200 && cor.green() < 80, qPrintable(cor.name()));
    }

    void line_breaks_in_cells_grow_the_row()
    {
        const QString path = out("quebra.pdf");
        PdfTable t;
        t.col_widths = {pdf_mm(90), pdf_mm(30)};
        t.rows = {{"Compra no Crediário\n(Vencimento: 30/04/2024)", "DÍVIDA"}, {"seguinte", "PAGTO"}};
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(15)));
        doc.build({PdfFlowable(std::move(t))});
        const auto words = pdf_words(path);
        const PdfWord* l1 = word_on(words, "Crediário");
        const PdfWord* l2 = word_on(words, "(Vencimento:");
        const PdfWord* next = word_on(words, "seguinte");
        const PdfWord* tipo = word_on(words, "DÍVIDA");
        QVERIFY(l1 && l2 && next && tipo);
        QVERIFY(qAbs((l2->y0 - l1->y0) - 12) < 0.5); // one leading apart
        // From the second line to the next row's text there are 12 pt of line and 3 + 3 pt of cell
        // padding, 18 in all.
        QVERIFY(next->y0 - l2->y0 > 17); // the next row starts below both lines
        QVERIFY(qAbs(tipo->y1 - l2->y1) < 0.5); // bottom-aligned with the last line
    }

    void failures_leave_no_file_data()
    {
        // The number selects the case in the switch of the test. The message is only a fragment
        // that the exception's text has to contain.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder") << 0 << "Não foi possível gravar";
        QTest::newRow("row taller than a page") << 1 << "não cabe";
        QTest::newRow("unknown font") << 2 << "Fonte não suportada";
        QTest::newRow("ragged rows") << 3 << "células";
        QTest::newRow("span over rows") << 4 << "SPAN";
    }

    void failures_leave_no_file()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        const QString folder = out(QStringLiteral("falha%1").arg(kind));
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QString path = folder + "/relatorio.pdf";
        // An earlier file of that name survives a failed build untouched.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("anterior");
        }
        PdfTable t;
        t.col_widths = {pdf_mm(50), pdf_mm(50)};
        // At 18 pt a row, about 42 rows fill a page. The defects put into rows 100, 120 and 150
        // therefore belong to the third page or later, not to the start of the document.
        for (int k = 0; k < 200; ++k)
            t.rows.push_back({QString::number(k), "x"});
        switch (kind) {
        case 0:
            path = folder + "/nao/existe/relatorio.pdf";
            break;
        case 1:
            // 80 lines at 12 pt need 960 pt, more than the 842 pt height of the whole page.
            t.rows[150][0] = QString("linha\n").repeated(80);
            break;
        case 2: {
            PdfStyleCommand c;
            c.command = PdfCommand::FontName;
            c.from = {0, 120};
            c.to = {-1, 120};
            c.font_name = "Comic-Sans";
            t.style.add(c);
            break;
        }
        case 3:
            // Three cells in a table with two column widths.
            t.rows[100].push_back("extra");
            break;
        case 4:
            // Covers rows 1 and 2. A span within a single row is accepted, as the price table's
            // bands show.
            t.style.span({0, 1}, {-1, 2});
            break;
        }
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10)));
        try {
            doc.build({PdfFlowable(std::move(t))});
            // Reached only if build() throws nothing. Another exception type is not caught here,
            // so it does not count as the expected failure.
            QFAIL("build succeeded");
        } catch (const PdfLayoutError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        if (kind == 0) {
            // The build must not create the missing folders on its way to failing.
            QVERIFY(!QFileInfo::exists(folder + "/nao"));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("anterior"));
        }
        // Exactly the earlier file may remain. Hidden files are listed too, so a temporary file
        // left behind would raise the count to 2.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
        // A failed build reports no pages, whatever was laid out before the error.
        QCOMPARE(doc.page_count(), 0);
    }

    void space_at_the_foot_of_a_page_adds_no_blank_page()
    {
        // 42 rows of 18 pt leave less than 15 mm on an A4 page with 10 mm margins.
        const QString path = out("rodape.pdf");
        // The frame is about 773 pt high and 42 rows take 756, leaving some 17 pt, while the 15 mm
        // space needs about 42.5 pt. A fresh table is made for each of the two builds.
        auto table = [] {
            PdfTable t;
            t.col_widths = {pdf_mm(60)};
            for (int k = 0; k < 42; ++k)
                t.rows.push_back({QStringLiteral("linha%1").arg(k)});
            return t;
        };
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10)));
        doc.build({PdfFlowable(table()), PdfFlowable(PdfSpacer{pdf_mm(15), 0})});
        QCOMPARE(pdf_info(path).pages, 1);

        // What follows the space starts the next page, at the top of its frame.
        doc.build({PdfFlowable(table()), PdfFlowable(PdfSpacer{pdf_mm(15), 0}),
            PdfFlowable(PdfParagraph{"depois do espaço", PdfStyleSheet::standard()["Normal"]})});
        // The same document object is built a second time and its file now holds the new result.
        QCOMPARE(pdf_info(path).pages, 2);
        const std::vector<PdfWord> words = pdf_words(path);
        const PdfWord* after = word_on(words, "depois");
        QVERIFY(after);
        QCOMPARE(after->page, 2);
        // Limits the text to about 38 pt from the top. Had the space been carried over to page 2,
        // the text would start some 42 pt lower.
        QVERIFY2(after->y0 < pdf_mm(10) + 6 + 4, qPrintable(QString::number(after->y0)));
    }

    void empty_story_gives_one_blank_page_and_replaces_the_file()
    {
        const QString path = out("vazio.pdf");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // These bytes are no PDF, so reading one page back below proves that the file was
            // replaced.
            f.write("velho");
        }
        PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(10)));
        doc.build({});
        QCOMPARE(pdf_info(path).pages, 1);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included at the end of this same file, after the class.
PDV_TEST_MAIN(TestPdfLayout)
#include "test_pdf_layout.moc"
