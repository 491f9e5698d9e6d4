/*
 * Keeps the signed-in user's record in one process-wide map behind one mutex. Writes go through
 * guardar and reads return a copy made under the lock, so worker and GUI threads can both use it,
 * and a map already handed out does not change later.
 */
#include "startup/session.h"

#include "core/console.h"

#include <mutex>

namespace pdv {
namespace {

std::mutex& session_mutex()
{
    static std::mutex m;
    return m;
}

// Hold session_mutex() for as long as the returned reference is in use.
QVariantMap& usuario_atual()
{
    static QVariantMap record;
    return record;
}

void guardar(const QVariantMap& dados_usuario)
{
    std::lock_guard<std::mutex> lock(session_mutex());
    usuario_atual() = dados_usuario;
}

} // namespace

void Session::iniciar(const QVariantMap& dados_usuario)
{
    guardar(dados_usuario);
    QString nome = QStringLiteral("Desconhecido");
    if (!dados_usuario.isEmpty()) {
        const QVariant v = dados_usuario.value(QStringLiteral("nome"));
        if (!v.isNull())
            nome = v.toString();
    }
    console_out(QStringLiteral("[SESSION] Iniciada para: ") + nome);
}

void Session::encerrar()
{
    guardar(QVariantMap());
    console_out("[SESSION] Encerrada.");
}

QVariantMap Session::get_usuario()
{
    std::lock_guard<std::mutex> lock(session_mutex());
    return usuario_atual();
}

QVariantMap Session::get()
{
    return get_usuario();
}

QVariantMap Session::dados()
{
    return get_usuario();
}

void Session::dados(const QVariantMap& dados_usuario)
{
    guardar(dados_usuario);
}

} // namespace pdv
