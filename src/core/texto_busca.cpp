#include "core/texto_busca.h"

#include <QRegularExpression>

namespace pdv {

QString dobrar_texto(const QString& texto)
{
    const QString decomposto = texto.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposto.size());
    for (const QChar c : decomposto) {
        const auto cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

std::string dobrar_utf8(std::string_view texto)
{
    bool ascii = true;
    for (const char c : texto)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii)
        return dobrar_texto(QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()))).toStdString();
    std::string out(texto);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

QString cpf_chave(const QString& cpf)
{
    QString out;
    for (const QChar c : cpf)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out.isEmpty() ? cpf.trimmed() : out;
}

std::string cpf_chave_utf8(std::string_view cpf)
{
    return cpf_chave(QString::fromUtf8(cpf.data(), static_cast<qsizetype>(cpf.size()))).toStdString();
}

std::optional<double> valor_de_busca(const QString& termo)
{
    QString t = termo;
    t.remove(QStringLiteral("R$")).remove(QRegularExpression(QStringLiteral("\\s")));
    if (t.contains(QLatin1Char(','))) {
        t.remove(QLatin1Char('.'));
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    } else if (t.count(QLatin1Char('.')) > 1) {
        t.remove(QLatin1Char('.'));
    }
    static const QRegularExpression numero(QStringLiteral("^\\d+(\\.\\d{1,2})?$"));
    if (!numero.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

} // namespace pdv
