// Catalogue writes through the request processor: real stock, the conversions and checks of a
// product shared by creation and change, ids that name nothing, and pictures normalised again.
#include "support/test_support.h"
#include "support/write_fixture.h"

#include "support/console_capture.h"
#include "stock/image_helper.h"

#include <QBuffer>
#include <QImage>

using pdv::Json;
using pdv::test::WriteFixture;

namespace {

std::string b64(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// Encodes a one-colour picture in memory. RGB32 has no usable alpha channel, so a transparent
// colour stays transparent only when alpha is true and the image is ARGB32.
QByteArray png(int w, int h, QColor colour, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    // QImage::save needs a device that is open for writing; the buffer writes straight into out.
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

} // namespace

// The tests lean on the fixture's four products: 1 is Arroz with stock 10 and barcode 789, 3 is
// inactive, and 4 is Feijao with stock 7.5. Ids such as 42 and 99 name nothing. Each test or data
// row starts from a new fixture, so the changes made by one do not reach another.
class TestWriteCatalog : public QObject {
    Q_OBJECT

private slots:
    // Refusals of every catalogue action: error reply, nothing written, no event.
    void refusals_write_nothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        // Shared by the rows that aim at product 99, which does not exist.
        const QString t = QStringLiteral("Produto 99 não encontrado.");
        QTest::newRow("adjust no id") << "ADJUST_STOCK"
                                      << "{\"quantidade\": 1}"
                                      << "produto_id é obrigatório.";
        // For a stock adjustment an inactive product counts as not found. UPDATE_PRODUCT does
        // accept the same product 3, as update_product_converts_like_add shows.
        QTest::newRow("adjust inactive") << "ADJUST_STOCK"
                                         << "{\"produto_id\": 3, \"quantidade\": 1}"
                                         << "Produto 3 não encontrado.";
        // 10 - 10.5 would leave -0.5. The message drops the decimals of the whole number and keeps
        // those of the fraction.
        QTest::newRow("adjust negative")
            << "ADJUST_STOCK"
            << "{\"produto_id\": 1, \"quantidade\": -10.5}"
            << "Ajuste resultaria em estoque negativo para 'Arroz' (atual: 10, ajuste: -10.5).";
        // NaN must be stopped at the conversion: it compares false with everything, so a test for
        // a result below zero would let it through.
        QTest::newRow("adjust NaN text") << "ADJUST_STOCK"
                                         << "{\"produto_id\": 1, \"quantidade\": \"nan\"}"
                                         << "Valor inválido para quantidade: \"nan\"";
        QTest::newRow("add blank name") << "ADD_PRODUCT"
                                        << "{\"nome\": \"   \", \"preco\": 1}"
                                        << "Nome do produto é obrigatório.";
        // The name is blank as well, but the conversion error is what comes back: all values are
        // converted before the name is checked.
        QTest::newRow("add converts before it checks") << "ADD_PRODUCT"
                                                       << "{\"nome\": \" \", \"estoque_minimo\": \"x\"}"
                                                       << "Valor inválido para estoque_minimo: \"x\"";
        // One cent below the limit; a price of exactly 0 is accepted in
        // add_product_defaults_and_real_stock.
        QTest::newRow("add negative price") << "ADD_PRODUCT"
                                            << "{\"nome\": \"X\", \"preco\": -0.01}"
                                            << "Preço não pode ser negativo.";
        QTest::newRow("add duplicate barcode") << "ADD_PRODUCT"
                                               << "{\"nome\": \"X\", \"preco\": 1, \"codigo_barras\": \"789\"}"
                                               << "Já existe um item com este código de barras.";
        // The message is SQLite's own, so an unknown category is caught by the foreign key when
        // the row is written.
        QTest::newRow("add unknown category") << "ADD_PRODUCT"
                                              << "{\"nome\": \"X\", \"preco\": 1, \"categoria_id\": 55}"
                                              << "FOREIGN KEY constraint failed";
        QTest::newRow("update no id") << "UPDATE_PRODUCT"
                                      << "{\"nome\": \"Y\"}"
                                      << "produto_id é obrigatório.";
        QTest::newRow("update unknown") << "UPDATE_PRODUCT"
                                        << "{\"produto_id\": 99, \"nome\": \"Y\"}" << t;
        // Product 4 asks for the barcode that product 1 holds. Sending a product its own barcode
        // is allowed, see add_keeps_inactive_and_own_barcode.
        QTest::newRow("update duplicate barcode") << "UPDATE_PRODUCT"
                                                  << "{\"produto_id\": 4, \"codigo_barras\": \"789\"}"
                                                  << "Já existe um item com este código de barras.";
        // An id alone is an error here, whereas a form that sends its loaded values and changed
        // nothing gets ok, see update_with_the_loaded_values_data.
        QTest::newRow("update no field") << "UPDATE_PRODUCT"
                                         << "{\"produto_id\": 1}"
                                         << "Nenhum campo para atualizar.";
        QTest::newRow("update negative price") << "UPDATE_PRODUCT"
                                               << "{\"produto_id\": 1, \"preco\": -2}"
                                               << "Preço não pode ser negativo.";
        QTest::newRow("update blank name") << "UPDATE_PRODUCT"
                                           << "{\"produto_id\": 1, \"nome\": \" \"}"
                                           << "Nome do produto é obrigatório.";
        QTest::newRow("update price text") << "UPDATE_PRODUCT"
                                           << "{\"produto_id\": 1, \"preco\": \"caro\"}"
                                           << "Valor inválido para preco: \"caro\"";
        // An explicit null is not the same as leaving the field out: a price cannot be cleared,
        // while a null fornecedor_id removes the supplier.
        QTest::newRow("update null price") << "UPDATE_PRODUCT"
                                           << "{\"produto_id\": 1, \"preco\": null}"
                                           << "Valor inválido para preco: null";
        QTest::newRow("delete unknown") << "DELETE_PRODUCT"
                                        << "{\"produto_id\": 99}" << t;
        // Id 0 is treated as if no id had been sent, and this is reported before the picture is
        // looked at.
        QTest::newRow("image no id") << "SET_PRODUCT_IMAGE"
                                     << "{\"produto_id\": 0, \"image_b64\": \"AAAA\"}"
                                     << "produto_id é obrigatório.";
        QTest::newRow("image empty") << "SET_PRODUCT_IMAGE"
                                     << "{\"produto_id\": 1, \"image_b64\": \"\"}"
                                     << "image_b64 é obrigatório.";
        // Data after a padding sign is refused instead of being skipped.
        QTest::newRow("image bad padding") << "SET_PRODUCT_IMAGE"
                                           << "{\"produto_id\": 1, \"image_b64\": \"QUJD=A\"}"
                                           << "image_b64 inválido: preenchimento incorreto.";
        // The base64 itself is well formed, so this row gets past decoding and fails when the
        // bytes are read as a picture.
        QTest::newRow("image not a picture") << "SET_PRODUCT_IMAGE"
                                             << "{\"produto_id\": 1, \"image_b64\": \"aGVsbG8gd29ybGQ=\"}"
                                             << "image_b64 inválido: a imagem recebida não pôde ser lida.";
        // The picture is valid, so the unknown product is the only thing left to refuse.
        QTest::newRow("image unknown product")
            << "SET_PRODUCT_IMAGE"
            << QString::fromStdString(Json{{"produto_id", 99}, {"image_b64", b64(png(4, 4, Qt::red))}}.dump()) << t;
        // 2100 x 2000 is 4.2 million pixels, over the limit whether a megapixel is taken as
        // 1,000,000 or as 1,048,576. A one-colour PNG compresses to very little, so it is the
        // pixel count and not the size of the upload that matters.
        QTest::newRow("image of too many pixels")
            << "SET_PRODUCT_IMAGE"
            << QString::fromStdString(Json{{"produto_id", 1}, {"image_b64", b64(png(2100, 2000, Qt::red))}}.dump())
            << "image_b64 inválido: a imagem é grande demais (máximo 4 megapixels).";
        QTest::newRow("remove image unknown") << "REMOVE_PRODUCT_IMAGE"
                                              << "{\"produto_id\": 99}" << t;
    }

    void refusals_write_nothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, message);
        WriteFixture f;
        // Covers the stored state before the request, so the later comparison proves that a
        // refusal left no partial change behind.
        const std::string before = f.snapshot();
        const Json p = pdv::json_parse(payload.toStdString());
        // Stock adjustments come from the station's own screens only.
        const Json r = action == "ADJUST_STOCK" ? f.run_local(action.toStdString(), p) : f.run(action.toStdString(), p);
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());
    }

    // ADJUST_STOCK keeps fractions: the message shows whole values without decimals.
    void adjust_stock_is_real_data()
    {
        QTest::addColumn<int>("produto");
        QTest::addColumn<double>("quantidade");
        QTest::addColumn<double>("novo");
        QTest::addColumn<QString>("message");
        QTest::newRow("add five") << 1 << 5.0 << 15.0 << "Estoque de 'Arroz' ajustado: 10 → 15.";
        // A conversion to a whole number would turn 2.9 into 2 and give 12 instead of 12.9.
        QTest::newRow("fraction") << 1 << 2.9 << 12.9 << "Estoque de 'Arroz' ajustado: 10 → 12.9.";
        QTest::newRow("down to zero") << 1 << -10.0 << 0.0 << "Estoque de 'Arroz' ajustado: 10 → 0.";
        QTest::newRow("fractional stock") << 4 << -0.25 << 7.25 << "Estoque de 'Feijao' ajustado: 7.5 → 7.25.";
        // A change of zero is no refusal: it gets the same reply and raises the same single event
        // as a real one.
        QTest::newRow("zero change") << 4 << 0.0 << 7.5 << "Estoque de 'Feijao' ajustado: 7.5 → 7.5.";
    }

    void adjust_stock_is_real()
    {
        QFETCH(int, produto);
        QFETCH(double, quantidade);
        QFETCH(double, novo);
        QFETCH(QString, message);
        WriteFixture f;
        const Json r = f.run_local("ADJUST_STOCK", Json{{"produto_id", produto}, {"quantidade", quantidade}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        // QCOMPARE allows doubles a small relative tolerance, so a sum such as 10 + 2.9 need not
        // match the literal 12.9 to the last bit.
        QCOMPARE(r["estoque_novo"].get<double>(), novo);
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = ?", {produto}).as_real(), novo);
        QCOMPARE(f.events().size(), size_t(1));
        QCOMPARE(f.events()[0].name, std::string("ESTOQUE_ATUALIZADO"));
        QCOMPARE(f.events()[0].payload["produto_id"], Json(produto));
    }

    void add_product_defaults_and_real_stock()
    {
        WriteFixture f;
        // Sends only a name and a price, so the other columns read below show the defaults: unit
        // UN, type PRODUTO, category 1, minimum stock 5, and zero stock and cost. The name is
        // stored without its outer spaces.
        Json r = f.run("ADD_PRODUCT", Json{{"nome", "  Macarrão "}, {"preco", 0}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Produto 'Macarrão' cadastrado."));
        const long long id = r["produto_id"].get<long long>();
        auto row = f.rows("SELECT nome, unidade, tipo, categoria_id, estoque_minimo, estoque, custo, codigo_barras, "
                          "fornecedor_id, ativo, imagem_blob FROM produtos WHERE id = ?",
            {id});
        QCOMPARE(row[0][0].as_text(), std::string("Macarrão"));
        QCOMPARE(row[0][1].as_text(), std::string("UN"));
        QCOMPARE(row[0][2].as_text(), std::string("PRODUTO"));
        QCOMPARE(row[0][3].as_int(), 1LL);
        QCOMPARE(row[0][4].as_int(), 5LL);
        QCOMPARE(row[0][5].as_real(), 0.0);
        QCOMPARE(row[0][6].as_real(), 0.0);
        // A missing barcode is stored as NULL and not as empty text, and so is a missing supplier.
        QVERIFY(row[0][7].is_null());
        QVERIFY(row[0][8].is_null());
        QCOMPARE(row[0][9].as_int(), 1LL);
        QVERIFY(row[0][10].is_null());
        QCOMPARE(f.scalar("SELECT referencia_id FROM log_auditoria WHERE acao = 'ADD_PRODUCT'").as_int(), id);

        // Each value needs its own conversion: the price arrives as text, supplier 0 means none
        // and becomes NULL, and the minimum stock is a whole number, so 2.9 is cut to 2. The stock
        // itself keeps its fraction.
        r = f.run("ADD_PRODUCT", Json{{"nome", "Queijo"}, {"preco", "12.5"}, {"estoque", 12.75}, {"fornecedor_id", 0},
                                     {"estoque_minimo", 2.9}, {"tipo", "SERVICO"}});
        QCOMPARE(r["status"], Json("ok"));
        row = f.rows("SELECT preco, estoque, fornecedor_id, estoque_minimo, tipo FROM produtos WHERE id = ?",
            {r["produto_id"].get<long long>()});
        QCOMPARE(row[0][0].as_real(), 12.5);
        QCOMPARE(row[0][1].as_real(), 12.75);
        QVERIFY(row[0][2].is_null());
        QCOMPARE(row[0][3].as_int(), 2LL);
        QCOMPARE(row[0][4].as_text(), std::string("SERVICO"));
    }

    void update_product_converts_like_add()
    {
        WriteFixture f;
        f.exec("INSERT INTO fornecedores (id, nome_fantasia) VALUES (7, 'Dist')");
        // Gives the product a supplier first, so that the NULL read back later proves the null in
        // the request removed it.
        f.exec("UPDATE produtos SET fornecedor_id = 7 WHERE id = 3");
        Json r = f.run("UPDATE_PRODUCT", Json{{"produto_id", 3}, {"nome", " Velho Novo "}, {"preco", "3.5"},
                                             {"estoque", 2.123456}, {"fornecedor_id", nullptr}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Produto 3 atualizado."));
        auto row =
            f.rows("SELECT nome, preco, estoque, fornecedor_id, ativo, codigo_barras FROM produtos WHERE id = 3");
        QCOMPARE(row[0][0].as_text(), std::string("Velho Novo"));
        // The price was sent as text. Checking the stored type as well shows that it was converted
        // before it was written.
        QVERIFY(row[0][1].is_real());
        QCOMPARE(row[0][1].as_real(), 3.5);
        // Stock is rounded to four decimals: 2.123456 becomes 2.1235, where cutting it off would
        // give 2.1234.
        QCOMPARE(row[0][2].as_real(), 2.1235);
        QVERIFY(row[0][3].is_null());
        QCOMPARE(row[0][4].as_int(), 0LL); // an update does not reactivate
        QVERIFY(row[0][5].is_null());
    }

    // A terminal's product change keeps the active flag it sends and leaves the change-log row
    // the stock screen writes locally, naming the signed-in user.
    void terminal_changes_keep_active_and_the_change_log()
    {
        WriteFixture f;
        f.exec("INSERT INTO fornecedores (id, nome_fantasia) VALUES (7, 'Dist')");
        // The margin is taken on the cost: (10 - 5) / 5 gives the 100.0% expected in the creation
        // entry.
        Json add = f.run("ADD_PRODUCT", Json{{"nome", "Sabão"}, {"preco", 10}, {"custo", 5}});
        QCOMPARE(add["status"], Json("ok"));
        const long long id = add["produto_id"].get<long long>();
        // The new margin is (12 - 5) / 5 = 140%. The cost is sent again with the same value, so
        // the log entry does not mention it.
        Json upd = f.run("UPDATE_PRODUCT",
            Json{{"produto_id", id}, {"preco", 12}, {"custo", 5}, {"fornecedor_id", 7}, {"ativo", 0}});
        QCOMPARE(upd["status"], Json("ok"));
        QCOMPARE(f.rows("SELECT ativo FROM produtos WHERE id = " + std::to_string(id))[0][0].as_int(), 0LL);
        auto log = f.rows("SELECT evento, operador, detalhes FROM log_produtos WHERE produto_id = " + std::to_string(id)
                          + " ORDER BY id");
        QCOMPARE(log.size(), std::size_t(2));
        QCOMPARE(log[0][0].as_text(), std::string("CRIADO"));
        QCOMPARE(log[0][1].as_text(), std::string("Olga Operadora"));
        QCOMPARE(log[0][2].as_text(), std::string("Cadastrado com Preço: R$ 10.00, Custo: R$ 5.00, Margem: 100.0%"));
        QCOMPARE(log[1][0].as_text(), std::string("ATUALIZADO"));
        // The supplier appears by name and not by id, with Nenhum standing for a product that had
        // none.
        QCOMPARE(log[1][2].as_text(),
            std::string("Preço: R$ 10.00 -> R$ 12.00 | Margem: 100.0% -> 140.0% | Forn.: Nenhum -> Dist"));
    }

    // A product created inactive stays inactive; its own barcode is no duplicate.
    void add_keeps_inactive_and_own_barcode()
    {
        WriteFixture f;
        const Json r = f.run("ADD_PRODUCT", Json{{"nome", "Guardado"}, {"preco", 1}, {"ativo", 0}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(f.scalar("SELECT ativo FROM produtos WHERE id = ?", {r["produto_id"].get<long long>()}).as_int(), 0LL);
        // Product 1 already holds barcode 789, so the duplicate check has to leave out the product
        // being changed. Otherwise a form that sends all its fields could never be saved.
        QCOMPARE(f.run("UPDATE_PRODUCT", Json{{"produto_id", 1}, {"codigo_barras", "789"}, {"preco", 6}})["status"],
            Json("ok"));
    }

    // With the count the form loaded, the stored stock changes by the user's difference only, so
    // sales booked since stay counted; without it the count is written as sent.
    void update_stock_by_the_users_difference_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<double>("stored");
        QTest::newRow("unchanged field, not sent") << "{\"produto_id\": 1, \"preco\": 6}" << 8.0;
        // The user raised the loaded 10 to 12, a difference of +2, which is applied to the stored
        // 8 and gives 10. Writing 12 as sent would bring back the two units already sold.
        QTest::newRow("plus two over the loaded count")
            << "{\"produto_id\": 1, \"estoque\": 12, \"estoque_carregado\": 10}" << 10.0;
        // 9.75 - 10 = -0.25, and 8 - 0.25 = 7.75.
        QTest::newRow("fractional difference")
            << "{\"produto_id\": 1, \"estoque\": 9.75, \"estoque_carregado\": 10}" << 7.75;
        // Without estoque_carregado there is no difference to work out, so 12 replaces the stored
        // 8.
        QTest::newRow("absolute without the loaded count") << "{\"produto_id\": 1, \"estoque\": 12}" << 12.0;
    }
    void update_stock_by_the_users_difference()
    {
        QFETCH(QString, payload);
        QFETCH(double, stored);
        WriteFixture f;
        f.exec("UPDATE produtos SET estoque = 8 WHERE id = 1"); // two sold since the form loaded 10
        QCOMPARE(f.run("UPDATE_PRODUCT", pdv::json_parse(payload.toStdString()))["status"], Json("ok"));
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 1").as_real(), stored);
    }

    // A form that sends the values it loaded (`carregado`) writes only the fields its user changed;
    // one that another station changed since is refused with both values and nothing written. The
    // stored price went from 5.00 (as the form loaded it) to 6.00 meanwhile.
    void update_with_the_loaded_values_data()
    {
        // Each field has three values to compare: the one loaded, the one stored now and the one
        // sent. An empty message stands for an accepted request, and an empty log for no
        // change-log row.
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("preco");
        QTest::addColumn<double>("custo");
        QTest::addColumn<QString>("log");
        const QString carregado = "\"carregado\": {\"nome\": \"Arroz\", \"preco\": 5, \"custo\": 0, \"ativo\": 1}";
        // The price sent equals the one loaded, so the user did not touch it and the stored 6
        // stays. The margin uses that stored price as well: (6 - 3) / 3 = 100%. With a cost of 0
        // there is nothing to divide by, and the old margin shows as 0.0%.
        QTest::newRow("cost changed, price left to the other station")
            << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 5, \"custo\": 3, \"ativo\": 1, " + carregado + "}"
            << "" << 6.0 << 3.0 << "Custo: R$ 0.00 -> R$ 3.00 | Margem: 0.0% -> 100.0%";
        // The user changed 5 to 6 and the other station had stored the same 6. Both agree, so this
        // is no conflict, and with no price difference left to name the log falls back to its
        // general text.
        QTest::newRow("the same price on both stations")
            << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 6, \"custo\": 0, \"ativo\": 1, " + carregado + "}"
            << "" << 6.0 << 0.0 << "Outros dados atualizados (nome, estoque, categoria...)";
        // Loaded 5, stored 6, sent 7.50: all three differ, so the request is refused as a whole.
        // The cost of 3 is not written either, although nobody else had changed it. The message
        // writes amounts with a decimal comma, the change log with a point.
        QTest::newRow("price changed on both stations")
            << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 7.5, \"custo\": 3, \"ativo\": 1, " + carregado + "}"
            << "Outra estação alterou este produto depois que você o abriu, e nada foi gravado. Preço de venda: agora "
               "R$ 6,00, no seu formulário R$ 7,50. Confira e salve de novo para manter os seus valores."
            << 6.0 << 0.0 << "";
        // Accepted without writing anything: the price stays at 6 and no log row appears.
        QTest::newRow("nothing changed")
            << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 5, \"custo\": 0, \"ativo\": 1, " + carregado + "}"
            << "" << 6.0 << 0.0 << "";
        // With no loaded values the fields are written as sent, so the price goes back from 6 to
        // 5. The margin follows from the new pair: (5 - 3) / 3 = 66.7%.
        QTest::newRow("an older terminal, without the loaded values")
            << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 5, \"custo\": 3, \"ativo\": 1}"
            << "" << 5.0 << 3.0 << "Preço: R$ 6.00 -> R$ 5.00 | Custo: R$ 0.00 -> R$ 3.00 | Margem: 0.0% -> 66.7%";
    }
    void update_with_the_loaded_values()
    {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        QFETCH(double, preco);
        QFETCH(double, custo);
        QFETCH(QString, log);
        WriteFixture f;
        // The other station's change is made by SQL, which leaves no change-log row, so the rows
        // counted at the end belong to the request alone.
        f.exec("UPDATE produtos SET preco = 6 WHERE id = 1");
        const std::string before = f.snapshot();
        const Json r = f.run("UPDATE_PRODUCT", pdv::json_parse(payload.toStdString()));
        QCOMPARE(r["status"], Json(message.isEmpty() ? "ok" : "error"));
        if (!message.isEmpty()) {
            QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
            QCOMPARE(f.snapshot(), before);
        }
        QCOMPARE(f.scalar("SELECT preco FROM produtos WHERE id = 1").as_real(), preco);
        // COALESCE lets a cost that was never set compare as 0.
        QCOMPARE(f.scalar("SELECT COALESCE(custo, 0) FROM produtos WHERE id = 1").as_real(), custo);
        const auto rows = f.rows("SELECT detalhes FROM log_produtos WHERE produto_id = 1");
        QCOMPARE(rows.size(), std::size_t(log.isEmpty() ? 0 : 1));
        if (!log.isEmpty())
            QCOMPARE(QString::fromStdString(rows[0][0].as_text()), log);
    }

    void delete_product_deactivates()
    {
        WriteFixture f;
        // The second pass deletes a product that is already inactive and must get the same answer,
        // so a repeated request does no harm. The id is sent as text.
        for (int i = 0; i < 2; ++i) {
            const Json r = f.run("DELETE_PRODUCT", Json{{"produto_id", "1"}});
            QCOMPARE(r["status"], Json("ok"));
            QCOMPARE(r["message"], Json("Produto 1 desativado."));
        }
        QCOMPARE(f.scalar("SELECT ativo FROM produtos WHERE id = 1").as_int(), 0LL);
        // All four rows are still there: deleting only clears the active flag.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM produtos").as_int(), 4LL);
    }

    // The received picture is decoded and normalised again; its digest is the stored bytes'.
    void picture_is_normalised_again()
    {
        WriteFixture f;
        const QByteArray sent = png(1200, 800, QColor(0, 0, 255, 0), true); // transparent, too large
        // The right digest of the sent bytes, changed only to upper case. The comparison is
        // therefore sensitive to case: the warning expected below comes from the letters alone,
        // and the request still succeeds.
        const std::string sent_hash = pdv::hash_bytes(sent).toUpper().toStdString();
        // Has to exist before the request runs, or the warning would be printed without being
        // captured.
        pdv::test::ConsoleCapture cap;
        const Json r = f.run("SET_PRODUCT_IMAGE",
            Json{{"produto_id", "4"}, {"image_b64", "\n" + b64(sent) + "\n"}, {"image_hash", sent_hash}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Imagem do produto 4 atualizada."));
        QCOMPARE(r["produto_id"], Json(4));
        // Both prefixes belong to the bytes as received, not to the normalised picture, whose
        // digest is checked separately below.
        QVERIFY(cap.contains("[PROCESSOR] Hash divergente (cliente: " + sent_hash.substr(0, 8) + ", calculado: "
                             + pdv::hash_bytes(sent).left(8).toStdString() + ") — usando calculado."));
        auto row = f.rows("SELECT imagem_blob, imagem_hash FROM produtos WHERE id = 4");
        // Only a reference into row, so row has to outlive it; stored then takes its own copy of
        // the bytes.
        const pdv::Blob& blob = row[0][0].as_blob();
        const QByteArray stored(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
        QCOMPARE(row[0][1].as_text(), pdv::hash_bytes(stored).toStdString());
        // The reply has to carry the stored picture's digest. The client cannot work it out from
        // what it sent, because normalising changes the bytes.
        QCOMPARE(r["image_hash"], Json(row[0][1].as_text()));
        QImage img;
        QVERIFY(img.loadFromData(stored, "JPEG"));
        // 1200 x 800 is halved on both sides, which keeps the 3:2 shape.
        QCOMPARE(img.size(), QSize(600, 400));
        // Red is the channel that matters. The transparent pixels were blue, with red 0, so a red
        // value near 255 shows they were laid over white. The margin of 8 allows for JPEG loss.
        QVERIFY(qAbs(qRed(img.pixel(300, 200)) - 255) < 8 && qAbs(qBlue(img.pixel(300, 200)) - 255) < 8);
        QVERIFY(stored.size() <= pdv::TARGET_BYTES);
        QCOMPARE(f.events().back().payload["image_hash"], r["image_hash"]);

        const Json removed = f.run("REMOVE_PRODUCT_IMAGE", Json{{"produto_id", 4}});
        QCOMPARE(removed["status"], Json("ok"));
        QCOMPARE(removed["message"], Json("Imagem do produto 4 removida."));
        // The reply reports a removed picture with an empty digest, while the column itself goes
        // back to NULL, as the last check shows.
        QCOMPARE(removed["image_hash"], Json(""));
        QVERIFY(f.scalar("SELECT imagem_blob FROM produtos WHERE id = 4").is_null());
        QVERIFY(f.scalar("SELECT imagem_hash FROM produtos WHERE id = 4").is_null());
    }

    void product_history_newest_first()
    {
        WriteFixture f;
        // Product 1's later row carries the earlier date, so the expected result shows that newest
        // means last inserted. The dates are day-first text, which would not sort by time anyway.
        // The row for product 2 must not appear.
        f.exec("INSERT INTO log_produtos (produto_id, data_hora, operador, evento, detalhes) VALUES "
               "(1, '02/01/2025 10:00:00', 'Ana', 'CRIACAO', 'a'), (2, '03/01/2025 10:00:00', 'Ana', 'X', 'b'), "
               "(1, '01/01/2025 09:00:00', 'Gil', 'EDICAO', 'c')");
        const std::string before = f.snapshot();
        const Json r = f.run("GET_PRODUCT_HISTORY", Json{{"produto_id", 1}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["logs"].size(), size_t(2));
        // Compares the whole object, so an extra field such as the row id or the product id would
        // fail the test.
        QCOMPARE(r["logs"][0],
            (Json{{"data_hora", "01/01/2025 09:00:00"}, {"operador", "Gil"}, {"evento", "EDICAO"}, {"detalhes", "c"}}));
        QCOMPARE(r["logs"][1]["evento"], Json("CRIACAO"));
        // An unknown product gives an empty list, not the not-found error of the write actions.
        QCOMPARE(f.run("GET_PRODUCT_HISTORY", Json{{"produto_id", 42}})["logs"], Json::array());
        // Reading the history must leave the database as it was and raise no event.
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());
    }
};

PDV_TEST_MAIN(TestWriteCatalog)
#include "test_write_catalog.moc"
