// Company logo: a checked copy of a chosen picture in the logo folder, named logo.<extension>.
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace pdv {
namespace {

// True when `caminho` is a file directly inside `pasta` (both resolved through links).
bool dentro_da_pasta(const QString& caminho, const QString& pasta)
{
    const QFileInfo arquivo(caminho);
    // canonicalPath() is empty for a folder that does not exist, and an empty result must never
    // count as a match, hence the isEmpty() test. The parent folder has to be equal, so a file in
    // a subfolder of the logo folder is refused too.
    const QString dir = QDir(pasta).canonicalPath();
    return arquivo.isFile() && !dir.isEmpty() && arquivo.canonicalPath() == dir;
}

// Gives `destino` the times of `origem`.
void copiar_datas(const QString& origem, const QString& destino)
{
    const QFileInfo info(origem);
    QFile f(destino);
    // ReadWrite opens the copy without truncating it, and setFileTime needs an open file. When the
    // open fails the copy simply keeps its own times.
    if (!f.open(QIODevice::ReadWrite))
        return;
    f.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    f.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    f.close();
}

} // namespace

QString SettingsController::pasta_logo() const
{
    // Only builds the path, without creating the folder: with no override, a database at
    // /dados/loja.db gives /dados/logo_empresa.
    const QString base =
        options_.pasta_dados.isEmpty() ? QFileInfo(db_->get_db_path()).absolutePath() : options_.pasta_dados;
    return QDir(base).filePath(QStringLiteral("logo_empresa"));
}

QString SettingsController::caminho_logo_empresa()
{
    return settings_->logo_empresa_path();
}

bool SettingsController::definir_logo_empresa(const QString& url_arquivo)
{
    // Becomes true only as the last step. The returns below leave just the lambda, so each early
    // exit makes the method answer false.
    bool ok = false;
    guarded("[SETTINGS] Erro ao definir logo: ", [&] {
        if (url_arquivo.isEmpty())
            return;
        const QString origem =
            url_arquivo.startsWith(QStringLiteral("file://")) ? QUrl(url_arquivo).toLocalFile() : url_arquivo;
        if (!QFileInfo::exists(origem)) {
            console_out(QStringLiteral("[SETTINGS] Logo não existe: ") + origem);
            return;
        }
        const QString pasta = pasta_logo();
        if (!QDir().mkpath(pasta)) {
            console_out(QStringLiteral("[SETTINGS] Erro ao criar a pasta do logo: ") + pasta);
            return;
        }
        // suffix() is what follows the last dot, so "Marca.Final.JPG" is stored as logo.jpg. The
        // png fallback only supplies a name; whether the file is a picture is decided from its
        // content further down.
        QString extensao = QFileInfo(origem).suffix().toLower();
        if (extensao.isEmpty())
            extensao = QStringLiteral("png");
        const QString destino = QDir(pasta).filePath(QStringLiteral("logo.") + extensao);

        // The new copy is made under a temporary name, checked as a picture and renamed over the
        // destination: a failure leaves the previous logo as it was, also when the chosen file is
        // the stored copy itself.
        const QString temporario = QDir(pasta).filePath(
            QStringLiteral(".logo_") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp"));
        // QFile::copy refuses to overwrite an existing file, which the unique temporary name
        // avoids. The remove() on failure clears whatever a broken copy left behind.
        QFile fonte(origem);
        if (!fonte.copy(temporario)) {
            console_out(QStringLiteral("[SETTINGS] Erro ao copiar logo: ") + fonte.errorString());
            QFile::remove(temporario);
            return;
        }
        QImageReader leitor(temporario);
        // The temporary name ends in .tmp and says nothing about the format, so the reader has to
        // look at the bytes. read() then decodes the picture instead of only recognising its
        // header.
        leitor.setDecideFormatFromContent(true);
        if (leitor.read().isNull()) {
            QFile::remove(temporario);
            console_out(QStringLiteral("[SETTINGS] Erro ao copiar logo: o arquivo não é uma imagem válida (") + origem
                        + QStringLiteral(")."));
            return;
        }
        copiar_datas(origem, temporario);
        std::error_code ec;
        // std::filesystem::rename replaces an existing destination, where QFile::rename would
        // refuse. The temporary file sits in the same folder, so the rename does not have to cross
        // file systems.
        std::filesystem::rename(temporario.toStdString(), destino.toStdString(), ec);
        if (ec) {
            QFile::remove(temporario);
            console_out(QStringLiteral("[SETTINGS] Erro ao copiar logo: ") + QString::fromStdString(ec.message()));
            return;
        }

        // Must be read before the setting is overwritten below. Going from logo.png to logo.jpg
        // leaves the old logo.png to be deleted here; with an unchanged name the rename has
        // already replaced it, and deleting it would remove the new logo.
        const QString anterior = caminho_logo_empresa();
        if (!anterior.isEmpty() && QFileInfo(anterior).absoluteFilePath() != QFileInfo(destino).absoluteFilePath()
            && dentro_da_pasta(anterior, pasta))
            QFile::remove(anterior);

        settings_->write_text(MainSettings::kLogoEmpresaPath, destino);
        emit logoEmpresaAlterada(destino);
        ok = true;
    });
    return ok;
}

bool SettingsController::remover_logo_empresa()
{
    // The answer is true even when the file could not be deleted or was left in place; those cases
    // only reach the console.
    guarded("[SETTINGS] Erro ao remover logo: ", [&] {
        const QString caminho = caminho_logo_empresa();
        if (!caminho.isEmpty() && QFileInfo(caminho).isFile()) {
            // Only the system's own copy is ever deleted; a file elsewhere is left in place.
            if (dentro_da_pasta(caminho, pasta_logo())) {
                QFile f(caminho);
                if (!f.remove())
                    console_out(QStringLiteral("[SETTINGS] Erro ao deletar logo: ") + f.errorString());
            } else {
                console_out(QStringLiteral("[SETTINGS] Logo fora da pasta do sistema mantido no disco: ") + caminho);
            }
        }
    });
    // Guarded apart from the deletion, so that trouble with the file does not keep the stored path
    // from being cleared and the screens from being told.
    guarded("[SETTINGS] Erro ao remover logo: ", [&] {
        settings_->write_text(MainSettings::kLogoEmpresaPath, QString());
        emit logoEmpresaAlterada(QString());
    });
    return true;
}

} // namespace pdv
