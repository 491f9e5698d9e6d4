// Cash-session writes: opening, closing with the expected cash, withdrawals and supplies, and
// the recovery of a session that an abrupt end left open.
#include "processor/write_handlers.h"

#include "core/values.h"
#include "database/connection.h"
#include "processor/payload.h"
#include "processor/write_support.h"

#include <QString>
#include <cmath>

namespace pdv {
namespace {

namespace ws = write_support;

// Covers absent and unset at once, so a caller may dereference the pointer after a true answer.
bool given(const Json* v)
{
    return v && is_set(*v);
}

// False for false, null, 0 and the empty text; true for anything else.
bool truth(const Json& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return true;
}

// The user id of a given value (0 when not given); an unusable value is refused.
long long given_id(const Json& p, const char* key)
{
    // An explicit 0 is not "set" and also comes back as 0, so callers cannot tell it from an
    // absent id.
    const Json* v = payload::find(p, key);
    return given(v) ? payload::int_value(*v, key) : 0;
}

// Lock file record for a session and its operator, with the operator's name.
CashLockChange lock_write(Connection& conn, long long sessao_id, long long operador_id)
{
    // Only describes the change; the handler returns it in its result and does not touch the lock
    // file itself.
    CashLockChange c;
    c.kind = CashLockChange::Kind::Write;
    c.sessao_id = sessao_id;
    // Ids of 0 or below are recorded as 0 with an empty name, without a user lookup.
    c.operador_id = operador_id > 0 ? operador_id : 0;
    c.operador_nome = operador_id > 0 ? ws::user_name(conn, operador_id) : std::string();
    return c;
}

// Carries no session or operator: a removal needs only its kind.
CashLockChange lock_remove()
{
    CashLockChange c;
    c.kind = CashLockChange::Kind::Remove;
    return c;
}

// The cash a session should hold, with the parts it was computed from.
struct ExpectedCash {
    double vendas = 0.0;
    double sangrias = 0.0;
    double suprimentos = 0.0;
    // The expected total: opening float plus sales and supplies, less withdrawals.
    double sistema = 0.0;
};

// Sales are selected by the opening time, movements by the session id. Opening 100, sales 250,
// supplies 50 and withdrawals 80 give 320. Closing, withdrawal and recovery all use this, so they
// agree on the figure.
ExpectedCash expected_cash(Connection& conn, long long sessao_id, const Value& abertura, double inicial)
{
    ExpectedCash e;
    e.vendas = ws::cash_takings_since(conn, abertura);
    e.suprimentos = ws::movements_sum(conn, sessao_id, "SUPRIMENTO");
    e.sangrias = ws::movements_sum(conn, sessao_id, "SANGRIA");
    e.sistema = ((inicial + e.vendas) + e.suprimentos) - e.sangrias;
    return e;
}

// The parameters built in place: copied out of an initializer list, GCC 12 at -O3 warns that the
// text and blob alternatives of these number and null values may be uninitialised.
template <class... A> Params params_of(const A&... a)
{
    Params p;
    // The arguments are appended in the order written, which must be that of the placeholders in
    // the SQL.
    p.reserve(sizeof...(a));
    (p.emplace_back(a), ...);
    return p;
}

// Checks for an open session before inserting, which keeps to one open session at a time; the
// other handlers rely on that when they take the newest open one.
HandlerResult open_cash(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    if (conn.query_one("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO' LIMIT 1"))
        throw Refusal("Já existe um caixa aberto.");
    // An absent value opens the drawer with 0; an unusable one is refused before anything is
    // written.
    const double valor_inicial = payload::real_or(ctx.payload, "valor_inicial", 0.0);
    const std::optional<long long> operador = ws::operator_id(ctx, "operador_id");

    conn.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                 "VALUES (datetime('now', 'localtime'), ?, 'ABERTO', ?)",
        params_of(valor_inicial, operador));
    // Read straight after the INSERT, since a later insert on this connection would change it.
    const long long sessao_id = conn.last_insert_id();

    HandlerResult r;
    r.message = "Caixa aberto com sucesso.";
    r.data["sessao_id"] = sessao_id;
    r.data["valor_inicial"] = valor_inicial;
    r.cash_lock = lock_write(conn, sessao_id, operador.value_or(0));
    return r;
}

// Closes the newest open session and reports how the counted cash compares with the expected cash.
HandlerResult close_cash(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    auto sessao = conn.query_one("SELECT id, data_abertura, valor_inicial FROM caixa_sessoes "
                                 "WHERE status = 'ABERTO' ORDER BY id DESC LIMIT 1");
    if (!sessao)
        throw Refusal("Nenhum caixa aberto encontrado.");
    // Absent counts as 0, so the whole expected amount then appears as a shortage.
    const double informado = payload::real_or(ctx.payload, "valor_final_informado", 0.0);
    const std::optional<long long> operador = ws::operator_id(ctx, "operador_id");

    const long long sessao_id = (*sessao)[0].as_int();
    const ExpectedCash e = expected_cash(conn, sessao_id, (*sessao)[1], (*sessao)[2].as_real());
    // Negative when cash is missing: 315 counted against 320 expected gives -5. It goes into the
    // reply only; the row stores the two amounts it comes from.
    const double diferenca = informado - e.sistema;

    conn.execute("UPDATE caixa_sessoes SET status = 'FECHADO', data_fechamento = datetime('now', 'localtime'), "
                 "valor_final_informado = ?, valor_sistema_calculado = ?, operador_fechamento_id = ? "
                 "WHERE id = ?",
        params_of(informado, e.sistema, operador, sessao_id));

    HandlerResult r;
    r.message = "Caixa fechado com sucesso.";
    r.data["sessao_id"] = sessao_id;
    r.data["valor_inicial"] = (*sessao)[2].as_real();
    r.data["valor_sistema"] = e.sistema;
    r.data["valor_final_informado"] = informado;
    r.data["diferenca"] = diferenca;
    r.data["vendas"] = e.vendas;
    r.data["sangrias"] = e.sangrias;
    r.data["suprimentos"] = e.suprimentos;
    // No session is open any more, so the lock record has to go as well.
    r.cash_lock = lock_remove();
    return r;
}

// Records a withdrawal (SANGRIA) or a supply (SUPRIMENTO) on the open session. All checks come
// before the INSERT, the only write.
HandlerResult cash_movement(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    // Upper-cased first, so "sangria" is accepted and the stored value always matches the text
    // that movements_sum is asked for.
    const std::string tipo = QString::fromStdString(ws::text_value_or(p, "tipo", "")).toUpper().toStdString();
    const double valor = payload::real_or(p, "valor", 0.0);
    const std::string motivo = ws::text_value_or(p, "motivo", "");
    // The master administrator (id 0) is no user row: stored as no authoriser.
    const long long autorizador = given_id(p, "usuario_autorizou_id");

    if (tipo != "SANGRIA" && tipo != "SUPRIMENTO")
        throw Refusal("Tipo deve ser SANGRIA ou SUPRIMENTO.");
    // Written as a negation so that a NaN would be refused too; an absent amount arrives as 0 and
    // ends here as well.
    if (!(valor > 0.0))
        throw Refusal("Valor deve ser positivo.");
    auto sessao = conn.query_one("SELECT id, data_abertura, valor_inicial FROM caixa_sessoes WHERE status = 'ABERTO' "
                                 "ORDER BY id DESC LIMIT 1");
    if (!sessao)
        throw Refusal("Nenhum caixa aberto.");
    if (tipo == "SANGRIA") {
        // No more can leave the drawer than the cash expected in it.
        const ExpectedCash e = expected_cash(conn, (*sessao)[0].as_int(), (*sessao)[1], (*sessao)[2].as_real(0.0));
        // Compared in whole cents because the expected sum is a binary real: if 150.30 came out as
        // 150.29999999999998, both sides would still be 15030 and the full withdrawal would pass.
        if (std::llround(valor * 100) > std::llround(e.sistema * 100))
            throw Refusal("Sangria maior que o dinheiro esperado no caixa (R$ " + ws::money(e.sistema) + ").");
    }
    if (autorizador != 0) {
        // The authorisers the counter offers: active users whose role is exactly ADMIN or GERENTE.
        auto row = conn.query_one("SELECT funcao FROM usuarios WHERE id = ? AND ativo = 1", {autorizador});
        // A missing or inactive user leaves the role empty, which fails the test below like any
        // other role.
        const std::string funcao = row ? (*row)[0].as_text() : std::string();
        if (funcao != "ADMIN" && funcao != "GERENTE")
            throw Refusal("Autorizador inválido: a movimentação exige um administrador ou gerente ativo.");
    }
    const long long sessao_id = (*sessao)[0].as_int();
    // A movement without an authoriser stores null in usuario_autorizou_id, never 0.
    conn.execute(
        "INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao, usuario_autorizou_id) "
        "VALUES (?, ?, ?, ?, datetime('now', 'localtime'), ?)",
        {sessao_id, tipo, valor, motivo, autorizador > 0 ? Value(autorizador) : Value()});

    HandlerResult r;
    r.message = tipo + " de R$ " + ws::money(valor) + " registrada.";
    r.data["tipo"] = tipo;
    r.data["valor"] = valor;
    r.data["sessao_id"] = sessao_id;
    return r;
}

// Closes the given session with the counted cash, logs it and, if asked, opens and logs a new one.
// The handler's own refusals all come before the first UPDATE, so none of them can follow a
// partial change.
HandlerResult recover_cash(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    const long long sessao_id = payload::int_or(p, "sessao_id", 0);
    const double valor_contado = payload::real_or(p, "valor_contado", 0.0);
    const double novo_fundo = payload::real_or(p, "novo_fundo", 0.0);
    const Json* abrir_v = payload::find(p, "abrir_nova");
    // An absent key means yes; a present null, false, 0 or "" means no.
    const bool abrir_nova = abrir_v ? truth(*abrir_v) : true;
    const long long autorizador_id = given_id(p, "autorizador_id");
    const Json* nome_v = payload::find(p, "autorizador_nome");
    std::string autorizador_nome = given(nome_v) ? ws::text_value(*nome_v, "autorizador_nome") : std::string();
    const Json* novo_op_v = payload::find(p, "operador_id_novo");
    const long long operador_novo_dado = given(novo_op_v) ? payload::int_value(*novo_op_v, "operador_id_novo") : 0;

    // An absent sessao_id was read as 0 and is refused here with negative ids.
    if (sessao_id <= 0)
        throw Refusal("sessao_id é obrigatório para recuperação.");
    // Asking for the open state as well means a session already recovered is not closed a second
    // time.
    auto sessao = conn.query_one("SELECT id, valor_inicial, data_abertura, operador_abertura_id FROM caixa_sessoes "
                                 "WHERE id = ? AND status = 'ABERTO'",
        {sessao_id});
    if (!sessao)
        throw Refusal("Sessão de caixa não encontrada ou já fechada.");
    const double inicial = (*sessao)[1].as_real(0.0);
    // Kept as a database value, not an integer, so that a null operator can be written back as
    // null.
    const Value operador_antigo = (*sessao)[3];

    const ExpectedCash e = expected_cash(conn, sessao_id, (*sessao)[2], inicial);
    const double diferenca = valor_contado - e.sistema;

    std::string operador_nome;
    // Without an opening operator the name stays empty, and is logged that way.
    if (!operador_antigo.is_null() && operador_antigo.as_int() != 0)
        operador_nome = ws::user_name(conn, operador_antigo.as_int());

    // The closing operator recorded is the one who opened the session; the authoriser appears only
    // in the log. This runs before the new session is inserted, so the two are not open together.
    conn.execute("UPDATE caixa_sessoes SET status = 'FECHADO', data_fechamento = datetime('now', 'localtime'), "
                 "valor_final_informado = ?, valor_sistema_calculado = ?, operador_fechamento_id = ? WHERE id = ?",
        {valor_contado, e.sistema, operador_antigo, sessao_id});

    // A name given in the payload wins; the table is asked only when it is empty. The lookup
    // ignores ativo, so a deactivated user is still named.
    if (autorizador_nome.empty() && autorizador_id > 0) {
        if (auto row = conn.query_one("SELECT nome FROM usuarios WHERE id = ?", {autorizador_id}))
            autorizador_nome = (*row)[0].as_text();
    }
    const Value autorizador_db = autorizador_id > 0 ? Value(autorizador_id) : Value();

    const std::string sessao_txt = std::to_string(sessao_id);
    // The difference is kept only in this text, while the valor column holds the counted cash.
    conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id, "
                 "autorizador_nome, operador_nome, sessao_id) "
                 "VALUES (datetime('now', 'localtime'), 'FECHAMENTO_RECUPERACAO', ?, ?, ?, ?, ?, ?)",
        {"Encerramento abrupto detectado. Sessão #" + sessao_txt + " fechada com contagem física de R$ "
                + ws::money(valor_contado) + " (sistema R$ " + ws::money(e.sistema) + ", diferença R$ "
                + ws::money(diferenca) + ").",
            valor_contado, autorizador_db, autorizador_nome, operador_nome, sessao_id});

    // Stays null when no new session is opened, and "nova_sessao_id" is then null in the reply.
    Value nova_sessao;
    long long operador_lock = 0;
    if (abrir_nova) {
        // Without a new operator the session passes to the previous one, which may be null.
        const Value operador_nova = operador_novo_dado != 0 ? Value(operador_novo_dado) : operador_antigo;
        conn.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                     "VALUES (datetime('now', 'localtime'), ?, 'ABERTO', ?)",
            {novo_fundo, operador_nova});
        // Has to be taken before the log INSERT below, which would replace the last id.
        const long long nova_id = conn.last_insert_id();
        nova_sessao = nova_id;
        std::string nome_nova = operador_nome;
        // A lookup is needed only when the operator really changes; otherwise the name found above
        // is reused.
        if (operador_novo_dado != 0 && !(operador_nova == operador_antigo)) {
            if (auto row = conn.query_one("SELECT nome FROM usuarios WHERE id = ?", {operador_novo_dado}))
                nome_nova = (*row)[0].as_text();
        }
        // A null operator becomes 0, which lock_write records as no operator.
        operador_lock = operador_nova.is_null() ? 0 : operador_nova.as_int();
        conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id, "
                     "autorizador_nome, operador_nome, sessao_id) "
                     "VALUES (datetime('now', 'localtime'), 'ABERTURA_RECUPERACAO', ?, ?, ?, ?, ?, ?)",
            {"Reabertura pós-recuperação. Sessão anterior #" + sessao_txt + ". Novo fundo de troco: R$ "
                    + ws::money(novo_fundo) + ".",
                novo_fundo, autorizador_db, autorizador_nome, nome_nova, nova_id});
    }

    HandlerResult r;
    r.message = "Caixa recuperado com sucesso.";
    r.data["sessao_id"] = sessao_id;
    r.data["nova_sessao_id"] = to_json(nova_sessao);
    r.data["valor_contado"] = valor_contado;
    r.data["valor_sistema"] = e.sistema;
    r.data["diferenca"] = diferenca;
    r.data["novo_fundo"] = novo_fundo;
    r.data["abriu_nova"] = abrir_nova;
    // Echoes the payload's own value, unconverted, and is null when no session was opened even if
    // an operator was sent.
    r.data["operador_id_novo"] = abrir_nova && novo_op_v ? *novo_op_v : Json(nullptr);
    // The new id is read only in the branch where a session was opened; otherwise nova_sessao is
    // null. The lock then follows the new session or disappears with the old one.
    r.cash_lock = abrir_nova ? lock_write(conn, nova_sessao.as_int(), operador_lock) : lock_remove();
    return r;
}

} // namespace

// Recovery alone is registered with principal_ui_only set; the other three keep the default.
void register_cash_writes(HandlerTable& table)
{
    table.add_write("OPEN_CASH", open_cash);
    table.add_write("CLOSE_CASH", close_cash);
    table.add_write("CASH_MOVEMENT", cash_movement);
    table.add_write("RECOVER_CASH", recover_cash, /*principal_ui_only=*/true);
}

} // namespace pdv
