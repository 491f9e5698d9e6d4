// Reads PDF files back for tests: page count and size (pdfinfo), text per page (pdftotext),
// word boxes (pdftotext -bbox) and page pictures (pdftoppm).
#pragma once

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pdv::test {

inline QString run_tool(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct PdfInfo {
    int pages = 0;
    double width = 0;
    double height = 0;
};

inline PdfInfo pdf_info(const QString& path)
{
    PdfInfo info;
    const QString out = run_tool(QStringLiteral("pdfinfo"), {path});
    const auto pages = QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(out);
    if (pages.hasMatch())
        info.pages = pages.captured(1).toInt();
    const auto size = QRegularExpression(QStringLiteral(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")).match(out);
    if (size.hasMatch()) {
        info.width = size.captured(1).toDouble();
        info.height = size.captured(2).toDouble();
    }
    return info;
}

// Text of one page (1-based), or of the whole document when page is 0.
inline QString pdf_text(const QString& path, int page = 0, bool layout = false)
{
    QStringList args;
    if (layout)
        args << QStringLiteral("-layout");
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << path << QStringLiteral("-");
    return run_tool(QStringLiteral("pdftotext"), args);
}

struct PdfWord {
    int page = 0; // 1-based
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    QString text;
    double page_width = 0, page_height = 0; // of the word's page
};

inline QString unescape_xml(QString s)
{
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

inline std::vector<PdfWord> pdf_words(const QString& path)
{
    std::vector<PdfWord> words;
    const QString out = run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    static const QRegularExpression re(QStringLiteral(
        R"re(<page width="([\d.]+)" height="([\d.]+)"|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    int page = 0;
    double pw = 0, ph = 0;
    for (auto it = re.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            pw = m.captured(1).toDouble();
            ph = m.captured(2).toDouble();
            continue;
        }
        words.push_back({page, m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(5).toDouble(),
            m.captured(6).toDouble(), unescape_xml(m.captured(7)), pw, ph});
    }
    return words;
}

inline const PdfWord* find_word(const std::vector<PdfWord>& words, const QString& text, int page = 0)
{
    for (const PdfWord& w : words)
        if (w.text == text && (page == 0 || w.page == page))
            return &w;
    return nullptr;
}
// The word points into `words`: a temporary list would be freed before the pointer is read.
const PdfWord* find_word(std::vector<PdfWord>&& words, const QString& text, int page = 0) = delete;

// What a reader would trip over in a PDF's text: a word whose box is under `menor` points high
// (pdftotext's box spans the font's ascent to descent, so about its size), or two word boxes
// of one page that overlap by more than `folga` points across and, down, by more than
// `folga_linhas` points and a fifth of the smaller box. The box is a little taller than a 1.2
// leading (Nimbus Sans: 1.38 of the size), so the lines of one wrapped cell or paragraph, one
// under the other, touch by under 0.18 of the size (under 2 pt at 10 pt, 3 pt at 18 pt); a word
// drawn over another overlaps by most of its height. Empty when none.
inline QStringList pdf_text_problems(
    const QString& path, double menor = 7.0, double folga = 0.5, double folga_linhas = 2.0)
{
    QStringList problemas;
    const std::vector<PdfWord> words = pdf_words(path);
    if (words.empty())
        problemas << QStringLiteral("no text read from %1").arg(path);
    for (const PdfWord& w : words)
        if (w.y1 - w.y0 < menor)
            problemas
                << QStringLiteral("page %1: \"%2\" is %3 pt high").arg(w.page).arg(w.text).arg(w.y1 - w.y0, 0, 'f', 1);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size() && words[j].page == words[i].page; ++j) {
            const PdfWord& a = words[i];
            const PdfWord& b = words[j];
            const double dx = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
            const double dy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            const double linhas = std::max(folga_linhas, 0.2 * std::min(a.y1 - a.y0, b.y1 - b.y0));
            if (dx > folga && dy > linhas)
                problemas << QStringLiteral("page %1: \"%2\" overlaps \"%3\"").arg(a.page).arg(a.text, b.text);
        }
    return problemas;
}

// What else a page's layout can get wrong, on top of pdf_text_problems: a word outside the page
// less `margem` points on every side (past a margin), and a text of `inteiras` that no line
// reads whole (its words one after the other on one line, as pdftotext reads them): a barcode,
// a price or a header word broken across lines. `margem` 0 checks no margin.
inline QStringList pdf_layout_problems(
    const QString& path, double margem, const QStringList& inteiras = {}, double menor = 7.0)
{
    QStringList problemas = pdf_text_problems(path, menor);
    const std::vector<PdfWord> words = pdf_words(path);
    if (margem > 0)
        for (const PdfWord& w : words)
            if (w.x0 < margem - 0.5 || w.y0 < margem - 0.5 || w.x1 > w.page_width - margem + 0.5
                || w.y1 > w.page_height - margem + 0.5)
                problemas << QStringLiteral("page %1: \"%2\" at x %3-%4, y %5-%6 is past the %7 pt margin")
                                 .arg(w.page)
                                 .arg(w.text)
                                 .arg(w.x0, 0, 'f', 1)
                                 .arg(w.x1, 0, 'f', 1)
                                 .arg(w.y0, 0, 'f', 1)
                                 .arg(w.y1, 0, 'f', 1)
                                 .arg(margem, 0, 'f', 1);
    for (const QString& inteira : inteiras) {
        const QStringList partes = inteira.simplified().split(QLatin1Char(' '));
        bool achou = false;
        for (std::size_t i = 0; !achou && i + std::size_t(partes.size()) <= words.size(); ++i) {
            achou = true;
            for (qsizetype k = 0; achou && k < partes.size(); ++k) {
                const PdfWord& w = words[i + std::size_t(k)];
                achou = w.text == partes.at(k) && w.page == words[i].page && std::abs(w.y0 - words[i].y0) < 1.0;
            }
        }
        if (achou)
            continue;
        // What was read where the text begins, to show how it was broken.
        QString lido;
        for (std::size_t i = 0; lido.isEmpty() && i < words.size(); ++i)
            if (words[i].text.startsWith(partes.first().left(3)))
                for (std::size_t k = i; k < std::min(words.size(), i + std::size_t(partes.size()) + 2); ++k)
                    lido += QStringLiteral(" [%1 at %2,%3]")
                                .arg(words[k].text)
                                .arg(words[k].x0, 0, 'f', 1)
                                .arg(words[k].y0, 0, 'f', 1);
        problemas << QStringLiteral("\"%1\" is not read whole on one line:%2").arg(inteira, lido);
    }
    return problemas;
}

// Page (1-based) rendered at 72 dpi, so one pixel is one point.
inline QImage pdf_page_image(const QString& path, int page)
{
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/p");
    run_tool(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
            QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), path, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

} // namespace pdv::test
