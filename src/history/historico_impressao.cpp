// Printing and PDF of the history's text receipts, and the printer list.
#include "history/historico_controller.h"

#include "core/guard.h"
#include "documents/text_print.h"

#include <QDir>

namespace pdv {
namespace {

const QString kSemImpressora = QStringLiteral("Nenhuma impressora encontrada");

} // namespace

void HistoricoController::imprimir_cupom(const QString& texto, const QString& nome_impressora)
{
    // Built once, on the first call. The function in it words the printer failure by name: an
    // empty name means that the system has no default printer, any other that the named one was
    // not found.
    static const text_print::MensagensImpressao kMensagens{
        QStringLiteral("Cupom enviado para impressão!"), QStringLiteral("Erro ao imprimir: "), [](const QString& nome) {
            if (nome.isEmpty())
                return QStringLiteral("Nenhuma impressora padrão no sistema. Escolha uma impressora.");
            return QStringLiteral("Impressora '") + nome + QStringLiteral("' não encontrada.");
        }};
    text_print::Resultado r;
    // An exception is turned into a failed result, so impressaoConcluida is emitted on that path
    // too.
    try {
        // No choice: the system's default printer.
        const QString nome = nome_impressora.isEmpty() ? text_print::impressora_padrao() : nome_impressora;
        r = text_print::imprimir(texto, nome, kMensagens);
    } catch (...) {
        r = {false, kMensagens.prefixo_erro + QString::fromStdString(current_error_text()), {}};
    }
    emit impressaoConcluida(r.ok, r.ok ? kMensagens.enviada : r.mensagem);
}

void HistoricoController::salvar_cupom_pdf(const QString& texto, const QString& caminho_url)
{
    // Filled by either the save or the catch, so pdfSalvo follows in both cases, with the path on
    // success and the reason on failure.
    text_print::Resultado r;
    try {
        r = text_print::salvar_pdf(texto, caminho_url, true);
    } catch (...) {
        r = {false, QStringLiteral("Erro ao salvar PDF: ") + QString::fromStdString(current_error_text()), {}};
    }
    emit pdfSalvo(r.ok, r.ok ? QStringLiteral("PDF salvo em:\n") + QDir::toNativeSeparators(r.caminho) : r.mensagem);
}

QStringList HistoricoController::obter_impressoras()
{
    QStringList nomes;
    try {
        nomes = text_print::impressoras();
    } catch (...) {
        // A failed listing is treated like an empty one. The caller then receives the single
        // placeholder entry, which is a message and not a printer's name, so the list is never
        // empty.
        nomes.clear();
    }
    if (nomes.isEmpty())
        nomes << kSemImpressora;
    return nomes;
}

} // namespace pdv
