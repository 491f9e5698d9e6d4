// Paints the application's own artwork and writes it into the given folder:
// icon.ico (window icon) and icon_ruvarudozav.png (fallback logo of the A4 receipt).
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A rounded teal tile with a white receipt slip whose lower edge is torn, three lines of text
// on it and an amber coin with a currency sign resting on its corner.
QImage paint_mark(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient bg(0, 0, 256, 256);
    bg.setColorAt(0.0, QColor(0x14, 0x8f, 0x8a));
    bg.setColorAt(1.0, QColor(0x0b, 0x4f, 0x6c));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

    QPainterPath slip;
    slip.moveTo(70, 40);
    slip.lineTo(186, 40);
    slip.lineTo(186, 206);
    const int teeth = 6;
    const double step = 116.0 / teeth;
    for (int i = 0; i < teeth; ++i) {
        const double x = 186 - i * step;
        slip.lineTo(x - step / 2, 196);
        slip.lineTo(x - step, 206);
    }
    slip.closeSubpath();
    p.setBrush(QColor(0xfa, 0xfa, 0xf5));
    p.drawPath(slip);

    p.setBrush(QColor(0x0b, 0x4f, 0x6c));
    p.drawRoundedRect(QRectF(88, 66, 80, 12), 6, 6);
    p.setBrush(QColor(0x9a, 0xb8, 0xc4));
    p.drawRoundedRect(QRectF(88, 98, 64, 10), 5, 5);
    p.drawRoundedRect(QRectF(88, 124, 72, 10), 5, 5);
    p.drawRoundedRect(QRectF(88, 150, 48, 10), 5, 5);

    p.setBrush(QColor(0xf2, 0xa9, 0x1c));
    p.setPen(QPen(QColor(0xfa, 0xfa, 0xf5), 8));
    p.drawEllipse(QPointF(182, 182), 36, 36);
    // A currency sign: an S crossed by a short upright stroke.
    QPainterPath sign;
    sign.moveTo(195, 169);
    sign.cubicTo(189, 161, 169, 161, 169, 173);
    sign.cubicTo(169, 184, 195, 180, 195, 192);
    sign.cubicTo(195, 204, 175, 205, 168, 195);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xfa, 0xfa, 0xf5), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(sign);
    p.drawLine(QPointF(182, 156), QPointF(182, 208));
    p.end();
    return img;
}

bool save(const QImage& img, const QString& path, const char* format)
{
    QImageWriter w(path, format);
    if (w.write(img))
        return true;
    std::fprintf(stderr, "make_assets: %s: %s\n", qPrintable(path), qPrintable(w.errorString()));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_assets OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path()))
        return 1;
    const bool ok = save(paint_mark(128), out.filePath("icon.ico"), "ico")
                    && save(paint_mark(512), out.filePath("icon_ruvarudozav.png"), "png");
    return ok ? 0 : 1;
}
