// The dashboard figures, the full product ranking and a customer's details.
#include "reports/relatorios_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/settings.h"
#include "core/values.h"
#include "database/connection.h"
#include "reports/report_text.h"

#include <QStringList>

#include <stdexcept>

namespace pdv {

using namespace relatorios;

namespace {

// Sales that count in sums, counts, averages and rankings: cancelled ones are left out.
constexpr const char* kVendaValida = " AND v.status IS NOT 'CANCELADA' ";

QString texto(const Value& v)
{
    return QString::fromStdString(v.as_text());
}

QVariant bruto(const Value& v)
{
    if (v.is_int())
        return QVariant::fromValue<qlonglong>(v.as_int());
    if (v.is_real())
        return v.as_real();
    if (v.is_null())
        return QVariant();
    return texto(v);
}

QVariantMap entrada(const QString& label, const Value& value, const QString& display)
{
    QVariantMap m;
    m.insert(QStringLiteral("label"), label);
    m.insert(QStringLiteral("value"), bruto(value));
    m.insert(QStringLiteral("displayValue"), display);
    return m;
}

QVariantMap entrada_cliente(const Value& id, const QString& label, const Value& value, const QString& display)
{
    QVariantMap m = entrada(label, value, display);
    m.insert(QStringLiteral("id"), QVariant::fromValue<qlonglong>(id.as_int()));
    return m;
}

QString dia_semana(const Value& v)
{
    static const char* const nomes[] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"};
    const auto n = text_to_int(v.as_text());
    if (!n || *n < 0 || *n > 6)
        throw std::runtime_error("dia da semana inválido: " + v.as_text());
    return QString::fromUtf8(nomes[*n]);
}

// `estoque_limite` of the main store: an integer, or a text holding one; default 10.
long long limite_estoque_baixo()
{
    const auto s = open_main_settings();
    const QVariant v = s->value(QStringLiteral("estoque_limite"), 10);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        break;
    }
    const QString t = v.toString();
    const auto n = text_to_int(t.toStdString());
    if (!n)
        throw std::runtime_error(
            "limite de estoque baixo inválido nas configurações (estoque_limite = '" + t.toStdString() + "')");
    return *n;
}

} // namespace

void RelatoriosController::carregar_dashboard(const QString& periodo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro Dashboard: ", [&] { conn = db->connect(); }))
        return;
    try {
        const auto [inicio, fim] = get_datas_periodo(periodo);
        const std::string i = texto_sql(inicio), f = texto_sql(fim);
        const Params periodo_params{i, f};

        // Totals.
        const auto tot = conn->query_one(std::string("SELECT COUNT(v.id), SUM(v.total) FROM vendas v "
                                                     "WHERE v.data_venda BETWEEN ? AND ?")
                                             + kVendaValida,
            periodo_params);
        const long long vendas = tot ? (*tot)[0].as_int() : 0;
        double faturamento = tot ? (*tot)[1].as_real(0.0) : 0.0;
        if (faturamento == 0.0)
            faturamento = 0.0;
        QVariantMap cards;
        cards.insert(QStringLiteral("faturamento"), faturamento);
        cards.insert(QStringLiteral("vendas"), QVariant::fromValue<qlonglong>(vendas));
        cards.insert(QStringLiteral("ticket_medio"), vendas > 0 ? faturamento / double(vendas) : 0.0);

        QVariantList pagamentos;
        for (const Row& r : conn->query(std::string("SELECT p.tipo, SUM(p.valor) as total FROM pagamentos p "
                                                    "JOIN vendas v ON p.venda_id = v.id "
                                                    "WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida + "GROUP BY p.tipo ORDER BY total DESC",
                 periodo_params))
            pagamentos << entrada(texto(r[0]), r[1], dinheiro(r[1]));

        // Summed per product first, then per name: the same figures, without sorting every
        // sale line by its product's name.
        QVariantList top_faturamento;
        for (const Row& r : conn->query(std::string("SELECT p.nome, SUM(t.total) as total FROM "
                                                    "(SELECT iv.produto_id, SUM(iv.subtotal) as total "
                                                    "FROM itens_venda iv JOIN vendas v ON iv.venda_id = v.id "
                                                    "WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida
                                            + "GROUP BY iv.produto_id) t JOIN produtos p ON t.produto_id = p.id "
                                              "GROUP BY p.nome ORDER BY total DESC LIMIT 5",
                 periodo_params))
            top_faturamento << entrada(texto(r[0]), r[1], dinheiro(r[1]));

        // Stored times are local: the hour and the weekday are read from the text as it stands.
        QVariantList vendas_hora;
        for (const Row& r : conn->query(std::string("SELECT strftime('%H', v.data_venda) as hora, COUNT(*) as qtd "
                                                    "FROM vendas v WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida + "GROUP BY hora ORDER BY hora",
                 periodo_params))
            vendas_hora << entrada(texto(r[0]) + QStringLiteral("h"), r[1], texto(r[1]));

        // Counted per day first, then per weekday of each day.
        QVariantList vendas_semana;
        for (const Row& r :
            conn->query(std::string("SELECT strftime('%w', d.dia) as dia_semana, SUM(d.qtd) as qtd FROM "
                                    "(SELECT substr(v.data_venda, 1, 10) as dia, COUNT(*) as qtd "
                                    "FROM vendas v WHERE v.data_venda BETWEEN ? AND ?")
                            + kVendaValida + "GROUP BY dia) d GROUP BY dia_semana ORDER BY dia_semana",
                periodo_params))
            vendas_semana << entrada(dia_semana(r[0]), r[1], texto(r[1]));

        const long long limite = limite_estoque_baixo();
        QVariantList estoque_baixo;
        for (const Row& r : conn->query("SELECT nome, estoque FROM produtos WHERE estoque < ? "
                                        "AND tipo = 'PRODUTO' ORDER BY estoque ASC LIMIT 5",
                 {limite}))
            estoque_baixo << entrada(texto(r[0]), r[1], estoque_texto(r[1]) + QStringLiteral(" un"));

        QVariantList top_clientes;
        for (const Row& r : conn->query(std::string("SELECT c.nome, SUM(v.total) FROM vendas v "
                                                    "JOIN clientes c ON v.cliente_id = c.id "
                                                    "WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida + "GROUP BY c.nome ORDER BY SUM(v.total) DESC LIMIT 5",
                 periodo_params))
            top_clientes << entrada(texto(r[0]), r[1], dinheiro(r[1]));

        QVariantList top_devedores;
        for (const Row& r :
            conn->query("SELECT id, nome, saldo FROM clientes WHERE saldo < -0.01 ORDER BY saldo ASC LIMIT 5"))
            top_devedores << entrada_cliente(r[0], texto(r[1]), r[2], dinheiro(r[2]));

        const std::string hoje = agora().date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        QVariantList top_atrasados;
        for (const Row& r : conn->query("SELECT c.id, c.nome, c.saldo, MIN(h.data_vencimento) as vencimento "
                                        "FROM clientes c JOIN historico_financeiro h ON c.id = h.cliente_id "
                                        "WHERE c.saldo < -0.01 AND h.tipo = 'DEBITO' "
                                        "AND h.data_vencimento IS NOT NULL AND h.data_vencimento < ? "
                                        "GROUP BY c.id ORDER BY vencimento ASC LIMIT 5",
                 {hoje})) {
            const QString venc = texto(r[3]);
            const auto d = ler_data_iso(venc);
            const QString label = texto(r[1]) + QStringLiteral(" (Venc: ")
                                  + (d ? d->toString(QStringLiteral("dd/MM/yyyy")) : venc) + QStringLiteral(")");
            top_atrasados << entrada_cliente(r[0], label, r[2], dinheiro(r[2]));
        }

        // The operator list has a guard of its own: its failure leaves it empty.
        QVariantList top_operadores;
        try {
            for (const Row& r : conn->query(std::string("SELECT COALESCE(u.nome, 'Sistema'), SUM(v.total) "
                                                        "FROM vendas v LEFT JOIN usuarios u ON v.operador_id = u.id "
                                                        "WHERE v.data_venda BETWEEN ? AND ?")
                                                + kVendaValida + "GROUP BY u.nome ORDER BY SUM(v.total) DESC LIMIT 5",
                     periodo_params))
                top_operadores << entrada(texto(r[0]), r[1], dinheiro(r[1]));
        } catch (const std::exception&) {
            top_operadores.clear();
        }

        QVariantList top_forn_qtd;
        for (const Row& r : conn->query("SELECT f.nome_fantasia, COUNT(p.id) as qtd_itens FROM produtos p "
                                        "JOIN fornecedores f ON p.fornecedor_id = f.id "
                                        "GROUP BY f.nome_fantasia ORDER BY qtd_itens DESC LIMIT 5"))
            top_forn_qtd << entrada(texto(r[0]), r[1], texto(r[1]) + QStringLiteral(" itens"));

        QVariantList top_forn_valor;
        for (const Row& r : conn->query("SELECT f.nome_fantasia, SUM(p.estoque * p.custo) as valor_total "
                                        "FROM produtos p JOIN fornecedores f ON p.fornecedor_id = f.id "
                                        "WHERE p.tipo = 'PRODUTO' GROUP BY f.nome_fantasia "
                                        "ORDER BY valor_total DESC LIMIT 5"))
            top_forn_valor << entrada(texto(r[0]), r[1], dinheiro(r[1]));

        QVariantMap dados;
        dados.insert(QStringLiteral("cards"), cards);
        dados.insert(QStringLiteral("pagamentos"), pagamentos);
        dados.insert(QStringLiteral("top_faturamento"), top_faturamento);
        dados.insert(QStringLiteral("vendas_hora"), vendas_hora);
        dados.insert(QStringLiteral("vendas_semana"), vendas_semana);
        dados.insert(QStringLiteral("estoque_baixo"), estoque_baixo);
        dados.insert(QStringLiteral("top_clientes"), top_clientes);
        dados.insert(QStringLiteral("top_devedores"), top_devedores);
        dados.insert(QStringLiteral("top_atrasados"), top_atrasados);
        dados.insert(QStringLiteral("top_operadores"), top_operadores);
        dados.insert(QStringLiteral("top_forn_qtd"), top_forn_qtd);
        dados.insert(QStringLiteral("top_forn_valor"), top_forn_valor);
        emit dadosDashboardAtualizados(dados);
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        guarded("Erro Dashboard: ", [&] {
            console_out(QStringLiteral("Erro Dashboard: ") + erro);
            emit erroOcorrido(erro);
        });
    }
    guarded("Erro Dashboard: ", [&] { conn->close(); });
}

void RelatoriosController::carregar_ranking_completo(const QString& periodo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro ao carregar ranking: ", [&] { conn = db->connect(); }))
        return;
    guarded("Erro ao carregar ranking: ", [&] {
        const auto [inicio, fim] = get_datas_periodo(periodo);
        QVariantList lista;
        for (const Row& r : conn->query(std::string("SELECT p.nome, SUM(iv.quantidade), SUM(iv.subtotal) "
                                                    "FROM itens_venda iv JOIN vendas v ON iv.venda_id = v.id "
                                                    "JOIN produtos p ON iv.produto_id = p.id "
                                                    "WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida + "GROUP BY p.nome ORDER BY SUM(iv.subtotal) DESC",
                 {texto_sql(inicio), texto_sql(fim)})) {
            QVariantMap m;
            m.insert(QStringLiteral("produto"), texto(r[0]));
            // Figures for display: a sum of fractions carries binary noise.
            m.insert(QStringLiteral("qtd"), r[1].is_real() ? QVariant(arredondado(r[1].as_real(), 3)) : bruto(r[1]));
            m.insert(QStringLiteral("total"), r[2].is_null() ? QVariant() : QVariant(arredondado(r[2].as_real(), 2)));
            lista << m;
        }
        emit rankingExpandidoCarregado(lista);
    });
    guarded("Erro ao carregar ranking: ", [&] { conn->close(); });
}

void RelatoriosController::buscar_detalhes_cliente(int cliente_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro ao buscar detalhes: ", [&] { conn = db->connect(); }))
        return;
    try {
        const auto cliente =
            conn->query_one("SELECT nome, telefone, cpf, saldo FROM clientes WHERE id=?", {cliente_id});

        QStringList compras;
        for (const Row& r : conn->query("SELECT total, strftime('%d/%m/%Y', data_venda), status FROM vendas "
                                        "WHERE cliente_id=? ORDER BY data_venda DESC LIMIT 3",
                 {cliente_id})) {
            QString linha = QStringLiteral("- ") + texto(r[1]) + QStringLiteral(": ") + dinheiro(r[0]);
            if (r[2].as_text() == "CANCELADA")
                linha += QStringLiteral(" (CANCELADA)");
            compras << linha;
        }

        const std::string hoje = agora().date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        QStringList vencidos;
        for (const Row& r : conn->query("SELECT valor, strftime('%d/%m/%Y', data_vencimento), descricao, "
                                        "data_vencimento FROM historico_financeiro "
                                        "WHERE cliente_id=? AND tipo='DEBITO' AND data_vencimento < ? "
                                        "ORDER BY data_vencimento ASC",
                 {cliente_id, hoje}))
            vencidos << QStringLiteral("- ") + (r[1].is_null() ? texto(r[3]) : texto(r[1])) + QStringLiteral(": ")
                            + dinheiro(r[0]) + QStringLiteral(" (") + texto(r[2]) + QStringLiteral(")");

        if (!cliente)
            throw std::runtime_error("cliente não encontrado.");
        const Row& c = *cliente;
        auto ou_nd = [](const Value& v) {
            const QString t = QString::fromStdString(v.as_text());
            return t.isEmpty() ? QStringLiteral("N/D") : t;
        };
        QVariantMap m;
        m.insert(QStringLiteral("nome"), texto(c[0]));
        m.insert(QStringLiteral("contato"),
            QStringLiteral("Tel: ") + ou_nd(c[1]) + QStringLiteral(" | CPF: ") + ou_nd(c[2]));
        m.insert(QStringLiteral("saldo"), dinheiro(c[3].is_null() ? Value(0.0) : c[3]));
        m.insert(QStringLiteral("historico"),
            compras.isEmpty() ? QStringLiteral("Nenhuma compra recente.") : compras.join(QLatin1Char('\n')));
        m.insert(QStringLiteral("vencidos"), vencidos.isEmpty() ? QStringLiteral("Nenhuma conta vencida encontrada.")
                                                                : vencidos.join(QLatin1Char('\n')));
        emit detalhesClienteCarregado(m);
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        guarded("Erro ao buscar detalhes: ",
            [&] { emit erroOcorrido(QStringLiteral("Erro ao buscar detalhes: ") + erro); });
    }
    guarded("Erro ao buscar detalhes: ", [&] { conn->close(); });
}

} // namespace pdv
