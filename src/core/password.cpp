/*
 * Brings logins and passwords to one form and digests passwords; hash_senha does not trim, so the
 * caller must apply normalizar_senha first where that form is wanted.
 */
#include "core/password.h"

#include <QCryptographicHash>

namespace pdv {

QString normalizar_login_local(const QString& login)
{
    QString out = login.trimmed().toLower();
    out.remove(QLatin1Char(' '));
    return out;
}

QString normalizar_senha(const QString& senha)
{
    return senha.trimmed();
}

QString hash_senha(const QString& senha)
{
    const QByteArray digest = QCryptographicHash::hash(senha.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

bool is_hash_senha(const QString& valor)
{
    if (valor.size() != 64)
        return false;
    // Upper-case hex digits are refused, as toHex() in hash_senha yields lower case.
    for (const QChar c : valor) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace pdv
