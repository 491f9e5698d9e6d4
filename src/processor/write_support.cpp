/*
 * Turns loosely typed JSON members of a write request into values the handlers can bind or print,
 * and runs a few small read-only queries for them. The variants with a fallback look a member up
 * and hand it to the single-value version, so a value of the wrong kind ends in the same Refusal,
 * naming the key and the value, whichever way it came in. No state is kept between calls, and
 * nothing here writes to the database.
 */
#include "processor/write_support.h"

#include "core/values.h"
#include "processor/payload.h"

#include <QString>
#include <cmath>

namespace pdv::write_support {

using payload::shown;

std::optional<long long> operator_id(const HandlerContext& ctx, std::string_view key)
{
    // A signed-in user with a positive id wins even when the payload names another operator; the
    // payload counts only without one.
    if (ctx.operador && ctx.operador->id > 0)
        return ctx.operador->id;
    auto id = payload::optional_int(ctx.payload, key);
    // An explicit 0 joins the absent member in one empty result, so callers have a single case for
    // "no operator".
    if (id && *id == 0)
        return std::nullopt;
    return id;
}

Value as_sent(const Json& v, std::string_view key)
{
    // Infinity is caught here, while NaN compares false and goes on to the conversion below.
    if (v.is_number_float() && std::fabs(v.get<double>()) > payload::kMaxReal)
        throw Refusal("Valor fora do limite para " + std::string(key) + ": " + shown(v));
    try {
        return value_from_json(v);
    } catch (const std::invalid_argument&) {
        throw Refusal("Valor inválido para " + std::string(key) + ": " + shown(v));
    }
}

Value as_sent_or(const Json& p, std::string_view key, const Value& fallback)
{
    // Only an absent member takes the fallback; an explicit null is still passed to as_sent.
    const Json* v = payload::find(p, key);
    return v ? as_sent(*v, key) : fallback;
}

Value as_sent_or_null(const Json& p, std::string_view key)
{
    const Json* v = payload::find(p, key);
    if (!v || !pdv::is_set(*v))
        return Value();
    return as_sent(*v, key);
}

std::string text_value(const Json& v, std::string_view key, const std::string& null_text)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return null_text;
    if (v.is_boolean() || v.is_number()) {
        if (v.is_number_float() && !std::isfinite(v.get<double>()))
            throw Refusal("Valor inválido para " + std::string(key) + ": " + shown(v));
        return value_text(v);
    }
    throw Refusal("Valor inválido para " + std::string(key) + ": " + shown(v));
}

std::string text_value_or(const Json& p, std::string_view key, const std::string& fallback)
{
    const Json* v = payload::find(p, key);
    return v ? text_value(*v, key) : fallback;
}

std::string number_text(double v)
{
    // Below 9e15 a double holds whole numbers exactly and fits a long long, so the cast loses
    // nothing: 8.0 gives "8".
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
        return std::to_string(static_cast<long long>(v));
    return json_real_text(v);
}

Json number_json(double v)
{
    // Same test as number_text, so the JSON and text forms of a quantity agree.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
        return static_cast<long long>(v);
    return v;
}

std::string money(double v)
{
    return fixed_text(v, 2);
}

std::string local_now(Connection& conn)
{
    return conn.scalar("SELECT datetime('now','localtime')").as_text();
}

bool is_cash_payment(const std::string& tipo)
{
    // QString upper-cases accented letters too, so "espécie" matches; SQLite's built-in upper()
    // changes ASCII only.
    const QString up = QString::fromStdString(tipo).toUpper();
    return up == QStringLiteral("DINHEIRO") || up == QStringLiteral("ESPÉCIE") || up == QStringLiteral("ESPECIE");
}

double cash_takings_since(Connection& conn, const Value& since)
{
    double total = 0.0;
    // Without COALESCE a null status would make the comparison null and drop the sale from the
    // sum.
    const auto rows = conn.query("SELECT p.tipo, p.valor FROM pagamentos p JOIN vendas v ON v.id = p.venda_id "
                                 "WHERE COALESCE(v.status, '') != 'CANCELADA' AND v.data_venda >= ?",
        {since});
    for (const Row& r : rows) {
        if (is_cash_payment(r[0].as_text()))
            total += r[1].as_real();
    }
    return total;
}

double movements_sum(Connection& conn, long long sessao_id, const char* tipo)
{
    return conn
        .scalar("SELECT COALESCE(SUM(valor), 0) FROM caixa_movimentacoes "
                "WHERE sessao_id = ? AND tipo = ?",
            {sessao_id, tipo})
        .as_real();
}

std::string user_name(Connection& conn, long long id)
{
    auto row = conn.query_one("SELECT nome FROM usuarios WHERE id = ?", {id});
    return row ? (*row)[0].as_text() : std::string();
}

} // namespace pdv::write_support
