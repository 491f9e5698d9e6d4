// The checks every sale passes at the counter before anything is written or sent: a cart with
// products, quantities and prices that are positive numbers, a positive total, payments that are
// positive numbers and cover the total, and a customer for the store-credit payments.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace pdv {

inline constexpr const char* kCrediario = "Crediário / A Prazo";
inline constexpr const char* kCreditoLoja = "Crédito Loja";

// A cart line or payment value as a finite number; nullopt when absent, not a number, NaN or
// infinite (decimal text is accepted).
std::optional<double> numero_de(const QVariantMap& m, const QString& chave);
// True for a cart line that is recorded (its `id` is a whole number other than 0).
long long produto_de(const QVariantMap& linha);

// nullopt when the sale may go ahead; else the message for the cashier.
std::optional<QString> verificar_venda(
    const QVariantList& itens, double subtotal, double desconto, const QVariantList& pagamentos, int cliente_id);

} // namespace pdv
