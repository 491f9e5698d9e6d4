// Customers screen and the counter's customer lookup: customer records, the store-credit ledger
// (payments, debts and corrections), purchase history and the statement and purchase-history
// PDFs. Works on the station's own database file, except the counter's lookup on a terminal,
// which asks the principal station (the keeper of every ledger); quick work runs on the calling
// (GUI) thread, the PDF exports on a worker thread of their own.
#pragma once

#include "core/json.h"
#include "database/database.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace pdv {

class NetworkClient;

class ClientesController : public QObject {
    Q_OBJECT
    // True while a PDF export runs; a second one is refused until it ends.
    Q_PROPERTY(bool exportando READ exportando NOTIFY exportandoChanged)

public:
    explicit ClientesController(QObject* parent = nullptr);
    // Explicit database file (tests).
    explicit ClientesController(const QString& db_path, QObject* parent = nullptr);
    ~ClientesController() override;

    // The signed-in user as the sign-in holds it (keys "id", "nome", "acessos"); manual entries
    // and corrections need one whose rights include the customers screen.
    using UsuarioAtual = std::function<QVariantMap()>;
    void set_usuario_atual(UsuarioAtual fn) { usuario_atual_ = std::move(fn); }
    // Opens an exported file (default: the desktop's default application).
    using Abridor = std::function<void(const QString& path)>;
    void set_abridor(Abridor fn) { abridor_ = std::move(fn); }
    // Folder of the exports (default: the user's Documents folder).
    void set_pasta_documentos(const QString& pasta) { pasta_documentos_ = pasta; }
    // Local clock of bookings and file names.
    using Relogio = std::function<QDateTime()>;
    void set_relogio(Relogio fn) { relogio_ = std::move(fn); }

    // Whether this station is a terminal (default: the main settings' operation mode). A
    // terminal books no ledger entry: the principal station holds every customer's ledger.
    using ModoTerminal = std::function<bool()>;
    void set_modo_terminal(ModoTerminal fn) { modo_terminal_ = std::move(fn); }

    // The station client of a terminal: the counter's lookup asks the principal station through
    // it, and falls back on this station's records (without balance) only when no answer comes.
    // `enviar` (tests) stands in for the client's send_request.
    using Enviar =
        std::function<void(const std::string& action, const Json& payload, std::function<void(const Json&)> resposta)>;
    void set_network_client(NetworkClient* client, Enviar enviar = {});
    // The notice of a terminal's lookup answered from its own records.
    static const char* const kMsgClientesDoTerminal;

    bool exportando() const { return exportando_.load(); }
    Database& database() { return *db; }

signals:
    void listaClientesAtualizada(const QVariantList& lista);
    void historicoClienteAtualizado(const QVariantList& lista);
    void historicoVendasAtualizado(const QVariantList& lista);
    void itensVendaEncontrados(const QVariantList& lista);
    // The counter record, with `saldo_conhecido`: true when its balance and limit are the
    // customer's account (this station's file on the principal station, or the principal
    // station's answer); false, with both null, for a terminal's own copy. Empty: nobody.
    void clienteEncontrado(const QVariantMap& cliente);
    // Sent just before clienteEncontrado by the counter lookup: how many customers the last
    // step tried matched (0, 1, or 2 for "more than one"), so the counter can tell "none" from
    // "not one alone".
    void clientesCandidatos(int quantos);
    // Sent before clienteEncontrado by the counter lookup of a terminal: empty when the principal
    // station answered; its refusal (`recusada` true), or kMsgClientesDoTerminal when it could
    // not be reached and this station's records answered.
    void avisoBuscaCliente(const QString& aviso, bool recusada);
    void operacaoConcluida(bool sucesso, const QString& mensagem);
    void exportandoChanged();

public slots:
    void buscar_clientes(const QString& termo = QString());
    void salvar_cliente(const QString& nome, const QString& cpf, const QString& telefone, const QString& obs,
        double limite, double porcentagem_crediario, bool tabela_personalizada_ativa, int cliente_id);
    void buscar_cliente_pdv(const QString& termo);
    void buscar_historico_financeiro(
        int cliente_id, const QString& filtro_tipo = QStringLiteral("TODOS"), int ano = 0, int mes = 0);
    void lancar_movimentacao_manual(int cliente_id, const QString& tipo, double valor, const QString& descricao,
        const QString& data_vencimento_str = QString());
    void editar_movimentacao(
        int mov_id, int cliente_id, double novo_valor, const QString& nova_descricao, const QString& nova_data_venc);
    void exportar_extrato_pdf(
        int cliente_id, const QString& filtro_tipo, int ano, int mes, const QString& nome_cliente);
    void buscar_historico_vendas(int cliente_id);
    void buscar_itens_venda(int venda_id);
    void exportar_historico_vendas_pdf(int cliente_id, const QString& nome_cliente);

private:
    void _verificar_tabelas_financeiras();
    bool _is_terminal() const;
    // Customers-screen rights of the signed-in user; on refusal `erro` holds the message.
    bool _usuario_autorizado(QVariantMap& usuario, QString& erro) const;
    void _recarregar_apos_lancamento(int cliente_id);
    // The counter lookup on this station's file; `saldo_conhecido` false leaves balance and limit
    // out of the record (a terminal's copy is not the customer's account).
    void _buscar_cliente_pdv_local(const QString& termo, bool saldo_conhecido);
    void _buscar_cliente_pdv_principal(const QString& termo, unsigned pedido);
    // Runs `job` (which returns success and message, or throws) on the export thread, then
    // reports on this object's thread and opens `path` on success.
    bool _iniciar_exportacao(std::function<std::pair<bool, QString>(QString& path)> job);
    QString _pasta_documentos() const;
    QDateTime _agora() const;

    std::unique_ptr<Database> db;
    UsuarioAtual usuario_atual_;
    Abridor abridor_;
    Relogio relogio_;
    ModoTerminal modo_terminal_;
    QString pasta_documentos_;
    std::atomic<bool> exportando_{false};
    std::thread exportacao_;
    QPointer<NetworkClient> network_client_;
    Enviar enviar_;
    unsigned pedido_pdv_ = 0; // the newest counter lookup; older answers are dropped
};

} // namespace pdv
