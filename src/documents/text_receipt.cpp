/*
 * Checks the date and the three sale figures before the first line is written, then builds the
 * receipt top to bottom in one string. Item and payment values are converted only as their line is
 * reached, and a bad one throws, which discards the text built so far. The sale figures are
 * printed as given: they are not compared with the sum of the items.
 */
#include "documents/text_receipt.h"

#include "core/json.h"
#include "core/values.h"

#include <QDateTime>
#include <QVariantMap>
#include <cmath>
#include <stdexcept>

namespace pdv::text_receipt {
namespace {

const QString kSeparador = QString(kLargura, QLatin1Char('-'));

// A map value as a finite number: absent gives `fallback`; numbers and decimal text convert.
double numero(const QVariantMap& m, const QString& chave, double fallback, const char* o_que)
{
    // Only an absent or invalid entry gives the fallback. One that is there but unreadable throws,
    // so a damaged price cannot print as 0.00.
    const auto it = m.constFind(chave);
    if (it == m.constEnd() || !it->isValid())
        return fallback;
    const std::optional<double> v = to_real(json_from_variant(*it));
    if (!v || !std::isfinite(*v))
        throw std::runtime_error(std::string(o_que) + " inválido: " + it->toString().toStdString());
    return *v;
}

// Unlike a missing entry, an empty string that is not null is returned as it is and leaves its
// column blank.
QString texto(const QVariantMap& m, const QString& chave, const QString& fallback)
{
    const auto it = m.constFind(chave);
    if (it == m.constEnd() || !it->isValid() || it->isNull())
        return fallback;
    return it->toString();
}

// Cutting first keeps the padding from going negative. A 5-character name leaves 27 spaces: 13
// before it and 14 after.
QString centralizado(const QString& s)
{
    const QString corte = s.left(kLargura);
    const qsizetype falta = kLargura - corte.size();
    const qsizetype esquerda = falta / 2;
    return QString(esquerda, QLatin1Char(' ')) + corte + QString(falta - esquerda, QLatin1Char(' '));
}

} // namespace

QString numero2(double v)
{
    return QString::fromStdString(fixed_text(v, 2));
}

QString gerar_cupom_texto(const QVariant& id_venda, const QString& data, const QVariantList& itens, double subtotal,
    double desconto, double total, const QVariantList& pagamentos, const QString& nome_operador,
    const QString& nome_loja)
{
    const QDateTime quando = QDateTime::fromString(data, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!quando.isValid())
        throw std::runtime_error("data inválida: " + data.toStdString());
    for (double v : {subtotal, desconto, total})
        if (!std::isfinite(v))
            throw std::runtime_error("valor inválido no comprovante");

    QString out;
    const auto linha = [&out](const QString& s) {
        out += s;
        out += QLatin1Char('\n');
    };
    linha(centralizado(nome_loja.toUpper()));
    linha(QStringLiteral("      COMPROVANTE DE VENDA      "));
    linha(kSeparador);
    linha(QStringLiteral("VENDA: #") + id_venda.toString());
    linha(QStringLiteral("DATA:  ") + quando.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    // The label takes 10 columns, so 22 characters of the name fill the 32.
    if (!nome_operador.isEmpty())
        linha(QStringLiteral("OPERADOR: ") + nome_operador.left(22));
    linha(kSeparador);
    linha(QStringLiteral("ITEM                QTD    TOTAL"));
    for (const QVariant& v : itens) {
        const QVariantMap item = v.toMap();
        const double qtd = numero(item, QStringLiteral("qtd"), 0.0, "quantidade");
        const double valor = numero(item, QStringLiteral("valor"), 0.0, "preço");
        // Name 18, quantity 5 and total 6, with two spaces between, make 31 columns. Padding never
        // cuts a number: 1234.56 has seven characters and takes the 32nd column, and longer ones
        // widen the line.
        linha(texto(item, QStringLiteral("nome"), QStringLiteral("Item")).left(18).leftJustified(18) + QLatin1Char(' ')
              + numero2(qtd).rightJustified(5) + QLatin1Char(' ') + numero2(qtd * valor).rightJustified(6));
    }
    linha(kSeparador);
    linha(QStringLiteral("SUBTOTAL:          R$ ") + numero2(subtotal));
    if (desconto > 0)
        linha(QStringLiteral("DESCONTO:          R$ ") + numero2(desconto));
    linha(QStringLiteral("TOTAL A PAGAR:     R$ ") + numero2(total));
    linha(kSeparador);
    linha(QStringLiteral("FORMA DE PAGAMENTO:"));
    for (const QVariant& v : pagamentos) {
        const QVariantMap pg = v.toMap();
        const double valor = numero(pg, QStringLiteral("valor"), 0.0, "valor de pagamento");
        // 18 columns and the 4 of the currency mark put the amount at column 23, under those of
        // the totals above.
        linha(texto(pg, QStringLiteral("tipo"), QString()).left(18).leftJustified(18) + QStringLiteral(" R$ ")
              + numero2(valor));
    }
    linha(kSeparador);
    linha(QStringLiteral("      Obrigado pela preferencia!      "));
    linha(QStringLiteral("        NAO VALIDO COMO FISCAL        "));
    linha(QString());
    return out;
}

} // namespace pdv::text_receipt
