// The till's real screens, driven offscreen with the keyboard: open with a float, a withdrawal
// authorised by a manager's password, a close that shows expected, counted and difference
// before it is confirmed, then the database is read; and the recovery dialog at start.
#include "cash_fixture.h"

#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"
#include "support/e2e_support.h"
#include "startup/context_objects.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace pdv;
using pdv::test::CashFixture;

namespace {

// A window like the application's (signed-in user, mode, toast) holding the till panel.
const char* kJanela = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
ApplicationWindow {
    id: janela
    width: 1366; height: 768; visible: true
    property string modo: "PRINCIPAL"
    property var usuario: ({ id: "3", nome: "Olga Operadora" })
    property var avisos: []
    function mostrarAviso(m, ok) { avisos = avisos.concat([(ok ? "ok:" : "erro:") + m]) }
    FocusScope {
        id: pagina
        anchors.fill: parent
        focus: true
        Keys.onPressed: function(e) { if (painel.tecla(e.key)) e.accepted = true }
        ColumnLayout {
            anchors.fill: parent
            CaixaPainel { id: painel; Layout.fillWidth: true; areaDialogos: pagina; onLiberado: campoBalcao.forceActiveFocus() }
            // The counter's code field: where the focus goes back after the till's dialogs.
            Item { id: campoBalcao; objectName: "campoBalcao"; focus: true; Layout.fillHeight: true }
        }
    }
}
)";

// A principal station that answers each request with the next scripted reply for its action
// (none: the request is never answered).
struct Roteiro {
    // The replies are queued per action and used from the front, so two entries under one action
    // answer its first and second request in that order.
    std::map<std::string, std::vector<Json>> respostas;
    // The returned function keeps a pointer to this script, so the script has to stay alive and in
    // place while the controller may still send.
    PdvController::Sender sender()
    {
        // The callback runs inside the send itself, before the id is returned, so a scripted
        // answer needs no network and no waiting. Looking up an action that has no script creates
        // an empty queue, which leaves the callback uncalled.
        return [this](const std::string& action, const Json&, PdvController::ReplyFn cb, const std::string& id) {
            auto& fila = respostas[action];
            if (!fila.empty()) {
                // The reply is copied and taken off the queue before the callback runs. If the
                // callback sends the same action again, that nested request gets the next reply
                // instead of this one twice.
                Json r = fila.front();
                fila.erase(fila.begin());
                cb(r);
            }
            return id;
        };
    }
};

} // namespace

// Each test builds its own CashFixture, loads the window over that fixture's controller with
// carregar(), then types keys and reads back properties found by objectName. The engine and the
// window are the state the helpers share; cleanup() drops both, so each test has to call
// carregar() before it uses any other helper. Screen changes are awaited with the QTRY macros
// because the answers may arrive through the event loop, while the plain QCOMPARE lines check what
// must already hold at that moment.
class TestCashScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> engine;
    // The window is created without a parent, so the test owns it and has to delete it before the
    // engine goes away.
    QQuickWindow* janela = nullptr;

    // Builds a fresh engine, registers the controller and the optional client as context objects,
    // and only then compiles the window, since its bindings look those names up while it is being
    // created. Returns false after printing the QML errors when the window cannot be built, so
    // callers wrap it in QVERIFY.
    bool carregar(PdvController* pdv, const QString& modo = "PRINCIPAL", NetworkClient* cliente = nullptr)
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        ContextObjects objetos;
        objetos.conPDV = pdv;
        objetos.netClient = cliente;
        register_context_objects(*engine, objetos);
        QQmlComponent c(engine.get());
        // The mode is put in by replacing the quoted word in the source text, which occurs there
        // once, as the value of modo. The URL names no file to be read: it gives the in-memory
        // source a base directory, so that CaixaPainel is found among the QML files of the
        // counter's folder.
        c.setData(QString::fromUtf8(kJanela).replace("\"PRINCIPAL\"", "\"" + modo + "\"").toUtf8(),
            QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/screens/counter/Janela.qml")));
        QObject* o = c.create();
        if (!o) {
            qWarning() << c.errors();
            return false;
        }
        janela = qobject_cast<QQuickWindow*>(o);
        // Key handling depends on the window's active focus, so activation is asked for before the
        // wait for exposure.
        janela->requestActivate();
        return QTest::qWaitForWindowExposed(janela);
    }
    // Searches the whole object tree by objectName and gives null when nothing matches. The
    // callers use the result directly, so the names in the tests and in the QML must stay in step.
    QObject* item(const char* nome) { return janela->findChild<QObject*>(nome); }
    QString texto(const char* nome) { return item(nome)->property("text").toString(); }
    // Sends one click per character to the window, which passes it to whichever item holds the
    // focus; a test has to wait for the right focus before typing. Only Latin-1 characters survive
    // the conversion.
    void teclas(const QString& t)
    {
        for (const QChar c : t)
            QTest::keyClick(janela, c.toLatin1());
    }
    void tecla(Qt::Key k) { QTest::keyClick(janela, k); }
    // With no focused item the answer is false instead of a crash, so this can be polled by
    // QTRY_VERIFY while a dialog is still opening.
    bool focado(const char* nome)
    {
        QQuickItem* f = janela->activeFocusItem();
        return f && f->objectName() == QLatin1String(nome);
    }

private slots:
    // The settings outlast a single test. A terminal test that fails returns before its own last
    // line removes modo_operacao, so it is removed here too, and the next test starts as a
    // principal station.
    void init()
    {
        auto s = open_main_settings();
        s->setValue("modo_caixa_ativo", "true");
        s->remove("modo_operacao");
    }
    // Runs after failed tests as well. The window goes first because its objects live on the
    // engine; deleting a null window is harmless, which lets a test tear everything down by itself
    // earlier.
    void cleanup()
    {
        delete janela;
        janela = nullptr;
        engine.reset();
    }

    // One session goes through the whole day on the same window, so each step relies on the state
    // left by the one before: the fund of 100, the withdrawal of 30 and the cash sale of 50
    // together give the 120 checked at the close.
    void a_day_at_the_till()
    {
        CashFixture f;
        QVERIFY(carregar(f.pdv.get()));
        QCOMPARE(texto("estadoCaixa"), QString("CAIXA FECHADO · F5 abre o caixa"));

        // Open with 100,00.
        tecla(Qt::Key_F5);
        QTRY_VERIFY(focado("campoFundo"));
        tecla(Qt::Key_Backspace);
        teclas("100,00");
        tecla(Qt::Key_Return);
        QTRY_COMPARE(
            f.scalar("SELECT COUNT(*) FROM caixa_sessoes WHERE status='ABERTO' AND valor_inicial = 100").as_int(), 1LL);
        QTRY_VERIFY(item("caixaComprovante")->property("visible").toBool());
        QVERIFY(texto("textoComprovante").contains("ABERTURA_CAIXA"));
        // Escape dismisses the receipt, and the test waits for it to be gone before going on, so
        // that the following keys are not sent while it is still up.
        tecla(Qt::Key_Escape);
        QTRY_VERIFY(!item("caixaComprovante")->property("visible").toBool());
        QTRY_COMPARE(texto("estadoCaixa"), QString("CAIXA ABERTO · Sessão #1 · Troco R$ 100,00"));

        // Withdrawal of 30 with a wrong, then the right manager password.
        tecla(Qt::Key_F6);
        QTRY_VERIFY(focado("campoValorMovimento"));
        teclas("30");
        tecla(Qt::Key_Return);
        teclas("Banco");
        tecla(Qt::Key_Return);
        // Return walks through the withdrawal dialog one field at a time: amount, reason,
        // authoriser, password. The focus is checked before the arrow keys because they would
        // otherwise move something else.
        QTRY_VERIFY(focado("listaAutorizadores"));
        tecla(Qt::Key_Down); // Ana Admin, Bruno Admin, Gil Gerente
        tecla(Qt::Key_Down);
        QTRY_COMPARE(item("listaAutorizadores")->property("currentText").toString(), QString("Gil Gerente (GERENTE)"));
        tecla(Qt::Key_Return);
        QTRY_VERIFY(focado("campoSenhaAutorizador"));
        teclas("errada");
        tecla(Qt::Key_Return);
        QTRY_VERIFY(item("caixaMovimento")->property("erro").toString() == "Usuário ou senha incorretos.");
        // The refused password must leave no movement behind: the row is written only once the
        // authorisation has passed.
        QCOMPARE(f.count("caixa_movimentacoes"), 0LL);
        // The dialog stays on the password step after the refusal, so the right password is typed
        // at once. This also shows that the refused text was cleared, since otherwise the field
        // would now hold "erradag2".
        teclas("g2");
        tecla(Qt::Key_Return);
        // The row is matched on amount, reason and authoriser together. The authoriser must be
        // user 2, Gil Gerente, and not user 3, who is signed in at the till.
        QTRY_COMPARE(f.scalar("SELECT COUNT(*) FROM caixa_movimentacoes WHERE tipo='SANGRIA' AND valor = 30 AND "
                              "motivo = 'Banco' AND usuario_autorizou_id = 2")
                         .as_int(),
            1LL);
        QTRY_VERIFY(item("caixaComprovante")->property("visible").toBool());
        QVERIFY(texto("textoComprovante").contains("Autorizador: Gil Gerente"));
        tecla(Qt::Key_Escape);
        QTRY_VERIFY(!item("caixaMovimento")->property("visible").toBool());
        // Closing the receipt also ends the movement dialog, and the focus has to return to the
        // counter's field; if it stayed on a hidden dialog, the next function key might not reach
        // the panel.
        QTRY_VERIFY(focado("campoBalcao"));
        QVERIFY(janela->property("avisos").toStringList().contains("ok:Sangria de R$ 30.00 registrada."));

        // A cash sale and a card sale while the till is open.
        f.venda("2026-03-07 09:30:00", {{"Dinheiro", 50.0}, {"Pix", 20.0}});

        // Close: 115 counted against 120 expected.
        QTRY_VERIFY(!item("caixaComprovante")->property("visible").toBool());
        tecla(Qt::Key_F8);
        QTRY_VERIFY(focado("campoContado"));
        // Fund 100 plus cash sales 50 minus the withdrawal of 30 gives 120. The 20 paid by Pix
        // never entered the drawer and is left out.
        QCOMPARE(item("linhaEsperado")->property("valor").toString(), QString("R$ 120,00"));
        teclas("115");
        tecla(Qt::Key_Return); // asks for confirmation
        // The first Return only moves the dialog to its confirmation stage. The session is read
        // straight from the database to prove that nothing has been closed yet.
        QCOMPARE(item("caixaFechamento")->property("etapa").toString(), QString("confirmar"));
        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes").as_text(), std::string("ABERTO"));
        tecla(Qt::Key_Return);
        QTRY_COMPARE(f.scalar("SELECT status FROM caixa_sessoes").as_text(), std::string("FECHADO"));
        QTRY_VERIFY(item("caixaComprovante")->property("visible").toBool());
        tecla(Qt::Key_Escape);
        QTRY_COMPARE(item("caixaFechamento")->property("etapa").toString(), QString("fechado"));
        QCOMPARE(item("figuraEsperado")->property("valor").toString(), QString("R$ 120,00"));
        // The difference is counted minus expected, 115 - 120 = -5, so a shortage is negative.
        QCOMPARE(item("figuraDiferenca")->property("valor").toString(), QString("R$ -5,00"));
        tecla(Qt::Key_Return);
        QTRY_VERIFY(!item("caixaFechamento")->property("visible").toBool());
        QTRY_VERIFY(focado("campoBalcao"));
        QTRY_COMPARE(texto("estadoCaixa"), QString("CAIXA FECHADO · F5 abre o caixa"));

        // What the screen showed is what the database holds.
        QCOMPARE(f.scalar("SELECT valor_sistema_calculado FROM caixa_sessoes").as_real(), 120.0);
        QCOMPARE(f.scalar("SELECT valor_final_informado FROM caixa_sessoes").as_real(), 115.0);
        QCOMPARE(f.scalar("SELECT operador_fechamento_id FROM caixa_sessoes").as_int(), 3LL);
        // The log holds one entry for each completed step, in the order they were done. The
        // withdrawal refused for its password has left none.
        QCOMPARE(f.scalar("SELECT group_concat(tipo) FROM log_operacoes_pdv WHERE sessao_id = 1").as_text(),
            std::string("ABERTURA_CAIXA,SANGRIA,FECHAMENTO_CAIXA"));
    }

    // The close dialog ends on every answer of its closing step, and no state keeps the keys.
    void close_dialog_ends_on_every_answer_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("closed here") << "fechado";
        QTest::newRow("closed by another station") << "outra";
        QTest::newRow("terminal: closed by another station") << "t-outra";
        QTest::newRow("terminal: refused, still open") << "t-recusa";
        QTest::newRow("terminal: no answer") << "t-mudo";
    }
    void close_dialog_ends_on_every_answer()
    {
        QFETCH(QString, caso);
        // The prefix of the case name selects the station: cases starting with "t-" run as a
        // terminal against the scripted principal, the others on the station's own database.
        const bool terminal = caso.startsWith("t-");
        CashFixture f;
        Roteiro principal;
        if (terminal) {
            open_main_settings()->setValue("modo_operacao", "TERMINAL");
            const Json aberto = json_parse(R"({"status": "ok", "sessao": {"id": 1}})");
            const Json fechado = json_parse(R"({"status": "ok", "sessao": null})");
            // The first status reply is used while the window loads and makes the panel show an
            // open till. A second one, where a case adds it, answers the status request that
            // follows the close attempt.
            principal.respostas["GET_CASH_STATUS"] = {aberto};
            if (caso == "t-outra") {
                principal.respostas["CLOSE_CASH"] = {
                    json_parse(R"({"status": "error", "message": "Nenhum caixa aberto encontrado."})")};
                // The refusal text alone does not say whether a session is left. The next status
                // reply, with a null session, is what shows the till as closed.
                principal.respostas["GET_CASH_STATUS"].push_back(fechado);
            } else if (caso == "t-recusa") {
                principal.respostas["CLOSE_CASH"] = {
                    json_parse(R"({"status": "error", "message": "Erro ao gravar: disco cheio."})")};
                // Here the session is still open after the refusal, so the dialog has to go back
                // to the count instead of closing.
                principal.respostas["GET_CASH_STATUS"].push_back(aberto);
            }
            // No client is given: the scripted sender takes the place of the network. In the
            // unanswered case CLOSE_CASH has no entry, so its request simply stays pending.
            f.pdv->set_network_client(nullptr, principal.sender());
        } else {
            // The session is written directly, before the window exists, so the panel finds it
            // already open at start and offers its recovery.
            f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
                   "VALUES (100, 'ABERTO', '2026-03-07 08:00:00', 3)");
            f.pdv->set_anunciar({}); // no terminals
        }
        QVERIFY(carregar(f.pdv.get(), terminal ? "TERMINAL" : "PRINCIPAL"));
        if (!terminal) {
            // The session is this station's own: its recovery is postponed.
            QTRY_VERIFY(item("caixaRecuperacao")->property("visible").toBool());
            tecla(Qt::Key_Escape);
            QTRY_VERIFY(!item("caixaRecuperacao")->property("visible").toBool());
        }
        QTRY_VERIFY(texto("estadoCaixa").startsWith("CAIXA ABERTO"));
        QObject* dialogo = item("caixaFechamento");
        // Set before the close is sent, so that the unanswered case reaches the dialog's own time
        // limit well within the default five-second wait of the QTRY macros.
        dialogo->setProperty("tempoLimite", 300);
        tecla(Qt::Key_F8);
        QTRY_VERIFY(focado("campoContado"));
        teclas("100");
        tecla(Qt::Key_Return);
        QCOMPARE(dialogo->property("etapa").toString(), QString("confirmar"));
        // The session is closed behind the dialog's back, between the confirmation stage and the
        // confirming key. Plain SQL bypasses the controller, so the panel is not told and the
        // close itself has to discover it.
        if (caso == "outra")
            f.exec("UPDATE caixa_sessoes SET status = 'FECHADO'");
        tecla(Qt::Key_Return);
        if (caso == "fechado") {
            QTRY_VERIFY(item("caixaComprovante")->property("visible").toBool());
            tecla(Qt::Key_Escape);
            QTRY_COMPARE(dialogo->property("etapa").toString(), QString("fechado"));
            // With no sales and no movements the expected amount is the fund itself, 100, the same
            // as was counted.
            QCOMPARE(item("figuraFundo")->property("valor").toString(), QString("R$ 100,00"));
            QCOMPARE(item("figuraEsperado")->property("valor").toString(), QString("R$ 100,00"));
            QCOMPARE(janela->property("avisos").toStringList().last(), QString("ok:Caixa fechado."));
            tecla(Qt::Key_Return);
            QTRY_VERIFY(!dialogo->property("visible").toBool());
            QTRY_VERIFY(focado("campoBalcao"));
        } else if (caso == "outra" || caso == "t-outra") {
            // There is nothing left to close, so the dialog goes away by itself and the reason is
            // shown as a notice of the window. The local text comes from this station's
            // controller, the terminal's from the principal's reply.
            QTRY_VERIFY(!dialogo->property("visible").toBool());
            QCOMPARE(janela->property("avisos").toStringList().last(),
                caso == "outra" ? QString("erro:Não há caixa aberto.")
                                : QString("erro:Nenhum caixa aberto encontrado."));
            QTRY_COMPARE(texto("estadoCaixa"), QString("CAIXA FECHADO · F5 abre o caixa"));
        } else {
            // An empty stage is the counting step. The dialog stays open with its error and gives
            // the focus back to the counted amount, so the user can try again or leave with Escape
            // instead of being stuck in the confirmation.
            QTRY_COMPARE(dialogo->property("etapa").toString(), QString());
            QVERIFY(dialogo->property("visible").toBool());
            QCOMPARE(dialogo->property("erro").toString(),
                caso == "t-recusa"
                    ? QString("Erro ao gravar: disco cheio.")
                    : QString("Sem resposta ao fechamento. Confira o estado do caixa antes de tentar de novo."));
            QTRY_VERIFY(focado("campoContado"));
            tecla(Qt::Key_Escape);
            QTRY_VERIFY(!dialogo->property("visible").toBool());
        }
        // The keys are the counter's again.
        tecla(caso == "fechado" || caso == "outra" || caso == "t-outra" ? Qt::Key_F5 : Qt::Key_F8);
        // The key just sent fits the final state: F5 for a till that ended closed, F8 for one
        // still open. Seeing the matching dialog proves that the key travelled from the counter's
        // field up to the panel.
        QTRY_VERIFY(
            item(caso == "fechado" || caso == "outra" || caso == "t-outra" ? "caixaAbertura" : "caixaFechamento")
                ->property("visible")
                .toBool());
        open_main_settings()->remove("modo_operacao");
    }

    // A terminal's withdrawal and supply, answered by the principal station without a receipt of
    // their own: the dialog closes on the answer and the counter has the keys again.
    void terminal_movement_gives_the_keys_back_data()
    {
        QTest::addColumn<int>("tecla_mov");
        QTest::addColumn<QString>("resposta");
        QTest::addColumn<QString>("aviso");
        // The notice is the principal's message unchanged; the "ok:" in front is added by the
        // window's mostrarAviso for a success.
        QTest::newRow("withdrawal") << int(Qt::Key_F6) << "SANGRIA de R$ 30.00 registrada."
                                    << "ok:SANGRIA de R$ 30.00 registrada.";
        QTest::newRow("supply") << int(Qt::Key_F7) << "SUPRIMENTO de R$ 30.00 registrada."
                                << "ok:SUPRIMENTO de R$ 30.00 registrada.";
    }
    void terminal_movement_gives_the_keys_back()
    {
        QFETCH(int, tecla_mov);
        QFETCH(QString, resposta);
        QFETCH(QString, aviso);
        CashFixture f;
        Roteiro principal;
        open_main_settings()->setValue("modo_operacao", "TERMINAL");
        // One status reply is enough: the panel learns at load that the till is open, and the test
        // never needs it to change.
        principal.respostas["GET_CASH_STATUS"] = {json_parse(R"({"status": "ok", "sessao": {"id": 1}})")};
        // The raw string needs its own delimiter because the text contains a closing parenthesis
        // followed by a quote, after GERENTE, which would end a plain one.
        principal.respostas["GET_AUTORIZADORES"] = {json_parse(
            R"j({"status": "ok", "autorizadores": [{"id": 2, "nome": "Gil Gerente", "funcao": "GERENTE", "display": "Gil Gerente (GERENTE)"}]})j")};
        // The script accepts whatever password is sent, so this test covers the dialog's path and
        // the focus, not the password check.
        principal.respostas["VALIDAR_AUTORIZADOR"] = {json_parse(R"({"status": "ok", "message": "Gil Gerente"})")};
        Json mov = Json::object();
        mov["status"] = "ok";
        mov["message"] = resposta.toStdString();
        principal.respostas["CASH_MOVEMENT"] = {mov};
        f.pdv->set_network_client(nullptr, principal.sender());
        QVERIFY(carregar(f.pdv.get(), "TERMINAL"));
        QTRY_VERIFY(texto("estadoCaixa").startsWith("CAIXA ABERTO"));
        tecla(static_cast<Qt::Key>(tecla_mov));
        QTRY_VERIFY(focado("campoValorMovimento"));
        teclas("30");
        tecla(Qt::Key_Return);
        teclas("Banco");
        tecla(Qt::Key_Return);
        QTRY_VERIFY(focado("listaAutorizadores"));
        // The authorisers come in a reply, so the focus can be on the list before it has rows.
        // Return has to wait for one, as it confirms the current row.
        QTRY_VERIFY(item("listaAutorizadores")->property("count").toInt() > 0);
        tecla(Qt::Key_Return);
        QTRY_VERIFY(focado("campoSenhaAutorizador"));
        teclas("g2");
        tecla(Qt::Key_Return);
        QTRY_VERIFY(!item("caixaMovimento")->property("visible").toBool());
        QTRY_VERIFY(focado("campoBalcao"));
        QCOMPARE(janela->property("avisos").toStringList().last(), aviso);
        // The keys are the counter's again.
        tecla(Qt::Key_F8);
        QTRY_VERIFY(item("caixaFechamento")->property("visible").toBool());
        open_main_settings()->remove("modo_operacao");
    }

    // A terminal's till panel follows the principal station's own open and close: its local cash
    // writes announce "CAIXA_ALTERADO" to the connected terminals.
    void terminal_panel_follows_the_principal()
    {
        // The principal has a database of its own, apart from the fixture's, so the terminal can
        // learn of these changes only through the network.
        const std::string db = test::make_fixture_db(test::sandbox_root() + "/principal_caixa.db");
        SessionManager sessoes;
        // Port 0 lets the system pick a free port; the real one is asked from the server once it
        // has started.
        NetworkServer server(db, 0, &sessoes, test::loopback_server_options());
        server.start();
        PdvController principal(QString::fromStdString(db));
        std::vector<std::string> anunciados;
        // Each announcement is recorded for the final comparison and then broadcast by the server,
        // which links the principal's local writes to the connected terminals.
        principal.set_anunciar([&](const std::string& evento, const Json& payload) {
            anunciados.push_back(evento + ":" + payload.value("acao", std::string()));
            server.broadcaster().broadcast(evento, payload);
        });

        open_main_settings()->setValue("modo_operacao", "TERMINAL");
        CashFixture f;
        NetworkClient cliente(test::loopback_client_options(server.udp_port()));
        cliente.terminal_id = "CAIXA-T2";
        f.pdv->set_network_client(&cliente);
        cliente.set_server("127.0.0.1", server.port());
        // The login has to succeed before the window is loaded, because the panel's first status
        // request and the later broadcasts use this connection.
        const Json login = test::request_sync(cliente, "LOGIN", test::login_payload(test::kUsers[1]));
        QCOMPARE(login.value("status", std::string()), std::string("ok"));
        QVERIFY(carregar(f.pdv.get(), "TERMINAL", &cliente));
        QTRY_COMPARE_WITH_TIMEOUT(texto("estadoCaixa"), QString("CAIXA FECHADO · F5 abre o caixa"), 8000);

        // These calls go to the principal's controller directly, not through the server. Waiting
        // for the open state before closing ensures the terminal really showed both changes and
        // did not just stay closed.
        principal.abrir_caixa(100.0, 1);
        QTRY_VERIFY_WITH_TIMEOUT(texto("estadoCaixa").startsWith("CAIXA ABERTO"), 8000);
        principal.validar_autorizador(1, "senha-ana");
        principal.realizar_suprimento(20.0, "Troco", 1);
        // The count of 120 matches the fund of 100 plus the supply of 20, so the close has no
        // difference.
        principal.fechar_caixa(120.0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(texto("estadoCaixa"), QString("CAIXA FECHADO · F5 abre o caixa"), 8000);
        // Each of the three writes announces itself once and in order; checking the authoriser's
        // password changes no cash and announces nothing.
        QCOMPARE(anunciados, (std::vector<std::string>{"CAIXA_ALTERADO:OPEN_CASH", "CAIXA_ALTERADO:CASH_MOVEMENT",
                                 "CAIXA_ALTERADO:CLOSE_CASH"}));
        // The panel is bound to objects local to this test, so the window and the engine are
        // destroyed before the client disconnects. Setting the pointer to null keeps cleanup()
        // from deleting the window a second time.
        delete janela;
        janela = nullptr;
        engine.reset();
        cliente.disconnect();
        open_main_settings()->remove("modo_operacao");
    }

    void recovery_dialog_at_start()
    {
        CashFixture f;
        // An open session already in the database when the window loads stands for one left behind
        // by an earlier run.
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (80, 'ABERTO', '2026-03-07 07:00:00', 3)");
        QVERIFY(carregar(f.pdv.get()));
        QTRY_VERIFY(item("caixaRecuperacao")->property("visible").toBool());
        QTRY_VERIFY(focado("campoContadoRecuperacao"));
        // Without the station server the recovery is refused, and the dialog says why.
        teclas("80");
        tecla(Qt::Key_Tab); // the check box
        tecla(Qt::Key_Tab); // new fund
        tecla(Qt::Key_Tab); // authoriser list: the session's operator first
        QTRY_VERIFY(focado("listaAutorizadoresRecuperacao"));
        // The first row is the operator who opened the session, marked as such, although the role
        // is only OPERADOR.
        QCOMPARE(item("listaAutorizadoresRecuperacao")->property("currentText").toString(),
            QString("Olga Operadora (OPERADOR - Sessão Atual)"));
        tecla(Qt::Key_Return);
        teclas("o3");
        tecla(Qt::Key_Return);
        // The refusal arrives after the whole form has been filled in and is shown in the dialog
        // itself, which leaves the session open for another attempt.
        QTRY_COMPARE(item("caixaRecuperacao")->property("erro").toString(),
            QString("Servidor não inicializado para recuperação."));
        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes").as_text(), std::string("ABERTO"));
    }

    // Postponed at the start, the recovery waits for the next start: the counter built again
    // after a sign-out and a sign-in (same program run) does not offer it for the live session.
    void recovery_offered_once_per_run()
    {
        CashFixture f;
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (80, 'ABERTO', '2026-03-07 07:00:00', 3)");
        // The spy is attached before the window loads, because the recovery signal is sent during
        // the load and would otherwise be missed.
        QSignalSpy pedidos(f.pdv.get(), &PdvController::recuperacaoCaixaNecessaria);
        QVERIFY(carregar(f.pdv.get()));
        QTRY_VERIFY(item("caixaRecuperacao")->property("visible").toBool());
        QCOMPARE(pedidos.count(), 1);
        tecla(Qt::Key_Escape);
        QTRY_VERIFY(!item("caixaRecuperacao")->property("visible").toBool());
        // Only the window is destroyed. The engine and the controller live on, which is what makes
        // this a new sign-in within the same run and not a new start.
        delete janela;
        janela = nullptr;

        // carregar() is not used here since it would replace the engine; the context objects
        // registered on this one serve the second window too.
        QQmlComponent c(engine.get());
        c.setData(
            QByteArray(kJanela), QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/screens/counter/Janela.qml")));
        janela = qobject_cast<QQuickWindow*>(c.create());
        QVERIFY2(janela, qPrintable(c.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(janela));
        // Waiting for the panel to show the open session first gives the checks below their
        // meaning: the new window has read the status and still asked for no recovery.
        QTRY_VERIFY(texto("estadoCaixa").startsWith("CAIXA ABERTO"));
        QCOMPARE(pedidos.count(), 1);
        QVERIFY(!item("caixaRecuperacao")->property("visible").toBool());
        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes").as_text(), std::string("ABERTO"));
    }
};

PDV_TEST_MAIN(TestCashScreens)
#include "test_cash_screens.moc"
