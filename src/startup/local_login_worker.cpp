/*
 * Runs one local sign-in on its own thread, with its own copies of the login and password and a
 * borrowed controller that must outlive run().
 */
#include "startup/local_login_worker.h"

#include "startup/login_controller.h"
#include "core/guard.h"

namespace pdv {

LocalLoginWorker::LocalLoginWorker(LoginController* controller_, const QString& usuario_, const QString& senha_)
    : QThread(nullptr)
    , controller(controller_)
    , usuario(usuario_)
    , senha(senha_)
{
}

void LocalLoginWorker::run()
{
    guarded("[LOGIN] Erro no login local: ", [&] { controller->_login_local_sqlite(usuario, senha); });
}

} // namespace pdv
