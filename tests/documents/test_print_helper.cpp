// The A4 receipt builder and its preview, direct printing and PDF output: the document's
// content and formats, values that must stay text, the logo fallbacks, the printer look-up
// and page set-up through the seam, failed PDF writes, and a real print through CUPS when the
// test command has set up its PDF queue.
#include "support/test_support.h"

#include "support/pdf_probe.h"
#include "support/print_queues.h"
#include "documents/print_helper.h"

#include <QDirIterator>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <unistd.h>

using namespace pdv::print_helper;
using pdv::test::pdf_info;
using pdv::test::pdf_text;

namespace {

// Everything written to the console while alive.
struct ConsoleCapture {
    // Declared before old, so the buffer exists when the constructor hands it to std::cout. Only
    // std::cout is redirected; text sent to stderr or to Qt's own logging is not caught.
    std::stringstream text;
    std::streambuf* old;
    ConsoleCapture()
        : old(std::cout.rdbuf(text.rdbuf()))
    {
    }
    // The old buffer goes back before text is destroyed. Otherwise std::cout would keep a pointer
    // to a dead buffer and the next write would be undefined.
    ~ConsoleCapture() { std::cout.rdbuf(old); }
    QString str() const { return QString::fromStdString(text.str()); }
};

// Builds one sale line. The default unidade is a null QString, so the key stays out of the map and
// the receipt falls back to UN. An empty but non-null string would still set the key.
QVariantMap item(const QVariant& nome, const QVariant& qtd, const QVariant& valor, const QString& unidade = {})
{
    QVariantMap m{{"nome", nome}, {"qtd", qtd}, {"valor", valor}};
    if (!unidade.isNull())
        m["unidade"] = unidade;
    return m;
}

// A sale whose figures agree: 2 x 25.90 + 0.75 x 48.00 = 51.80 + 36.00 = 87.80, less 2.80 is
// 85.00, and the payments 50 + 35.00 make 85.00. Amounts come as integers, doubles and one string
// ("35.00"), so the builder has to accept all three. Tests that change a field work on their own
// copy.
QVariantMap sample_sale()
{
    return {{"id_venda", 42}, {"data", "2024-05-01 14:03:09"}, {"nome_loja", "Mercado São João"},
        {"nome_operador", "Maria"},
        {"itens", QVariantList{item("Arroz 5kg", 2, 25.9), item("Queijo", 0.75, 48.0, "KG")}}, {"subtotal", 87.8},
        {"desconto", 2.8}, {"total", 85.0},
        {"pagamentos", QVariantList{QVariantMap{{"tipo", "Dinheiro"}, {"valor", 50}},
                           QVariantMap{{"tipo", "Pix"}, {"valor", "35.00"}}}}};
}

// Lets Qt's rich text engine parse the HTML, so entities are decoded and tags and comments
// disappear. Checks on visible wording use this; checks on markup or section comments must use the
// HTML itself.
QString plain(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

int count_of(const QString& haystack, const QString& needle)
{
    return int(haystack.count(needle));
}

// A small picture in one flat colour, so that logo_rules can later recognise it on the rendered
// page by colour alone. Returns false when the file cannot be written.
bool write_png(const QString& path, const QColor& color)
{
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(color);
    return img.save(path, "PNG");
}

} // namespace

// Qt Test runs initTestCase once, then init before each test function and each of its data rows. A
// slot ending in _data supplies the rows for the slot of the same name. Most tests replace parts
// of seam() (clock, folders, printer list, print call) and rely on init to undo that.
class TestPrintHelper : public QObject {
    Q_OBJECT

    QString dir_;
    // The receipt of pdf_text_colours, rendered once at kDpiCores, and its words.
    static constexpr double kDpiCores = 300;
    // Null until the first row of pdf_text_colours fills it; later rows reuse it instead of
    // rendering the PDF again.
    QImage cores_pagina_;
    // Word boxes in PDF points, measured from the top left of the page. They belong to
    // cores_pagina_ and are filled together with it.
    std::vector<pdv::test::PdfWord> cores_palavras_;

private slots:
    // Prepares two resource folders: app holds the product logo in green, bare has no assets at
    // all. logo_rules and resource_folder_rules switch between them.
    void initTestCase()
    {
        dir_ = pdv::test::sandbox_root() + "/print";
        QVERIFY(QDir().mkpath(dir_ + "/app/assets"));
        QVERIFY(write_png(dir_ + "/app/assets/icon_ruvarudozav.png", QColor(0, 170, 0)));
        QVERIFY(QDir().mkpath(dir_ + "/bare"));
    }

    void init()
    {
        // Must come first. Several tests install lambdas that capture their local variables by
        // reference, and these would dangle if they survived into the next test. The reset also
        // clears the overrides set below, hence the order.
        reset_seam();
        seam().resource_base = dir_ + "/app";
        // A fixed clock, so the footer's print time can be compared exactly: 02/05/2024 às 09:07.
        seam().now = [] { return QDateTime(QDate(2024, 5, 2), QTime(9, 7)); };
    }

    void cleanupTestCase() { reset_seam(); }

    // A record with no keys at all must still build. Missing amounts count as zero, while a key
    // that is present but null is an error, as bad_amounts_stop_the_build checks.
    void empty_record_gives_the_defaults()
    {
        const QString html = gerar_cupom_html({});
        const QString text = plain(html);
        QVERIFY(text.contains("ZELVORIN PDV"));
        QVERIFY(text.contains("#0"));
        // A missing text value is drawn as a dash in its cell. The check uses the HTML because the
        // style around the dash ties it to that kind of cell.
        QVERIFY(html.contains("font-size:11pt; font-weight:bold;\">—</td>"));
        QVERIFY(!text.contains("Cliente:"));
        QVERIFY(text.contains("Sem registros de pagamento"));
        QVERIFY(!text.contains("Desconto"));
        QCOMPARE(count_of(text, "R$ 0.00"), 2); // subtotal and total
        // With no items the table body is still written, but empty.
        QVERIFY(html.contains("<tbody>\n</tbody>"));
        QVERIFY(text.contains("Impresso em 02/05/2024 às 09:07 · Gerado por Zelvorin PDV"));
        QVERIFY(html.contains("height=\"38\" alt=\"Zelvorin\""));
        for (const char* section : {"===== HEADER =====", "===== METADADOS DA VENDA =====", "===== ITENS =====",
                 "===== TOTAIS + PAGAMENTOS (lado a lado) =====", "===== RODAPÉ ====="})
            QVERIFY2(html.contains(QString("<!-- %1 -->").arg(section)), section);
    }

    // Checks the computed row totals as well as the copied values: 2 x 25.90 gives R$ 51.80 and
    // 0.75 x 48.00 gives R$ 36.00. The store name is expected in capitals, accents included.
    void full_record_reads_as_a_receipt()
    {
        const QString text = plain(gerar_cupom_html(sample_sale()));
        for (const char* expected : {"MERCADO SÃO JOÃO", "#42", "01/05/2024 às 14:03", "Maria", "Arroz 5kg", "2 UN",
                 "R$ 25.90", "R$ 51.80", "0.75 KG", "R$ 48.00", "R$ 36.00", "Subtotal", "R$ 87.80", "Desconto",
                 "-R$ 2.80", "TOTAL PAGO", "R$ 85.00", "Dinheiro", "R$ 50.00", "Pix", "R$ 35.00",
                 "Obrigado pela preferência!", "Este documento não tem valor fiscal."})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
        QVERIFY(!text.contains("Sem registros de pagamento"));
    }

    // Each row's changes are the whole record, not a patch on sample_sale, so everything else on
    // the receipt has its default. That is why an absent text such as "Desconto" or "3 UN" cannot
    // come from another field.
    void formats_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        auto one = [](QVariantMap it) { return QVariantMap{{"itens", QVariantList{it}}}; };
        // The unit is compared with its case: KG keeps decimals, while kg is treated like any
        // other unit and rounded to a whole number, so 1.5 becomes 2.
        QTest::newRow("kg lower case rounds")
            << one(item("A", 1.5, 1, "kg")) << QStringList{"2 kg"} << QStringList{"1.5 kg"};
        QTest::newRow("KG keeps decimals") << one(item("A", 1.5, 1, "KG")) << QStringList{"1.5 KG"} << QStringList{};
        QTest::newRow("KG drops zeros") << one(item("A", 2.0, 1, "KG")) << QStringList{"2 KG"}
                                        << QStringList{"2.000 KG", "2. KG"};
        // KG shows at most three decimals: 1.2345 prints as 1.234, not 1.235. The row above shows
        // that trailing zeros and a bare decimal point are dropped.
        QTest::newRow("KG three decimals")
            << one(item("A", 1.2345, 1, "KG")) << QStringList{"1.234 KG"} << QStringList{};
        // Ties go to the even neighbour, so 2.5 prints as 2 here and 3.5 as 4 in the next row.
        // Ordinary half-up rounding would give 3 for the first.
        QTest::newRow("half to even 2.5") << one(item("A", 2.5, 1)) << QStringList{"2 UN"} << QStringList{"3 UN"};
        QTest::newRow("half to even 3.5") << one(item("A", 3.5, 1)) << QStringList{"4 UN"} << QStringList{};
        // preco is a fallback for the unit price, used when the item has no valor. The next row
        // has both keys and expects valor to win.
        QTest::newRow("preco when no valor")
            << one(QVariantMap{{"nome", "A"}, {"qtd", 1}, {"preco", 7}}) << QStringList{"R$ 7.00"} << QStringList{};
        QTest::newRow("valor wins over preco")
            << one(QVariantMap{{"nome", "A"}, {"qtd", 1}, {"valor", 3}, {"preco", 7}}) << QStringList{"R$ 3.00"}
            << QStringList{"R$ 7.00"};
        // With neither price key the price is zero, and an item without a nome is shown as "Item".
        QTest::newRow("no price") << one(QVariantMap{{"qtd", 1}}) << QStringList{"Item", "R$ 0.00"} << QStringList{};
        // Amounts use a comma between thousands and a point before two decimals, whatever the
        // system locale: 1234567.891 becomes 1,234,567.89.
        QTest::newRow("grouping") << QVariantMap{{"total", 1234567.891}} << QStringList{"R$ 1,234,567.89"}
                                  << QStringList{};
        QTest::newRow("thousands") << QVariantMap{{"subtotal", "1234.5"}} << QStringList{"R$ 1,234.50"}
                                   << QStringList{};
        // A negative payment keeps its sign after the currency (R$ -5.00) and still counts as a
        // payment, so the "Sem registros" text is not shown. The discount line puts its sign
        // before the currency.
        QTest::newRow("negative payment")
            << QVariantMap{{"pagamentos", QVariantList{QVariantMap{{"tipo", "Troco"}, {"valor", -5}}}}}
            << QStringList{"R$ -5.00"} << QStringList{"Sem registros"};
        // The discount row depends on the unrounded value being above zero. 0.004 therefore gets a
        // row although it prints as 0.00, and the -3 of the next row gets none.
        QTest::newRow("tiny discount") << QVariantMap{{"desconto", 0.004}} << QStringList{"-R$ 0.00"} << QStringList{};
        QTest::newRow("negative discount") << QVariantMap{{"desconto", -3}} << QStringList{} << QStringList{"Desconto"};
        // The date is reformatted when it has a space between day and time, and any fraction of a
        // second is ignored. The next two rows show that other shapes, with a T or already in
        // local form, are printed unchanged.
        QTest::newRow("date with fraction") << QVariantMap{{"data", "2024-05-01 14:03:09.123456"}}
                                            << QStringList{"01/05/2024 às 14:03"} << QStringList{"09.123"};
        QTest::newRow("date with T") << QVariantMap{{"data", "2024-05-01T14:03:09"}}
                                     << QStringList{"2024-05-01T14:03:09"} << QStringList{};
        QTest::newRow("short date") << QVariantMap{{"data", "01/05/2024"}} << QStringList{"01/05/2024"}
                                    << QStringList{"às 00"};
        QTest::newRow("unknown sale id") << QVariantMap{{"id_venda", "?"}} << QStringList{"#?"} << QStringList{};
        // The name is not trimmed before the test for emptiness, so a single space is enough to
        // bring up the customer row.
        QTest::newRow("blank customer") << QVariantMap{{"cliente_nome", " "}} << QStringList{"Cliente:"}
                                        << QStringList{};
        QTest::newRow("empty store name")
            << QVariantMap{{"nome_loja", ""}} << QStringList{"ZELVORIN PDV"} << QStringList{};
    }

    // Feeds the row's record to the builder and searches the visible text. A missing text fails
    // with the full receipt in the message, which shows what was printed instead.
    void formats()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString text = plain(gerar_cupom_html(changes));
        for (const QString& p : present)
            QVERIFY2(text.contains(p), qPrintable(p + "\n" + text));
        for (const QString& a : absent)
            QVERIFY2(!text.contains(a), qPrintable(a));
    }

    // The first row takes the zebra fill, the second is white and the third takes the zebra fill
    // again.
    void item_rows_alternate_from_zebra()
    {
        const QString html =
            gerar_cupom_html({{"itens", QVariantList{item("A", 1, 1), item("B", 1, 1), item("C", 1, 1)}}});
        const qsizetype a = html.indexOf("<tr style=\"background:#FAFAFA;\"><td");
        const qsizetype b = html.indexOf("<tr style=\"background:white;\"><td");
        // Searching from a + 1 skips the first zebra row. If any of the three searches finds
        // nothing it returns -1, and the order check below fails.
        const qsizetype c = html.indexOf("<tr style=\"background:#FAFAFA;\"><td", a + 1);
        QVERIFY(a >= 0 && b > a && c > b);
        QCOMPARE(count_of(html, "<tr style=\"background:white;\"><td"), 1);
    }

    // Text that is not a plain number must not turn into zero on a receipt. This covers a decimal
    // comma, a currency prefix, the word nan, which many number parsers accept, and a key that is
    // present with a null value.
    void bad_amounts_stop_the_build_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::newRow("total text") << QVariantMap{{"total", "abc"}};
        QTest::newRow("comma decimal") << QVariantMap{{"subtotal", "1,5"}};
        QTest::newRow("null discount") << QVariantMap{{"desconto", QVariant()}};
        QTest::newRow("item qty") << QVariantMap{{"itens", QVariantList{item("A", "dois", 1)}}};
        QTest::newRow("item price") << QVariantMap{{"itens", QVariantList{item("A", 1, "nan")}}};
        QTest::newRow("payment") << QVariantMap{{"pagamentos", QVariantList{QVariantMap{{"valor", "R$ 5"}}}}};
    }

    // The builder throws, so the caller gets no HTML at all rather than a receipt with a wrong
    // amount.
    void bad_amounts_stop_the_build()
    {
        QFETCH(QVariantMap, record);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, gerar_cupom_html(record));
    }

    // Markup, quotes and control characters in any value show as text and change no structure.
    void values_stay_text()
    {
        // Tries to close the bold tag, cell, row and table, then adds a script, an entity
        // character, both kinds of quote and a control character.
        const QString evil = QStringLiteral("<b>X</b></td></tr></table><script>alert(\"1\")</script> & 'q'\x01");
        QVariantMap rec = sample_sale();
        rec["nome_loja"] = evil;
        rec["nome_operador"] = evil;
        rec["cliente_nome"] = evil;
        rec["data"] = evil;
        rec["id_venda"] = evil;
        rec["itens"] = QVariantList{item(evil, 1, 1, evil)};
        rec["pagamentos"] = QVariantList{QVariantMap{{"tipo", evil}, {"valor", 1}}};
        const QString html = gerar_cupom_html(rec);
        QVERIFY(!html.contains("<script>"));
        QVERIFY(!html.contains(QChar(0x01)));
        // What a reader should see: the markup as plain characters, and the control character 0x01
        // in caret form as ^A.
        const QString shown = QStringLiteral("<b>X</b></td></tr></table><script>alert(\"1\")</script> & 'q'^A");
        const QString text = plain(html);
        // The count is case-sensitive, so the capitalised store name is not among the seven and
        // has its own check below.
        QCOMPARE(count_of(text, shown), 7); // operator, customer, date, id, item name and unit, payment
        QVERIFY(text.contains(shown.toUpper())); // the store name, in capitals
        QVERIFY(text.contains("1 " + shown)); // quantity cell: "1 <unit>"
        // Same structure as a clean receipt: as many cells.
        auto cells = [](const QString& h) { return h.count("<td") + h.count("<th"); };
        // The clean record must have the same shape as the hostile one: a customer, one item and
        // one payment. Any other difference would change the cell count for an innocent reason.
        QVariantMap clean = sample_sale();
        clean["cliente_nome"] = "Ana";
        clean["itens"] = QVariantList{item("A", 1, 1)};
        clean["pagamentos"] = QVariantList{QVariantMap{{"tipo", "Pix"}, {"valor", 1}}};
        QCOMPARE(cells(html), cells(gerar_cupom_html(clean)));

        // And in the PDF too.
        const QString path = dir_ + "/evil.pdf";
        QVERIFY(salvar_html_pdf(html, path));
        // Text extracted from a PDF has line breaks where cells wrap. simplified() turns them into
        // single spaces so that the search can match across them.
        const QString pdf = pdf_text(path).simplified();
        QVERIFY2(pdf.contains("<script>alert(\"1\")</script> & 'q'^A"), qPrintable(pdf));
    }

    void logo_rules()
    {
        // A file name with a space, quotes and an ampersand, which are awkward in a URL, in an
        // HTML attribute, or in both.
        const QString company = dir_ + "/minha \"logo\" & cia.png";
        QVERIFY(write_png(company, Qt::blue));
        const QString fragment = _logo_html(company);
        QVERIFY2(fragment.startsWith("<img src=\"file://") && fragment.contains("height=\"45\" alt=\"Logo\""),
            qPrintable(fragment));
        // Quotes are percent-encoded so they cannot end the src attribute, the ampersand becomes
        // an HTML entity, and the space stays as it is.
        QVERIFY2(fragment.contains("%22logo%22 &amp; cia.png\""), qPrintable(fragment));
        // With the height alone given, the picture keeps its proportions; a width would stretch
        // logos of other shapes.
        QVERIFY(!fragment.contains("width"));

        // Missing, unreadable or not a picture: the product logo.
        const QString junk = dir_ + "/junk.png";
        {
            // The inner scope closes the file, so its content is on disk before _logo_html reads
            // it.
            QFile f(junk);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a picture");
        }
        // Four ways to have no usable logo: no path, no such file, a file that is not an image,
        // and a folder. All of them must lead to the same product logo.
        for (const QString& p : {QString(), dir_ + "/missing.png", junk, dir_}) {
            const QString fallback = _logo_html(p);
            QVERIFY2(
                fallback.contains("icon_ruvarudozav.png\" height=\"38\" alt=\"Zelvorin\""), qPrintable(p + fallback));
        }
        // Without the product logo: the text logo.
        seam().resource_base = dir_ + "/bare";
        QCOMPARE(_logo_html(dir_ + "/missing.png"),
            QString("<span style=\"color:#FF8A00; font-weight:bold; font-size:14pt;\">Zelvorin</span>"));

        // The record's logo_path reaches the header, and the picture loads despite the quotes and
        // ampersand in its name; a missing one shows the product logo.
        seam().resource_base = dir_ + "/app";
        // Saves a receipt with the given logo, renders page one and counts the pixels near the
        // colour in the top quarter, where the header is. Returns -1 when the PDF cannot be saved,
        // which fails both the "more than 100" and the "exactly 0" checks.
        auto colour_pixels = [&](const QString& logo, QRgb colour) {
            QVariantMap rec = sample_sale();
            rec["logo_path"] = logo;
            const QString path = dir_ + "/logo.pdf";
            if (!salvar_html_pdf(gerar_cupom_html(rec), path))
                return -1;
            const QImage img = pdv::test::pdf_page_image(path, 1);
            int n = 0;
            // Each pixel adds one when its three channel differences sum to less than 60. For
            // example (10, 12, 240) against pure blue gives 10 + 12 + 15 = 37 and counts. The sum
            // is evaluated before the comparison, so n grows by 0 or 1.
            for (int y = 0; y < img.height() / 4; ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += qAbs(qRed(img.pixel(x, y)) - qRed(colour)) + qAbs(qGreen(img.pixel(x, y)) - qGreen(colour))
                             + qAbs(qBlue(img.pixel(x, y)) - qBlue(colour))
                         < 60; // pictures are stored as JPEG
            return n;
        };
        QVERIFY(colour_pixels(company, 0x0000FF) > 100);
        // No green means that the company logo replaced the product logo instead of being drawn
        // beside it.
        QCOMPARE(colour_pixels(company, 0x00AA00), 0);
        QVERIFY(colour_pixels(dir_ + "/missing.png", 0x00AA00) > 100);
    }

    void file_urls()
    {
        QCOMPARE(_path_to_qt_url("/dados/minha logo/ção.png"), QString("file:///dados/minha logo/ção.png"));
    }

    // The executable's folder when it holds an entry assets (a file will do), else the
    // application's root in its source tree.
    void resource_folder_rules()
    {
        // init set an explicit base, which would answer before the folder rules are reached, so it
        // is cleared first.
        seam().resource_base.clear();
        QCOMPARE(_resource_base_path(), QCoreApplication::applicationDirPath()); // the build folder has assets/
        seam().executable_dir = dir_ + "/app";
        QCOMPARE(_resource_base_path(), dir_ + "/app");
        const QString file_only = dir_ + "/exe_with_file";
        QVERIFY(QDir().mkpath(file_only));
        QFile marker(file_only + "/assets");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        seam().executable_dir = file_only;
        QCOMPARE(_resource_base_path(), file_only);
        seam().executable_dir = dir_ + "/bare";
        // Both sides are made canonical because the returned path may contain relative steps or
        // links that name the same folder.
        QCOMPARE(QDir(_resource_base_path()).canonicalPath(), QDir(PDV_SOURCE_DIR "/src").canonicalPath());
    }

    void pdf_output_pages_data()
    {
        QTest::addColumn<bool>("paisagem");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A4 in points: 210 mm / 25.4 x 72 = 595.3 and 297 mm / 25.4 x 72 = 841.9, rounded to 595
        // and 842. Landscape swaps them.
        QTest::newRow("portrait") << false << 595 << 842;
        QTest::newRow("landscape") << true << 842 << 595;
    }

    void pdf_output_pages()
    {
        QFETCH(bool, paisagem);
        QFETCH(int, width);
        QFETCH(int, height);
        // The name has no .pdf ending on purpose: the output must be a PDF at exactly this path,
        // whatever the extension.
        const QString path = dir_ + "/cupom.sem-extensao";
        QVERIFY(salvar_html_pdf(gerar_cupom_html(sample_sale()), path, paisagem));
        const auto info = pdf_info(path);
        QCOMPARE(info.pages, 1);
        QCOMPARE(qRound(info.width), width);
        QCOMPARE(qRound(info.height), height);
        const QString text = pdf_text(path);
        QVERIFY(text.contains("TOTAL PAGO"));
        QVERIFY(text.contains("MERCADO SÃO JOÃO"));
        // 12 mm margins: nothing left of or above them.
        for (const auto& w : pdv::test::pdf_words(path)) {
            // 12 mm is 34.02 points, and half a point is allowed for glyph boxes that reach
            // slightly past the margin.
            QVERIFY2(w.x0 >= 12 * 72 / 25.4 - 0.5, qPrintable(w.text));
            QVERIFY2(w.y0 >= 12 * 72 / 25.4 - 0.5, qPrintable(w.text));
        }
    }

    // The receipt as a reader sees it on paper: each word's darkest pixel at 300 dpi is the colour
    // of its text, the secondary grey reads at 4.5:1 or more on its fill, the other colours are
    // those of the palette, and no word is cut or drawn over another.
    void pdf_text_colours_data()
    {
        // Each palavra must be one word as the PDF extraction splits them, so the discount row
        // looks for "-R$" and not for the whole amount. secundaria turns on the contrast check for
        // that row.
        QTest::addColumn<QString>("palavra");
        QTest::addColumn<QString>("cor");
        QTest::addColumn<bool>("secundaria");
        QTest::newRow("subtitle") << "Comprovante" << COR_SECUNDARIA << true;
        QTest::newRow("sale label, zebra box") << "OPERADOR" << COR_SECUNDARIA << true;
        QTest::newRow("customer row") << "Cliente:" << COR_SECUNDARIA << true;
        QTest::newRow("quantity cell") << "UN" << COR_SECUNDARIA << true;
        QTest::newRow("payments caption") << "PAGAMENTO" << COR_SECUNDARIA << true;
        QTest::newRow("subtotal label") << "Subtotal" << COR_SECUNDARIA << true;
        QTest::newRow("footer") << "documento" << COR_SECUNDARIA << true;
        QTest::newRow("shop name") << "MERCADO" << COR_TEXTO << false;
        QTest::newRow("item name") << "Arroz" << COR_TEXTO << false;
        QTest::newRow("payment type") << "Dinheiro" << COR_TEXTO << false;
        QTest::newRow("thanks") << "Obrigado" << COR_TEXTO << false;
        QTest::newRow("sale number") << "#42" << COR_PRIMARIA << false;
        QTest::newRow("discount") << "-R$"
                                  << "#C0392B" << false;
    }

    void pdf_text_colours()
    {
        QFETCH(QString, palavra);
        QFETCH(QString, cor);
        QFETCH(bool, secundaria);
        // The first row to run builds the shared page image and word list. The image is assigned
        // last, so if an earlier step fails the next row starts again.
        if (cores_pagina_.isNull()) {
            QVariantMap venda = sample_sale();
            // sample_sale has no customer, and the "Cliente:" row of the data needs one.
            venda["cliente_nome"] = "Maria Souza";
            const QString path = dir_ + "/cores.pdf";
            QVERIFY(salvar_html_pdf(gerar_cupom_html(venda), path));
            const QStringList problemas = pdv::test::pdf_text_problems(path);
            QVERIFY2(problemas.isEmpty(), qPrintable(problemas.join("\n")));
            cores_palavras_ = pdv::test::pdf_words(path);
            const QString prefixo = dir_ + "/cores300";
            bool ok = false;
            // With -singlefile pdftoppm writes exactly prefix.png, without a page number, which is
            // the name loaded below.
            pdv::test::run_tool("pdftoppm",
                {"-r", QString::number(kDpiCores), "-png", "-singlefile", "-f", "1", "-l", "1", path, prefixo}, &ok);
            QVERIFY(ok);
            cores_pagina_ = QImage(prefixo + ".png");
            QVERIFY(!cores_pagina_.isNull());
        }
        const QImage& pagina = cores_pagina_;
        const pdv::test::PdfWord* w = pdv::test::find_word(cores_palavras_, palavra, 1);
        QVERIFY2(w, qPrintable(palavra));
        // Pixels per point: 300 / 72 = 4.17, so a word starting 72 points from the left edge
        // starts at pixel 300.
        const double k = kDpiCores / 72;
        const QRect caixa = QRectF(QPointF(w->x0 * k, w->y0 * k), QPointF(w->x1 * k, w->y1 * k)).toRect();
        // Each starts at the opposite extreme, so the first pixel that differs replaces it. After
        // the loop tinta is the darkest pixel in the word's box and fundo the lightest. This works
        // for dark text on a light fill, as in the rows above.
        QColor tinta(Qt::white), fundo(Qt::black);
        for (int y = caixa.top(); y <= caixa.bottom(); ++y)
            for (int x = caixa.left(); x <= caixa.right(); ++x) {
                const QColor c = pagina.pixelColor(x, y);
                if (qGray(c.rgb()) < qGray(tinta.rgb()))
                    tinta = c;
                if (qGray(c.rgb()) > qGray(fundo.rgb()))
                    fundo = c;
            }
        const QColor esperada(cor);
        // The largest difference in any one channel. Smoothed edges lie between ink and fill, so
        // the darkest pixel comes from inside a stroke and may differ from the palette by at most
        // 8.
        const int desvio = std::max({std::abs(tinta.red() - esperada.red()), std::abs(tinta.green() - esperada.green()),
            std::abs(tinta.blue() - esperada.blue())});
        QVERIFY2(desvio <= 8, qPrintable(QString("\"%1\" drawn in %2, not %3").arg(palavra, tinta.name(), cor)));
        if (secundaria) {
            // Relative luminance as WCAG defines it: each sRGB channel is made linear, then
            // weighted. White gives 1 and black 0.
            auto luminancia = [](const QColor& c) {
                auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
                return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
            };
            // The WCAG contrast ratio, with the lighter colour on top. Black on white would give
            // 1.05 / 0.05 = 21.
            const double razao = (luminancia(fundo) + 0.05) / (luminancia(tinta) + 0.05);
            QVERIFY2(razao >= 4.5, qPrintable(QString("\"%1\": %2 on %3 is %4:1")
                                                  .arg(palavra, tinta.name(), fundo.name())
                                                  .arg(razao, 0, 'f', 2)));
        }
    }

    void pdf_output_failures_leave_no_file()
    {
        const QString html = gerar_cupom_html(sample_sale());
        {
            // The inner scope ends this capture before the next one starts, so the second message
            // is compared on its own.
            ConsoleCapture console;
            QVERIFY(!salvar_html_pdf(html, dir_ + "/nao/existe/cupom.pdf"));
            QVERIFY2(console.str().startsWith("[PRINT_HELPER] Erro ao salvar PDF: "), qPrintable(console.str()));
        }
        // The missing folders must not be created as a side effect of the failed save.
        QVERIFY(!QFileInfo::exists(dir_ + "/nao"));

        // A failure while printing keeps the earlier file as it was and leaves nothing beside it.
        const QString folder = dir_ + "/falha";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/cupom.pdf";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("anterior");
        }
        // Prints the whole document and then throws, so the failure comes after output has been
        // produced. That is the case in which writing straight to the target would already have
        // destroyed the earlier file.
        seam().print = [](QTextDocument& doc, QPagedPaintDevice& device) {
            doc.print(&device);
            throw std::runtime_error("disco cheio");
        };
        ConsoleCapture console;
        QVERIFY(!salvar_html_pdf(html, path));
        QCOMPARE(console.str().trimmed(), QString("[PRINT_HELPER] Erro ao salvar PDF: disco cheio"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("anterior"));
        // Hidden files are counted too, so a temporary file left beside the target would show up
        // here.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void direct_printing_finds_the_exact_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        // Stays empty, which stands for success: the test maps a missing error to an empty string
        // before comparing.
        const QString ok;
        QTest::newRow("exact") << "Laser" << ok;
        QTest::newRow("letter case") << "laser"
                                     << "Impressora 'laser' não encontrada.";
        QTest::newRow("spaces") << " Laser "
                                << "Impressora ' Laser ' não encontrada.";
        QTest::newRow("empty") << ""
                               << "Impressora '' não encontrada.";
        QTest::newRow("markup in name") << "<b>x</b>"
                                        << "Impressora '<b>x</b>' não encontrada.";
    }

    // imprimir_html_direto returns no value on success and a message on failure. The print count
    // confirms that an unknown name stops before anything is printed.
    void direct_printing_finds_the_exact_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, result);
        int printed = 0;
        // Laser is listed twice, and the expected count of one proves that a repeated name does
        // not print twice.
        seam().printer_names = [] { return QStringList{"Caixa", "Laser", "Laser"}; };
        seam().print = [&](QTextDocument&, QPagedPaintDevice&) { ++printed; };
        const auto r = imprimir_html_direto("<p>x</p>", name);
        QCOMPARE(r.value_or(QString()), result);
        QCOMPARE(printed, result.isEmpty() ? 1 : 0);
    }

    void direct_printing_page_setup_data()
    {
        QTest::addColumn<bool>("paisagem");
        QTest::newRow("portrait") << false;
        QTest::newRow("landscape") << true;
    }

    void direct_printing_page_setup()
    {
        QFETCH(bool, paisagem);
        seam().printer_names = [] { return QStringList{"Balcao"}; };
        QPageLayout seen;
        int resolution = 0;
        // Stands in for the printing step and records how the device was set up. The device
        // arrives as a QPagedPaintDevice, so the cast is needed to read the resolution; if it were
        // not a QPrinter, resolution would stay 0 and the last check would fail.
        seam().print = [&](QTextDocument&, QPagedPaintDevice& device) {
            seen = device.pageLayout();
            if (auto* p = dynamic_cast<QPrinter*>(&device))
                resolution = p->resolution();
        };
        QVERIFY(!imprimir_html_direto("<p>x</p>", "Balcao", paisagem).has_value());
        QCOMPARE(seen.pageSize().id(), QPageSize::A4);
        QCOMPARE(seen.orientation(), paisagem ? QPageLayout::Landscape : QPageLayout::Portrait);
        QCOMPARE(seen.margins(QPageLayout::Millimeter), QMarginsF(12, 12, 12, 12));
        // The high resolution depends on the platform, so the expected value is read from a fresh
        // printer instead of being written as a number.
        QCOMPARE(resolution, QPrinter(QPrinter::HighResolution).resolution());
    }

    // An exception from the printing step must not reach the caller; its text comes back behind a
    // fixed prefix.
    void direct_printing_errors_become_text()
    {
        seam().printer_names = [] { return QStringList{"Balcao"}; };
        seam().print = [](QTextDocument&, QPagedPaintDevice&) { throw std::runtime_error("papel preso"); };
        QCOMPARE(
            imprimir_html_direto("<p>x</p>", "Balcao").value_or(QString()), QString("Erro ao imprimir: papel preso"));
    }

    void preview_sets_up_and_prints_on_request()
    {
        const QString path = dir_ + "/preview.pdf";
        QString title;
        QSize size;
        // Takes the place of showing the dialog. It notes the title and size, then emits
        // paintRequested with a PDF printer, so the handler that draws the document runs without a
        // window or a user.
        seam().run_preview = [&](QPrintPreviewDialog& dialog) {
            title = dialog.windowTitle();
            size = dialog.size();
            QPrinter out(QPrinter::HighResolution);
            out.setOutputFormat(QPrinter::PdfFormat);
            out.setOutputFileName(path);
            emit dialog.paintRequested(&out);
            return int(QDialog::Accepted);
        };
        QVERIFY(imprimir_html_preview(gerar_cupom_html(sample_sale()), nullptr, "Pré-visualização do Comprovante"));
        QCOMPARE(title, QString("Pré-visualização do Comprovante"));
        QCOMPARE(size, QSize(1100, 800));
        QVERIFY(pdf_text(path).contains("TOTAL PAGO"));

        // A dialog that is closed without printing makes the function return false.
        seam().run_preview = [](QPrintPreviewDialog&) { return int(QDialog::Rejected); };
        QVERIFY(!imprimir_html_preview("<p>x</p>"));
    }

    void real_preview_dialog_closes_with_its_result_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("printed") << true;
        QTest::newRow("closed") << false;
    }

    // Runs the real dialog, which blocks inside the call until it is closed. The timer has to
    // start first: its ticks are delivered by the dialog's own event loop.
    void real_preview_dialog_closes_with_its_result()
    {
        QFETCH(bool, accept);
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Early ticks may come before the dialog is up, so each tick looks for an active modal
            // dialog and does nothing if there is none.
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                accept ? d->accept() : d->reject();
        });
        timer.start();
        QCOMPARE(imprimir_html_preview("<p>x</p>", nullptr, "Teste", true), accept);
    }

    // The A4 receipt on a queue that refuses jobs or is paused is not reported as printed.
    void refusing_and_paused_queues_data()
    {
        QTest::addColumn<QString>("fila");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("rejecting")
            << "PDV_RECUSA"
            << "A impressora PDV_RECUSA recusou o trabalho: a fila não está aceitando trabalhos.";
        QTest::newRow("paused") << "PDV_PAUSADA"
                                << "A impressora PDV_PAUSADA está pausada: o comprovante ficou na fila.";
    }
    void refusing_and_paused_queues()
    {
        QFETCH(QString, fila);
        QFETCH(QString, mensagem);
        // Drops the overrides that init just set, so the real printer list and the real print call
        // are used.
        reset_seam();
        // The CUPS queues exist only when the test command has set them up. Elsewhere the test is
        // skipped with the reason, not failed.
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        QCOMPARE(imprimir_html_direto(gerar_cupom_html(sample_sale()), fila).value_or(QString()), mensagem);
        // The paused queue keeps the job it was given, so it is removed to leave the queue empty
        // for later runs.
        pdv::test::run_tool("cancel", {"-a", fila});
    }

    // The A4 receipt goes only to a queue with A4 paper: a roll-only queue would shrink the page
    // to its width. It is refused with the papers the queue has, and nothing is queued.
    void a4_receipt_refused_by_a_roll_queue_data()
    {
        QTest::addColumn<QString>("fila");
        QTest::addColumn<QString>("papeis");
        QTest::newRow("80 and 58 mm") << "PDV_ROLO"
                                      << "80 x 297 mm, 58 x 297 mm";
        QTest::newRow("58 mm") << "PDV_ROLO58"
                               << "58 x 297 mm";
    }
    void a4_receipt_refused_by_a_roll_queue()
    {
        QFETCH(QString, fila);
        QFETCH(QString, papeis);
        reset_seam();
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        // Lists the queue's jobs, finished ones included. The same list after the call proves that
        // nothing was submitted, not even a job that ended at once.
        const QString antes = pdv::test::run_tool("lpstat", {"-W", "all", "-o", fila});
        QCOMPARE(imprimir_html_direto(gerar_cupom_html(sample_sale()), fila).value_or(QString()),
            "A impressora " + fila + " só tem papel de " + papeis
                + ": o comprovante A4 não foi enviado. Imprima o cupom de rolo nela.");
        QCOMPARE(pdv::test::run_tool("lpstat", {"-W", "all", "-o", fila}), antes);
    }

    // A real print through the PDF queue that the test command sets up (scripts/pre-test.d/cups.sh).
    void prints_a_receipt_through_cups()
    {
        reset_seam();
        if (!pdv::test::motivo_sem_filas().isEmpty())
            QSKIP(qPrintable(pdv::test::motivo_sem_filas()));
        // A page with nothing on it, used at the end as the counterexample in the picture
        // comparison.
        QVERIFY(salvar_html_pdf("<p></p>", dir_ + "/vazio.pdf"));
        const QString spool = "/var/spool/cups-pdf";
        // One second early, so that a file system with coarse timestamps cannot make the new PDF
        // look older than the start.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

        QVariantMap rec = sample_sale();
        // A sale number taken from the clock, so receipts from different runs can be told apart.
        rec["id_venda"] = QStringLiteral("%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        const QString html = gerar_cupom_html(rec);
        // The real printer list is searched by exact name.
        QCOMPARE(
            imprimir_html_direto(html, "pdv_pdf").value_or(QString()), QString("Impressora 'pdv_pdf' não encontrada."));
        const auto error = imprimir_html_direto(html, "PDV_PDF");
        QVERIFY2(!error, qPrintable(error.value_or(QString())));

        // The job completes and its PDF appears in the queue's output folder.
        QString produced;
        // Waits up to a minute, polling four times a second. Output is looked for once the queue
        // has no unfinished job, so a file still being made is not picked up early.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && produced.isEmpty()) {
            QTest::qWait(250);
            const QString pending = pdv::test::run_tool("lpstat", {"-W", "not-completed", "-o", "PDV_PDF"});
            if (!pending.trimmed().isEmpty())
                continue;
            // Searches subfolders as well and accepts a non-empty PDF changed since the start,
            // which leaves out results of earlier runs.
            for (QDirIterator it(spool, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                const QString f = it.next();
                if (QFileInfo(f).lastModified() >= start && QFileInfo(f).size() > 0)
                    produced = f;
            }
        }
        QVERIFY2(!produced.isEmpty(), qPrintable(pdv::test::run_tool("lpstat", {"-W", "all", "-o", "PDV_PDF"})));
        QVERIFY(!pdv::test::run_tool("lpstat", {"-W", "completed", "-o", "PDV_PDF"}).trimmed().isEmpty());
        // The backend may still be closing the file.
        QTRY_COMPARE_WITH_TIMEOUT(pdf_info(produced).pages, 1, 10000);
        const auto info = pdf_info(produced);
        QCOMPARE(info.pages, 1);
        QCOMPARE(qRound(info.width), 595);
        QCOMPARE(qRound(info.height), 842);

        // The virtual printer re-distils the page (its text is no longer extractable), so compare
        // the printed page with the same receipt saved directly, picture against picture.
        const QString reference = dir_ + "/referencia.pdf";
        QVERIFY(salvar_html_pdf(html, reference));
        // Shrinks the grey page to 120 x 170, close to A4's proportions. The averaging hides small
        // differences in glyph edges between the two PDFs and keeps the layout.
        auto small = [](const QString& path) {
            return pdv::test::pdf_page_image(path, 1)
                .convertToFormat(QImage::Format_Grayscale8)
                .scaled(120, 170, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        const QImage printed = small(produced), direct = small(reference), blank = small(dir_ + "/vazio.pdf");
        QVERIFY(!printed.isNull() && !direct.isNull());
        // Mean grey difference per pixel, from 0 for equal pictures to 255. If 1% of the pixels
        // went from white to black the result would be 2.55. Both pictures must have the same
        // size, which small() ensures.
        auto distance = [](const QImage& a, const QImage& b) {
            double sum = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    sum += qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
            return sum / (a.width() * a.height());
        };
        const double same = distance(printed, direct);
        // The printed page may differ from the directly saved one by less than 4 grey levels on
        // average.
        QVERIFY2(same < 4.0, qPrintable(QString::number(same)));
        // A receipt is mostly white, so even an empty page could score low. The printed page must
        // therefore be over four times further from the blank page than from the reference: with
        // same at 1.5, more than 6.
        if (!blank.isNull())
            QVERIFY2(distance(printed, blank) > 4 * same, qPrintable(QString::number(distance(printed, blank))));
    }
};

// Supplies the program's entry point for this class. The .moc include after it is needed because a
// Q_OBJECT class is defined in a .cpp file, and its generated code must see that definition.
PDV_TEST_MAIN(TestPrintHelper)
#include "test_print_helper.moc"
