// The cash-session lock file caixa_lock.json in the application data folder: which session was
// opened (or reopened) through the request processor, by whom, and when the file was written.
// Free operations over one path; nothing is kept between calls. Writes are atomic. The request
// processor writes it; the counter reads it at start to offer the recovery of an open session.
#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

namespace pdv::cash_lock {

inline constexpr const char* _LOCK_FILENAME = "caixa_lock.json";

// Full path of the file; creates the application data folder when nothing exists at its path
// (a failure to create it is ignored). The bare file name when the location is unknown.
QString _path();

// Replaces the file with {sessao_id, operador_id, operador_nome, timestamp} on one ASCII line.
// operador_id 0 means no operator; `now` is the local time written as "YYYY-MM-DDTHH:MM:SS".
// A failure logs "[CASH_LOCK] Falha ao gravar lock: ..." and leaves the previous file as it was.
void write(long long sessao_id, long long operador_id, const std::string& operador_nome,
    const QDateTime& now = QDateTime::currentDateTime());

// The parsed JSON value, or none: no file (silently), or an unreadable, non-UTF-8 or non-JSON
// file ("[CASH_LOCK] Falha ao ler lock: ..."). Never throws.
std::optional<Json> read();

// Removes the file when something exists at its path; a failure logs
// "[CASH_LOCK] Falha ao apagar lock: ...". Never throws.
void remove();

// Whether something exists at the file's path.
bool exists();

} // namespace pdv::cash_lock
