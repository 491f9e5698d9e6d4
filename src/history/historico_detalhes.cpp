// A sale's details and its 42-column reprint: from the station's own file, or on a terminal
// from the principal station ("GET_SALE_DETAILS"), which holds the sales that its list shows.
#include "history/historico_controller.h"
#include "history/historico_interno.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/values.h"
#include "database/connection.h"
#include "documents/text_receipt_42.h"
#include "network/network_client.h"

namespace pdv {

using namespace historico;

namespace {

// ler_local reads these columns by position, r[0] to r[3], so a change in the select list must be
// matched there. Ordering by the item's id gives a reprint the same line order each time.
constexpr const char* kItensSql = "SELECT p.nome, iv.quantidade, iv.preco_unitario, iv.subtotal FROM itens_venda iv "
                                  "JOIN produtos p ON p.id = iv.produto_id WHERE iv.venda_id = ? ORDER BY iv.id";
constexpr const char* kPagamentosSql = "SELECT tipo, valor FROM pagamentos WHERE venda_id = ? ORDER BY id";
constexpr const char* kVendaNaoEncontrada = "[ERRO] Venda não encontrada.";

// Items and payments in the details' form (produto, qtd, unitario, total / tipo, valor).
struct Detalhes {
    // Stays false when the sale's row was not found, which is an ordinary result and not an
    // exception. cupom_de turns it into an error text.
    bool existe = false;
    QVariantList itens;
    QVariantList pagamentos;
    // What was charged, after the discount: the subtotal is rebuilt as total + desconto, so 45.00
    // with a discount of 5.00 stands for a subtotal of 50.00.
    double total = 0;
    double desconto = 0;
    QString data_venda;
    QString operador;
    bool cancelada = false;
};

// Three reads on the caller's connection, which the caller also closes. A quantity or amount that
// real_de cannot convert throws out of here, so a caller gets the whole sale or none of it.
Detalhes ler_local(Connection& conn, int venda_id)
{
    Detalhes d;
    for (const Row& r : conn.query(kItensSql, {venda_id}))
        d.itens.push_back(QVariantMap{{QStringLiteral("produto"), texto_de(r[0])},
            {QStringLiteral("qtd"), real_de(r[1], "quantidade")},
            {QStringLiteral("unitario"), real_de(r[2], "preco_unitario")},
            {QStringLiteral("total"), real_de(r[3], "subtotal")}});
    for (const Row& r : conn.query(kPagamentosSql, {venda_id}))
        d.pagamentos.push_back(
            QVariantMap{{QStringLiteral("tipo"), texto_de(r[0])}, {QStringLiteral("valor"), real_de(r[1], "valor")}});
    // The left join keeps a sale whose operator has no matching user, and COALESCE then supplies
    // the name. A null status counts as CONCLUIDA, so only an explicit CANCELADA marks the sale as
    // cancelled.
    const auto venda = conn.query_one("SELECT v.total, v.desconto, v.data_venda, COALESCE(u.nome, 'Não identificado'), "
                                      "COALESCE(v.status, 'CONCLUIDA') "
                                      "FROM vendas v LEFT JOIN usuarios u ON u.id = v.operador_id WHERE v.id = ?",
        {venda_id});
    if (venda) {
        d.existe = true;
        d.total = real_de((*venda)[0], "total");
        d.desconto = real_de((*venda)[1], "desconto");
        d.data_venda = texto_de((*venda)[2]);
        d.operador = texto_de((*venda)[3]);
        d.cancelada = texto_de((*venda)[4]) == QStringLiteral("CANCELADA");
    }
    return d;
}

// The reply of "GET_SALE_DETAILS" in the same form; throws on a malformed reply.
Detalhes ler_resposta(const Json& resp)
{
    Detalhes d;
    const QVariantMap m = variant_from_json(resp).toMap();
    const QVariant venda = m.value(QStringLiteral("venda"));
    // A reply without a sale is not malformed: it returns with existe false, as ler_local does for
    // an unknown id.
    if (venda.isNull() || !venda.isValid())
        return d;
    const QVariantMap v = venda.toMap();
    d.existe = true;
    // A missing or null amount throws in real_de, while the date, operator and status below are
    // read with toString() and merely come out empty when absent.
    d.total = real_de(v.value(QStringLiteral("total")), "total");
    d.desconto = real_de(v.value(QStringLiteral("desconto")), "desconto");
    d.data_venda = v.value(QStringLiteral("data_venda")).toString();
    d.operador = v.value(QStringLiteral("operador")).toString();
    d.cancelada = v.value(QStringLiteral("status")).toString() == QStringLiteral("CANCELADA");
    for (const QVariant& i : m.value(QStringLiteral("itens")).toList()) {
        const QVariantMap it = i.toMap();
        d.itens.push_back(QVariantMap{{QStringLiteral("produto"), it.value(QStringLiteral("produto")).toString()},
            {QStringLiteral("qtd"), real_de(it.value(QStringLiteral("qtd")), "qtd")},
            {QStringLiteral("unitario"), real_de(it.value(QStringLiteral("unitario")), "unitario")},
            {QStringLiteral("total"), real_de(it.value(QStringLiteral("total")), "total")}});
    }
    for (const QVariant& p : m.value(QStringLiteral("pagamentos")).toList()) {
        const QVariantMap pg = p.toMap();
        d.pagamentos.push_back(QVariantMap{{QStringLiteral("tipo"), pg.value(QStringLiteral("tipo")).toString()},
            {QStringLiteral("valor"), real_de(pg.value(QStringLiteral("valor")), "valor")}});
    }
    return d;
}

// Renames the details' keys to those that _montar_cupom reads: produto becomes nome, unitario
// becomes valor and total becomes subtotal. Both the local and the network path come through here,
// so a reprint is built the same way on either kind of station.
QString cupom_de(int venda_id, const Detalhes& d)
{
    if (!d.existe)
        return QString::fromUtf8(kVendaNaoEncontrada);
    QVariantList itens;
    for (const QVariant& i : d.itens) {
        const QVariantMap it = i.toMap();
        itens.push_back(QVariantMap{{QStringLiteral("nome"), it.value(QStringLiteral("produto"))},
            {QStringLiteral("qtd"), it.value(QStringLiteral("qtd"))},
            {QStringLiteral("valor"), it.value(QStringLiteral("unitario"))},
            {QStringLiteral("subtotal"), it.value(QStringLiteral("total"))}});
    }
    return HistoricoController::_montar_cupom(venda_id, d.data_venda, itens, d.total + d.desconto, d.desconto, d.total,
        d.pagamentos, d.operador, d.cancelada);
}

} // namespace

// The totals are printed as the caller gives them and are not recomputed from the items. The shop
// name comes from the current settings, so a reprint of an old sale carries the name in use now.
// An item or payment with an amount that is not a number throws, and no partial receipt is
// returned.
QString HistoricoController::_montar_cupom(const QVariant& venda_id, const QString& data_venda,
    const QVariantList& itens, double subtotal, double desconto, double total_final, const QVariantList& pagamentos,
    const QString& operador, bool cancelada)
{
    text_receipt_42::CupomVenda c;
    c.nome_loja = nome_loja();
    c.venda_id = venda_id.toString();
    c.data_venda = data_venda;
    for (const QVariant& i : itens) {
        const QVariantMap m = i.toMap();
        c.itens.push_back({m.value(QStringLiteral("nome")).toString(), real_de(m.value(QStringLiteral("qtd")), "qtd"),
            real_de(m.value(QStringLiteral("valor")), "valor"),
            real_de(m.value(QStringLiteral("subtotal")), "subtotal")});
    }
    c.subtotal = subtotal;
    c.desconto = desconto;
    c.total = total_final;
    for (const QVariant& p : pagamentos) {
        const QVariantMap m = p.toMap();
        c.pagamentos.push_back(
            {m.value(QStringLiteral("tipo")).toString(), real_de(m.value(QStringLiteral("valor")), "valor")});
    }
    c.operador = operador;
    c.cancelada = cancelada;
    return text_receipt_42::cupom_venda(c);
}

void HistoricoController::carregar_detalhes(int venda_id)
{
    const std::string contexto = "[HISTORICO] Erro ao carregar detalhes da venda " + std::to_string(venda_id) + ": ";
    guarded(contexto, [&] {
        // Numbered before the branch, so that each new request outdates the network answers still
        // pending. If request 4 is on its way when the user opens another sale, the counter
        // becomes 5 and the answer carrying 4 is dropped.
        const unsigned pedido = ++pedido_detalhes_;
        if (_is_terminal()) {
            _detalhes_rede(venda_id, false, pedido);
            return;
        }
        auto conn = db_->connect();
        // Remains empty when the read fails, which is how the code after close() knows that there
        // is nothing to emit.
        std::optional<Detalhes> d;
        guarded(contexto, [&] { d = ler_local(*conn, venda_id); });
        conn->close();
        // Adding two doubles can leave a binary residue (0.1 + 0.2 gives 0.30000000000000004),
        // hence round2 on the subtotal. existe is not tested here: an unknown sale emits empty
        // lists and zeros.
        if (d)
            emit detalhesCarregados(d->itens, d->pagamentos, round2(d->total + d->desconto), d->desconto, d->total);
    });
}

// Unlike carregar_detalhes, a failed read is reported through the signal too, as a text starting
// with "[ERRO] " in place of the receipt.
void HistoricoController::gerar_cupom_pelo_historico(int venda_id)
{
    guarded("[HISTORICO] Erro ao reemitir cupom: ", [&] {
        const unsigned pedido = ++pedido_cupom_;
        if (_is_terminal()) {
            _detalhes_rede(venda_id, true, pedido);
            return;
        }
        auto conn = db_->connect();
        QString texto;
        // Catching here lets close() and the signal below run after a failure as well.
        try {
            texto = cupom_de(venda_id, ler_local(*conn, venda_id));
        } catch (...) {
            texto = QStringLiteral("[ERRO] ") + QString::fromStdString(current_error_text());
        }
        conn->close();
        emit cupomReemitido(texto);
    });
}

// One request serves both the details and the reprint; para_cupom selects which signal answers,
// and pedido must come from the counter of that same kind.
void HistoricoController::_detalhes_rede(int venda_id, bool para_cupom, unsigned pedido)
{
    Json payload = Json::object();
    payload["venda_id"] = venda_id;
    // The reply is handled on the client's thread, so the callback only copies this_ and leaves
    // reading it to the functions given to no_gui. The controller may be gone by the time the
    // answer arrives.
    network_client->send_request("GET_SALE_DETAILS", payload,
        [this_ = QPointer<HistoricoController>(this), venda_id, para_cupom, pedido](const Json& resp) {
            const bool ok = reply_ok(resp);
            QString erro;
            Detalhes d;
            if (!ok) {
                const auto msg = resp.find("message");
                erro = msg != resp.end() && msg->is_string() ? QString::fromStdString(msg->get<std::string>())
                                                             : QStringLiteral("resposta sem status");
            } else {
                // A malformed reply becomes an error text here, so the exception does not travel
                // into the network client that called back.
                try {
                    d = ler_resposta(resp);
                } catch (...) {
                    erro = QString::fromStdString(current_error_text());
                }
            }
            if (para_cupom) {
                QString texto;
                if (!erro.isEmpty()) {
                    texto = QStringLiteral("[ERRO] ") + erro;
                } else {
                    try {
                        texto = cupom_de(venda_id, d);
                    } catch (...) {
                        texto = QStringLiteral("[ERRO] ") + QString::fromStdString(current_error_text());
                    }
                }
                // The counter belongs to the GUI thread, so it is compared there. this_ is tested
                // first because the controller can be destroyed while this call waits its turn.
                no_gui([this_, texto, pedido] {
                    if (this_ && this_->pedido_cupom_ == pedido)
                        emit this_->cupomReemitido(texto);
                });
                return;
            }
            // Failed details go to the console only: no signal is emitted, in contrast to the
            // reprint above.
            if (!erro.isEmpty()) {
                console_out(QStringLiteral("[HISTORICO] Erro ao carregar detalhes da venda %1: ").arg(venda_id) + erro);
                return;
            }
            // d is captured by value because the callback's own copy ends before the GUI thread
            // runs this.
            no_gui([this_, d, pedido] {
                if (this_ && this_->pedido_detalhes_ == pedido)
                    emit this_->detalhesCarregados(
                        d.itens, d.pagamentos, round2(d.total + d.desconto), d.desconto, d.total);
            });
        });
}

} // namespace pdv
