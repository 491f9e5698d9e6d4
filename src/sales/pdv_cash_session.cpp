// Cash-session status, opening and closing: the station's own database (check and write in one
// immediate transaction, with their log entry), or the principal station's requests.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/cash_figures.h"
#include "sales/pdv_cash_support.h"

#include <QSettings>

namespace pdv {
namespace {

// Reports, opens and closes the cash session on one of two paths, chosen at each call by
// _is_terminal. The principal station checks and writes in one immediate transaction, and only
// after commit and close announces the change, emits the logged operation and reports the status.
// A terminal sends a request instead, and the reply's callback emits the signals; a refused write
// is followed by GET_CASH_STATUS, so that the error is shown with the actual state. The parameter
// `palpite` travels along as the status to report when that state cannot be read.
bool controle_ativo(QSettings& s)
{
    return s.value(QStringLiteral("modo_caixa_ativo"), QStringLiteral("true")).toString().toLower()
           == QStringLiteral("true");
}

// Reads on the caller's connection, and so inside its transaction. A missing user or an empty name
// becomes "Operador", so the log entry is not left nameless.
QString nome_usuario(Connection& conn, int id)
{
    auto row = conn.query_one("SELECT nome FROM usuarios WHERE id = ?", {id});
    const QString nome = row ? QString::fromStdString((*row)[0].as_text()) : QString();
    return nome.isEmpty() ? QStringLiteral("Operador") : nome;
}

} // namespace

QVariantMap PdvController::verificar_status_caixa()
{
    // This is the answer with cash control off: the till counts as open, and id -1 tells it apart
    // from id 0, which means control is on but no session is open.
    QVariantMap r{{QStringLiteral("aberto"), true}, {QStringLiteral("id"), -1}, {QStringLiteral("fundo"), 0.0},
        {QStringLiteral("modo_ativo"), false}};
    guarded("[PDV] verificar_status_caixa erro: ", [&] {
        bool ativo = false;
        {
            std::lock_guard<std::mutex> l(_settings_lock);
            ativo = controle_ativo(*settings);
        }
        if (!ativo)
            return;
        // This synchronous call does not ask the principal station. A terminal therefore gets
        // aberto true and id -1 whatever the real state, with only modo_ativo taken from the
        // cache; verificar_status_caixa_async fetches the real one.
        if (_is_terminal()) {
            r[QStringLiteral("modo_ativo")] = _modo_caixa_cache.load();
            return;
        }
        // Until the database answers, nothing counts as open.
        r = QVariantMap{{QStringLiteral("aberto"), false}, {QStringLiteral("id"), 0}, {QStringLiteral("fundo"), 0.0},
            {QStringLiteral("modo_ativo"), true}};
        auto conn = _db->connect();
        std::optional<caixa::SessaoAberta> s;
        try {
            s = caixa::sessao_aberta(*conn);
        } catch (...) {
            // Closes the connection, then lets guarded handle the error. The map already says
            // closed by now, so a database failure is returned as aberto false, not as the open
            // default set at the top.
            conn->close();
            throw;
        }
        conn->close();
        r[QStringLiteral("modo_ativo")] = true;
        r[QStringLiteral("aberto")] = s.has_value();
        r[QStringLiteral("id")] = s ? s->id : 0;
        r[QStringLiteral("fundo")] = s ? s->fundo : 0.0;
    });
    return r;
}

void PdvController::verificar_status_caixa_async()
{
    guarded("[PDV] verificar_status_caixa_async erro: ", [&] {
        if (_is_terminal()) {
            // There is no message of its own to pass on, and a failed reply is reported as closed.
            _enviar(
                "GET_CASH_STATUS", Json::object(), [this](const Json& r) { _on_status_reply(r, std::nullopt, false); });
            return;
        }
        // With cash control off this emits true, because verificar_status_caixa then answers open.
        emit caixaStatusAlterado(verificar_status_caixa().value(QStringLiteral("aberto")).toBool(), QString());
    });
}

// Turns a GET_CASH_STATUS reply into one caixaStatusAlterado and refreshes the cached mode and
// shop name on the way. A given `mensagem`, such as the error of the write that led here, takes
// precedence over the reply's own text.
void PdvController::_on_status_reply(const Json& r, const std::optional<QString>& mensagem, bool palpite)
{
    guarded("[PDV] Erro no status do caixa: ", [&] {
        if (!caixa::resposta_ok(r)) {
            emit caixaStatusAlterado(palpite, mensagem ? *mensagem : caixa::resposta_mensagem(r, QString()));
            return;
        }
        const auto modo = r.find("modo_caixa_ativo");
        // Only a JSON boolean updates the cache; an absent value or the string "true" leaves the
        // previous mode in force.
        if (modo != r.end() && modo->is_boolean())
            _modo_caixa_cache.store(modo->get<bool>());
        const auto nome = r.find("nome_personalizado_pdv");
        if (nome != r.end() && nome->is_string()) {
            const QString texto = QString::fromStdString(nome->get<std::string>());
            // The store handle lives on the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [this, texto] {
                    // The lock is taken inside the queued call, when the write really happens,
                    // because _setting_text may be reading the same store from another thread.
                    std::lock_guard<std::mutex> l(_settings_lock);
                    settings->setValue(QStringLiteral("nome_personalizado_pdv"), texto);
                },
                Qt::QueuedConnection);
        }
        const auto sessao = r.find("sessao");
        // A missing key and a null both mean closed: {"sessao": null} gives false, {"sessao":
        // {"id": 7}} gives true.
        const bool aberto = sessao != r.end() && !sessao->is_null();
        emit caixaStatusAlterado(aberto, mensagem ? *mensagem : QString());
    });
}

// Follows a write the principal station did not confirm: the user sees that write's message
// together with a freshly read status. The guess is used only if this second request fails too.
void PdvController::_reconsultar_status(const QString& mensagem, bool palpite)
{
    _enviar("GET_CASH_STATUS", Json::object(),
        [this, mensagem, palpite](const Json& r) { _on_status_reply(r, mensagem, palpite); });
}

bool PdvController::_caixa_aberto_local(bool palpite)
{
    // Replaced only once the query has succeeded, so an exception swallowed by guarded leaves the
    // caller's guess as the result.
    bool aberto = palpite;
    guarded("[PDV] Erro ao ler o caixa: ", [&] {
        auto conn = _db->connect();
        aberto = caixa::sessao_aberta(*conn).has_value();
        conn->close();
    });
    return aberto;
}

void PdvController::abrir_caixa(double valor_inicial, int operador_id)
{
    guarded("[PDV] abrir_caixa erro: ", [&] {
        // NaN fails the isfinite test, though it would pass the sign check. Opening with 0 is
        // allowed.
        if (!std::isfinite(valor_inicial) || valor_inicial < 0) {
            // The refusal must still carry a status: the principal station reads the real one,
            // while a terminal reports closed without asking.
            emit caixaStatusAlterado(_is_terminal() ? false : _caixa_aberto_local(false),
                QStringLiteral("Valor inicial inválido: informe um valor igual ou maior que zero."));
            return;
        }
        if (_is_terminal()) {
            Json p = Json::object();
            p["valor_inicial"] = valor_inicial;
            p["operador_id"] = operador_id;
            // id_para supplies the request id, so repeating an identical opening whose answer was
            // lost goes out under the same id and not as a second opening.
            _enviar_escrita("OPEN_CASH", p, _repeticoes.id_para("OPEN_CASH", p).first, [this](const Json& r) {
                if (caixa::resposta_ok(r))
                    emit caixaStatusAlterado(true, caixa::resposta_mensagem(r, QStringLiteral("Erro ao abrir caixa.")));
                else
                    _reconsultar_status(caixa::resposta_mensagem(r, QStringLiteral("Erro ao abrir caixa.")), false);
            });
            return;
        }
        auto conn = _db->connect();
        OperacaoAuditada op;
        try {
            // The check and the insert under the write lock: the request processor cannot open one between.
            conn->begin("BEGIN IMMEDIATE");
            // Closing without a commit abandons the transaction, in which nothing has been
            // written. The status is true because a session is indeed open, though not the one
            // requested.
            if (conn->query_one("SELECT id FROM caixa_sessoes WHERE status='ABERTO' LIMIT 1")) {
                conn->close();
                emit caixaStatusAlterado(true, QStringLiteral("Já existe um caixa aberto!"));
                return;
            }
            conn->execute("INSERT INTO caixa_sessoes (valor_inicial, operador_abertura_id, status, data_abertura) "
                          "VALUES (?, ?, 'ABERTO', ?)",
                {valor_inicial, operador_id, _agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()});
            // Must be read before _gravar_operacao, whose own insert into the log would change the
            // last inserted id.
            const long long sessao = conn->last_insert_id();
            // Runs before the commit on the same connection, so the session and its log entry are
            // stored together or not at all. The -1 and the empty name mean that no authoriser was
            // involved.
            op = _gravar_operacao(*conn, QStringLiteral("ABERTURA_CAIXA"),
                QStringLiteral("Caixa aberto com troco inicial."), valor_inicial, -1, QString(),
                nome_usuario(*conn, operador_id), sessao);
            conn->commit();
        } catch (...) {
            const QString erro = QString::fromStdString(current_error_text());
            // Closing first drops the uncommitted insert, so _caixa_aberto_local, on a new
            // connection, reads what is really stored.
            conn->close();
            emit caixaStatusAlterado(_caixa_aberto_local(false), QStringLiteral("Erro ao abrir: ") + erro);
            return;
        }
        conn->close();
        // Announced only after the commit, so a terminal that reacts by asking for the status
        // finds the new session.
        _anunciar_caixa("OPEN_CASH", Json{{"sessao_id", op.sessao_id.value_or(0)}, {"valor_inicial", valor_inicial}});
        _emitir_operacao(op);
        emit caixaStatusAlterado(true, QStringLiteral("Caixa aberto com sucesso!"));
    });
}

// Mirrors abrir_caixa with the opposite guess: when a close is refused or fails and the state
// cannot be read, the till is reported as still open.
void PdvController::fechar_caixa(double valor_informado, int operador_id)
{
    guarded("[PDV] fechar_caixa erro: ", [&] {
        if (!std::isfinite(valor_informado) || valor_informado < 0) {
            emit caixaStatusAlterado(_is_terminal() ? true : _caixa_aberto_local(true),
                QStringLiteral("Valor contado inválido: informe um valor igual ou maior que zero."));
            return;
        }
        if (_is_terminal()) {
            Json p = Json::object();
            p["valor_final_informado"] = valor_informado;
            p["operador_id"] = operador_id;
            _enviar_escrita("CLOSE_CASH", p, _repeticoes.id_para("CLOSE_CASH", p).first, [this](const Json& r) {
                if (!caixa::resposta_ok(r)) {
                    // A refused close may mean that the session is still open or that someone else
                    // has closed it, so the status is asked for again.
                    _reconsultar_status(caixa::resposta_mensagem(r, QStringLiteral("Erro ao fechar caixa.")), true);
                    return;
                }
                // The figures come from the reply, not from this terminal's database;
                // resposta_real turns a missing or non-numeric one into 0.0. They are emitted
                // before the closed status, as on the local path.
                emit caixaFechadoDados(QVariantMap{{QStringLiteral("fundo"), caixa::resposta_real(r, "valor_inicial")},
                    {QStringLiteral("sistema"), caixa::resposta_real(r, "valor_sistema")},
                    {QStringLiteral("informado"), caixa::resposta_real(r, "valor_final_informado")},
                    {QStringLiteral("diferenca"), caixa::resposta_real(r, "diferenca")},
                    {QStringLiteral("vendas"), caixa::resposta_real(r, "vendas")},
                    {QStringLiteral("sangrias"), caixa::resposta_real(r, "sangrias")},
                    {QStringLiteral("suprimentos"), caixa::resposta_real(r, "suprimentos")}});
                emit caixaStatusAlterado(false, QStringLiteral("Caixa Fechado."));
            });
            return;
        }
        auto conn = _db->connect();
        OperacaoAuditada op;
        caixa::Figuras f;
        double diferenca = 0.0;
        try {
            conn->begin("BEGIN IMMEDIATE");
            // Read under the write lock, so no other connection can record a movement between
            // computing the figures and closing the session.
            const auto s = caixa::sessao_aberta(*conn);
            if (!s) {
                conn->close();
                emit caixaStatusAlterado(false, QStringLiteral("Não há caixa aberto."));
                return;
            }
            f = caixa::figuras(*conn, s->id, s->abertura, s->fundo);
            // Positive means more money was counted than the system expects, negative less: 345.50
            // counted against 350.00 gives -4.50.
            diferenca = valor_informado - f.sistema;
            // Stores both the counted and the calculated value in the row, so the difference can
            // be worked out later without recomputing the session's movements.
            conn->execute(
                "UPDATE caixa_sessoes SET status = 'FECHADO', data_fechamento = ?, valor_final_informado = ?, "
                "valor_sistema_calculado = ?, operador_fechamento_id = ? WHERE id = ?",
                {_agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), valor_informado, f.sistema,
                    operador_id, s->id});
            op = _gravar_operacao(*conn, QStringLiteral("FECHAMENTO_CAIXA"),
                QStringLiteral("Diferença: R$ ") + QString::fromStdString(fixed_text(diferenca, 2)), valor_informado,
                -1, QString(), nome_usuario(*conn, operador_id), s->id);
            conn->commit();
        } catch (...) {
            const QString erro = QString::fromStdString(current_error_text());
            conn->close();
            // The transaction was dropped with the connection, so the session normally reads as
            // still open; true is also the guess if that read fails.
            emit caixaStatusAlterado(_caixa_aberto_local(true), QStringLiteral("Erro ao fechar: ") + erro);
            return;
        }
        conn->close();
        _anunciar_caixa("CLOSE_CASH", Json{{"sessao_id", op.sessao_id.value_or(0)}, {"valor_sistema", f.sistema}});
        _emitir_operacao(op);
        emit caixaFechadoDados(QVariantMap{{QStringLiteral("fundo"), f.fundo}, {QStringLiteral("sistema"), f.sistema},
            {QStringLiteral("informado"), valor_informado}, {QStringLiteral("diferenca"), diferenca},
            {QStringLiteral("vendas"), f.vendas}, {QStringLiteral("sangrias"), f.sangrias},
            {QStringLiteral("suprimentos"), f.suprimentos}});
        emit caixaStatusAlterado(false, QStringLiteral("Caixa Fechado."));
    });
}

// Uses the same caixa::figuras as fechar_caixa, so the preview agrees with the close as long as
// nothing is recorded in between. It takes no write lock, and so does not hold the figures still.
QVariantMap PdvController::resumo_caixa()
{
    QVariantMap r{{QStringLiteral("ok"), false}};
    guarded("[PDV] resumo_caixa erro: ", [&] {
        if (_is_terminal())
            return;
        auto conn = _db->connect();
        try {
            // With no open session r keeps {ok: false}, the same answer as on a terminal or after
            // an error.
            if (const auto s = caixa::sessao_aberta(*conn)) {
                const caixa::Figuras f = caixa::figuras(*conn, s->id, s->abertura, s->fundo);
                r = QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("sessao_id"), s->id},
                    {QStringLiteral("fundo"), f.fundo}, {QStringLiteral("vendas"), f.vendas},
                    {QStringLiteral("sangrias"), f.sangrias}, {QStringLiteral("suprimentos"), f.suprimentos},
                    {QStringLiteral("sistema"), f.sistema}};
            }
        } catch (...) {
            conn->close();
            throw;
        }
        conn->close();
    });
    return r;
}

} // namespace pdv
