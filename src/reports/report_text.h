// Texts of the reports: money, plain numbers, the spreadsheet forms of amounts, dates.
#pragma once

#include "database/connection.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <string>

namespace pdv::relatorios {

// A sale line's total in SQL (items aliased `iv`) as the counter charged it: the exact value of
// its quantity times its unit price, to the cent half-to-even (arred2); its stored subtotal
// (kept to four decimals, which can turn 7,60499... into a tie) only where either is missing.
inline constexpr const char* kTotalLinhaVenda = "arred2(COALESCE(iv.quantidade * iv.preco_unitario, iv.subtotal))";

// "%Y-%m-%d %H:%M:%S" of a local date-time.
std::string texto_sql(const QDateTime& t);
// "R$ 12.50": two decimals, decimal point, sign after "R$ ". Throws for a null value.
QString dinheiro(const Value& v);
QString dinheiro(double v);
// Two-decimal text without currency ("-5.00").
QString duas_casas(double v);
// A number as the database holds it: an integer as digits, a real in its shortest form with a
// decimal point and at least one decimal (2.5, 3.0).
QString numero_texto(const Value& v);
// A quantity for display, rounded to three decimals: a whole number without decimals, a fraction
// in its shortest form ("5.156", never "5.156000000000001").
QString estoque_texto(const Value& v);
// `v` without the binary noise of sums: its value at twelve significant digits.
double sem_ruido(double v);
// `v` rounded to `casas` decimals, noise removed first (2.675 gives 2.68); -0 gives 0.
double arredondado(double v, int casas);
// Spreadsheet amount or quantity: an integer as digits, a real in its shortest form after the
// noise of sums is removed, with a decimal comma ("25,5", "100,0", "548,1", "1,234", "1e-05").
QString valor_virgula(const Value& v);
QString valor_virgula(double v);
// "%Y-%m-%d" read strictly (one- or two-digit month and day accepted); invalid: nothing.
std::optional<QDate> ler_data_iso(const QString& texto);

} // namespace pdv::relatorios
