// FINALIZE_SALE and CANCEL_SALE: a terminal's sale booked as the station's own counter books it
// (real quantities, store credit and debt with their ledger rows), and its cancellation.
#include "processor/write_handlers.h"

#include "core/values.h"
#include "database/connection.h"
#include "processor/payload.h"
#include "processor/shared_settings.h"
#include "processor/write_support.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <vector>

namespace pdv {
namespace {

namespace ws = write_support;

constexpr const char* kCrediario = "Crediário / A Prazo";
constexpr const char* kCreditoLoja = "Crédito Loja";
// Ends the refusal of a store-credit sale beyond the balance or limit; the sale sent again with
// `confirmar_credito` true is booked.
constexpr const char* kConfirmarCredito = "Finalize de novo para aceitar assim mesmo.";

struct SaleItem {
    long long produto_id = 0;
    double quantidade = 0.0;
    double preco_unitario = 0.0;
    double subtotal = 0.0;
};

struct SalePayment {
    std::string tipo;
    double valor = 0.0;
    const Json* taxa = nullptr; // taxa_adicional, read only where it counts
};

const Json& list_member(const Json& p, const char* key)
{
    static const Json empty = Json::array();
    const Json* v = payload::find(p, key);
    if (!v || v->is_null())
        return empty;
    if (!v->is_array())
        throw Refusal(std::string("Valor inválido para ") + key + ": deve ser uma lista.");
    return *v;
}

// The customer named by the sale: by `cpf` when given, else by `cliente_id`; a given `nome` must
// match the resolved customer's. None when the sale names no customer.
std::optional<long long> resolve_customer(Connection& conn, const Json& p)
{
    static const char* kNotFound = "Cliente não encontrado na estação principal.";
    std::optional<Row> row;
    if (payload::is_set(p, "cpf")) {
        const std::string cpf = ws::trimmed(ws::text_value(*payload::find(p, "cpf"), "cpf"));
        row = conn.query_one("SELECT id, nome FROM clientes WHERE cpf_chave(cpf) = cpf_chave(?) LIMIT 1", {cpf});
        if (!row)
            throw Refusal(kNotFound);
    } else {
        auto id = payload::optional_int(p, "cliente_id");
        if (!id || *id <= 0)
            return std::nullopt;
        row = conn.query_one("SELECT id, nome FROM clientes WHERE id = ?", {*id});
        if (!row)
            throw Refusal(kNotFound);
    }
    if (payload::is_set(p, "nome")) {
        const QString sent = QString::fromStdString(ws::text_value(*payload::find(p, "nome"), "nome")).trimmed();
        const QString stored = QString::fromStdString((*row)[1].as_text()).trimmed();
        if (sent.compare(stored, Qt::CaseInsensitive) != 0)
            throw Refusal(kNotFound);
    }
    return (*row)[0].as_int();
}

// The cash-control switch as stored: a boolean, or the text "true"/"false".
bool truth(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).trimmed().toLower() == QStringLiteral("true");
    return false;
}

// "R$ 1.234,50", as the counter's screens write amounts.
std::string reais(double v)
{
    return "R$ " + QLocale(QLocale::Portuguese, QLocale::Brazil).toString(round_to(v, 2), 'f', 2).toStdString();
}

// The counter's store-credit alert for these payments against the customer's balance and limit
// (empty when none): "Crédito Loja" beyond the balance, a debt beyond the limit.
std::string credit_alert(Connection& conn, long long cliente, const std::vector<SalePayment>& payments)
{
    double uso_credito = 0.0;
    double uso_total = 0.0;
    for (const SalePayment& pay : payments) {
        if (pay.tipo == kCreditoLoja)
            uso_credito += pay.valor;
        if (pay.tipo == kCreditoLoja || pay.tipo == kCrediario)
            uso_total += pay.valor;
    }
    if (uso_total <= 0.0)
        return {};
    const auto row =
        conn.query_one("SELECT COALESCE(saldo, 0), COALESCE(limite, 0) FROM clientes WHERE id = ?", {cliente});
    const double saldo = row ? (*row)[0].as_real(0.0) : 0.0;
    const double limite = row ? (*row)[1].as_real(0.0) : 0.0;
    auto centavos = [](double v) { return std::llround(v * 100); };
    std::string alerta;
    if (uso_credito > 0.0 && centavos(uso_credito) > centavos(saldo))
        alerta = "Crédito Loja de " + reais(uso_credito) + " passa do saldo do cliente (" + reais(saldo) + ").";
    const long long divida = centavos(uso_total) - centavos(saldo);
    if (divida > 0 && divida > centavos(limite)) {
        alerta += std::string(alerta.empty() ? "" : " ") + "A dívida do cliente ficaria em " + reais(divida / 100.0)
                  + ", acima do limite de " + reais(limite) + ".";
    }
    return alerta;
}

void require_price(double v, const std::string& produto)
{
    if (!(v >= 0.0) || !std::isfinite(v))
        throw Refusal("Preço inválido para o produto ID " + produto + ".");
}

HandlerResult finalize_sale(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;

    const Json& itens = list_member(p, "itens");
    const Json& pagamentos = list_member(p, "pagamentos");
    const double total = payload::real_or(p, "total", 0.0);
    const double desconto = payload::real_or(p, "desconto", 0.0);
    const std::optional<long long> operador = ws::operator_id(ctx, "operador_id");

    if (itens.empty())
        throw Refusal("A venda deve ter pelo menos 1 item.");
    if (!(total > 0.0))
        throw Refusal("Total da venda inválido.");

    // Check pass, before anything is written: every product is found among the active ones (in
    // list order), then every value converts and the sale has something to sell at sound prices.
    std::vector<SaleItem> items;
    std::vector<std::string> shown_ids;
    for (const Json& it : itens) {
        if (!it.is_object())
            throw Refusal("Item da venda inválido.");
        const Json* pid = payload::find(it, "produto_id");
        if (!pid || pid->is_null())
            throw Refusal("Item da venda sem produto_id.");
        const std::string shown_id = value_text(*pid);
        // Looked up as sent: an id that names no active product, 2.5 or "abc" included, is not found.
        SaleItem item;
        if (!conn.query_one("SELECT id FROM produtos WHERE id = ? AND ativo = 1", {ws::as_sent(*pid, "produto_id")}))
            throw Refusal("Produto ID " + shown_id + " não encontrado.");
        item.produto_id = payload::int_value(*pid, "produto_id");
        items.push_back(item);
        shown_ids.push_back(shown_id);
    }
    bool any_quantity = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& it = itens[i];
        SaleItem& item = items[i];
        item.quantidade = payload::require_real(it, "quantidade");
        item.preco_unitario = payload::require_real(it, "preco_unitario");
        item.subtotal = payload::require_real(it, "subtotal");
        require_price(item.preco_unitario, shown_ids[i]);
        require_price(item.subtotal, shown_ids[i]);
        any_quantity = any_quantity || item.quantidade > 0.0;
    }
    if (!any_quantity)
        throw Refusal("A venda deve ter pelo menos 1 item.");
    // Every line sells something at a price: a negative quantity would raise the stock, a free or
    // negative price hide money.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(items[i].quantidade > 0.0) || !std::isfinite(items[i].quantidade))
            throw Refusal("Quantidade inválida para o produto ID " + shown_ids[i] + ".");
        if (!(items[i].preco_unitario > 0.0))
            throw Refusal("Preço inválido para o produto ID " + shown_ids[i] + ".");
    }
    if (!std::isfinite(total) || !std::isfinite(desconto) || desconto < 0.0)
        throw Refusal("Total da venda inválido.");

    std::vector<SalePayment> payments;
    for (const Json& pg : pagamentos) {
        if (!pg.is_object())
            throw Refusal("Pagamento da venda inválido.");
        const Json* tipo = payload::find(pg, "tipo");
        if (!tipo)
            throw Refusal("Campo obrigatório ausente: tipo.");
        SalePayment pay;
        pay.tipo = ws::text_value(*tipo, "tipo");
        pay.valor = payload::require_real(pg, "valor");
        pay.taxa = payload::find(pg, "taxa_adicional");
        if (pay.tipo.empty() || pay.valor == 0.0)
            continue; // not booked, as at the station's own counter
        // A negative payment would hide a till shortage.
        if (!(pay.valor > 0.0) || !std::isfinite(pay.valor))
            throw Refusal("Valor de pagamento inválido: " + pay.tipo + ".");
        if (pay.tipo == kCrediario && pay.taxa) {
            const double taxa = payload::real_value(*pay.taxa, "taxa_adicional");
            if (!(taxa >= 0.0) || !std::isfinite(taxa))
                throw Refusal("Taxa adicional inválida.");
        }
        payments.push_back(pay);
    }

    // With cash control on, a sale needs an open cash session, as at the station's own counter.
    if (truth(ctx.settings.get("modo_caixa_ativo", false))
        && !conn.query_one("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO' LIMIT 1"))
        throw Refusal("Abra o caixa antes de vender.");

    const std::optional<long long> cliente = resolve_customer(conn, p);
    for (const SalePayment& pay : payments)
        if (!cliente && (pay.tipo == kCrediario || pay.tipo == kCreditoLoja))
            throw Refusal("O pagamento em " + pay.tipo + " exige um cliente.");
    // The customer's ledger is this station's (a terminal's copy is not where debts are booked):
    // store credit beyond the balance, or a debt beyond the limit, is refused with the counter's
    // alert until the cashier finishes the sale again to accept it.
    if (cliente && !truth(payload::find(p, "confirmar_credito") ? *payload::find(p, "confirmar_credito") : Json()))
        if (const std::string alerta = credit_alert(conn, *cliente, payments); !alerta.empty())
            throw Refusal(alerta + " " + kConfirmarCredito);
    const std::string agora = ws::local_now(conn);

    conn.execute("INSERT INTO vendas (total, desconto, data_venda, cliente_id, operador_id) "
                 "VALUES (?, ?, ?, ?, ?)",
        {total, desconto, agora, Value(cliente), Value(operador)});
    const long long venda_id = conn.last_insert_id();
    const std::string venda_txt = std::to_string(venda_id);

    for (const SaleItem& item : items) {
        conn.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) "
                     "VALUES (?, ?, ?, ?, ?)",
            {venda_id, item.produto_id, item.quantidade, item.preco_unitario, item.subtotal});
        conn.execute("UPDATE produtos SET estoque = ROUND(estoque - ?, 4) WHERE id = ? AND tipo = 'PRODUTO'",
            {item.quantidade, item.produto_id});
    }

    for (const SalePayment& pay : payments) {
        conn.execute(
            "INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)", {venda_id, pay.tipo, pay.valor});
        if (!cliente)
            continue;
        if (pay.tipo == kCrediario) {
            // The fee of an instalment sale counts only here, as at the station's own counter.
            const double taxa = pay.taxa ? payload::real_value(*pay.taxa, "taxa_adicional") : 0.0;
            const double divida = round2(pay.valor + taxa);
            std::string descricao = "Compra no Crediário (Venda #" + venda_txt + ")";
            if (taxa > 0.0)
                descricao += " - Tabela de Crediário (+R$ " + ws::money(taxa) + ")";
            conn.execute(
                "UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) - ?, 2) WHERE id = ?", {divida, *cliente});
            conn.execute("INSERT INTO historico_financeiro "
                         "(cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
                         "VALUES (?, ?, 'DEBITO', ?, ?, date('now', 'localtime', '+30 days'))",
                {*cliente, agora, divida, descricao});
            if (taxa > 0.0) {
                conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id) "
                             "VALUES (?, 'VENDA_FIADO_CREDIARIO', ?, ?, ?)",
                    {agora,
                        "Venda #" + venda_txt + " gerou venda a prazo com taxa de R$ " + ws::money(taxa)
                            + ". Total da dívida inserida: R$ " + ws::money(divida),
                        taxa, Value(operador)});
            }
        } else if (pay.tipo == kCreditoLoja) {
            conn.execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) - ?, 2) WHERE id = ?",
                {round2(pay.valor), *cliente});
            conn.execute("INSERT INTO historico_financeiro "
                         "(cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
                         "VALUES (?, ?, 'DEBITO', ?, ?, NULL)",
                {*cliente, agora, round2(pay.valor), "Uso de Crédito (Venda #" + venda_txt + ")"});
        }
    }

    HandlerResult r;
    r.message = "Venda finalizada com sucesso.";
    r.data["venda_id"] = venda_id;
    r.data["total"] = total;
    return r;
}

HandlerResult cancel_sale(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const long long venda_id = payload::int_or(ctx.payload, "venda_id", 0);
    if (venda_id == 0)
        throw Refusal("venda_id é obrigatório.");
    const std::string venda_txt = std::to_string(venda_id);

    auto sale = conn.query_one("SELECT id, status, cliente_id FROM vendas WHERE id = ?", {venda_id});
    if (!sale)
        throw Refusal("Venda " + venda_txt + " não encontrada.");
    if ((*sale)[1].as_text() == "CANCELADA")
        throw Refusal("Venda #" + venda_txt + " já está cancelada.");

    for (const Row& it : conn.query("SELECT produto_id, quantidade FROM itens_venda WHERE venda_id = ?", {venda_id})) {
        conn.execute("UPDATE produtos SET estoque = ROUND(estoque + ?, 4) WHERE id = ? AND tipo = 'PRODUTO'",
            {it[1].as_real(), it[0]});
    }

    // Store credit and debt that the sale booked go back to the customer, with a ledger entry each.
    if (!(*sale)[2].is_null()) {
        const Value cliente = (*sale)[2];
        const std::string credito = "Uso de Crédito (Venda #" + venda_txt + ")";
        const std::string crediario = "Compra no Crediário (Venda #" + venda_txt + ")";
        const std::string crediario_taxa = crediario + " - ";
        const auto debitos =
            conn.query("SELECT id, valor, descricao FROM historico_financeiro "
                       "WHERE cliente_id = ? AND tipo = 'DEBITO' "
                       "AND (descricao = ? OR descricao = ? OR substr(descricao, 1, length(?)) = ?) ORDER BY id",
                {cliente, credito, crediario, crediario_taxa, crediario_taxa});
        const std::string agora = debitos.empty() ? std::string() : ws::local_now(conn);
        for (const Row& d : debitos) {
            const double valor = d[1].as_real();
            conn.execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) + ?, 2) WHERE id = ?", {valor, cliente});
            conn.execute("INSERT INTO historico_financeiro "
                         "(cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
                         "VALUES (?, ?, 'CREDITO', ?, ?, NULL)",
                {cliente, agora, valor, "Estorno: " + d[2].as_text() + " - venda cancelada"});
        }
    }

    conn.execute("UPDATE vendas SET status = 'CANCELADA', cancelada = 1 WHERE id = ?", {venda_id});

    HandlerResult r;
    r.message = "Venda #" + venda_txt + " cancelada. Estoque revertido.";
    r.data["venda_id"] = venda_id;
    return r;
}

} // namespace

void register_sale_writes(HandlerTable& table)
{
    table.add_write("FINALIZE_SALE", finalize_sale);
    table.add_write("CANCEL_SALE", cancel_sale, /*principal_ui_only=*/true);
}

} // namespace pdv
