// The 42-column audit receipt of a counter operation (also reprinted from the history).
#pragma once

#include <QString>
#include <optional>

namespace pdv {

struct OperacaoAuditada {
    QString tipo;
    QString data_hora; // "%d/%m/%Y %H:%M"
    QString autorizador; // empty: "(Nenhum)"
    QString operador; // empty: "—"
    std::optional<long long> sessao_id; // none: "—"
    QString descricao;
    double valor = 0.0; // a "Valor:" line only when above 0
};

// Lines joined by "\n", no line feed after the last one.
QString texto_comprovante_auditoria(const OperacaoAuditada& op);

} // namespace pdv
