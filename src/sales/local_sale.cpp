/*
 * Turns a cart and its payment list into the rows of one sale. LocalSale::registrar first converts
 * the loose maps into typed lines and payments, then checks products and customer, and then has
 * registrar_ou_desfazer do the writing. That helper neither commits nor rolls back; registrar does
 * both, so the sale, stock, payments and customer balance stand or fall together. Refusals are
 * thrown before the first write.
 */
#include "sales/local_sale.h"

#include "core/values.h"
#include "database/connection.h"
#include "documents/text_receipt.h"
#include "sales/sale_check.h"

#include <QVariantMap>
#include <vector>

namespace pdv {
namespace {

struct Linha {
    long long produto_id = 0;
    double qtd = 0;
    double valor = 0;
};

struct Pagamento {
    std::string tipo;
    double valor = 0;
    double taxa = 0;
};

std::string money(double v)
{
    return text_receipt::numero2(v).toStdString();
}

// The generated sale id goes back through venda_id, and the item and payment rows refer to it. An
// exception from any statement is left to the caller, which rolls back.
void registrar_ou_desfazer(Connection& conn, const std::vector<Linha>& linhas, const std::vector<Pagamento>& pagamentos,
    double total, double desconto, const Value& cliente, const Value& operador, const std::string& agora,
    const std::string& vencimento, long long& venda_id)
{
    conn.execute("INSERT INTO vendas (total, desconto, data_venda, cliente_id, operador_id) VALUES (?, ?, ?, ?, ?)",
        {total, desconto, agora, cliente, operador});
    // Must be read straight after the sale's INSERT, because the item inserts below would change
    // the last id.
    venda_id = conn.last_insert_id();
    const std::string venda = std::to_string(venda_id);
    for (const Linha& l : linhas) {
        // The subtotal keeps four decimals because quantities can be fractional: 0.335 at 12.50
        // gives 4.1875.
        conn.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) "
                     "VALUES (?, ?, ?, ?, ?)",
            {venda_id, l.produto_id, l.qtd, l.valor, round_to(l.qtd * l.valor, 4)});
        // Rounding keeps binary residue out of the stock: 1 - 0.9 is stored as 0.1, not
        // 0.09999999999999998.
        conn.execute("UPDATE produtos SET estoque = ROUND(estoque - ?, 4) WHERE id = ?", {l.qtd, l.produto_id});
    }
    for (const Pagamento& p : pagamentos) {
        conn.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)", {venda_id, p.tipo, p.valor});
        // The credit effects below need a customer; without one the payment row is all that is
        // written.
        if (cliente.is_null())
            continue;
        if (p.tipo == kCrediario) {
            // The fee joins the debt but not the payment row. A payment of 100 with a fee of 5
            // stores 100 in pagamentos, debits 105 in the ledger, moves a balance of 20 to -85,
            // and logs 5 as the fee.
            const double divida = round2(p.valor + p.taxa);
            std::string descricao = "Compra no Crediário (Venda #" + venda + ")";
            if (p.taxa > 0)
                descricao += " - Tabela de Crediário (+R$ " + money(p.taxa) + ")";
            conn.execute(
                "UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) - ?, 2) WHERE id = ?", {divida, cliente});
            conn.execute("INSERT INTO historico_financeiro "
                         "(cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
                         "VALUES (?, ?, 'DEBITO', ?, ?, ?)",
                {cliente, agora, divida, descricao, vencimento});
            if (p.taxa > 0) {
                conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id) "
                             "VALUES (?, 'VENDA_FIADO_CREDIARIO', ?, ?, ?)",
                    {agora,
                        "Venda #" + venda + " gerou venda a prazo com taxa de R$ " + money(p.taxa)
                            + ". Total da dívida inserida: R$ " + money(divida),
                        p.taxa, operador});
            }
        } else if (p.tipo == kCreditoLoja) {
            // Using credit lowers the same balance, where a null counts as 0, but adds no fee and
            // has no due date.
            conn.execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) - ?, 2) WHERE id = ?",
                {round2(p.valor), cliente});
            conn.execute("INSERT INTO historico_financeiro "
                         "(cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
                         "VALUES (?, ?, 'DEBITO', ?, ?, NULL)",
                {cliente, agora, round2(p.valor), "Uso de Crédito (Venda #" + venda + ")"});
        }
    }
}

} // namespace

LocalSaleResult LocalSale::registrar(Connection& conn, const QVariantList& itens, double subtotal, double desconto,
    const QVariantList& lista_pagamentos, int cliente_id, int operador_id, const QDateTime& agora)
{
    std::vector<Linha> linhas;
    for (const QVariant& v : itens) {
        const QVariantMap m = v.toMap();
        const long long id = produto_de(m);
        // An entry without a product id adds no item row and no stock change. The sale's total
        // does not depend on the lines: it comes from subtotal and desconto.
        if (id == 0)
            continue;
        const auto qtd = numero_de(m, QStringLiteral("qtd"));
        const auto valor = numero_de(m, QStringLiteral("valor"));
        // An unreadable number refuses the whole sale, whereas a payment with an unreadable or
        // zero value is just dropped below.
        if (!qtd || !valor)
            throw SaleRefusal("Quantidade ou preço inválido no carrinho.");
        linhas.push_back({id, *qtd, *valor});
    }
    std::vector<Pagamento> pagamentos;
    for (const QVariant& v : lista_pagamentos) {
        const QVariantMap m = v.toMap();
        const QString tipo = m.value(QStringLiteral("tipo")).toString();
        const auto valor = numero_de(m, QStringLiteral("valor"));
        if (tipo.isEmpty() || !valor || *valor == 0)
            continue;
        pagamentos.push_back(
            {tipo.toStdString(), *valor, numero_de(m, QStringLiteral("taxa_adicional")).value_or(0.0)});
    }

    // Checked inside the sale's own reads, before the first write.
    for (const Linha& l : linhas)
        if (!conn.query_one("SELECT id FROM produtos WHERE id = ? AND ativo = 1", {l.produto_id}))
            throw SaleRefusal("Produto ID " + std::to_string(l.produto_id) + " não encontrado.");
    // An id of 0 or less means nobody and is stored as NULL.
    const Value cliente = cliente_id > 0 ? Value(cliente_id) : Value();
    if (!cliente.is_null() && !conn.query_one("SELECT id FROM clientes WHERE id = ?", {cliente}))
        throw SaleRefusal("Cliente não encontrado.");
    const Value operador = operador_id > 0 ? Value(operador_id) : Value();

    LocalSaleResult r;
    r.data = agora.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Thirty calendar days, not one month, counted from the same moment that stamps the sale.
    const std::string vencimento = agora.date().addDays(30).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    try {
        registrar_ou_desfazer(conn, linhas, pagamentos, subtotal - desconto, desconto, cliente, operador,
            r.data.toStdString(), vencimento, r.venda_id);
        r.nome_operador = QStringLiteral("Não Identificado");
        if (!operador.is_null()) {
            // This lookup comes before the commit, so a failure in it undoes the sale too and no
            // booked sale is reported as failed.
            const Value nome = conn.scalar("SELECT nome FROM usuarios WHERE id = ?", {operador});
            if (!nome.is_null() && !nome.as_text().empty())
                r.nome_operador = QString::fromStdString(nome.as_text());
        }
        conn.commit();
    } catch (...) {
        // A failing rollback is swallowed so that the rethrow below still carries the first error
        // with its own type.
        try {
            conn.rollback();
        } catch (...) {
        }
        throw;
    }
    return r;
}

} // namespace pdv
