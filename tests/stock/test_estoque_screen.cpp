// The real stock screen, driven by keys offscreen: a product created with a picture, its price
// changed, found by a search; then the database and the change log are read back.
#include "support/test_support.h"
#include "support/qml_support.h"

#include "core/settings.h"
#include "database/connection.h"
#include "network/network_client.h"
#include "startup/context_objects.h"
#include "stock/estoque_controller.h"
#include "stock/image_provider.h"
#include "stock/http_fixture.h"

#include <QBuffer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

using namespace pdv;
using namespace pdv::test;

namespace {

} // namespace

// Loads the page into a view backed by a real controller and database, sends it keys, and reads
// results from the items' properties and from the database. Database, controller and view are made
// once and shared, so the tests depend on their order: one test creates "Cafe Especial" and the
// next gives it a web picture, another adds "Sabonete" and the picture test continues with it
// still open. The screen updates through the event loop, so many checks poll with QTRY macros.
class TestEstoqueScreen : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString db_path;
    // The page and both image providers use this controller, so it has to outlive the view.
    std::unique_ptr<EstoqueController> c;
    std::unique_ptr<QQuickView> view;

    // Uses its own connection, so the checks see what the screen really stored. Inside a QTRY
    // macro the query runs again on each poll.
    Value scalar(const std::string& sql, const Params& p = {})
    {
        Connection k(db_path.toStdString());
        return k.scalar(sql, p);
    }
    // Stock changed by a sale booked outside the screen.
    void vender(long long id, double estoque)
    {
        // Sets the stock to the given count; it does not subtract. The controller is not told
        // either, so a test that wants the screen to notice sends the broadcast itself.
        Connection k(db_path.toStdString());
        k.execute("UPDATE produtos SET estoque = ? WHERE id = ?", {estoque, id});
        k.commit();
    }
    // Looks an item up by its objectName and returns null when there is none. Renaming an item in
    // the page therefore breaks the tests here.
    QObject* find(const char* name) { return view->rootObject()->findChild<QObject*>(QString::fromLatin1(name)); }
    void type(const QString& text)
    {
        // Sends one key per character with a pause of 2 ms. The texts typed in these tests are
        // plain ASCII; a name with accents is set through the field's text property instead.
        for (const QChar ch : text)
            QTest::keyClick(view.get(), ch.toLatin1(), Qt::NoModifier, 2);
    }
    // Moves the focus directly, without going through the tab order, and waits until the item has
    // it, since keys go to whichever item is active.
    void focus(const char* name)
    {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        QVERIFY(item);
        item->forceActiveFocus();
        QTRY_VERIFY(item->hasActiveFocus());
    }

private slots:
    void initTestCase()
    {
        // Installed before the page is loaded, so that warnings raised while loading are collected
        // too.
        install_qml_warning_capture();
        db_path = dir.filePath("loja.db");
        // The controller comes before the insert below, which needs the product table to exist in
        // the new file.
        c = std::make_unique<EstoqueController>(db_path);
        c->set_operador_nome_fn([] { return QStringLiteral("Ana Caixa"); });
        {
            Connection k(db_path.toStdString());
            // Stored before the view exists, so the page's first list already holds this one
            // product.
            k.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque, estoque_minimo) VALUES "
                      "('Arroz 5kg', '7890001', 25.9, 2, 5)");
            k.commit();
        }
        register_qml_types();
        view = std::make_unique<QQuickView>();
        // The page refers to conEstoque as it loads, so the name has to be set before setSource.
        // The same goes for the registered types and the two image providers.
        view->engine()->rootContext()->setContextProperty("conEstoque", c.get());
        // Not deleted here: addImageProvider hands the ownership to the engine, which deletes it
        // when the view goes.
        auto* provider = new ProductImageProvider();
        provider->set_controller(c.get());
        view->engine()->addImageProvider("produto", provider);
        auto* miniaturas = new ThumbnailImageProvider();
        miniaturas->set_controller(c.get());
        view->engine()->addImageProvider("miniatura", miniaturas);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // 1136 x 708, the size the page has to work in on the smaller display.
        view->resize(1366 - 230, 768 - 60);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/screens/stock/EstoquePage.qml")));
        QVERIFY2(view->status() == QQuickView::Ready, qPrintable(qml_warnings().join("\n")));
        view->show();
        view->requestActivate();
        // Key events need a window that is shown and active, so the tests wait for it here.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanupTestCase()
    {
        // The view goes first, because its engine, items and providers still refer to the
        // controller.
        view.reset();
        c.reset();
        remove_qml_warning_capture();
    }

    // One session at the keyboard: create a product with a picture, change its price, find it by
    // search, then try a price that must be refused.
    void create_edit_search()
    {
        QObject* model = find("produtosModel");
        QVERIFY(model);
        // The list may arrive after the page has loaded, so the count is polled.
        QTRY_COMPARE(model->property("count").toInt(), 1);

        // A picture file for the new product.
        QImage img(900, 600, QImage::Format_ARGB32);
        img.fill(QColor(200, 40, 40, 255));
        const QString foto = dir.filePath("foto.png");
        QVERIFY(img.save(foto));

        // New product by keyboard: Ctrl+N puts the cursor in the name.
        QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(qobject_cast<QQuickItem*>(find("campoNome"))->hasActiveFocus());
        type("Cafe Especial");
        // Tab must lead from the name to the barcode, and further down from price to cost to
        // stock. The values read back after the save prove that order.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        type("789555");
        focus("campoPreco");
        // Prices are typed with a decimal comma; the stored value is 12.5.
        type("12,50");
        QTest::keyClick(view.get(), Qt::Key_Tab);
        type("8");
        QTest::keyClick(view.get(), Qt::Key_Tab);
        type("10");
        // The product has no id yet, and the controller refuses a picture for id 0. The form has
        // to keep the file until the save has given it an id.
        QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "anexarImagem", Q_ARG(QVariant, QVariant(foto))));
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);

        QTRY_COMPARE(scalar("SELECT COUNT(*) FROM produtos WHERE nome = 'Cafe Especial'").as_int(), 1LL);
        const long long id = scalar("SELECT id FROM produtos WHERE nome = 'Cafe Especial'").as_int();
        QCOMPARE(scalar("SELECT codigo_barras FROM produtos WHERE id = ?", {id}).as_text(), std::string("789555"));
        QCOMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 12.5);
        QCOMPARE(scalar("SELECT custo FROM produtos WHERE id = ?", {id}).as_real(), 8.0);
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 10.0);
        // The picture is stored after the product row, so its digest can appear later than the row
        // and is polled.
        QTRY_VERIFY(!scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).is_null());
        const QString hash =
            QString::fromStdString(scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).as_text());
        // After the save the form stays on the new product, so the next save is an update and not
        // a second insert.
        QCOMPARE(view->rootObject()->property("produtoId").toLongLong(), id);
        auto* imagem = find("imagemProduto");
        // The digest is part of the address, so a new picture gives a new address and the engine
        // does not show a cached one.
        QTRY_COMPARE(imagem->property("source").toUrl().toString(),
            QStringLiteral("image://produto/%1?hash=%2").arg(id).arg(hash));
        QTRY_COMPARE(imagem->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(
            scalar("SELECT operador FROM log_produtos WHERE produto_id = ?", {id}).as_text(), std::string("Ana Caixa"));

        // Change the price of the open product.
        focus("campoPreco");
        // Selects the old price so that the typed one replaces it and is not added to it.
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type("14,00");
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 14.0);
        // Still the first product and the new one: the second save updated the row.
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos").as_int(), 2LL);
        const QString detalhes = QString::fromStdString(
            scalar("SELECT detalhes FROM log_produtos WHERE produto_id = ? ORDER BY id DESC LIMIT 1", {id}).as_text());
        // The check stops before the margin figures, which go from (12.5 - 8) / 8 = 56.25% to (14
        // - 8) / 8 = 75%.
        QVERIFY2(detalhes.startsWith("Preço: R$ 12.50 -> R$ 14.00 | Margem: "), qPrintable(detalhes));
        // The creation and the price change; the history beside the form is refreshed after a
        // save.
        QTRY_COMPARE(find("historicoModel")->property("count").toInt(), 2);

        // Search as you type.
        QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(qobject_cast<QQuickItem*>(find("campoBusca"))->hasActiveFocus());
        // Typed in small letters and without Enter; it must find "Cafe Especial" as the text
        // changes.
        type("especial");
        QTRY_COMPARE(model->property("count").toInt(), 1);
        QVariantMap row;
        QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, 0));
        QCOMPARE(row.value("nome").toString(), QStringLiteral("Cafe Especial"));

        // A bad price is refused beside the form and nothing is written.
        QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
        type("Outro");
        focus("campoPreco");
        type("-3");
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!find("erroForm")->property("texto").toString().isEmpty());
        // The refused product was not added: the count is the same as before the attempt.
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos").as_int(), 2LL);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // The open product gets a picture found through the web search (a loopback fixture stands
    // in for the service), and the price table is exported from the screen.
    void web_picture_and_price_table()
    {
        test::HttpFixture web;
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QByteArray png;
        {
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "PNG");
        }
        const QString base = web.base();
        // Answers for the whole search: "/" gives the start page with its vqd value, "/i.js" one
        // result, "/foto.png" the picture; any other path gets 404. The picture and the address
        // are captured by copy, so the handler does not depend on these local variables.
        web.handler = [png, base](const test::Request& r) {
            test::Response resp;
            if (r.path == "/")
                resp.body = "vqd='4-1234567890abcdef'";
            else if (r.path == "/i.js")
                resp.body = ("{\"results\": [{\"image\": \"" + base + "/foto.png\", \"thumbnail\": \"" + base
                             + "/foto.png\", \"width\": 300, \"height\": 200}]}")
                                .toUtf8();
            else if (r.path == "/foto.png")
                resp.body = png;
            else
                resp.status = 404;
            return resp;
        };
        ImageSearchOptions o;
        o.base_url = base;
        // The fixture listens on a loopback address, which the search accepts only with this
        // option on.
        o.allow_private_hosts = true;
        c->set_image_search_options(o);

        const long long id = scalar("SELECT id FROM produtos WHERE nome = 'Cafe Especial'").as_int();
        // The digest of the picture attached by the previous test. A different one later shows
        // that the web picture took its place.
        const std::string antes = scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).as_text();
        QVariantMap row;
        // The previous test left a text in the search. Clearing it brings both products back, so
        // the row can be looked up by its id.
        find("campoBusca")->setProperty("text", QString());
        QTRY_COMPARE(find("produtosModel")->property("count").toInt(), 2);
        // Stays -1 when the call fails or the id is not in the list, which the check below
        // catches.
        int idx = -1;
        QMetaObject::invokeMethod(
            find("produtosModel"), "indexOfKey", Q_RETURN_ARG(int, idx), Q_ARG(QVariant, QVariant(id)));
        QVERIFY(idx >= 0);
        QMetaObject::invokeMethod(find("produtosModel"), "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, idx));
        QMetaObject::invokeMethod(view->rootObject(), "abrirProduto", Q_ARG(QVariant, QVariant(row)));

        focus("botaoBuscarWeb");
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<QQuickItem*>(find("campoBuscaWeb"))->hasActiveFocus());
        // The search opens filled with the product's name, so Enter alone starts it.
        QCOMPARE(find("campoBuscaWeb")->property("text").toString(), QStringLiteral("Cafe Especial"));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE(find("resultadosWeb")->property("count").toInt(), 1);
        // The focus has to reach the results before the next Enter, which then picks the one
        // result.
        QTRY_VERIFY(qobject_cast<QQuickItem*>(find("resultadosWeb"))->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Return);
        // Download, scaling and saving take a while, so the digest is polled until it differs from
        // the old one.
        QTRY_VERIFY(scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).as_text() != antes);
        QTRY_VERIFY(!find("popupWeb")->property("visible").toBool());

        const QString pdf = dir.filePath("tabela.pdf");
        QMetaObject::invokeMethod(
            view->rootObject(), "exportarTabela", Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(pdf).toString())));
        // Exporting may take longer than the usual wait, hence 20 seconds. A new QFileInfo is made
        // on each poll, so the size is not a remembered one.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0, 20000);
        // The file can have content before the export has ended, so the page's own flag is awaited
        // as well.
        QTRY_VERIFY(!view->rootObject()->property("exportando").toBool());
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // The open product follows a sale booked elsewhere; a save of its price keeps that sale and the
    // search; a product without a category opens and stays "Sem categoria".
    void shown_product_follows_the_stock()
    {
        {
            Connection k(db_path.toStdString());
            // The category is stored as null on purpose: the form must show that and must not
            // replace it when saving.
            k.execute("INSERT INTO produtos (nome, preco, estoque, categoria_id) VALUES ('Sabonete', 2.5, 10, NULL)");
            k.commit();
        }
        const long long id = scalar("SELECT id FROM produtos WHERE nome = 'Sabonete'").as_int();
        QObject* model = find("produtosModel");
        // Sets the text directly, without keys. The changed text has to start the search by
        // itself.
        find("campoBusca")->setProperty("text", QStringLiteral("Sabonete"));
        QTRY_COMPARE(model->property("count").toInt(), 1);
        QVariantMap row;
        QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, 0));
        QMetaObject::invokeMethod(view->rootObject(), "abrirProduto", Q_ARG(QVariant, QVariant(row)));
        QCOMPARE(find("campoEstoque")->property("text").toString(), QStringLiteral("10"));
        QCOMPARE(find("comboCategoria")->property("displayText").toString(), QStringLiteral("Sem categoria"));

        // Sold elsewhere while the form is open: the form shows the new count.
        vender(id, 7);
        // Called as if the message had come over the network. Its content is an empty object, so
        // the new count can come only from the database.
        c->_on_broadcast(QStringLiteral("VENDA_REALIZADA"), QStringLiteral("{}"));
        QTRY_COMPARE(find("campoEstoque")->property("text").toString(), QStringLiteral("7"));

        // The user changes the price; another sale meanwhile; the save keeps both sales.
        focus("campoPreco");
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type("3,00");
        vender(id, 6);
        c->_on_broadcast(QStringLiteral("VENDA_REALIZADA"), QStringLiteral("{}"));
        QTRY_COMPARE(find("campoEstoque")->property("text").toString(), QStringLiteral("6"));
        // The refresh updates the stock but leaves alone the price typed and not yet saved.
        QCOMPARE(find("campoPreco")->property("text").toString(), QStringLiteral("3,00"));
        // No broadcast this time: the form still shows 6 while 5 is stored. Saving the price must
        // not write that 6 back.
        vender(id, 5);
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 3.0);
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 5.0);
        // Still null after the save; opening and saving did not give the product a category.
        QVERIFY(scalar("SELECT categoria_id FROM produtos WHERE id = ?", {id}).is_null());
        // The list after the save still holds the search; the form shows the stored count.
        QCOMPARE(find("campoBusca")->property("text").toString(), QStringLiteral("Sabonete"));
        QTRY_COMPARE(find("campoEstoque")->property("text").toString(), QStringLiteral("5"));
        QCOMPARE(model->property("count").toInt(), 1);
        QCOMPARE(find("comboCategoria")->property("displayText").toString(), QStringLiteral("Sem categoria"));

        // A count the user typed is added as a difference to what is stored now.
        focus("campoEstoque");
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type("8");
        // The form was showing 5 when the user typed 8, a difference of +3. The stored count has
        // since dropped to 4, so the save must arrive at 4 + 3 = 7, not 8.
        vender(id, 4);
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 7.0);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // A picture changed or removed on the open product: the list's row and the form's picture
    // follow, each under the new digest.
    void picture_change_reaches_every_view()
    {
        const long long id = scalar("SELECT id FROM produtos WHERE nome = 'Sabonete'").as_int();
        QObject* model = find("produtosModel");
        // Looks the row up by its id each time, because the list may have been reloaded in
        // between. Returns an empty text when the row is not there or has no digest.
        auto linha_hash = [&] {
            int idx = -1;
            QMetaObject::invokeMethod(model, "indexOfKey", Q_RETURN_ARG(int, idx), Q_ARG(QVariant, QVariant(id)));
            QVariantMap row;
            if (idx >= 0)
                QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, idx));
            return row.value("imagem_hash").toString();
        };
        // Continues with the product that the previous test left open.
        QTRY_VERIFY(view->rootObject()->property("produtoId").toLongLong() == id);
        // Two colours give two files with different digests, so the second round replaces a
        // picture the screen has already shown.
        for (const QColor cor : {QColor(Qt::red), QColor(Qt::blue)}) {
            QImage img(120, 80, QImage::Format_RGB32);
            img.fill(cor);
            // name() gives a text such as "#ff0000"; mid(1) drops the "#" from the file name.
            const QString foto = dir.filePath(QStringLiteral("sabonete_%1.png").arg(cor.name().mid(1)));
            QVERIFY(img.save(foto));
            QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "anexarImagem", Q_ARG(QVariant, QVariant(foto))));
            // The product already has an id, so the picture is stored during the call above and
            // the digest can be read without waiting.
            const QString hash =
                QString::fromStdString(scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).as_text());
            QTRY_COMPARE(linha_hash(), hash);
            QTRY_COMPARE(find("imagemProduto")->property("source").toUrl().toString(),
                QStringLiteral("image://produto/%1?hash=%2").arg(id).arg(hash));
            QTRY_COMPARE(find("imagemProduto")->property("status").toInt(), 1); // Image.Ready
            // What the provider hands the engine for that address is the new picture.
            auto* provider = dynamic_cast<QQuickImageProvider*>(view->engine()->imageProvider("produto"));
            QSize size;
            const QImage shown = provider->requestImage(QStringLiteral("%1?hash=%2").arg(id).arg(hash), &size, QSize());
            // Samples the centre of the 120 x 80 picture. A threshold is used because storing the
            // picture may shift its colours slightly; red has hardly any blue, so the test tells
            // the two apart.
            QCOMPARE(QColor(shown.pixel(60, 40)).blue() > 200, cor == QColor(Qt::blue));
        }
        QVERIFY(c->remover_imagem_produto(static_cast<int>(id)));
        QTRY_COMPARE(linha_hash(), QString());
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // Another station changes the open product while its user edits the cost: the price the user
    // left alone follows and the form says so; a cost changed there too refuses the save with
    // both values and keeps the user's; saved again, the user's cost is written and the other
    // station's price stays.
    void open_form_follows_another_station()
    {
        {
            Connection k(db_path.toStdString());
            k.execute("INSERT INTO produtos (nome, preco, custo, estoque) VALUES ('Açúcar', 27.9, 20, 50)");
            k.commit();
        }
        const long long id = scalar("SELECT id FROM produtos WHERE nome = 'Açúcar'").as_int();
        // Changes the row as another station would: the change is committed first and announced
        // after, because the controller must find the new value when it reads again.
        auto outra_estacao = [&](const char* sql) {
            Connection k(db_path.toStdString());
            k.execute(sql, {id});
            k.commit();
            c->_on_broadcast(QStringLiteral("ESTOQUE_ATUALIZADO"), QStringLiteral("{}"));
        };
        QObject* model = find("produtosModel");
        find("campoBusca")->setProperty("text", QStringLiteral("Açúcar"));
        QVariantMap row;
        // The count alone is not enough: the previous search also left one row, so the name must
        // match too. The comma operator fetches the row afresh on each poll, and the outer
        // parentheses keep the macro from splitting the expression.
        QTRY_VERIFY((QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, 0)),
            model->property("count").toInt() == 1 && row.value("nome").toString() == QStringLiteral("Açúcar")));
        QMetaObject::invokeMethod(view->rootObject(), "abrirProduto", Q_ARG(QVariant, QVariant(row)));
        QCOMPARE(find("campoPreco")->property("text").toString(), QStringLiteral("27,90"));

        focus("campoCusto");
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type("21,50");
        outra_estacao("UPDATE produtos SET preco = 29.9 WHERE id = ?");
        // The user has not touched the price, so the form takes over the other station's value.
        QTRY_COMPARE(find("campoPreco")->property("text").toString(), QStringLiteral("29,90"));
        QCOMPARE(find("campoCusto")->property("text").toString(), QStringLiteral("21,50"));
        QVERIFY2(find("avisoForm")->property("text").toString().contains("Preço de venda agora R$ 29,90"),
            qPrintable(find("avisoForm")->property("text").toString()));

        // Now both sides have changed the cost: it was loaded as 20, is stored as 22 and reads
        // 21,50 in the form. The notice has to give both values before any save is tried.
        outra_estacao("UPDATE produtos SET custo = 22 WHERE id = ?");
        QTRY_VERIFY(
            find("avisoForm")->property("text").toString().contains("Custo agora R$ 22,00 (no formulário: R$ 21,50)"));
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(find("erroForm")
                        ->property("texto")
                        .toString()
                        .contains("Custo: agora R$ 22,00, no seu formulário R$ 21,50"));
        // Takes a picture of the refusal when PDV_SHOT_DIR names a directory; otherwise nothing is
        // saved.
        if (const QString out = qEnvironmentVariable("PDV_SHOT_DIR"); !out.isEmpty())
            QVERIFY(view->grabWindow().save(out + QStringLiteral("/estoque_aviso.png")));
        // The refused save left the other station's 22 in place, and the next line shows that the
        // user's 21,50 is still in the form.
        QCOMPARE(scalar("SELECT custo FROM produtos WHERE id = ?", {id}).as_real(), 22.0);
        QCOMPARE(find("campoCusto")->property("text").toString(), QStringLiteral("21,50"));

        // The first save has to end before the second is sent.
        QTRY_VERIFY(!view->rootObject()->property("salvando").toBool());
        // The list asked for after the refusal makes what is stored now the loaded values.
        QTRY_VERIFY(!find("formProduto")->property("rebasear").toBool());
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        // The loaded cost is now 22, equal to the stored one, so 21.5 is a plain change by the
        // user and goes through.
        QTRY_COMPARE(scalar("SELECT custo FROM produtos WHERE id = ?", {id}).as_real(), 21.5);
        QCOMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 29.9);
        const QString detalhes = QString::fromStdString(
            scalar("SELECT detalhes FROM log_produtos WHERE produto_id = ? ORDER BY id DESC LIMIT 1", {id}).as_text());
        // A price clause would come before the cost in the log. The text starting with the cost
        // shows that the price was not rewritten.
        QVERIFY2(detalhes.startsWith("Custo: R$ 22.00 -> R$ 21.50"), qPrintable(detalhes));
        QTRY_VERIFY(find("avisoForm")->property("text").toString().isEmpty());
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // At 1366x768 the form's fields do not all fit: a scroll bar shows it, and a field scrolled to
    // sits whole above the save bar; at 1920x1080 they fit and no bar shows.
    void form_scrolls_above_the_save_bar()
    {
        auto* barra = qobject_cast<QQuickItem*>(find("barraRolagemForm"));
        QVERIFY(barra);
        auto* salvar = qobject_cast<QQuickItem*>(find("botaoSalvar"));
        auto* rolagem = qobject_cast<QQuickItem*>(find("rolagemForm"));
        view->resize(QSize(1366 - 230, 768 - 60));
        // A resize takes effect through the event loop, so nothing is measured until the page has
        // its new size.
        QTRY_COMPARE(view->rootObject()->size().toSize(), QSize(1366 - 230, 768 - 60));
        QTRY_VERIFY(barra->isVisible() && barra->opacity() > 0);
        QCOMPARE(barra->property("policy").toInt(), 2); // ScrollBar.AlwaysOn
        // The size of a scroll bar is the visible share of the content; below 1.0 means that some
        // of it is out of view.
        QVERIFY(barra->property("size").toDouble() < 1.0);
        // The save button and the visible area of the form are both mapped to the page's
        // coordinates, since positions within different parents cannot be compared.
        const qreal barra_y = salvar->mapToItem(view->rootObject(), QPointF(0, 0)).y();
        const QRectF vista =
            rolagem->mapRectToItem(view->rootObject(), QRectF(0, 0, rolagem->width(), rolagem->height()));
        QVERIFY(vista.bottom() < barra_y);
        // The order makes the form scroll both ways: two fields first, then back to the name.
        for (const char* campo : {"comboFornecedor", "checkAtivo", "campoNome"}) {
            focus(campo);
            auto* item = qobject_cast<QQuickItem*>(find(campo));
            // Measured again on each poll, because the field moves while the form scrolls to it.
            auto onde = [&] {
                return item->mapRectToItem(view->rootObject(), QRectF(0, 0, item->width(), item->height()));
            };
            QTRY_VERIFY2(vista.contains(onde()), campo);
        }
        view->resize(QSize(1920 - 230, 1080 - 60));
        QTRY_COMPARE(view->rootObject()->size().toSize(), QSize(1920 - 230, 1080 - 60));
        QTRY_COMPARE(barra->property("policy").toInt(), 1); // ScrollBar.AlwaysOff
        // Back to the smaller size, which the tests that follow start from.
        view->resize(QSize(1366 - 230, 768 - 60));
        QTRY_COMPARE(view->rootObject()->size().toSize(), QSize(1366 - 230, 768 - 60));
    }

    // Each dialog of the form and the list opens from its button by keyboard, with the focus in
    // it, and Esc closes it without acting.
    void every_dialog_opens_data()
    {
        QTest::addColumn<QString>("botao");
        QTest::addColumn<QString>("dialogo");
        QTest::addColumn<QString>("foco");
        // This dialog opens with the focus on its cancel button, so a second Enter does not delete
        // the product.
        QTest::newRow("deletion") << "botaoExcluir"
                                  << "dialogoExcluir"
                                  << "botaoCancelarExclusao";
        QTest::newRow("quick supplier") << "botaoNovoFornecedor"
                                        << "dialogoFornecedor"
                                        << "campoFornNome";
        QTest::newRow("price table") << "botaoExportarTabela"
                                     << "popupTabela"
                                     << "campoTituloTabela";
        QTest::newRow("web picture") << "botaoBuscarWeb"
                                     << "popupWeb"
                                     << "campoBuscaWeb";
    }
    void every_dialog_opens()
    {
        QFETCH(QString, botao);
        QFETCH(QString, dialogo);
        QFETCH(QString, foco);
        // The dialogs act on the open product, so one has to be open from the tests before.
        QVERIFY(view->rootObject()->property("produtoId").toInt() > 0);
        const long long produtos = scalar("SELECT COUNT(*) FROM produtos").as_int();
        focus(qPrintable(botao));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY2(find(qPrintable(dialogo))->property("visible").toBool(), qPrintable(dialogo));
        QTRY_VERIFY2(qobject_cast<QQuickItem*>(find(qPrintable(foco)))->hasActiveFocus(), qPrintable(foco));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY2(!find(qPrintable(dialogo))->property("visible").toBool(), qPrintable(dialogo));
        // For the deletion row this shows that Esc left the product in place.
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos").as_int(), produtos);
        QVERIFY2(qml_warnings().isEmpty(), qPrintable(qml_warnings().join("\n")));
    }

    // On a terminal, whose catalogue holds only the active products, the price table's "only
    // active products" is ticked and cannot be unticked.
    void terminal_price_table_only_active()
    {
        // The mode is written and synced before the controller and the page are made, so they
        // start in terminal mode.
        auto s = open_main_settings();
        s->setValue("modo_operacao", "TERMINAL");
        s->sync();
        // Declared before the controller that points to it and therefore destroyed after it. It is
        // not connected to anything here.
        NetworkClient idle;
        // A separate database and view, so the page shared by the other tests stays as it is.
        EstoqueController terminal(dir.filePath("terminal.db"));
        terminal.set_network_client(&idle);
        QQuickView v;
        v.engine()->rootContext()->setContextProperty("conEstoque", &terminal);
        v.setSource(QUrl::fromLocalFile(QStringLiteral(PDV_SOURCE_DIR "/ui/screens/stock/EstoquePage.qml")));
        QVERIFY2(v.status() == QQuickView::Ready, qPrintable(qml_warnings().join("\n")));
        auto* check = v.rootObject()->findChild<QObject*>(QStringLiteral("checkAtivos"));
        QVERIFY(check);
        QVERIFY(check->property("checked").toBool());
        QVERIFY(!check->property("enabled").toBool());
        // Sets the value from code, which works even on a disabled box. The options read next must
        // still ask for active products only.
        check->setProperty("checked", false);
        QVariant r;
        QMetaObject::invokeMethod(v.rootObject(), "opcoesTabela", Q_RETURN_ARG(QVariant, r));
        QVERIFY(r.toMap().value("apenas_ativos").toBool());
        // Takes the mode out of the settings again, so it does not carry over to what runs next.
        s->remove("modo_operacao");
        s->sync();
    }

    // With PDV_SHOT_DIR set (a look under Xvfb), pictures of the screen at the two sizes.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("PDV_SHOT_DIR");
        if (out.isEmpty())
            QSKIP("PDV_SHOT_DIR not set");
        auto* busca = find("campoBusca");
        busca->setProperty("text", QString());
        // The count from the database is a long long, and QTRY_COMPARE needs both sides to have
        // the same type.
        QTRY_COMPARE(
            find("produtosModel")->property("count").toInt(), int(scalar("SELECT COUNT(*) FROM produtos").as_int()));
        QVariantMap row;
        // Opens the first product of the list, so the pictures show a filled form.
        QMetaObject::invokeMethod(find("produtosModel"), "get", Q_RETURN_ARG(QVariantMap, row), Q_ARG(int, 0));
        QMetaObject::invokeMethod(view->rootObject(), "abrirProduto", Q_ARG(QVariant, QVariant(row)));
        for (const QSize s : {QSize(1366 - 230, 768 - 60), QSize(1920 - 230, 1080 - 60)}) {
            view->resize(s);
            QTRY_COMPARE(view->rootObject()->size().toSize(), s);
            QTest::qWait(300); // let the software renderer draw the new size
            QVERIFY(view->grabWindow().save(out + QStringLiteral("/estoque_%1x%2.png").arg(s.width()).arg(s.height())));
        }
        view->resize(QSize(1366 - 230, 768 - 60));
        for (const char* popup : {"popupTabela", "popupWeb"}) {
            // Shown by setting the property, without keys; how the dialogs open from their buttons
            // is tested in every_dialog_opens.
            find(popup)->setProperty("visible", true);
            QTest::qWait(300);
            QVERIFY(view->grabWindow().save(out + QStringLiteral("/estoque_%1.png").arg(popup)));
            find(popup)->setProperty("visible", false);
        }
    }
};

PDV_TEST_MAIN(TestEstoqueScreen)
#include "test_estoque_screen.moc"
