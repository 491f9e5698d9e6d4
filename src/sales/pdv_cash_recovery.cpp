// A cash session left open by an abrupt end: found at the principal station's start, then
// closed (and optionally reopened) by the request processor.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"
#include "database/database.h"
#include "database/cash_lock.h"
#include "sales/pdv_cash_support.h"

#include <QSettings>

namespace pdv {

// Deals with a cash session still marked ABERTO when the principal station starts. The first step
// reads the newest such row, adds the lock file's last heartbeat and emits
// recuperacaoCaixaNecessaria; the second takes the counted value and the authoriser, checks them
// and hands a RECOVER_CASH request to _server_push. Neither writes to caixa_sessoes itself. Both
// stop on a terminal, and both consult _terminal_em_uso: the first only marks a session in use,
// the second refuses it. The authoriser must already be registered in _autorizacoes_recuperacao
// when the second step runs.
void PdvController::verificar_recuperacao_caixa()
{
    guarded("[PDV] verificar_recuperacao_caixa erro: ", [&] {
        if (_is_terminal())
            return;
        {
            // The block limits the lock to the settings read, so it is not held during the
            // database work. A missing key counts as "true", and lowercasing lets "True" pass as
            // well.
            std::lock_guard<std::mutex> l(_settings_lock);
            if (settings->value(QStringLiteral("modo_caixa_ativo"), QStringLiteral("true")).toString().toLower()
                != QStringLiteral("true"))
                return;
        }
        auto conn = _db->connect();
        std::optional<Row> row;
        try {
            // The LEFT JOIN keeps a session whose operator no longer has a user row; its name then
            // comes back empty. With several open rows, the highest id is the one offered.
            row = conn->query_one("SELECT s.id, s.valor_inicial, s.data_abertura, s.operador_abertura_id, "
                                  "COALESCE(u.nome, '') FROM caixa_sessoes s "
                                  "LEFT JOIN usuarios u ON u.id = s.operador_abertura_id "
                                  "WHERE s.status = 'ABERTO' ORDER BY s.id DESC LIMIT 1");
        } catch (const std::exception& e) {
            // A failed read returns before the lock file is touched. It must not be taken for "no
            // open session", which removes that file below.
            conn->close();
            console_out(std::string("[PDV] verificar_recuperacao_caixa erro: ") + e.what());
            return;
        }
        conn->close();
        if (!row) {
            cash_lock::remove();
            return;
        }
        QString heartbeat;
        // The heartbeat is extra information: with no lock file, or a missing or null timestamp,
        // it stays empty and the recovery is still offered. A timestamp that is not a string is
        // passed on as its JSON text.
        if (const auto lock = cash_lock::read(); lock && lock->is_object()) {
            const auto ts = lock->find("timestamp");
            if (ts != lock->end() && !ts->is_null())
                heartbeat = QString::fromStdString(ts->is_string() ? ts->get<std::string>() : ts->dump());
        }
        const long long sessao = (*row)[0].as_int();
        const long long operador = (*row)[3].as_int(0);
        const QString nome = QString::fromStdString((*row)[4].as_text());
        console_out(QStringLiteral("[PDV] ⚠️ Encerramento abrupto detectado. Sessão #%1, operador #%2 (%3).")
                        .arg(sessao)
                        .arg(operador)
                        .arg(nome));
        QVariantMap dados{{QStringLiteral("sessao_id"), sessao},
            {QStringLiteral("valor_inicial"), (*row)[1].as_real(0.0)},
            {QStringLiteral("data_abertura"), QString::fromStdString((*row)[2].as_text())},
            {QStringLiteral("operador_id"), operador}, {QStringLiteral("operador_nome"), nome},
            {QStringLiteral("ultimo_heartbeat"), heartbeat}};
        // The key em_uso exists only when a terminal holds the operator, so a receiver tests for
        // its presence.
        if (const auto onde = _terminal_em_uso(operador))
            dados.insert(QStringLiteral("em_uso"), *onde);
        emit recuperacaoCaixaNecessaria(dados);
    });
}

std::optional<QString> PdvController::_terminal_em_uso(long long operador_id)
{
    // Without an operator id above 0, or before set_terminal_do_operador has supplied the lookup,
    // the answer is "not in use". The second test also keeps an empty std::function from being
    // called, which would throw.
    if (operador_id <= 0 || !_terminal_do_operador)
        return std::nullopt;
    return _terminal_do_operador(operador_id);
}

void PdvController::recuperar_caixa_apos_queda(int sessao_id, double valor_contado, double novo_fundo, bool abrir_nova,
    int autorizador_id, const QString& autorizador_nome, int operador_id_novo)
{
    Q_UNUSED(autorizador_nome); // the stored name is the one the password check found
    guarded("[PDV] recuperar_caixa_apos_queda erro: ", [&] {
        if (_is_terminal()) {
            emit recuperacaoCaixaConcluida(false, QStringLiteral("Recuperação só pode ser executada no PC Principal."));
            return;
        }
        if (!_server_push) {
            emit recuperacaoCaixaConcluida(false, QStringLiteral("Servidor não inicializado para recuperação."));
            return;
        }
        // The isfinite tests are needed because NaN < 0 is false, so NaN would pass a plain sign
        // check. Zero is accepted. novo_fundo is checked only when a new session is to be opened.
        if (!std::isfinite(valor_contado) || valor_contado < 0
            || (abrir_nova && (!std::isfinite(novo_fundo) || novo_fundo < 0))) {
            emit recuperacaoCaixaConcluida(
                false, QStringLiteral("Valor inválido: informe valores iguais ou maiores que zero."));
            return;
        }
        // A session that a connected terminal is using is that terminal's till, not a leftover.
        std::optional<QString> onde;
        {
            auto conn = _db->connect();
            // Asked again here because the operator may have signed in on a terminal since the
            // recovery was offered. If the session is no longer open, onde stays empty and the
            // request still goes out, leaving the verdict to its reply.
            const auto row = conn->query_one(
                "SELECT operador_abertura_id FROM caixa_sessoes WHERE id = ? AND status = 'ABERTO'", {sessao_id});
            conn->close();
            if (row)
                onde = _terminal_em_uso((*row)[0].as_int(0));
        }
        if (onde) {
            emit recuperacaoCaixaConcluida(false, QStringLiteral("A sessão #%1 está em uso %2: ela continua aberta "
                                                                 "(Esc adia a recuperação).")
                                                      .arg(sessao_id)
                                                      .arg(*onde));
            return;
        }
        // Comes after the other checks, so an attempt refused above does not reach the
        // authorisation register.
        const auto nome = _autorizacoes_recuperacao.consumir(autorizador_id);
        if (!nome) {
            emit recuperacaoCaixaConcluida(false, QStringLiteral("Autorização necessária."));
            return;
        }
        Json p = Json::object();
        p["sessao_id"] = sessao_id;
        p["valor_contado"] = valor_contado;
        // With abrir_nova false this value was not checked and may be NaN or infinite, which JSON
        // cannot represent as a number; 0.0 stands in.
        p["novo_fundo"] = std::isfinite(novo_fundo) ? novo_fundo : 0.0;
        p["abrir_nova"] = abrir_nova;
        p["autorizador_id"] = autorizador_id;
        p["autorizador_nome"] = nome->toStdString();
        p["operador_id_novo"] = operador_id_novo;
        // The reply may arrive after this function has returned, so the callback captures
        // abrir_nova by value and has its own guarded.
        _server_push("RECOVER_CASH", p, [this, abrir_nova](const Json& r) {
            guarded("[PDV] Erro na resposta da recuperação: ", [&] {
                const bool ok = caixa::resposta_ok(r);
                const QString msg = caixa::resposta_mensagem(r, QString());
                emit recuperacaoCaixaConcluida(ok, msg);
                // After a successful recovery the till is open exactly when a new session was
                // requested, so abrir_nova serves as the status. A failure sends no status change.
                if (ok)
                    emit caixaStatusAlterado(abrir_nova, msg);
            });
        });
    });
}

} // namespace pdv
