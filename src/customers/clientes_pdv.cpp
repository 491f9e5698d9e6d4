// The counter's customer lookup: this station's own file, or on a terminal the principal station,
// which keeps every customer's ledger.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/busca_cliente.h"
#include "database/connection.h"
#include "network/network_client.h"
#include "network/protocol.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pdv {

using namespace clientes;

namespace {

// Finds the customer for a sale at the counter and emits the record, the number of candidates and,
// after asking the principal station, a notice. Each search takes a number from pedido_pdv_; a
// terminal that has a client or a send function asks the principal station, and other cases read
// the local file. A network reply is parsed in its callback, then queued to the application's
// thread, where its number must still be the latest. When no answer came, the same term is
// searched locally. The key below tells the receiver whether the record's balance is known.
const QString kChaveSaldoConhecido = QStringLiteral("saldo_conhecido");

// The counter record of the principal station's reply object (its keys in the record's order).
QVariantMap registro_da_principal(const Json& o)
{
    // The order is the one registro_pdv reads by position: 0 id, 1 nome, 2 saldo, up to 6 for the
    // custom table flag. Moving a name here would put its value under another key.
    static const auto colunas = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "id", "nome", "saldo", "cpf", "limite", "porcentagem_crediario", "tabela_personalizada_ativa"});
    std::vector<Value> valores;
    for (const std::string& c : *colunas) {
        const auto it = o.find(c);
        // A key absent from the reply still takes its place as null; skipping it would shift the
        // later values, so that without "cpf" the limit would be read as the CPF.
        valores.push_back(it == o.end() ? Value() : value_from_json(*it));
    }
    if (valores[0].is_null())
        throw std::invalid_argument("cliente sem id na resposta da estação principal");
    QVariantMap m = registro_pdv(Row(colunas, std::move(valores)));
    m.insert(kChaveSaldoConhecido, true);
    return m;
}

// An error reply that the station client made itself: the principal station gave no answer.
bool sem_resposta_da_principal(const Json& r)
{
    if (!r.is_object())
        return true;
    if (reply_ok(r))
        return false;
    if (NetworkClient::never_sent(r))
        return true;
    const auto m = r.find("message");
    const std::string msg = (m != r.end() && m->is_string()) ? m->get<std::string>() : std::string();
    // The client's own failures are recognised by their text, the last one by its beginning alone.
    // If the wording changes on one side, a lost connection is taken for a refusal and the local
    // search is not made.
    return msg == NetworkClient::kMsgConexaoPerdida || msg == NetworkClient::kMsgServidorIndisponivel
           || msg == NetworkClient::kMsgDesconectado || msg.rfind("Sem resposta após ", 0) == 0;
}

} // namespace

const char* const ClientesController::kMsgClientesDoTerminal =
    "Estação principal fora de alcance: cliente dos registros deste terminal, sem saldo nem limite. A estação "
    "principal confere a venda no crediário.";

void ClientesController::set_network_client(NetworkClient* client, Enviar enviar)
{
    network_client_ = client;
    enviar_ = std::move(enviar);
}

void ClientesController::buscar_cliente_pdv(const QString& termo)
{
    // Counted before the empty check, so clearing the field also cancels a reply on its way: with
    // search 4 pending, an empty term makes the number 5 and reply 4 is dropped.
    const unsigned pedido = ++pedido_pdv_;
    if (termo.trimmed().isEmpty()) {
        emit clienteEncontrado(QVariantMap());
        return;
    }
    if (_is_terminal() && (network_client_ || enviar_)) {
        _buscar_cliente_pdv_principal(termo, pedido);
        return;
    }
    _buscar_cliente_pdv_local(termo, !_is_terminal());
}

void ClientesController::_buscar_cliente_pdv_local(const QString& termo, bool saldo_conhecido)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const ClienteBalcao r = buscar_cliente_balcao(*conn, ss(termo));
        fechar(conn);
        QVariantMap registro;
        if (r.cliente) {
            registro = registro_pdv(*r.cliente);
            registro.insert(kChaveSaldoConhecido, saldo_conhecido);
            // A terminal's copy of a balance is not the customer's balance.
            if (!saldo_conhecido) {
                // Null, not zero, since 0 would look like a real balance or limit.
                registro.insert(QStringLiteral("saldo"), QVariant());
                registro.insert(QStringLiteral("limite"), QVariant());
            }
        }
        emit clientesCandidatos(r.candidatos);
        emit clienteEncontrado(registro);
    } catch (...) {
        guarded("", [] { console_out("Erro na busca de cliente do PDV: " + current_error_text()); });
        fechar(conn);
    }
}

void ClientesController::_buscar_cliente_pdv_principal(const QString& termo, unsigned pedido)
{
    Json payload = Json::object();
    payload["termo"] = ss(termo);
    // The reply can come after the controller is destroyed; the QPointer is then null, where a
    // plain this would dangle.
    QPointer<ClientesController> self(this);
    auto resposta = [self, termo, pedido](const Json& resp) {
        // Parsed here, delivered on the GUI thread (where `self` is read).
        enum class Fim { Achado, Recusado, SemPrincipal } fim = Fim::Achado;
        QVariantMap registro;
        int candidatos = 0;
        QString aviso;
        try {
            if (sem_resposta_da_principal(resp)) {
                fim = Fim::SemPrincipal;
            } else if (!reply_ok(resp)) {
                fim = Fim::Recusado;
                const auto m = resp.find("message");
                aviso = m != resp.end() && m->is_string() ? qs(m->get<std::string>())
                                                          : QStringLiteral("A estação principal recusou a busca.");
            } else {
                const auto c = resp.find("cliente");
                if (c != resp.end() && c->is_object())
                    registro = registro_da_principal(*c);
                const auto n = resp.find("candidatos");
                // Without a usable count, the reply is taken as one candidate if it brought a
                // customer and none if not.
                candidatos = n != resp.end() && n->is_number_integer() ? n->get<int>() : (registro.isEmpty() ? 0 : 1);
            }
        } catch (...) {
            fim = Fim::Recusado;
            aviso = QStringLiteral("Resposta inválida da estação principal: ") + qs(current_error_text());
            registro.clear();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, termo, pedido, fim, registro, candidatos, aviso] {
                guarded("[CLIENTES] Erro ao entregar a busca de cliente: ", [&] {
                    // Compared at delivery, so a search started while this call waited in the
                    // queue also counts.
                    if (!self || self->pedido_pdv_ != pedido)
                        return; // gone, or a newer search was asked for
                    if (fim == Fim::SemPrincipal) {
                        console_out("[CLIENTES] Estação principal fora de alcance: busca de cliente nos registros "
                                    "deste terminal.");
                        emit self->avisoBuscaCliente(QString::fromUtf8(kMsgClientesDoTerminal), false);
                        self->_buscar_cliente_pdv_local(termo, false);
                        return;
                    }
                    // Also emitted on success, with an empty text and false. After a refusal the
                    // record is empty and the count is 0.
                    emit self->avisoBuscaCliente(aviso, fim == Fim::Recusado);
                    emit self->clientesCandidatos(candidatos);
                    emit self->clienteEncontrado(registro);
                });
            },
            Qt::QueuedConnection);
    };
    if (enviar_)
        enviar_("FIND_CLIENT", payload, std::move(resposta));
    else
        network_client_->send_request("FIND_CLIENT", payload, std::move(resposta));
}

} // namespace pdv
