// Reports screen controller (`conRelatorios`): the management dashboard, the full product ranking,
// a customer's details, and the six management reports exported as PDF or CSV into the Documents
// folder. Reads only this station's own database file. The dashboard and the two reading slots
// answer before they return; an export runs on a worker thread and answers with one
// `operacaoConcluida` on the GUI thread.
#pragma once

#include "database/database.h"
#include "documents/pdf_layout.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QThread;

namespace pdv {

class Connection;

// Outcome of one export, built off the GUI thread and delivered on it.
struct ResultadoExportacao {
    bool ok = false;
    QString mensagem;
    QString caminho; // full path of the written file (success only)
};

class RelatoriosController : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString db_path; // empty: the default database file
        std::function<QDateTime()> relogio; // local now; default QDateTime::currentDateTime
        std::function<void(const QString&)> abrir_arquivo; // default QDesktopServices::openUrl
        std::function<QString()> pasta_saida; // default the writable Documents location
        // The picture the report PDFs carry at their top; empty: none. Default: the company
        // logo of the main settings store when `logo_em_relatorios` is on.
        std::function<QString()> logo;
    };

    RelatoriosController();
    explicit RelatoriosController(Options options);
    ~RelatoriosController() override;

    // Period bounds of the dashboard and of the full ranking.
    std::pair<QDateTime, QDateTime> get_datas_periodo(const QString& periodo) const;
    // "dd/mm/aaaa" into that day at 00:00:00 (or 23:59:59 with eh_fim); nothing when invalid.
    static std::optional<QDateTime> converter_data_br_para_sql(const QString& data_str, bool eh_fim = false);
    // A new copy of the style every report table starts from.
    static PdfTableStyle get_default_table_style();

    // File-name stem of a report type ("Vendas_Detalhadas"), or nothing for an unknown type.
    static std::optional<QString> radical_arquivo(const QString& tipo);

    // Writers of one report; they run on whichever thread calls them, with their own connection.
    ResultadoExportacao _gerar_pdf_interno(
        const QString& tipo_relatorio, const QDateTime& data_inicio, const QDateTime& data_fim, bool paisagem = false);
    ResultadoExportacao _gerar_csv_interno(
        const QString& tipo_relatorio, const QDateTime& data_inicio, const QDateTime& data_fim);

    // PDF sections: they run their queries on `cursor` and append to `elements`.
    static void _gerar_conteudo_kpi(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles,
        const std::string& i, const std::string& f);
    static void _gerar_conteudo_vendas(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles,
        const std::string& i, const std::string& f, bool resumo = false);
    static void _gerar_conteudo_clientes_completo(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles,
        const std::string& i, const std::string& f, const std::string& hoje);
    static void _gerar_conteudo_estoque(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles);
    static void _gerar_conteudo_fornecedores(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles);
    static void _gerar_conteudo_caixa_auditoria(Connection& cursor, PdfStory& elements, const PdfStyleSheet& styles,
        const std::string& i, const std::string& f);

    // True while an export runs.
    bool exportando() const { return exportando_.load(); }
    // Waits for a running export to finish (tests, shutdown).
    void aguardar_exportacao();

public slots:
    void carregar_dashboard(const QString& periodo);
    void buscar_detalhes_cliente(int cliente_id);
    void carregar_ranking_completo(const QString& periodo);
    void exportar_relatorio_personalizado(const QString& tipo_relatorio, const QString& data_inicio_str,
        const QString& data_fim_str, const QString& formato, bool modo_paisagem);

signals:
    void dadosDashboardAtualizados(const QVariantMap& dados);
    void rankingExpandidoCarregado(const QVariantList& ranking);
    void detalhesClienteCarregado(const QVariantMap& detalhes);
    void operacaoConcluida(bool sucesso, const QString& mensagem);
    void erroOcorrido(const QString& mensagem);

private:
    QDateTime agora() const;
    QString pasta_saida() const;
    void concluir_exportacao(const ResultadoExportacao& r);

    Options options_;
    std::unique_ptr<Database> db;
    std::atomic<bool> exportando_{false};
    QThread* trabalho_ = nullptr;
};

} // namespace pdv
