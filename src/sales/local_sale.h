// A sale booked on the station's own database in one transaction: the sale row, its items with
// their stock decrement, its payments, and the store-credit effects of a customer's payments
// ("Crediário / A Prazo" as a debt due in 30 days, "Crédito Loja" as use of credit) with their
// ledger and fee-log rows.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <stdexcept>

namespace pdv {

class Connection;

// A refusal of the sale for the cashier (nothing was written).
class SaleRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LocalSaleResult {
    long long venda_id = 0;
    QString data; // "yyyy-MM-dd HH:mm:ss", the sale's time stamp
    QString nome_operador; // "Não Identificado" when unknown
};

class LocalSale {
public:
    // Checks the products (active) and the customer (exists), then writes everything and commits.
    // Throws SaleRefusal for a refusal, any other exception for a database failure; on every
    // failure the transaction is rolled back and nothing remains. The cart is expected to have
    // passed verificar_venda.
    static LocalSaleResult registrar(Connection& conn, const QVariantList& itens, double subtotal, double desconto,
        const QVariantList& pagamentos, int cliente_id, int operador_id, const QDateTime& agora);
};

} // namespace pdv
