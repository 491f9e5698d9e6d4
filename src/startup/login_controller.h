// Sign-in behind `conLogin`: routes each sign-in to the principal station (on a terminal) or to
// a local worker thread, frees the principal's registry entry at sign-out, registers the first
// administrator, keeps the remembered login of the sign-in screen and stores the shop's key typed
// on a terminal.
#pragma once

#include "core/json.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pdv {

class Connection;
class Database;
class LocalLoginWorker;
class SessionManager;

// What the controller needs of the station client: send one request and have `callback` called
// once with the reply (on any thread). Returns the request id.
using LoginReplyCallback = std::function<void(const Json&)>;
using RequestSender =
    std::function<std::string(const std::string& action, const Json& payload, LoginReplyCallback callback)>;

class LoginController : public QObject {
    Q_OBJECT
public:
    explicit LoginController(QObject* parent = nullptr);
    // Same, on an explicit database file (tests).
    explicit LoginController(const QString& db_path, QObject* parent = nullptr);
    ~LoginController() override;

    // The station client and how to send through it; the console line of the hand-over.
    void set_network_client(QObject* client, RequestSender sender);
    // The principal station's registry and this PC's terminal identifier.
    void set_session_manager(SessionManager* session_manager, const QString& terminal_id);

    // True when a client is set and the stored station mode is exactly "TERMINAL".
    bool _is_terminal_mode();
    // Local check of a typed login and password (worker thread); answers with one signal.
    void _login_local_sqlite(const QString& usuario, const QString& senha);
    // Handles the principal station's reply (or the client's own error reply) to "LOGIN".
    // `pediu_admin`: the sign-in asked for the administrator role, which the principal station
    // grants only to its administrators (the reply then stands for the role it does not carry).
    void on_resposta(const Json& resp, const QString& usuario_digitado, bool pediu_admin = false);

    Database& db() { return *_db; }
    QObject* network_client() const { return _network_client; }
    SessionManager* session_manager() const { return _session_manager; }

public slots:
    void autenticar(const QString& usuario, const QString& senha, const QString& funcao_selecionada);
    void logout_local(const QString& user_id);
    void verificar_estado_inicial();
    bool admin_existe();
    void cadastrar_admin_inicial(const QString& nome, const QString& usuario, const QString& senha);
    QString get_email_lembrado();
    void set_email_lembrado(const QString& email, bool lembrar);
    // The role last chosen on this terminal's sign-in ("OPERADOR" or "ADMINISTRADOR"; "" when none).
    QString get_funcao_lembrada();
    void set_funcao_lembrada(const QString& funcao);
    // The login as the local sign-in stores it (trimmed, lower-cased, without inner spaces).
    QString login_gravado(const QString& usuario);
    // A terminal's pairing: stores the shop's key as typed (normalised) in `token_estacao`;
    // answers with chaveLojaSalva. The connection screen then tries the principal station again.
    void salvar_chave_loja(const QString& chave);

signals:
    void loginSucesso(
        const QString& user_id, const QString& nome, const QString& permissoes, int extra, const QString& session_id);
    void loginErro(const QString& mensagem);
    void adminCadastrado();
    void cadastroAdminErro(const QString& mensagem);
    void chaveLojaSalva(bool sucesso, const QString& mensagem);

private:
    void _verificar_tabela_usuarios_local();
    // Database::connect() keeps the last connection in the handle; calls from the worker threads
    // and the GUI thread are serialised here.
    std::shared_ptr<Connection> _conectar();

    std::unique_ptr<Database> _db;
    std::mutex _db_mutex;
    QPointer<QObject> _network_client;
    RequestSender _sender;
    SessionManager* _session_manager = nullptr;
    std::optional<QString> _terminal_id_local;
    QPointer<LocalLoginWorker> _worker;
    // Every sign-in still running (the last one is also `_worker`); the destructor waits for them.
    QList<QPointer<LocalLoginWorker>> _workers;
};

} // namespace pdv
