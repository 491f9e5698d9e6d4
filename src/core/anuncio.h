// How a principal station's own write reaches its terminals: the same event a request processor
// write announces ("ESTOQUE_ATUALIZADO", "CAIXA_ALTERADO", …). Set once at start-up on the
// principal station (main.cpp) and empty elsewhere; the function queues the event for a worker
// thread and returns at once, so a slow terminal never holds the caller. Events go out in the
// order announced.
#pragma once

#include "core/json.h"

#include <functional>
#include <string>

namespace pdv {

using AnunciarFn = std::function<void(const std::string& evento, const Json& payload)>;

} // namespace pdv
