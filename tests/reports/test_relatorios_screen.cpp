// The real reports screen driven offscreen by keyboard: pick "mês", read the cards, open a
// debtor's details, export one PDF and find it written; the dashboard's panels keep their place
// when the rows arrive; any QML warning fails the test.
#include "support/pdf_probe.h"
#include "support/qml_support.h"
#include "support/test_support.h"

#include "reports/reports_fixture.h"
#include "startup/context_objects.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <mutex>

using namespace pdv;
using namespace pdv::test;

namespace {

// The dashboard's figures and panels, each with its place on the page.
struct Lugar {
    // The titulo property, used to name the item in a failure message and not to match items.
    QString nome;
    // Position and size in the page's coordinates, so items at different depths of the tree can be
    // compared.
    QRectF caixa;
};
// Walks the visual tree depth first and appends a Lugar for each panel and card. The walk follows
// the child order, so two runs over an unchanged tree give the same sequence and can be compared
// by index.
void lugares(QQuickItem* item, QQuickItem* pagina, std::vector<Lugar>& saida)
{
    const QString classe = QString::fromLatin1(item->metaObject()->className());
    // QML appends a generated suffix to the class name of a component type, hence the comparison
    // by prefix.
    if (classe.startsWith("PainelSecao") || classe.startsWith("CartaoValor"))
        saida.push_back({item->property("titulo").toString(),
            item->mapRectToItem(pagina, QRectF(0, 0, item->width(), item->height()))});
    // Goes on below a matching item too, so a card inside a panel is recorded as well.
    for (QQuickItem* c : item->childItems())
        lugares(c, pagina, saida);
}

// The station mode as the interface reads it.
class ModoFixo : public QObject {
    Q_OBJECT
public:
    // Takes the place of the boot object in the QML context, with a mode that stays the same for
    // the whole test.
    explicit ModoFixo(QString modo)
        : modo_(std::move(modo))
    {
    }
public slots:
    // Declared as a slot so that QML can call it by name.
    QString get_modo() { return modo_; }

private:
    QString modo_;
};

} // namespace

// Runs the reports page against a real controller and a fixture shop. The member window is set by
// painel_e_exportacao alone, and the helpers below depend on it; the other two tests use a local
// window and must not call them.
class TestRelatoriosScreen : public QObject {
    Q_OBJECT

    QQuickWindow* window = nullptr;

    // Finds an item by its objectName, or returns null when there is none.
    QQuickItem* item(const char* nome) { return window->findChild<QQuickItem*>(QString::fromLatin1(nome)); }
    // Sends the key to the window, so it goes to whichever item has the focus, after a 10 ms
    // pause.
    void tecla(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(window, Qt::Key(k), m, 10); }
    // With PDV_CAPTURA=<folder> (a run under Xvfb) the whole screen is saved at each step.
    void capturar_tela(const char* nome)
    {
        const QString pasta = qEnvironmentVariable("PDV_CAPTURA");
        if (pasta.isEmpty())
            return;
        QTest::qWait(400); // let the frame reach the X server before it is read
        // The exit code is ignored: the pictures are an extra, and a failed capture doesn't fail
        // the test.
        QProcess::execute(
            "/usr/bin/import", {"-window", "root", QDir(pasta).filePath(QString::fromLatin1(nome) + ".png")});
    }
    // Types one character at a time into the focused field. Each goes through Latin-1, which
    // covers the digits and slashes used here.
    void digitar(const QString& texto)
    {
        for (const QChar c : texto)
            QTest::keyClick(window, c.toLatin1(), Qt::NoModifier, 5);
    }

private slots:
    // Qt Test runs this before the other tests, so the capture is in place before the first engine
    // exists.
    void initTestCase() { install_qml_warning_capture(); }

    // On a terminal, whose sales are all booked on the principal station, the page says that its
    // figures leave them out and where the shop's reports are.
    void a_terminal_says_where_its_sales_are()
    {
        // Declaration order matters in this test: destruction runs backwards, so the page goes
        // first, then the window and the engine, and last the boot object and the controller that
        // the page refers to.
        Loja loja(false);
        {
            // Opening the database once prepares an empty schema. The inner scope closes it again
            // before the page reads through the controller.
            Database esquema(loja.db_path);
        }
        ModoFixo boot("TERMINAL");
        QQmlEngine engine;
        ContextObjects objetos;
        objetos.conRelatorios = loja.con.get();
        objetos.conBoot = &boot;
        register_context_objects(engine, objetos);
        QQuickWindow janela;
        janela.resize(1366, 768);
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        // The unique_ptr owns the page and is declared after the window, so the page is gone
        // before the window is.
        std::unique_ptr<QObject> objeto(
            create_in_window(engine, janela, PDV_SOURCE_DIR "/ui/screens/reports/RelatoriosPage.qml"));
        auto* pagina = qobject_cast<QQuickItem*>(objeto.get());
        QVERIFY(pagina);
        pagina->setSize(QSizeF(1366, 768));
        QQuickItem* aviso = pagina->findChild<QQuickItem*>("avisoTerminalRelatorios");
        QVERIFY(aviso);
        // Retried, because the notice may appear a moment after the page has been created.
        QTRY_VERIFY(aviso->isVisible());
        const QString texto = aviso->property("texto").toString();
        QVERIFY2(texto.contains("registram cada venda na estação principal")
                     && texto.contains("não incluem as vendas feitas aqui")
                     && texto.contains("Relatórios na estação principal"),
            qPrintable(texto));
        QVERIFY(!texto.contains("(as vendas feitas aqui)"));
        // Saving doesn't create folders, so the target must exist first. The short wait that
        // follows lets the page be drawn.
        QDir().mkpath(PDV_BINARY_DIR "/telas");
        QTest::qWait(100);
        QVERIFY(janela.grabWindow().save(PDV_BINARY_DIR "/telas/relatorios_terminal_1366x768.png"));
    }

    // An empty file first, then a day with sales, eight payment types, debtors with long names,
    // low stock and suppliers: no figure or panel moves or changes size, at either screen size;
    // the rows that do not fit scroll inside their panel.
    void panels_keep_their_place_data()
    {
        QTest::addColumn<QSize>("tamanho");
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    // Records the panels of an empty shop, fills the database, reloads the same page and compares.
    // The page must not be created anew in between, because the test is about what the arriving
    // rows do to an existing layout.
    void panels_keep_their_place()
    {
        QFETCH(QSize, tamanho);
        Loja loja(false);
        {
            Database esquema(loja.db_path);
        }
        QQmlEngine engine;
        ContextObjects objetos;
        objetos.conRelatorios = loja.con.get();
        register_context_objects(engine, objetos);
        QQuickWindow janela;
        janela.resize(tamanho);
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        // Connected before the page exists, since the page loads its figures by itself and that
        // first signal must be counted.
        QSignalSpy dados(loja.con.get(), &RelatoriosController::dadosDashboardAtualizados);
        std::unique_ptr<QObject> objeto(
            create_in_window(engine, janela, PDV_SOURCE_DIR "/ui/screens/reports/RelatoriosPage.qml"));
        auto* pagina = qobject_cast<QQuickItem*>(objeto.get());
        QVERIFY(pagina);
        pagina->setSize(QSizeF(tamanho));
        // Exactly one load is expected from opening the page. The second count further down builds
        // on it.
        QTRY_COMPARE(dados.count(), 1);
        QTest::qWait(100);
        // Searches from the page, because the member window is still null in this test.
        auto achar = [&](const char* nome) { return pagina->findChild<QQuickItem*>(QString::fromLatin1(nome)); };
        QCOMPARE(achar("cardVendas")->property("valor").toString(), QString("0"));
        QCOMPARE(achar("listaDevedores")->property("count").toInt(), 0);
        std::vector<Lugar> antes;
        lugares(pagina, pagina, antes);
        // 13 items in all. The fixed number guards the comparison: if the class names stopped
        // matching, two empty lists would be equal and the test would prove nothing.
        QCOMPARE(antes.size(), std::size_t(3 + 4 + 6));

        preencher_loja(loja.db_path);
        {
            // The extra rows go in over their own connection, committed and closed before the
            // reload so that the controller can see them.
            Connection c(loja.db_path.toStdString());
            // Six sales on the fixture's day, each with a payment type of its own, and two names
            // long enough to strain the debtors' lists.
            c.execute_script(R"(
                UPDATE clientes SET nome = 'Maria Souza de Albuquerque Cavalcanti Ferreira' WHERE id = 1;
                UPDATE clientes SET nome = 'Ana Vence Hoje da Silva Pereira Gonçalves' WHERE id = 3;
                INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, operador_id, status) VALUES
                    (7, '2024-03-10 10:00:00', 11.0, 0.0, NULL, 1, 'CONCLUIDA'),
                    (8, '2024-03-10 10:10:00', 12.0, 0.0, NULL, 1, 'CONCLUIDA'),
                    (9, '2024-03-10 10:20:00', 13.0, 0.0, NULL, 2, 'CONCLUIDA'),
                    (10, '2024-03-10 10:30:00', 14.0, 0.0, NULL, 2, 'CONCLUIDA'),
                    (11, '2024-03-10 10:40:00', 15.0, 0.0, NULL, 2, 'CONCLUIDA'),
                    (12, '2024-03-10 10:50:00', 16.0, 0.0, NULL, 1, 'CONCLUIDA');
                INSERT INTO pagamentos (venda_id, tipo, valor) VALUES
                    (7, 'Cartão de Crédito', 11.0), (8, 'Cartão de Débito', 12.0), (9, 'Crediário', 13.0),
                    (10, 'Vale-refeição', 14.0), (11, 'Boleto', 15.0), (12, 'Transferência', 16.0);
            )");
            c.commit();
        }
        // Calls the page's own QML function by name. The call returns false, and the test stops,
        // if no such function exists.
        QVERIFY(QMetaObject::invokeMethod(pagina, "carregar"));
        QTRY_COMPARE(dados.count(), 2);
        // 8 is the day's 2 sales from the fixture plus the 6 inserted above. Waiting for the text
        // and not just the signal makes sure that the card has been updated.
        QTRY_COMPARE(achar("cardVendas")->property("valor").toString(), QString("8"));
        QTest::qWait(100);
        // Both lists must really hold rows now, otherwise unchanged panels would mean little.
        QVERIFY(achar("listaDevedores")->property("count").toInt() > 0);
        QVERIFY(achar("listaAtrasados")->property("count").toInt() > 0);
        std::vector<Lugar> depois;
        lugares(pagina, pagina, depois);
        // Checked before the loop, which uses one index for both lists.
        QCOMPARE(depois.size(), antes.size());
        for (std::size_t i = 0; i < antes.size(); ++i)
            QVERIFY2(antes[i].caixa == depois[i].caixa,
                qPrintable(QString("\"%1\" was at y %2 height %3, now at y %4 height %5")
                               .arg(antes[i].nome)
                               .arg(antes[i].caixa.y())
                               .arg(antes[i].caixa.height())
                               .arg(depois[i].caixa.y())
                               .arg(depois[i].caixa.height())));
        QQuickItem* barras = achar("barrasPagamentos");
        QVERIFY(barras);
        // The six types inserted above and the two that the fixture's own sales bring.
        QCOMPARE(barras->property("count").toInt(), 8);
        // Proves that the case is a real one: the content is higher than the list, so the panel
        // kept its size by scrolling and not because everything fitted.
        QVERIFY2(barras->property("contentHeight").toReal() > barras->height(),
            "the eight payment types fit without scrolling: the test no longer overflows the panel");

        // Pictures of the full dashboard, top and bottom, beside the other screens' (telas/).
        QDir().mkpath(PDV_BINARY_DIR "/telas");
        QQuickItem* painel = achar("painel");
        QVERIFY(painel);
        for (const char* parte : {"topo", "fim"}) {
            // The last position is the content height less the visible height: 1000 of content in
            // a 700 high panel gives 300. The lower bound of 0 covers content that fits.
            if (QByteArray(parte) == "fim")
                painel->setProperty(
                    "contentY", std::max(0.0, painel->property("contentHeight").toReal() - painel->height()));
            QTest::qWait(100);
            QVERIFY(janela.grabWindow().save(QStringLiteral(PDV_BINARY_DIR "/telas/relatorios_painel_%1_%2x%3.png")
                                                 .arg(parte)
                                                 .arg(tamanho.width())
                                                 .arg(tamanho.height())));
        }

        // The page is destroyed before the warnings are read, so those raised while its bindings
        // are torn down count too.
        objeto.reset();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // One continuous session at the keyboard, in which each step starts from the state and focus
    // that the previous one left. The waits between steps are therefore needed: a key sent too
    // early would reach the wrong item.
    void painel_e_exportacao()
    {
        Loja loja;
        QQmlApplicationEngine engine;
        ContextObjects objetos;
        objetos.conRelatorios = loja.con.get();
        register_context_objects(engine, objetos);
        QQmlComponent comp(&engine);
        // A small window around the page, written inline. It takes the screen's size but at least
        // 1366 x 768, and gives the page an objectName so that item() can find it. The URL serves
        // as the base address of the inline code.
        comp.setData(
            "import QtQuick\nimport QtQuick.Window\nimport \"file://" PDV_SOURCE_DIR "/ui/screens/reports\"\n"
            "Window { width: Math.max(Screen.width, 1366); height: Math.max(Screen.height, 768); visible: true\n"
            "  RelatoriosPage { objectName: \"pagina\"; anchors.fill: parent; focus: true } }",
            QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/reports/teste.qml"));
        std::unique_ptr<QObject> root(comp.create());
        QVERIFY2(root, qPrintable(comp.errorString()));
        window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window);
        // Shortcuts and focus need an active window, so activation is requested before the first
        // key is sent.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* pagina = item("pagina");
        QVERIFY(pagina);
        pagina->forceActiveFocus();

        // Today first; Ctrl+3 picks the last 30 days.
        QTRY_COMPARE(item("cardVendas")->property("valor").toString(), QString("2"));
        tecla(Qt::Key_3, Qt::ControlModifier);
        QTRY_COMPARE(pagina->property("periodo").toString(), QString("mes"));
        QTRY_COMPARE(item("cardVendas")->property("valor").toString(), QString("3"));
        // Three sales in the last 30 days: 60,00 / 3 = 20,00. The screen writes amounts with a
        // comma, where the PDFs have a dot.
        QCOMPARE(item("cardFaturamento")->property("valor").toString(), QString("R$ 60,00"));
        QCOMPARE(item("cardTicket")->property("valor").toString(), QString("R$ 20,00"));
        capturar_tela("1_painel_mes");
        // The ranking is opened just for its picture, and closed again with Escape so that the
        // following steps find the dashboard.
        if (!qEnvironmentVariableIsEmpty("PDV_CAPTURA")) {
            tecla(Qt::Key_R, Qt::ControlModifier);
            QTRY_VERIFY(root->findChild<QObject*>("rankingLista"));
            capturar_tela("2_ranking");
            tecla(Qt::Key_Escape);
        }

        // The debtors' list opens the customer's details with Enter.
        QQuickItem* devedores = item("listaDevedores");
        QVERIFY(devedores);
        // The same three debtors that the customers' CSV lists for this fixture.
        QCOMPARE(devedores->property("count").toInt(), 3);
        // A short window puts the list below the fold: focusing it scrolls the dashboard until its
        // current row is whole on screen.
        QQuickItem* painel = item("painel");
        QVERIFY(painel);
        const int altura = window->height();
        window->resize(window->width(), 560);
        // The window's other parts take 64 of its height, which leaves 560 - 64 = 496 for the
        // dashboard. Waiting for this value makes sure that the new layout is in place before the
        // focus moves.
        QTRY_COMPARE(painel->height(), 560.0 - 64);
        devedores->forceActiveFocus();
        QTRY_VERIFY(painel->property("contentY").toReal() > 0);
        {
            // Measured in the panel's own coordinates, where 0 is its visible top. The first 30
            // units of the list stand for its current row, so in a panel of 496 the list may start
            // at 466 at the latest.
            const QPointF topo = devedores->mapToItem(painel, QPointF(0, 0));
            QVERIFY2(topo.y() >= 0 && topo.y() + 30 <= painel->height(),
                qPrintable(QString("linha em %1, painel de %2").arg(topo.y()).arg(painel->height())));
        }
        // Twenty overdue debts on a short window: the details scroll, the close button stays whole
        // on screen.
        {
            // Inserted after the dashboard was loaded and committed before Enter is pressed, so
            // the details, read when they open, include them.
            Connection c(loja.db_path.toStdString());
            for (int k = 0; k < 20; ++k)
                c.execute("INSERT INTO historico_financeiro (cliente_id, tipo, valor, descricao, data_vencimento) "
                          "VALUES (1, 'DEBITO', 5.0, 'Parcela', '2024-01-10')");
            c.commit();
        }
        tecla(Qt::Key_Return);
        QObject* nome = nullptr;
        // The search is part of the retried condition because the details don't exist until Enter
        // has been handled. The list's first row is current, so the first debtor is the one
        // expected.
        QTRY_VERIFY((nome = root->findChild<QObject*>("clienteNome")) != nullptr
                    && nome->property("text").toString() == "Maria Souza");
        QQuickItem* rolagem = item("clienteRolagem");
        QQuickItem* fechar = item("clienteFechar");
        QVERIFY(rolagem && fechar);
        // As long as the debts fit, the position of the close button would prove nothing, so the
        // overflow is checked first.
        QTRY_VERIFY(rolagem->property("contentHeight").toReal() > rolagem->height());
        // Scene coordinates start at the window's top left corner, which makes them comparable
        // with the window's height.
        const QRectF botao = fechar->mapRectToScene(QRectF(0, 0, fechar->width(), fechar->height()));
        QVERIFY2(botao.top() >= 0 && botao.bottom() <= window->height(),
            qPrintable(
                QString("botão de %1 a %2, janela de %3").arg(botao.top()).arg(botao.bottom()).arg(window->height())));
        capturar_tela("3_cliente");
        tecla(Qt::Key_Escape);
        // The old height is restored so that the export form is used at its normal size.
        window->resize(window->width(), altura);

        // Export: Vendas Detalhadas from 01/03/2024 to 10/03/2024 as PDF.
        tecla(Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(item("listaTipos")->hasActiveFocus());
        // The list starts on its first type, so one step down selects index 1, "Vendas
        // Detalhadas".
        tecla(Qt::Key_Down);
        QCOMPARE(item("listaTipos")->property("currentIndex").toInt(), 1);
        tecla(Qt::Key_Tab);
        QTRY_VERIFY(item("campoInicio")->hasActiveFocus());
        // Selects what the field already holds, so that the typed date replaces it instead of
        // being added to it.
        tecla(Qt::Key_A, Qt::ControlModifier);
        digitar("01/03/2024");
        // Enter moves on to the next field, and the test waits for the focus to arrive before it
        // types again.
        tecla(Qt::Key_Return);
        QTRY_VERIFY(item("campoFim")->hasActiveFocus());
        tecla(Qt::Key_A, Qt::ControlModifier);
        digitar("10/03/2024");
        tecla(Qt::Key_Return);
        QTRY_VERIFY(item("botaoGerar")->hasActiveFocus());
        tecla(Qt::Key_Return);
        const QString nomeArquivo = "Relatorio_Vendas_Detalhadas_10032024_1405.pdf";
        // The export runs in the background, hence the long limit. The text shown is the
        // controller's message unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(item("sucessoExportacao")->property("text").toString(),
            "PDF gerado com sucesso!\nSalvo em: " + nomeArquivo, 60000);
        const QString caminho = QDir(loja.saida).filePath(nomeArquivo);
        QCOMPARE(loja.abertos, QStringList({caminho}));
        capturar_tela("4_exportado");
        const QString texto = pdf_text(caminho);
        QVERIFY(texto.contains("Relatório: Vendas Detalhadas"));
        // The typed dates reached the report, and not the period chosen on the dashboard with
        // Ctrl+3.
        QVERIFY(texto.contains("Período: 01/03/2024 a 10/03/2024"));

        // A reversed period is refused beside the button.
        item("campoInicio")->forceActiveFocus();
        // Only the start changes. The end field still holds 10/03/2024, one day earlier, which
        // makes the period run backwards.
        tecla(Qt::Key_A, Qt::ControlModifier);
        digitar("11/03/2024");
        item("botaoGerar")->forceActiveFocus();
        tecla(Qt::Key_Return);
        QTRY_COMPARE(item("erroExportacao")->property("texto").toString(),
            QString("A data inicial não pode ser maior que a data final."));

        // Destroying the root also destroys the window that the member points to, so no helper may
        // be called from here on.
        root.reset();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }
};

// Both ModoFixo and the test class declare Q_OBJECT in this .cpp, so their moc code is included at
// the end, where both are fully defined.
PDV_TEST_MAIN(TestRelatoriosScreen)
#include "test_relatorios_screen.moc"
