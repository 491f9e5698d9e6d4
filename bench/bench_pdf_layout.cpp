// Time and peak memory of writing 10,000-row and 40,000-row table documents with the PDF layer.
// Each size runs in a process of its own, so its peak resident memory is its own; the 10,000-row
// run is the baseline, and the ratios show whether time grows linearly and whether the layout's
// memory grows with the page count. Usage: bench_pdf_layout [output folder]
#include "documents/pdf_layout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace pdv;

namespace {

// kB of a /proc/self/status field (VmRSS: now, VmHWM: peak).
long status_kb(const char* field)
{
    // Gives -1 when the file can't be opened or the field isn't in it. That -1 goes into the
    // RESULT line, whose pattern in measure() takes digits only, so such a run counts as failed
    // instead of giving false figures.
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QString("%1:\\s+(\\d+) kB").arg(field)).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// A price table as the stock export builds it: bands every 50 products, commands for every row.
PdfTable make_table(int rows)
{
    PdfTable t;
    // The weights add up to 12.4, so the six columns together fill 170 mm: the 210 mm of an A4
    // page less the 20 mm margins that run_one() sets on both sides.
    for (double w : {2.0, 4.5, 0.8, 1.5, 1.8, 1.8})
        t.col_widths.push_back(w / 12.4 * pdf_mm(170));
    t.repeat_rows = 1;
    // Room for the products, one band per 50 of them, the header and a part-filled last group:
    // 10,000 products need 10,201 rows and reserve 10,202.
    t.rows.reserve(size_t(rows) + size_t(rows) / 50 + 2);
    t.rows.push_back({"CÓDIGO", "PRODUTO", "UN", "ESTOQUE", "CUSTO", "VENDA"});
    PdfTableStyle& s = t.style;
    s.font_name({0, 0}, {-1, -1}, "Helvetica")
        .font_size({0, 0}, {-1, -1}, 10)
        .valign({0, 0}, {-1, -1}, PdfVAlign::Middle);
    s.left_padding({0, 0}, {-1, -1}, 8).right_padding({0, 0}, {-1, -1}, 8);
    s.background({0, 0}, {-1, 0}, QColor("#2C3E50"))
        .text_color({0, 0}, {-1, 0}, Qt::white)
        .font_name({0, 0}, {-1, 0}, "Helvetica-Bold");
    // Cells are addressed as {column, row}, and -1 stands for the last one. Starting at row 1
    // leaves the header out of the column alignment.
    for (int c : {3, 4, 5})
        s.align({c, 1}, {c, -1}, PdfAlign::Right);
    s.align({2, 1}, {2, -1}, PdfAlign::Center);
    for (int n = 0; n < rows; ++n) {
        if (n % 50 == 0) {
            // Taken before the push, so r is the index the new row will have. With the header at
            // 0, the first band is row 1, products 0 to 49 are rows 2 to 51, and the next band is
            // row 52.
            const int r = int(t.rows.size());
            t.rows.push_back({QString("CATEGORIA %1").arg(n / 50), "", "", "", "", ""});
            s.background({0, r}, {-1, r}, QColor("#2980b9")).text_color({0, r}, {-1, r}, Qt::white);
            s.font_name({0, r}, {-1, r}, "Helvetica-Bold").span({0, r}, {-1, r});
        }
        const int r = int(t.rows.size());
        t.rows.push_back({QString("789%1").arg(n, 8, 10, QChar('0')), QString("Produto de teste número %1").arg(n),
            "UN", QString::number(n % 1000), QString("R$ %1,%2").arg(n % 5000).arg(n % 100, 2, 10, QChar('0')),
            QString("R$ %1,%2").arg(n % 9000).arg(n % 100, 2, 10, QChar('0'))});
        // The stripe goes by table row, not by product number. A group has 51 rows, so the pattern
        // flips with each band: product 0 (row 2) is shaded, product 50 (row 53) is not.
        if (r % 2 == 0)
            s.background({0, r}, {-1, r}, QColor("#F8F9FA"));
        s.line_below({0, r}, {-1, r}, 0.5, QColor("#E0E0E0"));
    }
    return t;
}

int run_one(int rows, const QString& path)
{
    PdfStory story;
    story.push_back(PdfParagraph{"TABELA DE PREÇOS", PdfStyleSheet::standard()["Heading1"]});
    story.push_back(make_table(rows));
    // Read after the story is built and before any layout, so that main() can subtract the table's
    // own memory from the peak.
    const long data_kb = status_kb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    PdfDocument doc(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(20)));
    doc.build(story);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("RESULT %d %d %.3f %ld %ld %lld\n", rows, doc.page_count(), seconds, data_kb, status_kb("VmHWM"),
        QFile(path).size());
    return 0;
}

// The order of the fields matters: measure() fills them by position from the RESULT line.
struct Result {
    int rows = 0, pages = 0;
    double seconds = 0;
    long data_kb = 0, peak_kb = 0;
    long long bytes = 0;
};

bool measure(int rows, const QString& dir, Result& r)
{
    QProcess p;
    // The child's stderr goes straight to the console, while its stdout stays captured for the
    // parsing below.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same program again with the four arguments that send main() into run_one().
    p.start(QCoreApplication::applicationFilePath(),
        {"--one", QString::number(rows), dir + QString("/tabela_%1.pdf").arg(rows)});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    const auto m = QRegularExpression("RESULT (\\d+) (\\d+) ([\\d.]+) (\\d+) (\\d+) (\\d+)")
                       .match(QString(p.readAllStandardOutput()));
    if (!m.hasMatch())
        return false;
    r = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toDouble(), m.captured(4).toLong(),
        m.captured(5).toLong(), m.captured(6).toLongLong()};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, whose constructor picks the platform plugin. A value already
    // set is kept, and the child processes inherit the choice.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--one")
        return run_one(args[2].toInt(), args[3]);

    // Removed with its PDFs when main() returns; the documents remain only if a folder was given
    // as the first argument.
    QTemporaryDir tmp;
    const QString dir = args.size() > 1 ? args[1] : tmp.path();
    QDir().mkpath(dir);
    Result base, big;
    if (!measure(10000, dir, base) || !measure(40000, dir, big)) {
        std::fprintf(stderr, "bench_pdf_layout: a run failed\n");
        return 1;
    }
    auto line = [](const char* label, const Result& r) {
        std::printf("%-10s rows %6d  pages %5d  time %7.3f s  peak RSS %7.1f MiB  data %7.1f MiB  "
                    "layout %6.1f MiB  file %6.1f MiB\n",
            label, r.rows, r.pages, r.seconds, r.peak_kb / 1024.0, r.data_kb / 1024.0, (r.peak_kb - r.data_kb) / 1024.0,
            r.bytes / 1048576.0);
    };
    line("baseline", base);
    line("4x rows", big);
    // Time should grow with the rows, 40,000 / 10,000 = 4. The layout memory is peak less data,
    // and the lower bound of 1 kB keeps a baseline without growth from dividing by zero.
    std::printf("ratio      rows %.2f  pages %.2f  time %.2f (linear: 4)  layout memory %.2f (flat: 1)\n",
        double(big.rows) / base.rows, double(big.pages) / base.pages, big.seconds / base.seconds,
        double(big.peak_kb - big.data_kb) / double(std::max(1L, base.peak_kb - base.data_kb)));
    return 0;
}
