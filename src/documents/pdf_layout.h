// Flowing PDF documents: paragraphs, spacers, styled tables and kept-together groups, laid out
// page by page in one pass on A4 pages (portrait or landscape) and written atomically.
//
// Measures are typographic points (1/72 inch); pdf_mm() converts millimetres. Table cells are
// named (column, row) from 0, and a negative index counts from the end (-1 is the last one).
//
//   const PdfStyleSheet styles = PdfStyleSheet::standard();
//   PdfStory story;
//   story.push_back(PdfParagraph{"Relatório: " + html_escape(tipo), styles["Heading1"]});
//   story.push_back(PdfSpacer{pdf_mm(10)});
//   PdfTable t;
//   t.col_widths = {pdf_mm(100), pdf_mm(50)};
//   t.rows = {{"Cliente", "Total"}, {nome, total}};
//   t.style.grid({0, 0}, {-1, -1}, 0.5, QColor("grey")).font_name({0, -1}, {-1, -1}, "Helvetica-Bold");
//   story.push_back(std::move(t));
//   PdfDocument(path, PdfPageTemplate::a4(QPageLayout::Landscape, pdf_mm(10))).build(story);
#pragma once

#include <QColor>
#include <QPageLayout>
#include <QPageSize>
#include <QString>

#include <stdexcept>
#include <variant>
#include <vector>

namespace pdv {

constexpr double pdf_mm(double mm)
{
    return mm * 72.0 / 25.4;
}
inline constexpr double kPdfInch = 72.0;

// Failure to lay out the content or to write the file; what() is a Portuguese text for the user.
class PdfLayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PdfAlign { Left, Center, Right };
enum class PdfVAlign { Top, Middle, Bottom };

// Font names are the standard PDF names "Helvetica" and "Helvetica-Bold".
struct PdfParagraphStyle {
    QString name;
    QString font_name = QStringLiteral("Helvetica");
    double font_size = 10;
    double leading = 12;
    PdfAlign alignment = PdfAlign::Left;
    QColor text_color = QColor(0, 0, 0);
    double space_before = 0;
    double space_after = 0;
    // A heading: it begins the next page when the start of what follows it (the first line of
    // a paragraph, the first two rows of a table) would not fit below it.
    bool keep_with_next = false;
};

// Named paragraph styles. standard() holds "Normal" (Helvetica 10/12), "BodyText" (Normal with
// 6 pt before), "Heading1" (Helvetica-Bold 18/22, 6 pt after) and "Heading2" (Helvetica-Bold
// 14/18, 12 pt before, 6 pt after), all left-aligned and black.
class PdfStyleSheet {
public:
    static PdfStyleSheet standard();

    // Throws PdfLayoutError for an unknown name.
    const PdfParagraphStyle& operator[](const QString& name) const;
    bool contains(const QString& name) const;
    // Adds a style, or replaces the one of the same name.
    void add(const PdfParagraphStyle& style);
    // A copy of `parent` under a new name, for the caller to adjust.
    PdfParagraphStyle derive(const QString& name, const QString& parent) const;

private:
    std::vector<PdfParagraphStyle> styles_;
};

// A paragraph wrapped to the frame width. `markup` is text with <b>...</b> for bold and the
// entities &amp; &lt; &gt; &quot; &#39; (escape outside values with html_escape); any other
// tag shows as text. Line breaks and tabs in it are spaces; other control characters show in
// caret notation (^A).
struct PdfParagraph {
    QString markup;
    PdfParagraphStyle style;
};

// Vertical space; at the foot of a page it ends the page (the next element starts the next one).
struct PdfSpacer {
    double height = 0;
    double width = 0;
};

struct PdfCell {
    int col = 0;
    int row = 0;
};

enum class PdfCommand {
    Background, // color
    TextColor, // color
    FontName, // font_name
    FontSize, // number (the 12 pt line leading stays)
    Align, // align
    VAlign, // valign
    LeftPadding, // number
    RightPadding, // number
    TopPadding, // number
    BottomPadding, // number
    RowBackgrounds, // colors, cycled over the rows of the range from its first row
    Span, // cells of one row merged; the text is the first cell's
    Grid, // number (line width), color: every cell border of the range
    Box, // number, color: the outline of the range
    LineBelow, // number, color: a line under each row of the range
};

struct PdfStyleCommand {
    PdfCommand command = PdfCommand::Background;
    PdfCell from;
    PdfCell to;
    QColor color;
    std::vector<QColor> colors;
    double number = 0;
    QString font_name;
    PdfAlign align = PdfAlign::Left;
    PdfVAlign valign = PdfVAlign::Bottom;
};

// Cell-range style commands applied in order: a later command wins on the cells it covers.
class PdfTableStyle {
public:
    PdfTableStyle& add(const PdfStyleCommand& command);
    PdfTableStyle& background(PdfCell from, PdfCell to, const QColor& color);
    PdfTableStyle& text_color(PdfCell from, PdfCell to, const QColor& color);
    PdfTableStyle& font_name(PdfCell from, PdfCell to, const QString& name);
    PdfTableStyle& font_size(PdfCell from, PdfCell to, double size);
    PdfTableStyle& align(PdfCell from, PdfCell to, PdfAlign align);
    PdfTableStyle& valign(PdfCell from, PdfCell to, PdfVAlign valign);
    PdfTableStyle& left_padding(PdfCell from, PdfCell to, double pt);
    PdfTableStyle& right_padding(PdfCell from, PdfCell to, double pt);
    PdfTableStyle& top_padding(PdfCell from, PdfCell to, double pt);
    PdfTableStyle& bottom_padding(PdfCell from, PdfCell to, double pt);
    PdfTableStyle& row_backgrounds(PdfCell from, PdfCell to, std::vector<QColor> colors);
    PdfTableStyle& span(PdfCell from, PdfCell to);
    PdfTableStyle& grid(PdfCell from, PdfCell to, double width, const QColor& color);
    PdfTableStyle& box(PdfCell from, PdfCell to, double width, const QColor& color);
    PdfTableStyle& line_below(PdfCell from, PdfCell to, double width, const QColor& color);

    const std::vector<PdfStyleCommand>& commands() const { return commands_; }

private:
    std::vector<PdfStyleCommand> commands_;
};

// A table of plain cell texts (a line feed starts a new line; texts are not wrapped, except in
// the columns listed in `wrap_columns`, or in every column with `wrap_all`, where a line longer
// than the cell breaks between words, or inside a word longer than the cell; a tab is a space and
// other control characters show in caret notation). Cell defaults: Helvetica 10 pt on 12 pt leading, black, left,
// bottom, padding 6 pt left and right and 3 pt above and below. Rows never break inside; the table breaks between rows
// and repeats its first `repeat_rows` rows at the top of every further page.
struct PdfTable {
    std::vector<std::vector<QString>> rows;
    std::vector<double> col_widths; // points, one per column
    PdfTableStyle style;
    PdfAlign h_align = PdfAlign::Center;
    int repeat_rows = 0;
    std::vector<int> wrap_columns;
    bool wrap_all = false;
};

// A picture `height` points high (its width follows its proportions, at most the frame's),
// placed on the frame's left, centre or right. A file that cannot be read as a picture takes
// no space.
struct PdfImage {
    QString path;
    double height = 0;
    PdfAlign h_align = PdfAlign::Left;
    double space_after = 0;
};

struct PdfFlowable;

// Elements kept on one page: when they do not fit in the space left, they begin on the next
// page (and flow on from there when taller than a page).
struct PdfKeepTogether {
    std::vector<PdfFlowable> items;
};

struct PdfFlowable : std::variant<PdfParagraph, PdfSpacer, PdfTable, PdfKeepTogether, PdfImage> {
    using variant::variant;
};

using PdfStory = std::vector<PdfFlowable>;

// Page size, orientation and margins; the content frame lies inside the margins, less
// `frame_padding` on each side.
struct PdfPageTemplate {
    QPageSize page_size = QPageSize(QPageSize::A4);
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    double left_margin = kPdfInch;
    double right_margin = kPdfInch;
    double top_margin = kPdfInch;
    double bottom_margin = kPdfInch;
    double frame_padding = 6;

    static PdfPageTemplate a4(QPageLayout::Orientation orientation, double margin_pt);
    double page_width() const;
    double page_height() const;
    double frame_width() const;
    double frame_height() const;
};

// A document bound to a file path. build() lays the whole story out and writes the file
// through a temporary file renamed into place, so a failure leaves no file (an existing file of
// that name stays as it was); it throws PdfLayoutError. The folder is not created.
class PdfDocument {
public:
    PdfDocument(QString path, PdfPageTemplate page);

    void build(const PdfStory& story);

    const QString& path() const { return path_; }
    const PdfPageTemplate& page() const { return page_; }
    // Pages written by the last successful build.
    int page_count() const { return page_count_; }

private:
    QString path_;
    PdfPageTemplate page_;
    int page_count_ = 0;
};

} // namespace pdv
