/*
 * Turns dates and numbers into the text the reports show, and reads ISO dates back. Money passes
 * through duas_casas, which refuses infinities and NaN; real quantities and spreadsheet amounts go
 * through sem_ruido first, so the tails left by adding doubles do not show. No state is kept apart
 * from one compiled date pattern.
 */
#include "reports/report_text.h"

#include "core/json.h"
#include "core/values.h"

#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace pdv::relatorios {

std::string texto_sql(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

QString duas_casas(double v)
{
    if (!std::isfinite(v))
        throw std::invalid_argument("valor numérico inválido");
    return QString::fromStdString(fixed_text(v, 2));
}

QString dinheiro(double v)
{
    return QStringLiteral("R$ ") + duas_casas(v);
}

QString dinheiro(const Value& v)
{
    // Only integers and reals get through; a null, text or blob throws, so a bad column stops the
    // export instead of printing an amount.
    if (v.is_null())
        throw std::invalid_argument("valor nulo não pode ser formatado como dinheiro");
    if (v.is_text() || v.is_blob())
        throw std::invalid_argument("valor não numérico não pode ser formatado como dinheiro");
    return dinheiro(v.as_real());
}

QString numero_texto(const Value& v)
{
    if (v.is_int())
        return QString::number(v.as_int());
    if (v.is_real())
        return QString::fromStdString(json_real_text(v.as_real()));
    return QString::fromStdString(v.as_text());
}

double sem_ruido(double v)
{
    if (!std::isfinite(v) || v == 0.0)
        return v;
    // Twelve significant digits hold every amount and quantity a shop types; the digits past
    // them are the binary fractions of sums (548.0999999999999 is 548.1).
    return QString::number(v, 'g', 12).toDouble();
}

double arredondado(double v, int casas)
{
    if (!std::isfinite(v))
        return v;
    // For 2.675 and two decimals: 267.5 rounds away from zero to 268, giving 2.68.
    const double escala = std::pow(10.0, casas);
    const double r = std::round(sem_ruido(v) * escala) / escala;
    // Rounding -0.0004 to three decimals yields -0.0, which equals 0.0 and is replaced, so no "-0"
    // is printed.
    return r == 0.0 ? 0.0 : r;
}

QString estoque_texto(const Value& v)
{
    if (v.is_real()) {
        const double d = arredondado(v.as_real(), 3);
        // The limit keeps the cast within the range of long long. 2.9999 becomes 3.0 and prints as
        // "3".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<long long>(d));
        return QString::fromStdString(json_real_text(d));
    }
    return QString::fromStdString(v.as_text());
}

QString valor_virgula(double v)
{
    QString s = QString::fromStdString(json_real_text(sem_ruido(v)));
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

QString valor_virgula(const Value& v)
{
    if (v.is_int())
        return QString::number(v.as_int());
    if (v.is_real())
        return valor_virgula(v.as_real());
    if (v.is_null())
        return QString();
    QString s = QString::fromStdString(v.as_text());
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

std::optional<QDate> ler_data_iso(const QString& texto)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)"));
    const auto m = re.match(texto);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks only the shape: 2024-02-30 matches it and is rejected here.
    if (!d.isValid())
        return std::nullopt;
    return d;
}

} // namespace pdv::relatorios
