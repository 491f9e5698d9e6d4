// A terminal's sale as the request "FINALIZE_SALE": the payload built from the cart, the snapshot
// its receipt is made from, and the sale sent and not yet answered. Such a sale belongs to one
// attempt: it keeps its request id and payload until an answer says what became of it, is kept in
// a file so that a restart still resends it, and is only ever resent as it is, so the principal
// station books it once whatever the network did.
#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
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
    int cliente_id = 0;
};

// The payload: recorded lines (id not 0) with quantity, unit price and the subtotal rounded to 4
// decimals; payments with a type and a non-zero amount (with the instalment fee when above 0);
// total, discount, customer (id, cpf and nome when given) and operator. Values must have passed
// verificar_venda.
Json montar_payload_venda(const QVariantList& itens, double subtotal, double desconto, const QVariantList& pagamentos,
    int cliente_id, const QString& cliente_cpf, const QString& cliente_nome, int operador_id);

// What the consent to a store-credit alert is tied to: the sale's customer, total and payments.
std::string assinatura_credito(const Json& payload);

// What a reply says about the write it answers.
enum class Desfecho {
    Executado, // the principal station executed it
    Recusado, // the principal station answered and wrote nothing
    NaoEnviado, // it never left this station
    Desconhecido, // it may have been executed: the answer was lost
    // Refused before the principal station looked its id up (no sign-in, a pause, a full queue):
    // this send was not executed, an earlier one may have been.
    NaoProcessado,
};
Desfecho desfecho(const Json& resposta);

// True for an error reply that the station client made itself because the reply was lost or the
// request may not have arrived: the sale's outcome is unknown.
bool desfecho_desconhecido(const Json& resposta);

// The terminal's sale between its send and its answer.
class VendaSemResposta {
public:
    struct Venda {
        std::string id;
        Json payload;
        SaleSnapshot snapshot;
        bool em_voo = false; // sent, its answer still awaited
        bool pode_ter_chegado = false; // an earlier send may have reached the principal station
        QDateTime criada; // when it was first sent (local time)
    };
    enum class Resultado { Esquecida, Incerta };

    // `arquivo` keeps the sale across a restart; a sale found there is uncertain.
    explicit VendaSemResposta(QString arquivo);

    // A new attempt: a fresh request id, written to the file before anything is sent. Throws when
    // the file cannot be written (nothing must be sent then). nullopt while a sale is kept.
    std::optional<Venda> nova(const Json& payload, const SaleSnapshot& snapshot);
    // The kept sale for a resend under its own id, now in flight; nullopt when none is kept or
    // it is already in flight.
    std::optional<Venda> reenviar();
    // The answer to send `id`: executed or refused forget the sale (and its file); a lost answer
    // or a refusal given before the id was looked up keeps it; a send that never left keeps it
    // only when an earlier send may have arrived.
    Resultado resposta(const std::string& id, Desfecho d);
    // The kept sale, if any.
    std::optional<Venda> atual() const;
    // Forgets the kept sale and puts its file aside (`sufixo` appended to its name) for a person
    // to check; false when none is kept.
    bool por_de_lado(const QString& sufixo);

private:
    void _gravar(const Venda& v);
    void _apagar();

    QString arquivo_;
    mutable std::mutex m_;
    std::optional<Venda> venda_;
};

// The counter's other writes ("CASH_MOVEMENT", "OPEN_CASH", "CLOSE_CASH", "LOG_PDV_OP"): one
// whose answer was lost is the same request when the cashier sends it again within the same
// attempt (same action and payload, its original id); a new attempt (nova_tentativa: the dialog
// opened again) never reuses it, and any answer that says what became of it forgets it.
class RepeticaoDeEscrita {
public:
    // How long the principal station keeps these writes' ids: an older one is never resent.
    static constexpr int kRetencaoDias = 7;
    // The request id for this write, and whether it resends one left without an answer.
    std::pair<std::string, bool> id_para(const std::string& acao, const Json& payload);
    void resposta(const std::string& acao, const std::string& id, Desfecho d, const Json& payload);
    // A new attempt at `acao` begins: a write of it left without an answer is not resent by it.
    void nova_tentativa(const std::string& acao);
    // The clock (tests set it); the system's when empty.
    std::function<QDateTime()> relogio;

private:
    struct Escrita {
        std::string payload_texto;
        std::string id;
        QDateTime quando; // its first send
    };
    QDateTime _agora() const;
    std::mutex m_;
    std::map<std::string, Escrita> incertas_; // by action
};

} // namespace pdv
