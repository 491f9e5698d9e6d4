// The real history screen, offscreen, driven with keys on a shop database: a bad date refused
// beside the fields, a period filtered, a sale opened (its details match the database) and its
// reprint saved as PDF; then the audit receipt of a counter operation.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "history/historico_fixture.h"
#include "support/e2e_support.h"
#include "support/pdf_probe.h"

#include "core/settings.h"
#include "history/historico_controller.h"
#include "network/session_manager.h"
#include "startup/context_objects.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// The station mode as the interface reads it.
class ModoFixo : public QObject {
    Q_OBJECT
public:
    // Takes the mode as text, "TERMINAL" or "PRINCIPAL" in the tests below, and keeps it unchanged
    // for the object's life.
    explicit ModoFixo(QString modo)
        : modo_(std::move(modo))
    {
    }
public slots:
    // Being a slot makes it callable from QML, where this object is registered as conBoot.
    QString get_modo() { return modo_; }

private:
    QString modo_;
};

} // namespace

// One page, loaded in initTestCase, serves the first tests in turn, and they build on each other:
// the refresh test needs the period and the open sale left by the filter test. The later tests
// that need another mode or a hidden page load a view of their own. Keys go to the window as a
// user would type them, and results are read from the controller's signals and the items'
// properties.
class TestHistoricoScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<HistoricoDb> db;
    std::unique_ptr<HistoricoController> hc;
    // The page holds a plain pointer to hc through its context, so the view has to be destroyed
    // before the controller.
    std::unique_ptr<QQuickView> view;
    long long venda = 0, operacao = 0;

    // Searches the whole page by objectName. A missing item gives null and a warning with its
    // name, which helps to explain the failure that follows.
    QQuickItem* item(const char* nome)
    {
        auto* i = view->rootObject()->findChild<QQuickItem*>(nome);
        if (!i)
            qWarning("item %s não encontrado", nome);
        return i;
    }
    // The tabs reuse names, for instance campoDataIni in both abaVendas and abaOperacoes, so a
    // field is looked up inside its tab. A search from the root could return the field of the
    // wrong tab.
    QQuickItem* item_em(const char* pai, const char* nome)
    {
        QQuickItem* p = item(pai);
        return p ? p->findChild<QQuickItem*>(nome) : nullptr;
    }
    // Under Xvfb (PDV_HISTORICO_SHOTS=<folder>, PDV_HISTORICO_SIZE=WxH): a picture of the screen.
    void foto(const QString& nome)
    {
        // Without the folder variable this returns at once, so ordinary runs neither wait nor
        // start a process.
        const QString pasta = qEnvironmentVariable("PDV_HISTORICO_SHOTS");
        if (pasta.isEmpty())
            return;
        QTest::qWait(300); // let the window paint before the picture
        QProcess::execute("/usr/bin/import", {"-window", "root", pasta + "/" + nome + ".png"});
    }
    void focar(QQuickItem* i) { QMetaObject::invokeMethod(i, "forceActiveFocus"); }
    // The key is sent to the window, which hands it to the item with focus, so the target has to
    // be focused first.
    void teclar(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view.get(), k, m); }
    void digitar(const QString& t)
    {
        // Each character is sent as a single Latin-1 key, which suits the dates and file paths
        // typed here; text outside Latin-1 would not arrive as written.
        for (const QChar c : t)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // Selecting everything and deleting it first makes the result independent of what the field
    // held, such as the dates of an earlier test.
    void substituir(QQuickItem* campo, const QString& t)
    {
        focar(campo);
        teclar(Qt::Key_A, Qt::ControlModifier);
        teclar(Qt::Key_Backspace);
        digitar(t);
    }

private slots:
    void initTestCase()
    {
        // Installed before the page loads, so that warnings raised while loading are kept as well.
        // They explain a failed load below and are checked again by the last test.
        install_qml_warning_capture();
        db = std::make_unique<HistoricoDb>(sandbox_root(), "tela.db");
        const long long ana = db->usuario("Ana Lima", "ana");
        const long long maria = db->cliente("Maria Souza");
        const long long arroz = db->produto("Arroz 5kg", 25.9);
        const long long feijao = db->produto("Feijão", 8.5);
        // One day before the period filtered later. If the start date were ignored, the list would
        // show three sales and the total would grow by 99.
        db->venda("2024-04-30 12:00:00", 99, 0, Value(), ana, {{arroz, 1, 99, 99}}, {{"Pix", 99}});
        // Inside the period but cancelled: it must be listed, yet counting it would make the total
        // 68,80 instead of 60,30.
        db->venda(
            "2024-05-02 09:00:00", 8.5, 0, Value(), ana, {{feijao, 1, 8.5, 8.5}}, {{"Dinheiro", 8.5}}, "CANCELADA");
        // The sale the tests open. Its items, 51.80 + 8.50, and its payments, 50 + 10.30, both
        // come to 60.30, and it is the newest of the three, so it takes the first row.
        venda = db->venda("2024-05-10 18:07:33", 60.3, 0, maria, ana, {{arroz, 2, 25.9, 51.8}, {feijao, 1, 8.5, 8.5}},
            {{"Dinheiro", 50}, {"Pix", 10.3}});
        operacao = db->exec("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_nome, "
                            "operador_nome, sessao_id) VALUES ('2024-05-10 12:00:00', 'SANGRIA', 'Cofre', 30, "
                            "'Davi Rocha', 'Ana Lima', 3)");
        hc = std::make_unique<HistoricoController>(db->qpath());

        view = std::make_unique<QQuickView>();
        ContextObjects objetos;
        objetos.conHistorico = hc.get();
        // The context objects have to be registered before setSource, because the page's bindings
        // look them up while it loads.
        register_context_objects(*view->engine(), objetos);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // "1366x768" splits into 1366 and 768, the width and height of the window.
        const QStringList tamanho = qEnvironmentVariable("PDV_HISTORICO_SIZE", "1366x768").split('x');
        view->resize(tamanho.value(0).toInt(), tamanho.value(1).toInt());
        view->setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/history/HistoricoPage.qml"));
        // A local file loads at once, so the status is final here; the captured warnings become
        // the failure text.
        QVERIFY2(view->status() == QQuickView::Ready, qPrintable(qml_warnings().join('\n')));
        view->show();
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanupTestCase()
    {
        // The view goes while the controller its page uses still exists, and before the warning
        // capture is removed.
        view.reset();
        remove_qml_warning_capture();
    }

    void a_bad_date_is_refused_beside_the_fields()
    {
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        // February has no 31st, so the text has the right shape but is not a date.
        substituir(item_em("abaVendas", "campoDataIni"), "31/02/2024");
        teclar(Qt::Key_Return);
        QQuickItem* erro = item_em("abaVendas", "erroFiltro");
        QTRY_VERIFY(erro->isVisible());
        // Checked only after the error is visible. Before that, a count of zero could just mean
        // that the key had not been handled yet.
        QCOMPARE(spy.count(), 0); // nothing asked
        QVERIFY(QQmlProperty::read(erro, "texto").toString().startsWith("Data inicial inválida"));
        foto("data_invalida");
    }

    void filter_a_period_open_a_sale_and_save_its_reprint()
    {
        // The spies are made before any key is pressed, so that no signal is missed and the counts
        // leave out earlier tests.
        QSignalSpy lista(hc.get(), &HistoricoController::historicoAtualizado);
        QSignalSpy detalhes(hc.get(), &HistoricoController::detalhesCarregados);
        QSignalSpy pdf(hc.get(), &HistoricoController::pdfSalvo);
        substituir(item_em("abaVendas", "campoDataIni"), "01/05/2024");
        teclar(Qt::Key_Tab); // the end date, selected on entry: typing replaces it
        digitar("31/05/2024");
        // Had Tab not selected the old date, the new one would have been added to it and the
        // filter would run on other text.
        QCOMPARE(QQmlProperty::read(item_em("abaVendas", "campoDataFim"), "text").toString(), QString("31/05/2024"));
        teclar(Qt::Key_Return);
        QTRY_COMPARE(lista.count(), 1);
        QVERIFY(!item_em("abaVendas", "erroFiltro")->isVisible());
        QQuickItem* tabela = item_em("abaVendas", "tabelaVendas");
        // The table wraps an inner list called "lista", and it is this inner item that has count
        // and currentIndex.
        QQuickItem* lv = tabela->findChild<QQuickItem*>("lista");
        QTRY_COMPARE(QQmlProperty::read(lv, "count").toInt(), 2); // the cancelled sale is listed
        QCOMPARE(QQmlProperty::read(item_em("abaVendas", "rodapeTotal"), "text").toString(),
            QString("Total do período: R$ 60,30")); // and left out of the total
        // The cancelled sale is left out of the number of sales too: two rows, but "1 venda".
        QVERIFY(QQmlProperty::read(item_em("abaVendas", "rodapeQtd"), "text").toString().startsWith("1 venda"));

        // The list by keyboard: the newest sale first, Enter opens it.
        focar(lv);
        QTRY_COMPARE(QQmlProperty::read(lv, "currentIndex").toInt(), 0);
        teclar(Qt::Key_Return);
        QTRY_COMPARE(detalhes.count(), 1);
        // The expected text is built from the database: 60.3 becomes "60.30", then "60,30", and
        // with the prefix "R$ 60,30".
        const QString total_db =
            QString::number(db->scalar("SELECT total FROM vendas WHERE id = ?", {venda}).as_real(), 'f', 2)
                .replace('.', ',');
        QTRY_COMPARE(QQmlProperty::read(item_em("abaVendas", "totalVenda"), "text").toString(), "R$ " + total_db);
        QQuickItem* itens = item_em("abaVendas", "listaItens");
        // The row count is compared with the sale's own rows in itens_venda, two for this sale, so
        // a list left from another sale would show.
        QTRY_COMPARE(QQmlProperty::read(itens, "count").toLongLong(),
            db->scalar("SELECT COUNT(*) FROM itens_venda WHERE venda_id = ?", {venda}).as_int());

        // Reprint to PDF: a path typed and Enter.
        const QString alvo = sandbox_root() + "/reimpressao_venda";
        QFile::remove(alvo + ".pdf");
        // The path is typed without an extension, while the checks below look for the file with
        // ".pdf" added.
        substituir(item_em("abaVendas", "campoCaminhoPdf"), alvo);
        teclar(Qt::Key_Return);
        QTRY_COMPARE(pdf.count(), 1);
        // The signal's first value tells success and the second is the message, shown here if
        // saving failed.
        QVERIFY2(pdf.last().at(0).toBool(), qPrintable(pdf.last().at(1).toString()));
        QVERIFY(QFileInfo(alvo + ".pdf").size() > 0);
        // The text is read back out of the PDF, so a file that is not empty but holds the wrong
        // receipt fails as well.
        const QString texto = pdf_text(alvo + ".pdf");
        QVERIFY2(texto.contains(QString("Venda #: %1").arg(venda)), qPrintable(texto));
        QVERIFY(texto.contains("Arroz 5kg"));
        // The receipt writes the amount with a point and no space, unlike the "R$ 60,30" on the
        // screen.
        QVERIFY(texto.contains("R$60.30"));
        // The toast is searched from the page's root and not inside the sales tab.
        QQuickItem* toast = item("toastHistorico");
        QTRY_VERIFY(toast->isVisible());
        QVERIFY(QQmlProperty::read(toast, "texto").toString().startsWith("PDF salvo em:"));
        foto("vendas");
    }

    void a_refresh_keeps_the_highlight_on_the_sale_shown()
    {
        // A newer sale arrives above the one whose details are open: after the refresh the
        // highlighted row is still that sale, not whatever row took its place.
        QSignalSpy lista(hc.get(), &HistoricoController::historicoAtualizado);
        QQuickItem* lv = item_em("abaVendas", "tabelaVendas")->findChild<QQuickItem*>("lista");
        // Starting point left by the previous test: two sales listed, the open one in row 0.
        QTRY_COMPARE(QQmlProperty::read(lv, "currentIndex").toInt(), 0);
        // 20 May is inside the period still typed in the fields and later than 10 May, so this
        // sale takes row 0 and pushes the open one to row 1.
        const long long nova = db->venda("2024-05-20 10:00:00", 8.5, 0, Value(), Value(), {}, {{"Pix", 8.5}});
        // Enter in a date field runs the filter again with the same dates; with the focus on the
        // list it would open a row instead.
        focar(item_em("abaVendas", "campoDataFim"));
        teclar(Qt::Key_Return);
        QTRY_COMPARE(lista.count(), 1);
        QTRY_COMPARE(QQmlProperty::read(lv, "count").toInt(), 3);
        // An index kept by position would still be 0 and would highlight the new sale beside the
        // details of the old one.
        QCOMPARE(QQmlProperty::read(lv, "currentIndex").toInt(), 1);
        QCOMPARE(QQmlProperty::read(item_em("abaVendas", "totalVenda"), "text").toString(), QString("R$ 60,30"));
        // The new sale is removed, its payment first so that no payment is left pointing at a
        // missing sale. The refresh after it brings the highlight back to row 0.
        db->exec("DELETE FROM pagamentos WHERE venda_id = ?", {nova});
        db->exec("DELETE FROM vendas WHERE id = ?", {nova});
        teclar(Qt::Key_Return);
        QTRY_COMPARE(lista.count(), 2);
        QTRY_COMPARE(QQmlProperty::read(lv, "currentIndex").toInt(), 0);
    }

    void an_operation_and_its_audit_receipt()
    {
        QSignalSpy ops(hc.get(), &HistoricoController::logOperacoesAtualizado);
        QSignalSpy cupom(hc.get(), &HistoricoController::cupomReemitido);
        teclar(Qt::Key_3, Qt::ControlModifier);
        // The fields of this tab are used only once it is visible, since the keys that follow
        // depend on focus.
        QTRY_VERIFY(item("abaOperacoes")->isVisible());
        // The same day is typed at both ends. The operation was at 12:00 that day, so finding it
        // shows that the end date covers the whole day and not just its midnight.
        substituir(item_em("abaOperacoes", "campoDataIni"), "10/05/2024");
        teclar(Qt::Key_Tab);
        digitar("10/05/2024");
        QCOMPARE(QQmlProperty::read(item_em("abaOperacoes", "campoDataFim"), "text").toString(), QString("10/05/2024"));
        teclar(Qt::Key_Return);
        QTRY_COMPARE(ops.count(), 1);
        QCOMPARE(ops.last().at(1).toInt(), 1);
        QQuickItem* lv = item_em("abaOperacoes", "tabelaOperacoes")->findChild<QQuickItem*>("lista");
        // The operation has to be chosen first: Enter on the list selects it, and the receipt
        // button then works on that choice.
        focar(lv);
        teclar(Qt::Key_Return);
        // "Reimprimir (ver cupom)" by keyboard: the receipt opens in its dialog.
        focar(item_em("abaOperacoes", "botaoVerCupom"));
        teclar(Qt::Key_Return);
        QTRY_COMPARE(cupom.count(), 1);
        QVERIFY(cupom.last().at(0).toString().contains("COMPROVANTE DE AUDITORIA"));
        // The dialog's text is searched from the root, and the next line checks for null before
        // asking whether it is visible.
        QQuickItem* area = view->rootObject()->findChild<QQuickItem*>("textoCupom");
        QTRY_VERIFY(area && area->isVisible());
        QVERIFY(QQmlProperty::read(area, "text").toString().contains("Valor:       R$ 30.00"));
        foto("comprovante");
        // Closing with Escape is part of the check, and it also leaves the page without an open
        // dialog.
        teclar(Qt::Key_Escape);
        QTRY_VERIFY(!area->isVisible());
    }

    // A terminal's cash-session and operation tabs say whose records they show.
    void on_a_terminal_the_own_records_are_named()
    {
        // Both modes are tried, so a notice that is always on fails with "PRINCIPAL" and one that
        // is always off fails with "TERMINAL".
        for (const char* modo : {"TERMINAL", "PRINCIPAL"}) {
            // Declared before the view, so it is destroyed after it; the view's context keeps a
            // pointer to it.
            ModoFixo boot(QString::fromLatin1(modo));
            QQuickView v;
            ContextObjects objetos;
            objetos.conHistorico = hc.get();
            objetos.conBoot = &boot;
            register_context_objects(*v.engine(), objetos);
            v.resize(1366, 768);
            v.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/history/HistoricoPage.qml"));
            QVERIFY(v.status() == QQuickView::Ready);
            const bool terminal = QByteArray(modo) == "TERMINAL";
            for (const char* nome : {"avisoTerminalCaixa", "avisoTerminalOperacoes"}) {
                // The property is read without showing the window. Both notices are found without
                // opening their tabs.
                auto* aviso = v.rootObject()->findChild<QQuickItem*>(nome);
                QVERIFY(aviso);
                QCOMPARE(QQmlProperty::read(aviso, "terminal").toBool(), terminal);
            }
        }
    }

    // Pages stay loaded once opened: a hidden history page leaves Ctrl+1..Ctrl+3 to the page shown
    // (two live shortcuts on one key would both stay silent).
    void a_hidden_page_leaves_its_keys_to_the_page_shown()
    {
        QQuickView v;
        ContextObjects objetos;
        objetos.conHistorico = hc.get();
        register_context_objects(*v.engine(), objetos);
        v.engine()->addImportPath(PDV_SOURCE_DIR "/ui");
        QQmlComponent comp(v.engine());
        // The page is hidden, and beside it a shortcut on Ctrl+2 counts its activations in vezes.
        // The URL given as second argument stands for the file that this inline text would have
        // come from.
        comp.setData("import QtQuick\nimport \"file://" PDV_SOURCE_DIR "/ui/screens/history\"\n"
                     "Item { property int vezes: 0\n"
                     "  HistoricoPage { objectName: \"historico\"; anchors.fill: parent; visible: false }\n"
                     "  Shortcut { sequence: \"Ctrl+2\"; onActivated: vezes++ } }",
            QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/history/teste_atalhos.qml"));
        // create() returns null when the inline QML does not compile, and errorString then tells
        // why.
        auto* raiz = qobject_cast<QQuickItem*>(comp.create());
        QVERIFY2(raiz, qPrintable(comp.errorString()));
        v.setContent(QUrl(), &comp, raiz);
        v.resize(1366, 768);
        v.show();
        v.requestActivate();
        // Shortcuts need an active window, so waiting for it to be merely exposed would not be
        // enough.
        QVERIFY(QTest::qWaitForWindowActive(&v));
        QTest::keyClick(&v, Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(raiz->property("vezes").toInt(), 1);
        auto* abas = raiz->findChild<QQuickItem*>("abasHistorico");
        QVERIFY(abas);
        // Still on the first tab: the hidden page did not act on Ctrl+2, which would have moved it
        // to index 1.
        QCOMPARE(QQmlProperty::read(abas, "currentIndex").toInt(), 0);
    }

    // A terminal: the same screen finds the sale on the principal station by period and customer,
    // shows its details and saves its reprint.
    void a_terminal_finds_the_sale_through_the_principal_station()
    {
        SessionManager sessoes;
        // The server gets port 0, and the real ports are read back with port() and udp_port()
        // after start(). The session manager is declared first because the server keeps using it
        // until it is destroyed.
        NetworkServer servidor(db->path(), 0, &sessoes, loopback_server_options());
        servidor.start();
        NetworkClient cliente(loopback_client_options(servidor.udp_port()));
        cliente.terminal_id = "CAIXA-TELA";
        cliente.set_server("127.0.0.1", servidor.port());
        db->usuario("Bia Souza", "bia", "senha-bia", "OPERADOR");
        // The client has to sign in before the page opens, because the page asks for today's sales
        // at once and the station refuses reads from a client without a session.
        const Json login =
            request_sync(cliente, "LOGIN", Json{{"usuario", "bia"}, {"senha", "senha-bia"}, {"funcao", ""}});
        QCOMPARE(login.value("status", std::string()), std::string("ok"));
        // The controller goes to the station only in this mode; with another one it reads its own
        // file even when a client is set.
        open_main_settings()->setValue("modo_operacao", "TERMINAL");
        // The terminal's own database has no sales, so any sale on the screen must have come from
        // the station.
        HistoricoDb proprio(sandbox_root(), "terminal_tela.db");
        HistoricoController terminal(proprio.qpath());
        terminal.set_network_client(&cliente);
        ModoFixo boot("TERMINAL");

        QSignalSpy lista(&terminal, &HistoricoController::historicoAtualizado);
        QQuickView v;
        ContextObjects objetos;
        objetos.conHistorico = &terminal;
        objetos.conBoot = &boot;
        register_context_objects(*v.engine(), objetos);
        v.setResizeMode(QQuickView::SizeRootObjectToView);
        v.resize(1366, 768);
        v.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/history/HistoricoPage.qml"));
        QVERIFY(v.status() == QQuickView::Ready);
        v.show();
        v.requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // achar and escrever do what item_em and substituir do, but on this test's own window; the
        // members always act on the shared view.
        auto achar = [&](const char* pai, const char* nome) {
            QQuickItem* p = v.rootObject()->findChild<QQuickItem*>(pai);
            return p ? p->findChild<QQuickItem*>(nome) : nullptr;
        };
        auto escrever = [&](QQuickItem* campo, const QString& t) {
            QMetaObject::invokeMethod(campo, "forceActiveFocus");
            QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&v, Qt::Key_Backspace);
            for (const QChar c : t)
                QTest::keyClick(&v, c.toLatin1());
        };
        // The opening request has to be answered first. Otherwise its late signal could be taken
        // for the answer to the search.
        QTRY_VERIFY_WITH_TIMEOUT(lista.count() >= 1, 8000); // today's sales on opening
        const int antes = int(lista.count());
        escrever(achar("abaVendas", "campoDataIni"), "01/05/2024");
        escrever(achar("abaVendas", "campoDataFim"), "31/05/2024");
        // Both May sales match the period, but only the completed one has Maria Souza as customer,
        // so the list shrinks to one row.
        escrever(achar("abaVendas", "campoBusca"), "maria");
        QTest::keyClick(&v, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(lista.count() > antes, 8000);
        QQuickItem* lv = achar("abaVendas", "tabelaVendas")->findChild<QQuickItem*>("lista");
        QTRY_COMPARE(QQmlProperty::read(lv, "count").toInt(), 1);

        QSignalSpy detalhes(&terminal, &HistoricoController::detalhesCarregados);
        QMetaObject::invokeMethod(lv, "forceActiveFocus");
        QTest::keyClick(&v, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(detalhes.count() == 1, 8000);
        QTRY_COMPARE(QQmlProperty::read(achar("abaVendas", "listaItens"), "count").toInt(), 2);
        QTRY_COMPARE(QQmlProperty::read(achar("abaVendas", "totalVenda"), "text").toString(), QString("R$ 60,30"));

        QSignalSpy pdf(&terminal, &HistoricoController::pdfSalvo);
        // This path already ends in ".pdf", and the text is read back from exactly that path, so
        // the extension must not be added twice.
        const QString alvo = sandbox_root() + "/reimpressao_terminal.pdf";
        escrever(achar("abaVendas", "campoCaminhoPdf"), alvo);
        QTest::keyClick(&v, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(pdf.count() == 1, 8000);
        QVERIFY2(pdf.last().at(0).toBool(), qPrintable(pdf.last().at(1).toString()));
        QVERIFY(pdf_text(alvo).contains(QString("Venda #: %1").arg(venda)));
        QVERIFY(QQmlProperty::read(achar("abaCaixas", "avisoTerminalCaixa"), "terminal").toBool());

        // The principal station answers without the list: the screen says so, not "no sales".
        servidor.pause_processor("Banco de dados em manutenção.");
        const int antes_falha = int(lista.count());
        escrever(achar("abaVendas", "campoBusca"), "joao");
        QTest::keyClick(&v, Qt::Key_Return);
        // A failed request also sends historicoAtualizado, so the count rises here as well and the
        // reason has to be read from the table's empty text.
        QTRY_VERIFY_WITH_TIMEOUT(lista.count() > antes_falha, 8000);
        QTRY_COMPARE(QQmlProperty::read(achar("abaVendas", "tabelaVendas"), "vazio").toString(),
            QString("Não foi possível carregar as vendas da estação principal: Banco de dados em manutenção."));
        servidor.resume_processor();
        escrever(achar("abaVendas", "campoBusca"), "maria");
        QTest::keyClick(&v, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(QQmlProperty::read(lv, "count").toInt(), 1, 8000);
        // The empty text is checked although a row is listed: the failure message must be gone, or
        // it would come back at the next search without results.
        QCOMPARE(QQmlProperty::read(achar("abaVendas", "tabelaVendas"), "vazio").toString(),
            QString("Nenhuma venda no período."));
        open_main_settings()->remove("modo_operacao");
    }

    // Qt Test runs the slots in the order they are declared. This one has to stay last so that it
    // covers the warnings of every page opened above.
    void no_qml_warnings() { QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join('\n'))); }
};

PDV_TEST_MAIN(TestHistoricoScreen)
#include "test_historico_screen.moc"
