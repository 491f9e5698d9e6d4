// The interface's picture provider "produto": image://produto/<id>?hash=<digest> gives the stored
// picture of product <id>, fetched through the stock controller, decoded and scaled down to
// the requested size. Reentrant; decoded pictures are kept by digest so a terminal does not
// fetch the same picture twice.
#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

#include <atomic>

namespace pdv {

class EstoqueController;

class ProductImageProvider : public QQuickImageProvider {
public:
    ProductImageProvider();

    void set_controller(EstoqueController* controller) { _controller.store(controller); }

    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    std::atomic<EstoqueController*> _controller{nullptr};
    QMutex cache_lock_;
    QCache<QString, QImage> cache_; // digest -> decoded picture; cost in kilobytes
};

// The web search's thumbnails: image://miniatura/<search>/<index> names a thumbnail of the last
// search's results, fetched through the checked download client (never by the interface
// straight from the address) and scaled to the requested size.
class ThumbnailImageProvider : public QQuickImageProvider {
public:
    ThumbnailImageProvider();

    void set_controller(EstoqueController* controller) { _controller.store(controller); }

    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    std::atomic<EstoqueController*> _controller{nullptr};
};

} // namespace pdv
