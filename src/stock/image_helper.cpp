#include "stock/image_helper.h"

#include "core/console.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QPainter>

namespace pdv {

std::optional<NormalizedImage> process_image(const QString& file_path)
{
    QImage img;
    if (!img.load(file_path) || img.isNull()) {
        console_out(QStringLiteral("[IMAGE_HELPER] Falha ao carregar imagem: ") + file_path);
        return std::nullopt;
    }
    return _process_qimage(img);
}

std::optional<NormalizedImage> process_image_bytes(const QByteArray& data)
{
    QImage img;
    if (!img.loadFromData(data) || img.isNull()) {
        console_out("[IMAGE_HELPER] Falha ao carregar imagem dos bytes recebidos.");
        return std::nullopt;
    }
    return _process_qimage(img);
}

NormalizedImage _process_qimage(const QImage& source)
{
    QImage img = source;
    if (img.hasAlphaChannel()) {
        QImage flat(img.size(), QImage::Format_RGB32);
        flat.fill(QColor("white"));
        QPainter painter(&flat);
        painter.drawImage(0, 0, img);
        painter.end();
        img = flat;
    }
    if (img.width() > MAX_DIMENSION || img.height() > MAX_DIMENSION)
        img = img.scaled(MAX_DIMENSION, MAX_DIMENSION, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QByteArray bytes;
    for (int quality = JPEG_QUALITY_INITIAL; quality >= JPEG_QUALITY_MIN; quality -= 5) {
        bytes = _encode_jpeg(img, quality);
        if (bytes.size() <= TARGET_BYTES)
            break;
    }
    return NormalizedImage{bytes, hash_bytes(bytes)};
}

QByteArray _encode_jpeg(const QImage& img, int quality)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", quality);
    QByteArray out = buffer.data();
    buffer.close();
    return out;
}

QString hash_bytes(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace pdv
