/*
 * Splits a typed line into a quantity and a term with one regular expression, and falls back to
 * quantity 1.0 with the whole trimmed line whenever the prefix fails a check.
 */
#include "sales/term_parser.h"

#include <QRegularExpression>

namespace pdv {

std::pair<double, QString> processar_termo(const QString& entrada)
{
    const QString termo = entrada.trimmed();
    static const QRegularExpression prefixo(
        QStringLiteral(R"(^([\d.,]+)\s*[x\*]\s*(.*))"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numero(QStringLiteral(R"(^\d*\.?\d*$)"));
    const QRegularExpressionMatch m = prefixo.match(termo);
    if (!m.hasMatch())
        return {1.0, termo};
    const QString resto = m.captured(2);
    if (resto.isEmpty())
        return {1.0, termo};
    QString qtd = m.captured(1);
    qtd.replace(QLatin1Char(','), QLatin1Char('.'));
    // Text such as 1.2.3 or a lone comma passes the prefix pattern but stops here.
    if (!numero.match(qtd).hasMatch() || !qtd.contains(QRegularExpression(QStringLiteral(R"(\d)"))))
        return {1.0, termo};
    bool ok = false;
    const double valor = qtd.toDouble(&ok);
    if (!ok)
        return {1.0, termo};
    return {valor, resto.trimmed()};
}

} // namespace pdv
