/*
 * Keeps the shop's preferences and tells the screen, the network server and the terminals when
 * they change. Reads and writes go through one settings store, and signals carry the values back
 * to the screen. A full save validates first, then writes, then updates the server if one was
 * injected, queues the broadcast to the terminals, and finally reloads and reports success. Two
 * timers started at construction drive the backup check and the weekly maintenance.
 */
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"
#include "database/database.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QTimer>

#include <cmath>

namespace pdv {
namespace {

// Used for console lines only; stored booleans go through write_bool instead.
QString bool_texto(bool v)
{
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

SettingsController::SettingsController()
    : SettingsController(SettingsOptions{})
{
}

SettingsController::SettingsController(SettingsOptions options)
    : QObject(nullptr)
    , options_(std::move(options))
{
    // An empty path in the options selects the default constructor of Database, so the choice of
    // file is then left to that class.
    db_ = options_.db_path.isEmpty() ? std::make_unique<Database>() : std::make_unique<Database>(options_.db_path);
    // A supplied store is moved out of the options, so options_.settings is null from here on and
    // settings_ must be used. One of the two branches always fills it, which is why the other
    // methods dereference it without a test.
    settings_ = options_.settings ? std::move(options_.settings) : std::make_unique<MainSettings>();

    timer_backup_ = new QTimer(this);
    // Passing this as the context object ties the connection to the controller's life, so the
    // lambda cannot run on a destroyed controller. The timer is also its child and is deleted with
    // it.
    connect(timer_backup_, &QTimer::timeout, this,
        [this] { guarded("[BACKUP LOCAL] Erro na rotina de backup: ", [&] { _verificar_rotina_backup(); }); });
    // 60000 ms, so the backup routine is checked once a minute while the event loop runs.
    timer_backup_->start(60000);

    timer_manutencao_ = new QTimer(this);
    connect(timer_manutencao_, &QTimer::timeout, this,
        [this] { guarded("[MANUTENÇÃO] Erro na rotina semanal: ", [&] { _manutencao_semanal(); }); });
    // 7 days x 24 x 3600 x 1000 = 604800000 ms, which still fits the int interval QTimer takes.
    // The count starts at construction.
    timer_manutencao_->start(604800000);

    _ultimo_backup_diario.clear();
    _ultimo_backup_intervalo = 0;
}

SettingsController::~SettingsController() = default;

// Hands the server the stored till mode and shop name at once, so it need not wait for the next
// save to know them. Nothing is broadcast here; that happens only in salvar_configuracoes.
void SettingsController::set_network_server(EstacaoPrincipal server)
{
    network_server_ = std::move(server);
    const bool modo = settings_->modo_caixa_ativo();
    network_server_->update_settings(MainSettings::kModoCaixaAtivo, modo);
    // The stored shop name too: the terminals' receipts carry it from the first cash status on.
    const QString nome = settings_->nome_personalizado_pdv();
    network_server_->update_settings(MainSettings::kNomePersonalizadoPdv, nome.toStdString());
    console_out(QStringLiteral("[SETTINGS] NetworkServer injetado. modo_caixa_ativo=") + bool_texto(modo)
                + QStringLiteral(", nome_personalizado=") + nome);
}

void SettingsController::set_usuario_logado(UsuarioLogadoFn fn)
{
    usuario_logado_ = std::move(fn);
}

// Waits on the queue of terminal announcements first, then on the other work queue.
void SettingsController::aguardar_trabalhos()
{
    anuncios_.aguardar();
    trabalhos_.aguardar();
}

// Time source for the controller: a clock given in the options replaces the system's local time.
QDateTime SettingsController::agora() const
{
    return options_.agora ? options_.agora() : QDateTime::currentDateTime();
}

// ---- Main settings store and preferences ----

void SettingsController::carregar_configuracoes()
{
    // All six values are read before the signal is emitted, so an exception in one read means no
    // signal rather than a partly filled one.
    guarded("[SETTINGS] Erro ao carregar configurações: ", [&] {
        const int limite = settings_->estoque_limite();
        const bool alertas = settings_->alertas_ativos();
        const QString impressora = settings_->impressora_padrao();
        const bool modo_caixa = settings_->modo_caixa_ativo();
        const double taxa = settings_->taxa_crediario_padrao();
        const QString nome = settings_->nome_personalizado_pdv();
        emit configAtualizada(limite, alertas, impressora, modo_caixa, taxa, nome);
    });
}

QString SettingsController::ler_nome_personalizado_pdv()
{
    return settings_->nome_personalizado_pdv();
}

// Stores the name and nothing more: unlike salvar_configuracoes, it neither updates the server nor
// emits a signal.
void SettingsController::salvar_nome_personalizado_local(const QString& nome)
{
    settings_->write_text(MainSettings::kNomePersonalizadoPdv, nome);
}

bool SettingsController::is_visualizacao_estoque_detalhada()
{
    return settings_->visualizacao_estoque_detalhada();
}

void SettingsController::set_visualizacao_estoque_detalhada(bool ativo)
{
    // Written before the signal, so a slot that reads the preference back finds the new value.
    settings_->write_bool(MainSettings::kVisualizacaoEstoqueDetalhada, ativo);
    emit visualizacaoEstoqueAlterada(ativo);
}

bool SettingsController::is_visualizacao_pdv_detalhada()
{
    return settings_->visualizacao_pdv_detalhada();
}

void SettingsController::set_visualizacao_pdv_detalhada(bool ativo)
{
    settings_->write_bool(MainSettings::kVisualizacaoPdvDetalhada, ativo);
    emit visualizacaoPdvAlterada(ativo);
}

QString SettingsController::ler_modo_comprovante()
{
    return settings_->comprovante_modo_padrao();
}

void SettingsController::salvar_modo_comprovante(const QString& modo)
{
    // Normalised on the way in, so the caller's raw text is not what gets stored.
    settings_->write_text(MainSettings::kComprovanteModoPadrao, MainSettings::normalizar_modo_comprovante(modo));
}

QString SettingsController::ler_impressora_comprovante_termica()
{
    return settings_->comprovante_impressora_termica();
}

void SettingsController::salvar_impressora_comprovante_termica(const QString& nome)
{
    settings_->write_text(MainSettings::kComprovanteImpressoraTermica, nome);
}

QString SettingsController::ler_impressora_comprovante_a4()
{
    return settings_->comprovante_impressora_a4();
}

void SettingsController::salvar_impressora_comprovante_a4(const QString& nome)
{
    settings_->write_text(MainSettings::kComprovanteImpressoraA4, nome);
}

bool SettingsController::incluir_logo_em_comprovante_a4()
{
    return settings_->logo_em_comprovante_a4();
}

void SettingsController::set_incluir_logo_em_comprovante_a4(bool ativo)
{
    settings_->write_bool(MainSettings::kLogoEmComprovanteA4, ativo);
}

bool SettingsController::incluir_logo_em_relatorios()
{
    return settings_->logo_em_relatorios();
}

void SettingsController::set_incluir_logo_em_relatorios(bool ativo)
{
    settings_->write_bool(MainSettings::kLogoEmRelatorios, ativo);
}

QString SettingsController::ler_impressora_padrao()
{
    return settings_->impressora_padrao();
}

double SettingsController::ler_taxa_crediario_padrao()
{
    // A stored text that is not a number (the store edited by hand) reads as the default.
    return settings_->try_real(MainSettings::kTaxaCrediarioPadrao, 0.0).value_or(0.0);
}

// Never returns an empty list. When there are no printers, the single entry is a message to
// display, so callers must not take it for a printer name.
QStringList SettingsController::get_impressoras()
{
    QStringList nomes;
    guarded("[SETTINGS] Erro ao listar impressoras: ", [&] {
        // A lister given in the options replaces the query to Qt entirely; the two lists are not
        // merged.
        if (options_.impressoras) {
            nomes = options_.impressoras();
        } else {
            for (const QPrinterInfo& p : QPrinterInfo::availablePrinters())
                nomes << p.printerName();
        }
    });
    if (nomes.isEmpty())
        nomes << QStringLiteral("Nenhuma Impressora Encontrada");
    return nomes;
}

// ---- Saving the shop settings ----

void SettingsController::salvar_configuracoes(int limite, bool alertas, const QString& impressora, bool novo_modo_caixa,
    double taxa_crediario, const QString& nome_personalizado)
{
    // A return inside this lambda leaves only the lambda, but nothing follows it, so it ends the
    // save. Each refusal emits configSalva(false, ...) before returning.
    guarded("[SETTINGS] Erro ao salvar configurações: ", [&] {
        // A negative (or not finite) limit or fee would reach every sale and report.
        if (limite < 0) {
            emit configSalva(false, QStringLiteral("O limite de estoque baixo deve ser igual ou maior que zero."));
            return;
        }
        // The finite test is needed because NaN < 0 is false, so NaN would pass the second test
        // alone, as would positive infinity. Zero is accepted.
        if (!std::isfinite(taxa_crediario) || taxa_crediario < 0) {
            emit configSalva(false, QStringLiteral("A taxa do crediário deve ser um número igual ou maior que zero."));
            return;
        }
        // Must be read before the writes below, which replace it. Only a change from on to off
        // needs the database check; turning the mode on, or leaving it as it was, skips the query.
        const bool modo_atual = settings_->modo_caixa_ativo();
        if (modo_atual && !novo_modo_caixa) {
            std::shared_ptr<Connection> conn = db_->connect();
            // Declared outside the try so the answer outlives the connection, which is closed
            // before the row is looked at.
            std::optional<Row> aberto;
            try {
                aberto = conn->query_one("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO'");
            } catch (...) {
                conn->close();
                throw;
            }
            conn->close();
            // One open session is enough to refuse; the row's id is not used.
            if (aberto) {
                emit configSalva(
                    false, QStringLiteral("Não é possível desativar o Modo Caixa enquanto houver um turno ABERTO.\n"
                                          "Por favor, feche o caixa antes de realizar esta alteração."));
                // Nothing has been written yet, so this sends the stored values out again and a
                // screen showing the refused choice can return to them.
                carregar_configuracoes();
                return;
            }
        }

        // Every check is above this point, so a refused save leaves all six settings untouched.
        settings_->write_int(MainSettings::kEstoqueLimite, limite);
        settings_->write_bool(MainSettings::kAlertasAtivos, alertas);
        settings_->write_text(MainSettings::kImpressoraPadrao, impressora);
        settings_->write_bool(MainSettings::kModoCaixaAtivo, novo_modo_caixa);
        settings_->write_real(MainSettings::kTaxaCrediarioPadrao, taxa_crediario);
        settings_->write_text(MainSettings::kNomePersonalizadoPdv, nome_personalizado);

        // Without an injected server the save is purely local: no update and no broadcast.
        if (network_server_) {
            const std::string nome = nome_personalizado.toStdString();
            // The server's own copy is updated before the announcement is queued, so it already
            // holds the new values when the terminals hear of the change.
            network_server_->update_settings(MainSettings::kModoCaixaAtivo, novo_modo_caixa);
            network_server_->update_settings(MainSettings::kNomePersonalizadoPdv, nome);
            Json payload = Json::object();
            payload["modo_caixa_ativo"] = novo_modo_caixa;
            payload["nome_personalizado_pdv"] = nome;
            // Written to each terminal on the worker, under the broadcaster's send time-out.
            auto broadcast = network_server_->broadcast;
            // Both captures are copies because the job may run after this method has returned;
            // references to the locals would dangle. It also does not touch the controller.
            anuncios_.enfileirar([broadcast, payload] { broadcast("CONFIGURACAO_ALTERADA", payload); });
            console_out(QStringLiteral("[SETTINGS] Broadcast CONFIGURACAO_ALTERADA → modo_caixa_ativo=")
                        + bool_texto(novo_modo_caixa) + QStringLiteral(", nome_personalizado=") + nome_personalizado);
        }

        // Reads the values back from the store and emits them before the success signal, so
        // listeners are refreshed by the time they are told the save worked.
        carregar_configuracoes();
        emit configSalva(true, QStringLiteral("Configurações salvas com sucesso!"));
    });
}

// ---- Database folder ----

void SettingsController::abrir_local_banco()
{
    guarded("[SETTINGS] Erro ao abrir a pasta do banco: ", [&] {
        // absolutePath drops the file name and keeps the folder: a database at /dados/loja.db
        // opens /dados. fromLocalFile then builds a proper file URL from it.
        const QUrl url = QUrl::fromLocalFile(QFileInfo(db_->get_db_path()).absolutePath());
        if (options_.abrir_url)
            options_.abrir_url(url);
        else
            QDesktopServices::openUrl(url);
    });
}

} // namespace pdv
