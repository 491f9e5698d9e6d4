// A terminal's sale as the request "FINALIZE_SALE": the payload built from the cart, the snapshot
// its receipt is made from, and the memory that resends a sale left without a known outcome (a
// lost acknowledgement) under its original request id, so it is never booked twice.
#pragma once

#include "core/json.h"

#include <QString>
#include <QVariantList>

#include <mutex>
#include <optional>
#include <string>

namespace pdv {

// What the receipt of a terminal sale is made from: the cart and payments as handed over.
struct SaleSnapshot {
    QVariantList itens;
    QVariantList pagamentos;
    double subtotal = 0;
    double desconto = 0;
    double total = 0;
};

// The payload: recorded lines (id not 0) with quantity, unit price and the subtotal rounded to 4
// decimals; payments with a type and a non-zero amount (with the instalment fee when above 0);
// total, discount, customer (id, cpf and nome when given) and operator. Values must have passed
// verificar_venda.
Json montar_payload_venda(const QVariantList& itens, double subtotal, double desconto, const QVariantList& pagamentos,
    int cliente_id, const QString& cliente_cpf, const QString& cliente_nome, int operador_id);

// True for an error reply that the station client made itself because the reply was lost or the
// request may not have arrived: the sale's outcome is unknown.
bool desfecho_desconhecido(const Json& resposta);

class SaleRetryMemory {
public:
    // The request id for this payload: the kept one when the same sale was left without a known
    // outcome, else a new one. nullopt while the same sale is still waiting for its reply.
    std::optional<std::string> id_para(const std::string& payload_texto);
    // The sale is in flight under `id`; it replaces what was kept.
    void enviado(const std::string& payload_texto, const std::string& id);
    // Its reply arrived: a known outcome forgets it, an unknown one keeps it for a resend.
    void resposta(const std::string& id, bool desfecho_conhecido);
    // True while a sale waits for a resend.
    bool pendente() const;

private:
    struct Venda {
        std::string payload_texto;
        std::string id;
        bool em_voo = false;
    };
    mutable std::mutex m_;
    std::optional<Venda> venda_;
};

} // namespace pdv
