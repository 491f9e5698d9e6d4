// The shop's station key on the principal station's settings screen: shown to an active
// administrator on request, and renewed on request. The key never reaches the console.
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/protocol.h"

namespace pdv {

// Gate shared by reading and renewing the key. An empty result means go ahead; anything else is
// the refusal text to show. A station without the server is turned away before any connection is
// opened.
QString SettingsController::recusa_chave()
{
    if (!tem_servidor())
        return kMsgChaveNaPrincipal;
    std::shared_ptr<Connection> conn = db_->connect();
    QString recusa;
    try {
        recusa = recusa_administracao(*conn);
    } catch (...) {
        // A rethrow skips the close below, so the connection is closed here too before the error
        // reaches the caller.
        conn->close();
        throw;
    }
    conn->close();
    // The detailed refusal serves only as a yes or no; the screen gets one fixed message.
    if (!recusa.isEmpty())
        return kMsgChaveSomenteAdmin;
    return QString();
}

void SettingsController::carregar_chave_estacao()
{
    QString chave;
    QString mensagem;
    try {
        mensagem = recusa_chave();
        if (mensagem.isEmpty()) {
            chave = QString::fromStdString(auth_token());
            if (chave.isEmpty())
                mensagem = QStringLiteral("Esta estação ainda não tem chave da loja. Use \"Gerar nova chave\".");
        }
    } catch (...) {
        // The signal's success flag is derived from the key being non-empty, so a failure must
        // leave it empty.
        chave.clear();
        mensagem =
            QStringLiteral("Não foi possível ler a chave da loja: ") + QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[SETTINGS] ") + mensagem);
    }
    emit chaveEstacaoCarregada(!chave.isEmpty(), chave, mensagem);
}

void SettingsController::gerar_nova_chave_estacao()
{
    QString chave;
    QString mensagem;
    try {
        mensagem = recusa_chave();
        if (mensagem.isEmpty()) {
            // Reached only after the gate has passed, so a refused request leaves the current key
            // in place.
            chave = QString::fromStdString(renew_station_key());
            mensagem = kMsgChaveGerada;
            console_out("🔑 [SETTINGS] Nova chave da loja gerada: os terminais precisam recebê-la.");
        }
    } catch (...) {
        chave.clear();
        mensagem =
            QStringLiteral("Não foi possível gerar a nova chave: ") + QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[SETTINGS] ") + mensagem);
    }
    // Emitted on success, refusal and error alike, so the screen gets its answer through this one
    // signal.
    emit chaveEstacaoGerada(!chave.isEmpty(), chave, mensagem);
}

} // namespace pdv
