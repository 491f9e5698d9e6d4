/*
 * Turns a Json tree into text by one recursive walk that appends to a string, and turns text back
 * into a tree through nlohmann's parser. The writer splits by kind of value: strings pass through
 * a UTF-8 decoder that emits only ASCII, reals are laid out from the digits std::to_chars gives,
 * and containers recurse. Parsing first runs a flat scan of bracket depth and then converts the
 * library's own exceptions to std::invalid_argument. No state is kept between calls.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pdv {
namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp)
{
    char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
    out.append(buf, 6);
}

// Copies runs of plain ASCII whole and handles one other character per turn of the loop. Bytes are
// read as unsigned so that the range tests and shifts hold from 0x80 up. Malformed UTF-8 throws
// when it is reached, with the opening quote and earlier characters already in `out`.
void append_string(std::string& out, const std::string& s)
{
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Fast path: a run of printable ASCII that needs no escape.
        size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x7F && p[j] != '"' && p[j] != '\\')
            ++j;
        if (j > i) {
            out.append(reinterpret_cast<const char*>(p + i), j - i);
            i = j;
            // When the string ends in a plain run, p[i] below would lie past the last character.
            if (i >= n)
                break;
        }
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                append_u_escape(out, c);
                break;
            }
            ++i;
            continue;
        }
        // The high bits of the lead byte give the number of continuation bytes. A stray
        // continuation byte such as 0x80, or a lead of 0xF8 and above, matches no branch and
        // throws.
        unsigned cp = 0;
        int extra = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else
            throw std::invalid_argument("texto com UTF-8 inválido");
        for (int k = 1; k <= extra; ++k) {
            // The length test comes first, so a sequence cut off at the end throws instead of
            // being read beyond the string. Each continuation byte adds six bits: C3 A9 gives (3
            // << 6) | 0x29 = 0xE9.
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                throw std::invalid_argument("texto com UTF-8 inválido");
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Reject overlong forms, surrogates and values above U+10FFFF.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            throw std::invalid_argument("texto com UTF-8 inválido");
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 gives v = 0xF600, whose upper bits 0x3D make 0xD83D and
            // whose lower ten bits 0x200 make 0xDE00.
            unsigned v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
        i += extra + 1;
    }
    out.push_back('"');
}

// Takes digits and decimal exponent from to_chars and lays them out itself: fixed notation for
// exponents -4 to 15, exponent form otherwise. The fixed form has a point and the other an 'e', so
// a real reads back as a real and not as an integer. Zero gives "0.0" and negative zero "-0.0".
void append_real(std::string& out, double v)
{
    if (!std::isfinite(v))
        throw std::invalid_argument("número não finito");
    // The shortest scientific form of a double takes at most 24 characters, so the conversion
    // cannot run out of room and res.ec needs no test.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // buf: [-]d[.ddd]e(+|-)xx
    std::string_view sci(buf, res.ptr - buf);
    bool neg = false;
    if (!sci.empty() && sci[0] == '-') {
        neg = true;
        sci.remove_prefix(1);
    }
    size_t epos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, epos))
        if (ch != '.')
            digits.push_back(ch);
    int exp10 = 0;
    // from_chars accepts a minus sign but not a plus, so only a '+' is skipped.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    // Strip trailing zeros of the mantissa (to_chars gives the shortest, but keep it robust).
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (neg)
        out.push_back('-');
    const int nd = static_cast<int>(digits.size());
    if (exp10 >= -4 && exp10 < 16) {
        // Fixed notation.
        if (exp10 >= 0) {
            // All digits lie before the point: 100.0 has digits "1" and exponent 2, so two zeros
            // and ".0" follow.
            if (nd <= exp10 + 1) {
                out += digits;
                out.append(exp10 + 1 - nd, '0');
                out += ".0";
            } else {
                // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two
                // digits go before it.
                out.append(digits, 0, exp10 + 1);
                out.push_back('.');
                out.append(digits, exp10 + 1, std::string::npos);
            }
        } else {
            out += "0.";
            // 0.00015 has digits "15" and exponent -4, so three zeros stand between the point and
            // the digits.
            out.append(-exp10 - 1, '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exp10 < 0 ? '-' : '+');
        int a = exp10 < 0 ? -exp10 : exp10;
        // The exponent has at least two digits.
        if (a < 10)
            out.push_back('0');
        out += std::to_string(a);
    }
}

void dump_value(const Json& v, std::string& out)
{
    switch (v.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer: {
        // A 64-bit integer needs at most 20 characters, sign included.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Json::value_t::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Json::value_t::number_float:
        append_real(out, v.get<double>());
        break;
    case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ", ";
            first = false;
            dump_value(e, out);
        }
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        // ordered_json iterates in insertion order, so members come out as they were added. Keys
        // are escaped and checked as UTF-8 just like string values.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            append_string(out, it.key());
            out += ": ";
            dump_value(it.value(), out);
        }
        out.push_back('}');
        break;
    }
    case Json::value_t::binary:
        throw std::invalid_argument("valor binário não suportado em JSON");
    case Json::value_t::discarded:
        throw std::invalid_argument("valor JSON descartado");
    }
}

} // namespace

std::string json_real_text(double v)
{
    std::string s;
    append_real(s, v);
    return s;
}

// Appends after whatever `out` already holds. If it throws, the text written up to that point
// stays there, so the caller must drop it.
void json_dump_to(const Json& value, std::string& out)
{
    dump_value(value, out);
}

std::string json_dump(const Json& value)
{
    std::string out;
    out.reserve(128);
    dump_value(value, out);
    return out;
}

namespace {

// Deepest nesting any message or file of the system uses is a handful of levels; a deeper text
// is refused before parsing, since copying or writing a value recurses once per level.
constexpr int kMaxDepth = 64;

// Counts open brackets outside string literals, without recursion. It is no syntax check: bracket
// kinds are not matched and the depth may fall below zero, which is left to the parser to refuse
// at the stray closer.
bool nesting_within_limit(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string early.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes and the 65th is refused.
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

Json json_parse(std::string_view text)
{
    if (!nesting_within_limit(text))
        throw std::invalid_argument("JSON inválido: aninhamento profundo demais");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw std::invalid_argument(std::string("JSON inválido: ") + e.what());
    }
}

bool json_try_parse(std::string_view text, Json& out, std::string* error)
{
    try {
        // The assignment runs only once json_parse has returned, which is what keeps `out` as it
        // was on failure.
        out = json_parse(text);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace pdv
