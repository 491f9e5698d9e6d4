// The sale: checked at the counter, then booked in one local transaction or sent to the principal
// station as "FINALIZE_SALE"; both paths end with the receipt, the emptying of the cart and the
// result, in that order.
#include "sales/pdv_controller.h"

#include "network/protocol.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/cash_figures.h"
#include "sales/local_sale.h"
#include "sales/sale_check.h"

#include <QSettings>

namespace pdv {
namespace {

// A missing key and a JSON null both give a null QString, so callers need a single isEmpty test.
// Other values go through value_text, which lets a field that is not a string be shown as well.
QString texto_json(const Json& o, const char* chave)
{
    const auto it = o.find(chave);
    if (it == o.end() || it->is_null())
        return QString();
    return QString::fromStdString(value_text(*it));
}

} // namespace

// More than a display text: _on_ack recognises a refusal that can be confirmed by a message ending
// in exactly these words. Rewording it here without rewording what the principal station sends
// would stop the second attempt from being accepted.
const char* const PdvController::kMsgConfirmarCredito = "Finalize de novo para aceitar assim mesmo.";
const char* const PdvController::kMsgAbraOCaixa = "Abra o caixa antes de vender.";
const char* const PdvController::kMsgVendaNaoEnviada =
    "A venda não foi enviada: sem conexão com a estação principal. Nada foi registrado.";
const char* const PdvController::kMsgVendaIncerta =
    "Há uma venda sem confirmação da estação principal: use \"Tentar de novo\" antes de uma nova venda.";
const char* const PdvController::kMsgVendaAguardando =
    "Esta venda já foi enviada e aguarda a confirmação da estação principal.";
// conferir_venda_antiga uses it twice, to set the file aside and to name that file in its notice,
// so the two must stay equal.
const char* const PdvController::kSufixoVendaAConferir = ".conferir";
const char* const PdvController::kMsgVendaIncertaSemConexao =
    "Sem conexão com a estação principal: a venda continua sem confirmação. Use \"Tentar de novo\" quando a "
    "conexão voltar.";

void PdvController::finalizar_venda(const QVariantList& itens_carrinho, double subtotal, double desconto,
    const QVariantList& lista_pagamentos, int cliente_id, int operador_id, const QString& cliente_cpf,
    const QString& cliente_nome)
{
    try {
        // A returned text is the reason for refusal. The check runs before a connection is opened
        // or a request is sent, so a refused sale leaves nothing to undo.
        if (const auto recusa = verificar_venda(itens_carrinho, subtotal, desconto, lista_pagamentos, cliente_id)) {
            emit vendaFinalizada(false, *recusa);
            return;
        }
        if (_is_terminal())
            _finalizar_venda_rede(itens_carrinho, subtotal, desconto, lista_pagamentos, cliente_id, operador_id,
                cliente_cpf, cliente_nome);
        else
            _finalizar_venda_local(itens_carrinho, subtotal, desconto, lista_pagamentos, cliente_id, operador_id);
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Erro ao finalizar venda: ") + erro);
        emit vendaFinalizada(false, QStringLiteral("Erro ao finalizar venda: ") + erro);
    }
}

void PdvController::_finalizar_venda_local(const QVariantList& itens_carrinho, double subtotal, double desconto,
    const QVariantList& lista_pagamentos, int cliente_id, int operador_id)
{
    // Declared before the first try so that the later catch can close it. Opening has its own try
    // because at that point there is no connection to close.
    std::shared_ptr<Connection> conn;
    try {
        conn = _db->connect();
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Erro ao abrir o banco de dados: ") + erro);
        emit vendaFinalizada(false, QStringLiteral("Erro ao abrir o banco de dados: ") + erro);
        return;
    }
    LocalSaleResult r;
    try {
        bool controle = false;
        {
            // The inner block releases the settings lock before the database work starts, so a
            // long sale does not hold up other users of the settings. When modo_caixa_ativo is not
            // stored it counts as "true".
            std::lock_guard<std::mutex> l(_settings_lock);
            controle = settings->value(QStringLiteral("modo_caixa_ativo"), QStringLiteral("true")).toString().toLower()
                       == QStringLiteral("true");
        }
        // With cash control on, a sale needs an open cash session. The connection is closed by
        // hand on this path, as the early return skips the close further down.
        if (controle && !caixa::sessao_aberta(*conn)) {
            conn->close();
            emit vendaFinalizada(false, QString::fromUtf8(kMsgAbraOCaixa));
            return;
        }
        // relogio, when set, takes the place of the system clock. The receipt uses the date that
        // comes back in r, so it shows the date of the booked sale.
        r = LocalSale::registrar(*conn, itens_carrinho, subtotal, desconto, lista_pagamentos, cliente_id, operador_id,
            relogio ? relogio() : QDateTime::currentDateTime());
    } catch (...) {
        conn->close();
        emit vendaFinalizada(false, QString::fromStdString(current_error_text()));
        return;
    }
    // Closed before the receipt and the signals: directly connected slots run inside emit and
    // could open a connection of their own.
    conn->close();
    // The total is not passed in but derived: a subtotal of 50.00 with a discount of 5.00 gives
    // 45.00.
    const QVariantMap dados = _montar_dados_cupom(QVariant::fromValue<qlonglong>(r.venda_id), r.data, itens_carrinho,
        subtotal, desconto, subtotal - desconto, lista_pagamentos, r.nome_operador);
    _concluir_venda(dados, QStringLiteral("Venda ") + QString::number(r.venda_id) + QStringLiteral(" realizada!"));
}

void PdvController::_concluir_venda(const QVariantMap& dados, const QString& mensagem)
{
    QString erro_cupom;
    // The sale is already booked here. Without this catch a receipt error would reach the caller's
    // handler and be reported as a failed sale, inviting the operator to sell the same cart twice.
    try {
        _emitir_cupom(dados);
    } catch (...) {
        erro_cupom = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Erro ao gerar comprovante: ") + erro_cupom);
    }
    emit carrinhoDeveLimpar();
    emit vendaFinalizada(true, mensagem);
    // A null string means that no error occurred, which differs from an error with an empty text.
    // The receipt failure follows the successful result as a separate message.
    if (!erro_cupom.isNull())
        emit impressaoConcluida(
            false, QStringLiteral("A venda foi registrada, mas o comprovante não pôde ser gerado: ") + erro_cupom);
}

void PdvController::_finalizar_venda_rede(const QVariantList& itens_carrinho, double subtotal, double desconto,
    const QVariantList& lista_pagamentos, int cliente_id, int operador_id, const QString& cliente_cpf,
    const QString& cliente_nome)
{
    // The principal station resolves the customer by cpf and checks the name: the customer as the
    // counter's lookup found it, or this station's record of the id.
    QString cpf = cliente_cpf;
    QString nome = cliente_nome;
    // A name given by the caller is used with its cpf as it stands. Otherwise both are taken from
    // the same record, so they cannot belong to different customers.
    if (cliente_id > 0 && nome.isEmpty()) {
        auto conn = _db->connect();
        const auto row = conn->query_one("SELECT cpf, nome FROM clientes WHERE id = ?", {cliente_id});
        conn->close();
        if (!row) {
            emit vendaFinalizada(false, QStringLiteral("Cliente não encontrado."));
            return;
        }
        cpf = QString::fromStdString((*row)[0].as_text());
        nome = QString::fromStdString((*row)[1].as_text());
    }
    Json payload =
        montar_payload_venda(itens_carrinho, subtotal, desconto, lista_pagamentos, cliente_id, cpf, nome, operador_id);
    if (cliente_id > 0) {
        std::lock_guard<std::mutex> l(_credito_lock);
        // The acceptance of a credit warning works once: exchange empties the stored signature
        // whether or not it matches. Finalizing again with an equal signature adds the flag, while
        // a sale with another signature goes without it and uses up the pending acceptance. A sale
        // without a customer does not touch it.
        if (std::exchange(_confirmar_credito, std::string()) == assinatura_credito(payload))
            payload["confirmar_credito"] = true;
    }
    // Keeps the cart and the amounts as they were sent. The answer comes later, when the screen
    // may have changed, and the receipt is made from this copy.
    const SaleSnapshot snapshot{itens_carrinho, lista_pagamentos, subtotal, desconto, subtotal - desconto, cliente_id};
    std::optional<VendaSemResposta::Venda> venda;
    try {
        // The sale is recorded as pending before it is sent, so that the answer can be matched to
        // it by id. If recording throws, nothing has been sent yet, which is why the message can
        // say that nothing was registered.
        venda = _venda_sem_resposta->nova(payload, snapshot);
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Venda não enviada: ") + erro);
        emit vendaFinalizada(
            false, QStringLiteral("A venda não foi enviada: ") + erro + QStringLiteral(". Nada foi registrado."));
        return;
    }
    // No value means that another sale is still pending. em_voo tells whether its request is still
    // awaiting an answer or needs the operator to retry. value_or covers the case where that sale
    // was settled between the two calls.
    if (!venda) {
        emit vendaFinalizada(false, _venda_sem_resposta->atual().value_or(VendaSemResposta::Venda{}).em_voo
                                        ? QString::fromUtf8(kMsgVendaAguardando)
                                        : QString::fromUtf8(kMsgVendaIncerta));
        return;
    }
    _enviar_venda(*venda);
}

void PdvController::tentar_venda_de_novo()
{
    guarded("[PDV] Erro ao reenviar a venda: ", [&] {
        const auto venda = _venda_sem_resposta->reenviar();
        if (!venda) {
            // reenviar gives nothing in two cases: when no sale is pending, which is passed over
            // in silence, and when one is pending but cannot be sent now, which is reported as
            // waiting.
            if (_venda_sem_resposta->atual())
                emit vendaFinalizada(false, QString::fromUtf8(kMsgVendaAguardando));
            return;
        }
        console_out("[PDV] Reenviando a venda sem resposta (" + venda->id.substr(0, 8) + ").");
        _enviar_venda(*venda);
    });
}

bool PdvController::tem_venda_incerta() const
{
    // A sale left over from when this station was a terminal does not count here, because it can
    // no longer be retried; conferir_venda_antiga deals with it.
    return _venda_sem_resposta->atual().has_value() && _is_terminal();
}

QString PdvController::conferir_venda_antiga()
{
    QString aviso;
    guarded("[PDV] Erro ao conferir venda antiga: ", [&] {
        const auto v = _venda_sem_resposta->atual();
        // The opposite condition to tem_venda_incerta: this acts only when the station is no
        // longer a terminal. The sale is copied into v first, because the notice needs its total
        // and date after it has been set aside.
        if (!v || _is_terminal())
            return;
        const QString arquivo =
            arquivo_venda_sem_resposta(_db->get_db_path()) + QString::fromUtf8(kSufixoVendaAConferir);
        // When the file could not be set aside the result stays empty, so the notice does not
        // point to a file that is not there.
        if (!_venda_sem_resposta->por_de_lado(QString::fromUtf8(kSufixoVendaAConferir)))
            return;
        aviso = QStringLiteral("Venda de R$ ") + QString::fromStdString(fixed_text(v->snapshot.total, 2))
                + QStringLiteral(" enviada em ") + v->criada.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                + QStringLiteral(", quando esta estação era terminal, ficou sem confirmação. Confira na estação "
                                 "principal anterior se ela foi registrada; se não foi, registre-a aqui. Os dados "
                                 "estão em ")
                + arquivo + QStringLiteral(".");
        console_out(QStringLiteral("[PDV] ⚠️ ") + aviso);
    });
    return aviso;
}

void PdvController::nova_tentativa(const QString& acao)
{
    _repeticoes.nova_tentativa(acao.toStdString());
}

QVariantMap PdvController::venda_incerta() const
{
    // Read once, so that the fields below describe the same sale even if the pending one changes
    // meanwhile. An empty map means that none is pending; unlike tem_venda_incerta, this does not
    // ask whether the station is a terminal.
    const auto v = _venda_sem_resposta->atual();
    if (!v)
        return {};
    return {{QStringLiteral("itens"), v->snapshot.itens}, {QStringLiteral("pagamentos"), v->snapshot.pagamentos},
        {QStringLiteral("subtotal"), v->snapshot.subtotal}, {QStringLiteral("desconto"), v->snapshot.desconto},
        {QStringLiteral("total"), v->snapshot.total}, {QStringLiteral("cliente_id"), v->snapshot.cliente_id},
        {QStringLiteral("em_voo"), v->em_voo}, {QStringLiteral("criada"), v->criada}};
}

void PdvController::_enviar_venda(const VendaSemResposta::Venda& venda)
{
    // The callback holds its own copies of the id, snapshot and credit signature, because the
    // referenced sale may be gone when the answer arrives. The id also goes with the request
    // itself, and _on_ack uses it to settle the matching pending sale.
    _enviar(
        "FINALIZE_SALE", venda.payload,
        [this, rid = venda.id, snapshot = venda.snapshot, credito = assinatura_credito(venda.payload)](
            const Json& resp) { _on_ack(resp, rid, snapshot, credito); },
        venda.id);
}

void PdvController::_on_ack(
    const Json& resp, const std::string& request_id, const SaleSnapshot& snap, const std::string& credito)
{
    try {
        const Desfecho d = desfecho(resp);
        // The pending sale is updated before a signal goes out, so a listener that calls
        // venda_incerta or tem_venda_incerta from its slot sees the new state.
        const VendaSemResposta::Resultado r = _venda_sem_resposta->resposta(request_id, d);
        if (d == Desfecho::Executado) {
            const QString numero = texto_json(resp, "venda_id");
            // An executed sale without a number is still completed, with "?" in its place. resp.at
            // is reached only when the key exists and is not null, so it does not throw here.
            const QVariant id_venda =
                numero.isEmpty() ? QVariant(QStringLiteral("?")) : variant_from_json(resp.at("venda_id"));
            // The receipt carries this station's time when the answer is handled, not the time at
            // which the sale was sent.
            const QString data =
                (relogio ? relogio() : QDateTime::currentDateTime()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            const QVariantMap dados = _montar_dados_cupom(id_venda, data, snap.itens, snap.subtotal, snap.desconto,
                snap.total, snap.pagamentos, QStringLiteral("Terminal"));
            _concluir_venda(dados, QStringLiteral("Venda #") + (numero.isEmpty() ? QStringLiteral("?") : numero)
                                       + QStringLiteral(" realizada!"));
            return;
        }
        _refresh_cache();
        QString msg = texto_json(resp, "message");
        if (msg.isEmpty())
            msg = QStringLiteral("Erro desconhecido.");
        {
            std::lock_guard<std::mutex> l(_credito_lock);
            // The signature is stored only for a refusal that ends with the confirmation text.
            // Other unsuccessful answers clear it, so an earlier warning cannot be accepted by a
            // later, unrelated attempt.
            _confirmar_credito = d == Desfecho::Recusado && msg.endsWith(QString::fromUtf8(kMsgConfirmarCredito))
                                     ? credito
                                     : std::string();
        }
        if (d == Desfecho::NaoEnviado) {
            // Not sent has two meanings. If the pending sale was forgotten, nothing was registered
            // and the cart can be sold afresh. If it was kept, its outcome is still open and the
            // operator is told to retry. Here the text replaces the answer's message, while the
            // two cases below append to it.
            msg = r == VendaSemResposta::Resultado::Esquecida ? QString::fromUtf8(kMsgVendaNaoEnviada)
                                                              : QString::fromUtf8(kMsgVendaIncertaSemConexao);
        } else if (d == Desfecho::Desconhecido) {
            msg += QStringLiteral(" A venda pode ter chegado à estação principal: use \"Tentar de novo\" para "
                                  "confirmar, sem risco de venda em dobro.");
        } else if (d == Desfecho::NaoProcessado) {
            msg += QStringLiteral(" A venda continua sem confirmação: depois de entrar de novo, use \"Tentar de "
                                  "novo\" para enviá-la, sem risco de venda em dobro.");
        }
        // carrinhoDeveLimpar is not emitted on this path, so the cart stays on the screen for
        // another attempt.
        emit vendaFinalizada(false, msg);
    } catch (...) {
        // The answer arrives through a callback, outside the try of finalizar_venda, so errors
        // have to be caught and reported here.
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Erro ao tratar resposta da venda: ") + erro);
        emit vendaFinalizada(false, QStringLiteral("Erro ao tratar resposta da venda: ") + erro);
    }
}

} // namespace pdv
