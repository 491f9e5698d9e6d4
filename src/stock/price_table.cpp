#include "stock/price_table.h"

#include "core/html.h"
#include "core/values.h"

#include <QFont>
#include <QHash>
#include <QFontMetricsF>
#include <QImage>

#include <cmath>
#include <optional>

namespace pdv {

namespace {

struct Coluna {
    const char* chave; // value in `colunas`; nullptr: always shown
    const char* titulo;
    int campo;
    double peso;
};

const Coluna kColunas[] = {
    {"codigo", "CÓDIGO", 2, 2.0},
    {nullptr, "PRODUTO", 0, 4.5},
    {"unidade", "UN", 3, 0.8},
    {"estoque", "ESTOQUE", 6, 1.5},
    {"custo", "CUSTO", 4, 1.8},
    {"preco", "VENDA", 5, 1.8},
};

QStringList colunas_de(const QVariantMap& opcoes)
{
    return opcoes.value(QStringLiteral("colunas")).toStringList();
}

QString texto(const QVariant& v)
{
    return v.isNull() ? QString() : v.toString();
}

QString categoria(const QVariantList& row)
{
    const QString c = row.size() > 1 ? texto(row.at(1)) : QString();
    return c.isEmpty() ? QStringLiteral("GERAL") : c;
}

double numero(const QVariantList& row, int i, bool& ok)
{
    ok = row.size() > i && !row.at(i).isNull();
    return ok ? row.at(i).toDouble(&ok) : 0.0;
}

QString celula(const QVariantList& row, int campo, bool pdf)
{
    const QVariant v = row.size() > campo ? row.at(campo) : QVariant();
    switch (campo) {
    case 0:
        return texto(v);
    case 2: {
        const QString s = texto(v);
        return s.isEmpty() ? QStringLiteral("-") : s;
    }
    case 3: {
        const QString s = texto(v);
        return s.isEmpty() ? QStringLiteral("UN") : s;
    }
    case 4:
    case 5: {
        bool ok = false;
        const double d = numero(row, campo, ok);
        if (!ok)
            throw std::runtime_error("valor não numérico na coluna de preço");
        return pdf ? money_br(d) : QStringLiteral("R$ ") + QString::fromStdString(fixed_text(d, 2));
    }
    case 6: {
        bool ok = false;
        const double d = numero(row, campo, ok);
        return stock_text(ok ? d : 0.0);
    }
    }
    return QString();
}

// Font size and side padding of the PDF table's cells (points).
constexpr double kCorpo = 10;
constexpr double kRecuo = 8;

// Widths in points of Helvetica text as the PDF layer measures it (unhinted, at 1200 dpi).
class Medida {
public:
    explicit Medida(bool negrito)
        : device_(1, 1, QImage::Format_RGB32)
    {
        const int dpm = static_cast<int>(std::lround(kDpi / 0.0254));
        device_.setDotsPerMeterX(dpm);
        device_.setDotsPerMeterY(dpm);
        QFont f(QStringLiteral("Helvetica"));
        f.setStyleHint(QFont::Helvetica);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setPointSizeF(kCorpo);
        f.setBold(negrito);
        metrics_.emplace(f, &device_);
    }
    // The sum of the characters' advances (kept per character: a table measures thousands of
    // cells); kerning changes a cell by a fraction of a point, within the margin kept.
    double operator()(const QString& t) const
    {
        double w = 0;
        for (const QChar ch : t) {
            auto it = avancos_.find(ch);
            if (it == avancos_.end())
                it = avancos_.insert(ch, metrics_->horizontalAdvance(ch) * 72.0 / kDpi);
            w += *it;
        }
        return w;
    }

private:
    static constexpr double kDpi = 1200;
    QImage device_;
    std::optional<QFontMetricsF> metrics_;
    mutable QHash<QChar, double> avancos_;
};

// `texto` broken into lines ('\n') that each fit `largura` points: at spaces, and inside a word
// only when the word alone is wider than the column.
QString quebrar(const QString& texto, double largura, const Medida& medida)
{
    if (medida(texto) <= largura)
        return texto;
    QStringList linhas;
    QString linha;
    auto por = [&](const QString& t) { return medida(t) <= largura; };
    for (const QString& palavra : texto.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString junto = linha.isEmpty() ? palavra : linha + QLatin1Char(' ') + palavra;
        if (por(junto)) {
            linha = junto;
            continue;
        }
        if (!linha.isEmpty())
            linhas << linha;
        linha.clear();
        for (const QChar ch : palavra) {
            if (!linha.isEmpty() && !por(linha + ch)) {
                linhas << linha;
                linha.clear();
            }
            linha += ch;
        }
    }
    if (!linha.isEmpty())
        linhas << linha;
    return linhas.join(QLatin1Char('\n'));
}

// The narrowest width (mm) that keeps a column's longest words whole, with the cell's padding.
double largura_minima_mm(const Coluna& c, const Medida& normal, const Medida& negrito)
{
    double pt = 0;
    for (const QString& palavra : QString::fromUtf8(c.titulo).split(QLatin1Char(' ')))
        pt = std::max(pt, negrito(palavra));
    if (c.campo == 2)
        pt = std::max(pt, normal(QStringLiteral("0000000000000")));
    else if (c.campo == 4 || c.campo == 5)
        pt = std::max(pt, normal(money_br(99999.99)));
    else if (c.campo == 6)
        pt = std::max(pt, normal(QStringLiteral("-99999.999")));
    return (pt + 2 * kRecuo + 2) * 25.4 / 72.0; // 1.5 pt over the wrap's own 0.5 pt, for kerning
}

} // namespace

QString money_br(double v)
{
    const std::string fixed = fixed_text(std::abs(v), 2); // "1234.50"
    const auto dot = fixed.find('.');
    std::string inteiro = fixed.substr(0, dot);
    std::string agrupado;
    for (size_t i = 0; i < inteiro.size(); ++i) {
        if (i > 0 && (inteiro.size() - i) % 3 == 0)
            agrupado += '.';
        agrupado += inteiro[i];
    }
    const bool negativo = v < 0 && fixed != "0.00";
    return QStringLiteral("R$ ") + (negativo ? QStringLiteral("-") : QString()) + QString::fromStdString(agrupado)
           + QLatin1Char(',') + QString::fromStdString(fixed.substr(dot + 1));
}

QString stock_text(double v)
{
    if (v == 0.0)
        return QStringLiteral("0");
    QString s = QString::fromStdString(fixed_text(v, 3));
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    if (s.isEmpty() || s == QLatin1String("-0"))
        return QStringLiteral("0");
    return s;
}

PriceTableLayout price_table_layout(const QVariantList& dados, const QVariantMap& opcoes)
{
    const QStringList pedidas = colunas_de(opcoes);
    std::vector<const Coluna*> cols;
    for (const Coluna& c : kColunas)
        if (!c.chave || pedidas.contains(QString::fromLatin1(c.chave)))
            cols.push_back(&c);
    PriceTableLayout l;
    double soma = 0;
    for (const Coluna* c : cols) {
        l.headers << QString::fromUtf8(c->titulo);
        soma += c->peso;
    }
    l.table_width_mm = 170.0 * (cols.size() <= 3 ? 0.8 : 1.0);
    // Each column takes its share of the width, and at least what its whole words need (the
    // header's, a 13-digit barcode, a price up to R$ 99.999,99); the product's name takes the rest.
    const Medida normal(false), negrito(true);
    double outras = 0;
    for (const Coluna* c : cols) {
        const double mm = std::max(c->peso / soma * l.table_width_mm, largura_minima_mm(*c, normal, negrito));
        l.widths_mm.push_back(mm);
        if (c->chave)
            outras += mm;
    }
    for (size_t i = 0; i < cols.size(); ++i)
        if (!cols[i]->chave)
            l.widths_mm[i] = std::max(l.table_width_mm - outras, largura_minima_mm(*cols[i], normal, negrito));

    // Every cell's text fits its column: a long text wraps within it, never over its neighbour.
    std::vector<double> livre;
    for (double mm : l.widths_mm)
        livre.push_back(pdf_mm(mm) - 2 * kRecuo - 0.5);
    std::vector<QString> cabecalho;
    for (int i = 0; i < l.headers.size(); ++i)
        cabecalho.push_back(quebrar(l.headers.at(i), livre[size_t(i)], negrito));
    l.rows.push_back(std::move(cabecalho));
    QString atual;
    for (const QVariant& v : dados) {
        const QVariantList row = v.toList();
        const QString cat = categoria(row);
        if (cat != atual) {
            std::vector<QString> banda(cols.size());
            banda[0] = cat.toUpper();
            l.band_rows.push_back(static_cast<int>(l.rows.size()));
            l.rows.push_back(std::move(banda));
            atual = cat;
        }
        std::vector<QString> linha;
        for (const Coluna* c : cols)
            linha.push_back(quebrar(celula(row, c->campo, true), livre[linha.size()], normal));
        l.rows.push_back(std::move(linha));
        ++l.product_count;
    }
    return l;
}

PdfStory price_table_story(const PriceTableLayout& l, const QString& titulo, const QString& data_emissao)
{
    const PdfStyleSheet base = PdfStyleSheet::standard();
    PdfParagraphStyle titulo_st = base.derive("CustomTitle", "Heading1");
    titulo_st.font_size = 22;
    titulo_st.leading = 26;
    titulo_st.font_name = QStringLiteral("Helvetica-Bold");
    titulo_st.alignment = PdfAlign::Center;
    titulo_st.text_color = QColor("#2C3E50");
    titulo_st.space_after = 6;
    PdfParagraphStyle meta = base.derive("Meta", "BodyText");
    meta.font_size = 10;
    meta.alignment = PdfAlign::Center;
    meta.text_color = QColor("#5F6B6D");
    meta.space_after = 20;
    PdfParagraphStyle rodape = base.derive("Footer", "BodyText");
    rodape.font_size = 8;
    rodape.leading = 10;
    rodape.alignment = PdfAlign::Center;
    rodape.text_color = QColor("#5F6B6D");

    PdfTable t;
    t.rows = l.rows;
    for (double mm : l.widths_mm)
        t.col_widths.push_back(pdf_mm(mm));
    t.repeat_rows = 1;
    t.h_align = PdfAlign::Center;
    PdfTableStyle& s = t.style;
    s.font_name({0, 0}, {-1, -1}, "Helvetica")
        .font_size({0, 0}, {-1, -1}, kCorpo)
        .valign({0, 0}, {-1, -1}, PdfVAlign::Middle);
    s.left_padding({0, 0}, {-1, -1}, kRecuo).right_padding({0, 0}, {-1, -1}, kRecuo);
    s.background({0, 0}, {-1, 0}, QColor("#2C3E50"))
        .text_color({0, 0}, {-1, 0}, Qt::white)
        .font_name({0, 0}, {-1, 0}, "Helvetica-Bold")
        .bottom_padding({0, 0}, {-1, 0}, 10)
        .top_padding({0, 0}, {-1, 0}, 10);
    for (int i = 0; i < l.headers.size(); ++i) {
        const QString& h = l.headers.at(i);
        if (h == "ESTOQUE" || h == "CUSTO" || h == "VENDA")
            s.align({i, 1}, {i, -1}, PdfAlign::Right);
        else if (h == "UN")
            s.align({i, 1}, {i, -1}, PdfAlign::Center);
    }
    std::size_t b = 0;
    for (int r = 1; r < static_cast<int>(l.rows.size()); ++r) {
        if (b < l.band_rows.size() && l.band_rows[b] == r) {
            ++b;
            s.background({0, r}, {-1, r}, QColor("#2980b9"))
                .text_color({0, r}, {-1, r}, Qt::white)
                .font_name({0, r}, {-1, r}, "Helvetica-Bold")
                .span({0, r}, {-1, r});
        } else {
            if (r % 2 == 0)
                s.background({0, r}, {-1, r}, QColor("#F8F9FA"));
            s.line_below({0, r}, {-1, r}, 0.5, QColor("#E0E0E0"));
        }
    }

    PdfStory story;
    story.push_back(PdfParagraph{html_escape(titulo.toUpper()), titulo_st});
    story.push_back(PdfParagraph{
        html_escape(QStringLiteral("Emissão: %1 • %2 itens listados").arg(data_emissao).arg(l.product_count)), meta});
    story.push_back(std::move(t));
    story.push_back(PdfSpacer{pdf_mm(15), 0});
    story.push_back(PdfParagraph{QStringLiteral("Gerado pelo Sistema Zelvorin PDV"), rodape});
    return story;
}

QString price_table_html(const QVariantList& dados, const QVariantMap& opcoes, const QString& data_emissao)
{
    const QString titulo = opcoes.value(QStringLiteral("titulo"), QStringLiteral("TABELA DE PREÇOS")).toString();
    const QStringList cols = colunas_de(opcoes);
    const int n = static_cast<int>(cols.size()) + 1;
    const QString largura = n > 4 ? QStringLiteral("100%") : (n > 2 ? QStringLiteral("80%") : QStringLiteral("60%"));
    QString h;
    h += QStringLiteral("<html><head><style>"
                        "body { font-family: 'Segoe UI', Arial, sans-serif; background: white; margin: 0; padding: 0; }"
                        ".container { padding: 40px; }"
                        ".header-container { text-align: center; margin-bottom: 30px; }"
                        "h1 { color: #2C3E50; margin: 0; font-size: 32px; text-transform: uppercase; }"
                        ".meta { text-align: center; font-size: 14px; color: #5F6B6D; margin-top: 5px; }"
                        "table { width: ")
         + largura
         + QStringLiteral("; margin: 0 auto; border-collapse: collapse; }"
                          "th { background: #34495e; color: white; padding: 15px; font-size: 14px; text-align: left; "
                          "text-transform: uppercase; }"
                          "td { padding: 12px 15px; border-bottom: 1px solid #eee; font-size: 14px; color: #333; }"
                          ".cat-row { background: #2980b9 !important; color: white !important; font-weight: bold; "
                          "font-size: 15px; }"
                          "tr:nth-child(even) { background: #f9f9f9; }"
                          ".num { text-align: right; font-family: Consolas, monospace; }"
                          ".center { text-align: center; }"
                          ".price { color: #196F3D; font-weight: bold; }"
                          ".footer { margin-top: 40px; text-align: center; font-size: 12px; color: #5F6B6D; }"
                          "</style></head><body><div class='container'><div class='header-container'><h1>")
         + html_escape(titulo) + QStringLiteral("</h1><div class='meta'>Emissão: ") + html_escape(data_emissao)
         + QStringLiteral(" • Itens: ") + QString::number(dados.size()) + QStringLiteral("</div></div><table width='")
         + largura + QStringLiteral("' align='center'><thead><tr>");
    const bool codigo = cols.contains("codigo"), unidade = cols.contains("unidade"), estoque = cols.contains("estoque"),
               custo = cols.contains("custo"), preco = cols.contains("preco");
    if (codigo)
        h += QStringLiteral("<th>CÓDIGO</th>");
    h += QStringLiteral("<th>PRODUTO</th>");
    if (unidade)
        h += QStringLiteral("<th class='center'>UN</th>");
    if (estoque)
        h += QStringLiteral("<th class='num'>ESTOQUE</th>");
    if (custo)
        h += QStringLiteral("<th class='num'>CUSTO</th>");
    if (preco)
        h += QStringLiteral("<th class='num'>VENDA</th>");
    h += QStringLiteral("</tr></thead><tbody>");
    QString atual;
    for (const QVariant& v : dados) {
        const QVariantList row = v.toList();
        const QString cat = categoria(row);
        if (cat != atual) {
            h += QStringLiteral("<tr class='cat-row' bgcolor='#2980b9'><td colspan='%1'><font color='white'><b>").arg(n)
                 + html_escape(cat.toUpper()) + QStringLiteral("</b></font></td></tr>");
            atual = cat;
        }
        h += QStringLiteral("<tr>");
        if (codigo)
            h += QStringLiteral("<td>") + html_escape(celula(row, 2, false)) + QStringLiteral("</td>");
        h += QStringLiteral("<td>") + html_escape(celula(row, 0, false)) + QStringLiteral("</td>");
        if (unidade)
            h += QStringLiteral("<td class='center' align='center'>") + html_escape(celula(row, 3, false))
                 + QStringLiteral("</td>");
        if (estoque)
            h += QStringLiteral("<td class='num' align='right'>") + celula(row, 6, false) + QStringLiteral("</td>");
        if (custo)
            h += QStringLiteral("<td class='num' align='right'>") + celula(row, 4, false) + QStringLiteral("</td>");
        if (preco)
            h += QStringLiteral("<td class='num price' align='right'>") + celula(row, 5, false)
                 + QStringLiteral("</td>");
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral(
        "</tbody></table><div class='footer'>Gerado pelo Sistema Zelvorin PDV</div></div></body></html>");
    return h;
}

QString history_html(const QString& nome_produto, const QVariantList& linhas, bool pdf)
{
    // On an A4 page (about 680 px of text at 96 dpi) the page margins stand for the body's padding
    // and the columns of the date, the operator and the event are wider, so their words fit.
    QString h =
        QStringLiteral("<html><head><style>"
                       "body { font-family: 'Segoe UI', Arial, sans-serif; background: white; margin: 0; padding: %1; }"
                       "h1 { color: #2C3E50; text-align: center; font-size: 24px; margin-bottom: 5px; }"
                       "h2 { color: #5F6B6D; text-align: center; font-size: 16px; margin-top: 0; margin-bottom: 30px; }"
                       "table { width: 100%; border-collapse: collapse; margin-top: 20px; }"
                       "th { background: #34495e; color: white; padding: %2; font-size: %3; text-align: left; }"
                       "td { padding: %4; border-bottom: 1px solid #eee; font-size: %5; color: #333; }"
                       "tr:nth-child(even) { background: #f9f9f9; }"
                       ".evento { font-weight: bold; color: #2980b9; white-space: nowrap; }"
                       ".footer { margin-top: 40px; text-align: center; font-size: 12px; color: #5F6B6D; }"
                       "</style></head><body><h1>Histórico do Produto</h1><h2>")
            .arg(pdf ? QStringLiteral("0") : QStringLiteral("40px"),
                pdf ? QStringLiteral("6px") : QStringLiteral("12px"),
                pdf ? QStringLiteral("12px") : QStringLiteral("14px"),
                pdf ? QStringLiteral("6px") : QStringLiteral("10px 12px"),
                pdf ? QStringLiteral("12px") : QStringLiteral("13px"));
    h += html_escape(nome_produto);
    const QStringList larguras = pdf ? QStringList{"17%", "21%", "14%"} : QStringList{"15%", "15%", "15%"};
    h += QStringLiteral("</h2><table width='100%'><thead><tr><th width='%1'>Data/Hora</th><th width='%2'>Operador</th>"
                        "<th width='%3'>Evento</th><th>Detalhes da Alteração</th></tr></thead><tbody>")
             .arg(larguras[0], larguras[1], larguras[2]);
    for (const QVariant& v : linhas) {
        const QVariantMap m = v.toMap();
        h += QStringLiteral("<tr><td>") + html_escape(m.value("data_hora").toString()) + QStringLiteral("</td><td>")
             + html_escape(m.value("operador").toString()) + QStringLiteral("</td><td class='evento'>")
             + html_escape(m.value("evento").toString()) + QStringLiteral("</td><td>")
             + html_escape(m.value("detalhes").toString()) + QStringLiteral("</td></tr>");
    }
    h += QStringLiteral("</tbody></table><div class='footer'>Gerado pelo Sistema Zelvorin PDV</div></body></html>");
    return h;
}

} // namespace pdv
