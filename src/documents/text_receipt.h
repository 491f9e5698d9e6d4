// The 32-column text receipt of a sale, for small receipt printers: plain text laid out for a
// fixed-pitch font, every line ended by a line feed.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace pdv::text_receipt {

inline constexpr int kLargura = 32;

// The receipt text. `data` is "yyyy-MM-dd HH:mm:ss"; item `qtd` and `valor` and payment `valor`
// may be numbers or decimal text. Throws std::runtime_error for a date in another form or a value
// that is not a finite number; nothing is returned then.
QString gerar_cupom_texto(const QVariant& id_venda, const QString& data, const QVariantList& itens, double subtotal,
    double desconto, double total, const QVariantList& pagamentos, const QString& nome_operador,
    const QString& nome_loja);

// "12.50": two decimals rounded half-to-even on the exact binary value, a decimal point, no
// thousands separator, in any locale.
QString numero2(double v);

} // namespace pdv::text_receipt
