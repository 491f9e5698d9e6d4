// The counter operation log and its audit receipt.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/pdv_cash_support.h"

namespace pdv {

// A clock set in relogio replaces the system time for the stamps taken through this method.
QDateTime PdvController::_agora()
{
    return relogio ? relogio() : QDateTime::currentDateTime();
}

QVariantMap PdvController::_usuario_sessao()
{
    return usuario_logado ? usuario_logado() : QVariantMap();
}

// Adds one log row and returns the same facts for the receipt. It neither begins nor commits, so
// the caller's transaction decides whether the row stays, and errors reach the caller as
// exceptions.
OperacaoAuditada PdvController::_gravar_operacao(Connection& conn, const QString& tipo, const QString& descricao,
    double valor, int autorizador_id, const QString& autorizador_nome, const QString& operador_nome,
    std::optional<long long> sessao_id)
{
    // NaN and infinity are rejected before anything is read or written; the caller's handler turns
    // the exception into a failure message.
    if (!std::isfinite(valor))
        throw std::invalid_argument("Valor inválido.");
    // Without a session from the caller the newest open one is used. If none is open the field
    // stays empty, and the operation is logged all the same.
    if (!sessao_id) {
        const Value s = conn.scalar("SELECT id FROM caixa_sessoes WHERE status='ABERTO' ORDER BY id DESC LIMIT 1");
        if (!s.is_null())
            sessao_id = s.as_int();
    }
    const QVariantMap usuario = _usuario_sessao();
    QString autorizador = autorizador_nome;
    // The id decides how the name is found. With -1 the name is cleared and the id stored as NULL.
    // Otherwise a given name is kept. An empty name with id 12 is looked up in usuarios and stays
    // empty if there is no such row; with id 0 it comes from the logged-in user, or is the master
    // name when nobody is logged in.
    if (autorizador_id < 0) {
        autorizador.clear();
    } else if (autorizador.isEmpty()) {
        if (autorizador_id > 0) {
            if (auto row = conn.query_one("SELECT nome FROM usuarios WHERE id = ?", {autorizador_id}))
                autorizador = QString::fromStdString((*row)[0].as_text());
        } else if (!usuario.isEmpty()) {
            autorizador = usuario.value(QStringLiteral("nome"), QStringLiteral("Administrador")).toString();
        } else {
            autorizador = caixa::kNomeAdminMestre;
        }
    }
    QString operador = operador_nome;
    if (operador.isEmpty())
        operador = usuario.value(QStringLiteral("nome"), QStringLiteral("Operador")).toString();
    // The default above applies only when the key is missing, so a name that is present but empty
    // needs this second test.
    if (operador.isEmpty())
        operador = QStringLiteral("Operador");

    // The time is read once so that the row and the receipt show the same moment; the receipt
    // merely leaves out the seconds.
    const QDateTime agora = _agora();
    conn.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id, autorizador_nome, "
                 "operador_nome, sessao_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {agora.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), tipo.toStdString(),
            descricao.toStdString(), valor, autorizador_id < 0 ? Value() : Value(autorizador_id),
            autorizador.toStdString(), operador.toStdString(), Value(sessao_id)});

    OperacaoAuditada op;
    op.tipo = tipo;
    op.data_hora = agora.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    op.autorizador = autorizador;
    op.operador = operador;
    op.sessao_id = sessao_id;
    op.descricao = descricao;
    op.valor = valor;
    return op;
}

void PdvController::_emitir_operacao(const OperacaoAuditada& op)
{
    QString texto;
    // The operation is already committed when this runs, so a failing receipt still reports
    // success, with a different text and no receipt signal.
    if (!guarded("[PDV] Erro no comprovante: ", [&] { texto = texto_comprovante_auditoria(op); })) {
        emit operacaoRegistrada(true, QStringLiteral("Operação registrada (comprovante indisponível)."));
        return;
    }
    emit comprovanteOperacaoGerado(texto);
    emit operacaoRegistrada(true, QStringLiteral("Operação registrada."));
}

void PdvController::registrar_operacao_pdv(const QString& tipo, const QString& descricao, double valor,
    int autorizador_id, const QString& autorizador_nome, const QString& operador_nome)
{
    guarded("[PDV] registrar_operacao_pdv: ", [&] {
        if (_is_terminal()) {
            Json p = Json::object();
            p["tipo"] = tipo.toStdString();
            p["descricao"] = descricao.toStdString();
            // JSON has no NaN or infinity, so such a value is sent as null.
            p["valor"] = std::isfinite(valor) ? Json(valor) : Json(nullptr);
            p["autorizador_id"] = autorizador_id;
            p["autorizador_nome"] = autorizador_nome.toStdString();
            p["operador_nome"] = operador_nome.toStdString();
            // Each entry is a write of its own: none resends an earlier, equal one.
            _repeticoes.nova_tentativa("LOG_PDV_OP");
            _enviar_escrita("LOG_PDV_OP", p, _repeticoes.id_para("LOG_PDV_OP", p).first, [this](const Json& r) {
                emit operacaoRegistrada(caixa::resposta_ok(r), caixa::resposta_mensagem(r, QString()));
            });
            return;
        }
        auto conn = _db->connect();
        OperacaoAuditada op;
        // Begin, insert and commit share one handler: any failure closes the connection and emits
        // one refusal, and the receipt step is not reached.
        try {
            conn->begin();
            op = _gravar_operacao(
                *conn, tipo, descricao, valor, autorizador_id, autorizador_nome, operador_nome, std::nullopt);
            conn->commit();
        } catch (...) {
            const QString erro = QString::fromStdString(current_error_text());
            conn->close();
            emit operacaoRegistrada(false, erro);
            return;
        }
        conn->close();
        // Runs after the commit and the close, so listeners hear only of an entry that is stored.
        _emitir_operacao(op);
    });
}

} // namespace pdv
