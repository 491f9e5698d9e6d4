/*
 * Builds the plain-text receipt of one audited operation as a list of lines joined by newlines,
 * with none after the last. The title lines are padded to the 42 characters of the separators,
 * while the description goes in without wrapping or cutting.
 */
#include "sales/audit_receipt.h"

#include "core/values.h"

#include <QStringList>

namespace pdv {

QString texto_comprovante_auditoria(const OperacaoAuditada& op)
{
    const QString sep(42, QChar(0x2500));
    const QString traco(QChar(0x2014));
    // Decoding before padding counts characters, not bytes: "Sessão Nº:" is 10 long, gets 3
    // spaces, and its value lines up.
    auto rotulo = [](const char* r) { return QString::fromUtf8(r).leftJustified(13, QLatin1Char(' ')); };
    QStringList l;
    l << QString(15, ' ') + QStringLiteral("Zelvorin PDV") + QString(15, ' ');
    l << sep;
    l << QString(9, ' ') + QStringLiteral("COMPROVANTE DE AUDITORIA") + QString(9, ' ');
    l << sep;
    l << rotulo("Tipo:") + op.tipo;
    l << rotulo("Data/Hora:") + op.data_hora;
    l << rotulo("Autorizador:") + (op.autorizador.isEmpty() ? QStringLiteral("(Nenhum)") : op.autorizador);
    l << rotulo("Operador:") + (op.operador.isEmpty() ? traco : op.operador);
    l << rotulo("Sessão Nº:") + (op.sessao_id ? QString::number(*op.sessao_id) : traco);
    l << sep;
    l << QStringLiteral("Descrição:");
    l << op.descricao;
    l << QString();
    // A zero or negative value leaves the line out.
    if (op.valor > 0)
        l << rotulo("Valor:") + QStringLiteral("R$ ") + QString::fromStdString(fixed_text(op.valor, 2));
    l << sep;
    l << QString(9, ' ') + QStringLiteral("*** DOCUMENTO INTERNO ***") + QString(8, ' ');
    l << sep;
    return l.join(QLatin1Char('\n'));
}

} // namespace pdv
