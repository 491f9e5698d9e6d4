// Small helpers shared by the request processor's write handlers: operator of a write, values
// bound as sent, number and money texts, local time and the expected-cash figures.
#pragma once

#include "core/json.h"
#include "core/values.h"
#include "database/connection.h"
#include "processor/handler_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace pdv::write_support {

// Operator of a write: the signed-in user of the sender when there is one, else the payload's
// `key` (the principal station's own screens). 0, null and absent give none.
std::optional<long long> operator_id(const HandlerContext& ctx, std::string_view key);

// The payload value as a bound parameter, unchanged; NaN, infinity, arrays and objects refused.
Value as_sent(const Json& v, std::string_view key);
// The member as sent, or `fallback` when absent.
Value as_sent_or(const Json& p, std::string_view key, const Value& fallback);
// The member as sent, NULL when it is absent or not "set" (null, 0, false, "", [], {}).
Value as_sent_or_null(const Json& p, std::string_view key);

// Text of a value: strings as they are, numbers written out in decimal, null as `null_text`.
// Arrays and objects are refused.
std::string text_value(const Json& v, std::string_view key, const std::string& null_text = "");
std::string text_value_or(const Json& p, std::string_view key, const std::string& fallback);

// A whole value without decimals ("8"), otherwise its shortest decimal form ("7.25").
std::string number_text(double v);
// A quantity as JSON: an integer when whole, else a real.
Json number_json(double v);
// "12.50": two decimals, a decimal point, no thousands separator.
std::string money(double v);

// Local time of the database's clock, "%Y-%m-%d %H:%M:%S".
std::string local_now(Connection& conn);

using pdv::trimmed;

// True when the payment type counts as cash: upper-cased, "DINHEIRO", "ESPÉCIE" or "ESPECIE".
bool is_cash_payment(const std::string& tipo);

// Cash received since `since`: payments of sales that are not cancelled and whose data_venda
// sorts at or after `since`, counting only cash payment types.
double cash_takings_since(Connection& conn, const Value& since);
// Sum of valor of the movements of one session with exactly this tipo (0 when none).
double movements_sum(Connection& conn, long long sessao_id, const char* tipo);

// Name of a user by id ("" when there is no such row or its name is null).
std::string user_name(Connection& conn, long long id);

} // namespace pdv::write_support
