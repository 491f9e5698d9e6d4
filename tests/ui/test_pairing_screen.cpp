// Pairing through the real screens, driven offscreen with keys. A terminal whose key the
// principal station refuses (the transport refuses it, as TLS does) asks for the shop's key on
// its sign-in screen, stores what is typed normalised, connects again and signs in; a terminal
// with no key asks first and does not search. The principal station's administrator shows the
// key in the settings and makes a new one after confirming.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/log_service.h"
#include "core/resources.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "discovery/client_scanner.h"
#include "discovery/lan_discovery.h"
#include "discovery/server_beacon.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "settings/settings_controller.h"
#include "startup/boot_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"
#include "support/e2e_support.h"
#include "support/console_capture.h"
#include "support/station_tls_support.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

// Runs the application's QML window in-process against real controllers, a real network client
// and, in two of the tests, a real station server on loopback, then checks what the screens show
// and what the settings store. A test first seeds the settings with prepare, builds its
// controllers, hands them to open, and from then on acts through simulated keys and reads QML
// objects by name. The window and root pointers set by open are shared by the helpers, so none of
// them can be used before it. Settings persist between tests, so each one starts by calling
// prepare.
constexpr const char* kKey = "K7QM-2XHD-9RTA-WC4E-NB6P";

// Puts the settings into a known state before a test builds its controllers. An invalid QVariant
// removes the stored key, which is how a test asks for a station with no key, as opposed to one
// with a wrong key.
void prepare(const char* mode, const QVariant& key)
{
    // The terms are accepted up front because the tests expect the sign-in page as soon as the
    // window has loaded.
    TermosController t;
    t.aceitar();
    auto m = open_main_settings();
    m->setValue("modo_operacao", mode);
    if (key.isValid())
        m->setValue(kStationTokenKey, key);
    else
        m->remove(kStationTokenKey);
    // Flushes the values so that other settings objects, opened later by the controllers and by
    // the checks, read them.
    m->sync();
    // Drops the cache file left by an earlier test. Tests that need a cached address call
    // save_last_ip after prepare, not before.
    QFile::remove(cache_file_path());
}

} // namespace

// Qt Test runs the private slots in declaration order on one instance. The pointers below belong
// to the engine of the running test and dangle once that engine is destroyed, until the next open
// replaces them.
class TestPairingScreen : public QObject {
    Q_OBJECT

    QQuickWindow* window = nullptr;
    QObject* root = nullptr;

    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { press_key(window, k, m); }
    void type(const QString& text) { type_text(window, text); }
    // With PDV_TELAS set (a folder), a picture of the screen under Xvfb (QT_QPA_PLATFORM=xcb).
    void shot(const char* name)
    {
        // Without the variable this returns before the wait, so ordinary runs lose no time on
        // pictures.
        const QString dir = qEnvironmentVariable("PDV_TELAS");
        if (dir.isEmpty())
            return;
        // Lets the event loop run so that pending painting and animations can finish before the
        // picture is taken.
        QTest::qWait(300);
        QProcess::execute("/usr/bin/import", {"-window", "root", dir + "/" + name + ".png"});
    }
    // Depth-first walk over the visual tree, needed because items made by a Repeater or a view can
    // have a visual parent without being QObject descendants of the window. The findChild at the
    // end covers the opposite case, objects owned by an item that are not visual children.
    static QObject* search(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* c : item->childItems())
            if (QObject* o = search(c, name))
                return o;
        return item->findChild<QObject*>(name);
    }
    // Tries the QObject tree first and falls back to the visual tree. Returns null when neither
    // holds the name, so it can be polled while a page is still being created.
    QObject* find(const char* name) const
    {
        if (QObject* o = root->findChild<QObject*>(QString::fromLatin1(name)))
            return o;
        return search(window->contentItem(), QString::fromLatin1(name));
    }
    // A missing object counts as not focused, which lets QTRY_VERIFY wait for both creation and
    // focus with one call.
    bool focused(const char* name) const
    {
        QObject* o = find(name);
        return o && o->property("activeFocus").toBool();
    }
    QString page() const { return root->property("pagina").toString(); }

    void open(QQmlApplicationEngine& engine, const ContextObjects& objects)
    {
        // The context objects must be registered before the load, because the QML bindings are
        // evaluated while main.qml is being created.
        register_context_objects(engine, objects);
        engine.load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        QVERIFY(!engine.rootObjects().isEmpty());
        root = engine.rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        QVERIFY(window);
        window->show();
        // Key events and activeFocus depend on the window being active, so activation is requested
        // before any test types.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

private slots:
    void initTestCase()
    {
        // Installed once, before any QML loads, so that the warning checks closing three of the
        // tests see what was emitted during loading too.
        install_qml_warning_capture();
        _registrar_fontes_aplicacao(); // "Roboto" and "Roboto Mono", as at start
    }

    void refused_key_typed_on_terminal()
    {
        // Well formed but different from kKey, so the refusal comes from the station's answer and
        // not from the shape of the key.
        prepare("TERMINAL", QVariant("WRNG-KEY0-0000-0000-0000"));
        const std::string principal = pdv::test::make_fixture_db(pdv::test::sandbox_root() + "/principal_par.db");
        SessionManager sessions;
        NetworkServerOptions so = pdv::test::loopback_server_options();
        so.token = std::string(kKey);
        // Port 0 lets the system choose a free port; the real number is read from the server after
        // start, which is why the cached address is saved only then.
        NetworkServer server(principal, 0, &sessions, so);
        server.start();
        save_last_ip(QStringLiteral("127.0.0.1"), server.port()); // where the scanner looks first

        NetworkClientOptions co = pdv::test::loopback_client_options(server.udp_port());
        co.token.clear(); // the terminal's own store
        NetworkClient client(co);
        client.terminal_id = "CAIXA-PAR";
        auto boot = loopback_boot();
        LoginController login;
        NetworkClient* nc = &client;
        // Sign-in requests travel through the same client that makes the connection, so the
        // sign-in below also proves that the link works. The callback is move-passed because the
        // client takes it over.
        login.set_network_client(nc, [nc](const std::string& a, const Json& p, LoginReplyCallback cb) {
            return nc->send_request(a, p, std::move(cb));
        });
        TermosController termos;
        // Declared after the controllers so that it is destroyed before them; the QML bindings
        // then never outlive the objects they read.
        QQmlApplicationEngine engine;
        ContextObjects objects;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.netClient = nc;
        objects.conLogin = &login;
        objects.conTermos = &termos;
        open(engine, objects);
        QCOMPARE(page(), QStringLiteral("login"));

        // The search finds the station, which refuses the key: the screen asks for it.
        QObject* card = find("cartaoChave");
        QVERIFY(card);
        QTRY_VERIFY_WITH_TIMEOUT(card->property("visible").toBool(), 8000);
        QTRY_VERIFY(focused("campoChave"));
        // The wording tells a refused key from a missing one; the test with no key looks for a
        // different phrase in the same label.
        QVERIFY(find("explicacaoChave")->property("text").toString().contains("não aceitou a chave"));
        QCOMPARE(root->property("estadoConexao").toString(), QStringLiteral("inacessivel"));
        // Signing in stays blocked while there is no connection, so the key is the one thing the
        // user can act on.
        QVERIFY(!find("botaoEntrar")->property("enabled").toBool());
        shot("par_chave_recusada");

        // Nothing typed: the error beside the field, nothing stored.
        key(Qt::Key_Return);
        // Checked without a retry, so the screen has to report the empty field while it handles
        // the key press itself.
        QVERIFY(find("erroChave")->property("texto").toString().contains("Digite a chave"));
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString(), QStringLiteral("WRNG-KEY0-0000-0000-0000"));

        // Typed as a person reads it out (spaces where the hyphens go, any case): stored as the
        // principal station shows it, and the connection comes.
        type(" k7qm 2xhd 9RTA-wc4e nb6p ");
        key(Qt::Key_Return);
        // The outer spaces go, the inner ones become hyphens and the letters turn to capitals: "
        // k7qm 2xhd 9RTA-wc4e nb6p " is stored as K7QM-2XHD-9RTA-WC4E-NB6P. The comparison is
        // exact, so a change to any of these steps shows up here.
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString(), QString::fromLatin1(kKey));
        QTRY_COMPARE_WITH_TIMEOUT(root->property("estadoConexao").toString(), QStringLiteral("conectado"), 8000);
        QTRY_VERIFY(!card->property("visible").toBool());
        QCOMPARE(find("toast")->property("texto").toString(),
            QStringLiteral("Chave da loja gravada. Conectando à estação principal…"));
        // The address must still be cached after the refusal and the new key. A missing entry
        // becomes an empty string or 0 and fails as a plain mismatch.
        const CachedServer cached = load_last_ip();
        QCOMPARE(cached.ip.value_or(QString()), QStringLiteral("127.0.0.1"));
        QCOMPARE(cached.port.value_or(0), int(server.port()));

        // The cashier signs in through the principal station.
        QTRY_VERIFY(focused("campoUsuario"));
        // The first Return moves on to the password field and the second one submits, since
        // nothing else sets the focus between the two texts.
        type("bia");
        key(Qt::Key_Return);
        type("senha-bia");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("principal"), 8000);
        QVERIFY(!root->property("usuario").toMap().value("sessao").toString().isEmpty());

        // Runs the event loop a little longer so that warnings from the page change arrive before
        // the list is checked.
        QTest::qWait(50);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // The cached address is now held by another host on the station's port that does not prove
    // the key. The terminal tries it, drops it and goes on searching; the principal station's
    // beacon then names its real address and the cashier signs in there. A find while connected
    // (the impostor again) changes nothing on the screen.
    void impostor_on_another_address_data()
    {
        // Qt Test runs the test below once per row, so the terminal must cope both with a failed
        // TLS handshake and with a connection closed without any answer.
        QTest::addColumn<bool>("speaks_tls");
        QTest::newRow("TLS under another key") << true;
        QTest::newRow("accepts and closes") << false;
    }
    void impostor_on_another_address()
    {
        if (!pdv::test::only_loopback())
            QSKIP("needs 127.0.0.2 (the suite's private network namespace)");
        QFETCH(bool, speaks_tls);
        // The terminal already holds the right key, so asking for it again would be wrong;
        // pedirChave is checked for this later.
        prepare("TERMINAL", QVariant(kKey));
        const std::string principal = pdv::test::make_fixture_db(pdv::test::sandbox_root() + "/principal_imp.db");
        SessionManager sessions;
        NetworkServerOptions so = pdv::test::loopback_server_options();
        so.token = std::string(kKey);
        NetworkServer server(principal, 0, &sessions, so);
        server.start();
        const int port = server.port();

        // The impostor: the same port on 127.0.0.2.
        Socket listener = Socket::tcp();
        listener.set_reuse_address(true);
        listener.bind("127.0.0.2", static_cast<uint16_t>(port));
        listener.listen(16);
        // Atomic because the impostor thread counts while the test thread reads.
        std::atomic<int> tried{0};
        std::thread impostor([&] {
            for (;;) {
                std::optional<Socket> c;
                try {
                    c = listener.accept();
                } catch (...) {
                    // The accept throws once the listener is shut down, and this is how the thread
                    // ends.
                    return;
                }
                if (!c)
                    continue;
                // Counted before the handshake, so a connection is recorded whatever becomes of
                // it.
                ++tried;
                if (speaks_tls) {
                    // The handshake is expected to fail because the keys differ. An exception
                    // leaving the thread function would end the whole process, so it is swallowed
                    // here.
                    try {
                        pdv::test::start_station_tls_server(*c, "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ", std::chrono::seconds(2));
                    } catch (...) {
                    }
                }
                c->close();
            }
        });
        // Stops the thread on every way out, including the early return of a failed QVERIFY;
        // destroying a std::thread that is still joinable terminates the program. The shutdown
        // must come before the join, or the join would wait on a blocked accept. It is declared
        // after the listener and the thread, so both are still alive when it runs.
        struct Join {
            Socket& l;
            std::thread& t;
            ~Join()
            {
                l.shutdown();
                t.join();
            }
        } join{listener, impostor};
        // Points the terminal at the impostor first, so the wrong address is tried before any
        // beacon has been heard.
        save_last_ip(QStringLiteral("127.0.0.2"), port);

        // Borrows a free UDP port from the system to learn its number, then closes the socket so
        // that the scanner can bind that port itself.
        Socket probe = Socket::udp();
        probe.bind("127.0.0.1", 0);
        const uint16_t beacon_port = probe.local_address().port;
        probe.close();
        auto boot = std::make_unique<BootController>([](int p) { return std::make_unique<ServerBeacon>(p); },
            [beacon_port] {
                // Short waits keep the search rounds quick. Listening for 300 ms against the 100
                // ms beacon interval set further down leaves room for about three beacons in one
                // round, so a single late one does not lose the round.
                ClientScanner::Options o;
                o.beacon_bind_host = "127.0.0.1";
                o.beacon_port = beacon_port;
                o.local_ip = [] { return QStringLiteral("127.0.0.7"); };
                o.connect_timeout = std::chrono::milliseconds(500);
                o.beacon_listen = std::chrono::milliseconds(300);
                o.beacon_receive_timeout = std::chrono::milliseconds(100);
                o.probe_timeout = std::chrono::milliseconds(20);
                o.retry_pause = std::chrono::milliseconds(300);
                return std::make_unique<ClientScanner>(o);
            });
        NetworkClientOptions co = pdv::test::loopback_client_options(server.udp_port());
        co.token.clear(); // the terminal's own store
        NetworkClient client(co);
        client.terminal_id = "CAIXA-IMP";
        LoginController login;
        NetworkClient* nc = &client;
        login.set_network_client(nc, [nc](const std::string& a, const Json& p, LoginReplyCallback cb) {
            return nc->send_request(a, p, std::move(cb));
        });
        TermosController termos;
        // Starts capturing before the window opens, because the scanner may print the awaited line
        // soon after loading.
        pdv::test::ConsoleCapture capture;
        QQmlApplicationEngine engine;
        ContextObjects objects;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.netClient = nc;
        objects.conLogin = &login;
        objects.conTermos = &termos;
        open(engine, objects);
        QCOMPARE(page(), QStringLiteral("login"));

        // The impostor is tried, fails, and the search goes on without it.
        const std::string dropped =
            "[SCANNER] 127.0.0.2:" + std::to_string(port) + " não respondeu como a estação principal";
        QTRY_VERIFY_WITH_TIMEOUT(capture.contains(dropped), 30000);
        QVERIFY(tried.load() >= 1);
        // Dropping the address must not end the search, since the beacon started below is found
        // only by a scanner that is still running.
        QTRY_VERIFY(boot->scanner()->running());
        QVERIFY(root->property("estadoConexao").toString() != QStringLiteral("conectando"));

        // The principal station's beacon names 127.0.0.1.
        ServerBeacon::Options bo;
        bo.interval = std::chrono::milliseconds(100);
        bo.destinations = [beacon_port] { return std::vector<SocketAddress>{{"127.0.0.1", beacon_port}}; };
        bo.station_key = [] { return std::string(kKey); };
        ServerBeacon beacon(static_cast<uint16_t>(port), bo);
        beacon.start();
        QTRY_COMPARE_WITH_TIMEOUT(root->property("estadoConexao").toString(), QStringLiteral("conectado"), 30000);
        const QString endereco = QStringLiteral("127.0.0.1:%1").arg(port);
        QCOMPARE(root->property("enderecoServidor").toString(), endereco);
        // The impostor's failure must not be taken for a refused key, because the stored key is
        // right.
        QVERIFY(!root->property("pedirChave").toBool());
        QTRY_VERIFY(!boot->scanner()->running());
        QCOMPARE(load_last_ip().ip.value_or(QString()), QStringLiteral("127.0.0.1"));

        // Found again while connected: the screen keeps the link it has.
        const int tries = tried.load();
        emit boot->scanner()->servidorEncontrado(QStringLiteral("127.0.0.2"), port);
        QTest::qWait(300);
        QCOMPARE(root->property("estadoConexao").toString(), QStringLiteral("conectado"));
        QCOMPARE(root->property("enderecoServidor").toString(), endereco);
        QCOMPARE(tried.load(), tries);
        QVERIFY(find("botaoEntrar")->property("enabled").toBool());

        // The cashier signs in through the principal station.
        QTRY_VERIFY(focused("campoUsuario"));
        type("bia");
        key(Qt::Key_Return);
        type("senha-bia");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("principal"), 8000);
        QVERIFY(!root->property("usuario").toMap().value("sessao").toString().isEmpty());
        // Exactly one session on the station shows that the sign-in reached it, and reached it
        // once.
        QCOMPARE(sessions.get_all_sessions().size(), std::size_t(1));

        QTest::qWait(50);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // No key at all: asked at once, with no search meanwhile.
    void terminal_without_key_asks_first()
    {
        prepare("TERMINAL", QVariant());
        // No station runs in this test, so port 0 is passed; the token is cleared to make the
        // client depend on the settings, where prepare has just removed the key.
        NetworkClientOptions co = pdv::test::loopback_client_options(0);
        co.token.clear();
        NetworkClient keyless(co);
        auto boot = loopback_boot();
        LoginController login;
        TermosController termos;
        QQmlApplicationEngine engine;
        ContextObjects objects;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.netClient = &keyless;
        objects.conLogin = &login;
        objects.conTermos = &termos;
        open(engine, objects);
        QObject* card = find("cartaoChave");
        QTRY_VERIFY(card->property("visible").toBool());
        QTRY_VERIFY(focused("campoChave"));
        QVERIFY(find("explicacaoChave")->property("text").toString().contains("ainda não tem"));
        // Read after the card has appeared, when a search started at loading would already be
        // running.
        QVERIFY(!boot->scanner()->running());
        shot("par_sem_chave");
    }

    // The principal station: the administrator shows the key, cancels a new one with Esc, then
    // makes one; the station's key is the new one at once.
    void principal_shows_and_renews_key()
    {
        prepare("PRINCIPAL", QVariant());
        {
            // The administrator has to exist before the window opens, because the test signs in
            // with this user name and password. The scope ends this controller before the one used
            // by the screen is created.
            LoginController l;
            l.cadastrar_admin_inicial("Chefe", "chefe", "1234");
        }
        auto boot = loopback_boot();
        boot->iniciar_servicos(); // the first start makes the key
        const QString first = QString::fromStdString(auth_token());
        // Five groups of four characters and four hyphens: 20 + 4 = 24.
        QCOMPARE(first.size(), 24);
        LoginController login;
        TermosController termos;
        SettingsController settings;
        // Passed as a function because nobody has signed in yet; the user is looked up when the
        // settings ask for it.
        settings.set_usuario_logado([] { return Session::get_usuario(); });
        // Stands in for the network server with callbacks that do nothing and report no connected
        // terminals, so the settings page works here without a listening station.
        EstacaoPrincipal estacao;
        estacao.update_settings = [](const std::string&, const Json&) {};
        estacao.broadcast = [](const std::string&, const Json&) {};
        estacao.push_local = [](const std::string&, const Json&) { return std::string("id"); };
        estacao.terminais_conectados = [] { return std::size_t(0); };
        settings.set_network_server(std::move(estacao));
        LogService log;
        QQmlApplicationEngine engine;
        ContextObjects objects;
        objects.logService = &log;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.conLogin = &login;
        objects.conTermos = &termos;
        objects.conSettings = &settings;
        open(engine, objects);

        QTRY_COMPARE(page(), QString("login"));
        type("chefe");
        key(Qt::Key_Return);
        type("1234");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(), QString("principal"), 5000);
        QTRY_VERIFY(focused("menu"));
        key(Qt::Key_Down);
        key(Qt::Key_Return); // the menu opens the page
        QTRY_VERIFY(find("paginaConfiguracoes"));
        // Selects the section by its shortcut; the button that shows the key takes the focus, so
        // the next Return acts on it.
        key(Qt::Key_5, Qt::ControlModifier);
        QTRY_VERIFY(focused("botaoMostrarChave"));
        QObject* texto = find("textoChave");
        // The key must stay hidden until asked for. Testing with contains leaves the masked text
        // free to change.
        QVERIFY(!texto->property("text").toString().contains(first));
        key(Qt::Key_Return);
        QTRY_COMPARE(texto->property("text").toString(), first);
        shot("par_chave_principal");

        // "Gerar nova chave" asks first; Esc keeps the key.
        key(Qt::Key_Tab);
        QTRY_VERIFY(focused("botaoNovaChave"));
        key(Qt::Key_Return);
        QTRY_VERIFY(find("confirmacaoNovaChave")->property("visible").toBool());
        // Focus starts on the cancel button, so a second Return pressed by habit does not replace
        // the key.
        QTRY_VERIFY(focused("botaoCancelarNovaChave"));
        shot("par_confirmar_nova_chave");
        key(Qt::Key_Escape);
        QTRY_VERIFY(!find("confirmacaoNovaChave")->property("visible").toBool());
        QTRY_VERIFY(focused("botaoNovaChave"));
        // Closing the dialog is not enough; the key in use must also be the same as before.
        QCOMPARE(QString::fromStdString(auth_token()), first);

        key(Qt::Key_Return);
        QTRY_VERIFY(focused("botaoCancelarNovaChave"));
        // The extra Tab is needed because the dialog opens with cancel focused again.
        key(Qt::Key_Tab);
        QTRY_VERIFY(focused("botaoConfirmarNovaChave"));
        key(Qt::Key_Return);
        QObject* toast = find("toastConfiguracoes");
        QTRY_VERIFY(toast->property("visible").toBool());
        QCOMPARE(toast->property("texto").toString(), QString(SettingsController::kMsgChaveGerada));
        const QString second = QString::fromStdString(auth_token());
        // The new key must differ and keep the 24-character shape. The key in use, the text on
        // screen and the stored setting are then compared, since a renewal that missed one of them
        // would leave the administrator reading out a key that does not work.
        QVERIFY(second != first);
        QCOMPARE(second.size(), 24);
        QCOMPARE(texto->property("text").toString(), second);
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString(), second);
        shot("par_nova_chave");

        // Leaving the section hides the key again.
        key(Qt::Key_1, Qt::ControlModifier);
        // Uses the pointer found earlier, so the label must survive the change of section and have
        // its text masked, not merely be out of view.
        QTRY_VERIFY(!texto->property("text").toString().contains(second));

        QTest::qWait(50);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file
// and not in a header.
PDV_TEST_MAIN(TestPairingScreen)
#include "test_pairing_screen.moc"
