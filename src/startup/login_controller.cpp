/*
 * Signs users in, either by sending the credentials to the principal station or by checking them
 * against the local usuarios table on a worker thread. autenticar picks the path, and on both
 * paths a successful sign-in fills the process-wide Session before loginSucesso is emitted.
 * Connections are opened through _conectar, since workers and direct calls share one Database. The
 * request sender and the session manager are optional; set them before the first sign-in, because
 * workers read the session manager pointer without a lock.
 */
#include "startup/login_controller.h"

#include "startup/local_login_worker.h"
#include "startup/session.h"
#include "core/console.h"
#include "core/guard.h"
#include "core/password.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/protocol.h"
#include "network/session_manager.h"

namespace pdv {
namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Number of characters (code points), as the length rules count them.
qsizetype caracteres(const QString& s)
{
    // QString::size() counts UTF-16 units, so one emoji would count as 2; converted to UCS-4 it
    // counts as 1.
    return s.toUcs4().size();
}

// A reply field as text; `fallback` when absent or null.
QString campo_texto(const Json& resp, const char* key, const QString& fallback)
{
    if (!resp.is_object())
        return fallback;
    const auto it = resp.find(key);
    if (it == resp.end() || it->is_null())
        return fallback;
    if (it->is_string())
        return qs(it->get<std::string>());
    // A numeric id becomes plain decimal text, so a user_id of 7 and one of "7" both come out as
    // "7".
    if (it->is_number_integer())
        return QString::number(it->get<long long>());
    if (it->is_number_unsigned())
        return QString::number(it->get<unsigned long long>());
    // Other kinds, such as booleans, arrays or objects, are passed on as their JSON text.
    return qs(json_dump(*it));
}

// Keeps a database NULL apart from an empty text: for a NULL acessos, _login_local_sqlite can then
// hand the registry a JSON null.
QVariant texto_ou_nulo(const Value& v)
{
    if (v.is_null())
        return QVariant();
    return qs(v.as_text());
}

} // namespace

LoginController::LoginController(QObject* parent)
    : QObject(parent)
    , _db(std::make_unique<Database>())
{
    _verificar_tabela_usuarios_local();
}

LoginController::LoginController(const QString& db_path, QObject* parent)
    : QObject(parent)
    , _db(std::make_unique<Database>(db_path))
{
    _verificar_tabela_usuarios_local();
}

LoginController::~LoginController()
{
    // A sign-in still running keeps using this controller: let every one end first.
    for (const auto& worker : std::as_const(_workers))
        if (worker)
            worker->wait();
}

std::shared_ptr<Connection> LoginController::_conectar()
{
    // The lock covers only the opening; the caller then uses the returned connection without it.
    std::lock_guard<std::mutex> lock(_db_mutex);
    return _db->connect();
}

void LoginController::_verificar_tabela_usuarios_local()
{
    // An exception from the migration or from opening the connection leaves the constructor, while
    // one from CREATE TABLE is only printed and the controller is still built.
    _db->check_and_migrate();
    auto conn = _conectar();
    try {
        // An existing table is left as it is. UNIQUE on usuario backs the in-use check of
        // cadastrar_admin_inicial: a login added between that check and the insert makes the
        // insert fail.
        conn->execute("CREATE TABLE IF NOT EXISTS usuarios ("
                      "id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT, usuario TEXT UNIQUE, senha TEXT, "
                      "funcao TEXT, acessos TEXT, ativo INTEGER DEFAULT 1)");
        conn->commit();
    } catch (...) {
        console_out("Erro ao verificar tabela local: " + current_error_text());
    }
    conn->close();
}

void LoginController::set_network_client(QObject* client, RequestSender sender)
{
    // Held through a QPointer, which turns null when the client is destroyed; requests go through
    // _sender alone.
    _network_client = client;
    _sender = std::move(sender);
    console_out("[LOGIN] Modo Terminal: network_client injetado com sucesso.");
}

void LoginController::set_session_manager(SessionManager* session_manager, const QString& terminal_id)
{
    // Not owned: the session manager must outlive the sign-ins and sign-outs that use it.
    _session_manager = session_manager;
    _terminal_id_local = terminal_id;
    // The registry keeps this station's own sign-ins alive until they sign out.
    if (session_manager)
        session_manager->set_local_terminal_id(terminal_id.toStdString());
    console_out(QStringLiteral("[LOGIN] Session Manager injetado (terminal: ") + terminal_id + QStringLiteral(")."));
}

bool LoginController::_is_terminal_mode()
{
    if (!_sender)
        return false;
    // Opened on every call, so a role changed through BootController counts from the next sign-in,
    // without a restart.
    auto settings = open_main_settings();
    return settings->value(QStringLiteral("modo_operacao"), QString()).toString() == QStringLiteral("TERMINAL");
}

void LoginController::autenticar(const QString& usuario, const QString& senha, const QString& funcao_selecionada)
{
    guarded("[LOGIN] Erro ao autenticar: ", [&] {
        if (usuario.isEmpty() || senha.isEmpty()) {
            emit loginErro(QStringLiteral("Preencha todos os campos."));
            return;
        }
        if (_is_terminal_mode()) {
            Json payload = Json::object();
            payload["usuario"] = usuario.toStdString();
            payload["senha"] = senha.toStdString();
            payload["funcao"] = funcao_selecionada.toStdString();
            // The reply may arrive on another thread after this call has returned. The callback
            // therefore captures copies instead of references to the parameters, and has its own
            // guard because the outer one may have ended by then.
            const QString digitado = usuario;
            const bool pediu_admin = funcao_selecionada == QStringLiteral("ADMINISTRADOR");
            _sender("LOGIN", payload, [this, digitado, pediu_admin](const Json& resp) {
                guarded("[LOGIN] Erro ao tratar resposta: ", [&] { on_resposta(resp, digitado, pediu_admin); });
            });
            return;
        }
        auto* worker = new LocalLoginWorker(this, usuario, senha);
        // A finished worker deletes itself; one still running is never destroyed.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        _worker = worker;
        // Workers delete themselves when finished, which leaves null QPointers behind; these equal
        // an empty QPointer and are dropped here, so the list does not grow with each sign-in.
        _workers.removeAll(QPointer<LocalLoginWorker>());
        _workers.append(worker);
        worker->start();
    });
}

void LoginController::on_resposta(const Json& resp, const QString& usuario_digitado, bool pediu_admin)
{
    // Any status other than "ok" is a refusal, including a missing one or a reply that is not an
    // object, for which the fallback is empty text.
    const QString status = campo_texto(resp, "status", QString());
    if (status == QStringLiteral("ok")) {
        const QString user_id = campo_texto(resp, "user_id", QString());
        const QString nome = campo_texto(resp, "nome", QString());
        // The fallback applies to an absent or null field only; permissions sent as empty text
        // stay empty.
        const QString permissoes = campo_texto(resp, "permissoes", QStringLiteral("PDV"));
        const QString session_id = campo_texto(resp, "session_id", QString());
        // The process-wide signed-in user is held on every successful sign-in.
        QVariantMap registro;
        registro[QStringLiteral("id")] = user_id;
        // Only the record falls back to the normalised login; loginSucesso still carries the name
        // as received, even when empty.
        registro[QStringLiteral("nome")] = nome.isEmpty() ? normalizar_login_local(usuario_digitado) : nome;
        registro[QStringLiteral("usuario")] = normalizar_login_local(usuario_digitado);
        // A role in the reply wins; without one, a sign-in that asked for the administrator role
        // is recorded as ADMIN, and any other gets a null role. A funcao that is present but null
        // gives empty text, not ADMIN.
        registro[QStringLiteral("funcao")] = resp.contains("funcao") ? QVariant(campo_texto(resp, "funcao", QString()))
                                             : pediu_admin           ? QVariant(QStringLiteral("ADMIN"))
                                                                     : QVariant();
        registro[QStringLiteral("acessos")] = permissoes;
        // Marks a record that came from the principal station; the local path does not set this
        // key.
        registro[QStringLiteral("via_principal")] = true;
        // Set before the signal, so slots reacting to loginSucesso already find the user in
        // Session.
        Session::iniciar(registro);
        emit loginSucesso(user_id, nome, permissoes, 0, session_id);
        return;
    }
    QString mensagem = campo_texto(resp, "message", QString());
    // Tested after reading because a fallback argument would miss a message that is present but
    // empty.
    if (mensagem.isEmpty())
        mensagem = QStringLiteral("Falha na comunicação com o Servidor.");
    emit loginErro(mensagem);
}

// Runs on the worker's thread, so it opens a connection of its own and closes it before leaving.
// With Qt's default connection type, signals emitted here are queued to receivers that live on the
// GUI thread.
void LoginController::_login_local_sqlite(const QString& usuario, const QString& senha)
{
    // The cleaning must match cadastrar_admin_inicial, which also trims the password before
    // hashing; otherwise the digest would differ from the stored one.
    const QString login = normalizar_login_local(usuario);
    const QString senha_limpa = senha.trimmed();
    const QString digest = hash_senha(senha_limpa);

    std::shared_ptr<Connection> conn;
    try {
        conn = _conectar();
    } catch (...) {
        console_out("[LOGIN] Erro ao abrir o banco local: " + current_error_text());
        return;
    }
    try {
        // The digest is compared inside the query, so hash_senha must give the same result for the
        // same password each time. An unknown login, a wrong password and an inactive user all
        // yield no row and share one message.
        const auto row = conn->query_one("SELECT id, nome, usuario, funcao, acessos FROM usuarios "
                                         "WHERE usuario=? AND senha=? AND ativo=1",
            {login.toStdString(), digest.toStdString()});
        if (!row) {
            conn->close();
            emit loginErro(QStringLiteral("Usuário ou senha incorretos."));
            return;
        }
        const Row& r = *row;
        const QString id = qs(r["id"].as_text());
        const QString usuario_db = qs(r["usuario"].as_text());
        QString nome = qs(r["nome"].as_text());
        if (nome.isEmpty())
            nome = usuario_db;
        const QVariant funcao = texto_ou_nulo(r["funcao"]);
        const QVariant acessos = texto_ou_nulo(r["acessos"]);

        QVariantMap registro;
        registro[QStringLiteral("id")] = id;
        registro[QStringLiteral("nome")] = nome;
        registro[QStringLiteral("usuario")] = usuario_db;
        registro[QStringLiteral("funcao")] = funcao;
        registro[QStringLiteral("acessos")] = acessos;

        if (_session_manager && _terminal_id_local) {
            const std::string tid = _terminal_id_local->toStdString();
            const Json permissoes = acessos.isNull() ? Json() : Json(acessos.toString().toStdString());
            const Json reply = _session_manager->register_login(id.toStdString(), nome.toStdString(), permissoes, tid);
            if (reply.value("status", std::string()) == "ALREADY_LOGGED") {
                std::string holder;
                if (reply.contains("terminal") && reply["terminal"].is_string())
                    holder = reply["terminal"].get<std::string>();
                // A session held by this same terminal is taken over with force_login; one held
                // elsewhere refuses the sign-in. With tid "A", holder "A" goes on and holder "B"
                // ends in loginErro. A reply without a terminal text leaves holder empty, which
                // differs from a non-empty tid and so also refuses.
                if (holder != tid) {
                    conn->close();
                    emit loginErro(QStringLiteral("'") + nome + QStringLiteral("' já está com a sessão aberta ")
                                   + qs(_session_manager->describe_terminal(holder))
                                   + QStringLiteral(". Saia da sessão lá antes de entrar aqui."));
                    return;
                }
                _session_manager->force_login(id.toStdString(), nome.toStdString(), permissoes, tid);
            }
        }

        // Comes after the registry step, so a refused sign-in leaves the current Session
        // untouched.
        Session::iniciar(registro);
        // The local path has no session id to pass, and a NULL acessos becomes empty text in the
        // signal.
        emit loginSucesso(id, nome, acessos.toString(), 0, QString());
    } catch (...) {
        const std::string erro = current_error_text();
        conn->close();
        emit loginErro(QStringLiteral("Erro no banco local: ") + qs(erro));
        return;
    }
    conn->close();
}

void LoginController::logout_local(const QString& user_id)
{
    guarded("[LOGIN] Erro no logout local: ", [&] {
        // Without a registry or a user id there is no entry to free, but the Session below is
        // still cleared.
        if (_session_manager && !user_id.isEmpty()) {
            _session_manager->logout(user_id.toStdString());
            console_out(QStringLiteral("[LOGIN] Logout local: sessão do user_id=") + user_id.left(8)
                        + QStringLiteral("... liberada."));
        }
        // The signed-in user of this process ends with the sign-out.
        Session::encerrar();
    });
}

void LoginController::verificar_estado_inicial() { }

bool LoginController::admin_existe()
{
    bool existe = false;
    guarded("[LOGIN] Erro ao verificar admin: ", [&] {
        auto conn = _conectar();
        try {
            // Only active administrators count, so a deactivated one does not block the first
            // registration.
            existe = conn->scalar("SELECT COUNT(*) FROM usuarios WHERE funcao='ADMIN' AND ativo=1").as_int() > 0;
        } catch (...) {
            // Closing first releases the connection on this path too; the rethrow hands the
            // original error to guarded.
            conn->close();
            throw;
        }
        conn->close();
    });
    return existe;
}

void LoginController::cadastrar_admin_inicial(const QString& nome, const QString& usuario, const QString& senha)
{
    guarded("[LOGIN] Erro ao cadastrar admin: ", [&] {
        const QString nome_limpo = nome.trimmed();
        const QString login = normalizar_login_local(usuario);
        const QString senha_limpa = senha.trimmed();
        // Lengths are measured on the cleaned text: "  Al  " counts as 2 and passes, " A " counts
        // as 1 and is refused.
        if (caracteres(nome_limpo) < 2) {
            emit cadastroAdminErro(QStringLiteral("O nome do administrador deve ter pelo menos 2 caracteres."));
            return;
        }
        if (caracteres(login) < 3) {
            emit cadastroAdminErro(QStringLiteral("O usuário deve ter pelo menos 3 caracteres."));
            return;
        }
        if (caracteres(senha_limpa) < kSenhaMinima) {
            emit cadastroAdminErro(QStringLiteral("A senha deve ter pelo menos %1 caracteres.").arg(kSenhaMinima));
            return;
        }
        if (admin_existe()) {
            emit cadastroAdminErro(QStringLiteral("Já existe um administrador cadastrado."));
            return;
        }
        const QString digest = hash_senha(senha_limpa);
        std::shared_ptr<Connection> conn;
        try {
            conn = _conectar();
            // There is no filter on ativo, because an inactive user's login still occupies the
            // UNIQUE column.
            if (conn->query_one("SELECT id FROM usuarios WHERE usuario = ?", {login.toStdString()})) {
                conn->close();
                emit cadastroAdminErro(QStringLiteral("O usuário '") + login + QStringLiteral("' já está em uso."));
                return;
            }
            // The ADMIN role and ativo=1 written here are what admin_existe counts, so a later
            // registration is turned away.
            conn->execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) "
                          "VALUES (?, ?, ?, 'ADMIN', '*', 1)",
                {nome_limpo.toStdString(), login.toStdString(), digest.toStdString()});
            conn->commit();
        } catch (...) {
            const std::string erro = current_error_text();
            // Still null when _conectar itself threw.
            if (conn)
                conn->close();
            emit cadastroAdminErro(QStringLiteral("Erro ao cadastrar admin: ") + qs(erro));
            return;
        }
        conn->close();
        console_out(QStringLiteral("[LOGIN] Administrador inicial cadastrado: ") + login);
        // Emitted after commit and close, so a slot that signs in at once finds the new row. It
        // stands outside the try so that an exception from a slot is not reported as a failed
        // registration.
        emit adminCadastrado();
    });
}

QString LoginController::get_email_lembrado()
{
    QString email;
    guarded("[LOGIN] Erro ao ler login lembrado: ",
        [&] { email = open_auth_settings()->value(QStringLiteral("last_admin_email"), QString()).toString(); });
    return email;
}

QString LoginController::get_funcao_lembrada()
{
    QString funcao;
    guarded("[LOGIN] Erro ao ler a função lembrada: ",
        [&] { funcao = open_auth_settings()->value(QStringLiteral("last_funcao"), QString()).toString(); });
    // Any other stored text reads as if no role had been remembered.
    return funcao == QStringLiteral("OPERADOR") || funcao == QStringLiteral("ADMINISTRADOR") ? funcao : QString();
}

void LoginController::set_funcao_lembrada(const QString& funcao)
{
    guarded("[LOGIN] Erro ao salvar a função lembrada: ", [&] {
        // An unknown role leaves the stored one unchanged. The same pair is tested in
        // get_funcao_lembrada, so a new role must be added in both places.
        if (funcao != QStringLiteral("OPERADOR") && funcao != QStringLiteral("ADMINISTRADOR"))
            return;
        auto settings = open_auth_settings();
        settings->setValue(QStringLiteral("last_funcao"), funcao);
        settings->sync();
    });
}

void LoginController::set_email_lembrado(const QString& email, bool lembrar)
{
    guarded("[LOGIN] Erro ao salvar login lembrado: ", [&] {
        auto settings = open_auth_settings();
        // With lembrar false the email argument is ignored and the key removed, so the next read
        // gives empty text instead of an earlier login.
        if (lembrar)
            settings->setValue(QStringLiteral("last_admin_email"), email);
        else
            settings->remove(QStringLiteral("last_admin_email"));
        settings->sync();
    });
}

QString LoginController::login_gravado(const QString& usuario)
{
    return normalizar_login_local(usuario);
}

void LoginController::salvar_chave_loja(const QString& chave)
{
    // Handled here and not through guarded, because a failure must also be answered with
    // chaveLojaSalva. invalid_argument is taken as a mistyped key and gets a hint on its format;
    // other errors pass on their own text.
    try {
        store_station_key(chave.toStdString());
    } catch (const std::invalid_argument&) {
        emit chaveLojaSalva(
            false, QStringLiteral("Digite a chave da loja mostrada nas configurações da estação principal "
                                  "(por exemplo K7QM-2XHD-9RTA-WC4E-NB6P)."));
        return;
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[LOGIN] Erro ao gravar a chave da loja: ") + erro);
        emit chaveLojaSalva(false, QStringLiteral("Não foi possível gravar a chave da loja: ") + erro);
        return;
    }
    console_out("🔑 [LOGIN] Chave da loja gravada neste terminal.");
    emit chaveLojaSalva(true, QStringLiteral("Chave da loja gravada. Conectando à estação principal…"));
}

} // namespace pdv
