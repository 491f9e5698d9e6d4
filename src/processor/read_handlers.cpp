// The reads of the request processor: the eleven of its vocabulary and the counter's customer
// lookup of a terminal. Each runs on a connection of its own (no transaction) and answers with
// its result keys at the top level of the reply.
#include "database/busca_cliente.h"
#include "database/busca_vendas.h"
#include "processor/write_handlers.h"

#include "core/password.h"
#include "core/texto_busca.h"
#include "core/values.h"
#include "database/connection.h"
#include "processor/routing_sets.h"
#include "processor/shared_settings.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace pdv {
namespace {

// Sent by put_settings when the shared map has no nome_personalizado_pdv entry; an entry that
// exists is sent as it is, even when empty.
constexpr const char* kDefaultShopName = "Zelvorin PDV";

// A present null still yields a pointer, to a null value; nullptr means absence alone. Callers
// that treat both alike go through member_set. The pointer leads into `p`, so it must not outlive
// it.
const Json* member(const Json& p, const char* key)
{
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
}

// Absent and present but unset both answer false, so `*member(p, key)` may be dereferenced without
// a further check once this has returned true.
bool member_set(const Json& p, const char* key)
{
    const Json* v = member(p, key);
    return v && is_set(*v);
}

// The value is quoted inside an error text, so its length is bounded: a dump of 61 bytes or more
// becomes its first 57 bytes and "...", 60 in all.
std::string shown(const Json& v)
{
    // A dump that throws must not replace the error being built about the value, so "?" stands in
    // for it.
    try {
        std::string t = json_dump(v);
        return t.size() > 60 ? t.substr(0, 57) + "..." : t;
    } catch (...) {
        return "?";
    }
}

// Integer conversion of the value rules; a value that does not convert fails the read.
long long read_int(const Json& v, const char* key)
{
    auto r = to_int(v);
    if (!r)
        throw std::invalid_argument(std::string("Valor inválido para ") + key + ": " + shown(v));
    return *r;
}

// The fallback covers an absent key only. A present null is not a string and therefore fails like
// a number would.
std::string read_text(const Json& p, const char* key, const std::string& fallback)
{
    const Json* v = member(p, key);
    if (!v)
        return fallback;
    if (!v->is_string())
        throw std::invalid_argument(std::string("Valor inválido para ") + key + ": " + shown(*v));
    return v->get<std::string>();
}

// A period bound: "YYYY-MM-DD"; absent or not set (null, "") sets no bound.
std::string read_date(const Json& p, const char* key)
{
    // Tested before read_text, which would throw on a null; here a null means an open bound
    // instead.
    if (!member_set(p, key))
        return std::string();
    const std::string d = read_text(p, key, std::string());
    if (d.empty())
        return d;
    // The parse also checks the calendar, so "2024-02-30" fails. The length test holds the text to
    // exactly ten bytes, which matters because the bound is compared with data_venda as text, not
    // as a date.
    const QDate parsed = QDate::fromString(QString::fromStdString(d), QStringLiteral("yyyy-MM-dd"));
    if (!parsed.isValid() || d.size() != 10)
        throw std::invalid_argument(std::string("Data inválida para ") + key + ": " + d);
    return d;
}

// Starting from an explicit array makes an empty result come out as [] rather than null.
Json rows_to_list(const std::vector<Row>& rows)
{
    Json list = Json::array();
    for (const Row& r : rows)
        list.push_back(row_to_object(r));
    return list;
}

// The rows of a parameterless query as a list of row objects, built while stepping the statement
// (no intermediate copy of the rows). Keys are the result column names, values as stored.
Json rows_as_list(Connection& conn, const char* sql)
{
    // Works on the raw SQLite handle, so the statement's cleanup and error checks are done here
    // and not by Connection.
    sqlite3* db = conn.handle();
    sqlite3_stmt* raw = nullptr;
    // On failure SQLite leaves the statement null, so there is nothing to finalise before the
    // throw. The -1 reads the SQL up to its terminating NUL.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    // Finalises the statement on every way out, including the throws inside the loop.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    const int n = sqlite3_column_count(raw);
    // Copied once before stepping: SQLite's name pointers last only until the statement is
    // finalised or prepared again, and each row needs the names.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        names.emplace_back(sqlite3_column_name(raw, i));
    Json list = Json::array();
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE)
            break;
        // Any other code, a busy database among them, fails the whole read; the rows gathered so
        // far are dropped rather than passed off as a complete list.
        if (rc != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(db));
        Json o = Json::object();
        for (int i = 0; i < n; ++i) {
            // Indexing creates the member as null, which is why the default case below has nothing
            // to assign. Two columns of the same name would share one slot, so the query must name
            // its columns distinctly.
            Json& slot = o[names[static_cast<std::size_t>(i)]];
            switch (sqlite3_column_type(raw, i)) {
            case SQLITE_INTEGER:
                slot = static_cast<long long>(sqlite3_column_int64(raw, i));
                break;
            case SQLITE_FLOAT:
                slot = sqlite3_column_double(raw, i);
                break;
            case SQLITE_TEXT:
                // The length comes from the column's byte count, so text holding a NUL is not cut
                // there.
                slot = std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)),
                    static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
                break;
            case SQLITE_BLOB: {
                // JSON has no binary type, so blobs travel as base64. For a zero-length blob
                // SQLite returns a null pointer, from which QByteArray makes an empty array and
                // the member becomes "".
                const auto* b = static_cast<const char*>(sqlite3_column_blob(raw, i));
                slot = QByteArray(b, sqlite3_column_bytes(raw, i)).toBase64().toStdString();
                break;
            }
            default:
                break; // null
            }
        }
        list.push_back(std::move(o));
    }
    return list;
}

// Wraps a finished object as a reply; handlers pass their own message only when the text itself
// carries a result.
HandlerResult ok(Json data, std::string message = "OK")
{
    HandlerResult r;
    r.message = std::move(message);
    r.data = std::move(data);
    return r;
}

// Spares the receiver a null for optional columns. A value that is neither null nor empty keeps
// its stored type.
Json text_or_empty(const Value& v)
{
    if (v.is_null())
        return "";
    if (v.is_text() && v.as_text().empty())
        return "";
    return to_json(v);
}

// Only the image's hash is listed, never its bytes; those are read one product at a time by
// get_product_image. dobra() is no SQLite built-in, so the connection must have it registered. The
// second sort key settles names that dobra() makes equal.
HandlerResult get_products(HandlerContext& ctx)
{
    Json data = Json::object();
    data["produtos"] =
        rows_as_list(ctx.conn, "SELECT id, nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, tipo, "
                               "categoria_id, fornecedor_id, imagem_hash FROM produtos WHERE ativo = 1 "
                               "ORDER BY dobra(nome), nome");
    return ok(std::move(data));
}

// The rows are rebuilt by hand because the reply renames nome_fantasia to "nome" and turns null
// cnpj and telefone into "".
HandlerResult get_suppliers(HandlerContext& ctx)
{
    const auto rows = ctx.conn.query(
        "SELECT id, nome_fantasia, cnpj, telefone FROM fornecedores ORDER BY dobra(nome_fantasia), nome_fantasia");
    Json list = Json::array();
    for (const Row& r : rows) {
        Json o = Json::object();
        o["id"] = to_json(r[0]);
        o["nome"] = to_json(r[1]);
        o["cnpj"] = text_or_empty(r[2]);
        o["telefone"] = text_or_empty(r[3]);
        list.push_back(std::move(o));
    }
    Json data = Json::object();
    data["fornecedores"] = std::move(list);
    return ok(std::move(data));
}

// Answers in one of two shapes: "produto" with a single row when an id is set, otherwise "estoque"
// with the list of active products. An unknown or inactive id gives a null "produto", not a
// refusal.
HandlerResult get_stock(HandlerContext& ctx)
{
    Json data = Json::object();
    if (member_set(ctx.payload, "produto_id")) {
        // The id is bound as the payload gave it, without the integer conversion that
        // get_product_image applies.
        const auto row = ctx.conn.query_one("SELECT id, nome, estoque FROM produtos WHERE id = ? AND ativo = 1",
            {value_from_json(*member(ctx.payload, "produto_id"))});
        data["produto"] = row ? row_to_object(*row) : Json();
    } else {
        data["estoque"] =
            rows_to_list(ctx.conn.query("SELECT id, nome, estoque FROM produtos WHERE ativo = 1 ORDER BY nome"));
    }
    return ok(std::move(data));
}

// Unlike products and users, customers are not filtered by an active flag.
HandlerResult get_clients(HandlerContext& ctx)
{
    Json data = Json::object();
    data["clientes"] =
        rows_to_list(ctx.conn.query("SELECT id, nome, cpf, telefone, saldo FROM clientes ORDER BY dobra(nome), nome"));
    return ok(std::move(data));
}

// The counter's customer lookup of a terminal: the customer and the account the ledger keeps here.
HandlerResult find_client(HandlerContext& ctx)
{
    // An absent "termo" is looked up as an empty text; one that is not a string fails the read.
    const ClienteBalcao r = buscar_cliente_balcao(ctx.conn, read_text(ctx.payload, "termo", std::string()));
    Json data = Json::object();
    // "cliente" is null when the lookup settles on no single customer; "candidatos" is sent in
    // either case.
    data["cliente"] = r.cliente ? row_to_object(*r.cliente) : Json();
    data["candidatos"] = r.candidatos;
    return ok(std::move(data));
}

// With "hash_only" set, the answer is the hash alone and the blob is never loaded; otherwise both
// are sent. Neither query looks at ativo, so a deactivated product still yields its picture.
HandlerResult get_product_image(HandlerContext& ctx)
{
    if (!member_set(ctx.payload, "produto_id"))
        throw Refusal("produto_id ausente");
    const long long id = read_int(*member(ctx.payload, "produto_id"), "produto_id");
    Json data = Json::object();
    if (member_set(ctx.payload, "hash_only")) {
        // An unknown product and one without a hash both answer "", so this reply cannot tell them
        // apart.
        const auto row = ctx.conn.query_one("SELECT imagem_hash FROM produtos WHERE id = ?", {id});
        data["image_hash"] = row ? text_or_empty((*row)[0]) : Json("");
        return ok(std::move(data));
    }
    const auto row = ctx.conn.query_one("SELECT imagem_blob, imagem_hash FROM produtos WHERE id = ?", {id});
    // A missing product is treated as one without a picture: success with empty values and the
    // message "Sem imagem".
    if (!row || (*row)[0].is_null()) {
        data["image_b64"] = "";
        data["image_hash"] = "";
        return ok(std::move(data), "Sem imagem");
    }
    const Value& blob = (*row)[0];
    // SQLite types each value, not the column, so imagem_blob may hold text; its bytes are then
    // taken as the image.
    QByteArray bytes;
    if (blob.is_blob())
        bytes = QByteArray(
            reinterpret_cast<const char*>(blob.as_blob().data()), static_cast<qsizetype>(blob.as_blob().size()));
    else
        bytes = QByteArray::fromStdString(blob.as_text());
    data["image_b64"] = bytes.toBase64().toStdString();
    data["image_hash"] = text_or_empty((*row)[1]);
    return ok(std::move(data));
}

// The senha column is left out of the selection on purpose of the reply: it carries rights and
// role, not the digest. Without an ORDER BY the order of the users is not guaranteed.
HandlerResult get_users(HandlerContext& ctx)
{
    Json data = Json::object();
    data["usuarios"] =
        rows_to_list(ctx.conn.query("SELECT id, nome, usuario, funcao, acessos FROM usuarios WHERE ativo=1"));
    return ok(std::move(data));
}

// Both settings values, taken from one state of the shared map.
void put_settings(const SharedSettings& settings, Json& data)
{
    const Json all = settings.snapshot();
    auto it = all.find("modo_caixa_ativo");
    // Absent entries still produce both keys: cash control counts as on, and the name falls back
    // to kDefaultShopName.
    data["modo_caixa_ativo"] = it == all.end() ? Json(true) : *it;
    it = all.find("nome_personalizado_pdv");
    data["nome_personalizado_pdv"] = it == all.end() ? Json(kDefaultShopName) : *it;
}

// Should several sessions be open, the one with the highest id is reported; with none, "sessao" is
// null. SELECT * passes every column of the table on to the reply, so a new column shows up there
// by itself.
HandlerResult get_cash_status(HandlerContext& ctx)
{
    const auto row = ctx.conn.query_one("SELECT * FROM caixa_sessoes WHERE status='ABERTO' ORDER BY id DESC LIMIT 1");
    Json data = Json::object();
    data["sessao"] = row ? row_to_object(*row) : Json();
    put_settings(ctx.settings, data);
    return ok(std::move(data));
}

// Sends the same two keys as get_cash_status, without touching the database.
HandlerResult get_settings(HandlerContext& ctx)
{
    Json data = Json::object();
    put_settings(ctx.settings, data);
    return ok(std::move(data));
}

// Builds one WHERE text and one parameter list from the filters given, then uses both for the list
// and for its figures. All payload values are converted before the transaction begins, so a bad
// one fails without leaving it open.
HandlerResult get_sale_history(HandlerContext& ctx)
{
    const Json& p = ctx.payload;
    const std::string data_ini = read_date(p, "data_ini");
    const std::string data_fim = read_date(p, "data_fim");
    const std::string busca = trimmed(read_text(p, "busca", std::string()));
    const Json* limit_v = member(p, "limit");
    // The 200 applies to an absent limit only. A limit of 0 lists nothing, yet the figures are
    // still computed.
    const long long limit = limit_v ? read_int(*limit_v, "limit") : 200;
    // SQLite reads a negative LIMIT as no limit at all, so it is rejected here.
    if (limit < 0)
        throw std::invalid_argument("Valor inválido para limit: " + std::to_string(limit));

    // Bounds on the stored text itself, so the period is read from idx_vendas_data: the day's
    // start, and the start of the day after the last one.
    std::vector<std::string> conditions;
    // Placeholders are positional: each condition must push its values in the same order as its
    // text is added.
    Params params;
    if (!data_ini.empty()) {
        conditions.push_back("v.data_venda >= ?");
        params.emplace_back(data_ini);
    }
    if (!data_fim.empty()) {
        conditions.push_back("v.data_venda < ?");
        // With data_fim "2024-03-31" the bound becomes "< 2024-04-01", which keeps a sale stored
        // as "2024-03-31 18:20:00". A "<=" on the day itself would lose it, since the longer text
        // sorts after the shorter.
        params.emplace_back(QDate::fromString(QString::fromStdString(data_fim), QStringLiteral("yyyy-MM-dd"))
                                .addDays(1)
                                .toString(QStringLiteral("yyyy-MM-dd"))
                                .toStdString());
    }
    if (!busca.empty()) {
        // The fragment is also used in the figures query, whose FROM has only `vendas v`, so it
        // must not refer to the aliases c or u directly.
        FiltroBusca filtro = filtro_busca_vendas(busca);
        conditions.push_back(std::move(filtro.sql));
        params.insert(params.end(), filtro.params.begin(), filtro.params.end());
    }
    // With two conditions this gives " WHERE a AND b"; with none it stays empty, and the figures
    // query then has to open the WHERE itself.
    std::string where;
    for (size_t i = 0; i < conditions.size(); ++i)
        where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    const std::string clientes = " LEFT JOIN clientes c ON c.id = v.cliente_id";

    // The list and its figures from one read transaction, so both describe the same sales.
    ctx.conn.begin("BEGIN");
    // The limit is added to a copy, because its placeholder comes last in the list query and the
    // figures query has none.
    Params list_params = params;
    list_params.emplace_back(limit);
    const auto rows = ctx.conn.query("SELECT v.id, v.data_venda, v.total, v.desconto, COALESCE(c.nome, '') AS cliente, "
                                     "COALESCE(u.nome, '') AS operador, COALESCE(v.status, 'CONCLUIDA') AS status "
                                     "FROM vendas v"
                                         + clientes + " LEFT JOIN usuarios u ON u.id = v.operador_id" + where
                                         + " ORDER BY v.data_venda DESC LIMIT ?",
        list_params);

    // The figures cover every sale the filter matches, not only the listed ones; cancelled sales
    // are listed but neither summed nor counted.
    const auto figures = ctx.conn.query_one("SELECT COUNT(*), COALESCE(SUM(v.total), 0) FROM vendas v" + where
                                                + (where.empty() ? " WHERE " : " AND ")
                                                + "COALESCE(v.status, 'CONCLUIDA') <> 'CANCELADA'",
        params);
    // Ends the read transaction before the reply is built; the rows are already in memory.
    ctx.conn.commit();

    Json data = Json::object();
    data["vendas"] = rows_to_list(rows);
    // Rounded once, after the sum, not sale by sale.
    data["total"] = round2(figures ? (*figures)[1].as_real() : 0.0);
    // May differ from the length of "vendas" both ways: 250 matches with 3 cancelled and a limit
    // of 200 give 200 rows and a qtd of 247.
    data["qtd"] = figures ? (*figures)[0].as_int() : 0LL;
    return ok(std::move(data));
}

// Roles are compared exactly, the same pair that validar_autorizador accepts. "display" joins name
// and role, as in "Ana (GERENTE)".
HandlerResult get_autorizadores(HandlerContext& ctx)
{
    const auto rows = ctx.conn.query("SELECT id, nome, funcao FROM usuarios WHERE funcao IN ('ADMIN', 'GERENTE') AND "
                                     "ativo = 1 ORDER BY funcao, nome");
    Json list = Json::array();
    for (const Row& r : rows) {
        Json o = Json::object();
        o["id"] = r[0].as_int();
        o["nome"] = to_json(r[1]);
        o["funcao"] = to_json(r[2]);
        o["display"] = r[1].as_text() + " (" + r[2].as_text() + ")";
        list.push_back(std::move(o));
    }
    Json data = Json::object();
    data["autorizadores"] = std::move(list);
    return ok(std::move(data));
}

// Checks an id and password against usuarios; success carries no data, only the user's name as the
// message.
HandlerResult validar_autorizador(HandlerContext& ctx)
{
    const Json& p = ctx.payload;
    const Json* id_v = member(p, "autorizador_id");
    // The id is tested for null and not for being set, so an id of 0 goes on to the lookup, where
    // only a row with that id can match.
    if (!id_v || id_v->is_null() || !member_set(p, "senha"))
        throw Refusal("autorizador_id e senha são obrigatórios.");
    const long long autorizador_id = read_int(*id_v, "autorizador_id");
    const std::string senha = read_text(p, "senha", std::string());
    // usuarios.senha is compared with this digest, so whatever writes that column must use
    // hash_senha too.
    const std::string digest = hash_senha(QString::fromStdString(senha)).toStdString();

    // Self-authorisation by the operator of the operation counts only from the station's screens.
    bool proprio = false;
    // From any other terminal id the flag stays false, whatever operador_original_id says. User 7
    // approving an operation of user 7 passes without a manager's role on the station, but not
    // from a terminal.
    if (ctx.terminal_id == kPrincipalUi && member_set(p, "operador_original_id"))
        proprio = read_int(*member(p, "operador_original_id"), "operador_original_id") == autorizador_id;

    // The two queries differ in the role condition alone; password and active state are required
    // in both.
    const auto row = proprio ? ctx.conn.query_one(
                         "SELECT nome FROM usuarios WHERE id = ? AND senha = ? AND ativo = 1", {autorizador_id, digest})
                             : ctx.conn.query_one("SELECT nome FROM usuarios WHERE id = ? AND senha = ? AND ativo = 1 "
                                                  "AND funcao IN ('ADMIN', 'GERENTE')",
                                 {autorizador_id, digest});
    // One message covers an unknown id, a wrong password, an inactive user and an insufficient
    // role, so the reply does not reveal which it was.
    if (!row)
        throw Refusal("Usuário ou senha incorretos.");
    return ok(Json::object(), (*row)[0].as_text());
}

} // namespace

// The names are the keys requests are matched by. FIND_CLIENT is registered along with the others
// although read_actions() does not list it; its right is set in read_rights().
void register_reads(HandlerTable& t)
{
    t.add_read("GET_PRODUCTS", get_products);
    t.add_read("GET_SUPPLIERS", get_suppliers);
    t.add_read("GET_STOCK", get_stock);
    t.add_read("GET_CLIENTS", get_clients);
    t.add_read("FIND_CLIENT", find_client);
    t.add_read("GET_PRODUCT_IMAGE", get_product_image);
    t.add_read("GET_USERS", get_users);
    t.add_read("GET_CASH_STATUS", get_cash_status);
    t.add_read("GET_SALE_HISTORY", get_sale_history);
    t.add_read("GET_SETTINGS", get_settings);
    t.add_read("GET_AUTORIZADORES", get_autorizadores);
    t.add_read("VALIDAR_AUTORIZADOR", validar_autorizador);
}

} // namespace pdv
