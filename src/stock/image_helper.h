// Product picture normalisation: opaque on white, at most 600 x 600, JPEG within 30 KB when the
// quality ladder allows, paired with the SHA-256 of the JPEG bytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <optional>

namespace pdv {

inline constexpr int MAX_DIMENSION = 600;
inline constexpr int TARGET_BYTES = 30720;
inline constexpr int JPEG_QUALITY_INITIAL = 85;
inline constexpr int JPEG_QUALITY_MIN = 60;

// A normalised picture: the JPEG bytes and their lower-case hexadecimal SHA-256.
struct NormalizedImage {
    QByteArray bytes;
    QString hash;
};

// Largest picture decoded, in pixels as its header declares them: a phone's 48 MP photo passes.
inline constexpr qint64 MAX_DECODE_PIXELS = 64LL * 1000 * 1000;

// Decodes the picture `reader` reads, scaled down to fit `fit` inside the decoder where the format
// allows it (JPEG), so a large photo never needs its full size in memory; nullopt when it cannot
// be read or declares more than MAX_DECODE_PIXELS.
std::optional<QImage> decode_within_budget(QImageReader& reader, const QSize& fit);
std::optional<QImage> decode_within_budget(const QByteArray& data, const QSize& fit);

// Loads a picture file (format detected from its content); nullopt when it cannot be loaded.
std::optional<NormalizedImage> process_image(const QString& file_path);
// Same for a picture held in memory.
std::optional<NormalizedImage> process_image_bytes(const QByteArray& data);
// The shared pipeline for a loaded, non-null image.
NormalizedImage _process_qimage(const QImage& img);
// JPEG bytes of `img` at `quality` (empty when the writer wrote nothing).
QByteArray _encode_jpeg(const QImage& img, int quality);
// SHA-256 of `data`, 64 lower-case hexadecimal characters.
QString hash_bytes(const QByteArray& data);

} // namespace pdv
