// Customer, supplier and user writes. User logins and passwords are normalised as the local
// sign-in does, and no change may leave the shop without an active administrator.
#include "processor/write_handlers.h"

#include "core/password.h"
#include "core/values.h"
#include "database/connection.h"
#include "processor/payload.h"
#include "processor/write_support.h"

#include <QString>

namespace pdv {
namespace {

namespace ws = write_support;

// A text member that must be a JSON string; absent gives `fallback`.
std::string strict_text_or(const Json& p, const char* key, const std::string& fallback)
{
    return payload::text_or(p, key, fallback);
}

// The customers screen's CPF rules: a blank CPF is none; no other customer may hold the same
// CPF, compared by its digits however either was typed ("123.456.789-09" is "12345678909").
Value checked_cpf(Connection& conn, Value cpf, long long own_id)
{
    // Blank text is turned into null, so customers without a CPF never collide in the duplicate
    // check below, which null skips.
    if (cpf.is_text() && ws::trimmed(cpf.as_text()).empty())
        return Value();
    // `own_id` leaves the customer's own row out, so saving an unchanged CPF is not refused.
    // add_client passes 0, having no row to leave out yet.
    if (!cpf.is_null()
        && conn.query_one(
            "SELECT id FROM clientes WHERE cpf_chave(cpf) = cpf_chave(?) AND id <> ? LIMIT 1", {cpf, own_id}))
        throw Refusal("Este CPF já está vinculado a outro cliente.");
    // The value goes back as it was typed; cpf_chave serves only the comparison, so stored CPFs
    // may differ in punctuation.
    return cpf;
}

// The CPF is checked before the name, so a request that fails both is refused for its CPF. The
// balance always starts at 0.
HandlerResult add_client(HandlerContext& ctx)
{
    const Json& p = ctx.payload;
    const std::string nome = ws::trimmed(ws::text_value_or(p, "nome", ""));
    const Value cpf = checked_cpf(ctx.conn, ws::as_sent_or(p, "cpf", Value()), 0);
    const Value telefone = ws::as_sent_or(p, "telefone", Value(""));
    const Value observacoes = ws::as_sent_or(p, "observacoes", Value(""));
    if (nome.empty())
        throw Refusal("Nome do cliente é obrigatório.");
    ctx.conn.execute("INSERT INTO clientes (nome, cpf, telefone, observacoes, saldo) VALUES (?, ?, ?, ?, 0)",
        {nome, cpf, telefone, observacoes});

    HandlerResult r;
    r.message = "Cliente '" + nome + "' cadastrado.";
    r.data["cliente_id"] = ctx.conn.last_insert_id();
    return r;
}

HandlerResult update_client(HandlerContext& ctx)
{
    // The balance is not among them: it moves only through ledger entries.
    static const char* kColumns[] = {"nome", "cpf", "telefone", "observacoes"};
    const Json& p = ctx.payload;
    const long long id = payload::int_or(p, "cliente_id", 0);
    if (id == 0)
        throw Refusal("cliente_id é obrigatório.");
    // Refuses the whole request instead of skipping the member, so nothing else sent with it is
    // written either.
    if (payload::has(p, "saldo"))
        throw Refusal("O saldo do cliente muda só por lançamentos do crediário na estação principal.");

    std::string sets;
    Params values;
    // `sets` and `values` must grow together and in the same order, as the placeholders are
    // matched by position. With nome and telefone sent, the text is "nome = ?, telefone = ?" and
    // the values are nome, telefone and, added last, the id. Column names come only from the fixed
    // list, never from the payload.
    for (const char* col : kColumns) {
        // Only an absent member leaves its column alone; one sent as null still goes through the
        // conversion below.
        const Json* v = payload::find(p, col);
        if (!v)
            continue;
        const Value sent = ws::as_sent(*v, col);
        values.push_back(std::string(col) == "cpf" ? checked_cpf(ctx.conn, sent, id) : sent);
        sets += (sets.empty() ? "" : ", ") + std::string(col) + " = ?";
    }
    if (values.empty())
        throw Refusal("Nenhum campo para atualizar.");
    // Checked separately because an UPDATE that matches no row is no error in SQL and would be
    // reported as a success.
    if (!ctx.conn.query_one("SELECT id FROM clientes WHERE id = ?", {id}))
        throw Refusal("Cliente " + std::to_string(id) + " não encontrado.");
    values.emplace_back(id);
    ctx.conn.execute("UPDATE clientes SET " + sets + " WHERE id = ?", values);

    HandlerResult r;
    r.message = "Cliente " + std::to_string(id) + " atualizado.";
    r.data["cliente_id"] = id;
    return r;
}

HandlerResult add_supplier(HandlerContext& ctx)
{
    const Json& p = ctx.payload;
    const std::string nome = ws::trimmed(ws::text_value_or(p, "nome_fantasia", ""));
    if (nome.empty())
        throw Refusal("Nome Fantasia do fornecedor é obrigatório.");
    const Value cnpj = ws::as_sent_or_null(p, "cnpj");
    const Value telefone = ws::as_sent_or_null(p, "telefone");
    ctx.conn.execute("INSERT INTO fornecedores (nome_fantasia, cnpj, telefone, data_cadastro) "
                     "VALUES (?, ?, ?, datetime('now', 'localtime'))",
        {nome, cnpj, telefone});

    HandlerResult r;
    r.message = "Fornecedor '" + nome + "' cadastrado.";
    r.data["fornecedor_id"] = ctx.conn.last_insert_id();
    // The name is returned as stored, after trimming, so it can differ from what the sender typed.
    r.data["nome_fantasia"] = nome;
    return r;
}

// Login as the local sign-in compares it: trimmed, lower-cased, without spaces.
std::string login_value(const std::string& sent)
{
    // add_user and update_user both store the login through here; a login written in any other
    // form would not match what the sign-in looks for.
    return normalizar_login_local(QString::fromStdString(sent)).toStdString();
}

// Password digest of the trimmed password, as the local sign-in computes it.
std::string password_digest(const std::string& sent)
{
    // Blank passwords are not refused here: the caller must test for them first, as add_user and
    // update_user do.
    return hash_senha(QString::fromStdString(sent).trimmed()).toStdString();
}

// Active administrators as the sign-in and the settings screen count them: role exactly "ADMIN".
long long active_admins(Connection& conn)
{
    return conn.scalar("SELECT COUNT(*) FROM usuarios WHERE funcao = 'ADMIN' AND ativo = 1").as_int();
}

// An empty user id: absent, null, false, 0, or an empty text, array or object.
Value required_user_id(const Json& p, std::string& shown, Json& as_json)
{
    const Json* v = payload::find(p, "user_id");
    if (!v || !is_set(*v))
        throw Refusal("user_id é obrigatório.");
    // Text made only of spaces counts as empty too.
    if (v->is_string() && ws::trimmed(v->get<std::string>()).empty())
        throw Refusal("user_id é obrigatório.");
    // The id leaves in three forms: `shown` for messages, `as_json` for the reply with the type
    // the sender used, and the returned value for the SQL. An id sent as the text "7" is answered
    // as the text "7".
    shown = value_text(*v);
    as_json = *v;
    return ws::as_sent(*v, "user_id");
}

void require_user_exists(Connection& conn, const Value& id, const std::string& shown)
{
    if (!conn.query_one("SELECT id FROM usuarios WHERE id = ?", {id}))
        throw Refusal("Usuário " + shown + " não encontrado.");
}

// The new row's funcao and ativo are not set here and are left to the table's defaults.
HandlerResult add_user(HandlerContext& ctx)
{
    const Json& p = ctx.payload;
    const std::string nome = ws::trimmed(strict_text_or(p, "nome", ""));
    const std::string login = login_value(strict_text_or(p, "login", ""));
    const Json* senha_v = payload::find(p, "senha");
    // A null password is read as an empty one, so it meets the same refusal as an absent one.
    const std::string senha = senha_v && !senha_v->is_null() ? strict_text_or(p, "senha", "") : std::string();
    const Value permissoes = ws::as_sent_or(p, "permissoes", Value("PDV"));
    // The login is tested after normalising and the password after trimming, so values made only
    // of spaces are refused instead of stored as empty ones.
    if (nome.empty() || login.empty() || ws::trimmed(senha).empty())
        throw Refusal("nome, login e senha são obrigatórios.");

    ctx.conn.execute("INSERT INTO usuarios (nome, usuario, senha, acessos) VALUES (?, ?, ?, ?)",
        {nome, login, password_digest(senha), permissoes});

    HandlerResult r;
    r.message = "Usuário '" + nome + "' criado.";
    r.data["user_id"] = ctx.conn.last_insert_id();
    return r;
}

// The fields are converted before the user id is read, so an empty login is refused ahead of a
// missing user_id.
HandlerResult update_user(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    std::string sets;
    Params values;
    if (payload::has(p, "nome")) {
        values.push_back(ws::trimmed(payload::require_text(p, "nome")));
        sets += "nome = ?";
    }
    if (payload::has(p, "login")) {
        const std::string login = login_value(payload::require_text(p, "login"));
        if (login.empty())
            throw Refusal("O login não pode ficar vazio.");
        values.push_back(login);
        sets += std::string(sets.empty() ? "" : ", ") + "usuario = ?";
    }
    if (const Json* perm = payload::find(p, "permissoes")) {
        values.push_back(ws::as_sent(*perm, "permissoes"));
        sets += std::string(sets.empty() ? "" : ", ") + "acessos = ?";
    }
    const Json* senha_v = payload::find(p, "senha");
    // A null or blank password means keep the current one: no column is added. If it was the only
    // field sent, `values` stays empty and the request is refused below.
    if (senha_v && !senha_v->is_null()) {
        const std::string senha = payload::require_text(p, "senha");
        if (!ws::trimmed(senha).empty()) {
            values.push_back(password_digest(senha));
            sets += std::string(sets.empty() ? "" : ", ") + "senha = ?";
        }
    }

    std::string shown;
    Json id_json;
    const Value id = required_user_id(p, shown, id_json);
    if (values.empty())
        throw Refusal("Nenhum campo para atualizar.");
    require_user_exists(conn, id, shown);

    const long long admins_before = active_admins(conn);
    // The id goes in last because the WHERE placeholder follows those of the SET list.
    values.push_back(id);
    conn.execute("UPDATE usuarios SET " + sets + " WHERE id = ?", values);
    if (admins_before > 0 && active_admins(conn) == 0)
        throw Refusal("A alteração deixaria o sistema sem um administrador ativo.");

    HandlerResult r;
    r.message = "Usuário " + shown + " atualizado.";
    r.data["user_id"] = id_json;
    return r;
}

HandlerResult delete_user(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    std::string shown;
    Json id_json;
    const Value id = required_user_id(ctx.payload, shown, id_json);
    require_user_exists(conn, id, shown);

    // Counted before the DELETE, because afterwards it could not be told whether this deletion
    // removed the last administrator or there was none to begin with.
    const long long admins_before = active_admins(conn);
    conn.execute("DELETE FROM usuarios WHERE id = ?", {id});
    // From 1 to 0 is refused; from 0 to 0 passes, so a shop already without an active
    // administrator can still remove users. The refusal is thrown after the DELETE has run, so the
    // guard relies on the caller undoing the write when a Refusal leaves the handler.
    if (admins_before > 0 && active_admins(conn) == 0)
        throw Refusal("Não é possível excluir o último administrador.");

    HandlerResult r;
    r.message = "Usuário " + shown + " removido.";
    r.data["user_id"] = id_json;
    return r;
}

} // namespace

// The handlers have internal linkage, so this table is the only way to reach them from outside; a
// new action needs its entry here.
void register_people_writes(HandlerTable& table)
{
    table.add_write("ADD_CLIENT", add_client, /*principal_ui_only=*/true);
    table.add_write("UPDATE_CLIENT", update_client, /*principal_ui_only=*/true);
    table.add_write("ADD_SUPPLIER", add_supplier);
    table.add_write("ADD_USER", add_user, /*principal_ui_only=*/true);
    table.add_write("UPDATE_USER", update_user, /*principal_ui_only=*/true);
    table.add_write("DELETE_USER", delete_user, /*principal_ui_only=*/true);
}

} // namespace pdv
