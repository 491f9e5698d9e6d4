// The sales counter behind `conPDV`: product lookup (the station's database, or on a terminal the
// copy of the principal station's products), the sale (one local transaction, or the request
// "FINALIZE_SALE" through the principal station), the text and A4 receipts, and the cash-session
// operations. Each operation chooses its path at every call (_is_terminal).
#pragma once

#include "core/anuncio.h"
#include "core/json.h"
#include "sales/audit_receipt.h"
#include "sales/cash_authority.h"
#include "sales/product_cache.h"
#include "sales/reload_coalescer.h"
#include "sales/sale_request.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class QSettings;

namespace pdv {

class Connection;
class Database;
class NetworkClient;

class PdvController : public QObject {
    Q_OBJECT

public:
    using ReplyFn = std::function<void(const Json&)>;
    // Sends one request and has the callback called once with the reply, on any thread. A
    // non-empty request id resends under that id. Returns the request id.
    using Sender = std::function<std::string(
        const std::string& action, const Json& payload, ReplyFn callback, const std::string& request_id)>;
    // The principal station's local request entry (push_local).
    using ServerPush = std::function<std::string(const std::string& action, const Json& payload, ReplyFn reply)>;

    PdvController();
    // Same, on an explicit database file (tests and benchmarks).
    explicit PdvController(const QString& db_path);
    ~PdvController() override;

    // The station client; its events and (re)connections reload the product copy. `sender`
    // replaces the client's send_request (tests); empty: the client's own.
    void set_network_client(NetworkClient* client, Sender sender = {});
    void set_server_push(ServerPush push_callable);
    // The principal station's announcement to its terminals: its own cash writes (open, close,
    // withdrawal, supply) announce "CAIXA_ALTERADO" as the request processor's do.
    void set_anunciar(AnunciarFn anunciar);
    // The principal station's view of its connected terminals: where the user `operador_id` is
    // signed in on a terminal ("no terminal 192.168.0.20"), if anywhere. A session in use there is
    // not offered for recovery.
    void set_terminal_do_operador(std::function<std::optional<QString>(long long operador_id)> fn);

    void _on_broadcast(const QString& event, const QString& _payload_json);
    void _refresh_cache();
    void _on_cache_received(const Json& resp);
    bool _is_terminal() const;
    void _verificar_coluna_unidade();
    std::pair<double, QString> processar_termo(const QString& termo) const;
    void _buscar_sugestoes_cache(const QString& termo);
    void _buscar_sugestoes_local(const QString& termo);
    void _buscar_produto_exato_cache(const QString& termo, double qtd);
    // A `produtos` row of the columns id, nome, codigo_barras, preco, estoque, unidade, imagem_hash.
    void enviar_produto_para_tela(const QVariantList& row, double qtd);
    void _finalizar_venda_rede(const QVariantList& itens_carrinho, double subtotal, double desconto,
        const QVariantList& lista_pagamentos, int cliente_id, int operador_id, const QString& cliente_cpf,
        const QString& cliente_nome);
    void _finalizar_venda_local(const QVariantList& itens_carrinho, double subtotal, double desconto,
        const QVariantList& lista_pagamentos, int cliente_id, int operador_id);
    QVariantMap _preparar_dados_a4(const QVariantMap& dados);
    QVariantMap _montar_dados_cupom(const QVariant& id_venda, const QString& data, const QVariantList& itens,
        double subtotal, double desconto, double total, const QVariantList& pagamentos,
        const QString& nome_operador = QString(), const QString& cliente_nome = QString());
    void _emitir_cupom(const QVariantMap& dados);
    QString _gerar_cupom_texto(const QVariant& id_venda, const QString& data, const QVariantList& itens,
        double subtotal, double desconto, double total, const QVariantList& pagamentos,
        const QString& nome_operador = QString());

    // Test seams: the clock of the local sale and of a terminal's receipt; the product copy.
    std::function<QDateTime()> relogio;
    const ProductCache& product_cache() const { return _product_cache; }
    bool recarga_em_andamento() const { return _recarga.em_andamento(); }
    Database& db() { return *_db; }

signals:
    void produtoEncontrado(const QVariantMap& produto);
    void sugestoesEncontradas(const QVariantList& sugestoes);
    void vendaFinalizada(bool sucesso, const QString& mensagem);
    void carrinhoDeveLimpar();
    void cupomGerado(const QString& texto);
    void cupomDadosGerados(const QVariantMap& dados);
    void pdfSalvo(bool sucesso, const QString& mensagem);
    void impressaoConcluida(bool sucesso, const QString& mensagem);
    void caixaStatusAlterado(bool aberto, const QString& mensagem);
    void sangriaRealizada(bool sucesso, const QString& mensagem);
    void suprimentoRealizado(bool sucesso, const QString& mensagem);
    void caixaFechadoDados(const QVariantMap& dados);
    void operacaoRegistrada(bool sucesso, const QString& mensagem);
    void comprovanteOperacaoGerado(const QString& texto);
    void listaAutorizadoresObtida(const QVariantList& autorizadores);
    void autorizadorValidado(bool sucesso, const QString& mensagem);
    void recuperacaoCaixaNecessaria(const QVariantMap& dados);
    void recuperacaoCaixaConcluida(bool sucesso, const QString& mensagem);

public:
    // A terminal's sale that was sent and has no answer yet: while one is kept, finalizar_venda
    // sends nothing and only tentar_venda_de_novo resends it (same id, same payload).
    static const char* const kMsgVendaNaoEnviada;
    // With cash control on, a sale needs an open cash session (both paths).
    static const char* const kMsgAbraOCaixa;
    static const char* const kMsgVendaIncerta;
    static const char* const kMsgVendaAguardando;
    static const char* const kMsgVendaIncertaSemConexao;
    // How the principal station's store-credit alert ends (its refusal of such a sale).
    static const char* const kMsgConfirmarCredito;
    // Only on a terminal: at the principal station such a file is for a person to check.
    Q_INVOKABLE bool tem_venda_incerta() const;
    // {itens, pagamentos, subtotal, desconto, total, cliente_id, em_voo, criada} of that sale; {}
    // when none.
    Q_INVOKABLE QVariantMap venda_incerta() const;
    // At the principal station (a terminal made the principal one): an unanswered sale left from
    // when it was a terminal is put aside (its file renamed with kSufixoVendaAConferir) and this
    // says what it was and where it is, for a person to check whether the old principal station
    // booked it; "" when there is none, or on a terminal.
    Q_INVOKABLE QString conferir_venda_antiga();
    static const char* const kSufixoVendaAConferir;
    // A dialog opened for a new write of `acao` ("CASH_MOVEMENT", "OPEN_CASH", "CLOSE_CASH"): an
    // earlier one left without an answer is not resent by it (retrying in the same dialog does).
    Q_INVOKABLE void nova_tentativa(const QString& acao);
    // The file that keeps it across a restart.
    static QString arquivo_venda_sem_resposta(const QString& db_path);

public slots:
    void tentar_venda_de_novo();
    void set_modo_caixa(bool ativo);
    void buscar_sugestoes(const QString& entrada);
    void selecionar_produto_por_id(int id_produto, double qtd_explicita);
    void buscar_produto_exato(const QString& entrada, double qtd_explicita);
    // `cliente_cpf` and `cliente_nome`: the chosen customer's record as the counter's lookup gave
    // it (on a terminal, the principal station's); without a name, this station's record of
    // `cliente_id`.
    void finalizar_venda(const QVariantList& itens_carrinho, double subtotal, double desconto,
        const QVariantList& lista_pagamentos, int cliente_id, int operador_id, const QString& cliente_cpf = QString(),
        const QString& cliente_nome = QString());
    QVariantMap verificar_status_caixa();
    void verificar_status_caixa_async();
    void abrir_caixa(double valor_inicial, int operador_id);
    void obter_autorizadores();
    void validar_autorizador(int autorizador_id, const QString& senha);
    void verificar_recuperacao_caixa();
    void obter_autorizadores_recuperacao(int operador_original_id);
    void validar_autorizador_recuperacao(int autorizador_id, const QString& senha, int operador_original_id);
    void recuperar_caixa_apos_queda(int sessao_id, double valor_contado, double novo_fundo, bool abrir_nova,
        int autorizador_id, const QString& autorizador_nome, int operador_id_novo);
    void registrar_operacao_pdv(const QString& tipo, const QString& descricao, double valor, int autorizador_id,
        const QString& autorizador_nome, const QString& operador_nome);
    void realizar_sangria(double valor, const QString& motivo, int autorizador_id);
    void realizar_suprimento(double valor, const QString& motivo, int autorizador_id);
    void fechar_caixa(double valor_informado, int operador_id);
    QVariantList obter_impressoras();
    void imprimir_cupom(const QString& texto_cupom, const QString& nome_impressora);
    void salvar_cupom_pdf(const QString& texto_cupom, const QString& url_arquivo);
    void preview_cupom_a4(const QVariantMap& dados);
    void imprimir_cupom_a4(const QVariantMap& dados, const QString& nome_impressora);
    void salvar_cupom_pdf_a4(const QVariantMap& dados, const QString& url_arquivo);

private:
    void _construir();
    std::string _enviar(
        const std::string& action, const Json& payload, ReplyFn callback, const std::string& request_id = {});
    // Reply of a terminal sale: the receipt from the snapshot, then the cart and the result.
    // A counter write through the principal station under `id` (from _repeticoes.id_para): its
    // answer tells _repeticoes whether a later identical write resends it.
    void _enviar_escrita(const std::string& acao, const Json& payload, const std::string& id, ReplyFn callback);
    void _on_ack(
        const Json& resp, const std::string& request_id, const SaleSnapshot& snapshot, const std::string& credito);
    void _enviar_venda(const VendaSemResposta::Venda& venda);
    // Receipt and result of a committed sale (both paths): a receipt failure is reported on its
    // own and never undoes the sale's success.
    void _concluir_venda(const QVariantMap& dados, const QString& mensagem);
    QString _setting_text(const QString& chave, const QString& fallback);
    QString _nome_loja();

    std::unique_ptr<Database> _db;
    std::unique_ptr<QSettings> settings;
    std::mutex _settings_lock; // the receipt of a terminal sale reads the store on a network thread
    QPointer<NetworkClient> network_client;
    Sender _sender;
    std::atomic<bool> _modo_caixa_cache{true};
    ProductCache _product_cache;
    ServerPush _server_push;
    AnunciarFn _anunciar;
    std::function<std::optional<QString>(long long)> _terminal_do_operador;
    // After a local cash write is committed: the terminals' till panels follow it.
    void _anunciar_caixa(const char* acao, const Json& dados);
    std::optional<QString> _terminal_em_uso(long long operador_id);
    ReloadCoalescer _recarga;
    // A terminal's sale sent and not yet answered (a file beside the database).
    std::unique_ptr<VendaSemResposta> _venda_sem_resposta;
    // The sale (customer, total, payments: assinatura_credito) that the principal station
    // refused for its store-credit alert: the next sale sent is that same sale accepts it
    // ("confirmar_credito"), as a second Enter does in the payment dialog. "": none.
    std::mutex _credito_lock;
    std::string _confirmar_credito;
    // The counter's other writes whose answer was lost, resent under their id.
    RepeticaoDeEscrita _repeticoes;

    // Cash side (pdv_cash_*.cpp).
    QDateTime _agora();
    QVariantMap _usuario_sessao();
    // Writes one log_operacoes_pdv row on `conn` (inside the caller's transaction); names resolved.
    OperacaoAuditada _gravar_operacao(Connection& conn, const QString& tipo, const QString& descricao, double valor,
        int autorizador_id, const QString& autorizador_nome, const QString& operador_nome,
        std::optional<long long> sessao_id);
    void _emitir_operacao(const OperacaoAuditada& op);
    // Whether a session is open, read anew (`palpite` when it cannot be read).
    bool _caixa_aberto_local(bool palpite);
    // Asks the principal station for the status and reports it with `mensagem`.
    void _reconsultar_status(const QString& mensagem, bool palpite);
    void _on_status_reply(const Json& resp, const std::optional<QString>& mensagem, bool palpite);
    void _movimento(const QString& tipo, double valor, const QString& motivo, int autorizador_id);
    caixa::Autorizacoes _autorizacoes;
    caixa::Autorizacoes _autorizacoes_recuperacao;
    void _validar_local(
        caixa::Autorizacoes& registro, int autorizador_id, const QString& senha, bool recuperacao, bool proprio);

public:
    // The signed-in user's record (Session::dados at start-up; tests set their own).
    std::function<QVariantMap()> usuario_logado;
    // Figures of the open session before its close: {ok, sessao_id, fundo, vendas, sangrias,
    // suprimentos, sistema}; {ok: false} on a terminal or with no open session.
    Q_INVOKABLE QVariantMap resumo_caixa();
    // The default instalment rate in percent (`taxa_crediario_padrao`; 0 when unset or unusable):
    // it pre-fills the fee of a "Crediário / A Prazo" payment.
    Q_INVOKABLE double taxa_crediario_padrao();
};

} // namespace pdv
