// The real customers screen and the counter's customer picker, driven offscreen with keys; the
// results are read back from the database (and from the statement PDF).
#include "customers/customers_fixture.h"
#include "customers/fornecedores_controller.h"
#include "startup/context_objects.h"
#include "support/pdf_probe.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>

using namespace pdv;
using namespace pdv::test;

namespace {

// Drives the customers and suppliers screens and the counter's customer picker with key events,
// then reads the outcome from QML properties, the database and the exported PDF. initTestCase
// installs a message handler that gathers Qt and QML warnings in this list; each test clears the
// list first and ends by requiring it to be empty, so a broken binding fails the test too. Context
// properties are set before a page is loaded, and the window must be active before keys are sent.
// Checks poll with the QTRY macros where focus, dialogs or signals settle later in the event loop.
QStringList g_avisos;

// Keeps warnings and worse, drops debug and info. Nothing is printed here, which is why the checks
// pass the joined list as their failure message.
void capturar(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_avisos << msg;
}

// Sends one key click per character to the item with focus, so wait for the field's focus before
// calling it. A character outside Latin-1 makes toLatin1() return 0 and is typed as a space.
void digitar(QWindow* w, const QString& texto)
{
    for (const QChar c : texto)
        QTest::keyClick(w, c.toLatin1() ? c.toLatin1() : ' ');
}

void tecla(QWindow* w, Qt::Key k)
{
    QTest::keyClick(w, k);
}

// Searches the visual tree too: a Loader's page is its child item, not its child object.
QQuickItem* achar_em(QQuickItem* raiz, const char* nome)
{
    // A null root is allowed, so polling may begin before the page exists.
    if (!raiz)
        return nullptr;
    if (raiz->objectName() == QLatin1String(nome))
        return raiz;
    // The object tree is tried first because findChild searches it whole; the walk over
    // childItems() below reaches items that have a visual parent but another QObject parent.
    if (auto* i = raiz->findChild<QQuickItem*>(nome))
        return i;
    for (QQuickItem* filho : raiz->childItems())
        if (auto* i = achar_em(filho, nome))
            return i;
    return nullptr;
}

// Looks the item up afresh on each call, so that QTRY checks notice an item made later. It gives
// null when there is no match.
QQuickItem* achar(QQuickView& v, const char* nome)
{
    return achar_em(v.rootObject(), nome);
}

// For dialogs and other objects that are not QQuickItems. It follows QObject children alone, so an
// item inside a Loader needs achar.
QObject* achar_obj(QQuickView& v, const char* nome)
{
    return v.rootObject()->findChild<QObject*>(nome);
}

// The customers screen with stand-ins for the station mode and the counter.
struct TelaClientes {
    QQuickView view;
    QObject* boot = nullptr;
    QObject* pdv = nullptr;
    std::unique_ptr<QQmlComponent> comp;

    // Loads ClientesPage with one small QML object acting as station, counter and event bus.
    // Returns false when the object, the page or the window fails, or when the window doesn't
    // become active; the caller then prints g_avisos.
    bool abrir(CustomersFixture& f, const char* modo)
    {
        comp = std::make_unique<QQmlComponent>(view.engine());
        // modo is pasted into a QML string literal, so it must hold no quote or backslash. The two
        // signals carry the names and arguments that the tests emit later through invokeMethod.
        comp->setData(QByteArray("import QtQml\nQtObject { function get_modo() { return \"") + modo
                          + "\" }\n signal vendaFinalizada(bool sucesso, string mensagem)\n"
                            "  signal eventoLocal(string evento, string payload) }\n",
            QUrl());
        boot = comp->create();
        if (!boot)
            return false;
        pdv = boot;
        // Set before setSource, because the page's bindings look these names up as it loads.
        view.rootContext()->setContextProperty("conClientes", f.con.get());
        view.rootContext()->setContextProperty("conBoot", boot);
        view.rootContext()->setContextProperty("conPDV", pdv);
        view.rootContext()->setContextProperty("principalEventBus", pdv);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1136, 708);
        view.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/customers/ClientesPage.qml"));
        if (view.status() != QQuickView::Ready)
            return false;
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        view.requestActivate();
        return QTest::qWaitForWindowActive(&view);
    }
    // create() gives an object without a parent, so it is deleted here, once, though two pointers
    // name it. The destructor's body runs before the members go, so the engine in view is still
    // alive.
    ~TelaClientes() { delete boot; }
};

} // namespace

class TestClientesTelas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        register_qml_types();
        qInstallMessageHandler(capturar);
    }

    // Register a customer, sell to them on credit (booked through the schema: the counter is not
    // part of this module), record a payment, and export the statement.
    void customer_on_credit_pays_part_and_gets_statement()
    {
        g_avisos.clear();
        CustomersFixture f;
        QQuickView view;
        // conClientes is the only context property here, so together with the check for no
        // warnings at the end this also shows that the page opens without the counter's objects.
        view.rootContext()->setContextProperty("conClientes", f.con.get());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1136, 708);
        view.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/customers/ClientesPage.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(g_avisos.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(achar(view, "campoBusca")->hasActiveFocus());

        // F2, a too-short name is refused beside the form; then the full name.
        tecla(&view, Qt::Key_F2);
        QTRY_VERIFY(achar(view, "campoNome")->hasActiveFocus());
        digitar(&view, "Jo");
        tecla(&view, Qt::Key_Return);
        // The refused form keeps its text and focus: "Jo" stays in the field, and the letters
        // typed next make it "Joana Lima".
        QTRY_COMPARE(achar_obj(view, "erroCliente")->property("texto").toString(),
            QString("Nome é obrigatório (mínimo 3 letras)."));
        digitar(&view, "ana Lima");
        tecla(&view, Qt::Key_Tab);
        // Tab leads from the name to the CPF, and two more to the credit limit, where selecting
        // all first makes 300 replace what the field holds.
        digitar(&view, "123.456.789-00");
        tecla(&view, Qt::Key_Tab);
        tecla(&view, Qt::Key_Tab);
        QTest::keySequence(&view, QKeySequence::SelectAll);
        digitar(&view, "300");
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(f.count("SELECT COUNT(*) FROM clientes"), 1LL);
        QTRY_VERIFY(!achar_obj(view, "dialogoCliente")->property("opened").toBool());
        auto c = f.conn();
        QCOMPARE(c.scalar("SELECT nome FROM clientes").as_text(), std::string("Joana Lima"));
        QCOMPARE(c.scalar("SELECT limite FROM clientes").as_real(), 300.0);
        const long long id = c.scalar("SELECT id FROM clientes").as_int();
        // The new customer is chosen and opened: the focused list's Enter and F5 act on it.
        QTRY_COMPARE(achar_obj(view, "listaClientes")->property("currentIndex").toInt(), 0);
        QTRY_COMPARE(achar(view, "telaClientes")->property("cliente").toMap().value("id").toLongLong(), id);

        // A credit sale of R$ 100.00 at the counter, as the counter books it.
        c.execute("INSERT INTO produtos (id, nome, preco) VALUES (1, 'Cesta Básica', 100)");
        c.execute(
            "INSERT INTO vendas (id, data_venda, total, cliente_id) VALUES (1, datetime('now','localtime'), 100, ?)",
            {id});
        c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES (1, 1, "
                  "1, 100, 100)");
        c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (1, 'Crediário / A Prazo', 100)");
        // The balance is its own column, not a sum over the ledger, so direct SQL has to lower it
        // as well: 0 - 100 = -100.
        c.execute("UPDATE clientes SET saldo = saldo - 100 WHERE id = ?", {id});
        c.execute(
            "INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, data_vencimento) "
            "VALUES (?, datetime('now','localtime'), 'DEBITO', 100, 'Compra no Crediário (Venda #1)', date('now','+30 "
            "days'))",
            {id});
        c.commit();
        // Closed before the screen writes, so this connection can't hold a lock on the database.
        c.close();

        // Find the customer, open the account.
        QTRY_VERIFY(achar(view, "listaClientes")->hasActiveFocus() || achar(view, "campoBusca")->hasActiveFocus());
        achar(view, "campoBusca")->forceActiveFocus();
        digitar(&view, "joana");
        tecla(&view, Qt::Key_Return);
        // The screen shows a decimal comma, the PDF a decimal point.
        QTRY_COMPARE(achar_obj(view, "saldoCliente")->property("text").toString(), QString("R$ -100,00"));
        QTRY_COMPARE(achar_obj(view, "listaHistorico")->property("count").toInt(), 1);

        // F5: a zero payment is refused, then R$ 40,00 is recorded.
        tecla(&view, Qt::Key_F5);
        QTRY_VERIFY(achar(view, "campoValorMov")->hasActiveFocus());
        digitar(&view, "0");
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(
            achar_obj(view, "erroMov")->property("texto").toString(), QString("O valor deve ser maior que zero."));
        // Replaces the refused "0", which is still in the field; typed after it the text would
        // read 040,00.
        QTest::keySequence(&view, QKeySequence::SelectAll);
        digitar(&view, "40,00");
        tecla(&view, Qt::Key_Return);
        // The payment raises the balance: -100 + 40 = -60.
        QTRY_COMPARE(f.saldo(id), -60.0);
        QTRY_VERIFY(!achar_obj(view, "dialogoMov")->property("opened").toBool());
        QTRY_COMPARE(achar_obj(view, "saldoCliente")->property("text").toString(), QString("R$ -60,00"));
        QTRY_COMPARE(achar_obj(view, "listaHistorico")->property("count").toInt(), 2);
        // One row: the refused zero left no audit entry, and the sale above was plain SQL.
        QCOMPARE(f.count("SELECT COUNT(*) FROM log_auditoria WHERE acao = 'MOVIMENTACAO_MANUAL_CLIENTE'"), 1LL);

        // F6 with an impossible due date: refused, nothing written; Esc closes.
        tecla(&view, Qt::Key_F6);
        QTRY_VERIFY(achar(view, "campoValorMov")->hasActiveFocus());
        digitar(&view, "10");
        tecla(&view, Qt::Key_Tab);
        tecla(&view, Qt::Key_Tab);
        // Two Tabs lead from the amount to the due date. 31/02 has the right shape but is no real
        // day, so checking the format alone would let it through.
        digitar(&view, "31/02/2025");
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(achar_obj(view, "erroMov")->property("texto").toString().startsWith("Data de vencimento inválida"));
        tecla(&view, Qt::Key_Escape);
        QTRY_VERIFY(!achar_obj(view, "dialogoMov")->property("opened").toBool());
        QCOMPARE(f.saldo(id), -60.0);

        // Enter on the newest entry (the payment) corrects it to R$ 50,00.
        QTRY_VERIFY(achar(view, "listaHistorico")->hasActiveFocus());
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(achar_obj(view, "dialogoCorrecao")->property("opened").toBool());
        QTRY_VERIFY(achar(view, "campoValorCor")->hasActiveFocus());
        QTest::keySequence(&view, QKeySequence::SelectAll);
        digitar(&view, "50");
        tecla(&view, Qt::Key_Return);
        // The correction replaces the amount rather than adding a payment: -60 - 40 + 50 = -50.
        QTRY_COMPARE(f.saldo(id), -50.0);
        QTRY_VERIFY(!achar_obj(view, "dialogoCorrecao")->property("opened").toBool());
        QCOMPARE(f.count("SELECT COUNT(*) FROM log_auditoria WHERE acao = 'CORRECAO_MOVIMENTACAO_CLIENTE'"), 1LL);

        // F7: the statement, whose totals and balance are the database's.
        tecla(&view, Qt::Key_F7);
        // Exporting takes longer than a click, so the wait is up to 60 s instead of QTRY's usual
        // 5.
        QTRY_VERIFY_WITH_TIMEOUT(f.abertos.size() == 1, 60000);
        const QString texto = pdf_text(f.abertos.at(0));
        QVERIFY(texto.contains("Total de Pagamentos:"));
        QVERIFY(texto.contains("R$ 50.00"));
        QVERIFY(texto.contains("R$ 100.00"));
        QVERIFY(texto.contains("R$ -50.00"));
        QVERIFY(texto.contains("Saldo Atual Acumulado: R$ -50.00"));
        QTRY_VERIFY(achar_obj(view, "toast")->property("texto").toString().startsWith("Extrato salvo em Documentos:"));
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }

    // Two customers named Rita make the name ambiguous, while the CPF fits just one. Enter works
    // in two steps: the first finds and shows the customer, the second chooses, and the test
    // checks that nothing is chosen in between.
    void counter_picker_shows_balance_and_limit_enter_chooses_esc_closes()
    {
        g_avisos.clear();
        CustomersFixture f;
        f.cliente("Rita Souza", "98765", -35.5);
        f.cliente("Rita Alves");
        {
            auto c = f.conn();
            c.execute("UPDATE clientes SET limite = 200 WHERE id = 1");
            c.commit();
        }
        QQuickView view;
        view.rootContext()->setContextProperty("conClientes", f.con.get());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1000, 700);
        view.setSource(QUrl::fromLocalFile(QDir(QDir::tempPath()).filePath("x.qml")));
        QQmlComponent comp(view.engine());
        // The harness records the outcome of the picker: escolhido takes the chosen customer,
        // fechou counts closings. The URL given to setData puts the code in the customers folder,
        // so ClientePicker is found there; no file of that name is needed.
        comp.setData("import QtQuick\nimport QtQuick.Controls.Basic\nItem {\n property var escolhido: null\n"
                     " property int fechou: 0\n ClientePicker { id: p; objectName: \"picker\";"
                     " onClienteEscolhido: (c) => parent.escolhido = c; onClosed: parent.fechou++ }\n"
                     " function abrir() { p.abrir() }\n}\n",
            QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/customers/TestePicker.qml"));
        QObject* raiz = comp.create(view.rootContext());
        QVERIFY2(raiz, qPrintable(comp.errorString()));
        auto* item = qobject_cast<QQuickItem*>(raiz);
        // An item made by hand has no place in the scene; with contentItem as its parent it is
        // drawn and receives keys.
        item->setParentItem(view.contentItem());
        item->setSize(QSizeF(1000, 700));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Drops messages from setting up, so the last check covers what happens from the opening
        // on.
        g_avisos.clear();
        QMetaObject::invokeMethod(raiz, "abrir");
        QObject* picker = raiz->findChild<QObject*>("picker");
        QTRY_VERIFY(picker->property("opened").toBool());
        auto* campo = raiz->findChild<QQuickItem*>("campoClientePicker");
        QTRY_VERIFY(campo->hasActiveFocus());

        // An ambiguous part of a name picks nobody.
        digitar(&view, "Rita");
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(
            raiz->findChild<QObject*>("erroPicker")->property("texto").toString().startsWith("Nenhum cliente único"));
        // A second Enter on the same ambiguous text must not fall through to choosing.
        tecla(&view, Qt::Key_Return);
        QVERIFY(raiz->property("escolhido").isNull());
        // Nobody at all is said so.
        QTest::keySequence(&view, QKeySequence::SelectAll);
        digitar(&view, "Zuleica");
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(raiz->findChild<QObject*>("erroPicker")->property("texto").toString(),
            QString("Nenhum cliente encontrado para \"Zuleica\"."));

        // The CPF finds her; balance and limit are shown before she is chosen.
        QTest::keySequence(&view, QKeySequence::SelectAll);
        digitar(&view, "98765");
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(raiz->findChild<QObject*>("saldoPicker")->property("text").toString(), QString("R$ -35,50"));
        QCOMPARE(raiz->findChild<QObject*>("limitePicker")->property("text").toString(), QString("R$ 200,00"));
        QVERIFY(raiz->property("escolhido").isNull());
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(!raiz->property("escolhido").isNull());
        // A QML var that holds a JavaScript object reaches C++ as a QJSValue, so it is unwrapped
        // before it can be read as a map.
        const QVariantMap escolhido = raiz->property("escolhido").value<QJSValue>().toVariant().toMap();
        QCOMPARE(escolhido.value("nome").toString(), QString("Rita Souza"));
        QCOMPARE(escolhido.value("id").toInt(), 1);
        QTRY_VERIFY(!picker->property("opened").toBool());

        // Esc closes without choosing.
        raiz->setProperty("escolhido", QVariant());
        QMetaObject::invokeMethod(raiz, "abrir");
        QTRY_VERIFY(picker->property("opened").toBool());
        QTRY_VERIFY(campo->hasActiveFocus());
        tecla(&view, Qt::Key_Escape);
        QTRY_VERIFY(!picker->property("opened").toBool());
        // escolhido was reset before reopening, so null here proves that Esc chose nothing.
        QVERIFY(raiz->property("escolhido").isNull());
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }

    // A supplier is created, linked to a product and refused deletion while linked.
    void supplier_created_linked_and_refused_deletion()
    {
        g_avisos.clear();
        // Declared first, so it goes last: the folder is removed after the controller, the view
        // and the connections have let go of the database.
        QTemporaryDir dir;
        const QString path = dir.filePath("loja.db");
        FornecedoresController con(path);
        {
            Connection c(path.toStdString());
            c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (1, 'Arroz Tipo 1', "
                      "'789', 20, 5)");
            c.commit();
        }
        QQuickView view;
        // The view gets a bare pointer to con and is declared after it, so the view is destroyed
        // first.
        view.rootContext()->setContextProperty("conFornecedores", &con);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1136, 708);
        view.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/suppliers/FornecedoresPage.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(g_avisos.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(achar(view, "campoBuscaFornecedor")->hasActiveFocus());
        // A search left typed: the new supplier still shows in a list that matches its search field.
        digitar(&view, "xyz");
        tecla(&view, Qt::Key_F2);
        QTRY_VERIFY(achar(view, "campoNomeFornecedor")->hasActiveFocus());
        digitar(&view, "Distribuidora Sol");
        tecla(&view, Qt::Key_Return);
        Connection c(path.toStdString());
        QTRY_COMPARE(c.scalar("SELECT COUNT(*) FROM fornecedores").as_int(), 1LL);
        QTRY_COMPARE(achar_obj(view, "campoBuscaFornecedor")->property("text").toString(), QString());
        const long long fid = c.scalar("SELECT id FROM fornecedores").as_int();
        QTRY_VERIFY(achar(view, "campoProdutoVinculo")->isVisible());
        tecla(&view, Qt::Key_F4);
        QTRY_VERIFY(achar(view, "campoProdutoVinculo")->hasActiveFocus());
        digitar(&view, "arroz");
        tecla(&view, Qt::Key_Return);
        // "arroz" finds "Arroz Tipo 1": the search ignores case. Focus then moves to the result
        // list, so the next Enter links instead of searching again.
        QTRY_COMPARE(achar_obj(view, "listaBuscaProdutos")->property("count").toInt(), 1);
        QTRY_VERIFY(achar(view, "listaBuscaProdutos")->hasActiveFocus());
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(c.scalar("SELECT fornecedor_id FROM produtos WHERE id = 1").as_int(), fid);
        QTRY_COMPARE(achar_obj(view, "listaProdutosVinculados")->property("count").toInt(), 1);
        // The link says what really happened.
        QObject* toast = achar_obj(view, "toastFornecedor");
        QTRY_COMPARE(toast->property("texto").toString(), QString("Arroz Tipo 1 vinculado a Distribuidora Sol."));
        QVERIFY(toast->property("sucesso").toBool());
        // The controller is called directly, with a product id that isn't in the table. The toast
        // must follow the controller's result and report the failure instead of claiming a link.
        con.vincular_produto(999, int(fid));
        QTRY_COMPARE(toast->property("texto").toString(), QString("Erro ao vincular: Produto não encontrado."));
        QVERIFY(!toast->property("sucesso").toBool());
        // Enter only links and Delete only unlinks: a second Enter keeps the link.
        QTRY_COMPARE(
            achar(view, "teclaVinculo")->property("text").toString(), QString("Vinculado · Delete desvincula"));
        QVERIFY(achar(view, "listaBuscaProdutos")->hasActiveFocus());
        tecla(&view, Qt::Key_Return);
        // A change that must not happen can't be polled for, so the event loop runs 100 ms to give
        // a wrong unlink time to show.
        QTest::qWait(100);
        QCOMPARE(c.scalar("SELECT fornecedor_id FROM produtos WHERE id = 1").as_int(), fid);
        tecla(&view, Qt::Key_Delete);
        // IFNULL lets the check accept NULL and 0 alike as no supplier.
        QTRY_COMPARE(c.scalar("SELECT IFNULL(fornecedor_id, 0) FROM produtos WHERE id = 1").as_int(), 0LL);
        QTRY_COMPARE(achar(view, "teclaVinculo")->property("text").toString(), QString("Enter vincula"));
        // Delete on an unlinked product must change nothing. The Enter after it links again, and
        // the refused deletion further down needs that link.
        tecla(&view, Qt::Key_Delete);
        tecla(&view, Qt::Key_Return);
        QTRY_COMPARE(c.scalar("SELECT fornecedor_id FROM produtos WHERE id = 1").as_int(), fid);
        // Deleting asks first: Esc and Enter on the focused "Cancelar" leave everything as it was.
        auto* confirmar = achar_obj(view, "confirmarExclusaoFornecedor");
        achar(view, "botaoExcluirFornecedor")->forceActiveFocus();
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(confirmar->property("opened").toBool());
        // The dialog opens with focus on Cancelar, so a second Enter pressed by reflex deletes
        // nothing.
        QTRY_VERIFY(achar(view, "botaoCancelarExclusaoFornecedor")->hasActiveFocus());
        tecla(&view, Qt::Key_Escape);
        // Polls visible, not opened: opened turns false as soon as the closing transition starts,
        // while visible waits for its end, when the popup no longer takes keys.
        QTRY_VERIFY(!confirmar->property("visible").toBool());
        achar(view, "botaoExcluirFornecedor")->forceActiveFocus();
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(achar(view, "botaoCancelarExclusaoFornecedor")->hasActiveFocus());
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(!confirmar->property("visible").toBool());
        // An attempt would have left the refusal text here, since the product is linked; empty
        // means no delete was tried.
        QVERIFY(achar_obj(view, "erroFornecedor")->property("texto").toString().isEmpty());
        // Confirmed, the delete is tried and refused while products are linked.
        achar(view, "botaoExcluirFornecedor")->forceActiveFocus();
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(achar(view, "botaoCancelarExclusaoFornecedor")->hasActiveFocus());
        tecla(&view, Qt::Key_Tab);
        QTRY_VERIFY(achar(view, "botaoConfirmarExclusaoFornecedor")->hasActiveFocus());
        tecla(&view, Qt::Key_Return);
        QTRY_VERIFY(
            achar_obj(view, "erroFornecedor")->property("texto").toString().startsWith("Não é possível excluir"));
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM fornecedores").as_int(), 1LL);
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }

    // After a sale at the counter the balance shown follows, without a new search; a typed
    // amount takes 2 decimals.
    void the_balance_follows_a_sale_and_amounts_take_cents()
    {
        g_avisos.clear();
        CustomersFixture f;
        const long long id = f.cliente("Rita Souza", "98765", -35.5);
        TelaClientes t;
        QVERIFY2(t.abrir(f, "PRINCIPAL"), qPrintable(g_avisos.join('\n')));
        QTRY_VERIFY(achar(t.view, "campoBusca")->hasActiveFocus());
        digitar(&t.view, "rita");
        tecla(&t.view, Qt::Key_Return);
        QTRY_COMPARE(achar_obj(t.view, "saldoCliente")->property("text").toString(), QString("R$ -35,50"));
        {
            // The table is changed without telling the page, which then has to reload on the
            // signal below.
            auto c = f.conn();
            c.execute("UPDATE clientes SET saldo = -55.5 WHERE id = ?", {id});
            c.commit();
        }
        QMetaObject::invokeMethod(t.pdv, "vendaFinalizada", Q_ARG(bool, true), Q_ARG(QString, "ok"));
        QTRY_COMPARE(achar_obj(t.view, "saldoCliente")->property("text").toString(), QString("R$ -55,50"));
        // A terminal's sale booked here on the principal station.
        {
            auto c = f.conn();
            c.execute("UPDATE clientes SET saldo = -65.5 WHERE id = ?", {id});
            c.commit();
        }
        QMetaObject::invokeMethod(
            t.pdv, "eventoLocal", Q_ARG(QString, "VENDA_REALIZADA"), Q_ARG(QString, "{\"venda_id\": 9}"));
        QTRY_COMPARE(achar_obj(t.view, "saldoCliente")->property("text").toString(), QString("R$ -65,50"));

        tecla(&t.view, Qt::Key_F5);
        QTRY_VERIFY(achar(t.view, "campoValorMov")->hasActiveFocus());
        // Three decimals are refused, not rounded to 20,00: the message appears and the ledger
        // stays empty.
        digitar(&t.view, "20,004");
        tecla(&t.view, Qt::Key_Return);
        QTRY_COMPARE(achar_obj(t.view, "erroMov")->property("texto").toString(),
            QString("Valor inválido: informe um número com até 2 casas decimais (ex.: 20,50)."));
        QCOMPARE(f.count("SELECT COUNT(*) FROM historico_financeiro"), 0LL);
        QTest::keySequence(&t.view, QKeySequence::SelectAll);
        digitar(&t.view, "20,05");
        tecla(&t.view, Qt::Key_Return);
        // -65.50 + 20.05 = -45.45; QCOMPARE allows doubles a tiny relative difference.
        QTRY_COMPARE(f.saldo(id), -45.45);
        QTRY_COMPARE(achar_obj(t.view, "saldoCliente")->property("text").toString(), QString("R$ -45,45"));
        {
            auto c = f.conn();
            // The long description crowds the due date that shares its row. The ledger row is
            // written without touching saldo, as the balance isn't checked again.
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (?, '2024-03-05 10:00:00', 'DEBITO', 12.5, 'Compra no Crediário "
                      "(Venda #12345) - Tabela de Crediário (+R$ 1.25) com descrição longa', '2024-04-04')",
                {id});
            c.commit();
        }
        QMetaObject::invokeMethod(t.pdv, "vendaFinalizada", Q_ARG(bool, true), Q_ARG(QString, "ok"));
        // The due date is shown whole, clear of the type and amount columns (the window is the
        // page's share of a 1366x768 screen).
        QTRY_COMPARE(achar_obj(t.view, "listaHistorico")->property("count").toInt(), 2);
        QQuickItem* lista = achar(t.view, "listaHistorico");
        QQuickItem* venc = nullptr;
        // The assignment is part of the retried condition, so each try searches the list's rows
        // afresh instead of keeping a pointer from an earlier try.
        QTRY_VERIFY((venc = achar_em(lista, "vencimentoMov")) && venc->isVisible());
        QCOMPARE(venc->property("text").toString(), QString("Vence em 04/04/2024"));
        QVERIFY(venc->width() >= venc->implicitWidth());
        // The right end of the text, in the list's coordinates, must stay 190 px clear of the
        // list's right edge.
        QVERIFY(venc->mapToItem(lista, QPointF(venc->width(), 0)).x() <= lista->width() - 190);
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }

    // On a terminal the screen says that balances and payments live on the principal station,
    // and books nothing.
    void on_a_terminal_balances_live_on_the_principal_station()
    {
        g_avisos.clear();
        CustomersFixture f;
        // Terminal mode is set in two places: in the controller here, and in the get_modo() that
        // the page can call through conBoot. Both must say the same.
        f.con->set_modo_terminal([] { return true; });
        f.cliente("Rita Souza", "98765", -35.5);
        TelaClientes t;
        QVERIFY2(t.abrir(f, "TERMINAL"), qPrintable(g_avisos.join('\n')));
        QTRY_VERIFY(achar(t.view, "campoBusca")->hasActiveFocus());
        digitar(&t.view, "rita");
        tecla(&t.view, Qt::Key_Return);
        QTRY_COMPARE(achar_obj(t.view, "saldoCliente")->property("text").toString(), QString("Na estação principal"));
        QVERIFY(achar(t.view, "avisoSaldoTerminal")->isVisible());
        QVERIFY(achar_obj(t.view, "avisoSaldoTerminal")->property("text").toString().contains("estação principal"));
        QVERIFY(!achar(t.view, "botaoPagamento")->isEnabled());
        // The F5 key is tried as well as the disabled button, because a shortcut can work without
        // it. The 100 ms give a dialog time to open if it were going to.
        tecla(&t.view, Qt::Key_F5);
        QTest::qWait(100);
        QVERIFY(!achar_obj(t.view, "dialogoMov")->property("opened").toBool());
        QTRY_VERIFY(achar_obj(t.view, "toast")->property("texto").toString().contains("estação principal"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM historico_financeiro"), 0LL);
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }

    // Both pages open from the main window's menu, with the interface's own context objects.
    void pages_open_from_main_screen()
    {
        g_avisos.clear();
        CustomersFixture f;
        FornecedoresController forn(f.db_path);
        QQuickView view;
        ContextObjects objetos;
        objetos.conClientes = f.con.get();
        objetos.conFornecedores = &forn;
        // Registered before setSource, so the names resolve while the page loads. Both controllers
        // are declared before the view and so outlive it.
        register_context_objects(*view.engine(), objetos);
        view.setInitialProperties({{"acessos", "*"}, {"nome", "Maria"}, {"modo", "PRINCIPAL"}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1366, 768);
        view.setSource(QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/screens/MainScreen.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(g_avisos.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QObject* menu = achar_obj(view, "menu");
        QVERIFY(menu);
        qobject_cast<QQuickItem*>(menu)->forceActiveFocus();
        QTRY_VERIFY(qobject_cast<QQuickItem*>(menu)->hasActiveFocus());
        tecla(&view, Qt::Key_Down);
        QTRY_COMPARE(menu->property("currentIndex").toInt(), 1);
        tecla(&view, Qt::Key_Return); // the menu opens the page
        QTRY_VERIFY2(achar(view, "telaClientes"), qPrintable(g_avisos.join('\n')));
        QTRY_VERIFY(achar(view, "telaClientes") && achar(view, "telaClientes")->isVisible());
        QTRY_VERIFY(achar(view, "campoBusca")->hasActiveFocus());
        // Here the index alone switches the page, without Enter.
        menu->setProperty("currentIndex", 2);
        QTRY_VERIFY(achar(view, "telaFornecedores") && achar(view, "telaFornecedores")->isVisible());
        // achar must still find the customers page: it stays loaded and is just hidden.
        QVERIFY(!achar(view, "telaClientes")->isVisible());
        QVERIFY2(g_avisos.isEmpty(), qPrintable(g_avisos.join('\n')));
    }
};

PDV_TEST_MAIN(TestClientesTelas)
#include "test_clientes_telas.moc"
