// The object behind the settings and administration screens (`conSettings`): shop, receipt and
// display preferences of the main settings store, printers and the company logo, users and their
// rights, automatic and manual backups, restore and database maintenance. On the principal station
// it also hands the cash-control switch and the shop name to the station server and announces
// them to the terminals, and shows and renews the shop's station key.
#pragma once

#include "core/main_settings.h"
#include "settings/estacao_principal.h"
#include "core/fila_trabalho.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace pdv {

class Connection;
class Database;

// Seams for tests; every empty member means the real thing.
struct SettingsOptions {
    QString db_path; // the database file; empty: the station's own (Database())
    QString pasta_dados; // folder that holds the logo folder; empty: the database file's folder
    std::function<QDateTime()> agora; // local wall clock
    std::function<bool(const QUrl&)> abrir_url; // desktop opener
    std::function<QStringList()> impressoras; // installed printers
    std::unique_ptr<MainSettings> settings; // main settings store
};

class SettingsController : public QObject {
    Q_OBJECT

public:
    SettingsController();
    explicit SettingsController(SettingsOptions options);
    ~SettingsController() override;

    // Principal station only: the station server's settings copy, announcement and local queue.
    // Hands the stored cash-control switch and shop name to the server's copy.
    void set_network_server(EstacaoPrincipal server);
    // Who is signed in on this process; user administration, restore and maintenance need an
    // active "ADMIN". Without it nobody is.
    void set_usuario_logado(UsuarioLogadoFn fn);

    // The principal station's request processor committed `evento` (its local event bus): a cash
    // close at a terminal changed this station's file, so it makes the closing-time backup.
    void evento_do_processador(const QString& evento, const QString& payload);

    // Routines of the two timers (also called directly by tests).
    void _verificar_rotina_backup();
    void _manutencao_semanal();

    // One backup of the database under pasta_base/Backups_PDV_System, keeping the newest `limite`
    // good copies there and in an earlier "Backups do PDV" beside it (any thread).
    static std::pair<bool, QString> _executar_logica_backup(
        const QString& db_path, const QString& pasta_base, const QString& prefixo, const QDateTime& quando, int limite);
    // Retention: deletes the oldest good backup files of `pasta` (and, for a Backups_PDV_System,
    // of the earlier "Backups do PDV" beside it) beyond `limite`.
    static void _limpar_backups_antigos(const QString& pasta, int limite);
    // Integrity check, then compaction when intact (any thread): first false only when the check
    // reported damage; second "ok" after a full success, else the message.
    static std::pair<bool, QString> manutencao(const QString& db_path);
    // The restore's work (any thread): the chosen file checked and its content put in place of
    // the live file's, after a safety copy at `seguranca`; the processor of the principal station,
    // when given, refuses requests meanwhile. Second: the message for the user.
    static std::pair<bool, QString> _restaurar(const QString& origem, const QString& db_path, const QString& seguranca,
        const std::function<void(const std::string&)>& pausar = {}, const std::function<void()>& retomar = {});
    // Why SQLite cannot read the database file at all (not a database, damaged header); nothing
    // when it can, or when there is no file yet.
    static std::optional<QString> banco_ilegivel(const QString& db_path);
    // Where a restore keeps the replaced content.
    static QString caminho_seguranca(const QString& db_path, const QDateTime& quando);
    // True while a backup, restore or maintenance runs.
    bool trabalhando() const { return trabalhos_.ocupada(); }

    Database& db() { return *db_; }
    MainSettings& settings() { return *settings_; }
    bool tem_servidor() const { return network_server_.has_value(); }
    // Waits until queued announcements and background work have ended (tests).
    void aguardar_trabalhos();
    QTimer* timer_backup() const { return timer_backup_; }
    QTimer* timer_manutencao() const { return timer_manutencao_; }

    static constexpr const char* kMsgSomenteAdmin = "Somente um administrador ativo pode alterar usuários.";
    static constexpr const char* kMsgUltimoAdmin = "Não é possível excluir o último administrador.";
    static constexpr const char* kMsgRebaixarUltimoAdmin =
        "Não é possível tirar a função de administrador do último administrador ativo.";
    static constexpr const char* kMsgUsuarioNaoEncontrado = "Usuário não encontrado.";
    static constexpr const char* kMsgChaveSomenteAdmin =
        "Somente um administrador ativo pode ver ou trocar a chave da loja.";
    static constexpr const char* kMsgChaveNaPrincipal =
        "A chave da loja fica na estação principal: veja-a nas configurações dela.";
    static constexpr const char* kMsgChaveGerada =
        "Nova chave da loja gerada. Digite-a em cada terminal para que ele volte a se conectar.";

public slots:
    // Main settings store and preferences.
    void carregar_configuracoes();
    QString ler_nome_personalizado_pdv();
    void salvar_nome_personalizado_local(const QString& nome);
    bool is_visualizacao_estoque_detalhada();
    void set_visualizacao_estoque_detalhada(bool ativo);
    bool is_visualizacao_pdv_detalhada();
    void set_visualizacao_pdv_detalhada(bool ativo);
    QString ler_modo_comprovante();
    void salvar_modo_comprovante(const QString& modo);
    QString ler_impressora_comprovante_termica();
    void salvar_impressora_comprovante_termica(const QString& nome);
    QString ler_impressora_comprovante_a4();
    void salvar_impressora_comprovante_a4(const QString& nome);
    // Company logo.
    QString caminho_logo_empresa();
    bool definir_logo_empresa(const QString& url_arquivo);
    bool remover_logo_empresa();
    bool incluir_logo_em_comprovante_a4();
    void set_incluir_logo_em_comprovante_a4(bool ativo);
    bool incluir_logo_em_relatorios();
    void set_incluir_logo_em_relatorios(bool ativo);
    // The six general settings, with the cash-control guard and the announcement.
    void salvar_configuracoes(int limite, bool alertas, const QString& impressora, bool novo_modo_caixa,
        double taxa_crediario, const QString& nome_personalizado);
    QStringList get_impressoras();
    QString ler_impressora_padrao();
    double ler_taxa_crediario_padrao();
    // Database folder, backups and maintenance.
    void abrir_local_banco();
    void carregar_config_backup();
    void salvar_config_backup(
        bool ativo, const QString& caminho, const QString& freq, const QString& valor, int retencao);
    void testar_backup_agora(const QString& caminho_destino);
    void tentar_backup_ao_fechar_caixa();
    QString executar_manutencao_banco(bool silencioso = false);
    // Local date and time ("dd/MM/yyyy HH:mm") of the newest good copy in the configured backup
    // folder, or the empty text when there is none.
    QString ler_ultimo_backup();
    // Users.
    void buscar_usuarios();
    void salvar_usuario(const QString& nome, const QString& usuario, const QString& senha, const QString& funcao,
        const QString& acessos);
    void atualizar_usuario(int id_user, const QString& nome, const QString& usuario, const QString& senha,
        const QString& funcao, const QString& acessos);
    void excluir_usuario(int id_user);
    // Manual backup and restore.
    void realizar_backup(const QString& caminho_destino_url);
    void importar_banco(const QString& caminho_origem_url);
    // The shop's key (principal station, active administrator only): shown on request, and a new
    // one made on request (every terminal must then be given it).
    bool e_estacao_principal() const { return tem_servidor(); }
    void carregar_chave_estacao();
    void gerar_nova_chave_estacao();

signals:
    void configAtualizada(int limite, bool alertas, const QString& impressora, bool modo_caixa, double taxa_crediario,
        const QString& nome_personalizado);
    void configSalva(bool sucesso, const QString& mensagem);
    void configBackupCarregada(
        bool ativo, const QString& caminho, const QString& freq, const QString& valor, int retencao);
    void backupConcluido(bool sucesso, const QString& mensagem);
    void importacaoConcluida(bool sucesso, const QString& mensagem);
    void manutencaoConcluida(bool sucesso, const QString& mensagem);
    void listaUsuariosAtualizada(const QVariantList& usuarios);
    void usuarioOperacaoConcluida(bool sucesso, const QString& mensagem);
    void visualizacaoPdvAlterada(bool ativo);
    void visualizacaoEstoqueAlterada(bool ativo);
    void logoEmpresaAlterada(const QString& caminho);
    // A backup into the configured folder ended well (an automatic one too): the newest copy's
    // date and time, as ler_ultimo_backup gives it.
    void ultimoBackupAlterado(const QString& quando);
    // `chave` is empty whenever `sucesso` is false; `mensagem` then says why.
    void chaveEstacaoCarregada(bool sucesso, const QString& chave, const QString& mensagem);
    void chaveEstacaoGerada(bool sucesso, const QString& chave, const QString& mensagem);

private:
    QDateTime agora() const;
    QString pasta_logo() const;
    // Empty when the signed-in user may administer; else the refusal message.
    QString recusa_administracao(Connection& conn);
    // Empty when the signed-in user may restore or check the database file; else the refusal.
    // A file SQLite cannot read sets `ilegivel` and leaves the decision to the sign-in's role.
    QString recusa_banco(bool* ilegivel);
    // Empty when the shop's key may be shown or changed here; else the refusal message.
    QString recusa_chave();
    // Active administrators (role compared upper-case).
    static long long contar_admins(Connection& conn);
    // The list on `conn`; throws on failure.
    QVariantList ler_usuarios(Connection& conn);

    std::unique_ptr<Database> db_;
    std::unique_ptr<MainSettings> settings_;
    std::optional<EstacaoPrincipal> network_server_;
    QTimer* timer_backup_ = nullptr;
    QTimer* timer_manutencao_ = nullptr;
    QString _ultimo_backup_diario;
    double _ultimo_backup_intervalo = 0;
    bool backup_na_fila_ = false; // an automatic backup is queued or running

    SettingsOptions options_;
    UsuarioLogadoFn usuario_logado_;
    // Empty when the backup settings are acceptable; else the message.
    static QString validar_config_backup(
        bool ativo, QString& caminho, const QString& freq, const QString& valor, int retencao);
    // Queues one automatic backup; the result goes to the console only.
    void backup_automatico(const QString& pasta, const QString& prefixo, bool intervalo);
    int retencao() const;
    void anunciar_ultimo_backup();

    // Announcements to the terminals: a slow terminal never holds the GUI thread.
    FilaTrabalho anuncios_{"[SETTINGS] Erro no anúncio aos terminais: "};
    // Backups, restore and maintenance, one at a time, off the GUI thread.
    FilaTrabalho trabalhos_{"[BACKUP LOCAL] Erro no trabalho em segundo plano: "};
};

} // namespace pdv
