// Withdrawals and supplies on the newest open session, each with an authorisation that a
// password check granted, written with its log entry in one transaction.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/cash_figures.h"
#include "sales/pdv_cash_support.h"

#include <cmath>

namespace pdv {

void PdvController::realizar_sangria(double valor, const QString& motivo, int autorizador_id)
{
    _movimento(QStringLiteral("SANGRIA"), valor, motivo, autorizador_id);
}

void PdvController::realizar_suprimento(double valor, const QString& motivo, int autorizador_id)
{
    _movimento(QStringLiteral("SUPRIMENTO"), valor, motivo, autorizador_id);
}

// Shared path of both movements; tipo picks the signal, the texts and whether the drawer limit
// applies. A terminal sends the movement to the principal station, while any other station checks
// and writes it here.
void PdvController::_movimento(const QString& tipo, double valor, const QString& motivo, int autorizador_id)
{
    const bool sangria = tipo == QStringLiteral("SANGRIA");
    // Captures by value, because on a terminal a copy is called from the reply, after this method
    // has returned.
    auto responder = [this, sangria](bool ok, const QString& msg) {
        if (sangria)
            emit sangriaRealizada(ok, msg);
        else
            emit suprimentoRealizado(ok, msg);
    };
    guarded("[PDV] Erro na movimentação de caixa: ", [&] {
        // Catches zero, negatives, NaN and infinity before an authorisation is spent or a request
        // sent.
        if (!std::isfinite(valor) || !(valor > 0)) {
            responder(false, QStringLiteral("Valor deve ser positivo."));
            return;
        }
        if (_is_terminal()) {
            Json p = Json::object();
            p["tipo"] = tipo.toStdString();
            p["valor"] = valor;
            p["motivo"] = motivo.toStdString();
            p["usuario_autorizou_id"] = autorizador_id;
            // A resend of a movement whose answer was lost used its authorisation already: the
            // principal station answers it from what it did, or checks its own grant again.
            const auto [id, repeticao] = _repeticoes.id_para("CASH_MOVEMENT", p);
            // The short circuit matters: for a repeat consumir is not called, so a newer grant of
            // the same person is not used up.
            if (!repeticao && !_autorizacoes.consumir(autorizador_id)) {
                responder(false, QStringLiteral("Autorização necessária."));
                return;
            }
            const QString padrao = sangria ? QStringLiteral("Erro na sangria.") : QStringLiteral("Erro no suprimento.");
            _enviar_escrita("CASH_MOVEMENT", p, id, [responder, padrao](const Json& r) {
                responder(caixa::resposta_ok(r), caixa::resposta_mensagem(r, padrao));
            });
            return;
        }
        auto conn = _db->connect();
        OperacaoAuditada op;
        try {
            // IMMEDIATE takes SQLite's write lock before the reads below, so no other connection
            // can change the session or its cash before the insert. Two withdrawals of 80 from an
            // expected 100 therefore cannot both pass.
            conn->begin("BEGIN IMMEDIATE");
            const auto s = caixa::sessao_aberta(*conn);
            if (!s) {
                conn->close();
                responder(false, QStringLiteral("Nenhum caixa aberto."));
                return;
            }
            if (sangria) {
                // No more can leave the drawer than the cash expected in it.
                const caixa::Figuras f = caixa::figuras(*conn, s->id, s->abertura, s->fundo);
                // Compared in whole cents, since the expected cash is a sum of doubles. Sales of
                // 0.30 less an earlier withdrawal of 0.20 give 0.09999999999999998, yet a
                // withdrawal of 0.10 passes as 10 against 10. Taking out exactly the expected
                // amount is allowed.
                if (std::llround(valor * 100) > std::llround(f.sistema * 100)) {
                    conn->close();
                    responder(false, QStringLiteral("Sangria maior que o dinheiro esperado no caixa (R$ ")
                                         + QString::fromStdString(fixed_text(f.sistema, 2)) + QStringLiteral(")."));
                    return;
                }
            }
            // Consumed after the other checks, so a refusal for a closed counter or too large an
            // amount leaves the grant for another try. From here on it is spent, and a failure of
            // the writes below calls for a new password check.
            const auto autorizador = _autorizacoes.consumir(autorizador_id);
            if (!autorizador) {
                conn->close();
                responder(false, QStringLiteral("Autorização necessária."));
                return;
            }
            conn->execute("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao, "
                          "usuario_autorizou_id) VALUES (?, ?, ?, ?, ?, ?)",
                {s->id, tipo.toStdString(), valor, motivo.toStdString(),
                    _agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), autorizador_id});
            // The session is passed on so that the log row names the one checked above instead of
            // looking it up again. The empty operator name makes the logged-in user fill that
            // field.
            op = _gravar_operacao(*conn, tipo, QStringLiteral("Motivo: ") + motivo, valor, autorizador_id, *autorizador,
                QString(), s->id);
            // One commit covers the movement and its log row, so neither exists without the other.
            conn->commit();
        } catch (...) {
            const QString erro = QString::fromStdString(current_error_text());
            conn->close();
            responder(false, erro);
            return;
        }
        conn->close();
        // Announced only once the movement is committed and the connection closed. The receipt and
        // log signals follow, and the movement's own result comes last.
        _anunciar_caixa("CASH_MOVEMENT",
            Json{{"tipo", tipo.toStdString()}, {"valor", valor}, {"sessao_id", op.sessao_id.value_or(0)}});
        _emitir_operacao(op);
        const QString valor_txt = QString::fromStdString(fixed_text(valor, 2));
        responder(true, sangria ? QStringLiteral("Sangria de R$ ") + valor_txt + QStringLiteral(" registrada.")
                                : QStringLiteral("Suprimento de R$ ") + valor_txt + QStringLiteral(" registrado."));
    });
}

} // namespace pdv
