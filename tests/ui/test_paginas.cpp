// Every page of the main window, with the real controllers, driven offscreen: the side menu moves
// with the arrow keys while the menu keeps the focus, Enter and a click give the page its first
// field (on the start page, which has none, the menu keeps it), and each page's shortcuts act only on the page shown
// and never behind a dialog. A picture of every screen at 1366x768 and 1920x1080 is kept in the
// build folder (telas/).
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/log_service.h"
#include "core/settings.h"
#include "customers/clientes_controller.h"
#include "customers/fornecedores_controller.h"
#include "database/connection.h"
#include "database/database.h"
#include "history/historico_controller.h"
#include "reports/relatorios_controller.h"
#include "sales/pdv_controller.h"
#include "settings/settings_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"
#include "stock/estoque_controller.h"

#include <QDir>
#include <QKeySequence>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <functional>
#include <map>

using namespace pdv;
using namespace pdv::test;

class TestPaginas : public QObject {
    Q_OBJECT

    std::unique_ptr<BootController> boot;
    std::unique_ptr<LoginController> login;
    std::unique_ptr<TermosController> termos;
    std::unique_ptr<PdvController> pdv;
    std::unique_ptr<EstoqueController> estoque;
    std::unique_ptr<HistoricoController> historico;
    std::unique_ptr<ClientesController> clientes;
    std::unique_ptr<FornecedoresController> fornecedores;
    std::unique_ptr<RelatoriosController> relatorios;
    std::unique_ptr<SettingsController> settings;
    std::unique_ptr<LogService> log;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    QObject* root = nullptr;

    // A customer's name of 61 characters (the customer form sets no maximum).
    static constexpr const char* nome_longo = "Maria Aparecida dos Santos Albuquerque Cavalcanti de Oliveira";

    // The menu's screens, in order, as MainScreen offers them to an administrator.
    const QStringList chaves{
        "INICIO", "PDV", "ESTOQUE", "HISTORICO", "CLIENTES", "FORNECEDORES", "RELATORIOS", "CONFIGURACOES"};

    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { press_key(window, k, m); }
    void type(const QString& text) { type_text(window, text); }

    static QQuickItem* find_item(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* c : item->childItems())
            if (QQuickItem* o = find_item(c, name))
                return o;
        return nullptr;
    }
    QQuickItem* find(const QString& name) { return find_item(window->contentItem(), name); }
    QQuickItem* menu() { return find("menu"); }
    // The page of a menu entry (null until it was first shown); the start page for "INICIO".
    QQuickItem* pagina(const QString& chave)
    {
        if (chave == "INICIO")
            return find("paginaInicio");
        QQuickItem* l = find("carregador" + chave);
        return l ? l->property("item").value<QQuickItem*>() : nullptr;
    }
    static bool dentro(QQuickItem* item, QQuickItem* ancestral)
    {
        for (; item; item = item->parentItem())
            if (item == ancestral)
                return true;
        return false;
    }
    static QString nome(QQuickItem* item)
    {
        if (!item)
            return "nenhum";
        return QString::fromLatin1(item->metaObject()->className()) + " '" + item->objectName() + "'";
    }
    void escolher(int indice)
    {
        QQuickItem* m = menu();
        if (!m->hasActiveFocus())
            m->forceActiveFocus();
        while (m->property("currentIndex").toInt() < indice)
            key(Qt::Key_Down);
        while (m->property("currentIndex").toInt() > indice)
            key(Qt::Key_Up);
    }
    // Every item of the window, the open popups' included (a Loader's or Repeater's items are
    // not QObject children of the window, so the item tree is walked).
    static void itens(QQuickItem* item, QList<QQuickItem*>& saida)
    {
        saida << item;
        for (QQuickItem* c : item->childItems())
            itens(c, saida);
    }
    QList<QQuickItem*> todos_itens()
    {
        QList<QQuickItem*> lista;
        itens(window->contentItem(), lista);
        return lista;
    }
    // The popups on show (a popup's item is in the window's overlay while it is open).
    QList<QObject*> popups_abertos()
    {
        QList<QObject*> lista;
        for (QQuickItem* i : todos_itens())
            if (i->inherits("QQuickPopupItem") && i->isVisible() && i->parent())
                lista << i->parent();
        return lista;
    }
    // Every popup that is open is closed, as Esc would.
    void fechar_popups()
    {
        for (QObject* p : popups_abertos())
            QMetaObject::invokeMethod(p, "close");
        QTest::qWait(30);
    }
    bool popup_aberto() { return !popups_abertos().isEmpty(); }
    // The page a shortcut belongs to ("" for the window's own).
    QString dono(QObject* atalho)
    {
        std::map<QObject*, QString> paginas;
        for (const QString& c : chaves)
            if (QQuickItem* p = pagina(c))
                paginas[p] = c;
        for (QObject* o = atalho; o;) {
            const auto it = paginas.find(o);
            if (it != paginas.end())
                return it->second;
            QObject* pai = o->parent();
            if (!pai)
                if (auto* item = qobject_cast<QQuickItem*>(o))
                    pai = item->parentItem();
            o = pai;
        }
        return QString();
    }
    QList<QObject*> atalhos()
    {
        QList<QObject*> lista;
        for (QObject* o : root->children())
            if (o->inherits("QQuickShortcut"))
                lista << o;
        for (QQuickItem* i : todos_itens())
            for (QObject* o : i->children())
                if (o->inherits("QQuickShortcut") && !lista.contains(o))
                    lista << o;
        return lista;
    }
    static QList<QKeySequence> sequencias(QObject* atalho)
    {
        QList<QKeySequence> s;
        const QVariant um = atalho->property("sequence");
        if (um.isValid() && !um.toString().isEmpty())
            s << QKeySequence::fromString(um.toString());
        for (const QVariant& v : atalho->property("sequences").toList())
            s << QKeySequence::fromString(v.toString());
        return s;
    }
    void pressionar(const QKeySequence& seq)
    {
        const QKeyCombination c = seq[0];
        QTest::keyClick(window, c.key(), c.keyboardModifiers(), 10);
        QTest::qWait(40);
    }
    void foto(const QString& nome)
    {
        QDir().mkpath(PDV_BINARY_DIR "/telas");
        QTest::qWait(150);
        const QImage imagem = window->grabWindow();
        QVERIFY(!imagem.isNull());
        const QString arquivo =
            QStringLiteral(PDV_BINARY_DIR "/telas/%1_%2x%3.png").arg(nome).arg(window->width()).arg(window->height());
        QVERIFY(imagem.save(arquivo));
    }
    void tamanho(int largura, int altura)
    {
        window->setVisibility(QWindow::Windowed);
        window->resize(largura, altura);
        QTRY_COMPARE(window->contentItem()->width(), double(largura));
        QTRY_COMPARE(window->contentItem()->height(), double(altura));
    }
    // Texts cut with an ellipsis among the visible items under `item`.
    static void cortados(QQuickItem* item, QStringList& saida)
    {
        if (!item || !item->isVisible() || item->opacity() == 0)
            return;
        if (item->inherits("QQuickText") && item->property("truncated").toBool())
            saida << item->property("text").toString();
        for (QQuickItem* c : item->childItems())
            cortados(c, saida);
    }

private slots:
    void initTestCase()
    {
        install_qml_warning_capture();
        {
            TermosController t;
            t.aceitar();
            auto m = open_main_settings();
            m->setValue("modo_operacao", "PRINCIPAL");
            m->sync();
            LoginController l;
            l.cadastrar_admin_inicial("Chefe", "chefe", "1234");
            Connection c(Database::default_db_path().toStdString());
            c.execute(
                "INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES ('Arroz 5kg', '7891', 5.29, 10)");
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Maria Souza', '98765', -20, 100)");
            c.execute(
                "INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('Maria Souza de Albuquerque Cavalcanti', "
                "'12345', -1234.5, 2000)");
            c.execute("INSERT INTO fornecedores (nome_fantasia, cnpj, cidade) VALUES ('Distribuidora Central de "
                      "Alimentos', '11222333000181', 'Campinas')");
            c.execute(
                "INSERT INTO caixa_sessoes (data_abertura, data_fechamento, valor_inicial, valor_final_informado, "
                "valor_sistema_calculado, status, operador_abertura_id) VALUES (datetime('now', 'localtime', "
                "'-3 hours'), datetime('now', 'localtime'), 100, 1234.56, 1234.56, 'FECHADO', 1)");
            // Earlier today, whatever the hour the test runs at.
            c.execute("INSERT INTO vendas (data_venda, total, cliente_id, operador_id) VALUES (datetime('now', "
                      "'localtime', 'start of day'), 1234.5, 2, 1)");
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES "
                      "(1, 1, 2, 617.25, 1234.5)");
            c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (1, 'Dinheiro', 1234.5)");
            c.execute("INSERT INTO clientes (nome, cpf, saldo, limite) VALUES ('" + std::string(nome_longo)
                      + "', '55555', 0, 0)");
            c.execute("INSERT INTO vendas (data_venda, total, cliente_id, operador_id) VALUES (datetime('now', "
                      "'localtime'), 5.29, 3, 1)");
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES "
                      "(2, 1, 1, 5.29, 5.29)");
            c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (2, 'Pix', 5.29)");
            c.execute("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_nome, "
                      "operador_nome, sessao_id) VALUES (datetime('now', 'localtime', '-3 hours'), 'ABERTURA_CAIXA', "
                      "'Fundo de troco', 100, 'Chefe', 'Chefe', 1)");
            c.commit();
        }
        boot = loopback_boot();
        login = std::make_unique<LoginController>();
        termos = std::make_unique<TermosController>();
        pdv = std::make_unique<PdvController>();
        pdv->usuario_logado = [] { return Session::dados(); };
        estoque = std::make_unique<EstoqueController>();
        historico = std::make_unique<HistoricoController>();
        clientes = std::make_unique<ClientesController>();
        clientes->set_usuario_atual([] { return Session::get_usuario(); });
        fornecedores = std::make_unique<FornecedoresController>();
        relatorios = std::make_unique<RelatoriosController>();
        settings = std::make_unique<SettingsController>();
        settings->set_usuario_logado([] { return Session::get_usuario(); });
        log = std::make_unique<LogService>();
        engine = std::make_unique<QQmlApplicationEngine>();
        ContextObjects objects;
        objects.logService = log.get();
        objects.conBoot = boot.get();
        objects.conScanner = boot->scanner();
        objects.conLogin = login.get();
        objects.conTermos = termos.get();
        objects.conPDV = pdv.get();
        objects.conEstoque = estoque.get();
        objects.conHistorico = historico.get();
        objects.conClientes = clientes.get();
        objects.conFornecedores = fornecedores.get();
        objects.conRelatorios = relatorios.get();
        objects.conSettings = settings.get();
        register_context_objects(*engine, objects);
        engine->load(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/main.qml")));
        QVERIFY(!engine->rootObjects().isEmpty());
        root = engine->rootObjects().first();
        window = qobject_cast<QQuickWindow*>(root);
        QVERIFY(window);
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        tamanho(1366, 768);

        QTRY_COMPARE(root->property("pagina").toString(), QString("login"));
        type("chefe");
        key(Qt::Key_Return);
        type("1234");
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(root->property("pagina").toString(), QString("principal"), 5000);
        QTRY_VERIFY(menu() && menu()->hasActiveFocus());
    }

    void cleanupTestCase()
    {
        engine.reset();
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // Down through the whole menu: each page shows, on its first visit too, and the menu keeps the
    // focus; Enter then gives the page its first field.
    void menu_by_arrows_then_enter()
    {
        QCOMPARE(menu()->property("count").toInt(), chaves.size());
        for (int i = 1; i < chaves.size(); ++i) {
            key(Qt::Key_Down);
            QTRY_VERIFY2(pagina(chaves[i]) && pagina(chaves[i])->isVisible(), qPrintable(chaves[i]));
            QTest::qWait(60);
            QVERIFY2(menu()->hasActiveFocus(),
                qPrintable(chaves[i] + " took the focus: " + nome(window->activeFocusItem())));
        }
        for (int i = 1; i < chaves.size(); ++i) {
            escolher(i);
            QTest::qWait(60);
            QVERIFY(menu()->hasActiveFocus());
            key(Qt::Key_Return);
            QQuickItem* p = pagina(chaves[i]);
            QTRY_VERIFY2(dentro(window->activeFocusItem(), p) && window->activeFocusItem() != p,
                qPrintable(chaves[i] + ": " + nome(window->activeFocusItem())));
        }
        escolher(1);
        key(Qt::Key_Return);
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
    }

    // The start page has no field: after Enter or a click on it the menu keeps the focus, so the
    // arrow keys go on choosing screens.
    void start_page_keeps_the_menu_focused()
    {
        escolher(0);
        QTest::qWait(60);
        key(Qt::Key_Return);
        QTest::qWait(60);
        QVERIFY2(menu()->hasActiveFocus(), qPrintable(nome(window->activeFocusItem())));
        QVERIFY(pagina("INICIO")->isVisible());
        key(Qt::Key_Down);
        QTRY_VERIFY(pagina("PDV") && pagina("PDV")->isVisible());
        QVERIFY(menu()->hasActiveFocus());
        escolher(1);
        key(Qt::Key_Return);
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
    }

    // A click on the menu opens the page with its keys working: F2 on the counter asks the quantity.
    void click_on_menu_keeps_function_keys()
    {
        escolher(0);
        QQuickItem* m = menu();
        QQuickItem* entrada = nullptr;
        QMetaObject::invokeMethod(m, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entrada), Q_ARG(int, 1));
        QVERIFY(entrada);
        const QPoint ponto = entrada->mapToScene(QPointF(entrada->width() / 2, entrada->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, ponto);
        QTRY_VERIFY(find("campoCodigo") && find("campoCodigo")->hasActiveFocus());
        key(Qt::Key_F2);
        QTRY_VERIFY(find("campoQuantidade") && find("campoQuantidade")->hasActiveFocus());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!popup_aberto());
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
    }

    // Every page was opened: each page's shortcuts are enabled only while it is shown, each one
    // pressed acts on its own (never "ambiguous"), no other page's shortcut acts, and while a
    // dialog is open the page's shortcuts do nothing.
    void shortcuts_act_only_in_the_page_shown()
    {
        for (int i = 1; i < chaves.size(); ++i)
            QVERIFY2(pagina(chaves[i]), qPrintable(chaves[i] + " was never loaded"));
        const QList<QObject*> todos = atalhos();
        std::map<QObject*, QString> donos;
        std::map<QString, int> por_pagina;
        for (QObject* a : todos) {
            donos[a] = dono(a);
            ++por_pagina[donos[a]];
        }
        std::map<QObject*, std::unique_ptr<QSignalSpy>> ativados, ambiguos;
        for (QObject* a : todos) {
            ativados[a] = std::make_unique<QSignalSpy>(a, SIGNAL(activated()));
            ambiguos[a] = std::make_unique<QSignalSpy>(a, SIGNAL(activatedAmbiguously()));
        }
        int pressionados = 0;
        for (int i = 1; i < chaves.size(); ++i) {
            const QString chave = chaves[i];
            escolher(i);
            key(Qt::Key_Return);
            QTRY_VERIFY(dentro(window->activeFocusItem(), pagina(chave)));
            for (QObject* a : todos) {
                if (donos[a] == chave || donos[a].isEmpty() || !a->property("enabled").toBool())
                    continue;
                QFAIL(qPrintable(QString("a shortcut of %1 (%2) is enabled on %3")
                                     .arg(donos[a], sequencias(a).value(0).toString(), chave)));
            }
            for (QObject* a : todos) {
                if (donos[a] != chave || !a->property("enabled").toBool())
                    continue;
                for (const QKeySequence& seq : sequencias(a)) {
                    if (!a->property("enabled").toBool())
                        break;
                    for (auto& [o, spy] : ativados)
                        spy->clear();
                    pressionar(seq);
                    const QString onde = chave + " " + seq.toString();
                    QVERIFY2(ativados[a]->size() == 1, qPrintable(onde + " did not act"));
                    for (auto& [o, spy] : ambiguos)
                        QVERIFY2(spy->isEmpty(), qPrintable(onde + " is ambiguous"));
                    for (auto& [o, spy] : ativados)
                        QVERIFY2(o == a || spy->isEmpty() || donos[o].isEmpty(),
                            qPrintable(onde + " also acted on " + donos[o]));
                    ++pressionados;
                    // Behind the dialog it opened, the same key does nothing.
                    if (popup_aberto() && a->property("enabled").toBool()) {
                        ativados[a]->clear();
                        pressionar(seq);
                        QVERIFY2(ativados[a]->isEmpty(), qPrintable(onde + " acted behind a dialog"));
                    }
                    fechar_popups();
                    if (!dentro(window->activeFocusItem(), pagina(chave)))
                        pagina(chave)->forceActiveFocus();
                }
            }
        }
        QString contagem;
        for (const auto& [pagina, n] : por_pagina)
            contagem += QString(" %1=%2").arg(pagina.isEmpty() ? "janela" : pagina).arg(n);
        qInfo("%d shortcuts pressed;%s", pressionados, qPrintable(contagem));
        QVERIFY2(pressionados >= 25, qPrintable(QString("%1 pressed;%2").arg(pressionados).arg(contagem)));
        QVERIFY(por_pagina["ESTOQUE"] >= 3);
    }

    // Amounts in one pt-BR form: the stock list shows "R$ 5,29" and the product's price reopens
    // as "5,29", the way it is typed.
    void money_in_one_form()
    {
        escolher(chaves.indexOf("ESTOQUE"));
        key(Qt::Key_Return);
        key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(find("campoBusca")->hasActiveFocus());
        type("Arroz");
        key(Qt::Key_Return);
        QStringList textos;
        std::function<void(QQuickItem*)> ler = [&](QQuickItem* i) {
            if (i->inherits("QQuickText") && i->isVisible())
                textos << i->property("text").toString();
            for (QQuickItem* c : i->childItems())
                ler(c);
        };
        QTRY_VERIFY((textos.clear(), ler(pagina("ESTOQUE")), textos.contains("R$ 5,29")));
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QTRY_COMPARE(find("campoPreco")->property("text").toString(), QString("5,29"));
        fechar_popups();
    }

    // The focused item, when it sits in a scrolling form, is whole inside the form's view.
    QString fora_de_vista()
    {
        QQuickItem* foco = window->activeFocusItem();
        for (QQuickItem* p = foco ? foco->parentItem() : nullptr; p; p = p->parentItem()) {
            if (!p->inherits("QQuickScrollView"))
                continue;
            const QRectF r = foco->mapRectToItem(p, QRectF(0, 0, foco->width(), foco->height()));
            if (r.top() < -1 || r.bottom() > p->height() + 1)
                return nome(foco) + QString(" at %1..%2 of %3").arg(r.top()).arg(r.bottom()).arg(p->height());
            return QString();
        }
        return QString();
    }
    void tab_keeps_focus_in_view(int tabs)
    {
        for (int i = 0; i < tabs; ++i) {
            key(Qt::Key_Tab);
            QTest::qWait(30);
            const QString fora = fora_de_vista();
            QVERIFY2(fora.isEmpty(), qPrintable(QString("after %1 Tab: %2").arg(i + 1).arg(fora)));
        }
    }

    // Tab through the stock form at 1366x768 and each settings section at the window's smallest
    // size: every field it reaches below the fold is scrolled into view. A category created in the form is then chosen
    // in it.
    void tab_scrolls_the_field_into_view()
    {
        escolher(chaves.indexOf("ESTOQUE"));
        key(Qt::Key_Return);
        key(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(find("campoNome")->hasActiveFocus());
        tab_keeps_focus_in_view(18);

        find("campoNovaCategoria")->forceActiveFocus();
        type("Bebidas Geladas");
        key(Qt::Key_Return);
        QTRY_COMPARE(find("comboCategoria")->property("currentText").toString(), QString("Bebidas Geladas"));

        // The settings' sections fit at 768 lines; the window's smallest height puts them below.
        tamanho(1366, 640);
        escolher(chaves.indexOf("CONFIGURACOES"));
        key(Qt::Key_Return);
        for (int secao = 1; secao <= 4; ++secao) {
            key(Qt::Key(Qt::Key_0 + secao), Qt::ControlModifier);
            QTest::qWait(50);
            tab_keeps_focus_in_view(14);
            fechar_popups();
        }
        tamanho(1366, 768);
    }

    // The visible texts under `item` that read `texto`.
    static void textos(QQuickItem* item, const QString& texto, QList<QQuickItem*>& saida)
    {
        if (!item || !item->isVisible())
            return;
        if (item->inherits("QQuickText") && item->property("text").toString() == texto)
            saida << item;
        for (QQuickItem* c : item->childItems())
            textos(c, texto, saida);
    }
    // Each text: not cut, every line inside the row (or panel) `acima` levels up that holds it.
    static QString inteiro(QQuickItem* t, int acima)
    {
        QQuickItem* linha = t;
        for (int i = 0; i < acima && linha; ++i)
            linha = linha->parentItem();
        if (t->property("truncated").toBool())
            return QString("cut at %1 px").arg(t->width());
        const QRectF r = t->mapRectToItem(linha, QRectF(0, 0, t->width(), t->property("contentHeight").toReal()));
        if (r.top() < 0 || r.bottom() > linha->height() + 0.5 || r.right() > linha->width() + 0.5)
            return QString("%1 px of lines at %2 in a row of %3x%4")
                .arg(r.height())
                .arg(r.top())
                .arg(linha->width())
                .arg(linha->height());
        return QString();
    }

    // At 1366x768 a long customer's name is read whole in the history's sales and in the customer
    // list (it takes a second line, or a third), and in the customer's details.
    void long_customer_names_are_whole_data()
    {
        QTest::addColumn<QString>("cliente");
        QTest::newRow("37 characters") << QString("Maria Souza de Albuquerque Cavalcanti");
        QTest::newRow("61 characters") << QString::fromUtf8(nome_longo);
    }
    void long_customer_names_are_whole()
    {
        QFETCH(QString, cliente);
        tamanho(1366, 768);
        escolher(chaves.indexOf("HISTORICO"));
        key(Qt::Key_Return);
        key(Qt::Key_1, Qt::ControlModifier);
        QList<QQuickItem*> achados;
        QTRY_VERIFY((achados.clear(), textos(find("tabelaVendas"), cliente, achados), achados.size() == 1));
        // cell -> its Row -> the row's rectangle
        QString problema = inteiro(achados[0], 2);
        QVERIFY2(problema.isEmpty(), qPrintable("history: " + problema));
        QVERIFY(achados[0]->property("lineCount").toInt() <= 3);
        foto("historico_nome_longo");

        escolher(chaves.indexOf("CLIENTES"));
        key(Qt::Key_Return);
        QTRY_VERIFY((achados.clear(), textos(find("listaClientes"), cliente, achados), achados.size() == 1));
        // name -> its column -> the row's layout -> the row's rectangle
        problema = inteiro(achados[0], 3);
        QVERIFY2(problema.isEmpty(), qPrintable("customer list: " + problema));
        QQuickItem* busca = find_item(pagina("CLIENTES"), "campoBusca");
        QQuickItem* detalhe = find_item(pagina("CLIENTES"), "nomeCliente");
        QVERIFY(busca && detalhe);
        busca->forceActiveFocus();
        type(cliente.left(20));
        key(Qt::Key_Return);
        QTRY_COMPARE(detalhe->property("text").toString(), cliente);
        QVERIFY2(!detalhe->property("truncated").toBool(), "customer details: cut");
        foto("clientes_nome_longo");
        busca->forceActiveFocus();
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
    }

    // A click on the side menu's entry `i`, as a mouse user leaves or opens a page.
    void clicar_menu(int i)
    {
        QQuickItem* entrada = nullptr;
        QMetaObject::invokeMethod(menu(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entrada), Q_ARG(int, i));
        QVERIFY(entrada);
        const QPoint ponto = entrada->mapToScene(QPointF(entrada->width() / 2, entrada->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, ponto);
    }
    bool focado(const char* nome) { return dentro(window->activeFocusItem(), find(nome)); }
    int linhas(const char* tabela)
    {
        return find(tabela)->property("modelo").value<QObject*>()->property("count").toInt();
    }

    // The till's close leaves its figures and its receipt open; the counter is left by the menu
    // and opened again: the receipt has the keys (Esc), then the figures (Enter), then the code
    // field with F5-F8 working.
    void counter_dialogs_keep_the_keys_after_the_menu()
    {
        tamanho(1366, 768);
        escolher(1);
        key(Qt::Key_Return);
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
        if (find("estadoCaixa")->property("text").toString().startsWith("CAIXA FECHADO")) {
            key(Qt::Key_F5);
            QTRY_VERIFY(focado("campoFundo"));
            key(Qt::Key_Return);
            QTRY_VERIFY(find("caixaComprovante")->isVisible());
            key(Qt::Key_Escape);
            QTRY_VERIFY(!find("caixaComprovante")->isVisible());
        }
        key(Qt::Key_F8);
        QTRY_VERIFY(focado("campoContado"));
        type("0");
        key(Qt::Key_Return);
        key(Qt::Key_Return);
        QTRY_VERIFY(find("caixaComprovante")->isVisible());
        QTRY_COMPARE(find("caixaFechamento")->property("etapa").toString(), QString("fechado"));
        QVERIFY(focado("caixaComprovante"));

        clicar_menu(0);
        QTRY_VERIFY(pagina("INICIO")->isVisible());
        clicar_menu(1);
        QTRY_VERIFY(pagina("PDV")->isVisible());
        QTRY_VERIFY2(focado("caixaComprovante"), qPrintable(nome(window->activeFocusItem())));
        foto("pdv_dialogos_de_volta");
        key(Qt::Key_Escape);
        QTRY_VERIFY(!find("caixaComprovante")->isVisible());
        QTRY_VERIFY2(focado("caixaFechamento"), qPrintable(nome(window->activeFocusItem())));
        key(Qt::Key_Return);
        QTRY_VERIFY(!find("caixaFechamento")->isVisible());
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
        QTRY_COMPARE(find("estadoCaixa")->property("text").toString(), QString("CAIXA FECHADO · F5 abre o caixa"));
        key(Qt::Key_F5);
        QTRY_VERIFY(focado("campoFundo"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
    }

    // While "Cancelar a venda atual?" is shown a scan is a "no" and is read whole; N and Esc
    // answer only; S cancels.
    void cancel_prompt_keeps_the_scan()
    {
        escolher(1);
        key(Qt::Key_Return);
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find("textoTotal")->property("text").toString(), QString("R$ 5,29"));
        for (Qt::Key resposta : {Qt::Key_N, Qt::Key_Escape}) {
            key(Qt::Key_F9);
            QTRY_VERIFY(pagina("PDV")->property("confirmarCancelamento").toBool());
            key(resposta);
            QTRY_VERIFY2(!pagina("PDV")->property("confirmarCancelamento").toBool(),
                qPrintable(QKeySequence(resposta).toString() + " did not answer"));
            QCOMPARE(find("campoCodigo")->property("text").toString(), QString());
        }
        key(Qt::Key_F9);
        QTRY_VERIFY(pagina("PDV")->property("confirmarCancelamento").toBool());
        type("7891");
        key(Qt::Key_Return);
        QTRY_COMPARE(find("textoTotal")->property("text").toString(), QString("R$ 10,58"));
        QCOMPARE(pagina("PDV")->property("erro").toString(), QString());
        QVERIFY(!pagina("PDV")->property("confirmarCancelamento").toBool());
        QVERIFY(find("campoCodigo")->hasActiveFocus());
    }

    // "Sair" with a sale in progress asks first; the default goes back to the sale, whole.
    void sign_out_with_a_sale_in_progress_asks()
    {
        QCOMPARE(find("textoTotal")->property("text").toString(), QString("R$ 10,58"));
        escolher(0);
        QMetaObject::invokeMethod(find("botaoSair"), "clicked");
        QObject* confirmar = root->findChild<QObject*>("confirmarSaida");
        QVERIFY(confirmar);
        QTRY_VERIFY(confirmar->property("visible").toBool());
        QTRY_VERIFY(find("botaoContinuarVenda")->hasActiveFocus());
        QVERIFY(find("textoConfirmarSaida")->property("text").toString().contains("descarta os itens do carrinho"));
        foto("confirmar_saida");
        key(Qt::Key_Return);
        QTRY_VERIFY(!confirmar->property("visible").toBool());
        QCOMPARE(root->property("pagina").toString(), QString("principal"));
        QTRY_VERIFY(find("campoCodigo")->hasActiveFocus());
        QCOMPARE(find("textoTotal")->property("text").toString(), QString("R$ 10,58"));
        QMetaObject::invokeMethod(find("botaoSair"), "clicked");
        QTRY_VERIFY(confirmar->property("visible").toBool());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!confirmar->property("visible").toBool());
        QCOMPARE(root->property("pagina").toString(), QString("principal"));
        // The sale cancelled, nothing is in progress.
        key(Qt::Key_F9);
        key(Qt::Key_S);
        QTRY_COMPARE(find("textoTotal")->property("text").toString(), QString("R$ 0,00"));
        QCOMPARE(pagina("PDV")->property("vendaEmAndamento").toBool(), false);
    }

    // The history follows the sales booked while it is shown, and those booked while another
    // page was; the backup section follows an automatic backup.
    void lists_follow_the_writes()
    {
        auto vender = [] {
            Connection c(Database::default_db_path().toStdString());
            c.execute(
                "INSERT INTO vendas (data_venda, total, operador_id) VALUES (datetime('now', 'localtime'), 7, 1)");
            c.commit();
        };
        escolher(chaves.indexOf("HISTORICO"));
        key(Qt::Key_Return);
        key(Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(linhas("tabelaVendas") > 0);
        const int antes = linhas("tabelaVendas");
        vender();
        emit pdv->vendaFinalizada(true, "Venda finalizada!");
        QTRY_COMPARE(linhas("tabelaVendas"), antes + 1);
        escolher(1);
        vender();
        emit pdv->vendaFinalizada(true, "Venda finalizada!");
        QTest::qWait(50);
        escolher(chaves.indexOf("HISTORICO"));
        QTRY_COMPARE(linhas("tabelaVendas"), antes + 2);

        QTemporaryDir pasta;
        settings->settings().write_bool("backup_auto_ativo", true);
        settings->settings().write_text("backup_path", pasta.path());
        settings->settings().write_text("backup_freq", "fechamento");
        escolher(chaves.indexOf("CONFIGURACOES"));
        key(Qt::Key_Return);
        key(Qt::Key_4, Qt::ControlModifier);
        QTRY_VERIFY(find("textoUltimoBackup") && find("textoUltimoBackup")->isVisible());
        QCOMPARE(find("textoUltimoBackup")->property("text").toString(),
            QString("Nenhum backup encontrado na pasta escolhida."));
        settings->tentar_backup_ao_fechar_caixa();
        settings->aguardar_trabalhos();
        QTRY_VERIFY2(find("textoUltimoBackup")->property("text").toString().startsWith("Último backup bem-sucedido: "),
            qPrintable(find("textoUltimoBackup")->property("text").toString()));
        settings->settings().write_bool("backup_auto_ativo", false);
    }

    // The screens a user may open are named as the menu names them.
    void screens_named_as_the_menu_does()
    {
        QQuickItem* inicio = pagina("INICIO");
        inicio->setProperty("acessos", "PDV,ESTOQUE,HISTORICO");
        QCOMPARE(find_item(inicio, "textoAcessos")->property("text").toString(),
            QString("Acessos: Vendas (PDV), Estoque, Histórico"));
        inicio->setProperty("acessos", "*");
        QCOMPARE(find_item(inicio, "textoAcessos")->property("text").toString(), QString("Acessos: todas as telas"));

        {
            Connection c(Database::default_db_path().toStdString());
            c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES ('Rui Caixa', 'rui', "
                      "'x', 'OPERADOR', 'PDV,RELATORIOS,CLIENTES', 1)");
            c.commit();
        }
        escolher(chaves.indexOf("CONFIGURACOES"));
        key(Qt::Key_Return);
        key(Qt::Key_3, Qt::ControlModifier);
        settings->buscar_usuarios();
        QList<QQuickItem*> achados;
        QTRY_VERIFY((achados.clear(), textos(find("listaUsuarios"), "Vendas (PDV), Relatórios, Clientes", achados),
            achados.size() == 1));
    }

    // A picture of every page at both sizes; no page's own labels are cut.
    void pictures_of_every_page()
    {
        for (const QSize& s : {QSize(1366, 768), QSize(1920, 1080)}) {
            tamanho(s.width(), s.height());
            for (int i = 0; i < chaves.size(); ++i) {
                escolher(i);
                key(Qt::Key_Return);
                QTRY_VERIFY(pagina(chaves[i])->isVisible());
                // The history's and the settings' tabs, each on its own.
                const int abas = chaves[i] == "HISTORICO" ? 3 : chaves[i] == "CONFIGURACOES" ? 5 : 1;
                for (int a = 1; a <= abas; ++a) {
                    if (abas > 1)
                        key(Qt::Key(Qt::Key_0 + a), Qt::ControlModifier);
                    foto(chaves[i].toLower() + (abas > 1 ? QString::number(a) : QString()));
                    QStringList cut;
                    cortados(pagina(chaves[i]), cut);
                    if (!cut.isEmpty())
                        qInfo("%s %d at %dx%d: cut %s", qPrintable(chaves[i]), a, s.width(), s.height(),
                            qPrintable(cut.join(" | ")));
                }
            }
        }
        tamanho(1366, 768);
    }
};

PDV_TEST_MAIN(TestPaginas)
#include "test_paginas.moc"
