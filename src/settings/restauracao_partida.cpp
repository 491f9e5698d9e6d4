/*
 * Keeps asking until the database file can be read or the user leaves. Each turn shows the reason
 * given by banco_ilegivel, takes a backup file from the user and hands it to _restaurar, then
 * tests the live file again. It shows message boxes, so the QApplication must already exist.
 */
#include "settings/restauracao_partida.h"

#include "core/console.h"
#include "settings/settings_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace pdv {

bool oferecer_restauracao_na_partida(const QString& db_path)
{
    std::optional<QString> problema = SettingsController::banco_ilegivel(db_path);
    while (problema) {
        console_out(QStringLiteral("[SISTEMA] Banco de dados ilegível na partida: ") + *problema);
        QMessageBox caixa(QMessageBox::Critical, QStringLiteral("Zelvorin PDV"),
            QStringLiteral("O arquivo do banco de dados não pode ser lido: ") + *problema + QStringLiteral(".\n\n")
                + QDir::toNativeSeparators(db_path)
                + QStringLiteral("\n\nRestaure uma cópia de backup (por exemplo da pasta Backups_PDV_System). "
                                 "O arquivo atual é guardado como cópia de segurança ao lado dele."));
        QPushButton* restaurar = caixa.addButton(QStringLiteral("Restaurar de um backup..."), QMessageBox::AcceptRole);
        caixa.addButton(QStringLiteral("Sair"), QMessageBox::RejectRole);
        caixa.setDefaultButton(restaurar);
        caixa.exec();
        // Closing the box ends here as well, since only the restore button goes on.
        if (caixa.clickedButton() != restaurar)
            return false;
        const QString origem = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Escolha a cópia de backup"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QStringLiteral("Banco de dados (*.db);;Todos os arquivos (*)"));
        // Cancelling the file dialog brings the message back with the same problem.
        if (origem.isEmpty())
            continue;
        const auto [ok, mensagem] = SettingsController::_restaurar(
            origem, db_path, SettingsController::caminho_seguranca(db_path, QDateTime::currentDateTime()));
        if (ok) {
            QMessageBox::information(nullptr, QStringLiteral("Zelvorin PDV"),
                QStringLiteral("Banco de dados restaurado. O programa continua com o conteúdo da cópia."));
            // The loop ends only if the restored file now reads; after a failed restore problema
            // keeps its value and the message returns.
            problema = SettingsController::banco_ilegivel(db_path);
        } else {
            QMessageBox::warning(nullptr, QStringLiteral("Zelvorin PDV"), mensagem);
        }
    }
    return true;
}

} // namespace pdv
