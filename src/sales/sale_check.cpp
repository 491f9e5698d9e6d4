/*
 * Decides whether a sale may go ahead, returning the message for the first rule it breaks. The
 * cart lines are checked first, then the discount and total, then the payments, whose sum is
 * compared with that total last. numero_de and produto_de read loosely typed map values by way of
 * JSON; montar_payload_venda uses the same two readers, so the check and the payload agree on
 * which lines count and on their amounts.
 */
#include "sales/sale_check.h"

#include "core/json.h"
#include "core/values.h"
#include "documents/text_receipt.h"

#include <cmath>

namespace pdv {

std::optional<double> numero_de(const QVariantMap& m, const QString& chave)
{
    const auto it = m.constFind(chave);
    if (it == m.constEnd() || !it->isValid() || it->isNull())
        return std::nullopt;
    // Refused before the conversion, so a true cannot count as a quantity or amount of 1.
    if (it->typeId() == QMetaType::Bool)
        return std::nullopt;
    const std::optional<double> v = to_real(json_from_variant(*it));
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

long long produto_de(const QVariantMap& linha)
{
    const auto it = linha.constFind(QStringLiteral("id"));
    if (it == linha.constEnd() || !it->isValid() || it->isNull())
        return 0;
    return to_int(json_from_variant(*it)).value_or(0);
}

std::optional<QString> verificar_venda(
    const QVariantList& itens, double subtotal, double desconto, const QVariantList& pagamentos, int cliente_id)
{
    int produtos = 0;
    for (const QVariant& v : itens) {
        const QVariantMap linha = v.toMap();
        const QString nome = linha.value(QStringLiteral("nome")).toString();
        const QString qual = nome.isEmpty() ? QStringLiteral("do item") : QStringLiteral("de \"") + nome + '"';
        const std::optional<double> qtd = numero_de(linha, QStringLiteral("qtd"));
        if (!qtd || *qtd <= 0)
            return QStringLiteral("Quantidade inválida ") + qual + QStringLiteral(": use um número maior que zero.");
        // A line without a product id still needs a valid quantity, but its price is not checked
        // and it is not counted: a cart made only of such lines is reported as empty.
        if (produto_de(linha) == 0)
            continue;
        const std::optional<double> preco = numero_de(linha, QStringLiteral("valor"));
        if (!preco || *preco <= 0)
            return QStringLiteral("Preço inválido ") + qual + QStringLiteral(": use um valor maior que zero.");
        ++produtos;
    }
    if (produtos == 0)
        return QStringLiteral("O carrinho está vazio: adicione pelo menos um produto.");
    if (!std::isfinite(subtotal) || !std::isfinite(desconto) || desconto < 0)
        return QStringLiteral("Desconto inválido.");
    const double total = subtotal - desconto;
    if (!(total > 0))
        return QStringLiteral("Total da venda inválido: o total deve ser maior que zero.");

    double pago = 0;
    for (const QVariant& v : pagamentos) {
        const QVariantMap pg = v.toMap();
        const QString tipo = pg.value(QStringLiteral("tipo")).toString();
        const std::optional<double> valor = numero_de(pg, QStringLiteral("valor"));
        // A blank payment row (no type, amount 0) is skipped. With no type and a missing or
        // unreadable amount, the row is refused below for its type.
        if (tipo.isEmpty() && valor && *valor == 0)
            continue;
        if (tipo.isEmpty())
            return QStringLiteral("Escolha a forma de cada pagamento.");
        if (!valor || *valor <= 0)
            return QStringLiteral("Valor inválido no pagamento em ") + tipo + QStringLiteral(".");
        // The fee is checked only when its key is present, and it is not added to the amount paid:
        // a payment of 50 with a fee of 2 covers 50 of the total.
        if (pg.contains(QStringLiteral("taxa_adicional"))) {
            const std::optional<double> taxa = numero_de(pg, QStringLiteral("taxa_adicional"));
            if (!taxa || *taxa < 0)
                return QStringLiteral("Taxa inválida no pagamento em ") + tipo + QStringLiteral(".");
        }
        if ((tipo == QString::fromUtf8(kCrediario) || tipo == QString::fromUtf8(kCreditoLoja)) && cliente_id <= 0)
            return QStringLiteral("Informe o cliente para o pagamento em ") + tipo + QStringLiteral(".");
        pago += *valor;
    }
    // Amounts are compared in cents, so 0.1 + 0.2 covers 0.30.
    const double falta = round2(total) - round2(pago);
    // After rounding, a real shortfall is at least 0.01, and 0.004 absorbs the binary error of the
    // subtraction. A total of 10.00 with 9.99 paid is refused; paying more than the total gives a
    // negative value and passes.
    if (falta > 0.004)
        return QStringLiteral("Pagamento insuficiente: faltam R$ ") + text_receipt::numero2(falta)
               + QStringLiteral(".");
    return std::nullopt;
}

} // namespace pdv
