// The company logo: a checked copy under logo.<extension> in the logo folder, replaced without
// losing the previous one, and never a file outside that folder deleted.
#include "settings_fixture.h"

#include "support/console_capture.h"

#include <QImage>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

QByteArray picture(const QString& path, const char* format, QColor cor)
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(cor);
    if (!img.save(path, format))
        qFatal("could not write %s", qPrintable(path));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void write(const QString& path, const QByteArray& b)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestSettingsLogo : public QObject {
    Q_OBJECT

private slots:
    void set_replace_and_remove()
    {
        SettingsFixture f;
        auto c = f.controller();
        const QString pasta = f.path("dados/logo_empresa");
        QSignalSpy spy(c.get(), &SettingsController::logoEmpresaAlterada);

        // Empty argument: nothing at all.
        QVERIFY(!c->definir_logo_empresa(""));
        QVERIFY(!QDir(pasta).exists());
        QCOMPARE(spy.count(), 0);

        // A file URL; the copy keeps the bytes and the modification time.
        const QByteArray png = picture(f.path("marca.png"), "PNG", Qt::red);
        const QDateTime antiga = QDateTime::currentDateTime().addDays(-3);
        {
            QFile src(f.path("marca.png"));
            QVERIFY(src.open(QIODevice::ReadWrite));
            QVERIFY(src.setFileTime(antiga, QFileDevice::FileModificationTime));
        }
        QVERIFY(c->definir_logo_empresa(QUrl::fromLocalFile(f.path("marca.png")).toString()));
        const QString logo_png = pasta + "/logo.png";
        QCOMPARE(c->caminho_logo_empresa(), logo_png);
        QCOMPARE(bytes(logo_png), png);
        QCOMPARE(QFileInfo(logo_png).lastModified().toSecsSinceEpoch(), antiga.toSecsSinceEpoch());
        QCOMPARE(spy.last().at(0).toString(), logo_png);

        // Upper-case .JPG from a plain path: logo.jpg, and the previous copy goes.
        const QByteArray jpg = picture(f.path("FOTO.JPG"), "JPG", Qt::blue);
        QVERIFY(c->definir_logo_empresa(f.path("FOTO.JPG")));
        QCOMPARE(c->caminho_logo_empresa(), pasta + "/logo.jpg");
        QVERIFY(!QFile::exists(logo_png));
        QCOMPARE(bytes(pasta + "/logo.jpg"), jpg);

        // No extension: logo.png, content unchanged.
        const QByteArray sem = picture(f.path("semext"), "PNG", Qt::green);
        QVERIFY(c->definir_logo_empresa(f.path("semext")));
        QCOMPARE(c->caminho_logo_empresa(), logo_png);
        QCOMPARE(bytes(logo_png), sem);
        QCOMPARE(entries(pasta), QStringList{"logo.png"});

        // The stored copy chosen again: still there, same bytes, announced again.
        const int antes = spy.count();
        QVERIFY(c->definir_logo_empresa(logo_png));
        QCOMPARE(bytes(logo_png), sem);
        QCOMPARE(spy.count(), antes + 1);

        // Removal deletes the copy and clears the setting.
        QVERIFY(c->remover_logo_empresa());
        QVERIFY(!QFile::exists(logo_png));
        QCOMPARE(c->caminho_logo_empresa(), QString());
        QCOMPARE(spy.last().at(0).toString(), QString());
        QVERIFY(c->remover_logo_empresa()); // nothing stored: still true
    }

    // A file that is not a picture, a folder, a missing file: false, the old logo untouched.
    void failed_copy_keeps_old_logo_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("linha");
        QTest::newRow("texto .png") << "texto"
                                    << "[SETTINGS] Erro ao copiar logo: ";
        QTest::newRow("pasta") << "pasta"
                               << "[SETTINGS] Erro ao copiar logo: ";
        QTest::newRow("não existe") << "ausente"
                                    << "[SETTINGS] Logo não existe: ";
        QTest::newRow("outro prefixo") << "prefixo"
                                       << "[SETTINGS] Logo não existe: ";
    }
    void failed_copy_keeps_old_logo()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, linha);
        SettingsFixture f;
        auto c = f.controller();
        const QByteArray png = picture(f.path("marca.png"), "PNG", Qt::red);
        QVERIFY(c->definir_logo_empresa(f.path("marca.png")));
        const QString logo = c->caminho_logo_empresa();
        QString origem;
        if (tipo == "texto") {
            origem = f.path("falso.png");
            write(origem, "isto não é uma imagem");
        } else if (tipo == "pasta") {
            origem = f.path("pasta.png");
            QDir().mkpath(origem);
        } else if (tipo == "ausente") {
            origem = f.path("nada.png");
        } else {
            origem = "http://exemplo/logo.png";
        }
        QSignalSpy spy(c.get(), &SettingsController::logoEmpresaAlterada);
        ConsoleCapture console;
        QVERIFY(!c->definir_logo_empresa(origem));
        QVERIFY(console.text().find(linha.toStdString()) != std::string::npos);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(c->caminho_logo_empresa(), logo);
        QCOMPARE(bytes(logo), png);
        QCOMPARE(entries(f.path("dados/logo_empresa")), QStringList{"logo.png"}); // no temporary left
    }

    // A stored path outside the logo folder (another tool wrote it) is never deleted.
    void file_outside_logo_folder_is_kept()
    {
        SettingsFixture f;
        auto c = f.controller();
        const QByteArray fora = picture(f.path("fora.png"), "PNG", Qt::yellow);
        c->settings().write_text("logo_empresa_path", f.path("fora.png"));
        picture(f.path("nova.png"), "PNG", Qt::red);
        QVERIFY(c->definir_logo_empresa(f.path("nova.png")));
        QCOMPARE(bytes(f.path("fora.png")), fora);

        c->settings().write_text("logo_empresa_path", f.path("fora.png"));
        ConsoleCapture console;
        QVERIFY(c->remover_logo_empresa());
        QCOMPARE(bytes(f.path("fora.png")), fora);
        QCOMPARE(c->caminho_logo_empresa(), QString());
        // The stored path is returned as is, even when its file is gone.
        c->settings().write_text("logo_empresa_path", f.path("sumiu.png"));
        QCOMPARE(c->caminho_logo_empresa(), f.path("sumiu.png"));
    }
};

PDV_TEST_MAIN(TestSettingsLogo)
#include "test_settings_logo.moc"
