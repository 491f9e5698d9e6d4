/*
 * Lays out a story of paragraphs, spacers, tables, pictures and kept groups from the top of the
 * page down and paints it into a PDF. PdfDocument::build opens the file and hands the story to a
 * Layouter, which tracks the used height of the page and starts new pages. A table first goes
 * through a TablePlan, which turns the style commands into cell styles, heights and lines row by
 * row. Measuring is done in points with y growing downwards; kUnit converts to device units at the
 * painter calls. The target file is replaced after the whole story has been painted.
 */
#include "documents/pdf_layout.h"

#include "core/html.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace pdv {

namespace {

// Tolerance in points for the fit tests: rounding in a sum of heights must not push a row that
// exactly fills the frame to the next page.
constexpr double kEps = 1e-6;
constexpr int kResolution = 1200; // device units per inch
// 1200 / 72 = 16.67 units per point, so 12 pt are 200 units.
constexpr double kUnit = kResolution / 72.0; // device units per point

[[noreturn]] void fail(const QString& text)
{
    // Does not return, which lets functions with a result end in a call to it.
    throw PdfLayoutError(text.toStdString());
}

bool is_control(char16_t u)
{
    // DEL is included, as it has no glyph of its own although it lies above the other controls.
    return u < 0x20 || u == 0x7F;
}

// One line of a cell: tabs and stray carriage returns as spaces, other control characters in
// caret notation, so no text can move anything around.
QString clean_line(QStringView line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar ch : line) {
        const char16_t u = ch.unicode();
        if (u == u'\t' || u == u'\r')
            out += QLatin1Char(' ');
        else if (is_control(u))
            out += control_text(u);
        else
            out += ch;
    }
    return out;
}

bool needs_cleaning(const QString& text)
{
    for (const QChar ch : text)
        if (is_control(ch.unicode()))
            return true;
    return false;
}

// Lines of a cell text: only line feeds (or CR LF) break lines.
std::vector<QString> cell_lines(const QString& text)
{
    std::vector<QString> lines;
    if (!needs_cleaning(text)) {
        lines.push_back(text);
        return lines;
    }
    QString t = text;
    // CR LF must be joined before the split, or clean_line would leave a space at the end of the
    // line. "a\r\nb\rc" gives the lines "a" and "b c".
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const auto part : QStringView(t).split(u'\n'))
        lines.push_back(clean_line(part));
    return lines;
}

// Counts 1 for an empty text, which gives a row of empty cells the height of one line.
int cell_line_count(const QString& text)
{
    return int(text.count(u'\n')) + 1;
}

// ---- fonts ------------------------------------------------------------------------------

struct FontEntry {
    // Metrics are tied to the output device, so advances come in its units and width() turns them
    // into points.
    QFont font;
    std::unique_ptr<QFontMetricsF> metrics;
    double width(const QString& text) const { return metrics->horizontalAdvance(text) / kUnit; }
};

// True for "Helvetica-Bold", false for "Helvetica"; any other name is refused.
bool parse_font_name(const QString& name)
{
    if (name == QLatin1String("Helvetica"))
        return false;
    if (name == QLatin1String("Helvetica-Bold"))
        return true;
    fail(QStringLiteral("Fonte não suportada: ") + name);
}

// Hands out pointers into a std::map, whose entries stay in place as it grows. Cell styles,
// fragments and the painter's current font keep such pointers, so the cache has to outlive them
// and must not drop entries.
class FontCache {
public:
    explicit FontCache(QPaintDevice* device)
        : device_(device)
    {
    }

    const FontEntry* get(const QString& name, double size)
    {
        // The negated test also refuses NaN, which would break the ordering of the map's keys.
        if (!(size > 0) || !std::isfinite(size))
            fail(QStringLiteral("Tamanho de fonte inválido: ") + QString::number(size));
        auto key = std::make_pair(name, size);
        auto it = cache_.find(key);
        if (it != cache_.end())
            return &it->second;
        // The name is checked on a miss alone: a cached name has passed already.
        const bool bold = parse_font_name(name);
        FontEntry e;
        e.font = QFont(QStringLiteral("Helvetica"));
        // The hint steers the choice of a substitute on a system without Helvetica.
        e.font.setStyleHint(QFont::Helvetica);
        e.font.setHintingPreference(QFont::PreferNoHinting);
        e.font.setPointSizeF(size);
        e.font.setBold(bold);
        e.metrics = std::make_unique<QFontMetricsF>(e.font, device_);
        return &cache_.emplace(std::move(key), std::move(e)).first->second;
    }

private:
    QPaintDevice* device_;
    std::map<std::pair<QString, double>, FontEntry> cache_;
};

// ---- paragraph markup -------------------------------------------------------------------

struct Run {
    // A stretch of text in one weight; a word can be spread over several.
    QString text;
    bool bold = false;
};

// Ignores case, so "<B>" works too. Near the end of the text mid() gives a shorter piece, which
// simply does not match.
bool match_at(const QString& s, qsizetype i, QLatin1String what)
{
    return QStringView(s).mid(i, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// <b>/</b> and the usual entities; everything else is literal text.
std::vector<Run> parse_markup(const QString& markup)
{
    std::vector<Run> runs;
    // A depth, not a flag: in "<b>a<b>b</b>c</b>" the c is still bold. A surplus "</b>" leaves it
    // at 0.
    int bold = 0;
    QString cur;
    // Closes the run with the weight in force, so it has to be called before `bold` changes.
    auto flush = [&] {
        if (!cur.isEmpty())
            runs.push_back({cur, bold > 0});
        cur.clear();
    };
    const qsizetype n = markup.size();
    for (qsizetype i = 0; i < n;) {
        const QChar ch = markup[i];
        if (ch == u'<') {
            if (match_at(markup, i, QLatin1String("<b>"))) {
                flush();
                ++bold;
                i += 3;
                continue;
            }
            if (match_at(markup, i, QLatin1String("</b>"))) {
                flush();
                bold = std::max(0, bold - 1);
                i += 4;
                continue;
            }
        } else if (ch == u'&') {
            const qsizetype semi = markup.indexOf(u';', i + 1);
            // The name between & and ; may have 1 to 9 characters. Without the limit a lone &
            // would pair with a semicolon far away.
            if (semi > i + 1 && semi - i <= 10) {
                const QString name = markup.mid(i + 1, semi - i - 1);
                QString decoded;
                if (name == QLatin1String("amp"))
                    decoded = QStringLiteral("&");
                else if (name == QLatin1String("lt"))
                    decoded = QStringLiteral("<");
                else if (name == QLatin1String("gt"))
                    decoded = QStringLiteral(">");
                else if (name == QLatin1String("quot"))
                    decoded = QStringLiteral("\"");
                else if (name == QLatin1String("apos"))
                    decoded = QStringLiteral("'");
                else if (name == QLatin1String("nbsp"))
                    decoded = QString(QChar(0x00A0));
                else if (name.startsWith(u'#')) {
                    bool ok = false;
                    const uint code = (name.size() > 1 && (name[1] == u'x' || name[1] == u'X'))
                                          ? name.mid(2).toUInt(&ok, 16)
                                          : name.mid(1).toUInt(&ok, 10);
                    // Zero, surrogates and values past the end of Unicode are refused and stay as
                    // typed. "&#xE9;" reads E9 in base 16, which is 233, and gives é.
                    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                        const char32_t c32 = char32_t(code);
                        decoded = QString::fromUcs4(&c32, 1);
                    }
                }
                // Null means that the entity was not recognised; the & is then added as plain text
                // and reading goes on right after it.
                if (!decoded.isNull()) {
                    cur += decoded;
                    // Jumps past the semicolon without reading the decoded text again, so
                    // "&lt;b&gt;" prints <b> and does not turn on bold.
                    i = semi + 1;
                    continue;
                }
            }
        }
        cur += ch;
        ++i;
    }
    flush();
    // Whitespace controls are spaces; other controls show in caret notation.
    for (Run& r : runs) {
        // Done after decoding, so a control character written as an entity, such as "&#10;", is
        // replaced as well.
        QString text;
        text.reserve(r.text.size());
        for (const QChar c : r.text) {
            const char16_t u = c.unicode();
            if (u == u'\n' || u == u'\r' || u == u'\t')
                text += QLatin1Char(' ');
            else if (is_control(u))
                text += control_text(u);
            else
                text += c;
        }
        r.text = std::move(text);
    }
    return runs;
}

// The font pointer belongs to the FontCache. While wrap() builds words, x counts from the start of
// the word; it is shifted when the word joins a line.
struct Fragment {
    QString text;
    const FontEntry* font = nullptr;
    double x = 0; // from the start of the line
};

// The width ends with the last word and has no trailing space, so centred and right-aligned lines
// sit exactly.
struct TextLine {
    std::vector<Fragment> fragments;
    double width = 0;
};

// ---- tables -------------------------------------------------------------------------------

struct CellStyle {
    // The starting values hold for a cell that no command touches. One line then takes 12 + 3 + 3
    // = 18 pt.
    QString font_name = QStringLiteral("Helvetica");
    double font_size = 10;
    double leading = 12;
    QColor text_color = QColor(0, 0, 0);
    PdfAlign align = PdfAlign::Left;
    PdfVAlign valign = PdfVAlign::Bottom;
    double left = 6, right = 6, top = 3, bottom = 3;
    QColor background; // invalid: none
    int span_to = -1; // first cell of a span: its last column
    bool covered = false;
    const FontEntry* font = nullptr;
    std::vector<QString> lines; // the cell's text as drawn
};

// `line` broken so that each piece is at most `width` wide: between words where it can, inside
// a word that alone is wider.
void wrap_line(const QString& line, double width, const FontEntry& font, std::vector<QString>& out)
{
    // A line that fits is kept as it is. An empty line has width 0 and passes here too, so blank
    // lines within a cell survive.
    if (font.width(line) <= width) {
        out.push_back(line);
        return;
    }
    QString current;
    auto flush_word = [&](QString word) {
        // A word wider than the cell goes piece by piece.
        while (font.width(word) > width && word.size() > 1) {
            // Each piece takes at least one character. With room for four equal characters,
            // "ABCDEFGHIJ" gives "ABCD" and "EFGH", and "IJ" stays as the start of the next line.
            int n = 1;
            while (n < word.size() && font.width(word.left(n + 1)) <= width)
                ++n;
            out.push_back(word.left(n));
            word = word.mid(n);
        }
        current = word;
    };
    for (const QString& word : line.split(QLatin1Char(' '))) {
        if (current.isEmpty() && out.empty() && word.isEmpty())
            continue;
        // split() keeps empty pieces, so double spaces inside a line come back when the words are
        // joined.
        const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        if (font.width(joined) <= width) {
            current = joined;
            continue;
        }
        // The finished line has to go out before flush_word, which writes pieces and overwrites
        // `current`.
        if (!current.isEmpty())
            out.push_back(current);
        current.clear();
        flush_word(word);
    }
    if (!current.isEmpty())
        out.push_back(current);
}

// A style command with its cell range made absolute, inclusive at both ends and cut to the table.
// `seq` is its place in the style, which decides who wins; `cmd` points into the table's own
// style.
struct ResolvedCommand {
    const PdfStyleCommand* cmd;
    int c0, c1, r0, r1;
    int seq;
    int origin;
};

// These commands leave the cell styles alone; they are collected per row and drawn by draw_chunk
// on top of the texts.
bool is_line_command(PdfCommand c)
{
    return c == PdfCommand::Grid || c == PdfCommand::Box || c == PdfCommand::LineBelow;
}

// One row, ready to draw. `row` is its index in the table, not in the chunk, since repeated header
// rows can stand before a row from much further down.
struct RowLayout {
    int row = 0;
    double height = 0;
    std::vector<CellStyle> cells;
    std::vector<ResolvedCommand> lines;
};

// A table with its commands resolved against its size and indexed by row, so that styling a
// row costs the commands that touch it, not all of them.
class TablePlan {
public:
    // Checks the whole shape first, so the row functions can index without tests. Table and font
    // cache are held by reference and must outlive the plan.
    TablePlan(const PdfTable& table, FontCache& fonts)
        : table_(table)
        , fonts_(fonts)
    {
        nrows_ = int(table.rows.size());
        ncols_ = int(table.col_widths.size());
        if (nrows_ > 0 && ncols_ == 0)
            fail(QStringLiteral("Tabela sem larguras de coluna."));
        // Left edges as running sums, with one entry more than there are columns: widths 50, 30,
        // 20 give 0, 50, 80, 100. The right edge of column c is entry c + 1, and the last entry is
        // the total width, also for a table without columns.
        col_x_.resize(size_t(ncols_) + 1, 0.0);
        for (int c = 0; c < ncols_; ++c) {
            const double w = table.col_widths[size_t(c)];
            if (!std::isfinite(w) || w < 0)
                fail(QStringLiteral("Largura de coluna inválida na tabela."));
            col_x_[size_t(c) + 1] = col_x_[size_t(c)] + w;
        }
        for (int r = 0; r < nrows_; ++r)
            if (int(table.rows[size_t(r)].size()) != ncols_)
                fail(QStringLiteral("Tabela: a linha %1 tem %2 células, esperadas %3.")
                         .arg(r)
                         .arg(table.rows[size_t(r)].size())
                         .arg(ncols_));
        resolve_commands();
    }

    int rows() const { return nrows_; }
    int cols() const { return ncols_; }
    double width() const { return col_x_.back(); }
    double col_x(int c) const { return col_x_[size_t(c)]; }
    const PdfTable& table() const { return table_; }

    // Starts from default cells, applies the commands in style order, then wraps the texts and
    // takes the tallest cell. The result does not depend on other rows, so measuring and drawing
    // can each call it.
    RowLayout layout_row(int r) const
    {
        RowLayout rl;
        rl.row = r;
        rl.cells.resize(size_t(ncols_));
        // Commands that touch the row, in their order: the wide ones and the row's own.
        const size_t b0 = row_start_[size_t(r)], b1 = row_start_[size_t(r) + 1];
        size_t wi = 0, bi = b0;
        while (wi < wide_.size() || bi < b1) {
            // Merges two lists sorted by command number, so that a later command overrides an
            // earlier one whichever list holds it. Wide commands 0 and 3 with row commands 1 and 5
            // are taken as 0, 1, 3, 5.
            if (bi >= b1 || (wi < wide_.size() && uint32_t(wide_[wi].seq) < row_items_[bi])) {
                const ResolvedCommand& rc = wide_[wi++];
                if (r >= rc.r0 && r <= rc.r1)
                    apply(rc, r, rl);
            } else {
                // The result can be dereferenced: resolve_commands stored just the numbers for
                // which resolve() gave a value, and neither table nor style changes in between.
                apply(*resolve(row_items_[bi++]), r, rl);
            }
        }
        double h = 0;
        for (int c = 0; c < ncols_; ++c) {
            CellStyle& cs = rl.cells[size_t(c)];
            // A cell hidden by a span adds no height and gets no font, so the drawing passes have
            // to skip it as well.
            if (cs.covered)
                continue;
            cs.font = fonts_.get(cs.font_name, cs.font_size);
            const QString& text = table_.rows[size_t(r)][size_t(c)];
            const auto& wrap = table_.wrap_columns;
            if (!text.isEmpty() && (table_.wrap_all || std::find(wrap.begin(), wrap.end(), c) != wrap.end())) {
                const int last = cs.span_to > c ? std::min(cs.span_to, ncols_ - 1) : c;
                // A merged cell wraps over the width of its columns: 50 and 30 pt with the default
                // paddings leave 80 - 6 - 6 = 68. Paddings wider than the cell would make it
                // negative, hence the minimum of 1 at the call.
                const double width = col_x_[size_t(last) + 1] - col_x_[size_t(c)] - cs.left - cs.right;
                for (const QString& line : cell_lines(text))
                    wrap_line(line, std::max(width, 1.0), *cs.font, cs.lines);
            } else if (!text.isEmpty()) {
                cs.lines = cell_lines(text);
            }
            const int n = cs.lines.empty() ? cell_line_count(text) : int(cs.lines.size());
            // Two lines with the default style need 2 * 12 + 3 + 3 = 30 pt.
            h = std::max(h, n * cs.leading + cs.top + cs.bottom);
        }
        rl.height = h;
        return rl;
    }

private:
    // Negative indexes count from the end: with 5 rows, -1 is row 4. One too far back, such as -7,
    // stays negative (-2); resolve() then cuts a start to 0 and finds a range with such an end
    // empty.
    int resolve_index(int i, int n) const { return i < 0 ? i + n : i; }

    // The command resolved against the table's size, or nothing when it covers no cell.
    std::optional<ResolvedCommand> resolve(size_t k) const
    {
        const PdfStyleCommand& cmd = table_.style.commands()[k];
        ResolvedCommand rc{&cmd, resolve_index(cmd.from.col, ncols_), resolve_index(cmd.to.col, ncols_),
            resolve_index(cmd.from.row, nrows_), resolve_index(cmd.to.row, nrows_), int(k), 0};
        // Tested before the range is cut, so the table's size cannot hide a span over several
        // rows. A reversed range covers no cell and is not refused.
        if (cmd.command == PdfCommand::Span && rc.r0 != rc.r1 && rc.r0 <= rc.r1)
            fail(QStringLiteral("SPAN só pode unir células de uma mesma linha."));
        // Has to come before the cut below, or a range that begins above the table would start its
        // colours anew at row 0.
        rc.origin = rc.r0; // row backgrounds cycle from the range's own first row
        rc.c0 = std::max(rc.c0, 0);
        rc.c1 = std::min(rc.c1, ncols_ - 1);
        rc.r0 = std::max(rc.r0, 0);
        rc.r1 = std::min(rc.r1, nrows_ - 1);
        if (rc.c0 > rc.c1 || rc.r0 > rc.r1)
            return std::nullopt;
        // With no colours the remainder taken in apply() would divide by zero.
        if (cmd.command == PdfCommand::RowBackgrounds && cmd.colors.empty())
            return std::nullopt;
        return rc;
    }

    // Commands over several rows are kept resolved (there are few); single-row commands are
    // indexed by row, by number only (a counting sort keeps their order).
    void resolve_commands()
    {
        const size_t count = table_.style.commands().size();
        row_start_.assign(size_t(nrows_) + 1, 0);
        for (size_t k = 0; k < count; ++k) {
            const auto rc = resolve(k);
            if (!rc)
                continue;
            // Counts are stored one place further on, so the running sum below turns them into
            // starts. Rows with 2, 0 and 1 commands give 0, 2, 0, 1 and then 0, 2, 2, 3; row 2
            // owns entry 2 alone.
            if (rc->r0 == rc->r1)
                ++row_start_[size_t(rc->r0) + 1];
            else
                wide_.push_back(*rc);
        }
        for (int r = 0; r < nrows_; ++r)
            row_start_[size_t(r) + 1] += row_start_[size_t(r)];
        row_items_.resize(row_start_.back());
        // A copy of the starts serves as write positions, because row_start_ itself must remain
        // valid for layout_row.
        std::vector<uint32_t> fill(row_start_.begin(), row_start_.end() - 1);
        for (size_t k = 0; k < count; ++k) {
            // Commands are resolved a second time instead of being stored; the tests have to match
            // the first pass, or the counted places would not fit.
            const auto rc = resolve(k);
            if (rc && rc->r0 == rc->r1)
                row_items_[fill[size_t(rc->r0)]++] = uint32_t(k);
        }
    }

    void apply(const ResolvedCommand& rc, int r, RowLayout& rl) const
    {
        const PdfStyleCommand& cmd = *rc.cmd;
        if (is_line_command(cmd.command)) {
            rl.lines.push_back(rc);
            return;
        }
        if (cmd.command == PdfCommand::Span) {
            // A span over columns 1 to 3 marks cell 1 with span_to 3 and hides cells 2 and 3. A
            // span of one column changes nothing.
            if (rc.c1 > rc.c0) {
                rl.cells[size_t(rc.c0)].span_to = rc.c1;
                for (int c = rc.c0 + 1; c <= rc.c1; ++c)
                    rl.cells[size_t(c)].covered = true;
            }
            return;
        }
        for (int c = rc.c0; c <= rc.c1; ++c) {
            CellStyle& cs = rl.cells[size_t(c)];
            switch (cmd.command) {
            case PdfCommand::Background:
                // An invalid colour leaves the one set by an earlier command.
                if (cmd.color.isValid())
                    cs.background = cmd.color;
                break;
            case PdfCommand::RowBackgrounds: {
                const int n = int(cmd.colors.size());
                // The second addition keeps the index non-negative whatever the sign of the
                // difference. With two colours and a range from row 1, row 4 takes (4 - 1) % 2 =
                // 1, the second colour.
                const int k = ((r - rc.origin) % n + n) % n;
                if (cmd.colors[size_t(k)].isValid())
                    cs.background = cmd.colors[size_t(k)];
                break;
            }
            case PdfCommand::TextColor:
                if (cmd.color.isValid())
                    cs.text_color = cmd.color;
                break;
            case PdfCommand::FontName:
                cs.font_name = cmd.font_name;
                break;
            case PdfCommand::FontSize:
                cs.font_size = cmd.number;
                break;
            case PdfCommand::Align:
                cs.align = cmd.align;
                break;
            case PdfCommand::VAlign:
                cs.valign = cmd.valign;
                break;
            case PdfCommand::LeftPadding:
                cs.left = cmd.number;
                break;
            case PdfCommand::RightPadding:
                cs.right = cmd.number;
                break;
            case PdfCommand::TopPadding:
                cs.top = cmd.number;
                break;
            case PdfCommand::BottomPadding:
                cs.bottom = cmd.number;
                break;
            default:
                break;
            }
        }
    }

    const PdfTable& table_;
    FontCache& fonts_;
    int nrows_ = 0, ncols_ = 0;
    std::vector<double> col_x_;
    std::vector<ResolvedCommand> wide_;
    std::vector<uint32_t> row_start_;
    std::vector<uint32_t> row_items_;
};

// ---- the page flow -------------------------------------------------------------------------

class Layouter {
public:
    // The cache measures on the writer itself, so measured widths belong to the device that is
    // painted on.
    Layouter(QPdfWriter& writer, QPainter& painter, const PdfPageTemplate& page)
        : writer_(writer)
        , painter_(painter)
        , fonts_(&writer)
    {
        // The frame is the page without margins and frame padding; positions inside it count from
        // this corner.
        fx_ = page.left_margin + page.frame_padding;
        fy_ = page.top_margin + page.frame_padding;
        fw_ = page.frame_width();
        fh_ = page.frame_height();
    }

    int pages() const { return pages_; }

    void flow_story(const std::vector<PdfFlowable>& story)
    {
        for (std::size_t i = 0; i < story.size(); ++i) {
            const auto* p = std::get_if<PdfParagraph>(&story[i]);
            // Decides whether a heading moves to the next page together with the start of what
            // follows. On a fresh page the test is skipped, as another page would offer no more
            // room, and the last element has nothing to stay with.
            if (p && p->style.keep_with_next && !fresh_ && i + 1 < story.size()) {
                // A one-line paragraph in the Heading2 style counts 12 + 18 + 6 = 36 pt here, plus
                // the part of the next element that must stay with it.
                const double h = measure(story[i], false) + measure_start(story[i + 1]);
                if (h > avail() + kEps)
                    new_page();
            }
            flow(story[i]);
        }
    }

    void flow(const PdfFlowable& f)
    {
        if (auto* p = std::get_if<PdfParagraph>(&f))
            flow_paragraph(*p);
        else if (auto* s = std::get_if<PdfSpacer>(&f))
            flow_spacer(*s);
        else if (auto* t = std::get_if<PdfTable>(&f))
            flow_table(*t);
        else if (auto* k = std::get_if<PdfKeepTogether>(&f))
            flow_group(*k);
        else if (auto* i = std::get_if<PdfImage>(&f))
            flow_image(*i);
    }

private:
    // Can be negative, because the space after a paragraph or picture may run past the end of the
    // frame.
    double avail() const { return fh_ - y_; }

    void new_page()
    {
        if (!writer_.newPage())
            fail(QStringLiteral("Falha ao iniciar uma nova página do PDF."));
        // The writer opens on its first page, so the count begins at 1 and only breaks add to it.
        ++pages_;
        y_ = 0;
        fresh_ = true;
    }

    void set_font(const FontEntry* f)
    {
        // Comparing pointers is enough, since the cache holds one entry for each name and size.
        if (f != current_font_) {
            painter_.setFont(f->font);
            current_font_ = f;
        }
    }

    void set_pen(const QColor& c)
    {
        // pen_set_ is false at the start and after table lines, which set the painter's pen
        // directly; the remembered colour cannot be relied on then.
        if (!pen_set_ || c != current_pen_) {
            painter_.setPen(c);
            current_pen_ = c;
            pen_set_ = true;
        }
    }

    void draw_text(double x, double baseline, const QString& text)
    {
        painter_.drawText(QPointF(x * kUnit, baseline * kUnit), text);
    }

    // Paragraphs

    std::vector<TextLine> wrap(const PdfParagraph& p)
    {
        // Goes from markup to words and from words to lines. Runs of spaces shrink to one gap, and
        // spaces at the ends vanish. A no-break space does not count as a space, so it holds its
        // neighbours together.
        const PdfParagraphStyle& st = p.style;
        const FontEntry* regular = fonts_.get(st.font_name, st.font_size);
        const FontEntry* bold = fonts_.get(QStringLiteral("Helvetica-Bold"), st.font_size);
        // The gap has the regular font's width even between bold words, so the line sums need no
        // look at the weight.
        const double space = regular->width(QStringLiteral(" "));

        // Words are runs of non-space text, each made of fragments of one weight.
        struct Word {
            std::vector<Fragment> parts;
            double width = 0;
        };
        std::vector<Word> words;
        bool in_word = false;
        for (const Run& run : parse_markup(p.markup)) {
            const FontEntry* f = run.bold ? bold : regular;
            qsizetype i = 0;
            const qsizetype n = run.text.size();
            while (i < n) {
                if (run.text[i] == u' ') {
                    in_word = false;
                    ++i;
                    continue;
                }
                qsizetype j = i;
                while (j < n && run.text[j] != u' ')
                    ++j;
                // A new word begins only after a space or at the start: "R<b>$</b>5" is one word
                // of three fragments, which cannot be parted at a line end.
                if (!in_word)
                    words.emplace_back();
                Fragment frag{run.text.mid(i, j - i), f, 0};
                const double w = f->width(frag.text);
                frag.x = words.back().width;
                words.back().width += w;
                words.back().parts.push_back(std::move(frag));
                in_word = (j == n); // a word may go on in the next run
                i = j;
            }
        }

        std::vector<TextLine> lines;
        for (Word& w : words) {
            // Each line has at least one word; a word wider than the frame gets its own line and
            // is not cut, unlike in wrap_line.
            if (lines.empty() || lines.back().width + space + w.width > fw_ + kEps) {
                lines.emplace_back();
            } else {
                lines.back().width += space;
            }
            TextLine& line = lines.back();
            for (Fragment& frag : w.parts) {
                // line.width already includes the gap, so the offset within the word becomes one
                // within the line. The width may grow only after all fragments of the word are
                // shifted.
                frag.x += line.width;
                line.fragments.push_back(std::move(frag));
            }
            line.width += w.width;
        }
        return lines;
    }

    void flow_paragraph(const PdfParagraph& p)
    {
        const PdfParagraphStyle& st = p.style;
        const std::vector<TextLine> lines = wrap(p);
        // Space before a paragraph is dropped at the top of a page.
        if (!fresh_)
            y_ += st.space_before;
        for (const TextLine& line : lines) {
            // The page can change between two lines. On a fresh page the line is drawn even if it
            // is taller than the frame, since another break would not help.
            if (y_ + st.leading > fh_ + kEps && !fresh_)
                new_page();
            double x = fx_;
            if (st.alignment == PdfAlign::Center)
                x += (fw_ - line.width) / 2;
            else if (st.alignment == PdfAlign::Right)
                x += fw_ - line.width;
            // The baseline lies one font size below the top of the line. For Heading1 that is 18
            // of 22 pt, which leaves 4 pt for descenders.
            const double baseline = fy_ + y_ + st.font_size;
            set_pen(st.text_color);
            for (const Fragment& frag : line.fragments) {
                set_font(frag.font);
                draw_text(x + frag.x, baseline, frag.text);
            }
            y_ += st.leading;
            fresh_ = false;
        }
        // Added even when the markup gave no line, so an empty paragraph still takes its spaces.
        y_ += st.space_after;
        fresh_ = false;
    }

    // A space that does not fit fills the page; the next element that needs room starts the
    // next page, so a closing space never adds a blank page.
    void flow_spacer(const PdfSpacer& s)
    {
        // The inner max keeps y_ from moving back when it is already past the frame. In a frame of
        // 700, a spacer of 30 at 690 ends at 700, and one at 705 stays at 705.
        y_ = std::min(y_ + s.height, std::max(y_, fh_));
        fresh_ = false;
    }

    // Pictures

    // The picture scaled to its height (and to the frame's width); null when unreadable.
    QImage picture(const PdfImage& im, QSizeF& size) const
    {
        QImage img(im.path);
        // On failure `size` is left unset, so callers have to test the picture before they use it.
        if (img.isNull() || img.height() <= 0 || !(im.height > 0))
            return QImage();
        double h = im.height;
        double w = h * double(img.width()) / double(img.height());
        if (w > fw_) {
            // The height is scaled first because it needs the old width. A 400 x 200 picture at
            // height 100 is 200 wide; in a frame of 150 it becomes 150 x 75.
            h *= fw_ / w;
            w = fw_;
        }
        size = QSizeF(w, h);
        return img;
    }

    void flow_image(const PdfImage& im)
    {
        QSizeF size;
        const QImage img = picture(im, size);
        // An unreadable picture is left out without its closing space, and measure() counts 0 for
        // it likewise.
        if (img.isNull())
            return;
        // A picture taller than the frame is still drawn on a fresh page, where a further break
        // would gain nothing.
        if (y_ + size.height() > fh_ + kEps && !fresh_)
            new_page();
        double x = fx_;
        if (im.h_align == PdfAlign::Center)
            x += (fw_ - size.width()) / 2;
        else if (im.h_align == PdfAlign::Right)
            x += fw_ - size.width();
        painter_.drawImage(QRectF(x * kUnit, (fy_ + y_) * kUnit, size.width() * kUnit, size.height() * kUnit), img);
        y_ += size.height() + im.space_after;
        fresh_ = false;
    }

    // Tables

    double table_x(const TablePlan& plan) const
    {
        switch (plan.table().h_align) {
        case PdfAlign::Left:
            return fx_;
        case PdfAlign::Right:
            return fx_ + fw_ - plan.width();
        case PdfAlign::Center:
            break;
        }
        return fx_ + (fw_ - plan.width()) / 2;
    }

    // Cuts the table into chunks of whole rows, one per page. Each round gathers rows while they
    // fit, draws them and asks for a new page if rows are left. A round that gathers too few rows
    // draws nothing and is tried again on a fresh page.
    void flow_table(const PdfTable& table)
    {
        const TablePlan plan(table, fonts_);
        const int nrows = plan.rows();
        const int header = std::clamp(table.repeat_rows, 0, nrows);
        std::vector<RowLayout> header_rows;
        bool first_chunk = true;
        int i = 0;
        while (i < nrows) {
            std::vector<RowLayout> chunk;
            double h = 0;
            if (!first_chunk && header > 0) {
                // Header rows are laid out once, when the table first runs on to another page, and
                // copied into each later chunk.
                if (header_rows.empty())
                    for (int r = 0; r < header; ++r)
                        header_rows.push_back(plan.layout_row(r));
                for (const RowLayout& rl : header_rows) {
                    chunk.push_back(rl);
                    h += rl.height;
                }
            }
            const int start = i;
            // The first chunk needs the header and one row below it, so the header does not stand
            // alone at the foot of a page: repeat_rows 1 asks for 2 rows. A table made of header
            // rows alone needs just those.
            const int needed = first_chunk ? std::min(header + 1, nrows) : 1;
            while (i < nrows) {
                // The row that no longer fits is thrown away here and laid out again for the next
                // chunk.
                RowLayout rl = plan.layout_row(i);
                if (y_ + h + rl.height > fh_ + kEps)
                    break;
                h += rl.height;
                chunk.push_back(std::move(rl));
                ++i;
            }
            if (i - start < needed) {
                // On a fresh page a retry would meet the same height again and loop forever, so
                // the layout stops with an error.
                if (fresh_)
                    fail(QStringLiteral("A linha %1 da tabela não cabe numa página.").arg(i));
                // Rewinds to the first row of this round. first_chunk stays as it was, so the
                // retry asks for the same minimum.
                i = start;
                new_page();
                continue;
            }
            draw_chunk(plan, chunk, fy_ + y_);
            y_ += h;
            fresh_ = false;
            first_chunk = false;
            // Breaks only while rows remain, so whatever follows the table can use the rest of its
            // last page.
            if (i < nrows)
                new_page();
        }
    }

    // Three passes over the same rows, each starting at `top` and adding the row heights. In a
    // single pass the background of one row would cover half of the line drawn on the edge above
    // it.
    void draw_chunk(const TablePlan& plan, const std::vector<RowLayout>& chunk, double top)
    {
        const double x0 = table_x(plan);
        const auto& rows = plan.table().rows;
        auto cell_right = [&](const CellStyle& cs, int c) {
            // For a merged cell the right edge is that of its last column: a span to column 3 ends
            // at col_x(4).
            return x0 + plan.col_x((cs.span_to >= 0 ? cs.span_to : c) + 1);
        };

        // Backgrounds first, then texts, then lines over both.
        double y = top;
        for (const RowLayout& rl : chunk) {
            for (int c = 0; c < plan.cols(); ++c) {
                const CellStyle& cs = rl.cells[size_t(c)];
                if (cs.covered || !cs.background.isValid())
                    continue;
                const double left = x0 + plan.col_x(c);
                painter_.fillRect(
                    QRectF(left * kUnit, y * kUnit, (cell_right(cs, c) - left) * kUnit, rl.height * kUnit),
                    cs.background);
            }
            y += rl.height;
        }

        y = top;
        for (const RowLayout& rl : chunk) {
            for (int c = 0; c < plan.cols(); ++c) {
                const CellStyle& cs = rl.cells[size_t(c)];
                const QString& text = rows[size_t(rl.row)][size_t(c)];
                if (cs.covered || text.isEmpty())
                    continue;
                const std::vector<QString>& lines = cs.lines;
                // Height of the text block; the vertical alignment places it as a whole.
                const double block = double(lines.size()) * cs.leading;
                double block_top;
                switch (cs.valign) {
                case PdfVAlign::Top:
                    block_top = y + cs.top;
                    break;
                case PdfVAlign::Middle:
                    // Centres the block between the paddings: a row at 100 of height 40 with
                    // paddings of 3 and a block of 12 gives (103 + 137 - 12) / 2 = 114, with 11 pt
                    // free above and below.
                    block_top = (y + cs.top + y + rl.height - cs.bottom - block) / 2;
                    break;
                case PdfVAlign::Bottom:
                default:
                    block_top = y + rl.height - cs.bottom - block;
                    break;
                }
                const double left = x0 + plan.col_x(c);
                const double right = cell_right(cs, c);
                set_font(cs.font);
                set_pen(cs.text_color);
                for (size_t k = 0; k < lines.size(); ++k) {
                    if (lines[k].isEmpty())
                        continue;
                    double x = left + cs.left;
                    // The width is measured just for the alignments that need it. Centring uses
                    // the room between the two paddings, not the whole cell.
                    if (cs.align != PdfAlign::Left) {
                        const double w = cs.font->width(lines[k]);
                        x = cs.align == PdfAlign::Right ? right - cs.right - w
                                                        : (left + cs.left + right - cs.right - w) / 2;
                    }
                    draw_text(x, block_top + double(k) * cs.leading + cs.font_size, lines[k]);
                }
            }
            y += rl.height;
        }

        y = top;
        for (size_t k = 0; k < chunk.size(); ++k) {
            const RowLayout& rl = chunk[k];
            // A gap in the row numbers counts as an edge. When header row 0 is repeated above row
            // 25, row 0 gets a lower edge and row 25 an upper one, besides the first and last rows
            // of the chunk.
            const bool chunk_top = k == 0 || chunk[k - 1].row != rl.row - 1;
            const bool chunk_bottom = k + 1 == chunk.size() || chunk[k + 1].row != rl.row + 1;
            const double y1 = y + rl.height;
            for (const ResolvedCommand& line : rl.lines) {
                const ResolvedCommand* rc = &line;
                const PdfStyleCommand& cmd = *rc->cmd;
                QPen pen(cmd.color.isValid() ? cmd.color : QColor(0, 0, 0));
                pen.setWidthF(cmd.number * kUnit);
                // Square caps reach half a line width past the ends, which fills the corners where
                // two lines meet.
                pen.setCapStyle(Qt::SquareCap);
                painter_.setPen(pen);
                // The pen was changed behind set_pen's back; without this the next text in the
                // remembered colour would be drawn with the line's pen.
                pen_set_ = false;
                const double xa = x0 + plan.col_x(rc->c0), xb = x0 + plan.col_x(rc->c1 + 1);
                auto hline = [&](double yy) {
                    painter_.drawLine(QPointF(xa * kUnit, yy * kUnit), QPointF(xb * kUnit, yy * kUnit));
                };
                auto vline = [&](double xx) {
                    painter_.drawLine(QPointF(xx * kUnit, y * kUnit), QPointF(xx * kUnit, y1 * kUnit));
                };
                const bool range_top = rl.row == rc->r0 || chunk_top;
                const bool range_bottom = rl.row == rc->r1 || chunk_bottom;
                switch (cmd.command) {
                case PdfCommand::Grid:
                    // Each row draws its upper edge, and the lower one is added where the range or
                    // the chunk ends, so the edge between two rows is not drawn twice.
                    hline(y);
                    if (range_bottom)
                        hline(y1);
                    for (int b = rc->c0; b <= rc->c1 + 1; ++b) {
                        bool inside_span = false;
                        for (int c = 0; c < b && !inside_span; ++c) {
                            const CellStyle& cs = rl.cells[size_t(c)];
                            // A merged cell hides the boundaries inside it: a span over columns 1
                            // to 3 suppresses boundaries 2 and 3, while 1 and 4 are drawn.
                            inside_span = !cs.covered && cs.span_to >= b;
                        }
                        if (!inside_span)
                            vline(x0 + plan.col_x(b));
                    }
                    break;
                case PdfCommand::Box:
                    // The sides are drawn row by row and the horizontal edges at the ends of the
                    // range or chunk, so a box cut by a page break is closed on both pages.
                    if (range_top)
                        hline(y);
                    if (range_bottom)
                        hline(y1);
                    vline(xa);
                    vline(xb);
                    break;
                case PdfCommand::LineBelow:
                    // Drawn under each row of the range, not just under its last one.
                    hline(y1);
                    break;
                default:
                    break;
                }
            }
            y = y1;
        }
    }

    // Groups kept together

    double measure(const PdfFlowable& f, bool at_top)
    {
        if (auto* p = std::get_if<PdfParagraph>(&f))
            return (at_top ? 0 : p->style.space_before) + double(wrap(*p).size()) * p->style.leading
                   + p->style.space_after;
        if (auto* s = std::get_if<PdfSpacer>(&f))
            return s->height;
        if (auto* t = std::get_if<PdfTable>(&f)) {
            // Lays out the whole table just for its height; flow_table does the work again when it
            // draws.
            const TablePlan plan(*t, fonts_);
            double h = 0;
            for (int r = 0; r < plan.rows(); ++r)
                h += plan.layout_row(r).height;
            return h;
        }
        if (auto* im = std::get_if<PdfImage>(&f)) {
            QSizeF size;
            return picture(*im, size).isNull() ? 0 : size.height() + im->space_after;
        }
        if (auto* k = std::get_if<PdfKeepTogether>(&f)) {
            double h = 0;
            for (const PdfFlowable& item : k->items) {
                h += measure(item, at_top);
                // Only the first item of a group can stand at the top of the page.
                at_top = false;
            }
            return h;
        }
        return 0;
    }

    // Height of the part of `f` that must not be parted from a heading above it.
    double measure_start(const PdfFlowable& f)
    {
        if (auto* p = std::get_if<PdfParagraph>(&f))
            return p->style.space_before + p->style.leading;
        if (auto* t = std::get_if<PdfTable>(&f)) {
            const TablePlan plan(*t, fonts_);
            double h = 0;
            // Two rows, or one if the table has no more; with one repeated header row they are the
            // header and the first row below it.
            for (int r = 0; r < std::min(plan.rows(), 2); ++r)
                h += plan.layout_row(r).height;
            return h;
        }
        // flow_group tries to keep the whole group on one page, so its full height must fit under
        // the heading.
        if (std::get_if<PdfKeepTogether>(&f))
            return measure(f, false);
        return 0;
    }

    void flow_group(const PdfKeepTogether& group)
    {
        // On a fresh page nothing is measured, since moving the group could not gain room. A group
        // taller than a page is then split by the rules of its own items.
        if (!fresh_) {
            double h = 0;
            bool at_top = false;
            for (const PdfFlowable& item : group.items) {
                h += measure(item, at_top);
                // Stops at the first excess, which spares the layout of further tables in a long
                // group.
                if (h > avail() + kEps)
                    break;
            }
            if (h > avail() + kEps)
                new_page();
        }
        for (const PdfFlowable& item : group.items)
            flow(item);
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    FontCache fonts_;
    double fx_ = 0, fy_ = 0, fw_ = 0, fh_ = 0;
    // Height used so far in the present page's frame.
    double y_ = 0;
    // True until something is placed on the page. It prevents a break from an empty page, which
    // could otherwise repeat without end for oversized content.
    bool fresh_ = true;
    int pages_ = 1;
    const FontEntry* current_font_ = nullptr;
    QColor current_pen_;
    bool pen_set_ = false;
};

// Fills in the command and its range; the fields not set by the calling builder keep their
// defaults.
PdfStyleCommand make(PdfCommand c, PdfCell from, PdfCell to)
{
    PdfStyleCommand cmd;
    cmd.command = c;
    cmd.from = from;
    cmd.to = to;
    return cmd;
}

} // namespace

// ---- styles ---------------------------------------------------------------------------------

PdfStyleSheet PdfStyleSheet::standard()
{
    // The other styles start as copies of Normal, so a value not named below is inherited from it.
    PdfStyleSheet s;
    PdfParagraphStyle normal;
    normal.name = QStringLiteral("Normal");
    s.add(normal);

    PdfParagraphStyle body = normal;
    body.name = QStringLiteral("BodyText");
    body.space_before = 6;
    s.add(body);

    PdfParagraphStyle h1 = normal;
    h1.name = QStringLiteral("Heading1");
    h1.font_name = QStringLiteral("Helvetica-Bold");
    h1.font_size = 18;
    h1.leading = 22;
    h1.space_after = 6;
    s.add(h1);

    PdfParagraphStyle h2 = normal;
    h2.name = QStringLiteral("Heading2");
    h2.font_name = QStringLiteral("Helvetica-Bold");
    h2.font_size = 14;
    h2.leading = 18;
    h2.space_before = 12;
    h2.space_after = 6;
    s.add(h2);
    return s;
}

const PdfParagraphStyle& PdfStyleSheet::operator[](const QString& name) const
{
    // The reference is to the sheet's own entry, which a later add() with that name overwrites.
    for (const auto& st : styles_)
        if (st.name == name)
            return st;
    fail(QStringLiteral("Estilo de parágrafo desconhecido: ") + name);
}

bool PdfStyleSheet::contains(const QString& name) const
{
    return std::any_of(styles_.begin(), styles_.end(), [&](const auto& st) { return st.name == name; });
}

// A style with a known name is replaced in its place, which keeps names unique for the lookup.
void PdfStyleSheet::add(const PdfParagraphStyle& style)
{
    for (auto& st : styles_)
        if (st.name == style.name) {
            st = style;
            return;
        }
    styles_.push_back(style);
}

PdfParagraphStyle PdfStyleSheet::derive(const QString& name, const QString& parent) const
{
    // Returns a changed copy that is not part of the sheet until the caller adds it. An unknown
    // parent fails in the lookup.
    PdfParagraphStyle st = (*this)[parent];
    st.name = name;
    return st;
}

// ---- table style ----------------------------------------------------------------------------

PdfTableStyle& PdfTableStyle::add(const PdfStyleCommand& command)
{
    // The order of calls is the order of effect: where two commands set the same property of a
    // cell, the later one wins.
    commands_.push_back(command);
    return *this;
}

PdfTableStyle& PdfTableStyle::background(PdfCell from, PdfCell to, const QColor& color)
{
    auto c = make(PdfCommand::Background, from, to);
    c.color = color;
    return add(c);
}

PdfTableStyle& PdfTableStyle::text_color(PdfCell from, PdfCell to, const QColor& color)
{
    auto c = make(PdfCommand::TextColor, from, to);
    c.color = color;
    return add(c);
}

PdfTableStyle& PdfTableStyle::font_name(PdfCell from, PdfCell to, const QString& name)
{
    // Called for its exception; the answer itself is not needed.
    parse_font_name(name); // refuse unknown fonts where they are given
    auto c = make(PdfCommand::FontName, from, to);
    c.font_name = name;
    return add(c);
}

// The size is not tested here: a zero, negative or non-finite one fails in FontCache::get when a
// visible cell that uses it is laid out.
PdfTableStyle& PdfTableStyle::font_size(PdfCell from, PdfCell to, double size)
{
    auto c = make(PdfCommand::FontSize, from, to);
    c.number = size;
    return add(c);
}

PdfTableStyle& PdfTableStyle::align(PdfCell from, PdfCell to, PdfAlign value)
{
    auto c = make(PdfCommand::Align, from, to);
    c.align = value;
    return add(c);
}

PdfTableStyle& PdfTableStyle::valign(PdfCell from, PdfCell to, PdfVAlign value)
{
    auto c = make(PdfCommand::VAlign, from, to);
    c.valign = value;
    return add(c);
}

// Side paddings also narrow the room in which wrapped text is broken, so they can change a row's
// height.
PdfTableStyle& PdfTableStyle::left_padding(PdfCell from, PdfCell to, double pt)
{
    auto c = make(PdfCommand::LeftPadding, from, to);
    c.number = pt;
    return add(c);
}

PdfTableStyle& PdfTableStyle::right_padding(PdfCell from, PdfCell to, double pt)
{
    auto c = make(PdfCommand::RightPadding, from, to);
    c.number = pt;
    return add(c);
}

// Adds to the height of the row whenever this cell is its tallest.
PdfTableStyle& PdfTableStyle::top_padding(PdfCell from, PdfCell to, double pt)
{
    auto c = make(PdfCommand::TopPadding, from, to);
    c.number = pt;
    return add(c);
}

PdfTableStyle& PdfTableStyle::bottom_padding(PdfCell from, PdfCell to, double pt)
{
    auto c = make(PdfCommand::BottomPadding, from, to);
    c.number = pt;
    return add(c);
}

// The colours repeat from the first row of the range. An empty list drops the command, and an
// invalid entry leaves the background of its rows as it was.
PdfTableStyle& PdfTableStyle::row_backgrounds(PdfCell from, PdfCell to, std::vector<QColor> colors)
{
    auto c = make(PdfCommand::RowBackgrounds, from, to);
    c.colors = std::move(colors);
    return add(c);
}

// The text of the first cell gets the whole width; texts in the other cells of the range are not
// drawn.
PdfTableStyle& PdfTableStyle::span(PdfCell from, PdfCell to)
{
    return add(make(PdfCommand::Span, from, to));
}

// The width is in points, and an invalid colour is drawn as black, which holds for the other line
// commands too.
PdfTableStyle& PdfTableStyle::grid(PdfCell from, PdfCell to, double width, const QColor& color)
{
    auto c = make(PdfCommand::Grid, from, to);
    c.number = width;
    c.color = color;
    return add(c);
}

PdfTableStyle& PdfTableStyle::box(PdfCell from, PdfCell to, double width, const QColor& color)
{
    auto c = make(PdfCommand::Box, from, to);
    c.number = width;
    c.color = color;
    return add(c);
}

PdfTableStyle& PdfTableStyle::line_below(PdfCell from, PdfCell to, double width, const QColor& color)
{
    auto c = make(PdfCommand::LineBelow, from, to);
    c.number = width;
    c.color = color;
    return add(c);
}

// ---- page template --------------------------------------------------------------------------

PdfPageTemplate PdfPageTemplate::a4(QPageLayout::Orientation orientation, double margin_pt)
{
    PdfPageTemplate t;
    t.orientation = orientation;
    t.left_margin = t.right_margin = t.top_margin = t.bottom_margin = margin_pt;
    return t;
}

double PdfPageTemplate::page_width() const
{
    // The orientation decides which side is the width, however the size is stored: about 595 x 842
    // pt for A4 gives 842 in landscape.
    const QSizeF s = page_size.size(QPageSize::Point);
    return orientation == QPageLayout::Landscape ? std::max(s.width(), s.height()) : std::min(s.width(), s.height());
}

double PdfPageTemplate::page_height() const
{
    const QSizeF s = page_size.size(QPageSize::Point);
    return orientation == QPageLayout::Landscape ? std::min(s.width(), s.height()) : std::max(s.width(), s.height());
}

double PdfPageTemplate::frame_width() const
{
    // An A4 page in portrait with margins of 36 and a padding of 6 leaves about 595 - 72 - 12 =
    // 511 pt.
    return page_width() - left_margin - right_margin - 2 * frame_padding;
}

double PdfPageTemplate::frame_height() const
{
    return page_height() - top_margin - bottom_margin - 2 * frame_padding;
}

// ---- document -------------------------------------------------------------------------------

PdfDocument::PdfDocument(QString path, PdfPageTemplate page)
    : path_(std::move(path))
    , page_(std::move(page))
{
}

void PdfDocument::build(const PdfStory& story)
{
    // Cleared first and set after the commit, so a failed build leaves a count of 0.
    page_count_ = 0;
    // Written as a negation so that a NaN margin is refused as well.
    if (!(page_.frame_width() > 0) || !(page_.frame_height() > 0))
        fail(QStringLiteral("As margens não deixam espaço na página."));
    if (path_.isEmpty())
        fail(QStringLiteral("Caminho do PDF vazio."));

    // An existing PDF stays untouched until commit(); leaving by an exception before that discards
    // the new text.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Não foi possível gravar o arquivo '%1': %2").arg(path_, file.errorString()));

    int pages = 0;
    {
        // The inner block destroys the painter and then the writer before the file is measured and
        // committed, while `file` outlives both.
        QPdfWriter writer(&file);
        writer.setResolution(kResolution);
        writer.setCreator(QStringLiteral("Zelvorin PDV"));
        const QSizeF size = page_.page_size.size(QPageSize::Point);
        // The writer gets no margins, so its origin is the corner of the page; the Layouter adds
        // the margins itself, and setting them here too would shift everything twice.
        writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
            page_.orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer))
            fail(QStringLiteral("Não foi possível iniciar o PDF '%1'.").arg(path_));
        try {
            Layouter layouter(writer, painter, page_);
            layouter.flow_story(story);
            pages = layouter.pages();
        } catch (...) {
            // The painter has to end while writer and file still exist, and the file is cancelled
            // after that, so the half-made PDF cannot be committed.
            painter.end();
            file.cancelWriting();
            throw;
        }
        if (!painter.end())
            fail(QStringLiteral("Falha ao finalizar o PDF '%1'.").arg(path_));
    }
    // Without this test an empty file would replace a good PDF at that path.
    if (file.size() == 0)
        fail(QStringLiteral("Nada foi gravado no PDF '%1'.").arg(path_));
    if (!file.commit())
        fail(QStringLiteral("Não foi possível gravar o arquivo '%1': %2").arg(path_, file.errorString()));
    page_count_ = pages;
}

} // namespace pdv
