// Helpers shared by the history controller's source files.
#pragma once

#include "database/connection.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace pdv::historico {

// A number, or a text holding one; anything else (null included) throws, naming the field.
double real_de(const QVariant& v, const char* campo);
double real_de(const Value& v, const char* campo);
// Text of a column; null gives the empty text.
QString texto_de(const Value& v);
QVariant variante(const Value& v);
// Both period dates converted; false with the reason when a given date is not a date.
bool converter_periodo(const QString& ini_br, const QString& fim_br, QString& ini, QString& fim, QString& erro);
// The shop name of the settings, read fresh ("Zelvorin PDV" when absent).
QString nome_loja();
// Runs f later on the GUI thread (f checks there that its controller still exists: a QPointer
// taken on the GUI thread, copied but never read on the client's thread).
void no_gui(std::function<void()> f);

} // namespace pdv::historico
