// What the settings controller uses of the principal station's station server, handed over at
// start-up as plain functions so this module needs none of the server's headers: the settings
// copy the request processor reports, the announcement to the terminals, and the queue of the
// principal station's own requests.
#pragma once

#include "core/json.h"

#include <QVariantMap>
#include <cstddef>
#include <functional>
#include <string>

namespace pdv {

struct EstacaoPrincipal {
    // Replaces one entry of the server's settings copy.
    std::function<void(const std::string& key, const Json& value)> update_settings;
    // Sends {event, payload} to every terminal connected over TCP; each terminal's write is bounded
    // by the broadcaster's send time-out. Called off the GUI thread.
    std::function<void(const std::string& event, const Json& payload)> broadcast;
    // Queues a request under "PRINCIPAL_UI" without a reply function; returns its id.
    std::function<std::string(const std::string& action, const Json& payload)> push_local;
    // Terminals connected right now, over TCP or recently over UDP (a restore waits until there
    // are none).
    std::function<std::size_t()> terminais_conectados;
    // The request processor answers every request with the message, after the one in progress,
    // until `retomar_processador`: nothing it runs writes the file meanwhile (a restore).
    std::function<void(const std::string& motivo)> pausar_processador;
    std::function<void()> retomar_processador;

    bool valid() const { return update_settings && broadcast && push_local; }
};

// The user signed in on this process (keys id, nome, usuario, funcao, acessos; empty when none).
using UsuarioLogadoFn = std::function<QVariantMap()>;

} // namespace pdv
