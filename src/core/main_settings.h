// The main settings store (PDV_Maruvel/Configuracoes): its keys, their defaults and encodings, in
// one place for every controller that reads or writes them. Booleans are the texts "true" and
// "false"; a stored empty text stays empty. The handle is used on the thread that made it.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace pdv {

class MainSettings {
public:
    static constexpr const char* kModoOperacao = "modo_operacao";
    static constexpr const char* kModoCaixaAtivo = "modo_caixa_ativo";
    static constexpr const char* kEstoqueLimite = "estoque_limite";
    static constexpr const char* kAlertasAtivos = "alertas_ativos";
    static constexpr const char* kImpressoraPadrao = "impressora_padrao";
    static constexpr const char* kTaxaCrediarioPadrao = "taxa_crediario_padrao";
    static constexpr const char* kNomePersonalizadoPdv = "nome_personalizado_pdv";
    static constexpr const char* kVisualizacaoEstoqueDetalhada = "visualizacao_estoque_detalhada";
    static constexpr const char* kVisualizacaoPdvDetalhada = "visualizacao_pdv_detalhada";
    static constexpr const char* kComprovanteModoPadrao = "comprovante_modo_padrao";
    static constexpr const char* kComprovanteImpressoraTermica = "comprovante_impressora_termica";
    static constexpr const char* kComprovanteImpressoraA4 = "comprovante_impressora_a4";
    static constexpr const char* kLogoEmpresaPath = "logo_empresa_path";
    static constexpr const char* kLogoEmComprovanteA4 = "logo_em_comprovante_a4";
    static constexpr const char* kLogoEmRelatorios = "logo_em_relatorios";
    static constexpr const char* kBackupAutoAtivo = "backup_auto_ativo";
    static constexpr const char* kBackupPath = "backup_path";
    static constexpr const char* kBackupFreq = "backup_freq";
    static constexpr const char* kBackupValor = "backup_valor";
    static constexpr const char* kBackupRetencao = "backup_retencao";

    static constexpr const char* kNomePadrao = "Zelvorin PDV";

    // The store as start-up configured it (open_main_settings).
    MainSettings();
    explicit MainSettings(std::unique_ptr<QSettings> store);
    ~MainSettings();
    MainSettings(const MainSettings&) = delete;
    MainSettings& operator=(const MainSettings&) = delete;

    QSettings& store() { return *store_; }

    // Generic encodings. A number that does not convert throws std::runtime_error from the
    // strict readers and gives nullopt from the lenient ones.
    bool read_bool(const QString& key, bool default_value) const;
    void write_bool(const QString& key, bool value);
    int read_int(const QString& key, int default_value) const;
    double read_real(const QString& key, double default_value) const;
    std::optional<int> try_int(const QString& key, int default_value) const;
    std::optional<double> try_real(const QString& key, double default_value) const;
    QString read_text(const QString& key, const QString& default_value = QString()) const;
    void write_text(const QString& key, const QString& value);
    void write_int(const QString& key, int value);
    void write_real(const QString& key, double value);

    // The keys, with the defaults every reader uses.
    bool modo_caixa_ativo() const { return read_bool(kModoCaixaAtivo, true); }
    int estoque_limite() const { return read_int(kEstoqueLimite, 10); }
    bool alertas_ativos() const { return read_bool(kAlertasAtivos, true); }
    QString impressora_padrao() const { return read_text(kImpressoraPadrao); }
    double taxa_crediario_padrao() const { return read_real(kTaxaCrediarioPadrao, 0.0); }
    QString nome_personalizado_pdv() const { return read_text(kNomePersonalizadoPdv, kNomePadrao); }
    bool visualizacao_estoque_detalhada() const { return read_bool(kVisualizacaoEstoqueDetalhada, false); }
    bool visualizacao_pdv_detalhada() const { return read_bool(kVisualizacaoPdvDetalhada, true); }
    // "a4" when the stored text, lower-cased, is "a4"; "termica" for anything else.
    QString comprovante_modo_padrao() const;
    QString comprovante_impressora_termica() const { return read_text(kComprovanteImpressoraTermica); }
    QString comprovante_impressora_a4() const { return read_text(kComprovanteImpressoraA4); }
    QString logo_empresa_path() const { return read_text(kLogoEmpresaPath); }
    bool logo_em_comprovante_a4() const { return read_bool(kLogoEmComprovanteA4, true); }
    bool logo_em_relatorios() const { return read_bool(kLogoEmRelatorios, true); }

    // "a4" or "termica", as comprovante_modo_padrao() reads it back.
    static QString normalizar_modo_comprovante(const QString& modo);

private:
    std::unique_ptr<QSettings> store_;
};

} // namespace pdv
