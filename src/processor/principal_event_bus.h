// The principal station's local event bus: after every committed write the request processor
// emits eventoLocal(event name, payload JSON text) here, on its own thread; the interface
// receives it on the GUI thread (queued delivery).
#pragma once

#include <QObject>
#include <QString>

namespace pdv {

class PrincipalEventBus : public QObject {
    Q_OBJECT
public:
    explicit PrincipalEventBus(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void eventoLocal(const QString& evento, const QString& payload);
};

} // namespace pdv
