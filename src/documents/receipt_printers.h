// Which printer a receipt goes to, as the receipt settings say: the thermal printer for text
// receipts and the A4 printer for A4 receipts (comprovante_impressora_termica,
// comprovante_impressora_a4), else the shop's default printer (impressora_padrao), else the
// system's default. A chosen printer that is no longer installed falls back to the system's
// default with a message. Reached from the interface as the context object
// `impressorasComprovante`; settings are read at each call, so a change applies at once.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace pdv {

struct EscolhaImpressora {
    QStringList impressoras; // installed, in the system's order
    int indice = -1; // the one to preselect, -1 when there is none
    QString aviso; // why the chosen printer is not the one preselected; empty otherwise
};

// The choice among `instaladas` for a printer `escolhida` in the settings (empty: no choice).
EscolhaImpressora escolher_impressora(
    const QStringList& instaladas, const QString& escolhida, const QString& padrao_sistema);

class ReceiptPrinters : public QObject {
    Q_OBJECT
public:
    explicit ReceiptPrinters(QObject* parent = nullptr);

    // tipo "termica" or "a4": {impressoras: [...], indice: n, aviso: "..."}.
    Q_INVOKABLE QVariantMap escolher(const QString& tipo) const;
    // The receipt the counter offers first: "termica" or "a4" (comprovante_modo_padrao).
    Q_INVOKABLE QString modo() const;
};

} // namespace pdv
