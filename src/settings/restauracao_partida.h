// At start, before anything opens the database file: a file SQLite cannot read at all (not a
// database, a damaged header) is said in a message that offers a restore from a backup copy,
// instead of the start-up stopping on it.
#pragma once

#include <QString>

namespace pdv {

// True when the start may go on: the file is readable (or absent), or it was restored from a
// chosen copy. False when the user chose to leave.
bool oferecer_restauracao_na_partida(const QString& db_path);

} // namespace pdv
