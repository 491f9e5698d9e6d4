// How people's words are compared in searches: names folded for case and accents as a
// Portuguese reader expects ("Açúcar" and "acucar" are one word), and a CPF by its digits
// ("123.456.789-09" and "12345678909" are one CPF). The database registers both on every
// connection as the SQL functions dobra(x) and cpf_chave(x).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace pdv {

// Lower-cased, without accents or other combining marks, compatibility forms decomposed
// ("ª" as "a"). LIKE's '%', '_' and '\' pass unchanged, so a folded pattern keeps its escapes.
QString dobrar_texto(const QString& texto);
// The same over UTF-8 text; ASCII and Latin-1 letters take a fast path.
std::string dobrar_utf8(std::string_view texto);

// What two CPFs are compared by: the digits as typed, in order; a text without digits by
// itself, trimmed; empty for a blank one (which matches nobody).
QString cpf_chave(const QString& cpf);
std::string cpf_chave_utf8(std::string_view cpf);

// A search term read as an amount, as people type one: "24,90", "24.90", "R$ 1.234,50", "24";
// nullopt when it is no amount (then a search compares it as text only).
std::optional<double> valor_de_busca(const QString& termo);

} // namespace pdv
