// User administration: list, create (or bring back), change and remove users of this station's
// database. Only an active administrator signed in on this process may change users, and no
// change leaves the database without an active administrator.
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"

namespace pdv {
namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

// A NULL column becomes an invalid QVariant, so the receiver can still tell it from an empty text.
QVariant texto_ou_nulo(const Value& v)
{
    return v.is_null() ? QVariant() : QVariant(qs(v.as_text()));
}

// NULL is no administrator. The case is ignored, so a stored "admin" counts as well as "ADMIN".
bool e_admin(const Value& funcao)
{
    return !funcao.is_null() && qs(funcao.as_text()).toUpper() == QStringLiteral("ADMIN");
}

} // namespace

long long SettingsController::contar_admins(Connection& conn)
{
    long long n = 0;
    // The role is compared here through e_admin instead of in the SQL, so the count follows the
    // same rule as the test of the single user being changed or removed.
    for (const Row& r : conn.query("SELECT funcao FROM usuarios WHERE ativo = 1"))
        if (e_admin(r["funcao"]))
            ++n;
    return n;
}

QString SettingsController::recusa_administracao(Connection& conn)
{
    // Without a sign-in function the map is empty, the id does not convert to a number and the
    // answer is a refusal.
    const QVariantMap usuario = usuario_logado_ ? usuario_logado_() : QVariantMap();
    bool ok = false;
    const long long id = usuario.value(QStringLiteral("id")).toString().toLongLong(&ok);
    const QString login = usuario.value(QStringLiteral("usuario")).toString();
    if (!ok || login.isEmpty())
        return kMsgSomenteAdmin;
    // Signed in through the principal station (a terminal): that station knows the user, and its
    // answer to the sign-in gave the role; this file's own table does not hold them.
    if (usuario.value(QStringLiteral("via_principal")).toBool())
        return usuario.value(QStringLiteral("funcao")).toString().toUpper() == QStringLiteral("ADMIN")
                   ? QString()
                   : kMsgSomenteAdmin;
    // The role is read again from the table at each call instead of being taken from the sign-in,
    // so a user demoted or removed meanwhile loses the right at once. Id and login must both
    // match, which refuses an id that now belongs to another login.
    const auto row =
        conn.query_one("SELECT funcao FROM usuarios WHERE id = ? AND usuario = ? AND ativo = 1", {id, ss(login)});
    if (!row || !e_admin((*row)["funcao"]))
        return kMsgSomenteAdmin;
    return QString();
}

QVariantList SettingsController::ler_usuarios(Connection& conn)
{
    QVariantList lista;
    // Removed users keep their row with ativo = 0, so the filter is what hides them from the list.
    for (const Row& r :
        conn.query("SELECT id, nome, usuario, funcao, acessos FROM usuarios WHERE ativo = 1 ORDER BY nome")) {
        QVariantMap u;
        u[QStringLiteral("id")] = static_cast<int>(r["id"].as_int());
        // NULL and empty names are both shown as "Sem Nome"; the table itself is not changed.
        const QString nome = r["nome"].is_null() ? QString() : qs(r["nome"].as_text());
        u[QStringLiteral("nome")] = nome.isEmpty() ? QStringLiteral("Sem Nome") : nome;
        u[QStringLiteral("usuario")] = qs(r["usuario"].as_text());
        u[QStringLiteral("funcao")] = texto_ou_nulo(r["funcao"]);
        u[QStringLiteral("acessos")] = texto_ou_nulo(r["acessos"]);
        lista << u;
    }
    return lista;
}

void SettingsController::buscar_usuarios()
{
    std::shared_ptr<Connection> conn;
    // With no connection there is nothing to read or close: the console gets the message and no
    // signal is emitted.
    if (!guarded("[SETTINGS] Erro ao abrir o banco: ", [&] { conn = db_->connect(); }))
        return;
    try {
        const QVariantList lista = ler_usuarios(*conn);
        emit listaUsuariosAtualizada(lista);
    } catch (...) {
        const std::string erro = current_error_text();
        // Directly connected slots run inside the emit. The guard keeps an exception from one of
        // them from skipping the close() below.
        guarded("[SETTINGS] ", [&] { emit usuarioOperacaoConcluida(false, QStringLiteral("Erro: ") + qs(erro)); });
    }
    conn->close();
}

namespace {

// The reload after a change: a connection that cannot be opened reaches the caller as a second
// failure message; a failed read gives the list's own message.
template <class Emit, class List> bool recarregar(Database& db, Emit emitir_falha, List emitir_lista)
{
    std::shared_ptr<Connection> conn;
    try {
        conn = db.connect();
    } catch (...) {
        emitir_falha(qs(current_error_text()));
        return false;
    }
    try {
        emitir_lista(*conn);
    } catch (...) {
        emitir_falha(QStringLiteral("Erro: ") + qs(current_error_text()));
    }
    conn->close();
    // True also after a failed read; false means only that no connection could be opened.
    // atualizar_usuario uses this answer to decide whether to announce the change.
    return true;
}

} // namespace

void SettingsController::salvar_usuario(
    const QString& nome, const QString& usuario, const QString& senha, const QString& funcao, const QString& acessos)
{
    guarded("[SETTINGS] Erro ao salvar usuário: ", [&] {
        // The normalised login is used for the length check, the lookup, the insert and the
        // messages, so all of them speak of the same text.
        const QString login = normalizar_login_local(usuario);
        const QString senha_limpa = normalizar_senha(senha);
        // The length is measured after normalisation, on the same text that is hashed below.
        if (senha_limpa.size() < kSenhaMinima) {
            emit usuarioOperacaoConcluida(
                false, QStringLiteral("A senha deve ter pelo menos %1 caracteres.").arg(kSenhaMinima));
            return;
        }
        if (login.size() < 3) {
            emit usuarioOperacaoConcluida(
                false, QStringLiteral("O nome de usuário (login) deve ter pelo menos 3 caracteres."));
            return;
        }
        // Hashed before the connection is opened, so that the connection is not held during the
        // work. Only the digest goes into the table.
        const std::string digest = ss(hash_senha(senha_limpa));
        const std::string papel = ss(funcao.toUpper());

        std::shared_ptr<Connection> conn = db_->connect();
        try {
            const QString recusa = recusa_administracao(*conn);
            if (!recusa.isEmpty()) {
                conn->close();
                emit usuarioOperacaoConcluida(false, recusa);
                return;
            }
            // The search leaves out ativo on purpose, because a removed user with this login has
            // to be found too.
            const auto row = conn->query_one("SELECT id, ativo FROM usuarios WHERE usuario = ?", {ss(login)});
            // Only ativo = 1 blocks the login; a row with 0 or NULL counts as removed and may be
            // taken over.
            if (row && !(*row)["ativo"].is_null() && (*row)["ativo"].as_int() == 1) {
                conn->close();
                emit usuarioOperacaoConcluida(
                    false, QStringLiteral("O usuário '") + login + QStringLiteral("' já está sendo usado."));
                return;
            }
            if (row) {
                // Brings a removed user back in the same row: if "ana" was removed as id 7, saving
                // "ana" again fills row 7 with the new name, password, role and rights. The login
                // is not set because the row was found by it.
                conn->execute("UPDATE usuarios\nSET nome=?, senha=?, funcao=?, acessos=?, ativo=1\nWHERE id=?",
                    {ss(nome), digest, papel, ss(acessos), (*row)["id"].as_int()});
            } else {
                conn->execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo)\n"
                              "VALUES (?, ?, ?, ?, ?, 1)",
                    {ss(nome), ss(login), digest, papel, ss(acessos)});
            }
            conn->commit();
        } catch (...) {
            // The text is taken while the exception is still being handled, before the connection
            // is closed. A failure up to here reports one message and skips the reload.
            const std::string erro = current_error_text();
            conn->close();
            emit usuarioOperacaoConcluida(false, qs(erro));
            return;
        }
        // Closed before the signal, since connected slots may run at once and the reload opens a
        // connection of its own.
        conn->close();
        emit usuarioOperacaoConcluida(
            true, QStringLiteral("Usuário '") + login + QStringLiteral("' salvo com sucesso!"));
        // The change is already committed here. If the reload fails, a failure message follows the
        // success message, but the user stays saved.
        recarregar(
            *db_, [this](const QString& m) { emit usuarioOperacaoConcluida(false, m); },
            [this](Connection& c) { emit listaUsuariosAtualizada(ler_usuarios(c)); });
    });
}

void SettingsController::atualizar_usuario(int id_user, const QString& nome, const QString& usuario,
    const QString& senha, const QString& funcao, const QString& acessos)
{
    guarded("[SETTINGS] Erro ao atualizar usuário: ", [&] {
        const QString login = normalizar_login_local(usuario);
        if (login.size() < 3) {
            emit usuarioOperacaoConcluida(false, QStringLiteral("O nome de usuário deve ter pelo menos 3 caracteres."));
            return;
        }
        // Stored in upper case, so the comparison with "ADMIN" below needs no further conversion.
        const std::string papel = ss(funcao.toUpper());

        std::shared_ptr<Connection> conn = db_->connect();
        // Closes the connection before telling the screen. It returns void, so "return
        // recusar(...)" both reports the refusal and leaves the surrounding lambda.
        auto recusar = [&](const QString& mensagem) {
            conn->close();
            emit usuarioOperacaoConcluida(false, mensagem);
        };
        try {
            const QString recusa = recusa_administracao(*conn);
            if (!recusa.isEmpty())
                return recusar(recusa);
            // Finds removed users as well; ativo is read because the last-administrator rule below
            // applies to active ones only.
            const auto alvo = conn->query_one("SELECT funcao, ativo FROM usuarios WHERE id = ?", {id_user});
            if (!alvo)
                return recusar(kMsgUsuarioNaoEncontrado);
            // "id != ?" lets users keep their own login when only other fields change.
            if (conn->query_one(
                    "SELECT id FROM usuarios WHERE usuario = ? AND id != ? AND ativo = 1", {ss(login), id_user}))
                return recusar(
                    QStringLiteral("O usuário '") + login + QStringLiteral("' já está em uso por outra pessoa."));
            QString senha_limpa;
            // An empty or blank password means "keep the present one": senha_limpa stays empty,
            // which selects the statement without the senha column below.
            if (!senha.trimmed().isEmpty()) {
                senha_limpa = normalizar_senha(senha);
                if (senha_limpa.size() < kSenhaMinima)
                    return recusar(QStringLiteral("A nova senha deve ter pelo menos %1 caracteres.").arg(kSenhaMinima));
            }
            const bool alvo_ativo = !(*alvo)["ativo"].is_null() && (*alvo)["ativo"].as_int() == 1;
            // The count includes the target, hence <= 1: with one active administrator, a change
            // to another role is refused, while with two it passes and leaves one. An inactive
            // target is not in the count, so changing its role takes nothing away.
            if (alvo_ativo && e_admin((*alvo)["funcao"]) && QString::fromStdString(papel) != QStringLiteral("ADMIN")
                && contar_admins(*conn) <= 1)
                return recusar(kMsgRebaixarUltimoAdmin);

            if (!senha_limpa.isEmpty()) {
                // Neither statement touches ativo, so editing a removed user does not bring them
                // back; salvar_usuario does that.
                conn->execute("UPDATE usuarios SET nome=?, usuario=?, senha=?, funcao=?, acessos=? WHERE id=?",
                    {ss(nome), ss(login), ss(hash_senha(senha_limpa)), papel, ss(acessos), id_user});
            } else {
                conn->execute("UPDATE usuarios SET nome=?, usuario=?, funcao=?, acessos=? WHERE id=?",
                    {ss(nome), ss(login), papel, ss(acessos), id_user});
            }
            conn->commit();
        } catch (...) {
            const std::string erro = current_error_text();
            return recusar(qs(erro));
        }
        emit usuarioOperacaoConcluida(true, QStringLiteral("Usuário atualizado com sucesso."));
        const bool recarregou = recarregar(
            *db_, [this](const QString& m) { emit usuarioOperacaoConcluida(false, m); },
            [this](Connection& c) { emit listaUsuariosAtualizada(ler_usuarios(c)); });
        // Runs only on the principal station, and only when the reload could open the database.
        // The payload carries name, login and rights, but neither the password nor the role.
        if (recarregou && network_server_) {
            Json payload = Json::object();
            payload["user_id"] = id_user;
            payload["nome"] = ss(nome);
            payload["login"] = ss(login);
            payload["permissoes"] = ss(acessos);
            network_server_->push_local("UPDATE_USER", payload);
        }
        conn->close();
    });
}

void SettingsController::excluir_usuario(int id_user)
{
    guarded("[SETTINGS] Erro ao excluir usuário: ", [&] {
        std::shared_ptr<Connection> conn = db_->connect();
        // As in atualizar_usuario: close, report, and leave the lambda through the return at the
        // call.
        auto recusar = [&](const QString& mensagem) {
            conn->close();
            emit usuarioOperacaoConcluida(false, mensagem);
        };
        try {
            const QString recusa = recusa_administracao(*conn);
            if (!recusa.isEmpty())
                return recusar(recusa);
            const auto alvo = conn->query_one("SELECT funcao, ativo FROM usuarios WHERE id = ?", {id_user});
            if (!alvo)
                return recusar(kMsgUsuarioNaoEncontrado);
            const bool alvo_ativo = !(*alvo)["ativo"].is_null() && (*alvo)["ativo"].as_int() == 1;
            // Removing the only active administrator is refused, which also stops that user from
            // removing themselves. With two, either may be removed. An already removed user passes
            // this test and the update below changes nothing.
            if (alvo_ativo && e_admin((*alvo)["funcao"]) && contar_admins(*conn) <= 1)
                return recusar(kMsgUltimoAdmin);
            // The row is kept and only marked inactive. That takes the user out of the list and
            // the administrator count, ends their right to administer here, and lets
            // salvar_usuario revive the same row later.
            conn->execute("UPDATE usuarios SET ativo = 0 WHERE id = ?", {id_user});
            conn->commit();
        } catch (...) {
            // Errors from the checks, the update and the commit all end here, so the success
            // message below is reached only after a completed commit.
            const std::string erro = current_error_text();
            return recusar(qs(erro));
        }
        conn->close();
        emit usuarioOperacaoConcluida(true, QStringLiteral("Usuário removido com sucesso."));
        // Sends the screen a fresh list without the removed user, over a new connection because
        // the one above is closed.
        recarregar(
            *db_, [this](const QString& m) { emit usuarioOperacaoConcluida(false, m); },
            [this](Connection& c) { emit listaUsuariosAtualizada(ler_usuarios(c)); });
    });
}

} // namespace pdv
