// The stock screen's categories for a terminal: GET_CATEGORIES (a read) and ADD_CATEGORY (a
// write announced as CATEGORIAS_ATUALIZADO), as the station's own screen lists and creates them.
#include "processor/write_handlers.h"

#include "database/connection.h"
#include "processor/write_support.h"

namespace pdv {
namespace {

HandlerResult get_categories(HandlerContext& ctx)
{
    Json lista = Json::array();
    for (const Row& r : ctx.conn.query("SELECT id, nome FROM categorias ORDER BY dobra(nome), nome"))
        lista.push_back(row_to_object(r));
    HandlerResult res;
    res.message = "OK";
    res.data["categorias"] = std::move(lista);
    return res;
}

HandlerResult add_category(HandlerContext& ctx)
{
    const std::string nome = write_support::text_value_or(ctx.payload, "nome", "");
    if (nome.empty())
        throw Refusal("Nome vazio.");
    if (ctx.conn.query_one("SELECT id FROM categorias WHERE nome = ?", {nome}))
        throw Refusal("Categoria já existe.");
    ctx.conn.execute("INSERT INTO categorias (nome) VALUES (?)", {nome});
    HandlerResult res;
    res.message = "Categoria criada!";
    res.data["categoria_id"] = ctx.conn.last_insert_id();
    res.data["nome"] = nome;
    return res;
}

} // namespace

void register_stock_handlers(HandlerTable& table)
{
    table.add_read("GET_CATEGORIES", get_categories);
    table.add_write_with_event("ADD_CATEGORY", "CATEGORIAS_ATUALIZADO", add_category);
}

} // namespace pdv
