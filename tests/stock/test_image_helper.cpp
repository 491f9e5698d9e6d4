// Product picture normalisation: size box, flattening on white, the quality ladder, the digest
// and the refusals of unreadable input.
#include "support/test_support.h"
#include "support/console_capture.h"

#include "stock/image_helper.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

namespace {

// Feeds generated pictures to the picture normaliser and checks the size, the encoding and the
// digest of what comes back. Pictures are built in memory and handed over as encoded bytes, as a
// QImage or as a file, and the resulting JPEG is decoded again, so the checks look at the real
// output. A flat colour and random noise are the two ends of compressibility, which is how the
// first and the last step of the quality ladder are reached.
QByteArray encode(const QImage& img, const char* format)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

// Noise does not compress: its JPEG stays large at every quality.
QImage noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // The generator has no fixed seed, so the pixels differ from run to run and a test may not
    // rely on an exact file size.
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(rng->bounded(256), rng->bounded(256), rng->bounded(256)));
    return img;
}

} // namespace

class TestImageHelper : public QObject {
    Q_OBJECT

private slots:
    void bounded_to_600_box_data()
    {
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        // The longer side becomes 600 and the other keeps the ratio: 1200 x 800 is halved to 600 x
        // 400, and 2000 x 500 times 0.3 gives 600 x 150.
        QTest::newRow("landscape") << QSize(1200, 800) << QSize(600, 400);
        QTest::newRow("portrait") << QSize(800, 1200) << QSize(400, 600);
        QTest::newRow("wide") << QSize(2000, 500) << QSize(600, 150);
        QTest::newRow("just over") << QSize(601, 601) << QSize(600, 600);
        // The limit itself is left alone, and smaller pictures are not enlarged.
        QTest::newRow("exactly 600") << QSize(600, 600) << QSize(600, 600);
        QTest::newRow("small stays") << QSize(100, 80) << QSize(100, 80);
    }

    void bounded_to_600_box()
    {
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        QImage img(in, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        auto r = pdv::process_image_bytes(encode(img, "PNG"));
        QVERIFY(r.has_value());
        QImage back;
        QVERIFY(back.loadFromData(r->bytes, "JPEG"));
        QCOMPARE(back.size(), out);
        // The digest covers the JPEG bytes returned, not the PNG that went in.
        QCOMPARE(r->hash, QString::fromLatin1(QCryptographicHash::hash(r->bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(pdv::hash_bytes(r->bytes), r->hash);
    }

    void transparency_becomes_white()
    {
        QImage img(10, 10, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        img.setPixel(5, 5, qRgba(0, 0, 0, 128));
        auto r = pdv::_process_qimage(img);
        QImage back;
        QVERIFY(back.loadFromData(r.bytes, "JPEG"));
        QVERIFY(!back.hasAlphaChannel());
        // Transparent pixels here are black with alpha 0, so merely dropping the alpha would give
        // a grey value of 0. The bound is 245 and not 255 because JPEG is lossy and the dark pixel
        // at (5, 5) can disturb its surroundings.
        QVERIFY(qGray(back.pixel(0, 0)) > 245);
    }

    void quality_ladder()
    {
        QImage flat(300, 300, QImage::Format_RGB32);
        flat.fill(Qt::blue);
        auto small = pdv::_process_qimage(flat);
        // The same picture at the same quality gives the same bytes, so equality shows which
        // quality was chosen.
        QCOMPARE(small.bytes, pdv::_encode_jpeg(flat, 85)); // fits at the first quality

        const QImage big = noise(600, 600);
        // Guards the next check: if the noise met the target at quality 60, the result would say
        // nothing about the floor.
        QVERIFY(pdv::_encode_jpeg(big, 60).size() > pdv::TARGET_BYTES);
        auto large = pdv::_process_qimage(big);
        QCOMPARE(large.bytes, pdv::_encode_jpeg(big, 60)); // the floor, however large
    }

    void unreadable_input_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("not a picture");
        QTest::newRow("empty") << QByteArray();
    }

    void unreadable_input()
    {
        QFETCH(QByteArray, content);
        const QString path = QDir::temp().absoluteFilePath("pdv-image-helper-test.img");
        {
            // The block closes the file, so its content is on disk before process_image reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        pdv::test::ConsoleCapture cap;
        QVERIFY(!pdv::process_image(path).has_value());
        QVERIFY(!pdv::process_image_bytes(content).has_value());
        QVERIFY(cap.text().find("[IMAGE_HELPER] Falha ao carregar imagem: " + path.toStdString()) != std::string::npos);
        QVERIFY(cap.text().find("[IMAGE_HELPER] Falha ao carregar imagem dos bytes recebidos.") != std::string::npos);
        QFile::remove(path);
    }

    void loads_by_content_whatever_the_suffix()
    {
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(Qt::red);
        const QString path = QDir::temp().absoluteFilePath("pdv-image-helper-png.img");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A PNG under the suffix .img: the name gives no hint, so the format has to be found
            // from the content.
            f.write(encode(img, "PNG"));
        }
        auto r = pdv::process_image(path);
        QVERIFY(r.has_value());
        QFile::remove(path);
    }
};

PDV_TEST_MAIN(TestImageHelper)
#include "test_image_helper.moc"
