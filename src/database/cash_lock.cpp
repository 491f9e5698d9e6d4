/*
 * Keeps one small JSON record on disk, with write, read, remove and exists all asking _path for
 * its location on each call. Problems are logged to the console instead of being returned, so a
 * caller of write or remove can't tell from the call whether it worked.
 */
#include "database/cash_lock.h"

#include "core/console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace pdv::cash_lock {

QString _path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        return QString::fromLatin1(_LOCK_FILENAME);
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    return QDir(folder).filePath(QString::fromLatin1(_LOCK_FILENAME));
}

void write(long long sessao_id, long long operador_id, const std::string& operador_nome, const QDateTime& now)
{
    try {
        Json record = Json::object();
        record["sessao_id"] = sessao_id;
        record["operador_id"] = operador_id;
        record["operador_nome"] = operador_nome;
        record["timestamp"] = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
        const std::string text = json_dump(record);

        // QSaveFile writes to a temporary file and replaces the real one at commit, so returning
        // before commit leaves the old record in place.
        QSaveFile file(_path());
        if (!file.open(QIODevice::WriteOnly)) {
            console_out("[CASH_LOCK] Falha ao gravar lock: " + file.errorString().toStdString());
            return;
        }
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            // The message is taken before cancelWriting, which may change the file's error state.
            const QString err = file.errorString();
            file.cancelWriting();
            console_out("[CASH_LOCK] Falha ao gravar lock: " + err.toStdString());
            return;
        }
        if (!file.commit())
            console_out("[CASH_LOCK] Falha ao gravar lock: " + file.errorString().toStdString());
    } catch (const std::exception& e) {
        console_out(std::string("[CASH_LOCK] Falha ao gravar lock: ") + e.what());
    }
}

std::optional<Json> read()
{
    try {
        const QString path = _path();
        // Having no file is a normal state, so it isn't logged.
        if (!QFileInfo::exists(path))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            console_out("[CASH_LOCK] Falha ao ler lock: " + file.errorString().toStdString());
            return std::nullopt;
        }
        const QByteArray bytes = file.readAll();
        // readAll reports no failure itself; it just returns fewer bytes or none, so the error
        // state must be checked before parsing.
        if (file.error() != QFileDevice::NoError) {
            console_out("[CASH_LOCK] Falha ao ler lock: " + file.errorString().toStdString());
            return std::nullopt;
        }
        Json value;
        std::string err;
        if (!json_try_parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), value, &err)) {
            console_out("[CASH_LOCK] Falha ao ler lock: " + err);
            return std::nullopt;
        }
        // Valid JSON of any kind is returned, even a list or null, so the caller must check for an
        // object and its fields.
        return value;
    } catch (const std::exception& e) {
        console_out(std::string("[CASH_LOCK] Falha ao ler lock: ") + e.what());
        return std::nullopt;
    }
}

void remove()
{
    try {
        const QString path = _path();
        const QFileInfo info(path);
        // exists() follows links and is false for one whose target is gone; the isSymLink test
        // lets such a link be removed too.
        if (!info.exists() && !info.isSymLink())
            return;
        // QFile::remove doesn't delete folders, so a folder at this path is reported and left
        // alone.
        if (info.isDir()) {
            console_out("[CASH_LOCK] Falha ao apagar lock: " + path.toStdString() + " é uma pasta");
            return;
        }
        QFile file(path);
        if (!file.remove())
            console_out("[CASH_LOCK] Falha ao apagar lock: " + file.errorString().toStdString());
    } catch (const std::exception& e) {
        console_out(std::string("[CASH_LOCK] Falha ao apagar lock: ") + e.what());
    }
}

bool exists()
{
    return QFileInfo::exists(_path());
}

} // namespace pdv::cash_lock
