// Printing and PDF of the history's text receipts, and the printer list.
#include "history/historico_controller.h"
#include "history/impressao_texto.h"

#include "core/guard.h"

namespace pdv {

void HistoricoController::imprimir_cupom(const QString& texto, const QString& nome_impressora)
{
    impressao_texto::Resultado r;
    try {
        r = impressao_texto::imprimir(texto, nome_impressora);
    } catch (...) {
        r = {false, QStringLiteral("Erro ao imprimir: ") + QString::fromStdString(current_error_text())};
    }
    emit impressaoConcluida(r.ok, r.mensagem);
}

void HistoricoController::salvar_cupom_pdf(const QString& texto, const QString& caminho_url)
{
    impressao_texto::Resultado r;
    try {
        r = impressao_texto::salvar_pdf(texto, caminho_url);
    } catch (...) {
        r = {false, QStringLiteral("Erro ao salvar PDF: ") + QString::fromStdString(current_error_text())};
    }
    emit pdfSalvo(r.ok, r.mensagem);
}

QStringList HistoricoController::obter_impressoras()
{
    try {
        return impressao_texto::impressoras();
    } catch (...) {
        return {QStringLiteral("Nenhuma impressora encontrada")};
    }
}

} // namespace pdv
