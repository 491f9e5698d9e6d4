// The real counter screen, driven offscreen with keys only on the principal station: sign in,
// open the counter, scan two codes (one with a quantity), split the payment, finish; then the
// database holds the sale exactly once. A second sale goes to a customer chosen by keyboard and
// is paid on "Crediário / A Prazo"; the customer's balance and ledger row are read back.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/resources.h"
#include "core/settings.h"
#include "customers/clientes_controller.h"
#include "database/connection.h"
#include "database/database.h"
#include "discovery/client_scanner.h"
#include "discovery/server_beacon.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"
#include "support/e2e_support.h"
#include "sales/pdv_controller.h"
#include "startup/boot_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"
#include "settings/settings_controller.h"
#include "core/main_settings.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <mutex>

using namespace pdv;
using namespace pdv::test;

namespace {

} // namespace

// Both tests drive the one window pointer through the helpers below and set it again after loading
// their own engine. Qt Test runs the slots in the order they are declared, and the second test
// clears the settings and the database file the first one leaves behind. Each test builds its own
// controllers, so the two share no objects but the window pointer and the warnings collected in
// the process.
class TestPdvScreen : public QObject {
    Q_OBJECT

    QQuickWindow* window = nullptr;

    // Keys go to the window and from there to whatever item has the focus, so a test waits for the
    // right activeFocus before it types. The window must be set first.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { press_key(window, k, m); }
    void type(const QString& text) { type_text(window, text); }
    // With PDV_TELAS set (a folder), a picture of the whole screen for a look at the layout; run
    // under Xvfb with QT_QPA_PLATFORM=xcb for a real window.
    void foto(const char* nome)
    {
        // An unset or empty variable ends the call here, so an ordinary run spends no time on the
        // wait or on an outside program.
        const QString pasta = qEnvironmentVariable("PDV_TELAS");
        if (pasta.isEmpty())
            return;
        QTest::qWait(300); // let the frame settle before the picture
        // The call blocks until the picture is taken, so the test cannot move the screen on
        // meanwhile. The exit code is not looked at: a failed capture does not fail the test.
        QProcess::execute("/usr/bin/import", {"-window", "root", pasta + "/" + nome + ".png"});
    }

    // By object name, through the visual item tree (items a Loader or Repeater made included).
    static QObject* find_item(QQuickItem* item, const QString& name)
    {
        // A null item ends the search with null instead of a crash.
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        // Depth first, in the order of the children: when two items carry the same name, the first
        // one met wins.
        for (QQuickItem* c : item->childItems())
            if (QObject* o = find_item(c, name))
                return o;
        // The visual tree holds only items. An object such as a Popup is a QObject child without
        // being an item, so it is looked for here, once the visual children have given nothing.
        return item->findChild<QObject*>(name);
    }
    // The first argument is not used: the search starts from the content item of the current
    // window. The result is null when no object has the name, so a test waits for a non-null
    // result where an item may appear late.
    QObject* find(QObject*, const char* name) { return find_item(window->contentItem(), QString::fromLatin1(name)); }

private slots:
    void initTestCase()
    {
        // Has to come before any QML is loaded: both tests end by requiring that no warning was
        // captured, and one given earlier would go unseen.
        install_qml_warning_capture();
        _registrar_fontes_aplicacao(); // "Roboto" and "Roboto Mono", as at start
    }

    // One run through the principal station's counter in a fixed order: a sale refused while the
    // till is closed, a split payment, a credit sale, a customer taken off, a sale by weight. The
    // later steps lean on the earlier ones: the till stays open, and the counts of sales and
    // ledger rows build up.
    void sale_by_keyboard()
    {
        {
            // Terms and operating mode are saved in their own block, before the controllers and
            // the engine exist, so the application starts straight on the sign-in page, as checked
            // below.
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "PRINCIPAL");
            m->sync();
        }
        long long admin = 0;
        {
            // The user name is remembered here, so only the password is typed on the sign-in page.
            LoginController l;
            l.cadastrar_admin_inicial("Ana Caixa", "ana", "1234");
            l.set_email_lembrado("ana", true);
            Connection c(Database::default_db_path().toStdString());
            // Kept to check later that the sale carries the id of the user who signed in.
            admin = c.scalar("SELECT id FROM usuarios WHERE usuario = 'ana'").as_int();
            // The order of the inserts matters: the check of the sale's items expects this product
            // to have id 1 and the next one id 2.
            c.execute(
                "INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES ('Arroz 5kg', '7891', 5.0, 10)");
            c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES ('Leite Integral', '7892', "
                      "4.5, 20)");
            c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque, unidade) VALUES ('Banana', '7893', "
                      "2.25, 10, 'KG')");
            // A negative balance is a debt. She owes 20 with a limit of 20, so any purchase on
            // credit goes over the limit and brings up the alert tested below.
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Rita Souza', '98765', -20, 20)");
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Bruno Lima', '12345', 0, 0)");
            // Without the commit, the controllers' own connections would not see these rows.
            c.commit();
        }
        // The controllers are made before the engine and outlive it: the QML reaches them by plain
        // pointers, and the engine is reset first at the end.
        auto boot = std::make_unique<BootController>();
        auto clientes = std::make_unique<ClientesController>();
        auto login = std::make_unique<LoginController>();
        auto termos = std::make_unique<TermosController>();
        auto pdv = std::make_unique<PdvController>();
        auto engine = std::make_unique<QQmlApplicationEngine>();
        ContextObjects objects;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.conLogin = login.get();
        objects.conTermos = termos.get();
        objects.conPDV = pdv.get();
        objects.conClientes = clientes.get();
        // Before load(): bindings are evaluated while the file loads, and a name not yet
        // registered would give a QML warning, which fails the test at its end.
        register_context_objects(*engine, objects);
        engine->load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        // A QML error does not throw. It leaves the list of root objects empty, and first() must
        // not be called on an empty list.
        QVERIFY(!engine->rootObjects().isEmpty());
        QObject* root = engine->rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        QVERIFY(window);
        window->show();
        window->requestActivate();
        // The keys and the focus checks below count on a window that is really shown and active.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QCOMPARE(root->property("pagina").toString(), QStringLiteral("login"));
        type("1234");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(root->property("pagina").toString(), QStringLiteral("principal"), 5000);
        QObject* menu = nullptr;
        // The assignment is part of the condition, so each retry searches again and menu holds the
        // item once the wait succeeds.
        QTRY_VERIFY((menu = find(root, "menu")) != nullptr);
        QTRY_VERIFY(menu->property("activeFocus").toBool());
        key(Qt::Key_Down); // the menu: "Vendas (PDV)"; the menu keeps the focus
        // The page may not exist yet on the first tries, so the null check has to come before its
        // property is read.
        QTRY_VERIFY(find(root, "paginaPdv") && find(root, "paginaPdv")->property("visible").toBool());
        QVERIFY(menu->property("activeFocus").toBool());
        key(Qt::Key_Return); // opens it: the code field
        QObject* campo = nullptr;
        QTRY_VERIFY((campo = find(root, "campoCodigo")) != nullptr);
        QTRY_VERIFY(campo->property("activeFocus").toBool());

        // With cash control on, no sale before the till is open.
        type("7891");
        // The closed till does not stop the scan: the product enters the cart, and the refusal
        // comes only when the sale is finished.
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        key(Qt::Key_F4);
        QTRY_VERIFY(find(root, "campoValorPagamento")->property("activeFocus").toBool());
        // Enter takes the whole amount offered in the field, so the sale is fully paid and F10 can
        // fail only on the closed till.
        key(Qt::Key_Return);
        key(Qt::Key_F10);
        QTRY_COMPARE(
            find(root, "erroPagamento")->property("texto").toString(), QStringLiteral("Abra o caixa antes de vender."));
        key(Qt::Key_Escape);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        // F5 and Enter open it; one Esc closes the audit receipt; the code field has the focus.
        key(Qt::Key_F5);
        QTRY_VERIFY(find(root, "campoFundo")->property("activeFocus").toBool());
        type("50");
        key(Qt::Key_Return);
        // The same object is kept through opening and closing, since only its visible property
        // changes.
        QObject* comprovante = find(root, "caixaComprovante");
        QTRY_VERIFY(comprovante->property("visible").toBool());
        QVERIFY(find(root, "toast")->property("visible").toBool()); // "Caixa aberto com sucesso!"
        key(Qt::Key_Escape);
        QTRY_VERIFY(!comprovante->property("visible").toBool());
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        QTRY_VERIFY(find(root, "vistaCarrinho")->property("count").toInt() == 1); // the cart is kept
        // F9 and then S empty the cart. The next part counts cart lines from one, so it has to
        // start with none.
        key(Qt::Key_F9);
        key(Qt::Key_S);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 0);

        // A code that does not exist: a message, nothing added, the field keeps the focus.
        type("0000");
        key(Qt::Key_Return);
        QTRY_VERIFY(find(root, "erroPdv")->property("texto").toString().contains("não encontrado"));
        QVERIFY(campo->property("activeFocus").toBool());
        // The refused code would otherwise stay in front of the next one typed.
        campo->setProperty("text", QString()); // the cashier clears it
        key(Qt::Key_Escape);

        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        // The number before the x is the quantity: 3 x 4.50 = 13.50, and with the 5.00 already in
        // the cart the total is 18.50.
        type("3x7892");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 2);
        QTRY_COMPARE(find(root, "textoTotal")->property("text").toString(), QStringLiteral("R$ 18,50"));
        QVERIFY(campo->property("activeFocus").toBool());
        // Two letters of a name are enough for suggestions, in lower case too: "le" matches "Leite
        // Integral". Esc then leaves the sale as it was, as the 18,50 offered for payment shows.
        type("le");
        QTRY_VERIFY(find(root, "listaSugestoes")->property("count").toInt() > 0);
        foto("pdv_carrinho");
        key(Qt::Key_Escape);

        // Payment: 10 in cash, the rest by PIX (Down chooses the next type).
        key(Qt::Key_F4);
        // This pointer is used for the later payments too: the field is the same object each time
        // the payment is opened.
        QObject* valor = find(root, "campoValorPagamento");
        QVERIFY(valor);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        // The field offers the whole amount still to pay, and typing replaces it. After 10 is
        // typed and taken, it offers 18.50 - 10.00 = 8.50.
        QCOMPARE(valor->property("text").toString(), QStringLiteral("18,50"));
        type("10");
        key(Qt::Key_Return);
        QTRY_COMPARE(valor->property("text").toString(), QStringLiteral("8,50"));
        // The first payment went to cash, the type chosen at the start. One step down is PIX, as
        // the payment rows read back below confirm.
        key(Qt::Key_Down);
        foto("pdv_pagamento");
        key(Qt::Key_Return);
        // The label changes from what is missing to the change due once the payments cover the
        // total; here they match it exactly, so the change is zero.
        QTRY_VERIFY(find(root, "faltaOuTroco")->property("text").toString().startsWith("Troco R$ 0,00"));
        key(Qt::Key_F10);
        key(Qt::Key_F10); // a double press finishes once

        QObject* cupom = find(root, "dialogoCupom");
        QTRY_VERIFY(cupom->property("visible").toBool());
        // The receipt writes amounts with a decimal point, the screen with a comma.
        QVERIFY(find(root, "textoCupom")->property("text").toString().contains("TOTAL A PAGAR:     R$ 18.50"));
        // The result is on the receipt, not in a toast over its buttons.
        QTRY_COMPARE(
            find(root, "mensagemVendaCupom")->property("text").toString(), QStringLiteral("Venda 1 realizada!"));
        QVERIFY(!find(root, "toast")->property("visible").toBool());
        QCOMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 0);
        foto("pdv_cupom");
        // With PDV_FILA_PDF naming a print queue (a PDF printer such as cups-pdf), the receipt is
        // printed on it with the key I; the queue's own folder then holds the PDF.
        const QString fila = qEnvironmentVariable("PDV_FILA_PDF");
        // The printing check runs only when the variable is set and the system has a queue of that
        // name; otherwise the test goes on without it.
        if (!fila.isEmpty() && pdv->obter_impressoras().contains(fila)) {
            // The spy has to exist before the key is pressed, or a quick answer would be missed.
            // Argument 1 of the signal is the message.
            QSignalSpy impresso(pdv.get(), &PdvController::impressaoConcluida);
            QObject* combo = find(root, "comboImpressoras");
            QVERIFY(combo);
            // The queue is chosen by its position in the controller's list, so the combo box must
            // show the printers in that same order.
            combo->setProperty("currentIndex", pdv->obter_impressoras().indexOf(fila));
            key(Qt::Key_I);
            QTRY_COMPARE(impresso.size(), 1);
            QCOMPARE(impresso[0][1].toString(), QStringLiteral("Impressão enviada!"));
        }
        key(Qt::Key_Return); // a new sale
        QTRY_VERIFY(!cupom->property("visible").toBool());
        QTRY_VERIFY(campo->property("activeFocus").toBool());

        // A connection of its own sees only what was committed, not what the screen or the
        // controller still holds in memory. It is closed before the next sale writes.
        Connection c(Database::default_db_path().toStdString());
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM vendas").as_int(), 1LL);
        QCOMPARE(c.scalar("SELECT total || '/' || operador_id FROM vendas").as_text(), "18.5/" + std::to_string(admin));
        // Each pair is product id x quantity: product 1 once, product 2 three times. Joining the
        // rows into one text checks their number, order and values together.
        QCOMPARE(c.scalar("SELECT group_concat(produto_id || 'x' || quantidade, ' ') FROM itens_venda").as_text(),
            std::string("1x1 2x3"));
        // SQLite writes a real number with its decimal part, hence 10.0 and not 10.
        QCOMPARE(c.scalar("SELECT group_concat(tipo || '=' || valor, ' | ') FROM pagamentos").as_text(),
            std::string("Dinheiro=10.0 | PIX=8.5"));
        // 20 in stock less the 3 sold. A sale booked twice by the double F10 would leave 14.
        QCOMPARE(c.scalar("SELECT estoque FROM produtos WHERE codigo_barras = '7892'").as_real(), 17.0);
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM vendas WHERE cliente_id IS NOT NULL").as_int(), 0LL);
        c.close();

        // The next sale on credit: store credit needs a customer, chosen with F11 by name.
        open_main_settings()->setValue("taxa_crediario_padrao", "15");
        QCOMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Venda sem cliente"));
        type("2x7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "textoTotal")->property("text").toString(), QStringLiteral("R$ 10,00"));
        key(Qt::Key_F4);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        // Counted from the first payment type. The last sale ended on PIX, so the choice has to be
        // back at the top for this payment.
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Down); // "Crediário / A Prazo"
        // Refused without a customer: nothing is booked, and the payment stays open with its
        // message, so the picker can be opened from there.
        key(Qt::Key_Return);
        QTRY_VERIFY(find(root, "erroPagamento")->property("texto").toString().contains("Escolha o cliente"));
        key(Qt::Key_F11); // the picker over the payment
        QObject* picker = find(root, "clientePicker");
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("opened").toBool());
        QObject* campoPicker = find(root, "campoClientePicker");
        QTRY_VERIFY(campoPicker->property("activeFocus").toBool());
        // Lower case finds "Rita Souza". The first Enter searches and shows her balance and limit,
        // the second one chooses her.
        type("rita souza");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "saldoPicker")->property("text").toString(), QStringLiteral("R$ -20,00"));
        QCOMPARE(find(root, "limitePicker")->property("text").toString(), QStringLiteral("R$ 20,00"));
        foto("pdv_cliente_picker");
        key(Qt::Key_Return); // chosen
        QTRY_VERIFY(!picker->property("visible").toBool());
        // The focus goes back to where the picker was opened from, here the amount field; opened
        // from the counter, it goes back to the code field.
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        QCOMPARE(find(root, "clientePagamento")->property("text").toString(), QStringLiteral("Rita Souza"));
        QCOMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Rita Souza"));
        QCOMPARE(find(root, "saldoClienteVenda")->property("text").toString(), QStringLiteral("Saldo R$ -20,00"));
        QCOMPARE(find(root, "limiteClienteVenda")->property("text").toString(), QStringLiteral("Limite R$ 20,00"));
        // The instalment fee, pre-filled at the default rate (15 %), typed over: 2,00.
        QCOMPARE(valor->property("text").toString(), QStringLiteral("10,00"));
        // 15 % of 10.00 is 1.50. The amount field still says 10,00: the fee is kept apart from the
        // payment and is added only to the debt.
        QObject* taxa = find(root, "campoTaxaCrediario");
        QCOMPARE(taxa->property("text").toString(), QStringLiteral("1,50"));
        // The field takes reais, and what it adds to the debt is in view before Enter: a "3"
        // meant as 3 % reads as R$ 3,00, 30 % of the value.
        QCOMPARE(find(root, "rotuloTaxaCrediario")->property("text").toString(), QStringLiteral("Taxa em R$ (Tab)"));
        QObject* acrescimo = find(root, "acrescimoCrediario");
        QVERIFY(acrescimo->property("visible").toBool());
        // The percentage is worked back from the fee in reais: 1.50 / 10.00 = 15 %, and 10.00 +
        // 1.50 = 11.50 goes on credit.
        QCOMPARE(acrescimo->property("text").toString(),
            QStringLiteral("Soma R$ 1,50 à dívida do cliente (15,00 % do valor): R$ 11,50 no crediário."));
        key(Qt::Key_Tab);
        QTRY_VERIFY(taxa->property("activeFocus").toBool());
        // The old fee is selected first so that the typed one replaces it and does not join it.
        QMetaObject::invokeMethod(taxa, "selectAll");
        type("3");
        // Checked at once, without waiting: the text has to follow each key typed. 3.00 / 10.00 =
        // 30 %.
        QCOMPARE(acrescimo->property("text").toString(),
            QStringLiteral("Soma R$ 3,00 à dívida do cliente (30,00 % do valor): R$ 13,00 no crediário."));
        QMetaObject::invokeMethod(taxa, "selectAll");
        type("2,00");
        QCOMPARE(acrescimo->property("text").toString(),
            QStringLiteral("Soma R$ 2,00 à dívida do cliente (20,00 % do valor): R$ 12,00 no crediário."));
        // Her debt would reach 30.00, above her limit: shown, and a second Enter accepts it.
        key(Qt::Key_Return);
        QObject* alerta = find(root, "alertaCredito");
        QTRY_VERIFY(alerta->property("visible").toBool());
        // The text is a property of the dialog, while the item found above only shows it. 20.00
        // already owed and 10.00 bought make 30.00.
        QVERIFY(find(root, "dialogoPagamento")
                    ->property("alertaCredito")
                    .toString()
                    .startsWith("A dívida do cliente ficaria em R$ 30,00, acima do limite de R$ 20,00."));
        // The first Enter only warned: the whole 10.00 is still missing, so no payment was taken
        // yet.
        QCOMPARE(find(root, "faltaOuTroco")->property("text").toString(), QStringLiteral("Falta R$ 10,00"));
        foto("pdv_cliente_pagamento");
        // The second Enter takes the payment and removes the alert, so the sale can be finished.
        key(Qt::Key_Return);
        QTRY_VERIFY(find(root, "faltaOuTroco")->property("text").toString().startsWith("Troco R$ 0,00"));
        QVERIFY(!alerta->property("visible").toBool());
        key(Qt::Key_F10);
        QTRY_VERIFY(cupom->property("visible").toBool());
        key(Qt::Key_Return);
        QTRY_VERIFY(!cupom->property("visible").toBool());
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        // The sale ended: the counter goes on without a customer.
        QCOMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Venda sem cliente"));

        Connection d(Database::default_db_path().toStdString());
        const long long rita = d.scalar("SELECT id FROM clientes WHERE cpf = '98765'").as_int();
        const long long venda = d.scalar("SELECT MAX(id) FROM vendas").as_int();
        // The customer is looked up by CPF, so the check does not depend on the id the database
        // gave her.
        QCOMPARE(d.scalar("SELECT cliente_id FROM vendas WHERE id = ?", {venda}).as_int(), rita);
        // The payment row holds the price of the goods alone, without the 2.00 fee.
        QCOMPARE(
            d.scalar("SELECT group_concat(tipo || '=' || valor) FROM pagamentos WHERE venda_id = ?", {venda}).as_text(),
            std::string("Crediário / A Prazo=10.0"));
        // -20 owed before, -10 for the goods and -2 for the fee.
        QCOMPARE(d.scalar("SELECT saldo FROM clientes WHERE id = ?", {rita}).as_real(), -32.0);
        // One text checks the whole ledger row: the type, the debt with the fee in it (10 + 2), a
        // description naming the sale and the fee, and a final 1 that says a due date was set.
        QCOMPARE(d.scalar("SELECT tipo || ' ' || valor || ' ' || descricao || ' ' || (data_vencimento IS NOT NULL) "
                          "FROM historico_financeiro WHERE cliente_id = ?",
                      {rita})
                     .as_text(),
            "DEBITO 12.0 Compra no Crediário (Venda #" + std::to_string(venda)
                + ") - Tabela de Crediário (+R$ 2.00) 1");
        // The operations log records only the fee, not the debt.
        QCOMPARE(d.scalar("SELECT tipo || ' ' || valor FROM log_operacoes_pdv WHERE tipo = 'VENDA_FIADO_CREDIARIO'")
                     .as_text(),
            std::string("VENDA_FIADO_CREDIARIO 2.0"));
        // One row over all customers: the cash and PIX sale wrote nothing to the ledger, and the
        // Enter pressed twice on the alert booked the debt once.
        QCOMPARE(d.scalar("SELECT COUNT(*) FROM historico_financeiro").as_int(), 1LL);
        d.close();

        // Shift+F11 takes a chosen customer off the sale.
        key(Qt::Key_F11);
        QTRY_VERIFY(picker->property("opened").toBool());
        type("12345");
        key(Qt::Key_Return);
        // Waiting for 0,00 proves the new search has answered: until then the picker could still
        // show the -20,00 of the customer before.
        QTRY_COMPARE(find(root, "saldoPicker")->property("text").toString(), QStringLiteral("R$ 0,00"));
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Bruno Lima"));
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        type("7892");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        foto("pdv_cliente_escolhido");
        key(Qt::Key_F11, Qt::ShiftModifier);
        QTRY_COMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Venda sem cliente"));
        // Only the customer was taken off, so the scanned product is cleared before the next sale.
        key(Qt::Key_F9);
        key(Qt::Key_S);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 0);

        // Half a kilo at R$ 2.25 (1.125): the screen, the payment, the receipt and the database
        // hold the same amount, rounded half to even.
        type("0,5x7893");
        // The quantity takes a decimal comma. 0.5 x 2.25 = 1.125 is exact in binary, a true tie
        // between 1.12 and 1.13. The even cent wins, so the total is 1,12; rounding half up would
        // show 1,13.
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        QTRY_COMPARE(find(root, "textoTotal")->property("text").toString(), QStringLiteral("R$ 1,12"));
        key(Qt::Key_F4);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        QCOMPARE(valor->property("text").toString(), QStringLiteral("1,12"));
        key(Qt::Key_Return);
        QTRY_VERIFY(find(root, "faltaOuTroco")->property("text").toString().startsWith("Troco R$ 0,00"));
        key(Qt::Key_F10);
        QTRY_VERIFY(cupom->property("visible").toBool());
        // Kept in a variable so that a failed check prints the whole receipt.
        const QString recibo = find(root, "textoCupom")->property("text").toString();
        QVERIFY2(recibo.contains("TOTAL A PAGAR:     R$ 1.12"), qPrintable(recibo));
        // The item line has to agree with the total: quantity 0.50, amount 1.12.
        QVERIFY2(recibo.contains(" 0.50   1.12"), qPrintable(recibo));
        key(Qt::Key_Return);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        {
            Connection e(Database::default_db_path().toStdString());
            // The rounded amount is what gets stored; a stored 1.125 would fail here.
            QCOMPARE(e.scalar("SELECT total FROM vendas WHERE id = (SELECT MAX(id) FROM vendas)").as_real(), 1.12);
            QCOMPARE(
                e.scalar("SELECT valor FROM pagamentos WHERE venda_id = (SELECT MAX(id) FROM vendas)").as_real(), 1.12);
        }

        // The QML goes before the controllers it points to, and any warning it gives while closing
        // still counts in the check below. The window goes with it, so the pointer must not be
        // used until the next test sets it.
        engine.reset();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // A terminal: sign-in and sale through a real principal station on loopback; the sale is in
    // the principal station's database exactly once. A customer found through the principal
    // station (which keeps her ledger) buys on credit: the picker, the counter and the payment
    // show the principal's balance and limit, never the terminal's stale copy, and the principal
    // station books the debt on her.
    void terminal_sale_by_keyboard()
    {
        {
            // Undoes what the first test saved. With the default rate gone, the credit sale below
            // carries no fee and the debt grows by the price alone.
            auto m = open_main_settings();
            m->remove("taxa_crediario_padrao");
            m->setValue("modo_operacao", "TERMINAL");
            m->sync();
            // Forgets the user remembered by the first test.
            auto a = open_auth_settings();
            a->clear();
            a->sync();
            // The terminal starts without the first test's sales, so the check below that it
            // stored none of its own means something.
            QFile::remove(Database::default_db_path());
        }
        // The principal station works on a database file of its own, apart from the terminal's
        // default one. The user who signs in below is not inserted by this test but comes with
        // this fixture.
        const std::string principal = pdv::test::make_fixture_db(pdv::test::sandbox_root() + "/principal_tela.db");
        {
            Connection c(principal);
            c.execute(
                "INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES ('Arroz 5kg', '7891', 5.0, 10)");
            c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES ('Leite Integral', '7892', "
                      "4.5, 20)");
            // Inserted first on purpose: this customer gets id 1 here, the id Rita has in the
            // terminal's copy. A sale that sent the terminal's id would put the debt on the wrong
            // person, which is checked further down.
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Outro Cliente', '11111', 0, 0)");
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Rita Souza', '98765', -20, 100)");
            // The till is opened directly in the database, since this test never presses F5 and a
            // sale with a closed till is refused.
            c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (50, 'ABERTO', "
                      "datetime('now', 'localtime'))");
            c.commit();
        }
        // Made before the insert below: the terminal's database file was just removed, and the
        // customers table has to exist by then.
        auto clientes = std::make_unique<ClientesController>();
        {
            // The terminal's own copy of her: a balance and limit that mean nothing.
            Connection c(Database::default_db_path().toStdString());
            // The values differ from the principal station's -20 and 100 on purpose, so each
            // figure on the screen tells which copy it came from.
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Rita Souza', '98765', 0, 150)");
            c.commit();
        }
        auto sessions = std::make_unique<SessionManager>();
        // Port 0 lets the system choose a free port, read back later with port(). The session
        // manager is handed over as a plain pointer and is therefore made first.
        auto server =
            std::make_unique<NetworkServer>(principal, 0, sessions.get(), pdv::test::loopback_server_options());
        server->start();
        // The principal station just started, with the shop's name saved in an earlier run: its
        // settings controller hands the name to the server as start-up wires it.
        QTemporaryDir pasta_principal;
        {
            // The temporary QSettings is destroyed at the end of the statement, which writes the
            // file before the settings below open it.
            QSettings(pasta_principal.filePath("main.ini"), QSettings::IniFormat)
                .setValue("nome_personalizado_pdv", "Padaria Boa Massa");
        }
        SettingsOptions opcoes;
        // The principal station's controller gets its own database, folder and settings file, so
        // it does not read or change those of the terminal in the same process.
        opcoes.db_path = QString::fromStdString(principal);
        opcoes.pasta_dados = pasta_principal.path();
        opcoes.settings = std::make_unique<MainSettings>(
            std::make_unique<QSettings>(pasta_principal.filePath("main.ini"), QSettings::IniFormat));
        // The options own the settings object, so they are moved in and must not be used
        // afterwards.
        auto ajustes_principal = std::make_unique<SettingsController>(std::move(opcoes));
        {
            NetworkServer* srv = server.get();
            EstacaoPrincipal estacao;
            estacao.update_settings = [srv](const std::string& k, const Json& v) { srv->update_settings(k, v); };
            estacao.broadcast = [srv](const std::string& ev, const Json& p) { srv->broadcaster().broadcast(ev, p); };
            estacao.push_local = [srv](const std::string& a, const Json& p) { return srv->push_local(a, p); };
            // Handed over only once the three callbacks are filled in, since the shop's name
            // travels through update_settings.
            ajustes_principal->set_network_server(std::move(estacao));
        }
        // The client needs the server's UDP port, so it is made after the server.
        auto client = std::make_unique<NetworkClient>(pdv::test::loopback_client_options(server->udp_port()));
        client->terminal_id = "CAIXA-TELA";
        auto boot = loopback_boot();
        auto login = std::make_unique<LoginController>();
        NetworkClient* nc = client.get();
        clientes->set_network_client(nc); // as start-up does on a terminal
        // Sign-in requests pass through the terminal's client to the principal station, so the
        // password is checked there.
        login->set_network_client(nc, [nc](const std::string& a, const Json& p, LoginReplyCallback cb) {
            return nc->send_request(a, p, std::move(cb));
        });
        login->set_email_lembrado("bia", true);
        auto termos = std::make_unique<TermosController>();
        clientes->set_network_client(nc); // as start-up does on a terminal
        auto pdv = std::make_unique<PdvController>();
        // Set to true, it makes the next FINALIZE_SALE lose its answer, once. The sender below
        // holds it by reference, so the controller is reset before this function ends.
        std::atomic<bool> perder_resposta{false};
        pdv->set_network_client(nc, [nc, &perder_resposta](const std::string& a, const Json& p,
                                        PdvController::ReplyFn cb, const std::string& id) {
            // The order of the two conditions matters: the flag is read and cleared only for a
            // sale, so another request cannot use it up. Cleared at once, it lets the retry
            // through untouched.
            if (a == "FINALIZE_SALE" && perder_resposta.exchange(false)) {
                // The sale reaches the principal station; its answer is lost.
                return nc->send_request(
                    a, p,
                    [cb](const Json&) {
                        cb(json_parse(R"({"status": "error", "message": "Conexão perdida. Tente novamente."})"));
                    },
                    id);
            }
            return nc->send_request(a, p, std::move(cb), id);
        });
        auto engine = std::make_unique<QQmlApplicationEngine>();
        ContextObjects objects;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        // Unlike in the first test, the QML gets the network client too.
        objects.netClient = nc;
        objects.conLogin = login.get();
        objects.conTermos = termos.get();
        objects.conPDV = pdv.get();
        objects.conClientes = clientes.get();
        register_context_objects(*engine, objects);
        engine->load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        QVERIFY(!engine->rootObjects().isEmpty());
        QObject* root = engine->rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The search for stations is stopped and the address given by hand, so the terminal can
        // connect only to this test's server, whatever else is on the network.
        boot->scanner()->stop();
        nc->set_server("127.0.0.1", server->port());
        // The two products come from the principal station, since none were inserted into the
        // terminal's own database. Their arrival shows the connection works, before the sign-in
        // that needs it.
        QTRY_COMPARE_WITH_TIMEOUT(pdv->product_cache().size(), std::size_t(2), 8000);
        QCOMPARE(root->property("pagina").toString(), QStringLiteral("login"));
        type("senha-bia");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(root->property("pagina").toString(), QStringLiteral("principal"), 8000);
        QObject* menu = nullptr;
        QTRY_VERIFY((menu = find(root, "menu")) != nullptr);
        QTRY_VERIFY(menu->property("activeFocus").toBool());
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QObject* campo = nullptr;
        QTRY_VERIFY((campo = find(root, "campoCodigo")) != nullptr);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        type("3x7892");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 2);
        key(Qt::Key_F4);
        QObject* valor = find(root, "campoValorPagamento");
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        type("10");
        key(Qt::Key_Return);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        // As in the first test, a double press must finish once, now while the answer is still on
        // its way over the network.
        key(Qt::Key_F10);
        key(Qt::Key_F10);
        QObject* cupom = find(root, "dialogoCupom");
        // The receipt appears only after the principal station has answered, hence the longer
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(cupom->property("visible").toBool(), 8000);
        QVERIFY(find(root, "textoCupom")->property("text").toString().contains("OPERADOR: Terminal"));
        // The shop's own name, as the principal station keeps it, not the default.
        QVERIFY2(find(root, "textoCupom")->property("text").toString().contains("PADARIA BOA MASSA"),
            qPrintable(find(root, "textoCupom")->property("text").toString()));
        key(Qt::Key_Return);
        QTRY_VERIFY(campo->property("activeFocus").toBool());

        // Read from the principal station's file: the sale has to be there, with the same amounts
        // as in the first test.
        Connection c(principal);
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM vendas").as_int(), 1LL);
        QCOMPARE(c.scalar("SELECT total FROM vendas").as_real(), 18.5);
        QCOMPARE(c.scalar("SELECT group_concat(tipo || '=' || valor, ' | ') FROM pagamentos").as_text(),
            std::string("Dinheiro=10.0 | PIX=8.5"));
        QCOMPARE(c.scalar("SELECT estoque FROM produtos WHERE codigo_barras = '7892'").as_real(), 17.0);
        c.close();

        // On credit to Rita, found through the principal station (her id there is 2, in the
        // terminal's copy 1): the sale names her by CPF and name.
        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        key(Qt::Key_F11);
        QObject* picker = find(root, "clientePicker");
        QTRY_VERIFY(picker->property("opened").toBool());
        type("98765");
        key(Qt::Key_Return);
        // 100 is the limit kept by the principal station; the terminal's copy says 150. Waiting
        // for it means waiting for the answer from the network.
        QTRY_COMPARE_WITH_TIMEOUT(
            find(root, "limitePicker")->property("text").toString(), QStringLiteral("R$ 100,00"), 8000);
        QVERIFY(find(root, "saldoPicker")->property("visible").toBool());
        QCOMPARE(find(root, "saldoPicker")->property("text").toString(), QStringLiteral("R$ -20,00"));
        QVERIFY(find(root, "avisoSaldoPicker")->property("text").toString().startsWith("Saldo e limite da estação"));
        foto("pdv_terminal_cliente_picker");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Rita Souza"));
        QVERIFY(find(root, "saldoClienteVenda")->property("visible").toBool());
        QCOMPARE(find(root, "saldoClienteVenda")->property("text").toString(), QStringLiteral("Saldo R$ -20,00"));
        QCOMPARE(find(root, "limiteClienteVenda")->property("text").toString(), QStringLiteral("Limite R$ 100,00"));
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        key(Qt::Key_F4);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        QCOMPARE(find(root, "saldoPagamento")->property("text").toString(),
            QStringLiteral("Saldo R$ -20,00 · Limite R$ 100,00"));
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Down); // "Crediário / A Prazo"
        // One Enter is enough here: 20 owed and 5 bought make 25, well under the limit of 100, so
        // no alert asks for a second one.
        key(Qt::Key_Return);
        QTRY_VERIFY(find(root, "faltaOuTroco")->property("text").toString().startsWith("Troco R$ 0,00"));
        key(Qt::Key_F10);
        QTRY_VERIFY_WITH_TIMEOUT(cupom->property("visible").toBool(), 8000);
        key(Qt::Key_Return);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        QCOMPARE(find(root, "nomeClienteVenda")->property("text").toString(), QStringLiteral("Venda sem cliente"));

        Connection p(principal);
        QCOMPARE(p.scalar("SELECT COUNT(*) FROM vendas").as_int(), 2LL);
        // The join goes through the principal station's own customer ids, so it shows whom the
        // sale was really booked on.
        QCOMPARE(p.scalar("SELECT c.cpf FROM vendas v JOIN clientes c ON c.id = v.cliente_id "
                          "WHERE v.id = (SELECT MAX(id) FROM vendas)")
                     .as_text(),
            std::string("98765"));
        // -20 and the 5.00 of the product, with no fee since the default rate was removed.
        QCOMPARE(p.scalar("SELECT saldo FROM clientes WHERE cpf = '98765'").as_real(), -25.0);
        QCOMPARE(p.scalar("SELECT h.tipo || ' ' || h.valor FROM historico_financeiro h JOIN clientes c "
                          "ON c.id = h.cliente_id WHERE c.cpf = '98765'")
                     .as_text(),
            std::string("DEBITO 5.0"));
        // The customer whose id here equals Rita's id on the terminal stays untouched.
        QCOMPARE(p.scalar("SELECT saldo FROM clientes WHERE cpf = '11111'").as_real(), 0.0);
        p.close();
        // The terminal keeps no sale of its own; everything is booked at the principal station.
        QCOMPARE(
            Connection(Database::default_db_path().toStdString()).scalar("SELECT COUNT(*) FROM vendas").as_int(), 0LL);

        // A sale whose answer is lost: the counter freezes it and offers only "Tentar de novo".
        type("7892");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        key(Qt::Key_F4);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        key(Qt::Key_Return);
        // Set after the payment is taken and just before F10, so it strikes this sale.
        perder_resposta = true;
        key(Qt::Key_F10);
        QObject* tentar = find(root, "botaoTentarDeNovo");
        QTRY_VERIFY_WITH_TIMEOUT(tentar->property("visible").toBool(), 8000);
        QVERIFY(!find(root, "dialogoPagamento")->property("visible").toBool());
        QVERIFY(find(root, "erroPdv")->property("texto").toString().contains("Tentar de novo"));
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        // Sale number three is booked although the counter was told of an error, which is why it
        // must not be sent again as a new sale.
        QTRY_COMPARE_WITH_TIMEOUT(Connection(principal).scalar("SELECT COUNT(*) FROM vendas").as_int(), 3LL, 8000);
        // Frozen: no scan, no Delete, no F9, no payment.
        type("7891");
        key(Qt::Key_Return);
        key(Qt::Key_Delete);
        key(Qt::Key_F9);
        key(Qt::Key_S);
        // Nothing is expected to happen, so there is no condition to wait for. The fixed pause
        // gives a wrong effect of these keys time to show.
        QTest::qWait(300);
        QCOMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        QCOMPARE(Connection(principal).scalar("SELECT COUNT(*) FROM vendas").as_int(), 3LL);
        // While a sale is frozen, F4 does not open the payment: it sends the same sale again, and
        // this time the answer comes through.
        key(Qt::Key_F4);
        QVERIFY(!find(root, "dialogoPagamento")->property("visible").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(cupom->property("visible").toBool(), 8000); // F4 was "Tentar de novo"
        // The receipt is for the frozen sale, not for the other product scanned while it was
        // frozen.
        QVERIFY(find(root, "textoCupom")->property("text").toString().contains("Leite Integral"));
        key(Qt::Key_Return);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        QTRY_VERIFY(!tentar->property("visible").toBool());
        QCOMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 0);
        // Still three: the repeated request gave the receipt without booking the sale or taking
        // the stock a second time.
        QCOMPARE(Connection(principal).scalar("SELECT COUNT(*) FROM vendas").as_int(), 3LL);
        QVERIFY(!pdv->tem_venda_incerta());

        // A receipt that cannot be made after the sale was booked: the sale stands and the cashier
        // is told.
        pdv->relogio = [] { return QDateTime(); };
        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 1);
        key(Qt::Key_F4);
        QTRY_VERIFY(valor->property("activeFocus").toBool());
        key(Qt::Key_Return);
        key(Qt::Key_F10);
        QTRY_VERIFY_WITH_TIMEOUT(find(root, "erroPdv")
                                     ->property("texto")
                                     .toString()
                                     .startsWith("A venda foi registrada, mas o comprovante não pôde ser gerado"),
            8000);
        QVERIFY(!cupom->property("visible").toBool());
        // The cart is emptied even without a receipt: the sale counts as done, and a cart left
        // full could be sold again.
        QCOMPARE(find(root, "vistaCarrinho")->property("count").toInt(), 0);
        QCOMPARE(Connection(principal).scalar("SELECT COUNT(*) FROM vendas").as_int(), 4LL);
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        // Takes the replaced clock away again.
        pdv->relogio = nullptr;

        // "Not sent" is no longer true once the connection is back.
        QObject* pagina = find(root, "paginaPdv");
        // The message is put on the page by hand and the client's signal is emitted by name, so no
        // real loss of connection is needed. The page has to clear the message when the signal
        // comes.
        pagina->setProperty("erro", QString::fromUtf8(PdvController::kMsgVendaNaoEnviada));
        QVERIFY(QMetaObject::invokeMethod(nc, "conexaoRestaurada"));
        QTRY_COMPARE(find(root, "erroPdv")->property("texto").toString(), QString());

        // The order matters: the QML first, then the connection is closed, then the controllers
        // that hold the client as a plain pointer, then the client itself and last the server.
        engine.reset();
        nc->disconnect();
        pdv.reset();
        login.reset();
        client.reset();
        server.reset();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }
};

// The .moc file is included below because the class with Q_OBJECT is declared in a .cpp file;
// without it, its meta-object code would be missing at link time.
PDV_TEST_MAIN(TestPdvScreen)
#include "test_pdv_screen.moc"
