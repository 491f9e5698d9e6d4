// The counter's input line: an optional quantity before "x" or "*" ("3x coca", "2,5 * arroz"),
// then a barcode or part of a name.
#pragma once

#include <QString>
#include <utility>

namespace pdv {

// (quantity, term): the quantity is 1.0 and the term the whole trimmed input when there is no
// prefix, nothing follows it, or it does not read as a number (at most one decimal point, the
// comma counting as one). Only one prefix is taken; no sign is accepted.
std::pair<double, QString> processar_termo(const QString& termo);

} // namespace pdv
