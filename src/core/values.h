// Value rules for payload values: truthiness, number conversions, rounding and money text.
#pragma once

#include "core/json.h"

#include <QVariant>
#include <optional>
#include <string>
#include <string_view>

namespace pdv {

// "Set": not null, false, 0, 0.0, "", [] or {}.
bool is_set(const Json& v);

// Integers as they are, finite reals truncated toward zero, booleans as 1/0, trimmed decimal text.
// Anything else (null, NaN, infinity, out of range, other text, arrays, objects) gives nullopt.
std::optional<long long> to_int(const Json& v);
std::optional<long long> text_to_int(std::string_view text);

// Numbers and booleans as they are, trimmed decimal text ("1.5", "-2", "3e2"); never NaN or infinity.
std::optional<double> to_real(const Json& v);
std::optional<double> text_to_real(std::string_view text);

// Round half-to-even on the exact binary value, like correctly rounded decimal formatting.
double round_to(double v, int decimals);
inline double round2(double v)
{
    return round_to(v, 2);
}

// Fixed-point text with a decimal point, whatever the process locale ("12.50").
std::string fixed_text(double v, int decimals);
// "R$ 12.50"
std::string money_text(double v);

// A copy of `s` without white space (ASCII or Unicode, as QString::trimmed) at either end.
std::string trimmed(std::string_view s);

// Text of a JSON value as the request handlers show it: strings as they are, numbers as text.
std::string value_text(const Json& v);

// Lossless conversions at the QML boundary (maps with text keys, lists, plain values).
Json json_from_variant(const QVariant& v);
QVariant variant_from_json(const Json& v);

} // namespace pdv
