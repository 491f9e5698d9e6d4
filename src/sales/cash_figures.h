// The figures of a cash session: expected cash (one rule for the counter's close and for the
// recovery), withdrawals and supplies, and the newest open session.
#pragma once

#include "database/connection.h"

#include <optional>
#include <string>

namespace pdv::caixa {

// True when the payment type is cash: upper-cased, "DINHEIRO", "ESPÉCIE" or "ESPECIE".
bool is_cash_payment(const std::string& tipo);

struct Figuras {
    double fundo = 0.0;
    double vendas = 0.0; // cash payments of the session's non-cancelled sales
    double sangrias = 0.0;
    double suprimentos = 0.0;
    double sistema = 0.0; // ((fundo + vendas) + suprimentos) - sangrias
};

// Figures of session `sessao_id`, opened at `abertura` ("%Y-%m-%d %H:%M:%S") with `fundo`: the
// cash payments of the sales dated at or after the opening that are not cancelled.
Figuras figuras(Connection& conn, long long sessao_id, const Value& abertura, double fundo);

struct SessaoAberta {
    long long id = 0;
    double fundo = 0.0;
    Value abertura;
    Value operador_id;
};

// The open session with the highest id.
std::optional<SessaoAberta> sessao_aberta(Connection& conn);

} // namespace pdv::caixa
