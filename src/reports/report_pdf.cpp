// The report PDF: page, title, period line, footer, and the content sections of each type.
#include "reports/relatorios_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/html.h"
#include "core/main_settings.h"
#include "database/connection.h"
#include "reports/report_text.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace pdv {

using namespace relatorios;

namespace {

// Added after a WHERE clause that names vendas as v; the outer spaces let it sit between "?" and
// GROUP BY. IS NOT also keeps sales whose status is NULL: with <> the comparison would yield NULL
// and the row would vanish from the totals.
constexpr const char* kVendaValida = " AND v.status IS NOT 'CANCELADA' ";

QString texto(const Value& v)
{
    return QString::fromStdString(v.as_text());
}

// Takes plain text and escapes it here, so callers pass names and messages raw; text escaped
// beforehand would show its entities on the page. The style is looked up by name, and the heading
// flag is set on this paragraph's own style, not on the shared sheet.
PdfParagraph paragrafo(const QString& texto_simples, const PdfStyleSheet& styles, const char* estilo)
{
    PdfParagraph p{html_escape(texto_simples), styles[QString::fromLatin1(estilo)]};
    // A section's heading never stays alone at the foot of a page.
    p.style.keep_with_next = p.style.name.startsWith(QLatin1String("Heading"));
    return p;
}

std::vector<double> larguras(std::initializer_list<double> mm)
{
    std::vector<double> out;
    for (double m : mm)
        out.push_back(pdf_mm(m));
    return out;
}

// Rows and style arrive by value and are moved in, so a caller that hands over its rows with
// std::move has to test their size before the call. The widths are in millimetres, one for each
// column in order, and nothing here compares their number with the cells of a row.
PdfTable tabela(std::vector<std::vector<QString>> linhas, std::initializer_list<double> mm, PdfTableStyle estilo,
    PdfAlign alinhamento = PdfAlign::Center)
{
    PdfTable t;
    t.rows = std::move(linhas);
    t.col_widths = larguras(mm);
    t.style = std::move(estilo);
    t.h_align = alinhamento;
    t.wrap_all = true; // a text longer than its cell wraps within it, never over the next one
    return t;
}

// The company logo when the settings ask for it on reports and its file is there.
QString logo_padrao()
{
    // The settings are read anew on each call. An empty result means "no logo": the caller tests
    // for it and adds no image. A path that names a folder or a deleted file gives the same result
    // as the option switched off.
    const MainSettings s;
    const QString caminho = s.logo_empresa_path();
    return s.logo_em_relatorios() && !caminho.isEmpty() && QFileInfo(caminho).isFile() ? caminho : QString();
}

} // namespace

// Cells are addressed as {column, row} and negative numbers count from the end: in a table of 3
// columns and 5 rows, {1, 1} to {-1, -1} covers columns 1 and 2 of rows 1 to 4. Row 0 is taken to
// be the heading, so the rows of a table must start with it. The style is returned by value, and
// sections append their own commands to that copy.
PdfTableStyle RelatoriosController::get_default_table_style()
{
    PdfTableStyle s;
    s.background({0, 0}, {-1, 0}, QColor("#2C3E50"))
        .text_color({0, 0}, {-1, 0}, QColor(Qt::white))
        .align({0, 0}, {-1, 0}, PdfAlign::Center)
        .font_name({0, 0}, {-1, 0}, QStringLiteral("Helvetica-Bold"))
        .font_size({0, 0}, {-1, 0}, 10)
        .bottom_padding({0, 0}, {-1, 0}, 8)
        .top_padding({0, 0}, {-1, 0}, 8)
        .background({0, 1}, {-1, -1}, QColor(Qt::white))
        .grid({0, 0}, {-1, -1}, 0.5, QColor("grey"))
        .align({0, 1}, {0, -1}, PdfAlign::Left)
        .align({1, 1}, {-1, -1}, PdfAlign::Right)
        .font_size({0, 1}, {-1, -1}, 9)
        .row_backgrounds({0, 1}, {-1, -1}, {QColor(Qt::white), QColor("#f2f2f2")});
    return s;
}

// Writes the three headline figures from one aggregate query. The bounds i and f are texts in the
// form of texto_sql and BETWEEN includes both, so a sale at exactly f counts.
void RelatoriosController::_gerar_conteudo_kpi(
    Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles, const std::string& i, const std::string& f)
{
    const auto r = cursor.query_one(
        std::string("SELECT COUNT(v.id), SUM(v.total) FROM vendas v WHERE v.data_venda BETWEEN ? AND ?") + kVendaValida,
        {i, f});
    const long long qtd = r ? (*r)[0].as_int() : 0;
    // With no sale in the period the query still gives one row, but its SUM is NULL; the 0.0
    // stands in for it. The average below divides only when qtd is above zero: 4 sales adding up
    // to 100.00 show "R$ 25.00", and no sales show "R$ 0.00".
    const double fat = r ? (*r)[1].as_real(0.0) : 0.0;
    elements.push_back(paragrafo(QStringLiteral("Resumo Geral"), styles, "Heading2"));
    elements.push_back(
        tabela({{QStringLiteral("Qtd Vendas"), QStringLiteral("Faturamento Total"), QString::fromUtf8("Ticket Médio")},
                   {QString::number(qtd), dinheiro(fat), dinheiro(qtd > 0 ? fat / double(qtd) : 0.0)}},
            {60, 60, 60}, get_default_table_style()));
}

// One method serves two reports: with resumo it writes the ten best products and returns,
// otherwise it lists the sales one by one with a total row.
void RelatoriosController::_gerar_conteudo_vendas(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles,
    const std::string& i, const std::string& f, bool resumo)
{
    if (resumo) {
        elements.push_back(paragrafo(QStringLiteral("Top 10 Produtos Mais Vendidos"), styles, "Heading2"));
        std::vector<std::vector<QString>> linhas{
            {QStringLiteral("Produto"), QStringLiteral("Qtd"), QStringLiteral("Total")}};
        // ORDER BY 3 ranks by the summed line totals, not by quantity: 2 units sold for 50.00 come
        // before 30 units sold for 45.00. Each line is rounded to the cent before the sum.
        // Grouping is by name, so products that share a name form one row, and items without a
        // matching product drop out through the join.
        for (const Row& r : cursor.query((std::string("SELECT p.nome, SUM(iv.quantidade), SUM(") + kTotalLinhaVenda
                                             + ") FROM itens_venda iv JOIN vendas v ON iv.venda_id = v.id "
                                               "JOIN produtos p ON iv.produto_id = p.id "
                                               "WHERE v.data_venda BETWEEN ? AND ?")
                                             + kVendaValida + "GROUP BY p.nome ORDER BY 3 DESC LIMIT 10",
                 {i, f}))
            linhas.push_back({texto(r[0]), estoque_texto(r[1]), dinheiro(r[2])});
        // The heading row is already in the list, so a size of 1 means the query returned nothing.
        if (linhas.size() > 1)
            elements.push_back(tabela(std::move(linhas), {100, 30, 50}, get_default_table_style()));
        else
            elements.push_back(paragrafo(QString::fromUtf8("Sem dados de produtos no período."), styles, "Normal"));
        return;
    }

    elements.push_back(paragrafo(QStringLiteral("Extrato Detalhado de Vendas"), styles, "Heading2"));
    std::vector<std::vector<QString>> linhas{
        {QStringLiteral("ID"), QStringLiteral("Data/Hora"), QStringLiteral("Cliente"), QStringLiteral("Valor")}};
    double total = 0;
    // Cancelled sales are listed with their state and left out of the total.
    for (const Row& r : cursor.query("SELECT v.id, strftime('%d/%m %H:%M', v.data_venda), "
                                     "COALESCE(c.nome, 'Consumidor Final'), v.total, v.status "
                                     "FROM vendas v LEFT JOIN clientes c ON v.cliente_id = c.id "
                                     "WHERE v.data_venda BETWEEN ? AND ? ORDER BY v.data_venda DESC",
             {i, f})) {
        const bool cancelada = r[4].as_text() == "CANCELADA";
        QString cliente = texto(r[2]);
        if (cancelada)
            cliente += QStringLiteral(" (CANCELADA)");
        // A NULL total makes dinheiro throw, for a cancelled sale too, and that ends the whole PDF
        // with an error. Because this comes before the sum, the addition below sees only numeric
        // totals. With sales of 50.00 and 30.00, the second cancelled, both are listed and the
        // total row shows "R$ 50.00".
        linhas.push_back({texto(r[0]), texto(r[1]), cliente, dinheiro(r[3])});
        if (!cancelada)
            total += r[3].as_real();
    }
    // The total has to be the last row added: the bold font and grey background below are aimed at
    // row -1, whatever the number of sales.
    linhas.push_back({QString(), QString(), QStringLiteral("TOTAL:"), dinheiro(total)});
    PdfTableStyle estilo = get_default_table_style();
    estilo.font_name({0, -1}, {-1, -1}, QStringLiteral("Helvetica-Bold"))
        .background({0, -1}, {-1, -1}, QColor("#D3D3D3"));
    elements.push_back(tabela(std::move(linhas), {20, 35, 85, 40}, std::move(estilo)));
}

// Writes three lists with different time frames: the best buyers follow the period i to f, the
// debtors show the balance as it stands now, and the overdue list compares due dates with hoje.
// Changing the period therefore alters the first list only.
void RelatoriosController::_gerar_conteudo_clientes_completo(Connection& cursor, PdfStory& elements,
    const PdfStyleSheet& styles, const std::string& i, const std::string& f, const std::string& hoje)
{
    elements.push_back(paragrafo(QString::fromUtf8("Melhores Clientes (Vendas no Período)"), styles, "Heading2"));
    std::vector<std::vector<QString>> melhores{{QStringLiteral("Cliente"), QStringLiteral("Total Comprado")}};
    // The inner join leaves out sales made without a registered client. Clients who share a name
    // are added together here, while the overdue list below groups by id and keeps them apart.
    for (const Row& r : cursor.query(std::string("SELECT c.nome, SUM(v.total) FROM vendas v "
                                                 "JOIN clientes c ON v.cliente_id = c.id "
                                                 "WHERE v.data_venda BETWEEN ? AND ?")
                                         + kVendaValida + "GROUP BY c.nome ORDER BY SUM(v.total) DESC LIMIT 10",
             {i, f}))
        melhores.push_back({texto(r[0]), dinheiro(r[1])});
    if (melhores.size() > 1) {
        elements.push_back(tabela(std::move(melhores), {100, 50}, get_default_table_style(), PdfAlign::Left));
        elements.push_back(PdfSpacer{pdf_mm(5), 1});
    }

    elements.push_back(paragrafo(QStringLiteral("Carteira de Devedores (Geral)"), styles, "Heading2"));
    std::vector<std::vector<QString>> devedores{{QStringLiteral("Cliente"), QString::fromUtf8("Dívida")}};
    // A debt is a negative saldo, so ascending order puts the largest debt first. The limit
    // ignores balances of a cent or less: -0.01 is not listed, -0.02 is. The sign is kept in the
    // text, as in "R$ -35.50".
    for (const Row& r : cursor.query("SELECT nome, saldo FROM clientes WHERE saldo < -0.01 ORDER BY saldo ASC"))
        devedores.push_back({texto(r[0]), dinheiro(r[1])});
    if (devedores.size() > 1) {
        PdfTableStyle estilo = get_default_table_style();
        estilo.text_color({1, 1}, {-1, -1}, QColor("#FF0000"));
        elements.push_back(tabela(std::move(devedores), {100, 50}, std::move(estilo), PdfAlign::Left));
        elements.push_back(PdfSpacer{pdf_mm(5), 1});
    }

    elements.push_back(paragrafo(QStringLiteral("EM ATRASO (Contas Vencidas)"), styles, "Heading2"));
    std::vector<std::vector<QString>> atrasados{
        {QStringLiteral("Cliente"), QStringLiteral("Vencimento Mais Antigo"), QStringLiteral("Saldo Total")}};
    // A client appears once, with the earliest due date among the debits already past due, and
    // only while the balance is negative. The comparison is strict: with hoje at 2024-03-10, a
    // debit due on 2024-03-09 counts as late and one due on 2024-03-10 does not. Dates compare as
    // text, which works because year, month and day stand in that order.
    for (const Row& r : cursor.query("SELECT c.nome, MIN(h.data_vencimento) as venc, c.saldo FROM clientes c "
                                     "JOIN historico_financeiro h ON h.cliente_id = c.id "
                                     "WHERE c.saldo < -0.01 AND h.tipo = 'DEBITO' AND h.data_vencimento < ? "
                                     "GROUP BY c.id ORDER BY venc ASC",
             {hoje})) {
        const QString venc = texto(r[1]);
        // A due date that ler_data_iso cannot read, such as one with a time after it, is printed
        // as stored instead of stopping the report.
        const auto d = ler_data_iso(venc);
        atrasados.push_back({texto(r[0]), d ? d->toString(QStringLiteral("dd/MM/yyyy")) : venc, dinheiro(r[2])});
    }
    if (atrasados.size() > 1) {
        PdfTableStyle estilo = get_default_table_style();
        // The red starts at column 0 here, so the client's name is coloured too; in the debtors
        // list it starts at column 1 and marks only the amount.
        estilo.text_color({0, 1}, {-1, -1}, QColor("#FF0000"));
        elements.push_back(tabela(std::move(atrasados), {75, 55, 40}, std::move(estilo), PdfAlign::Left));
    } else {
        elements.push_back(paragrafo(QStringLiteral("Nenhum cliente com pagamento atrasado."), styles, "Normal"));
    }
}

// Values the stock at its sale price as of now, so it takes no period. Only rows of tipo 'PRODUTO'
// enter the list and the total.
void RelatoriosController::_gerar_conteudo_estoque(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles)
{
    elements.push_back(paragrafo(QString::fromUtf8("Posição de Estoque Atual"), styles, "Heading2"));
    std::vector<std::vector<QString>> linhas{
        {QStringLiteral("Produto"), QStringLiteral("Estoque"), QStringLiteral("Valor Total (Venda)")}};
    double total = 0;
    for (const Row& r :
        cursor.query("SELECT nome, estoque, preco FROM produtos WHERE tipo = 'PRODUTO' ORDER BY nome")) {
        // A missing stock or price stops the report with the product's name in the message, so
        // that the grand total is never printed with an item silently counted as nothing.
        if (r[1].is_null() || r[2].is_null())
            throw std::runtime_error("produto '" + r[0].as_text() + "' sem estoque ou preço");
        // The total adds the unrounded values and is rounded once, when printed. Two items of
        // 0.502 at 2.00 are worth 1.004 each: both lines show "R$ 1.00" and the total, 2.008,
        // shows "R$ 2.01".
        const double valor = r[1].as_real() * r[2].as_real();
        total += valor;
        linhas.push_back({texto(r[0]), estoque_texto(r[1]), dinheiro(valor)});
    }
    linhas.push_back({QString(), QStringLiteral("TOTAL GERAL:"), dinheiro(total)});
    PdfTableStyle estilo = get_default_table_style();
    estilo.font_name({0, -1}, {-1, -1}, QStringLiteral("Helvetica-Bold"));
    elements.push_back(tabela(std::move(linhas), {100, 30, 50}, std::move(estilo)));
}

// Lists the suppliers by trade name, without a period. With none registered the table still
// appears, holding just its heading row.
void RelatoriosController::_gerar_conteudo_fornecedores(
    Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles)
{
    elements.push_back(paragrafo(QStringLiteral("Lista de Fornecedores Cadastrados"), styles, "Heading2"));
    std::vector<std::vector<QString>> linhas{{QStringLiteral("Fornecedor"), QStringLiteral("Contato"),
        QStringLiteral("Telefone"), QStringLiteral("CNPJ"), QStringLiteral("Cidade")}};
    // Gives empty contact fields a dash, so a blank cell is not mistaken for text that failed to
    // print. The name column is printed as it is.
    auto ou_traco = [](const Value& v) {
        const QString t = texto(v);
        return t.isEmpty() ? QStringLiteral("-") : t;
    };
    for (const Row& r : cursor.query("SELECT nome_fantasia, contato_nome, telefone, cnpj, cidade FROM fornecedores "
                                     "ORDER BY nome_fantasia"))
        linhas.push_back({texto(r[0]), ou_traco(r[1]), ou_traco(r[2]), ou_traco(r[3]), ou_traco(r[4])});
    elements.push_back(tabela(std::move(linhas), {60, 40, 35, 35, 20}, get_default_table_style()));
}

// Works in two steps: the first query picks the sessions opened within the period and collects
// their ids, the second fetches the cash movements of those ids. A movement made after f is thus
// still listed when its session was opened before it.
void RelatoriosController::_gerar_conteudo_caixa_auditoria(
    Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles, const std::string& i, const std::string& f)
{
    elements.push_back(paragrafo(QString::fromUtf8("Resumo de Sessões de Caixa"), styles, "Heading2"));
    std::vector<std::vector<QString>> sessoes{
        {QStringLiteral("ID"), QStringLiteral("Abertura"), QStringLiteral("Operador"), QStringLiteral("Fundo (R$)"),
            QStringLiteral("Calc (R$)"), QStringLiteral("Inf (R$)"), QStringLiteral("Dif (R$)")}};
    QStringList ids;
    for (const Row& r : cursor.query("SELECT c.id, strftime('%d/%m %H:%M', c.data_abertura), COALESCE(u.nome, 'Sist'), "
                                     "c.valor_inicial, c.valor_sistema_calculado, c.valor_final_informado "
                                     "FROM caixa_sessoes c LEFT JOIN usuarios u ON c.operador_abertura_id = u.id "
                                     "WHERE c.data_abertura BETWEEN ? AND ? ORDER BY c.data_abertura DESC",
             {i, f})) {
        ids << QString::number(r[0].as_int());
        // The opening fund is required and its absence ends the report, whereas the calculated and
        // counted amounts may be missing and then count as 0.0.
        if (r[3].is_null())
            throw std::runtime_error("sessão de caixa " + r[0].as_text() + " sem fundo de abertura");
        // The difference is counted minus expected, so a shortage is negative: 500.00 calculated
        // and 480.00 counted give "-20.00". A session with neither amount shows "0.00".
        const double esperado = r[4].as_real(0.0), informado = r[5].as_real(0.0);
        sessoes.push_back({QString::number(r[0].as_int()), texto(r[1]), texto(r[2]).left(10),
            duas_casas(r[3].as_real()), duas_casas(esperado), duas_casas(informado), duas_casas(informado - esperado)});
    }
    elements.push_back(tabela(std::move(sessoes), {15, 35, 30, 25, 25, 25, 25}, get_default_table_style()));
    elements.push_back(PdfSpacer{pdf_mm(10), 1});
    // Without sessions there are no movements to look up, so the second section is left out
    // together with its heading; the session table above is printed with only its column titles.
    if (ids.isEmpty())
        return;

    elements.push_back(paragrafo(QStringLiteral("Detalhamento de Sangrias e Suprimentos"), styles, "Heading2"));
    std::vector<std::vector<QString>> movs{{QStringLiteral("Tipo"), QStringLiteral("Valor"),
        QStringLiteral("Data/Hora"), QStringLiteral("Autorizou"), QStringLiteral("Motivo")}};
    // The list holds only the integer ids read above.
    for (const Row& r : cursor.query("SELECT m.tipo, m.valor, m.motivo, strftime('%d/%m %H:%M', m.data_movimentacao), "
                                     "COALESCE(u.nome, 'Admin') FROM caixa_movimentacoes m "
                                     "LEFT JOIN usuarios u ON m.usuario_autorizou_id = u.id "
                                     "WHERE m.sessao_id IN ("
                                     + ids.join(QLatin1Char(',')).toStdString() + ") ORDER BY m.data_movimentacao ASC"))
        movs.push_back({texto(r[0]), dinheiro(r[1]), texto(r[3]), texto(r[4]), texto(r[2])});
    if (movs.size() > 1)
        elements.push_back(tabela(std::move(movs), {30, 30, 35, 30, 80}, get_default_table_style()));
    else
        elements.push_back(paragrafo(
            QString::fromUtf8("Nenhuma movimentação extra (sangria/suprimento) no período."), styles, "Normal"));
}

// Runs one export from start to end: check the type, connect, gather the elements in page order,
// then lay them out in a single build. Failures caught here come back with ok left false and the
// reason in mensagem, so callers must look at ok before using caminho.
ResultadoExportacao RelatoriosController::_gerar_pdf_interno(
    const QString& tipo_relatorio, const QDateTime& data_inicio, const QDateTime& data_fim, bool paisagem)
{
    ResultadoExportacao r;
    // This lookup both validates the type and supplies its part of the file name. It comes first,
    // so an unknown type returns before a connection is opened.
    const auto radical = radical_arquivo(tipo_relatorio);
    if (!radical) {
        r.mensagem = QStringLiteral("Tipo de relatório desconhecido.");
        return r;
    }
    // Declared outside the try blocks so that the close at the end can reach it after success and
    // after failure.
    std::shared_ptr<Connection> conn;
    try {
        conn = db->connect();
    } catch (const std::exception& e) {
        console_out(std::string(e.what()));
        r.mensagem = QStringLiteral("Erro ao gerar PDF: ") + QString::fromStdString(e.what());
        return r;
    }
    try {
        const std::string i = texto_sql(data_inicio), f = texto_sql(data_fim);
        // Taken once, so the file name and the "today" of the overdue list come from the same
        // instant even if midnight passes during the export. An export on 5 March 2024 at 14:07
        // gets a name ending in "_05032024_1407.pdf".
        const QDateTime inicio_exportacao = agora();
        const QString nome = QStringLiteral("Relatorio_") + *radical + QLatin1Char('_')
                             + inicio_exportacao.toString(QStringLiteral("ddMMyyyy_HHmm")) + QStringLiteral(".pdf");
        const QString pasta = pasta_saida();
        // The empty test is needed on its own: QDir takes an empty path as the current directory,
        // which exists, and the file would land there.
        if (pasta.isEmpty() || !QDir(pasta).exists())
            throw std::runtime_error("a pasta de destino não existe: " + pasta.toStdString());
        const QString caminho = QDir(pasta).filePath(nome);
        // Any type with "Caixa" in its name is landscape whatever the caller asked. Its movements
        // table is 205 mm wide, almost the full 210 mm of an upright A4 sheet.
        const bool deitado = paisagem || tipo_relatorio.contains(QLatin1String("Caixa"));
        PdfDocument doc(
            caminho, PdfPageTemplate::a4(deitado ? QPageLayout::Landscape : QPageLayout::Portrait, pdf_mm(10)));
        const PdfStyleSheet styles = PdfStyleSheet::standard();
        PdfStory elements;
        // A logo function in the options replaces the settings entirely: if it returns an empty
        // path the report has no logo, and logo_padrao is not asked.
        const QString logo = options_.logo ? options_.logo() : logo_padrao();
        if (!logo.isEmpty())
            elements.push_back(PdfImage{logo, pdf_mm(15), PdfAlign::Left, pdf_mm(3)});
        elements.push_back(paragrafo(QString::fromUtf8("Relatório: ") + tipo_relatorio, styles, "Heading1"));
        // These two reports query without dates, so a period line would suggest a filter that was
        // not applied.
        if (tipo_relatorio != QLatin1String("Estoque Completo")
            && tipo_relatorio != QLatin1String("Lista de Fornecedores"))
            elements.push_back(
                paragrafo(QString::fromUtf8("Período: ") + data_inicio.toString(QStringLiteral("dd/MM/yyyy"))
                              + QStringLiteral(" a ") + data_fim.toString(QStringLiteral("dd/MM/yyyy")),
                    styles, "Normal"));
        elements.push_back(PdfSpacer{pdf_mm(10), 0});
        // Year first and zero-padded, because the overdue query compares it with stored dates as
        // text.
        const std::string hoje = inicio_exportacao.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();

        // The names must match exactly, accents included, and there is no final else: a type that
        // radical_arquivo accepts but this chain lacks would give a PDF with title and footer
        // only. A new type therefore needs a branch here as well. The accented name is compared
        // through fromUtf8, since Latin-1 would read its accented letter as two characters.
        if (tipo_relatorio == QLatin1String("Gerencial (Completo)")) {
            _gerar_conteudo_kpi(*conn, elements, styles, i, f);
            elements.push_back(PdfSpacer{pdf_mm(5), 0});
            _gerar_conteudo_vendas(*conn, elements, styles, i, f, true);
            elements.push_back(PdfSpacer{pdf_mm(5), 0});
            _gerar_conteudo_clientes_completo(*conn, elements, styles, i, f, hoje);
        } else if (tipo_relatorio == QLatin1String("Vendas Detalhadas")) {
            _gerar_conteudo_vendas(*conn, elements, styles, i, f, false);
        } else if (tipo_relatorio == QLatin1String("Estoque Completo")) {
            _gerar_conteudo_estoque(*conn, elements, styles);
        } else if (tipo_relatorio == QString::fromUtf8("Clientes e Dívidas")) {
            _gerar_conteudo_clientes_completo(*conn, elements, styles, i, f, hoje);
        } else if (tipo_relatorio == QLatin1String("Movimento de Caixa (Auditoria)")) {
            _gerar_conteudo_caixa_auditoria(*conn, elements, styles, i, f);
        } else if (tipo_relatorio == QLatin1String("Lista de Fornecedores")) {
            _gerar_conteudo_fornecedores(*conn, elements, styles);
        }

        elements.push_back(PdfSpacer{pdf_mm(15), 0});
        elements.push_back(paragrafo(QStringLiteral("Gerado automaticamente em: ")
                                         + agora().toString(QString::fromUtf8("dd/MM/yyyy 'às' HH:mm")),
            styles, "Normal"));
        // An error in a query or a value leaves the block before this call, so no half-filled
        // story is laid out. Success is recorded only after build has returned.
        doc.build(elements);
        r.ok = true;
        r.caminho = caminho;
        r.mensagem = QStringLiteral("PDF gerado com sucesso!\nSalvo em: ") + nome;
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(erro);
        // Starts again from an empty result, so nothing set before the error can reach the caller
        // next to the error message.
        r = ResultadoExportacao{};
        r.mensagem = QStringLiteral("Erro ao gerar PDF: ") + erro;
    }
    // Reached after both outcomes, because the handler above does not rethrow. The result is
    // already settled by now and closing does not touch it.
    guarded("Erro ao gerar PDF: ", [&] { conn->close(); });
    return r;
}

} // namespace pdv
