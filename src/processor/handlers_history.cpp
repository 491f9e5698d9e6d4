// GET_SALE_DETAILS: a sale of the principal station's list, as the history screen shows and
// reprints it: `venda` (null when no sale has that id), its `itens` and `pagamentos`.
#include "processor/handlers_history.h"

#include "core/values.h"
#include "database/connection.h"

#include <stdexcept>

namespace pdv {
namespace {

// Reads a column as a number whichever way it was stored: integers and reals directly, text
// through text_to_real. NULL, or text that does not parse, throws invalid_argument rather than
// Refusal, so it counts as a failed read and not as a refused command.
double numero(const Value& v, const char* campo)
{
    if (v.is_int() || v.is_real())
        return v.as_real();
    if (v.is_text()) {
        if (const auto r = text_to_real(v.as_text()))
            return *r;
    }
    throw std::invalid_argument(std::string("valor não numérico em ") + campo);
}

HandlerResult get_sale_details(HandlerContext& ctx)
{
    auto it = ctx.payload.find("venda_id");
    // An absent key and an explicit null get the same refusal; a value that to_int cannot convert
    // gets the other one below.
    if (it == ctx.payload.end() || it->is_null())
        throw Refusal("venda_id é obrigatório.");
    const auto id = to_int(*it);
    if (!id)
        throw Refusal("venda_id inválido.");

    Json data = Json::object();
    // LEFT JOIN keeps a sale whose operator has no row in usuarios; the name then falls back to
    // 'Não identificado'. The v[n] reads below depend on this column order.
    const auto venda = ctx.conn.query_one(
        "SELECT v.id, v.data_venda, v.total, v.desconto, COALESCE(u.nome, 'Não identificado'), "
        "COALESCE(v.status, 'CONCLUIDA') FROM vendas v LEFT JOIN usuarios u ON u.id = v.operador_id WHERE v.id = ?",
        {*id});
    Json itens = Json::array();
    Json pagamentos = Json::array();
    if (!venda) {
        // An unknown id is not refused: the reply carries a null venda and two empty lists.
        data["venda"] = nullptr;
    } else {
        const Row& v = *venda;
        const double total = numero(v[2], "total");
        const double desconto = numero(v[3], "desconto");
        Json o = Json::object();
        o["id"] = v[0].as_int();
        o["data_venda"] = v[1].is_null() ? std::string() : v[1].as_text();
        o["total"] = total;
        o["desconto"] = desconto;
        // The discount is added back to the total: total 90 and desconto 10 give a subtotal of
        // 100.
        o["subtotal"] = round2(total + desconto);
        o["operador"] = v[4].as_text();
        o["status"] = v[5].as_text();
        data["venda"] = std::move(o);
        // Ordering by iv.id gives a reprint the same line order each time.
        for (const Row& r : ctx.conn.query("SELECT p.nome, iv.quantidade, iv.preco_unitario, iv.subtotal "
                                           "FROM itens_venda iv JOIN produtos p ON p.id = iv.produto_id "
                                           "WHERE iv.venda_id = ? ORDER BY iv.id",
                 {*id})) {
            Json i = Json::object();
            i["produto"] = r[0].as_text();
            i["qtd"] = numero(r[1], "quantidade");
            i["unitario"] = numero(r[2], "preco_unitario");
            i["total"] = numero(r[3], "subtotal");
            itens.push_back(std::move(i));
        }
        for (const Row& r :
            ctx.conn.query("SELECT tipo, valor FROM pagamentos WHERE venda_id = ? ORDER BY id", {*id})) {
            Json p = Json::object();
            p["tipo"] = r[0].is_null() ? std::string() : r[0].as_text();
            p["valor"] = numero(r[1], "valor");
            pagamentos.push_back(std::move(p));
        }
    }
    // Set outside the branch so that both keys are present even when no sale was found.
    data["itens"] = std::move(itens);
    data["pagamentos"] = std::move(pagamentos);
    HandlerResult res;
    res.message = "OK";
    res.data = std::move(data);
    return res;
}

} // namespace

void register_history_reads(HandlerTable& table)
{
    // add_read also applies the rights listed for this action, if there are some, so the handler
    // itself checks none.
    table.add_read("GET_SALE_DETAILS", get_sale_details);
}

} // namespace pdv
