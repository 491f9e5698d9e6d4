/*
 * Picks the printer to preselect by reading the settings and the installed printers in
 * ReceiptPrinters and leaving the decision to escolher_impressora, which works on its arguments
 * alone.
 */
#include "documents/receipt_printers.h"

#include "core/guard.h"
#include "core/main_settings.h"
#include "documents/text_print.h"

namespace pdv {

EscolhaImpressora escolher_impressora(
    const QStringList& instaladas, const QString& escolhida, const QString& padrao_sistema)
{
    EscolhaImpressora e;
    e.impressoras = instaladas;
    if (instaladas.isEmpty())
        return e;
    if (!escolhida.isEmpty()) {
        e.indice = int(instaladas.indexOf(escolhida));
        if (e.indice >= 0)
            return e;
    }
    // indexOf gives -1 when the system default is not in the list, and max turns that into the
    // first printer. With A and B installed, X chosen and B as default, indice is 1 and aviso
    // names X and B.
    e.indice = std::max(0, int(instaladas.indexOf(padrao_sistema)));
    if (!escolhida.isEmpty())
        e.aviso = QStringLiteral("A impressora ") + escolhida
                  + QStringLiteral(" escolhida nas configurações não está mais instalada; usando ")
                  + instaladas.at(e.indice) + QLatin1Char('.');
    return e;
}

ReceiptPrinters::ReceiptPrinters(QObject* parent)
    : QObject(parent)
{
}

QVariantMap ReceiptPrinters::escolher(const QString& tipo) const
{
    // Declared outside the guarded block, so an exception before the assignment leaves an empty
    // list and index -1 to return.
    EscolhaImpressora e;
    guarded("[IMPRESSORAS] Erro ao escolher a impressora: ", [&] {
        const MainSettings s;
        QString escolhida =
            tipo == QLatin1String("a4") ? s.comprovante_impressora_a4() : s.comprovante_impressora_termica();
        // A shop default that is no longer installed also produces the aviso, since it is passed
        // on as the chosen printer.
        if (escolhida.isEmpty())
            escolhida = s.impressora_padrao();
        e = escolher_impressora(text_print::impressoras(), escolhida, text_print::impressora_padrao());
    });
    return {{QStringLiteral("impressoras"), e.impressoras}, {QStringLiteral("indice"), e.indice},
        {QStringLiteral("aviso"), e.aviso}};
}

QString ReceiptPrinters::modo() const
{
    // This value stands if reading the setting throws.
    QString m = QStringLiteral("termica");
    guarded("[IMPRESSORAS] Erro ao ler o comprovante padrão: ", [&] { m = MainSettings().comprovante_modo_padrao(); });
    return m;
}

} // namespace pdv
