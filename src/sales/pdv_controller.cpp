// Construction, the station path, the hand-over of the station client and of the principal
// station's request entry, the cash-control switch and the terminal's product copy.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "sales/term_parser.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cmath>

namespace pdv {

// Builds the controller and connects it to the rest of the program: its constructors set up the
// database, settings and unanswered-sale file, and the set_ methods hand in the network client and
// the principal station's callbacks. Requests to the principal station go through _enviar, which
// calls whatever _sender was given. On a terminal, broadcasts and restored connections start a
// fetch of the product list, and its reply replaces the local copy. _recarga allows one fetch at a
// time and remembers whether another is due.
PdvController::PdvController()
    : QObject(nullptr)
    , _db(std::make_unique<Database>())
{
    _construir();
}

PdvController::PdvController(const QString& db_path)
    : QObject(nullptr)
    , _db(std::make_unique<Database>(db_path))
{
    _construir();
}

PdvController::~PdvController() = default;

// Needs _db to exist already, since the path of the unanswered-sale file is derived from the
// database path. Both constructors create it in their initialiser lists.
void PdvController::_construir()
{
    settings = open_main_settings();
    _venda_sem_resposta = std::make_unique<VendaSemResposta>(arquivo_venda_sem_resposta(_db->get_db_path()));
    _verificar_coluna_unidade();
}

QString PdvController::arquivo_venda_sem_resposta(const QString& db_path)
{
    // The file sits beside the database whatever the working directory: /dados/loja.db gives
    // /dados/venda_sem_resposta.json.
    return QFileInfo(db_path).absoluteDir().filePath(QStringLiteral("venda_sem_resposta.json"));
}

// Adds the column to a database that lacks it; on later starts the column is found and nothing
// changes. A failure is caught by guarded, so construction continues and the connection is still
// closed.
void PdvController::_verificar_coluna_unidade()
{
    auto conn = _db->connect();
    guarded("Erro ao verificar coluna unidade: ", [&] {
        bool tem = false;
        for (const Row& r : conn->query("PRAGMA table_info(produtos)"))
            if (r[1].as_text() == "unidade")
                tem = true;
        if (!tem) {
            conn->execute_script("ALTER TABLE produtos ADD COLUMN unidade TEXT DEFAULT 'UN'");
            conn->commit();
        }
    });
    conn->close();
}

void PdvController::set_network_client(NetworkClient* client, Sender sender)
{
    network_client = client;
    if (sender) {
        _sender = std::move(sender);
    } else {
        // The lambda holds the plain pointer, not the QPointer member, so the client must stay
        // alive for as long as requests are sent through it.
        _sender = [client](const std::string& action, const Json& payload, ReplyFn cb, const std::string& id) {
            return client->send_request(action, payload, std::move(cb), id);
        };
    }
    if (!client)
        return;
    connect(client, &NetworkClient::eventoRecebido, this, &PdvController::_on_broadcast);
    // The product copy may have gone stale while the connection was down, so it is fetched again.
    connect(client, &NetworkClient::conexaoRestaurada, this, &PdvController::_refresh_cache);
}

void PdvController::set_server_push(ServerPush push_callable)
{
    _server_push = std::move(push_callable);
}

void PdvController::set_anunciar(AnunciarFn anunciar)
{
    _anunciar = std::move(anunciar);
}

void PdvController::set_terminal_do_operador(std::function<std::optional<QString>(long long)> fn)
{
    _terminal_do_operador = std::move(fn);
}

void PdvController::_anunciar_caixa(const char* acao, const Json& dados)
{
    if (!_anunciar)
        return;
    // The cash write is already committed at this point, so a failing announcement is kept from
    // reaching the caller as a failed operation.
    guarded("[PDV] Aviso: falha ao anunciar o caixa aos terminais: ", [&] {
        Json payload = Json::object();
        payload["terminal_id"] = "PRINCIPAL_UI";
        payload["acao"] = acao;
        // Copied last, so a key in `dados` replaces one of the same name set above. Opening
        // session 7 with 100 yields terminal_id, acao "OPEN_CASH", sessao_id 7 and valor_inicial
        // 100.
        for (auto it = dados.begin(); it != dados.end(); ++it)
            payload[it.key()] = it.value();
        _anunciar("CAIXA_ALTERADO", payload);
    });
}

std::string PdvController::_enviar(
    const std::string& action, const Json& payload, ReplyFn callback, const std::string& request_id)
{
    // Without a sender nothing goes out: the id returned is empty and the callback does not run.
    if (!_sender)
        return {};
    return _sender(action, payload, std::move(callback), request_id);
}

void PdvController::_enviar_escrita(
    const std::string& acao, const Json& payload, const std::string& id, ReplyFn callback)
{
    _enviar(
        acao, payload,
        [this, acao, id, payload, cb = std::move(callback)](const Json& r) {
            // Recorded before the caller's callback runs, so a write started from inside that
            // callback already sees this one's outcome.
            _repeticoes.resposta(acao, id, desfecho(r), payload);
            if (cb)
                cb(r);
        },
        id);
}

bool PdvController::_is_terminal() const
{
    // With neither client nor sender there is nothing to send through, so the local path is used
    // whatever the setting says.
    if (!network_client && !_sender)
        return false;
    // Opens its own settings handle at each call, so it needs no _settings_lock and can be called
    // from reply callbacks. A missing mode is not "TERMINAL" and selects the local path.
    auto s = open_main_settings();
    return s->value(QStringLiteral("modo_operacao"), QString()).toString() == QStringLiteral("TERMINAL");
}

std::pair<double, QString> PdvController::processar_termo(const QString& termo) const
{
    return pdv::processar_termo(termo);
}

void PdvController::set_modo_caixa(bool ativo)
{
    _modo_caixa_cache.store(ativo);
    console_out(std::string("[PDV] modo_caixa_cache atualizado → ") + (ativo ? "True" : "False"));
}

void PdvController::_on_broadcast(const QString& event, const QString&)
{
    if (event == QStringLiteral("VENDA_REALIZADA") || event == QStringLiteral("ESTOQUE_ATUALIZADO")
        || event == QStringLiteral("VENDA_CANCELADA"))
        _refresh_cache();
}

void PdvController::_refresh_cache()
{
    if (!_sender)
        return;
    // A burst of events while a fetch is in flight costs one more fetch, not one each.
    if (!_recarga.pedir())
        return;
    guarded("[PDV] Erro ao pedir produtos: ",
        [&] { _enviar("GET_PRODUCTS", Json::object(), [this](const Json& resp) { _on_cache_received(resp); }); });
}

void PdvController::_on_cache_received(const Json& resp)
{
    guarded("[PDV] Erro ao atualizar cache: ", [&] {
        const auto produtos = resp.find("produtos");
        // A reply without its list is an error, never an empty catalogue.
        if (reply_ok(resp) && produtos != resp.end()) {
            // The new list is built in full before the replacement, so malformed data that throws
            // leaves the old copy in use.
            ProductCache::Snapshot lista = ProductCache::build(*produtos);
            const std::size_t n = lista->size();
            _product_cache.replace(std::move(lista));
            console_out("[PDV] Cache atualizado: " + std::to_string(n) + " produtos.");
        }
    });
    // Stands outside the guarded block so that a failed or unreadable reply also ends the fetch;
    // otherwise _recarga would count it as still running and hold back later reloads. True means a
    // reload was requested meanwhile.
    if (_recarga.concluido()) {
        guarded("[PDV] Erro ao pedir produtos: ",
            [&] { _enviar("GET_PRODUCTS", Json::object(), [this](const Json& r) { _on_cache_received(r); }); });
    }
}

QString PdvController::_setting_text(const QString& chave, const QString& fallback)
{
    // std::mutex is not recursive, so a caller must not already hold _settings_lock.
    std::lock_guard<std::mutex> l(_settings_lock);
    return settings->value(chave, fallback).toString();
}

double PdvController::taxa_crediario_padrao()
{
    bool ok = false;
    const double v = _setting_text(QStringLiteral("taxa_crediario_padrao"), QStringLiteral("0")).toDouble(&ok);
    return ok && std::isfinite(v) && v > 0 ? v : 0.0;
}

QString PdvController::_nome_loja()
{
    return _setting_text(QStringLiteral("nome_personalizado_pdv"), QStringLiteral("Zelvorin PDV"));
}

} // namespace pdv
