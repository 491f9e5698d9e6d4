// Process-wide holder of the user signed in through the local sign-in (one record or nothing).
#pragma once

#include <QVariantMap>

namespace pdv {

class Session {
public:
    Session() = delete;

    // Holds `dados_usuario` whole (an empty map means nothing) and writes
    // "[SESSION] Iniciada para: <nome>" ("Desconhecido" when the record is empty).
    static void iniciar(const QVariantMap& dados_usuario);
    // Holds nothing and writes "[SESSION] Encerrada.".
    static void encerrar();

    static QVariantMap get_usuario();
    static QVariantMap get();

    // Read and write accessors; the write accessor prints nothing.
    static QVariantMap dados();
    static void dados(const QVariantMap& dados_usuario);
};

} // namespace pdv
