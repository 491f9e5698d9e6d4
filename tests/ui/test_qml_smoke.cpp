// Loads ui/main.qml offscreen with the real context objects, drives the first-run flow by
// keyboard, and fails on any QML warning.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "startup/boot_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"
#include "core/settings.h"
#include "database/database.h"
#include "discovery/client_scanner.h"
#include "core/console.h"
#include "core/log_service.h"
#include "network/network_client.h"
#include "discovery/server_beacon.h"
#include "documents/print_helper.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUdpSocket>
#include <QDir>
#include <cmath>
#include <functional>
#include <mutex>

using namespace pdv;
using namespace pdv::test;

namespace {

// Every address here is loopback: the beacon announces to a socket of the test and the
// scanner scans 127.0.0.0/24.
std::unique_ptr<BootController> make_boot(quint16 beacon_port)
{
    // Builds the controller from two factories, one that makes a beacon from the TCP port it is
    // handed and one that makes a scanner. The beacon port is captured by value because the
    // factory is called after make_boot has returned.
    return std::make_unique<BootController>(
        [beacon_port](int tcp_port) {
            ServerBeacon::Options o;
            o.interval = std::chrono::milliseconds(200);
            // One destination only: the port where the test's own socket is bound, so an
            // announcement never goes out as a broadcast on the real network.
            o.destinations = [beacon_port] { return std::vector<SocketAddress>{{"127.0.0.1", beacon_port}}; };
            return std::make_unique<ServerBeacon>(tcp_port, o);
        },
        [] {
            ClientScanner::Options o;
            o.beacon_bind_host = "127.0.0.1";
            // Port 0, when bound, lets the system pick a free port, so the scanner does not
            // compete for a fixed one with a program already running on this PC.
            o.beacon_port = 0;
            o.local_ip = [] { return QStringLiteral("127.0.0.1"); };
            o.beacon_listen = std::chrono::milliseconds(200);
            o.beacon_receive_timeout = std::chrono::milliseconds(100);
            // The waits are short because one scan covers a whole /24 of addresses; a longer probe
            // time would multiply across them and slow every test that starts a terminal.
            o.probe_timeout = std::chrono::milliseconds(20);
            o.retry_pause = std::chrono::milliseconds(500);
            return std::make_unique<ClientScanner>(o);
        });
}

NetworkClientOptions loopback_client()
{
    NetworkClientOptions o;
    o.udp_bind_host = "127.0.0.1";
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
    return o;
}

} // namespace

// Each test puts settings on disk, calls start() to get a whole application, and then drives it
// through key() and type() while reading QML properties by object name. The tests share the stored
// settings, the database file, the Session and the list of captured warnings; init() empties all
// of these, so no test may rely on what another one left.
class TestQmlSmoke : public QObject {
    Q_OBJECT

    LogService* log = nullptr;
    // Receives the beacon's announcements. Nothing reads from it; it exists so that the beacon has
    // a real loopback port to send to. It is bound once in initTestCase and its port is read by
    // start().
    QUdpSocket beacon_sink;

    // One running application. The destructor body drops the engine before any member is
    // destroyed, so the QML objects go while the controllers they are bound to still exist. The
    // members then go in reverse order: login, whose sender holds a raw pointer to the client,
    // goes before the client.
    struct App {
        std::unique_ptr<BootController> boot;
        std::unique_ptr<NetworkClient> client;
        std::unique_ptr<LoginController> login;
        std::unique_ptr<TermosController> termos;
        std::unique_ptr<QQmlApplicationEngine> engine;
        // Borrowed from the engine along with root, and not to be deleted here. It stays null when
        // the QML failed to load or when its root object is not a window.
        QQuickWindow* window = nullptr;
        QObject* root = nullptr;
        // Declared last: destroyed first.
        ~App() { engine.reset(); }
    };

    // Builds the controllers, registers them with the engine, loads the QML and shows the window.
    // With hand_client false the login controller gets no network client and terminal_sender has
    // no effect; with both true, sign-in requests get a canned answer in place of the network.
    // Callers must check root before anything else, since a failed load still returns an App.
    std::unique_ptr<App> start(bool terminal_sender = false, bool hand_client = true)
    {
        auto a = std::make_unique<App>();
        a->boot = make_boot(beacon_sink.localPort());
        a->client = std::make_unique<NetworkClient>(loopback_client());
        a->client->terminal_id = "TESTE-QML";
        a->login = std::make_unique<LoginController>();
        a->termos = std::make_unique<TermosController>();
        if (hand_client) {
            // The raw pointer is what the sender below captures. It stays valid because App
            // destroys the login controller before the client.
            NetworkClient* c = a->client.get();
            if (terminal_sender) {
                // The principal station's answer to "LOGIN", as a fake.
                a->login->set_network_client(c, [](const std::string&, const Json& p, LoginReplyCallback cb) {
                    // A request without "senha" reads as the default given here, which is not
                    // "1234", and so gets the error reply. The callback runs before the sender
                    // returns its id, so the login controller has its answer while it is still
                    // inside the call.
                    if (p.value("senha", std::string()) == "1234")
                        cb(json_parse(
                            R"({"status": "ok", "user_id": "7", "nome": "Caixa Sete", "permissoes": "PDV", "session_id": "sess-7"})"));
                    else
                        cb(json_parse(R"({"status": "error", "message": "Usuário ou senha incorretos."})"));
                    return std::string("id");
                });
            } else {
                // Passes the request on to the real client; the callback is moved because the
                // lambda owns it and has no further use for it.
                a->login->set_network_client(c, [c](const std::string& ac, const Json& p, LoginReplyCallback cb) {
                    return c->send_request(ac, p, std::move(cb));
                });
            }
        }
        a->engine = std::make_unique<QQmlApplicationEngine>();
        ContextObjects objects;
        objects.logService = log;
        objects.conBoot = a->boot.get();
        // The scanner belongs to boot, so boot has to be built before this line and has to outlive
        // the engine.
        objects.conScanner = a->boot->scanner();
        objects.netClient = a->client.get();
        objects.conLogin = a->login.get();
        objects.conTermos = a->termos.get();
        // Registration comes before load(): bindings are evaluated while the QML loads, and a name
        // that is missing at that moment raises a reference warning, which would fail the test in
        // cleanup().
        register_context_objects(*a->engine, objects);
        a->engine->load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        // A QML error leaves the engine without root objects. Returning here keeps root and window
        // null, and the caller's QVERIFY(a->root) reports the failure.
        if (a->engine->rootObjects().isEmpty())
            return a;
        a->root = a->engine->rootObjects().first();
        a->window = qobject_cast<QQuickWindow*>(a->root);
        if (a->window) {
            a->window->show();
            // Simulated keys reach the item with active focus, and an item has active focus only
            // in an active window, so activation is requested before any test types.
            a->window->requestActivate();
            if (!QTest::qWaitForWindowExposed(a->window))
                qWarning("window not exposed");
        }
        return a;
    }

    // Name of the page on show, as the root object's "pagina" holds it. The root pointer is not
    // checked here, so call this only after root has been verified.
    static QString page(App& a) { return a.root->property("pagina").toString(); }

    // The screen on show at 1366x768 and at 1920x1080, kept in the build folder (telas/), and the
    // texts cut with an ellipsis on it (there should be none).
    void fotos(App& a, const QString& nome)
    {
        QDir().mkpath(PDV_BINARY_DIR "/telas");
        // Kept so that the rest of the test runs at the size it had before the screenshots.
        const QSize antes = a.window->size();
        for (const QSize& s : {QSize(1366, 768), QSize(1920, 1080)}) {
            // A maximised or full-screen window would not take the size asked for on the next
            // line.
            a.window->setVisibility(QWindow::Windowed);
            a.window->resize(s);
            // The content item follows the window's size a little later, once the resize event is
            // handled. Measuring sooner would test the layout of the previous size. A failed check
            // here leaves only this helper: the calling test is marked as failed but carries on.
            QTRY_COMPARE(a.window->contentItem()->size(), QSizeF(s));
            QTest::qWait(120);
            QVERIFY(a.window->grabWindow().save(
                QStringLiteral(PDV_BINARY_DIR "/telas/%1_%2x%3.png").arg(nome).arg(s.width()).arg(s.height())));
            QStringList cortados;
            // A std::function because the lambda calls itself for the child items. The flag
            // travels down the tree: once an ancestor can scroll, each text under it counts as
            // scrollable too.
            std::function<void(QQuickItem*, bool)> ler = [&](QQuickItem* i, bool rolavel) {
                // Stops the whole branch: a child of a hidden item is not on show either, so the
                // texts of closed dialogs and other pages are not judged.
                if (!i->isVisible())
                    return;
                // Tested by class name, since the C++ class is private to Qt Quick. List and grid
                // views derive from it and so count as well. Their content may rightly lie beyond
                // the window's edge, as the user can scroll to it.
                rolavel = rolavel || i->inherits("QQuickFlickable");
                if (i->inherits("QQuickText") && i->property("truncated").toBool())
                    cortados << i->property("text").toString();
                // A text outside the window is cut too (a centred column taller than the window).
                if (!rolavel && i->inherits("QQuickText") && !i->property("text").toString().isEmpty()) {
                    // Item coordinates are relative to the parent, so the rectangle is mapped to
                    // the scene before it is compared with the window. Only top and bottom are
                    // compared: at a height of 768, a text with its top at 760 and 20 tall ends at
                    // 780 and is listed.
                    const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
                    if (r.top() < 0 || r.bottom() > s.height())
                        cortados << i->property("text").toString() + " (fora da janela)";
                }
                for (QQuickItem* c : i->childItems())
                    ler(c, rolavel);
            };
            ler(a.window->contentItem(), false);
            // Checked once the whole tree has been read, so a failure names all the cut texts of
            // this page and size together.
            QVERIFY2(cortados.isEmpty(),
                qPrintable(
                    QString("%1 at %2x%3: %4").arg(nome).arg(s.width()).arg(s.height()).arg(cortados.join(" | "))));
        }
        a.window->resize(antes);
    }

    // Sends one key press and release to the main window, then runs the event loop for 30 ms so
    // that focus changes and handlers are done before the next step. Slower effects still need a
    // QTRY check in the test.
    void key(App& a, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QTest::keyClick(a.window, k, m, 20);
        QTest::qWait(30);
    }
    void type(App& a, const QString& text)
    {
        // Each character goes out as a single Latin-1 byte, and one outside that set would become
        // 0, so the tests type plain text only. It lands in whichever field has the focus.
        for (const QChar c : text)
            QTest::keyClick(a.window, c.toLatin1(), Qt::NoModifier, 5);
        QTest::qWait(30);
    }

    // Brings the stored state back to a PC where the program has never run. Each settings object
    // is synced so that the ones opened later by the controllers read the cleared values. It has
    // to run while no App is alive, because a live one could still be using the database file.
    void reset_state()
    {
        auto t = open_terms_settings();
        t->clear();
        t->sync();
        auto m = open_main_settings();
        // Only the mode is removed; other keys in the main settings stay as they are.
        m->remove("modo_operacao");
        m->sync();
        auto auth = open_auth_settings();
        auth->clear();
        auth->sync();
        // The result is ignored, since before the first run there is no file to remove.
        QFile::remove(Database::default_db_path());
        Session::dados(QVariantMap());
    }

private slots:
    void initTestCase()
    {
        log = new LogService();
        // Port 0 takes a free port. The bind must come before any start(), which reads
        // localPort(), and that is 0 on an unbound socket.
        QVERIFY(beacon_sink.bind(QHostAddress::LocalHost, 0));
        install_qml_warning_capture();
    }

    void init()
    {
        // The order matters: the warnings are cleared last, so that nothing raised during the
        // reset is charged to the coming test.
        reset_state();
        clear_qml_warnings();
    }

    void cleanup()
    {
        // Gives late, queued warnings time to arrive. The test's App is a local variable and is
        // gone by now, so warnings raised while the QML was being torn down count too.
        QTest::qWait(50);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // Every text and fill pair of the Theme meets WCAG AA: 4.5:1, or 3:1 for large text and
    // field borders.
    void theme_contrast()
    {
        // A bare engine without the context objects is enough here, because only the components
        // folder is imported and its Theme read.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \""
                              + QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/components").toString().toUtf8()
                              + "\"\nQtObject { property var pares: Theme.pares }",
            QUrl());
        std::unique_ptr<QObject> o(component.create());
        QVERIFY2(o, qPrintable(component.errorString()));
        const QVariantList pares = o->property("pares").toList();
        // Without a minimum, a missing or empty list would skip the loop below and let the test
        // pass without checking a single pair.
        QVERIFY(pares.size() >= 10);
        // WCAG relative luminance: each channel is turned from its sRGB value into linear light,
        // then weighted. Black gives 0 and white gives 1.
        auto luminance = [](const QColor& c) {
            auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
        };
        for (const QVariant& v : pares) {
            const QVariantList par = v.toList();
            // A pair is the text colour, the fill colour and a flag for large text.
            QCOMPARE(par.size(), 3);
            const QColor fg = par.at(0).value<QColor>();
            const QColor bg = par.at(1).value<QColor>();
            const bool grande = par.at(2).toBool();
            const double a = luminance(fg), b = luminance(bg);
            // Taking the larger luminance on top makes the order of the two colours irrelevant.
            // White on black gives (1 + 0.05) / (0 + 0.05) = 21, the highest ratio possible.
            const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
            QVERIFY2(ratio >= (grande ? 3.0 : 4.5),
                qPrintable(QStringLiteral("%1 sobre %2: %3:1").arg(fg.name(), bg.name()).arg(ratio, 0, 'f', 2)));
        }
        // The A4 receipt's text colours on its white and zebra fills are among the pairs checked.
        auto listado = [&](const QColor& fg, const QColor& bg) {
            // Looks for an exact match of both colours, and only among pairs not flagged as large,
            // so a receipt colour listed with the easier 3:1 limit does not count as covered.
            for (const QVariant& v : pares) {
                const QVariantList par = v.toList();
                if (par.at(0).value<QColor>() == fg && par.at(1).value<QColor>() == bg && !par.at(2).toBool())
                    return true;
            }
            return false;
        };
        namespace cupom = pdv::print_helper;
        // Two text colours on two fills: four combinations, each of which must be listed.
        for (const char* texto : {cupom::COR_SECUNDARIA, cupom::COR_TEXTO})
            for (const char* fundo : {"#FFFFFF", cupom::COR_ZEBRA})
                QVERIFY2(
                    listado(QColor(texto), QColor(fundo)), qPrintable(QStringLiteral("%1 sobre %2").arg(texto, fundo)));
    }

    // Amounts in the one pt-BR form, and typed amounts read back, through the Theme.
    void money_format_data()
    {
        QTest::addColumn<QString>("expressao");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("thousands") << "Theme.dinheiro(1234.56)"
                                   << "R$ 1.234,56";
        QTest::newRow("millions, negative") << "Theme.dinheiro(-1234567.891)"
                                            << "R$ -1.234.567,89";
        // Rounding has to come before grouping: 999.999 becomes 1000.00 and only then needs the
        // thousands dot.
        QTest::newRow("below a thousand") << "Theme.dinheiro(999.999)"
                                          << "R$ 1.000,00";
        // A negative amount that rounds to nothing must also lose its sign, or it would show as
        // minus zero.
        QTest::newRow("rounds to zero") << "Theme.dinheiro(-0.001)"
                                        << "R$ 0,00";
        QTest::newRow("float noise") << "Theme.dinheiro(5.156000000000001)"
                                     << "R$ 5,16";
        QTest::newRow("not a number") << "Theme.dinheiro(undefined)"
                                      << "R$ 0,00";
        QTest::newRow("number, no decimals") << "Theme.numero(1000000, 0)"
                                             << "1.000.000";
        // The result is wrapped in String() so that the number is compared as JavaScript writes
        // it, with a dot and without padding zeros.
        QTest::newRow("typed with a comma") << "String(Theme.lerNumero('5,29'))"
                                            << "5.29";
        // The dot is a thousands mark and is dropped, while the comma becomes the decimal point:
        // 1.234,50 is read as 1234.5 and not as 1.234.
        QTest::newRow("typed pt-BR thousands") << "String(Theme.lerNumero('1.234,50'))"
                                               << "1234.5";
        QTest::newRow("typed with the sign") << "String(Theme.lerNumero('R$ 10'))"
                                             << "10";
        // The whole text must be a number. Reading just the leading digits would turn a typing
        // slip into the amount 12.
        QTest::newRow("typed nonsense") << "String(Theme.lerNumero('12a'))"
                                        << "NaN";
        QTest::newRow("reopens as typed") << "Theme.numero(Theme.lerNumero('5,29'), 2)"
                                          << "5,29";
    }
    void money_format()
    {
        // The row's expression is JavaScript source. It is pasted into a small QML object as the
        // binding of a string property, so it is evaluated by the engine exactly as a page would
        // do it.
        QFETCH(QString, expressao);
        QFETCH(QString, esperado);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \""
                              + QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/components").toString().toUtf8()
                              + "\"\nQtObject { property string r: " + expressao.toUtf8() + " }",
            QUrl());
        std::unique_ptr<QObject> o(component.create());
        QVERIFY2(o, qPrintable(component.errorString()));
        QCOMPARE(o->property("r").toString(), esperado);
    }

    // The components draw passing pairs: a check box's border on white, a disabled button's text
    // on its fill, read from the items as drawn.
    void components_draw_passing_pairs()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        const QByteArray dir = QUrl::fromLocalFile(PDV_SOURCE_DIR "/ui/components").toString().toUtf8();
        // The items are created without a window. Their colours can still be read, because
        // bindings are evaluated at creation and not when drawing.
        component.setData("import QtQuick\nimport \"" + dir
                              + "\"\nItem {\n"
                                "  property var caixa: AppCheckBox { text: \"Ativo\" }\n"
                                "  property var botao: AppButton { text: \"Salvar\"; enabled: false }\n"
                                "  property color superficie: Theme.superficie\n"
                                "}",
            QUrl());
        std::unique_ptr<QObject> o(component.create());
        QVERIFY2(o, qPrintable(component.errorString()));
        auto ratio = [](const QColor& fg, const QColor& bg) {
            auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            auto lum = [&](const QColor& c) {
                return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
            };
            const double a = lum(fg), b = lum(bg);
            return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        };
        auto* caixa = o->property("caixa").value<QObject*>();
        QVERIFY(caixa);
        auto* indicador = caixa->property("indicator").value<QObject*>();
        QVERIFY(indicador);
        // "border.color" is a property inside a grouped property. QQmlProperty follows the dotted
        // path, which QObject::property() does not.
        const QColor bordaCaixa = QQmlProperty::read(indicador, "border.color").value<QColor>();
        const QColor superficie = o->property("superficie").value<QColor>();
        // A border is held to 3:1, while the button's text below has to reach the 4.5:1 of normal
        // text.
        QVERIFY2(ratio(bordaCaixa, superficie) >= 3.0,
            qPrintable(QString("borda da caixa %1: %2:1").arg(bordaCaixa.name()).arg(ratio(bordaCaixa, superficie))));
        auto* botao = o->property("botao").value<QObject*>();
        QVERIFY(botao);
        const QColor texto = botao->property("contentItem").value<QObject*>()->property("color").value<QColor>();
        const QColor fundo = botao->property("background").value<QObject*>()->property("color").value<QColor>();
        QVERIFY2(ratio(texto, fundo) >= 4.5, qPrintable(QString("botão desabilitado %1 sobre %2: %3:1")
                                                            .arg(texto.name(), fundo.name())
                                                            .arg(ratio(texto, fundo))));
    }

    // A new user accepts the terms, makes this PC the principal station, registers the first
    // administrator, signs in, opens and closes the log window and signs out: all by keyboard.
    void first_run_by_keyboard()
    {
        // Default arguments: the login controller gets the real client as its sender.
        auto a = start();
        QVERIFY(a->root);
        QVERIFY(a->window);
        QCOMPARE(page(*a), QStringLiteral("termos"));
        fotos(*a, "termos");

        key(*a, Qt::Key_Tab); // the check box
        key(*a, Qt::Key_Space); // ticked
        key(*a, Qt::Key_Tab); // the button
        key(*a, Qt::Key_Return);
        // Checked on the controller as well as on the page, so the acceptance is known to have
        // reached the code behind the screen.
        QVERIFY(a->termos->ja_aceitou());
        QTRY_COMPARE(page(*a), QStringLiteral("modo"));

        // The first card has the focus, so the first key counts; Right and Left move between the
        // cards, one Enter chooses the card in focus.
        QObject* cartao = a->root->findChild<QObject*>("cartaoPrincipal");
        QVERIFY(cartao);
        QTRY_VERIFY(cartao->property("activeFocus").toBool());
        fotos(*a, "modo");
        key(*a, Qt::Key_Right);
        QTRY_VERIFY(a->root->findChild<QObject*>("cartaoTerminal")->property("activeFocus").toBool());
        key(*a, Qt::Key_Left);
        QTRY_VERIFY(cartao->property("activeFocus").toBool());
        // Moving the focus between the cards must not choose a mode by itself.
        QCOMPARE(a->boot->get_modo(), QStringLiteral("NAO_DEFINIDO"));
        key(*a, Qt::Key_Return);
        QCOMPARE(a->boot->get_modo(), QStringLiteral("PRINCIPAL"));
        // Choosing the principal station also has to create the beacon, without a restart.
        QVERIFY(a->boot->beacon() != nullptr);
        QTRY_COMPARE(page(*a), QStringLiteral("admin"));
        fotos(*a, "admin");

        // A mismatched confirmation is refused in the form; nothing is stored.
        type(*a, "Maria Souza");
        key(*a, Qt::Key_Return);
        // Typed with spaces and a capital on purpose: " Maria " has to be stored as "maria", which
        // is what the form announces below.
        type(*a, " Maria ");
        // The form shows the login that will be stored.
        QObject* gravado = a->root->findChild<QObject*>("loginGravado");
        QVERIFY(gravado);
        QCOMPARE(gravado->property("text").toString(), QStringLiteral("Para entrar, use: maria"));
        key(*a, Qt::Key_Return);
        // A short password is refused beside its own field, and the error goes once it is long enough.
        type(*a, "123");
        key(*a, Qt::Key_Return);
        // Password and confirmation agree here, so the length is the only thing left to refuse.
        type(*a, "123");
        key(*a, Qt::Key_Return);
        QObject* erro_senha = a->root->findChild<QObject*>("erroCampoSenha");
        QVERIFY(erro_senha);
        QTRY_COMPARE(
            erro_senha->property("text").toString(), QStringLiteral("A senha deve ter pelo menos 4 caracteres."));
        QVERIFY(!a->login->admin_existe());
        // The refusal has put the focus back in the password field with its text kept, so one more
        // character turns "123" into "1234", exactly the minimum of four.
        type(*a, "4");
        QTRY_COMPARE(erro_senha->property("text").toString(), QString());
        key(*a, Qt::Key_Return);
        // A mismatched confirmation is shown beside the confirmation, until the two agree.
        key(*a, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A selected the old "123", so this replaces it. The password is now "1234" and the
        // confirmation "4321": both long enough, but different.
        type(*a, "4321");
        key(*a, Qt::Key_Return);
        QVERIFY(!a->login->admin_existe());
        QCOMPARE(page(*a), QStringLiteral("admin"));
        QObject* erro_conf = a->root->findChild<QObject*>("erroCampoConfirmacao");
        QVERIFY(erro_conf);
        QCOMPARE(erro_conf->property("text").toString(), QStringLiteral("As senhas digitadas não conferem."));
        // Four presses for the four characters of "4321", which leaves the field empty before the
        // right text is typed.
        key(*a, Qt::Key_Backspace);
        key(*a, Qt::Key_Backspace);
        key(*a, Qt::Key_Backspace);
        key(*a, Qt::Key_Backspace);
        type(*a, "1234");
        QTRY_COMPARE(erro_conf->property("text").toString(), QString());
        key(*a, Qt::Key_Return);
        QVERIFY(a->login->admin_existe());
        QTRY_COMPARE(page(*a), QStringLiteral("login"));
        QObject* campo_usuario = a->root->findChild<QObject*>("campoUsuario");
        QVERIFY(campo_usuario);
        QCOMPARE(campo_usuario->property("text").toString(), QStringLiteral("maria")); // the stored login
        fotos(*a, "entrada_principal");

        // The login is filled in and the password has the focus; a wrong password first.
        type(*a, "errada");
        key(*a, Qt::Key_Return);
        // A fixed wait, because nothing is expected to change: a QTRY check for "login" would pass
        // at once, before the refused sign-in had a chance to move the page.
        QTest::qWait(300);
        QCOMPARE(page(*a), QStringLiteral("login"));
        type(*a, "1234"); // the wrong text is selected: typing replaces it
        key(*a, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(*a), QStringLiteral("principal"), 5000);
        QCOMPARE(Session::dados().value("usuario").toString(), QStringLiteral("maria"));
        // The first start's restart notice stands above the header: the user's name and "Sair"
        // are in view below it.
        {
            auto* aviso = a->root->findChild<QQuickItem*>("avisoReinicio");
            auto* sair = a->root->findChild<QQuickItem*>("botaoSair");
            QVERIFY(aviso && sair);
            QVERIFY(aviso->isVisible());
            // Both rectangles are mapped to the scene, as the two items have different parents and
            // their own y values cannot be compared.
            const QRectF r_aviso = aviso->mapRectToScene(QRectF(0, 0, aviso->width(), aviso->height()));
            const QRectF r_sair = sair->mapRectToScene(QRectF(0, 0, sair->width(), sair->height()));
            QVERIFY2(r_sair.top() >= r_aviso.bottom(),
                qPrintable(QString("Sair at %1, notice down to %2").arg(r_sair.top()).arg(r_aviso.bottom())));
            fotos(*a, "aviso_reinicio");
        }

        QObject* log_window = a->root->findChild<QObject*>("janelaLog");
        QVERIFY(log_window);
        QVERIFY(!log_window->property("visible").toBool());
        // The same shortcut opens and closes the window, so it is pressed in turn and the
        // visibility checked after each press.
        key(*a, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(log_window->property("visible").toBool());
        key(*a, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!log_window->property("visible").toBool());
        // Opened again, it shows the captured lines and Esc closes it.
        key(*a, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(log_window->property("visible").toBool());
        // The log is a window of its own, so Esc has to be sent to it directly; key() would send
        // it to the main window.
        auto* log_qwindow = qobject_cast<QWindow*>(log_window);
        QVERIFY(log_qwindow);
        QObject* area = log_window->findChild<QObject*>("areaLog");
        QVERIFY(area);
        // This line was written at sign-in, before the log window was first opened, which shows
        // that lines are kept while it is hidden.
        QTRY_VERIFY(area->property("text").toString().contains("[SESSION] Iniciada para: Maria Souza"));
        // A line that repeats is shown once, with its count.
        for (int i = 0; i < 3; ++i)
            console_out("[REDE] Falha ao anunciar aos terminais");
        QTRY_VERIFY(area->property("text").toString().contains("[REDE] Falha ao anunciar aos terminais (×3)"));
        // The count makes sure the repeats were folded into one line and not added below it.
        QCOMPARE(area->property("text").toString().count("Falha ao anunciar"), 1);
        QTest::keyClick(log_qwindow, Qt::Key_Escape);
        QTRY_VERIFY(!log_window->property("visible").toBool());

        // Sign-out: Shift+Tab from the menu reaches the header's button.
        a->window->requestActivate();
        key(*a, Qt::Key_Tab, Qt::ShiftModifier);
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("login"));
        QVERIFY(Session::dados().isEmpty());
    }

    // The second start after the first run goes straight to the sign-in, with the remembered login.
    void later_start_goes_to_sign_in()
    {
        {
            // The earlier run is staged through controllers of its own, which are destroyed at the
            // end of each block. What start() finds can therefore only come from storage.
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "PRINCIPAL");
            m->sync();
        }
        {
            LoginController l;
            l.cadastrar_admin_inicial("Ana", "ana", "1234");
            l.set_email_lembrado("ana", true);
        }
        // No network client is handed over: on the principal station the sign-in has to work
        // against the local database alone.
        auto a = start(false, false);
        QVERIFY(a->root);
        QCOMPARE(page(*a), QStringLiteral("login"));
        QObject* campo = a->root->findChild<QObject*>("campoUsuario");
        QVERIFY(campo);
        QCOMPARE(campo->property("text").toString(), QStringLiteral("ana"));
        // The password is typed without any Tab, so this also proves that the focus skips a user
        // name that is already filled in.
        type(*a, "1234");
        key(*a, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(*a), QStringLiteral("principal"), 5000);
    }

    // The choice of station mode is undone from the first administrator's form, and on the
    // principal station by a signed-in user with access to the settings, who is signed out.
    void mode_choice_can_be_undone()
    {
        {
            TermosController t;
            t.aceitar();
        }
        auto a = start(false, false);
        QVERIFY(a->root);
        QCOMPARE(page(*a), QStringLiteral("modo"));
        key(*a, Qt::Key_Tab);
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("admin"));
        QVERIFY(a->boot->beacon() != nullptr);
        // From the name, the four presses pass through login, password and confirmation and land
        // on the back button.
        for (int i = 0; i < 4; ++i) // name, login, password, confirmation: then the back button
            key(*a, Qt::Key_Tab);
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("modo"));
        QCOMPARE(a->boot->get_modo(), QStringLiteral("NAO_DEFINIDO"));
        // Undoing the choice must also remove the beacon, or this PC would go on announcing itself
        // as the principal station.
        QVERIFY(a->boot->beacon() == nullptr);

        key(*a, Qt::Key_Tab);
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("admin"));
        // Registered through the controller and not by typing, since the form itself is covered by
        // the first-run test. The page must follow the controller's signal all the same.
        a->login->cadastrar_admin_inicial("Ana", "ana", "1234");
        // The form stays until the signal's handler moves on.
        QTRY_COMPARE(page(*a), QStringLiteral("login"));
        type(*a, "ana");
        key(*a, Qt::Key_Return);
        type(*a, "1234");
        key(*a, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(*a), QStringLiteral("principal"), 5000);

        QObject* trocar = a->root->findChild<QObject*>("botaoTrocarModo");
        QVERIFY(trocar);
        QVERIFY(trocar->property("visible").toBool());
        // Emits the button's signal directly, so this step does not depend on where the button
        // stands in the Tab order.
        QMetaObject::invokeMethod(trocar, "clicked");
        QObject* confirmar = a->root->findChild<QObject*>("botaoConfirmarTroca");
        QVERIFY(confirmar);
        QTRY_VERIFY(confirmar->property("visible").toBool());
        // Opening the question must leave the mode alone; the change comes only with the
        // confirmation.
        QCOMPARE(a->boot->get_modo(), QStringLiteral("PRINCIPAL")); // nothing before the confirmation
        key(*a, Qt::Key_Tab, Qt::ShiftModifier); // from "Cancelar" back to the confirmation
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("modo"));
        QCOMPARE(a->boot->get_modo(), QStringLiteral("NAO_DEFINIDO"));
        // The user was signed in when the mode changed, so the session has to be emptied along
        // with it.
        QVERIFY(Session::dados().isEmpty());
    }

    // A stored mode that the program does not know is treated like no mode at all: the page with
    // the two choices comes up and nothing is started on a guess.
    void unknown_stored_mode_asks_again()
    {
        {
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "SERVIDOR");
            m->sync();
        }
        auto a = start(false, false);
        QVERIFY(a->root);
        QCOMPARE(page(*a), QStringLiteral("modo"));
        key(*a, Qt::Key_Tab); // the principal station's button
        key(*a, Qt::Key_Tab); // the terminal's button
        key(*a, Qt::Key_Return);
        QCOMPARE(a->boot->get_modo(), QStringLiteral("TERMINAL"));
        // A terminal has no first administrator to register, so the page after the choice is the
        // sign-in and not the administrator's form.
        QTRY_COMPARE(page(*a), QStringLiteral("login"));
    }

    // A terminal shows its link, signs in through the principal station, starts the heartbeat,
    // and returns to the sign-in when the session is gone.
    void terminal_connection_state_and_session_gone()
    {
        {
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "TERMINAL");
            m->sync();
        }
        // The sender is the fake one, so a sign-in is answered at once even though no principal
        // station is running.
        auto a = start(true);
        QVERIFY(a->root);
        QCOMPARE(page(*a), QStringLiteral("login"));
        // Before the first connection the state is "procurando". After a connection has been made
        // and lost it is "reconectando", as checked below.
        QTRY_COMPARE(a->root->property("estadoConexao").toString(), QStringLiteral("procurando"));
        QTRY_VERIFY_WITH_TIMEOUT(a->boot->scanner()->running(), 3000);
        fotos(*a, "entrada_terminal_procurando");

        // The client's signals are emitted by hand to play the link going up and down, as there is
        // no station to connect to.
        emit a->client->conexaoRestaurada();
        QTRY_COMPARE(a->root->property("estadoConexao").toString(), QStringLiteral("conectado"));
        emit a->client->conexaoPerdida();
        QTRY_COMPARE(a->root->property("estadoConexao").toString(), QStringLiteral("reconectando"));
        emit a->client->conexaoRestaurada();
        QTRY_COMPARE(a->root->property("estadoConexao").toString(), QStringLiteral("conectado"));
        // Ends the background scan before the rest of the test, where the link state is driven by
        // the signals emitted here.
        a->boot->scanner()->stop();
        fotos(*a, "entrada_terminal");

        // "Entrar" waits for the principal station.
        QObject* entrar = a->root->findChild<QObject*>("botaoEntrar");
        QVERIFY(entrar);
        QVERIFY(entrar->property("enabled").toBool());
        emit a->client->conexaoPerdida();
        QTRY_VERIFY(!entrar->property("enabled").toBool());
        // The link has to end up restored, because the sign-in further down needs the button
        // enabled.
        emit a->client->conexaoRestaurada();
        QTRY_VERIFY(entrar->property("enabled").toBool());

        // The mode change asks first, with "Cancelar" focused; Esc cancels and nothing changes.
        QObject* trocar = a->root->findChild<QObject*>("botaoTrocarModoLogin");
        QVERIFY(trocar);
        QMetaObject::invokeMethod(trocar, "clicked");
        QObject* confirmacao = a->root->findChild<QObject*>("confirmacaoTroca");
        QVERIFY(confirmacao);
        QTRY_VERIFY(confirmacao->property("visible").toBool());
        QObject* cancelar = a->root->findChild<QObject*>("botaoCancelarTrocaLogin");
        QVERIFY(cancelar);
        // With the focus on "Cancelar", an Enter pressed by habit leaves the mode unchanged.
        QTRY_VERIFY(cancelar->property("activeFocus").toBool());
        QCOMPARE(a->boot->get_modo(), QStringLiteral("TERMINAL"));
        key(*a, Qt::Key_Escape);
        QTRY_VERIFY(!confirmacao->property("visible").toBool());
        QCOMPARE(a->boot->get_modo(), QStringLiteral("TERMINAL"));
        QCOMPARE(page(*a), QStringLiteral("login"));

        QObject* campo = a->root->findChild<QObject*>("campoUsuario");
        QVERIFY(campo);
        // Closing the question has to give the focus back to the user field. The wait matters,
        // since keys typed too soon would go to another item.
        QTRY_VERIFY(campo->property("activeFocus").toBool());
        type(*a, "caixa7");
        // Enter moves on to the password; the Tab after it goes from there to the role list.
        key(*a, Qt::Key_Return);
        // Enter in the open role list chooses the item and does not sign in.
        key(*a, Qt::Key_Tab);
        QObject* funcao = a->root->findChild<QObject*>("campoFuncao");
        QVERIFY(funcao);
        QTRY_VERIFY(funcao->property("activeFocus").toBool());
        key(*a, Qt::Key_Space);
        QObject* popup = funcao->property("popup").value<QObject*>();
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("visible").toBool());
        // One step down from the current item reaches "ADMINISTRADOR"; the Enter that follows must
        // be used up by the list.
        key(*a, Qt::Key_Down);
        key(*a, Qt::Key_Return);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(funcao->property("currentValue").toString(), QStringLiteral("ADMINISTRADOR"));
        QCOMPARE(a->login->get_funcao_lembrada(), QStringLiteral("ADMINISTRADOR")); // for the next sign-in
        // The page has to stay on the sign-in: an Enter that also reached the form would have
        // submitted it with an empty password.
        QCOMPARE(page(*a), QStringLiteral("login"));
        key(*a, Qt::Key_Tab, Qt::ShiftModifier); // back to the password
        type(*a, "1234");
        key(*a, Qt::Key_Return);
        QTRY_COMPARE(page(*a), QStringLiteral("principal"));
        // The heartbeat belongs to a signed-in session: it is running after the sign-in and must
        // have stopped once the session is gone.
        QVERIFY(a->client->heartbeat_running());

        // Stands for the principal station reporting that the session no longer exists. The page,
        // the heartbeat and the session data must all follow from this one signal.
        emit a->client->sessaoExpirada();
        QTRY_COMPARE(page(*a), QStringLiteral("login"));
        QVERIFY(!a->client->heartbeat_running());
        QVERIFY(Session::dados().isEmpty());
    }
};

PDV_TEST_MAIN(TestQmlSmoke)
#include "test_qml_smoke.moc"
