// The counter's view of the cash-session lock file caixa_lock.json (written by the request
// processor, beside the database in the application data folder): read it and delete it.
#pragma once

#include "core/json.h"

#include <optional>

namespace pdv::caixa_lock {

// The parsed JSON, or none: no file, or an unreadable or invalid one ("[CASH_LOCK] Falha ao
// ler lock: ..."). Never throws.
std::optional<Json> read();
// Removes the file when present ("[CASH_LOCK] Falha ao apagar lock: ..."). Never throws.
void remove();

} // namespace pdv::caixa_lock
