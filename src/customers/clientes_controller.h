// Customers screen and the counter's customer lookup: customer records, the store-credit ledger
// (payments, debts and corrections), purchase history and the statement and purchase-history
// PDFs. Works on the station's own database file; quick work runs on the calling (GUI) thread,
// the PDF exports on a worker thread of their own.
#pragma once

#include "database/database.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace pdv {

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

    bool exportando() const { return exportando_.load(); }
    Database& database() { return *db; }

signals:
    void listaClientesAtualizada(const QVariantList& lista);
    void historicoClienteAtualizado(const QVariantList& lista);
    void historicoVendasAtualizado(const QVariantList& lista);
    void itensVendaEncontrados(const QVariantList& lista);
    void clienteEncontrado(const QVariantMap& cliente);
    // Sent just before clienteEncontrado by the counter lookup: how many customers the last
    // step tried matched (0, 1, or 2 for "more than one"), so the counter can tell "none" from
    // "not one alone".
    void clientesCandidatos(int quantos);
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
};

} // namespace pdv
