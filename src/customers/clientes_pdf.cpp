/*
 * Turns already loaded ledger entries and sales into two A4 PDF documents, and supplies the
 * helpers that name the files and format dates and quantities. Callers first reduce the customer's
 * name to letters and digits, then build a free path from it, and last pass that path to one of
 * the two generators. Each generator collects paragraphs, spacers and tables in a story and builds
 * the document in its final step, so nothing is written before then. No state is shared between
 * calls apart from the constant date patterns.
 */
#include "customers/clientes_pdf.h"

#include "core/html.h"
#include "core/values.h"
#include "documents/pdf_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace pdv {
namespace {

QString dinheiro(double v)
{
    return QString::fromStdString(money_text(v));
}

// Works on whole code points, so a character stored as a surrogate pair is kept or dropped as one.
// Slashes, dots and other punctuation go, so "A/B" gives "AB" and the name cannot add a folder to
// the path. Accented letters stay, but a separate combining accent is dropped.
QString filtrar_nome(const QString& nome, bool com_espacos)
{
    QString out;
    for (const char32_t u : nome.toUcs4()) {
        const QChar::Category cat = QChar::category(u);
        const bool letra = cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase
                           || cat == QChar::Letter_Titlecase || cat == QChar::Letter_Modifier
                           || cat == QChar::Letter_Other;
        // Other number characters count only when they stand for a single digit: a superscript two
        // is kept, a one-half sign is not.
        const bool digito =
            cat == QChar::Number_DecimalDigit || (cat == QChar::Number_Other && QChar::digitValue(u) >= 0);
        if (letra || digito || (com_espacos && u == U' '))
            out += QString::fromUcs4(&u, 1);
    }
    return out;
}

} // namespace

// Outer spaces are cut before the inner ones become underscores, or the name would begin or end
// with one. " Ana  Lima-Sá " becomes "Ana__LimaSá": the hyphen is dropped and each inner space
// gives its own underscore. A name without letters or digits gives an empty text.
QString nome_seguro_extrato(const QString& nome)
{
    QString s = filtrar_nome(nome, true);
    int ini = 0;
    int fim = s.size();
    while (ini < fim && s.at(ini) == QLatin1Char(' '))
        ++ini;
    while (fim > ini && s.at(fim - 1) == QLatin1Char(' '))
        --fim;
    s = s.mid(ini, fim - ini);
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    return s;
}

// Spaces are dropped too, so "Ana Lima" gives "AnaLima".
QString nome_seguro_compras(const QString& nome)
{
    return filtrar_nome(nome, false);
}

// The time goes down to the second, as in "Extrato_Ana_20240305_140709.pdf".
QString caminho_exportacao(const QString& pasta, const QString& prefixo, const QString& nome, const QDateTime& quando)
{
    const QString base = prefixo + nome + QLatin1Char('_') + quando.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QDir dir(pasta);
    QString caminho = dir.filePath(base + QStringLiteral(".pdf"));
    // An existing file is not overwritten: the name gets "_2", then "_3", until one is free.
    for (int n = 2; QFileInfo::exists(caminho); ++n)
        caminho = dir.filePath(base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".pdf"));
    return caminho;
}

// The pattern checks the shape and the parse checks the calendar. "2024-03-05 14:07:09" with
// "dd/MM/yyyy" gives "05/03/2024", while "2024-02-30 10:00:00" has the right shape but no such
// day, and comes back as stored.
QString data_hora_br(const QString& armazenada, const QString& formato)
{
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"));
    if (!re.match(armazenada).hasMatch())
        return armazenada;
    const QDateTime dt = QDateTime::fromString(armazenada, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt.isValid() ? dt.toString(formato) : armazenada;
}

// Same two checks for a date without time, but a failure gives nullopt, which leaves the fallback
// to the caller.
std::optional<QString> data_br(const QString& armazenada)
{
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    if (!re.match(armazenada).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(armazenada, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        return std::nullopt;
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// Whole values lose their decimals (3.0 gives "3"); others use the fewest digits that read back as
// the same number (0.75 gives "0.75"). The finite and 1e15 tests come before the cast because
// converting a value outside the range of long long is undefined.
QString quantidade_texto(double q)
{
    if (std::isfinite(q) && q == std::floor(q) && std::fabs(q) < 1e15)
        return QString::number(static_cast<long long>(q));
    return QString::number(q, 'g', QLocale::FloatingPointShortest);
}

TotaisExtrato gerar_extrato_pdf(const QString& path, const QString& nome_cliente, const QString& periodo,
    const std::vector<EntradaExtrato>& entradas, double saldo_atual)
{
    const PdfStyleSheet estilos = PdfStyleSheet::standard();
    const QColor verde(QStringLiteral("#196F3D"));
    const QColor vermelho(QStringLiteral("#c0392b"));
    PdfStory story;
    // Paragraph text is read as markup, as the bold tag near the end shows, so a name such as "A &
    // B" has to be escaped.
    story.push_back(
        PdfParagraph{QStringLiteral("Extrato Financeiro: ") + html_escape(nome_cliente), estilos["Heading1"]});
    story.push_back(PdfParagraph{QStringLiteral("Período: ") + html_escape(periodo), estilos["Normal"]});
    story.push_back(PdfSpacer{pdf_mm(5)});

    PdfTable tabela;
    // The widths add up to 180 mm, the A4 width of 210 less the two 15 mm side margins. Widening
    // one column means narrowing another.
    tabela.col_widths = {pdf_mm(30), pdf_mm(90), pdf_mm(25), pdf_mm(35)};
    tabela.wrap_all = true; // a long text stays in its column
    tabela.rows.push_back(
        {QStringLiteral("DATA"), QStringLiteral("DESCRIÇÃO"), QStringLiteral("TIPO"), QStringLiteral("VALOR")});
    // Cells are given as column, then row, with -1 for the last, so {0, 0} to {-1, 0} is the
    // heading row and the ranges from row 1 cover the entries.
    tabela.style.background({0, 0}, {-1, 0}, QColor(QStringLiteral("#2C3E50")))
        .text_color({0, 0}, {-1, 0}, QColor(QStringLiteral("#FFFFFF")))
        .align({0, 0}, {-1, 0}, PdfAlign::Center)
        .font_name({0, 0}, {-1, 0}, QStringLiteral("Helvetica-Bold"))
        .font_size({0, 0}, {-1, 0}, 10)
        .bottom_padding({0, 0}, {-1, 0}, 8)
        .top_padding({0, 0}, {-1, 0}, 8)
        .grid({0, 0}, {-1, -1}, 0.5, QColor(QStringLiteral("#808080")))
        .align({0, 1}, {0, -1}, PdfAlign::Left)
        .align({3, 1}, {3, -1}, PdfAlign::Right)
        .row_backgrounds({0, 1}, {-1, -1}, {QColor(QStringLiteral("#FFFFFF")), QColor(QStringLiteral("#f2f2f2"))});

    TotaisExtrato totais;
    // Row 0 holds the headings, so the first entry is row 1. The counter must move with each row
    // added, or the colours land on another entry.
    int linha = 1;
    for (const EntradaExtrato& e : entradas) {
        // Whatever is not exactly CREDITO counts and prints as a debt. A CREDITO of 50 and another
        // entry of 80 give 50 in payments and 80 in debts.
        const bool credito = e.tipo == QStringLiteral("CREDITO");
        if (credito)
            totais.pagamentos += e.valor;
        else
            totais.dividas += e.valor;
        QString descricao = e.descricao;
        // The due date goes on a second line of the same cell, as "(Vencimento: 10/04/2024)". A
        // text that is not a valid date is shown as stored instead of being lost.
        if (e.data_vencimento && !e.data_vencimento->isEmpty()) {
            const auto br = data_br(*e.data_vencimento);
            descricao += QStringLiteral("\n(Vencimento: ") + (br ? *br : *e.data_vencimento) + QLatin1Char(')');
        }
        tabela.rows.push_back({data_hora_br(e.data_movimentacao, QStringLiteral("dd/MM/yyyy")), descricao,
            credito ? QStringLiteral("PAGTO") : QStringLiteral("DÍVIDA"), dinheiro(e.valor)});
        tabela.style.text_color({2, linha}, {3, linha}, credito ? verde : vermelho);
        ++linha;
    }
    story.push_back(std::move(tabela));
    story.push_back(PdfSpacer{pdf_mm(10)});

    PdfTable resumo;
    resumo.col_widths = {pdf_mm(60), pdf_mm(40)};
    resumo.h_align = PdfAlign::Right;
    // These three figures cover only the entries passed in, while the balance printed below them
    // comes from the caller and is not computed here.
    resumo.rows = {{QStringLiteral("Total de Pagamentos:"), dinheiro(totais.pagamentos)},
        {QStringLiteral("Total de Dívidas:"), dinheiro(totais.dividas)},
        {QStringLiteral("RESULTADO DO PERÍODO:"), dinheiro(totais.resultado())}};
    resumo.style.align({0, 0}, {-1, -1}, PdfAlign::Right)
        .font_name({0, 0}, {-1, -1}, QStringLiteral("Helvetica-Bold"))
        .font_size({0, 0}, {-1, -1}, 10)
        .text_color({1, 0}, {1, 0}, verde)
        .text_color({1, 1}, {1, 1}, vermelho)
        .background({0, 2}, {1, 2}, QColor(QStringLiteral("#ecf0f1")));
    story.push_back(std::move(resumo));
    story.push_back(PdfSpacer{pdf_mm(5)});
    story.push_back(PdfParagraph{
        QStringLiteral("<b>Saldo Atual Acumulado:</b> ") + html_escape(dinheiro(saldo_atual)), estilos["Normal"]});

    PdfDocument(path, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(15))).build(story);
    return totais;
}

// Each sale becomes a title bar and an item table followed by a gap, in the order received. An
// empty list would give a document with the heading alone, but the export refuses that case
// beforehand.
void gerar_historico_compras_pdf(
    const QString& path, const QString& nome_cliente, const std::vector<VendaCompra>& vendas)
{
    const PdfStyleSheet estilos = PdfStyleSheet::standard();
    PdfStory story;
    story.push_back(
        PdfParagraph{QStringLiteral("Histórico de Compras: ") + html_escape(nome_cliente), estilos["Heading1"]});
    story.push_back(PdfSpacer{pdf_mm(5)});

    for (const VendaCompra& v : vendas) {
        PdfTable cabecalho;
        // The total's column holds "Total Compra: R$ 99999.99" on one line in the widest
        // Helvetica stand-in (DejaVu Sans); the sale's title takes the rest of the 180 mm.
        cabecalho.col_widths = {pdf_mm(115), pdf_mm(65)};
        QString titulo = QStringLiteral("Venda #") + QString::number(v.id) + QStringLiteral(" - ") + v.data;
        // A cancelled sale stays in the list with its total, so this mark is what sets it apart.
        if (v.cancelada)
            titulo += QStringLiteral(" (CANCELADA)");
        cabecalho.rows = {
            {titulo, QStringLiteral("Total Compra: R$ ") + QString::fromStdString(fixed_text(v.total, 2))}};
        cabecalho.style.background({0, 0}, {-1, -1}, QColor(QStringLiteral("#34495e")))
            .text_color({0, 0}, {-1, -1}, QColor(QStringLiteral("#FFFFFF")))
            .font_name({0, 0}, {-1, -1}, QStringLiteral("Helvetica-Bold"))
            .align({1, 0}, {1, 0}, PdfAlign::Right)
            .box({0, 0}, {-1, -1}, 1, QColor(0, 0, 0));
        cabecalho.wrap_all = true;

        PdfTable itens;
        // Also 180 mm in all, so the item table lines up with the title bar's 115 + 65.
        itens.col_widths = {pdf_mm(110), pdf_mm(30), pdf_mm(40)};
        itens.wrap_all = true;
        itens.rows.push_back({QStringLiteral("Produto"), QStringLiteral("Qtd"), QStringLiteral("Subtotal")});
        for (const ItemCompra& i : v.itens)
            itens.rows.push_back({i.produto, i.qtd, dinheiro(i.subtotal)});
        itens.style.grid({0, 0}, {-1, -1}, 0.5, QColor(QStringLiteral("#D3D3D3")))
            .font_size({0, 0}, {-1, -1}, 9)
            .align({2, 0}, {2, -1}, PdfAlign::Right)
            .background({0, 0}, {-1, 0}, QColor(QStringLiteral("#F5F5F5")))
            .font_name({0, 0}, {-1, 0}, QStringLiteral("Helvetica-Bold"));

        // Title bar and items go in as one group so that a page break does not part them; the gap
        // stays outside it.
        PdfKeepTogether grupo;
        grupo.items.push_back(std::move(cabecalho));
        grupo.items.push_back(std::move(itens));
        story.push_back(std::move(grupo));
        story.push_back(PdfSpacer{pdf_mm(8)});
    }

    PdfPageTemplate pagina = PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(15));
    // Only the bottom margin grows, from 15 mm to one inch; the side margins keep the 180 mm the
    // tables need.
    pagina.bottom_margin = kPdfInch;
    PdfDocument(path, pagina).build(story);
}

} // namespace pdv
