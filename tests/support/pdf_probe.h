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
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    int page = 0;
    for (auto it = re.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
            m.captured(4).toDouble(), unescape_xml(m.captured(5))});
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
// of one page that overlap by more than `folga` points across and `folga_linhas` points
// down. The box is a little taller than a 1.2 leading (Nimbus Sans: 1.38 of the size), so the
// lines of one wrapped cell, one under the other, touch by under 2 pt; a word drawn over
// another overlaps by most of its height. Empty when none.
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
            if (dx > folga && dy > folga_linhas)
                problemas << QStringLiteral("page %1: \"%2\" overlaps \"%3\"").arg(a.page).arg(a.text, b.text);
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
