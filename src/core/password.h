// Login normalisation and password digest shared by every sign-in path and user form.
#pragma once

#include <QString>

namespace pdv {

// Login as every sign-in path and user form takes it: trimmed, lower-cased, every inner space (U+0020)
// removed; other characters stay.
QString normalizar_login_local(const QString& login);

// Password as every sign-in and user form takes it: trimmed (Unicode blanks included).
QString normalizar_senha(const QString& senha);

// The shortest password any form accepts (the first administrator's and every user's), counted
// after normalizar_senha.
inline constexpr int kSenhaMinima = 4;

// Lower-case hexadecimal SHA-256 (64 characters) of the UTF-8 bytes of `senha`, taken as given.
QString hash_senha(const QString& senha);

// True when `valor` is a stored digest: exactly 64 characters of [0-9a-f].
bool is_hash_senha(const QString& valor);

} // namespace pdv
