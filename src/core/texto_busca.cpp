#include "core/texto_busca.h"

#include <QRegularExpression>

#include <array>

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

namespace {

// What dobrar_texto makes of each character U+0080..U+00FF alone, as UTF-8. None of them
// combines with its neighbours, so a text of them folds character by character.
const std::array<std::string, 128>& dobras_latin1()
{
    static const std::array<std::string, 128> tabela = [] {
        std::array<std::string, 128> t;
        for (int i = 0; i < 128; ++i)
            t[static_cast<std::size_t>(i)] =
                dobrar_texto(QString(QChar(static_cast<char16_t>(0x80 + i)))).toStdString();
        return t;
    }();
    return tabela;
}

} // namespace

std::string dobrar_utf8(std::string_view texto)
{
    // ASCII and the accented letters of Portuguese (U+0080..U+00FF) by table; any other
    // character sends the whole text through dobrar_texto.
    const auto& latin1 = dobras_latin1();
    std::string out;
    out.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            continue;
        }
        const auto seguinte = i + 1 < texto.size() ? static_cast<unsigned char>(texto[i + 1]) : 0u;
        if ((c == 0xC2 || c == 0xC3) && (seguinte & 0xC0) == 0x80) {
            out += latin1[static_cast<std::size_t>(((c & 0x01) << 6) | (seguinte & 0x3F))];
            ++i;
            continue;
        }
        return dobrar_texto(QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()))).toStdString();
    }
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
