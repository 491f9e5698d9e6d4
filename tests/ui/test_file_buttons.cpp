// Every QML file of the interface loads offscreen (each import resolves: a module missing from
// the machine fails here, not in a shop), and every file dialog of every page opens through the
// file dialog service with the real controllers behind it: the request it makes, a new file name
// in an empty folder as the answer, and no QML warning on the way. The receipt's "Salvar PDF"
// then writes the PDF at that new name.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "documents/receipt_printers.h"
#include "history/historico_controller.h"
#include "platform/file_dialogs.h"
#include "sales/pdv_controller.h"
#include "settings/settings_controller.h"
#include "startup/context_objects.h"
#include "stock/estoque_controller.h"

#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

using namespace pdv;
using namespace pdv::test;

namespace {

QString ui_dir()
{
    return QStringLiteral(PDV_SOURCE_DIR "/ui");
}

// The pages and dialogs of ui/ that declare a file dialog.
QStringList files_with_dialogs()
{
    QStringList found;
    QDirIterator it(ui_dir(), {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("/SeletorArquivo.qml"))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("SeletorArquivo {"))
            found << path;
    }
    found.sort();
    return found;
}

void collect(QObject* o, const std::function<bool(QObject*)>& pick, QList<QObject*>& out)
{
    if (!o)
        return;
    if (pick(o) && !out.contains(o))
        out << o;
    for (QObject* c : o->children())
        collect(c, pick, out);
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
            collect(c, pick, out);
}

bool is_file_dialog(QObject* o)
{
    return QString::fromLatin1(o->metaObject()->className()).startsWith("SeletorArquivo");
}

} // namespace

class TestFileButtons : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsController> settings;
    std::unique_ptr<EstoqueController> estoque;
    std::unique_ptr<PdvController> pdv;
    std::unique_ptr<HistoricoController> historico;
    FileDialogs dialogos;
    ReceiptPrinters impressoras;
    QList<PedidoArquivo> pedidos;
    QString resposta; // the path the next dialog answers
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow window;

    QObject* create(const QString& path) { return create_in_window(*engine, window, path); }

private slots:
    void initTestCase()
    {
        install_qml_warning_capture();
        settings = std::make_unique<SettingsController>();
        estoque = std::make_unique<EstoqueController>();
        pdv = std::make_unique<PdvController>();
        historico = std::make_unique<HistoricoController>();
        dialogos.executor = [this](const PedidoArquivo& p) {
            pedidos << p;
            return resposta;
        };
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(ui_dir());
        ContextObjects objetos;
        objetos.conSettings = settings.get();
        objetos.conEstoque = estoque.get();
        objetos.conPDV = pdv.get();
        objetos.conHistorico = historico.get();
        objetos.dialogoArquivo = &dialogos;
        objetos.impressorasComprovante = &impressoras;
        register_context_objects(*engine, objetos);
        window.resize(1366, 768);
        window.show();
    }

    void every_qml_file_loads_data()
    {
        QTest::addColumn<QString>("path");
        QDirIterator it(ui_dir(), {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        QStringList all;
        while (it.hasNext())
            all << it.next();
        all.sort();
        QVERIFY(all.size() > 10);
        for (const QString& p : all)
            QTest::newRow(qPrintable(QDir(ui_dir()).relativeFilePath(p))) << p;
    }
    void every_qml_file_loads()
    {
        QFETCH(QString, path);
        clear_qml_warnings();
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(path));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        QVERIFY2(component.isReady(), qPrintable(path));
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join('\n')));
    }

    void no_quick_dialogs_left()
    {
        // Qt Quick's own dialogs cannot name a new file on Qt 6.4: every file button goes through
        // the service.
        QDirIterator it(ui_dir(), {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray text = f.readAll();
            QVERIFY2(!text.contains("QtQuick.Dialogs"), qPrintable(f.fileName()));
        }
    }

    void every_file_dialog_opens_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList files = files_with_dialogs();
        QVERIFY(files.size() >= 6);
        for (const QString& p : files)
            QTest::newRow(qPrintable(QDir(ui_dir()).relativeFilePath(p))) << p;
    }
    void every_file_dialog_opens()
    {
        QFETCH(QString, path);
        clear_qml_warnings();
        std::unique_ptr<QObject> page(create(path));
        QVERIFY(page);
        QList<QObject*> seletores;
        collect(page.get(), is_file_dialog, seletores);
        QVERIFY(!seletores.isEmpty());
        for (QObject* seletor : seletores) {
            // A save answers a new name in an empty folder; an open answers a real picture (the
            // only files opened without a further question); a folder answers the empty folder.
            QTemporaryDir vazia;
            const int modo = seletor->property("modo").toInt();
            if (modo == int(PedidoArquivo::Modo::Salvar)) {
                const QString filtro = seletor->property("nameFilters").toStringList().value(0);
                const QString sufixo = filtro.section("*.", 1).section(QRegularExpression("[ )]"), 0, 0);
                resposta = vazia.filePath("novo_arquivo." + sufixo);
            } else if (modo == int(PedidoArquivo::Modo::Abrir)) {
                resposta = vazia.filePath("foto.png");
                QImage foto(40, 30, QImage::Format_RGB32);
                foto.fill(Qt::darkCyan);
                QVERIFY(foto.save(resposta));
            } else {
                resposta = vazia.path();
            }
            pedidos.clear();
            QVERIFY(QMetaObject::invokeMethod(seletor, "open"));
            QTRY_COMPARE(pedidos.size(), 1);
            const PedidoArquivo& p = pedidos.first();
            const QString titulo = seletor->property("title").toString();
            QVERIFY2(!p.titulo.isEmpty(), qPrintable(path + ": diálogo sem título"));
            QCOMPARE(p.titulo, titulo);
            QCOMPARE(int(p.modo), modo);
            if (p.modo == PedidoArquivo::Modo::Salvar) {
                QVERIFY2(!p.nome.isEmpty(), qPrintable(titulo + ": sem nome sugerido"));
                QVERIFY2(!p.filtros.isEmpty(), qPrintable(titulo + ": sem filtro"));
            }
            QTRY_COMPARE(seletor->property("selectedFile").toString(), QUrl::fromLocalFile(resposta).toString());
            QTest::qWait(50);
            QVERIFY2(qml_warnings().isEmpty(), qPrintable(titulo + ":\n" + qml_warnings().join('\n')));
        }
    }

    // "Salvar PDF" of a till operation's receipt: the dialog answers a new name in an empty folder
    // and the PDF is there.
    void receipt_pdf_saved_at_new_name()
    {
        clear_qml_warnings();
        std::unique_ptr<QObject> page(create(ui_dir() + "/screens/counter/CaixaComprovante.qml"));
        QVERIFY(page);
        QVERIFY(QMetaObject::invokeMethod(page.get(), "mostrar", Q_ARG(QVariant, QVariant("SANGRIA\nR$ 10,00"))));
        QList<QObject*> botoes;
        collect(
            page.get(),
            [](QObject* o) {
                return o->property("text").toString() == QLatin1String("Salvar PDF")
                       && o->metaObject()->indexOfSignal("clicked()") >= 0;
            },
            botoes);
        QCOMPARE(botoes.size(), 1);
        QTemporaryDir vazia;
        resposta = vazia.filePath("comprovante da sangria.pdf");
        pedidos.clear();
        QVERIFY(QMetaObject::invokeMethod(botoes.first(), "clicked"));
        QTRY_COMPARE(pedidos.size(), 1);
        QCOMPARE(pedidos.first().nome, QStringLiteral("comprovante.pdf"));
        QTRY_VERIFY(QFileInfo(resposta).size() > 0);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join('\n')));
    }
};

PDV_TEST_MAIN(TestFileButtons)
#include "test_file_buttons.moc"
