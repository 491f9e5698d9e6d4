#include "core/values.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <charconv>
#include <cmath>
#include <limits>

namespace pdv {
namespace {

std::string_view trim(std::string_view s)
{
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && sp(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && sp(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool is_set(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !v.empty();
    default:
        return true;
    }
}

std::optional<long long> text_to_int(std::string_view text)
{
    auto t = trim(text);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    long long out = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return std::nullopt;
    return out;
}

std::optional<long long> to_int(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return v.get<long long>();
    case Json::value_t::number_unsigned: {
        auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        double t = std::trunc(d);
        if (t < -9.2e18 || t > 9.2e18)
            return std::nullopt;
        return static_cast<long long>(t);
    }
    case Json::value_t::string:
        return text_to_int(v.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::optional<double> text_to_real(std::string_view text)
{
    auto t = trim(text);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    double out = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(out))
        return std::nullopt;
    return out;
}

std::optional<double> to_real(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
        return static_cast<double>(v.get<long long>());
    case Json::value_t::number_unsigned:
        return static_cast<double>(v.get<unsigned long long>());
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    case Json::value_t::string:
        return text_to_real(v.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::string fixed_text(double v, int decimals)
{
    if (!std::isfinite(v))
        return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

double round_to(double v, int decimals)
{
    if (!std::isfinite(v))
        return v;
    // Correctly rounded decimal text of the exact binary value, read back.
    std::string s = fixed_text(v, decimals);
    double out = 0;
    std::from_chars(s.data(), s.data() + s.size(), out);
    if (out == 0.0)
        return std::signbit(v) ? -0.0 : 0.0;
    return out;
}

std::string money_text(double v)
{
    return "R$ " + fixed_text(v, 2);
}

std::string value_text(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "";
    return json_dump(v);
}

Json json_from_variant(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString().toStdString();
    case QMetaType::QByteArray:
        return v.toByteArray().toStdString();
    case QMetaType::QVariantMap: {
        Json o = Json::object();
        const auto m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o[it.key().toStdString()] = json_from_variant(it.value());
        return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json a = Json::array();
        for (const auto& e : v.toList())
            a.push_back(json_from_variant(e));
        return a;
    }
    default:
        break;
    }
    if (v.canConvert<QVariantMap>() && v.typeId() != QMetaType::QString) {
        // QJSValue and friends from QML.
        QVariantMap m = v.toMap();
        if (!m.isEmpty())
            return json_from_variant(QVariant(m));
    }
    if (v.canConvert<QVariantList>() && v.typeId() != QMetaType::QString) {
        QVariantList l = v.toList();
        if (!l.isEmpty())
            return json_from_variant(QVariant(l));
    }
    return v.toString().toStdString();
}

QVariant variant_from_json(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return QVariant();
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(v.get<long long>());
    case Json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(v.get<unsigned long long>());
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case Json::value_t::array: {
        QVariantList l;
        l.reserve(static_cast<qsizetype>(v.size()));
        for (const auto& e : v)
            l.push_back(variant_from_json(e));
        return l;
    }
    case Json::value_t::object: {
        QVariantMap m;
        for (auto it = v.begin(); it != v.end(); ++it)
            m.insert(QString::fromStdString(it.key()), variant_from_json(it.value()));
        return m;
    }
    default:
        return QVariant();
    }
}

std::string trimmed(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toStdString();
}

} // namespace pdv
