// Readers of request payload values for the handlers: each converts by the value rules and
// refuses a missing or unusable value with a Portuguese message (a Refusal).
#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace pdv::payload {

// Largest magnitude a real payload value may have (amounts, quantities, prices).
inline constexpr double kMaxReal = 1e15;

// The member, or nullptr when absent (also when `p` is not an object).
const Json* find(const Json& p, std::string_view key);
bool has(const Json& p, std::string_view key);
// Present and "set" (not null, false, 0, 0.0, "", [], {}).
bool is_set(const Json& p, std::string_view key);

// Whole number: integers, reals truncated toward zero, booleans as 1/0, trimmed decimal text.
// Missing: "Campo obrigatório ausente: <key>."; unusable: "Valor inválido para <key>: <value>".
long long require_int(const Json& p, std::string_view key);
// The default applies only when the key is absent; a present but unusable value is refused.
long long int_or(const Json& p, std::string_view key, long long fallback);
std::optional<long long> optional_int(const Json& p, std::string_view key); // absent or null: none

// Finite real within ±kMaxReal: numbers, booleans, trimmed decimal text.
double require_real(const Json& p, std::string_view key);
double real_or(const Json& p, std::string_view key, double fallback);

// Text values: a JSON string; numbers are refused like any other kind.
std::string require_text(const Json& p, std::string_view key);
std::string text_or(const Json& p, std::string_view key, const std::string& fallback);

// Converts one value (key used in the message only).
long long int_value(const Json& v, std::string_view key);
double real_value(const Json& v, std::string_view key);

// A value as refusal messages show it: its JSON text, cut to 60 characters.
std::string shown(const Json& v);

} // namespace pdv::payload
