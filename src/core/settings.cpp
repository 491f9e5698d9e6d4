#include "core/settings.h"

#include "core/console.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pdv {

std::unique_ptr<QSettings> open_settings(const QString& organization, const QString& application)
{
    return std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, organization, application);
}

bool settings_bool(const QSettings& s, const QString& key, bool default_value)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return default_value;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return v.toString().trimmed().toLower() == "true";
}

void set_settings_bool(QSettings& s, const QString& key, bool value)
{
    s.setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

#ifdef Q_OS_UNIX
namespace {

// Group and others lose every right; the owner's stay as they are.
bool owner_only(const QString& path) noexcept
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0)
        return false;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 07077) == 0)
        return true;
    return ::chmod(native.constData(), mode & S_IRWXU) == 0;
}

} // namespace
#endif

bool restrict_to_owner(const QString& path) noexcept
{
#ifdef Q_OS_UNIX
    return owner_only(path);
#else
    Q_UNUSED(path);
    return true;
#endif
}

bool create_owner_only_file(const QString& path) noexcept
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
#else
    Q_UNUSED(path);
    return true;
#endif
}

void restrict_settings_to_owner(const QSettings& s) noexcept
{
#ifdef Q_OS_UNIX
    try {
        const QString file = QFileInfo(s.fileName()).absoluteFilePath();
        const QString folder = QFileInfo(file).absolutePath();
        bool ok = QDir().mkpath(folder);
        // Only the store's own folder (named after the organisation), never a shared one such as
        // a system's preferences folder.
        if (QFileInfo(folder).fileName() == s.organizationName())
            ok = restrict_to_owner(folder) && ok;
        ok = create_owner_only_file(file) && restrict_to_owner(file) && ok;
        if (!ok)
            console_out(QStringLiteral("[SEGURANÇA] ⚠️ Não foi possível restringir ao dono o acesso a ")
                        + QDir::toNativeSeparators(file));
    } catch (...) {
    }
#else
    Q_UNUSED(s); // the registry, or a file under the user's own profile folder
#endif
}

} // namespace pdv
