// A terminal's counter operation log (LOG_PDV_OP), stored as the station's own counter stores
// it, and a product's change log for a terminal's stock screen (GET_PRODUCT_HISTORY).
#include "processor/write_handlers.h"

#include "database/connection.h"
#include "processor/payload.h"
#include "processor/write_support.h"

namespace pdv {
namespace {

namespace ws = write_support;

// Settles the session, the authoriser and the operator before writing one row. The row keeps both
// names as text beside the authoriser's id.
HandlerResult log_pdv_op(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    const std::string tipo = ws::text_value_or(p, "tipo", "");
    const std::string descricao = ws::text_value_or(p, "descricao", "");
    const double valor = payload::real_or(p, "valor", 0.0);
    // Below 0 means no authoriser, and -1 stands in when the member is absent; 0 is the master
    // administrator; above 0 is a user's id.
    const long long autorizador_id = payload::int_or(p, "autorizador_id", -1);
    std::string autorizador_nome = ws::text_value_or(p, "autorizador_nome", "");
    std::string operador_nome = ws::text_value_or(p, "operador_nome", "");

    // The session is taken from the database, not from the sender; if several are open, the
    // highest id wins.
    const Value sessao = conn.scalar("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO' ORDER BY id DESC LIMIT 1");

    Value autorizador_db;
    // A name sent without an authoriser is dropped: id -1 with the name "Ana" stores a null id and
    // an empty name.
    if (autorizador_id < 0) {
        autorizador_nome.clear();
    } else {
        autorizador_db = autorizador_id;
        // A name that came with the id is kept as sent; the lookups below only fill an empty one.
        if (autorizador_nome.empty()) {
            if (autorizador_id > 0)
                autorizador_nome = ws::user_name(conn, autorizador_id);
            else if (ctx.operador) // the master administrator, named as the counter names it
                autorizador_nome = ctx.operador->nome.empty() ? "Administrador" : ctx.operador->nome;
            else
                autorizador_nome = "Admin Mestre";
        }
    }
    // The operator is the user signed in on the sender.
    if (ctx.operador && !ctx.operador->nome.empty())
        operador_nome = ctx.operador->nome;
    // Reached with an empty name only when the sender gave none and no signed-in user has a name
    // either.
    if (operador_nome.empty())
        operador_nome = "Operador";

    conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id, "
                 "autorizador_nome, operador_nome, sessao_id) "
                 "VALUES (datetime('now', 'localtime'), ?, ?, ?, ?, ?, ?, ?)",
        {tipo, descricao, valor, autorizador_db, autorizador_nome, operador_nome, sessao});

    HandlerResult r;
    r.message = "Operação registrada.";
    r.data["log_id"] = conn.last_insert_id();
    r.data["sessao_id"] = to_json(sessao);
    return r;
}

// An absent id becomes 0 and is not refused. A product without log rows gives an empty `logs`
// array and "OK", not a refusal.
HandlerResult get_product_history(HandlerContext& ctx)
{
    const long long id = payload::int_or(ctx.payload, "produto_id", 0);
    Json logs = Json::array();
    for (const Row& r : ctx.conn.query("SELECT data_hora, operador, evento, detalhes FROM log_produtos "
                                       "WHERE produto_id = ? ORDER BY id DESC",
             {id}))
        logs.push_back(row_to_object(r));
    HandlerResult r;
    r.message = "OK";
    r.data["logs"] = std::move(logs);
    return r;
}

} // namespace

void register_misc_writes(HandlerTable& table)
{
    table.add_write_with_event("LOG_PDV_OP", "", log_pdv_op);
    table.add_read("GET_PRODUCT_HISTORY", get_product_history);
}

} // namespace pdv
