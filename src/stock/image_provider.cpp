/*
 * Serves pictures to the QML interface through two providers that both go through the stock
 * controller, held as an atomic pointer they do not own. One reads a product's stored bytes and
 * keeps decoded copies in a cache guarded by a mutex. The other turns an id into a web address,
 * downloads it and decodes it within the pixel budget, with no cache. Failures give a null image
 * and a size of 0 x 0.
 */
#include "stock/image_provider.h"

#include "core/console.h"
#include "stock/estoque_controller.h"
#include "stock/image_helper.h"
#include "stock/image_search.h"

#include <QMutexLocker>
#include <QUrlQuery>

#include <algorithm>

namespace pdv {

ProductImageProvider::ProductImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
    // Costs are in kilobytes: a 600 x 600 picture at 4 bytes a pixel costs 1406, so about 23 of
    // them fit.
    cache_.setMaxCost(32 * 1024); // about 32 MB of decoded pictures
}

QImage ProductImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size)
{
    auto vazio = [size] {
        if (size)
            *size = QSize(0, 0);
        return QImage();
    };
    // The id ends at the first '?' or '&': "12?hash=..." and "12&x=1" both give product 12.
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    QString parte = q >= 0 ? id.left(q) : id;
    const qsizetype a = parte.indexOf(QLatin1Char('&'));
    if (a >= 0)
        parte = parte.left(a);
    bool ok = false;
    const int produto_id = parte.trimmed().toInt(&ok, 10);
    if (!ok) {
        console_out(QStringLiteral("[IMAGE_PROVIDER] ID inválido: '") + id + QLatin1Char('\''));
        return vazio();
    }
    EstoqueController* controller = _controller.load();
    if (!controller) {
        console_out("[IMAGE_PROVIDER] Controller não injetado.");
        return vazio();
    }

    // The digest in the query names the picture's content: a decoded copy can be reused.
    QString hash;
    if (q >= 0)
        hash = QUrlQuery(id.mid(q + 1)).queryItemValue(QStringLiteral("hash"));
    QImage img;
    bool cached = false;
    if (hash.size() == 64) {
        QMutexLocker l(&cache_lock_);
        if (QImage* c = cache_.object(QString::number(produto_id) + QLatin1Char(':') + hash)) {
            // Copied under the lock, because an insert from another thread may evict and delete
            // the cached object.
            img = *c;
            cached = true;
        }
    }
    if (!cached) {
        const std::optional<QByteArray> bytes = controller->obter_imagem_bytes(produto_id);
        if (!bytes || bytes->isEmpty())
            return vazio();
        if (!img.loadFromData(*bytes) || img.isNull()) {
            console_out(QStringLiteral("[IMAGE_PROVIDER] Falha ao decodificar imagem do produto %1").arg(produto_id));
            return vazio();
        }
        if (hash.size() == 64) {
            QMutexLocker l(&cache_lock_);
            const int cost = std::max<qsizetype>(1, img.sizeInBytes() / 1024);
            // The cache owns the new object and may delete it at once if it costs too much, so
            // `img` stays a separate copy. It is stored unscaled to serve later requests of other
            // sizes.
            cache_.insert(QString::number(produto_id) + QLatin1Char(':') + hash, new QImage(img), cost);
        }
    }
    if (size)
        *size = img.size();
    if (requested_size.width() > 0 && requested_size.height() > 0
        && (img.width() > requested_size.width() || img.height() > requested_size.height()))
        img = img.scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

// Forced asynchronous loading keeps requestImage off the interface thread, which the blocking
// download would otherwise freeze.
ThumbnailImageProvider::ThumbnailImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQuickImageProvider::ForceAsynchronousImageLoading)
{
}

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size)
{
    if (size)
        *size = QSize(0, 0);
    EstoqueController* controller = _controller.load();
    if (!controller)
        return QImage();
    const QString url = controller->miniatura_url(id);
    if (url.isEmpty())
        return QImage();
    const std::optional<QByteArray> bytes = download_image(url, controller->image_search_options());
    if (!bytes)
        return QImage();
    // The fit takes effect above 4 million declared pixels; smaller pictures arrive whole and are
    // shrunk below.
    std::optional<QImage> img =
        decode_within_budget(*bytes, requested_size.isValid() ? requested_size : QSize(300, 300));
    if (!img)
        return QImage();
    if (size)
        *size = img->size();
    if (requested_size.width() > 0 && requested_size.height() > 0
        && (img->width() > requested_size.width() || img->height() > requested_size.height()))
        return img->scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return *img;
}

} // namespace pdv
