/*
 * Reads typed fields out of a request's JSON payload and turns bad input into a Refusal that names
 * the field. Lookups go through find(); the require, optional and fallback variants differ in how
 * they treat an absent key, and the numeric ones then share int_value and real_value for
 * conversion and checks.
 */
#include "processor/payload.h"

#include "core/values.h"
#include "processor/handler_table.h"

#include <cmath>

namespace pdv::payload {

std::string shown(const Json& v)
{
    std::string t;
    try {
        t = json_dump(v);
    } catch (...) {
        t = "?";
    }
    // A text of 60 bytes stays whole; one of 61 becomes its first 57 bytes plus three dots, so the
    // result never exceeds 60.
    if (t.size() > 60)
        t = t.substr(0, 57) + "...";
    return t;
}

namespace {

// Must not return: callers dereference the pointer they found null right after this call.
[[noreturn]] void refuse_missing(std::string_view key)
{
    throw Refusal("Campo obrigatório ausente: " + std::string(key) + ".");
}

[[noreturn]] void refuse_invalid(std::string_view key, const Json& v)
{
    throw Refusal("Valor inválido para " + std::string(key) + ": " + shown(v));
}

} // namespace

const Json* find(const Json& p, std::string_view key)
{
    // A payload that is not an object counts as having no keys, so required fields are reported as
    // missing.
    if (!p.is_object())
        return nullptr;
    auto it = p.find(std::string(key));
    return it == p.end() ? nullptr : &*it;
}

bool has(const Json& p, std::string_view key)
{
    return find(p, key) != nullptr;
}

bool is_set(const Json& p, std::string_view key)
{
    const Json* v = find(p, key);
    return v && pdv::is_set(*v);
}

long long int_value(const Json& v, std::string_view key)
{
    auto r = to_int(v);
    if (!r)
        refuse_invalid(key, v);
    return *r;
}

double real_value(const Json& v, std::string_view key)
{
    auto r = to_real(v);
    // The finite test has to come before the limit: NaN compares false with kMaxReal and would
    // pass that check.
    if (!r || !std::isfinite(*r))
        refuse_invalid(key, v);
    // Both signs are bounded, and a value of exactly kMaxReal is accepted.
    if (std::fabs(*r) > kMaxReal)
        throw Refusal("Valor fora do limite para " + std::string(key) + ": " + shown(v));
    return *r;
}

long long require_int(const Json& p, std::string_view key)
{
    const Json* v = find(p, key);
    if (!v)
        refuse_missing(key);
    return int_value(*v, key);
}

long long int_or(const Json& p, std::string_view key, long long fallback)
{
    const Json* v = find(p, key);
    // The fallback covers only an absent key; a null value still goes to int_value, whereas
    // optional_int treats null as absent.
    return v ? int_value(*v, key) : fallback;
}

std::optional<long long> optional_int(const Json& p, std::string_view key)
{
    const Json* v = find(p, key);
    if (!v || v->is_null())
        return std::nullopt;
    return int_value(*v, key);
}

double require_real(const Json& p, std::string_view key)
{
    const Json* v = find(p, key);
    if (!v)
        refuse_missing(key);
    return real_value(*v, key);
}

double real_or(const Json& p, std::string_view key, double fallback)
{
    const Json* v = find(p, key);
    return v ? real_value(*v, key) : fallback;
}

std::string require_text(const Json& p, std::string_view key)
{
    const Json* v = find(p, key);
    if (!v)
        refuse_missing(key);
    // Nothing is converted: the number 5 is refused rather than turned into text, while an empty
    // string is accepted.
    if (!v->is_string())
        refuse_invalid(key, *v);
    return v->get<std::string>();
}

std::string text_or(const Json& p, std::string_view key, const std::string& fallback)
{
    const Json* v = find(p, key);
    // A key present with null does not get the fallback; it is refused below because null is not a
    // string.
    if (!v)
        return fallback;
    if (!v->is_string())
        refuse_invalid(key, *v);
    return v->get<std::string>();
}

} // namespace pdv::payload
