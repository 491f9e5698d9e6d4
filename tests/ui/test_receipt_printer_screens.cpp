// The receipt screens with the printer settings behind them: the counter's sale receipt, the
// till's receipts and the history's receipt actions preselect the printer chosen for text
// receipts, fall back to the system's default with a message when it is gone, and the counter
// offers first the receipt the settings name, printing it on the printer chosen for it.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/main_settings.h"
#include "documents/print_helper.h"
#include "documents/receipt_printers.h"
#include "history/historico_controller.h"
#include "sales/pdv_controller.h"
#include "startup/context_objects.h"

#include <QPagedPaintDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>

using namespace pdv;
using namespace pdv::test;

namespace {

// Compared word for word with the message a screen shows, so the missing printer (Antiga) and the
// fallback (Escritorio) must match the names used in the test loop and in init().
const char* kAviso = "A impressora Antiga escolhida nas configurações não está mais instalada; usando Escritorio.";

// Writes through a short-lived MainSettings and syncs its store at once, so the value is written
// out before a screen is created or reopened.
void definir(const char* chave, const QString& valor)
{
    MainSettings s;
    s.write_text(chave, valor);
    s.store().sync();
}

// Depth-first search that tests the object itself, then its QObject children, then its visual
// child items. A null start gives null, and the first match wins.
QObject* achar(QObject* o, const QString& nome)
{
    if (!o)
        return nullptr;
    if (o->objectName() == nome)
        return o;
    for (QObject* c : o->children())
        if (QObject* r = achar(c, nome))
            return r;
    // In Qt Quick the visual parent can differ from the QObject parent, so walking children()
    // alone could miss items. An item found in both trees is merely visited twice.
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
            if (QObject* r = achar(c, nome))
                return r;
    return nullptr;
}

// The first combo box under `o` (the screens' printer lists).
QObject* combo(QObject* o)
{
    if (!o)
        return nullptr;
    // The QML engine appends a generated suffix to the class name of a type defined in a QML file,
    // so only the prefix can be compared.
    if (QString::fromLatin1(o->metaObject()->className()).startsWith("AppComboBox"))
        return o;
    for (QObject* c : o->children())
        if (QObject* r = combo(c))
            return r;
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
            if (QObject* r = combo(c))
                return r;
    return nullptr;
}

} // namespace

// The controllers, engine and window are built once and shared by the tests, while init() resets
// the settings, the print seam and the recorded prints.
class TestReceiptPrinterScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<PdvController> pdv;
    std::unique_ptr<HistoricoController> historico;
    ReceiptPrinters impressoras;
    // Declared after the controllers and the printer object, so it is destroyed before them; its
    // context holds plain pointers to all three.
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow window;
    QStringList impressos; // "texto@impressora" or "a4"

    // Takes a path relative to the source tree's ui folder. Callers put the result in a
    // unique_ptr, so each screen is gone before its test or loop pass ends.
    QObject* create(const QString& relativo)
    {
        return create_in_window(*engine, window, QStringLiteral(PDV_SOURCE_DIR "/ui/") + relativo);
    }

private slots:
    void initTestCase()
    {
        install_qml_warning_capture();
        pdv = std::make_unique<PdvController>();
        historico = std::make_unique<HistoricoController>();
        engine = std::make_unique<QQmlEngine>();
        ContextObjects objetos;
        objetos.conPDV = pdv.get();
        objetos.conHistorico = historico.get();
        objetos.impressorasComprovante = &impressoras;
        register_context_objects(*engine, objetos);
        window.resize(1366, 768);
        window.show();
    }
    // Qt Test runs this before each test function and again before each data row, so a row that
    // leaves Antiga in the settings does not affect the next one.
    void init()
    {
        clear_qml_warnings();
        impressos.clear();
        // Antiga is deliberately absent from this list, and the default, Escritorio, is last, so a
        // screen that simply picked the first entry would show Balcao and fail.
        print_helper::seam().printer_names = [] { return QStringList{"Balcao", "Termica80", "Escritorio"}; };
        print_helper::seam().default_printer = [] { return QString("Escritorio"); };
        // Only the first line of the text is kept: "CUPOM\n7,00" sent to Termica80 is recorded as
        // "CUPOM@Termica80".
        print_helper::seam().print_text = [this](QTextDocument& d, const QString& p) {
            impressos << d.toPlainText().section('\n', 0, 0) + "@" + p;
            return true;
        };
        // No printer name is recorded here, so the A4 printer is checked through the combo box
        // instead.
        print_helper::seam().print = [this](QTextDocument&, QPagedPaintDevice&) { impressos << "a4"; };
        definir(MainSettings::kComprovanteImpressoraTermica, "Termica80");
        definir(MainSettings::kComprovanteImpressoraA4, "Balcao");
        definir(MainSettings::kComprovanteModoPadrao, "termica");
    }
    void cleanup()
    {
        // Comes first because a failing QVERIFY2 returns at once, and the seam's lambdas capture
        // this object.
        print_helper::reset_seam();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join('\n')));
    }

    // Each screen that prints text receipts, opened with the thermal printer chosen and then with
    // a chosen printer that was removed.
    void text_receipt_screens_data()
    {
        QTest::addColumn<QString>("tela");
        QTest::addColumn<QString>("abrir");
        QTest::addColumn<QString>("erro"); // the property that shows the message
        QTest::newRow("counter sale") << "screens/counter/CupomDialog.qml"
                                      << "abrir"
                                      << "erro";
        QTest::newRow("till") << "screens/counter/CaixaComprovante.qml"
                              << "mostrar"
                              << "erro";
        QTest::newRow("history") << "screens/history/AcoesCupom.qml"
                                 << "carregarImpressoras"
                                 << "erro";
    }
    void text_receipt_screens()
    {
        QFETCH(QString, tela);
        QFETCH(QString, abrir);
        QFETCH(QString, erro);
        for (const QString& escolhida : {QString("Termica80"), QString("Antiga")}) {
            // Set before the screen is created, so the choice is in place whether it is read on
            // creation or on opening.
            definir(MainSettings::kComprovanteImpressoraTermica, escolhida);
            std::unique_ptr<QObject> pagina(create(tela));
            QVERIFY(pagina);
            // Each screen loads its printers through a different function. Untyped QML parameters
            // are exposed as QVariant, hence the wrapped arguments.
            if (abrir == "abrir")
                QVERIFY(QMetaObject::invokeMethod(pagina.get(), "abrir", Q_ARG(QVariant, QVariant("CUPOM\n1,00")),
                    Q_ARG(QVariant, QVariant(QVariantMap{}))));
            else if (abrir == "mostrar")
                QVERIFY(QMetaObject::invokeMethod(pagina.get(), "mostrar", Q_ARG(QVariant, QVariant("CUPOM\n1,00"))));
            else
                QVERIFY(QMetaObject::invokeMethod(pagina.get(), "carregarImpressoras"));
            QObject* lista = combo(pagina.get());
            QVERIFY(lista);
            const bool existe = escolhida == "Termica80";
            // Termica80 is installed, so it stays selected and the message is empty; Antiga is
            // not, so the list shows Escritorio and the message equals kAviso.
            QCOMPARE(lista->property("currentText").toString(), existe ? escolhida : QString("Escritorio"));
            QCOMPARE(pagina->property(qPrintable(erro)).toString(), existe ? QString() : QString(kAviso));
        }
    }

    // comprovante_modo_padrao "a4": the counter's first print is the A4 receipt on the A4 printer;
    // the text receipt is the other one, on the thermal printer.
    void counter_offers_the_receipt_of_the_settings_first()
    {
        definir(MainSettings::kComprovanteModoPadrao, "a4");
        std::unique_ptr<QObject> dialogo(create("screens/counter/CupomDialog.qml"));
        QVERIFY(dialogo);
        const QVariantMap dados{{"id_venda", "57"}, {"itens", QVariantList{}}, {"total", 7.0}, {"subtotal", 7.0}};
        QVERIFY(QMetaObject::invokeMethod(
            dialogo.get(), "abrir", Q_ARG(QVariant, QVariant("CUPOM\n7,00")), Q_ARG(QVariant, QVariant(dados))));
        QCOMPARE(dialogo->property("modo").toString(), QString("a4"));
        QCOMPARE(combo(dialogo.get())->property("currentText").toString(), QString("Balcao"));
        QVERIFY(QMetaObject::invokeMethod(dialogo.get(), "imprimir"));
        // Polls while events are processed, so the print may finish after invokeMethod has
        // returned.
        QTRY_COMPARE(impressos, QStringList{"a4"});
        QVERIFY(QMetaObject::invokeMethod(dialogo.get(), "imprimirOutro"));
        QTRY_COMPARE(impressos, (QStringList{"a4", "CUPOM@Termica80"}));
        QVERIFY(achar(dialogo.get(), "focoCupom"));

        // The same dialog is reopened rather than rebuilt, which checks that abrir applies the
        // changed mode and reselects the printer, from Balcao to Termica80.
        definir(MainSettings::kComprovanteModoPadrao, "termica");
        QVERIFY(QMetaObject::invokeMethod(
            dialogo.get(), "abrir", Q_ARG(QVariant, QVariant("CUPOM\n7,00")), Q_ARG(QVariant, QVariant(dados))));
        QCOMPARE(dialogo->property("modo").toString(), QString("termica"));
        QCOMPARE(combo(dialogo.get())->property("currentText").toString(), QString("Termica80"));
        QVERIFY(QMetaObject::invokeMethod(dialogo.get(), "imprimir"));
        QTRY_COMPARE(impressos.last(), QString("CUPOM@Termica80"));
    }
};

PDV_TEST_MAIN(TestReceiptPrinterScreens)
#include "test_receipt_printer_screens.moc"
