/*
 * Turns a picture from a file or from memory into a small JPEG and its digest. Both entry points
 * decode through decode_within_budget, which judges the header before it spends memory on pixels,
 * and then hand the image to _process_qimage. That step flattens, shrinks and encodes, in that
 * order. Nothing is shared between calls.
 */
#include "stock/image_helper.h"

#include "core/console.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QPainter>

namespace pdv {

std::optional<QImage> decode_within_budget(QImageReader& reader, const QSize& fit)
{
    // Must come before size(), which already picks the format handler.
    reader.setDecideFormatFromContent(true);
    const QSize declared = reader.size(); // from the header, nothing decoded yet
    if (declared.isValid() && qint64(declared.width()) * declared.height() > MAX_DECODE_PIXELS)
        return std::nullopt;
    // Pictures above a few megapixels are decoded straight to the size they are kept at.
    constexpr qint64 kScaledAbove = 4LL * 1000 * 1000;
    // An 8000 x 6000 photo (48 million pixels) fitted to 600 x 600 is read at 600 x 450, while a
    // 2000 x 1500 one (3 million) is read whole and left for the caller to shrink.
    if (declared.isValid() && fit.isValid() && qint64(declared.width()) * declared.height() > kScaledAbove
        && (declared.width() > fit.width() || declared.height() > fit.height()))
        reader.setScaledSize(declared.scaled(fit, Qt::KeepAspectRatio));
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return std::nullopt;
    return img;
}

std::optional<QImage> decode_within_budget(const QByteArray& data, const QSize& fit)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decode_within_budget(reader, fit);
}

std::optional<NormalizedImage> process_image(const QString& file_path)
{
    QImageReader reader(file_path);
    const std::optional<QImage> img = decode_within_budget(reader, QSize(MAX_DIMENSION, MAX_DIMENSION));
    if (!img) {
        console_out(QStringLiteral("[IMAGE_HELPER] Falha ao carregar imagem: ") + file_path);
        return std::nullopt;
    }
    return _process_qimage(*img);
}

std::optional<NormalizedImage> process_image_bytes(const QByteArray& data)
{
    const std::optional<QImage> img = decode_within_budget(data, QSize(MAX_DIMENSION, MAX_DIMENSION));
    if (!img) {
        console_out("[IMAGE_HELPER] Falha ao carregar imagem dos bytes recebidos.");
        return std::nullopt;
    }
    return _process_qimage(*img);
}

NormalizedImage _process_qimage(const QImage& source)
{
    QImage img = source;
    // JPEG stores no transparency, so see-through pixels are blended over white first.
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
    // Tries 85, 80, 75, 70, 65 and 60, each time from the same pixels so losses do not add up. If
    // even 60 is over TARGET_BYTES, that last result is kept.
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
    // 32 digest bytes become 64 characters, the length ProductImageProvider requires before it
    // uses its cache.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace pdv
