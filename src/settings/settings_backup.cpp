// Backups, restore and maintenance: not available in this build yet; every slot answers so.
#include "settings/settings_controller.h"

namespace pdv {
namespace {
const QString kNaoDisponivel = QStringLiteral("Backup e manutenção ainda não estão disponíveis nesta versão.");
}

void SettingsController::carregar_config_backup()
{
    emit configBackupCarregada(false, QString(), QStringLiteral("diario"), QStringLiteral("23:00"), 10);
}

void SettingsController::salvar_config_backup(bool, const QString&, const QString&, const QString&, int)
{
    emit configSalva(false, kNaoDisponivel);
}

void SettingsController::testar_backup_agora(const QString&)
{
    emit backupConcluido(false, kNaoDisponivel);
}

void SettingsController::tentar_backup_ao_fechar_caixa() { }

QString SettingsController::executar_manutencao_banco(bool silencioso)
{
    if (!silencioso)
        emit manutencaoConcluida(false, kNaoDisponivel);
    return kNaoDisponivel;
}

void SettingsController::realizar_backup(const QString&)
{
    emit backupConcluido(false, kNaoDisponivel);
}

void SettingsController::importar_banco(const QString&)
{
    emit importacaoConcluida(false, kNaoDisponivel);
}

void SettingsController::_verificar_rotina_backup() { }

void SettingsController::_manutencao_semanal() { }

} // namespace pdv
