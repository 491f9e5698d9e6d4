// The history screen's controller: past sales by period and search (on a terminal through the
// principal station), a sale's details and its 42-column reprint, cash sessions with their
// movements, the counter operation log with its audit receipts, and the printing and PDF of
// those texts. It only reads.
#pragma once

#include "database/busca_vendas.h"
#include "database/connection.h"
#include "database/database.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace pdv {

class Connection;
class NetworkClient;

class HistoricoController : public QObject {
    Q_OBJECT

public:
    HistoricoController();
    // Explicit database file (tests and benchmarks).
    explicit HistoricoController(const QString& db_path);

    void set_network_client(NetworkClient* client);

    static constexpr int kLimiteVendas = 200;
    static constexpr int kLimiteCaixa = 100;
    static constexpr int kLimiteOperacoes = 200;

    // "DD/MM/YYYY" (day and month of one or two digits, blanks around) to "YYYY-MM-DD"; the
    // empty text for an empty input and for anything that is not a real date.
    static QString _br_to_iso(const QString& data_br);
    // A stored timestamp to "DD/MM/YYYY HH:MM"; the input unchanged when it does not convert.
    static QString _iso_to_br(const QString& data_iso);
    // Sale rows (maps with id, data_venda, total, desconto, cliente, operador, status) to the
    // records the list shows. Throws when a total or discount is not a number.
    static QVariantList _formatar_lista_vendas(const QVariantList& rows);
    // The sale's 42-column receipt, with the shop name of the settings.
    static QString _montar_cupom(const QVariant& venda_id, const QString& data_venda, const QVariantList& itens,
        double subtotal, double desconto, double total_final, const QVariantList& pagamentos, const QString& operador,
        bool cancelada = false);

    // The two statements of the local sales list: the newest 200 matching sales, and the count
    // and sum of every matching sale that is not cancelled. Dates "YYYY-MM-DD" or empty.
    struct ConsultaVendas {
        std::string lista;
        std::string figuras;
        Params params;
    };
    static ConsultaVendas _consulta_vendas(const QString& data_ini, const QString& data_fim, const QString& busca);

    Database& db() { return *db_; }

signals:
    void historicoAtualizado(const QVariantList& vendas, double total, int qtd);
    // The principal station did not give the list (a refusal, a lost connection): emitted right
    // after the empty historicoAtualizado of that answer, with the reason for the user.
    void vendasIndisponiveis(const QString& mensagem);
    void detalhesCarregados(
        const QVariantList& itens, const QVariantList& pagamentos, double subtotal, double desconto, double total);
    void historicoCaixaAtualizado(const QVariantList& sessoes, double total, int qtd);
    void detalhesCaixaCarregados(const QVariantList& movimentos);
    void logOperacoesAtualizado(const QVariantList& operacoes, int qtd);
    void cupomReemitido(const QString& texto);
    void pdfSalvo(bool ok, const QString& mensagem);
    void impressaoConcluida(bool ok, const QString& mensagem);

public slots:
    void filtrar_vendas(const QString& data_ini_br, const QString& data_fim_br, const QString& busca);
    void carregar_detalhes(int venda_id);
    void filtrar_caixa(const QString& data_ini_br, const QString& data_fim_br, const QString& busca);
    void carregar_detalhes_caixa(int sessao_id);
    void filtrar_operacoes_pdv(const QString& data_ini_br, const QString& data_fim_br, const QString& busca);
    void gerar_comprovante_operacao(int operacao_id);
    void gerar_cupom_pelo_historico(int venda_id);
    void imprimir_cupom(const QString& texto, const QString& nome_impressora);
    void salvar_cupom_pdf(const QString& texto, const QString& caminho_url);
    QStringList obter_impressoras();

private:
    void _on_broadcast(const QString& event, const QString& payload);
    bool _is_terminal() const;
    void _filtrar_vendas_rede(const QString& data_ini, const QString& data_fim, const QString& busca, unsigned pedido);
    void _filtrar_vendas_local(const QString& data_ini, const QString& data_fim, const QString& busca);
    void _detalhes_rede(int venda_id, bool para_cupom, unsigned pedido);

    std::unique_ptr<Database> db_;
    QPointer<NetworkClient> network_client;
    // Each request of the list, the details or a receipt text is numbered; an answer that comes
    // back after a newer request of its kind is dropped, so a late answer never lands on the tab
    // or the sale that the user has moved to (GUI thread only).
    unsigned pedido_lista_ = 0;
    unsigned pedido_detalhes_ = 0;
    unsigned pedido_cupom_ = 0;
};

// Period bounds of a history query: a start and an end date "YYYY-MM-DD" (either empty: no
// bound) turned into conditions on a stored "YYYY-MM-DD HH:MM:SS" column that an index on it
// can serve: column >= start AND column < the day after the end, appended to `condicoes` (to be
// joined with AND) and their values to `params`.
void periodo_sql(
    const QString& coluna, const QString& data_ini, const QString& data_fim, QStringList& condicoes, Params& params);

// "%term%" with the term's %, _ and \ taken literally (used with ESCAPE '\').
inline std::string padrao_like(const QString& termo)
{
    return padrao_like(std::string_view(termo.toStdString()));
}

} // namespace pdv
