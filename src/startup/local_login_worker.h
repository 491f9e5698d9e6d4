// Worker thread of one local sign-in: runs LoginController::_login_local_sqlite off the GUI thread.
#pragma once

#include <QString>
#include <QThread>

namespace pdv {

class LoginController;

class LocalLoginWorker : public QThread {
    Q_OBJECT
public:
    LocalLoginWorker(LoginController* controller, const QString& usuario, const QString& senha);

protected:
    void run() override;

private:
    LoginController* controller;
    QString usuario;
    QString senha;
};

} // namespace pdv
