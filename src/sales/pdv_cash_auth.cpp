// Who may authorise withdrawals, supplies and the recovery of an interrupted session, and the
// password checks that grant one authorisation each.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/password.h"
#include "core/settings.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/pdv_cash_support.h"

namespace pdv {
namespace {

// Read on each use, not kept here. An empty result means there is no master administrator: the
// list leaves out that entry and _validar_local refuses id 0.
QString digest_mestre()
{
    return open_auth_settings()->value(QStringLiteral("admin_offline_hash"), QString()).toString();
}

// One text covers an unknown id, an inactive user, a wrong role and a wrong password, since
// conferir_senha returns none for each of them.
const QString kSenhaIncorreta = QStringLiteral("Usuário ou senha incorretos.");

} // namespace

void PdvController::obter_autorizadores()
{
    guarded("[PDV] obter_autorizadores erro: ", [&] {
        if (_is_terminal()) {
            // The answer arrives in the callback after this method has returned. A refused or
            // malformed answer still emits the list, empty, so the listener is not left waiting.
            _enviar("GET_AUTORIZADORES", Json::object(), [this](const Json& r) {
                QVariantList lista;
                const auto it = r.find("autorizadores");
                if (caixa::resposta_ok(r) && it != r.end() && it->is_array())
                    lista = variant_from_json(*it).toList();
                emit listaAutorizadoresObtida(lista);
            });
            return;
        }
        QVariantList lista;
        // The master administrator is no row of usuarios, so it is put first by hand with id 0,
        // the id _validar_local treats apart. It takes the logged-in user's name only when that
        // user's role is exactly ADMIN.
        if (!digest_mestre().isEmpty()) {
            const QVariantMap u = _usuario_sessao();
            QString nome = QStringLiteral("Administrador");
            if (u.value(QStringLiteral("funcao")).toString() == QStringLiteral("ADMIN"))
                nome = u.value(QStringLiteral("nome"), nome).toString();
            lista.append(QVariantMap{{QStringLiteral("id"), 0}, {QStringLiteral("nome"), nome},
                {QStringLiteral("funcao"), QStringLiteral("ADMIN")},
                {QStringLiteral("display"), nome + QStringLiteral(" (ADMIN Mestre)")}});
        }
        auto conn = _db->connect();
        // The inner guard stops a query error here, so the connection is still closed and the list
        // still emitted with the entries gathered so far. The -1 means that nobody is left out.
        guarded("[PDV] obter_autorizadores erro: ", [&] { caixa::listar_autorizadores(*conn, false, -1, lista); });
        conn->close();
        emit listaAutorizadoresObtida(lista);
    });
}

void PdvController::validar_autorizador(int autorizador_id, const QString& senha)
{
    guarded("[PDV] validar_autorizador erro: ", [&] {
        if (_is_terminal()) {
            Json p = Json::object();
            p["autorizador_id"] = autorizador_id;
            p["senha"] = senha.toStdString();
            // The id is captured by value because the callback runs after this call has ended.
            _enviar("VALIDAR_AUTORIZADOR", p, [this, autorizador_id](const Json& r) {
                const bool ok = caixa::resposta_ok(r);
                const QString msg = caixa::resposta_mensagem(r, QStringLiteral("Erro na validação."));
                // The principal station has checked the password; this grant lets the terminal's
                // own _movimento go ahead. The reply text is stored as the name, but the
                // terminal's movement tests only that a grant exists.
                if (ok)
                    _autorizacoes.conceder(autorizador_id, msg);
                emit autorizadorValidado(ok, msg);
            });
            return;
        }
        _validar_local(_autorizacoes, autorizador_id, senha, false, false);
    });
}

// Emits the same signal as the ordinary list, but with two differences: roles match in any case,
// and the operator of the interrupted session comes first whatever their role.
void PdvController::obter_autorizadores_recuperacao(int operador_original_id)
{
    guarded("[PDV] obter_autorizadores_recuperacao erro: ", [&] {
        if (_is_terminal()) {
            emit listaAutorizadoresObtida(QVariantList());
            return;
        }
        QVariantList lista;
        auto conn = _db->connect();
        guarded("[PDV] obter_autorizadores_recuperacao erro: ", [&] {
            // Stays -1 when the operator is not given, not found or inactive. Otherwise it holds
            // the id just added, and the query below skips it so that an operator who is also a
            // manager does not appear twice.
            long long incluido = -1;
            if (operador_original_id > 0) {
                if (auto row = conn->query_one(
                        "SELECT id, nome, funcao FROM usuarios WHERE id = ? AND ativo = 1", {operador_original_id})) {
                    const QString nome = QString::fromStdString((*row)[1].as_text());
                    const QString funcao = QString::fromStdString((*row)[2].as_text());
                    incluido = (*row)[0].as_int();
                    lista.append(QVariantMap{{QStringLiteral("id"), incluido}, {QStringLiteral("nome"), nome},
                        {QStringLiteral("funcao"), funcao},
                        {QStringLiteral("display"), nome + " (" + funcao + QStringLiteral(" - Sessão Atual)")}});
                }
            }
            caixa::listar_autorizadores(*conn, true, incluido, lista);
        });
        conn->close();
        emit listaAutorizadoresObtida(lista);
    });
}

// Grants go to _autorizacoes_recuperacao, apart from the ones that withdrawals and supplies
// consume, so approving a recovery cannot pay for a cash movement.
void PdvController::validar_autorizador_recuperacao(int autorizador_id, const QString& senha, int operador_original_id)
{
    guarded("[PDV] validar_autorizador_recuperacao erro: ", [&] {
        if (_is_terminal()) {
            emit autorizadorValidado(false, QStringLiteral("Recuperação só ocorre no PC Principal."));
            return;
        }
        // The last argument waives the role when operators approve their own session: 7 and 7 give
        // true, 7 and 3 give false. The test above 0 keeps a missing operator from matching id 0.
        _validar_local(_autorizacoes_recuperacao, autorizador_id, senha, true,
            operador_original_id > 0 && operador_original_id == autorizador_id);
    });
}

// The password check of an authoriser on this station: the master administrator (id 0) against
// its stored digest, anyone else against usuarios; a success grants one use in `registro`.
void PdvController::_validar_local(
    caixa::Autorizacoes& registro, int autorizador_id, const QString& senha, bool recuperacao, bool proprio)
{
    const QString digest = hash_senha(senha);
    if (autorizador_id == 0) {
        const QString mestre = digest_mestre();
        // With no stored digest the answer is a refusal, whatever was typed.
        if (mestre.isEmpty() || mestre != digest) {
            emit autorizadorValidado(false, QStringLiteral("Senha do Administrador incorreta."));
            return;
        }
        const QVariantMap u = _usuario_sessao();
        const QString nome = u.isEmpty() ? QStringLiteral("Administrador")
                                         : u.value(QStringLiteral("nome"), QStringLiteral("Administrador")).toString();
        // The grant keeps the fixed master name, which a movement on this station then writes to
        // the log, while the signal below carries the name of the logged-in user.
        registro.conceder(0, caixa::kNomeAdminMestre);
        emit autorizadorValidado(true, nome);
        return;
    }
    auto conn = _db->connect();
    std::optional<QString> nome;
    try {
        nome = caixa::conferir_senha(*conn, autorizador_id, digest, recuperacao, proprio);
    } catch (...) {
        // The text has to be taken inside the handler, while the exception is still current.
        const QString erro = QString::fromStdString(current_error_text());
        conn->close();
        emit autorizadorValidado(false, erro);
        return;
    }
    conn->close();
    if (!nome) {
        emit autorizadorValidado(false, kSenhaIncorreta);
        return;
    }
    // Granted before the signal, because a directly connected slot may start the operation at once
    // and must find the authorisation.
    registro.conceder(autorizador_id, *nome);
    emit autorizadorValidado(true, *nome);
}

} // namespace pdv
