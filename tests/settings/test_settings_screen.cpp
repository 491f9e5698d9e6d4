// The real settings screen inside the real window, driven by keys offscreen: the administrator
// renames the shop and creates a user who may open only the sales counter; that user then signs in
// and is offered only the counter.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/json.h"
#include "core/log_service.h"
#include "core/main_settings.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "discovery/client_scanner.h"
#include "discovery/server_beacon.h"
#include "network/network_client.h"
#include "settings/settings_controller.h"
#include "startup/boot_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QQuickWindow>
#include <mutex>

using namespace pdv;
using namespace pdv::test;

namespace {

} // namespace

// The counter as the main window sees it: present, so its screen is offered.
class FakePdv : public QObject {
    Q_OBJECT
public slots:
    // Empty body: a call from QML to a method that does not exist would raise a warning, and the
    // test ends by requiring that none were raised.
    void set_modo_caixa(bool) { }
};

// One long scenario in a single slot: each step starts from the page, focus and stored data the
// step before left behind, so steps cannot be reordered or run alone. Keys are sent to the window,
// not to a field, so whatever holds the focus receives them; that is why focus is awaited or
// forced before typing.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    QQuickWindow* window = nullptr;
    // The same object as window, kept as a plain QObject for property reads and searches. The
    // engine owns it and is local to the test slot, so both pointers are valid only from the load
    // until that slot returns.
    QObject* root = nullptr;

    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { press_key(window, k, m); }
    void type(const QString& text) { type_text(window, text); }
    // With PDV_SCREENSHOT_DIR set (a look under Xvfb), the window at this moment as <name>.png.
    void shot(const QString& name)
    {
        // Without the variable the string is empty and the method returns, so an ordinary run
        // neither waits nor writes pictures.
        const QString dir = qEnvironmentVariable("PDV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Gives animations and pending frames time to finish before the window is grabbed.
        QTest::qWait(300);
        window->grabWindow().save(dir + "/" + name + ".png");
    }
    QString page() const { return root->property("pagina").toString(); }
    QStringList offered() const
    {
        // A missing main screen yields an empty list, which fails the comparison in the caller
        // instead of dereferencing null.
        QObject* tela = root->findChild<QObject*>("telaPrincipal");
        QStringList chaves;
        if (!tela)
            return chaves;
        for (const QVariant& v : tela->property("telas").toList())
            chaves << v.toMap().value("chave").toString();
        return chaves;
    }
    // Searches the object tree and the visual tree (items made by a Repeater have no QObject parent).
    static QObject* search(QObject* o, const QString& name)
    {
        if (!o)
            return nullptr;
        if (o->objectName() == name)
            return o;
        // Depth first, and the first match wins, so an object name used twice gives whichever
        // comes earlier in the tree.
        for (QObject* c : o->children())
            if (QObject* r = search(c, name))
                return r;
        // Visual children whose QObject parent is this same object were already walked by the loop
        // above; only the others are followed here, so a subtree is not searched twice from one
        // node.
        if (auto* item = qobject_cast<QQuickItem*>(o))
            for (QQuickItem* c : item->childItems())
                if (c->parent() != o)
                    if (QObject* r = search(c, name))
                        return r;
        return nullptr;
    }
    // The window is not a QQuickItem, so the search from root does not look at visual children at
    // that level. The second search starts from the content item, where that walk is possible. The
    // result is null when neither finds the name.
    QObject* find(const char* name) const
    {
        if (QObject* o = search(root, name))
            return o;
        return search(window->contentItem(), name);
    }

private slots:
    // Installed before the QML is loaded, so warnings raised during the load also reach the final
    // check.
    void initTestCase() { install_qml_warning_capture(); }

    void admin_renames_shop_and_creates_counter_user()
    {
        {
            // The window is expected to open at the login, so the accepted terms, the operating
            // mode and a first administrator are stored beforehand. The block ends the life of
            // these helpers before the window's own controllers are built.
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "PRINCIPAL");
            m->sync();
            LoginController l;
            l.cadastrar_admin_inicial("Chefe", "chefe", "1234");
        }
        auto boot = std::make_unique<BootController>(
            [](int tcp_port) {
                // Announcements go to the loopback address, so the test sends nothing to the real
                // network.
                ServerBeacon::Options o;
                o.destinations = [] { return std::vector<SocketAddress>{{"127.0.0.1", 9}}; };
                return std::make_unique<ServerBeacon>(tcp_port, o);
            },
            [] {
                ClientScanner::Options o;
                o.beacon_bind_host = "127.0.0.1";
                // Port 0 lets the system pick a free port, so a station or another test already
                // listening on this machine causes no clash.
                o.beacon_port = 0;
                o.local_ip = [] { return QStringLiteral("127.0.0.1"); };
                return std::make_unique<ClientScanner>(o);
            });
        NetworkClientOptions co;
        co.udp_bind_host = "127.0.0.1";
        co.local_ip = [] { return std::string("127.0.0.1"); };
        co.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        NetworkClient client(co);
        LoginController login;
        TermosController termos;
        SettingsController settings;
        // The session is read when the function is called, not here, where nobody has signed in
        // yet.
        settings.set_usuario_logado([] { return Session::get_usuario(); });
        LogService log;
        FakePdv pdv;

        // Declared after the controllers it exposes, so it is destroyed before them and no binding
        // outlives the object it reads.
        QQmlApplicationEngine engine;
        ContextObjects objects;
        objects.logService = &log;
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.netClient = &client;
        objects.conLogin = &login;
        objects.conTermos = &termos;
        objects.conSettings = &settings;
        // Done before the load so the bindings find the names at their first evaluation. The
        // counter is not handed over here, which is why the administrator's list below has no PDV
        // entry.
        register_context_objects(engine, objects);
        engine.load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        QVERIFY(!engine.rootObjects().isEmpty());
        root = engine.rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        QVERIFY(window);
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The administrator signs in and opens the settings (the only screen besides the start).
        QTRY_COMPARE(page(), QString("login"));
        type("chefe");
        key(Qt::Key_Return);
        type("1234");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(), QString("principal"), 5000);
        QCOMPARE(offered(), (QStringList{"INICIO", "CONFIGURACOES"}));
        // A key sent before the menu has the focus would go elsewhere. INICIO is the first of the
        // two entries, so one Down reaches CONFIGURACOES.
        QTRY_VERIFY(find("menu") && find("menu")->property("activeFocus").toBool());
        key(Qt::Key_Down);
        key(Qt::Key_Return); // the menu opens the page
        QTRY_VERIFY(find("paginaConfiguracoes"));

        // Shop section: the name field has the focus; Ctrl+S saves.
        QObject* nome = find("campoNomeLoja");
        QVERIFY(nome);
        QTRY_VERIFY(nome->property("activeFocus").toBool());
        QCOMPARE(nome->property("text").toString(), QString("Zelvorin PDV"));
        // Selects the current name so that the typing replaces it instead of being added to it.
        key(Qt::Key_A, Qt::ControlModifier);
        type("Mercadinho Sol");
        key(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(settings.ler_nome_personalizado_pdv(), QString("Mercadinho Sol"));
        QObject* toast = find("toastConfiguracoes");
        QTRY_VERIFY(toast->property("visible").toBool());
        QCOMPARE(toast->property("texto").toString(), QString("Configurações salvas com sucesso!"));
        shot("loja");

        // A negative limit is refused beside the button; nothing stored.
        QObject* limite = find("campoLimite");
        QVERIFY(limite);
        // Sets the focus directly, so this step does not depend on the tab order of the form.
        QMetaObject::invokeMethod(limite, "forceActiveFocus");
        key(Qt::Key_A, Qt::ControlModifier);
        type("-3");
        key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(find("erroLoja")->property("texto").toString().contains("limite"));
        QCOMPARE(settings.settings().estoque_limite(), 10);

        // Users section: Insert opens the form; the password is typed twice.
        key(Qt::Key_3, Qt::ControlModifier);
        QObject* lista = find("listaUsuarios");
        QTRY_VERIFY(lista->property("activeFocus").toBool());
        QTRY_COMPARE(lista->property("count").toInt(), 1);
        key(Qt::Key_Insert);
        QObject* dialogo = find("dialogoUsuario");
        // opened turns true only once the popup has finished opening; keys typed earlier could
        // miss its first field.
        QTRY_VERIFY(dialogo->property("opened").toBool());
        type("Caixa Um");
        key(Qt::Key_Return);
        type("caixa1");
        key(Qt::Key_Return); // to the role: "Operador" stays
        // Nine presses: one from the role to the all-screens box, seven through the screen boxes,
        // one more to the password. Another screen box would need another Tab. Tab only moves on,
        // so the boxes keep their initial state.
        for (int i = 0; i < 9; ++i) // all screens, then the seven check boxes ("PDV" ticked), to the password
            key(Qt::Key_Tab);
        QTRY_VERIFY(find("campoSenhaUsuario")->property("activeFocus").toBool());
        type("abcd");
        key(Qt::Key_Return);
        type("abce");
        key(Qt::Key_Return);
        QCOMPARE(find("erroUsuario")->property("texto").toString(), QString("As senhas digitadas não conferem."));
        shot("dialogo_usuario");
        // After the mismatch the focus is still in the repeated password, so only "abce" is
        // replaced and the first entry stays "abcd".
        key(Qt::Key_A, Qt::ControlModifier);
        type("abcd");
        key(Qt::Key_Return);
        // visible turns false only when the popup has finished closing, so the keys that follow
        // reach the page.
        QTRY_VERIFY(!dialogo->property("visible").toBool());
        QTRY_COMPARE(lista->property("count").toInt(), 2);
        shot("usuarios");
        // The receipts section has no assertion of its own, but a QML warning raised by showing it
        // fails the test at the end.
        key(Qt::Key_2, Qt::ControlModifier);
        shot("comprovantes");
        key(Qt::Key_3, Qt::ControlModifier);
        {
            // Reads the database file through a separate connection, so the values checked are
            // those stored and not those held by the screen. The role and access come from the
            // form's initial choices, as the test changed neither.
            Connection c(Database::default_db_path().toStdString());
            const auto row = c.query_one("SELECT nome, funcao, acessos, ativo FROM usuarios WHERE usuario = 'caixa1'");
            QVERIFY(row);
            QCOMPARE((*row)["nome"].as_text(), std::string("Caixa Um"));
            QCOMPARE((*row)["funcao"].as_text(), std::string("OPERADOR"));
            QCOMPARE((*row)["acessos"].as_text(), std::string("PDV"));
        }

        // Backup section: the folder typed, saved, and a test backup made in the background.
        key(Qt::Key_4, Qt::ControlModifier);
        QObject* pasta = find("campoPastaBackup");
        QVERIFY(pasta);
        QTemporaryDir backups;
        QMetaObject::invokeMethod(pasta, "forceActiveFocus");
        type(backups.path());
        key(Qt::Key_S, Qt::ControlModifier);
        // The toast is the same object as before; its text differs from the shop section's
        // message, so the old text cannot satisfy this wait.
        QTRY_COMPARE(toast->property("texto").toString(), QString("Configuração de backup salva com sucesso!"));
        QCOMPARE(settings.settings().read_text("backup_path"), backups.path());
        QObject* testar = find("botaoTestarBackup");
        QMetaObject::invokeMethod(testar, "forceActiveFocus");
        key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(toast->property("texto").toString().startsWith("Backup criado com sucesso"), 20000);
        // The pattern covers the varying part of the file name. A count of exactly one shows that
        // the single Return made a single backup.
        QCOMPARE(QDir(backups.path() + "/Backups_PDV_System").entryList({"backup_TESTE_MANUAL_*.db"}).size(), 1);
        shot("backup");

        // The new user signs in and is offered the counter only.
        QMetaObject::invokeMethod(find("botaoSair"), "clicked");
        QTRY_COMPARE(page(), QString("login"));
        // Set before the second sign-in so that the counter is present when this user's screens
        // are listed.
        engine.rootContext()->setContextProperty("conPDV", &pdv);
        QObject* campo = find("campoUsuario");
        QVERIFY(campo);
        QMetaObject::invokeMethod(campo, "forceActiveFocus");
        key(Qt::Key_A, Qt::ControlModifier);
        type("caixa1");
        key(Qt::Key_Return);
        type("abcd");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page(), QString("principal"), 5000);
        // INICIO is offered although the stored access names only PDV; CONFIGURACOES, which the
        // administrator had, is gone.
        QCOMPARE(offered(), (QStringList{"INICIO", "PDV"}));
        QVERIFY(!find("paginaConfiguracoes"));

        // Lets the event loop run a little longer, so that late warnings are captured before the
        // list is read.
        QTest::qWait(50);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }
};

PDV_TEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
