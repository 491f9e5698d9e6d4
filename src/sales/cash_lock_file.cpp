/*
 * Reads and deletes the lock file of the cash session, whose path is worked out afresh on each
 * call. Failures are written to the console instead of reaching the caller, so a result of none
 * from read covers both an absent file and an unusable one.
 */
#include "sales/cash_lock_file.h"

#include "core/console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace pdv::caixa_lock {
namespace {

// Same place as the request processor's: the application data folder.
QString caminho()
{
    const QString pasta = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With no data folder known, the bare name is used, which resolves against the working
    // directory.
    if (pasta.isEmpty())
        return QStringLiteral("caixa_lock.json");
    return QDir(pasta).filePath(QStringLiteral("caixa_lock.json"));
}

} // namespace

std::optional<Json> read()
{
    try {
        const QString path = caminho();
        if (!QFileInfo::exists(path))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            console_out("[CASH_LOCK] Falha ao ler lock: " + file.errorString().toStdString());
            return std::nullopt;
        }
        const QByteArray bytes = file.readAll();
        Json value;
        std::string err;
        // The view points into bytes without copying, so bytes must live until parsing ends.
        if (!json_try_parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), value, &err)) {
            console_out("[CASH_LOCK] Falha ao ler lock: " + err);
            return std::nullopt;
        }
        return value;
    } catch (const std::exception& e) {
        console_out(std::string("[CASH_LOCK] Falha ao ler lock: ") + e.what());
        return std::nullopt;
    }
}

void remove()
{
    try {
        const QString path = caminho();
        const QFileInfo info(path);
        // exists() follows links and is false for a dangling one; the isSymLink test lets such a
        // link be deleted too.
        if (!info.exists() && !info.isSymLink())
            return;
        QFile file(path);
        // A directory with this name is reported and left in place.
        if (info.isDir() || !file.remove())
            console_out("[CASH_LOCK] Falha ao apagar lock: " + path.toStdString());
    } catch (const std::exception& e) {
        console_out(std::string("[CASH_LOCK] Falha ao apagar lock: ") + e.what());
    }
}

} // namespace pdv::caixa_lock
