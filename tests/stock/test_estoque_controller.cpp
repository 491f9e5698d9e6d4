// The stock controller on the station's own database: product save with its change log, the
// checks before a save, list and search, deletion, categories, suppliers and pictures; and the
// picture provider's id handling and sizes.
#include "support/console_capture.h"
#include "support/test_support.h"

#include "database/connection.h"
#include "database/database.h"
#include "stock/estoque_controller.h"
#include "stock/image_provider.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <limits>

using namespace pdv;

namespace {

// Encodes a one-colour picture in memory. PNG is lossless and keeps the given width and height,
// which the size checks on stored pictures start from.
QByteArray png(const QSize& s, QColor c = Qt::darkBlue)
{
    QImage img(s, QImage::Format_RGB32);
    img.fill(c);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// The 54-byte header of a 24-bit BMP declaring `w` x `h`, with no pixels after it.
QByteArray bmp_header(qint32 w, qint32 h)
{
    QByteArray b;
    QDataStream d(&b, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, and BMP fields are little-endian. This
    // has to come before the first number is streamed.
    d.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down just the two letters. Streaming them with << would put a length in
    // front and shift every field after it.
    d.writeRawData("BM", 2);
    d << quint32(54 + 3 * w * h) << quint32(0) << quint32(54);
    d << quint32(40) << w << h << quint16(1) << quint16(24) << quint32(0) << quint32(0) << qint32(2835) << qint32(2835)
      << quint32(0) << quint32(0);
    return b;
}

// The JPEG counterpart of png(). The encoding is lossy, so its callers compare sizes or messages
// and not pixel colours.
QByteArray jpeg(const QSize& s)
{
    QImage img(s, QImage::Format_RGB32);
    img.fill(Qt::darkRed);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG");
    return out;
}

} // namespace

// Drives the controller by direct calls and reads the outcome twice: from the signals it emits,
// caught by spies, and from the database, through a separate connection. The controller answers
// within the call, so the checks follow at once without waiting for the event loop. init and
// cleanup run around each test function and each data row, so a row starts with a database of its
// own and can use fixed ids such as 1 or 7.
class TestEstoqueController : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Chosen anew in init(); the helpers below open whatever database it names at that moment.
    QString db_path;
    std::unique_ptr<EstoqueController> c;

    // Opens a new connection on each call, so a check reads what is in the database file and not
    // what the controller holds in memory.
    Connection conn() { return Connection(db_path.toStdString()); }
    Value scalar(const std::string& sql, const Params& p = {})
    {
        Connection k = conn();
        return k.scalar(sql, p);
    }
    void exec(const std::string& sql, const Params& p = {})
    {
        Connection k = conn();
        k.execute(sql, p);
        // The connection ends with this function, so the change is committed first. The controller
        // must find the row on its next query.
        k.commit();
    }
    // Puts the bytes in the temporary directory and returns the full path. The QFile is closed
    // when the function returns, so the caller gets the path of a fully written file.
    QString write_file(const QString& name, const QByteArray& bytes)
    {
        const QString p = dir.filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return p;
    }
    // Creates a product through the controller and returns its new id, or 0 when the save was
    // refused or did not emit produtoSalvo exactly once. Tests that need a product compare the
    // result with 0 or use it as the id.
    int novo(const QString& nome, const QString& codigo = QString(), double preco = 10, double custo = 8)
    {
        // A spy records only what is emitted after it is made, so it has to exist before the save.
        QSignalSpy salvo(c.get(), &EstoqueController::produtoSalvo);
        // The stock (3) sits between price and cost in this call. All three are numbers, so
        // swapped arguments would still compile.
        c->salvar_produto(nome, codigo, preco, 3, custo, 5, "UN", true, "PRODUTO", 1, 0);
        // The count is tested first, so that at(0) is not read from an empty spy.
        if (salvo.count() != 1 || !salvo.at(0).at(0).toBool())
            return 0;
        return salvo.at(0).at(1).toInt();
    }

private slots:
    void init()
    {
        // The directory is shared by the whole run, so the random number in the name is what
        // separates one test's database from the next.
        db_path = dir.filePath(QStringLiteral("loja-%1.db").arg(QRandomGenerator::global()->generate()));
        c = std::make_unique<EstoqueController>(db_path);
        // This name is what the change log stores as its operator; creation_logs_prices_and_margin
        // reads it back.
        c->set_operador_nome_fn([] { return QStringLiteral("Maria"); });
    }
    // Ends the controller of this test before init() builds the next one on another file.
    void cleanup() { c.reset(); }

    // Saves a product with a padded barcode, a stock of six decimals and a cost of zero, then
    // checks how each is normalised and what the log says.
    void creation_logs_prices_and_margin()
    {
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy lista(c.get(), &EstoqueController::listaProdutosAtualizada);
        c->salvar_produto("Café", "  789  ", 10, 2.123456, 0, 5, "UN", true, "PRODUTO", 1, 0);
        QCOMPARE(op.count(), 1);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Item cadastrado!"));
        QCOMPARE(lista.count(), 1); // the reload after the save
        // The spaces around the barcode are trimmed before it is stored.
        QCOMPARE(scalar("SELECT codigo_barras FROM produtos").as_text(), std::string("789"));
        // The stock is rounded to four decimals: 2.123456 becomes 2.1235.
        QCOMPARE(scalar("SELECT estoque FROM produtos").as_real(), 2.1235);
        // A margin over a cost of zero would divide by zero, so the log gives 0.0% in that case.
        QCOMPARE(scalar("SELECT detalhes FROM log_produtos").as_text(),
            std::string("Cadastrado com Preço: R$ 10.00, Custo: R$ 0.00, Margem: 0.0%"));
        QCOMPARE(scalar("SELECT operador FROM log_produtos").as_text(), std::string("Maria"));
        QCOMPARE(scalar("SELECT evento FROM log_produtos").as_text(), std::string("CRIADO"));
        // A blank barcode is stored as null, so two products without one can coexist.
        QVERIFY(novo("Sem código 1", "   ") > 0);
        QVERIFY(novo("Sem código 2", "") > 0);
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos WHERE codigo_barras IS NULL").as_int(), 2LL);
    }

    // Each row gives the stored price, cost and supplier, then the ones saved over them, then the
    // exact log text. The margin is measured on the cost: a price of 10 over a cost of 8 is (10 -
    // 8) / 8 = 25.0%.
    void update_log_clauses_data()
    {
        QTest::addColumn<double>("preco0");
        QTest::addColumn<double>("custo0");
        QTest::addColumn<int>("forn0"); // -1: stored null
        QTest::addColumn<double>("preco");
        QTest::addColumn<double>("custo");
        QTest::addColumn<int>("forn");
        QTest::addColumn<QString>("detalhes");
        // The text logged when no price, cost, margin or supplier change is worth naming, so an
        // update without loaded values still leaves an entry.
        const QString outros = QStringLiteral("Outros dados atualizados (nome, estoque, categoria...)");
        QTest::newRow("price up, margin follows")
            << 10.0 << 8.0 << 0 << 12.0 << 8.0 << 0 << "Preço: R$ 10.00 -> R$ 12.00 | Margem: 25.0% -> 50.0%";
        QTest::newRow("nothing priced changes") << 10.0 << 8.0 << 0 << 10.0 << 8.0 << 0 << outros;
        // The price moves by 0.0009 and the margin by about 0.01 point, both under their
        // thresholds, so the general text is expected.
        QTest::newRow("price change within 0.001") << 10.0 << 8.0 << 0 << 10.0009 << 8.0 << 0 << outros;
        // The old margin counts as 0.0% because the old cost is zero; the new one is (10 - 5) / 5
        // = 100.0%.
        QTest::newRow("cost from zero") << 10.0 << 0.0 << 0 << 10.0 << 5.0 << 0
                                        << "Custo: R$ 0.00 -> R$ 5.00 | Margem: 0.0% -> 100.0%";
        // The margin goes from 100.0% to 100.1%, a step of 0.1 point that gets no clause, while
        // the price step of 0.05 does.
        QTest::newRow("margin within 0.1 point")
            << 100.0 << 50.0 << 0 << 100.05 << 50.0 << 0 << "Preço: R$ 100.00 -> R$ 100.05";
        // No supplier stored as null, none chosen: no supplier change.
        QTest::newRow("supplier from null to none")
            << 10.0 << 8.0 << -1 << 10.0 << 8.0 << 0 << "Outros dados atualizados (nome, estoque, categoria...)";
        // Supplier 1 is inserted by the test itself. Id 0 means no supplier and is written as
        // "Nenhum".
        QTest::newRow("supplier named") << 10.0 << 8.0 << 0 << 10.0 << 8.0 << 1 << "Forn.: Nenhum -> Distribuidora";
        // Fixes the order of the clauses as price, cost, margin, supplier, joined by " | ". The
        // new margin is (20 - 10) / 10 = 100.0%.
        QTest::newRow("all clauses in order") << 10.0 << 8.0 << 0 << 20.0 << 10.0 << 1
                                              << "Preço: R$ 10.00 -> R$ 20.00 | Custo: R$ 8.00 -> R$ 10.00 | "
                                                 "Margem: 25.0% -> 100.0% | Forn.: Nenhum -> Distribuidora";
    }

    void update_log_clauses()
    {
        QFETCH(double, preco0);
        QFETCH(double, custo0);
        QFETCH(int, forn0);
        QFETCH(double, preco);
        QFETCH(double, custo);
        QFETCH(int, forn);
        QFETCH(QString, detalhes);
        exec("INSERT INTO fornecedores (id, nome_fantasia) VALUES (1, 'Distribuidora')");
        // The product goes in by SQL and not through the controller, so no creation entry is
        // logged. The log queries below can then find just the entry of the update.
        exec("INSERT INTO produtos (id, nome, preco, custo, fornecedor_id) VALUES (7, 'Item', ?, ?, ?)",
            {preco0, custo0, forn0 < 0 ? Value() : Value(forn0)});
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy salvo(c.get(), &EstoqueController::produtoSalvo);
        // The last argument is the product id. With 7 the save updates that row; left out, as in
        // novo(), it creates a product.
        c->salvar_produto("Item", "", preco, 1, custo, 5, "UN", true, "PRODUTO", 1, forn, 7);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Item atualizado!"));
        QCOMPARE(salvo.at(0).at(1).toInt(), 7);
        QCOMPARE(QString::fromStdString(scalar("SELECT detalhes FROM log_produtos WHERE produto_id = 7").as_text()),
            detalhes);
        QCOMPARE(scalar("SELECT evento FROM log_produtos").as_text(), std::string("ATUALIZADO"));
    }

    // A form that passes the values it loaded changes only the fields its user changed; a field
    // that another station changed since refuses the save with both values, and nothing is
    // written. Since the form loaded the product (price 5, no supplier), another station set the
    // price to 6 and the supplier.
    void update_with_the_loaded_values_data()
    {
        // The stored row has price 6, cost 0 and supplier 1, while the loaded values say price 5,
        // cost 0 and supplier 0. A field counts as changed by the user when the given value
        // differs from the loaded one, not from the stored one.
        QTest::addColumn<double>("preco");
        QTest::addColumn<double>("custo");
        QTest::addColumn<bool>("carregado");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("preco_salvo");
        QTest::addColumn<double>("custo_salvo");
        QTest::addColumn<QString>("log");
        // The price given, 5, equals the loaded 5, so the stored 6 stays. Only the cost is
        // written, and the logged margin uses the stored price: (6 - 3) / 3 = 100.0%.
        QTest::newRow("cost changed, the rest left to the other station")
            << 5.0 << 3.0 << true << "Item atualizado!" << 6.0 << 3.0
            << "Custo: R$ 0.00 -> R$ 3.00 | Margem: 0.0% -> 100.0%";
        // The given 7.50 differs from the loaded 5 and so does the stored 6, which makes it a
        // conflict. The message writes money with a decimal comma, while the log uses a point.
        QTest::newRow("price changed on both stations")
            << 7.5 << 0.0 << true
            << "Outra estação alterou este produto depois que você o abriu, e nada foi gravado. Preço de venda: "
               "agora R$ 6,00, no seu formulário R$ 7,50. Confira e salve de novo para manter os seus valores."
            << 6.0 << 0.0 << "";
        // With loaded values and no change by the user the save succeeds but logs nothing, unlike
        // a save without them, which logs its general text.
        QTest::newRow("nothing changed") << 5.0 << 0.0 << true << "Item atualizado!" << 6.0 << 0.0 << "";
        // With an empty map there is nothing to compare against, so the old price and the missing
        // supplier overwrite the other station's values. The margin becomes (5 - 3) / 3 = 66.7%.
        QTest::newRow("without the loaded values, every field as given")
            << 5.0 << 3.0 << false << "Item atualizado!" << 5.0 << 3.0
            << "Preço: R$ 6.00 -> R$ 5.00 | Custo: R$ 0.00 -> R$ 3.00 | Margem: 0.0% -> 66.7% | Forn.: "
               "Distribuidora -> Nenhum";
    }
    void update_with_the_loaded_values()
    {
        QFETCH(double, preco);
        QFETCH(double, custo);
        QFETCH(bool, carregado);
        QFETCH(QString, message);
        QFETCH(double, preco_salvo);
        QFETCH(double, custo_salvo);
        QFETCH(QString, log);
        exec("INSERT INTO fornecedores (id, nome_fantasia) VALUES (1, 'Distribuidora')");
        exec("INSERT INTO produtos (id, nome, preco, custo, estoque, estoque_minimo, fornecedor_id) "
             "VALUES (7, 'Item', 6, 0, 4, 5, 1)");
        // What the form read when it opened the product, before the other station's change. The
        // stock is not in this map; the call below passes 4, the stored count, both as the stock
        // and again after the id.
        const QVariantMap lido{{"nome", "Item"}, {"codigo_barras", ""}, {"preco", 5.0}, {"custo", 0.0},
            {"estoque_minimo", 5}, {"unidade", "UN"}, {"tipo", "PRODUTO"}, {"categoria_id", 1}, {"fornecedor_id", 0},
            {"ativo", true}};
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy salvo(c.get(), &EstoqueController::produtoSalvo);
        c->salvar_produto(
            "Item", "", preco, 4, custo, 5, "UN", true, "PRODUTO", 1, 0, 7, 4, carregado ? lido : QVariantMap());
        QCOMPARE(op.at(0).at(1).toString(), message);
        // A refused save still emits produtoSalvo, with id 0.
        QCOMPARE(salvo.at(0).at(1).toInt(), message == "Item atualizado!" ? 7 : 0);
        QCOMPARE(scalar("SELECT preco FROM produtos WHERE id = 7").as_real(), preco_salvo);
        QCOMPARE(scalar("SELECT custo FROM produtos WHERE id = 7").as_real(), custo_salvo);
        // The supplier was left alone in the form, so with the loaded values supplier 1 survives.
        // Without them the 0 given wins, whether it is stored as 0 or as null.
        QCOMPARE(
            scalar("SELECT COALESCE(fornecedor_id, 0) FROM produtos WHERE id = 7").as_int(), carregado ? 1LL : 0LL);
        // MAX over no rows gives null, which COALESCE turns into an empty text. The query
        // therefore yields a value even when nothing was logged.
        const QString detalhes = QString::fromStdString(
            scalar("SELECT COALESCE(MAX(detalhes), '') FROM log_produtos WHERE produto_id = 7").as_text());
        QCOMPARE(detalhes, log);
    }

    void refused_saves_write_nothing_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<double>("preco");
        QTest::addColumn<double>("custo");
        QTest::addColumn<double>("estoque");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("mensagem");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The padded code has to be trimmed before the lookup to match the "111" that the test
        // stores first.
        QTest::newRow("duplicate barcode")
            << "Outro"
            << " 111 " << 1.0 << 0.0 << 0.0 << 0 << "Já existe um item com este código de barras.";
        QTest::newRow("empty name") << "   "
                                    << "" << 1.0 << 0.0 << 0.0 << 0 << "Nome do produto é obrigatório.";
        QTest::newRow("negative price") << "X"
                                        << "" << -1.0 << 0.0 << 0.0 << 0 << "Preço não pode ser negativo.";
        // NaN compares false with everything, so a test for a negative number would let it
        // through; it has a message of its own.
        QTest::newRow("NaN cost") << "X"
                                  << "" << 1.0 << nan << 0.0 << 0 << "Custo inválido.";
        // Infinity is not negative either, so it too has to be caught apart from the sign check.
        QTest::newRow("infinite stock") << "X"
                                        << "" << 1.0 << 0.0 << inf << 0 << "Estoque inválido.";
        QTest::newRow("negative stock") << "X"
                                        << "" << 1.0 << 0.0 << -2.0 << 0 << "Estoque não pode ser negativo.";
        // In the other rows the id is 0, a new product. An id that matches no row is refused and
        // does not create a product.
        QTest::newRow("update of a missing id") << "X"
                                                << "" << 1.0 << 0.0 << 0.0 << 999 << "Produto 999 não encontrado.";
    }

    void refused_saves_write_nothing()
    {
        QFETCH(QString, nome);
        QFETCH(QString, codigo);
        QFETCH(double, preco);
        QFETCH(double, custo);
        QFETCH(double, estoque);
        QFETCH(int, id);
        QFETCH(QString, mensagem);
        // Holds the barcode that the duplicate row collides with. It is saved before the counts
        // are taken, so they already include it and its log entry.
        QVERIFY(novo("Primeiro", "111") > 0);
        const auto produtos = scalar("SELECT COUNT(*) FROM produtos").as_int();
        const auto logs = scalar("SELECT COUNT(*) FROM log_produtos").as_int();
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy salvo(c.get(), &EstoqueController::produtoSalvo);
        c->salvar_produto(nome, codigo, preco, estoque, custo, 5, "UN", true, "PRODUTO", 1, 0, id);
        QCOMPARE(op.count(), 1);
        QCOMPARE(op.at(0).at(0).toBool(), false);
        QCOMPARE(op.at(0).at(1).toString(), mensagem);
        // The refusal is reported on both signals, once each: the reason on operacaoConcluida and
        // an id of 0 on produtoSalvo.
        QCOMPARE(salvo.count(), 1);
        QCOMPARE(salvo.at(0).at(1).toInt(), 0);
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos").as_int(), produtos);
        QCOMPARE(scalar("SELECT COUNT(*) FROM log_produtos").as_int(), logs);
    }

    // Three products cover the cases: an active one with a category, an inactive one without a
    // barcode, and an active one whose category has no row.
    void search_and_order()
    {
        exec("INSERT INTO categorias (id, nome) VALUES (2, 'Bebidas')");
        exec("INSERT INTO produtos (nome, codigo_barras, preco, ativo, categoria_id) VALUES ('Zeta', '123', 1, 1, 2)");
        exec("INSERT INTO produtos (nome, codigo_barras, preco, ativo, categoria_id) VALUES ('Alfa', NULL, 1, 0, 1)");
        exec(
            "INSERT INTO produtos (nome, codigo_barras, preco, ativo, categoria_id) VALUES ('Beta_1', '456', 1, 1, 9)");
        QSignalSpy lista(c.get(), &EstoqueController::listaProdutosAtualizada);
        // Runs one search and returns the names in list order. Clearing the spy makes at(0) belong
        // to this search, and the marker text keeps a search that emitted no list from passing as
        // one that found nothing.
        auto nomes = [&](const QString& termo, int cat) {
            lista.clear();
            c->buscar_produtos(termo, cat);
            QStringList out;
            if (lista.count() != 1)
                return QStringList{"<sem lista>"};
            for (const QVariant& v : lista.at(0).at(0).toList())
                out << v.toMap().value("nome").toString();
            return out;
        };
        QCOMPARE(nomes("", 0), (QStringList{"Beta_1", "Zeta", "Alfa"})); // active first, then by name
        QCOMPARE(nomes("zet", 0), QStringList{"Zeta"});
        QCOMPARE(nomes("_", 0), QStringList{"Beta_1"}); // a literal underscore, not a wildcard
        // The percent sign is also taken literally. As a wildcard it would match all three
        // products.
        QCOMPARE(nomes("%", 0), QStringList{});
        QCOMPARE(nomes("45", 0), QStringList{"Beta_1"}); // part of a barcode
        // A category of 0 means no filter. Any other id filters, so the unknown 77 on the next
        // line finds nothing instead of falling back to the whole list.
        QCOMPARE(nomes("", 2), QStringList{"Zeta"});
        QCOMPARE(nomes("", 77), QStringList{});
        c->buscar_produtos("Beta", 0);
        const QVariantMap e = lista.last().at(0).toList().at(0).toMap();
        QCOMPARE(e.value("categoria_nome").toString(), QStringLiteral("Geral")); // category 9 does not exist
        // The list calls the barcode "codigo", while the column is codigo_barras.
        QCOMPARE(e.value("codigo").toString(), QStringLiteral("456"));
        QCOMPARE(e.value("unidade").toString(), QStringLiteral("UN"));
        QCOMPARE(e.value("ativo").toBool(), true);
        // Pins the number of fields in a list entry, so adding or dropping one has to be reflected
        // here.
        QCOMPARE(e.keys().size(), 14);
    }

    void deletion()
    {
        const int vendido = novo("Vendido");
        const int novo_id = novo("Nunca vendido");
        // One sale line is enough to count as sales history; no matching sale is inserted.
        exec("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES (1, ?, 1, 1, "
             "1)",
            {vendido});
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        // The spy was made after both products were created, so its entries 0, 1 and 2 are these
        // three deletions in order.
        c->excluir_produto(vendido);
        c->excluir_produto(novo_id);
        c->excluir_produto(novo_id);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Item inativado (possui histórico de vendas)."));
        QCOMPARE(op.at(1).at(1).toString(), QStringLiteral("Item excluído permanentemente."));
        QCOMPARE(op.at(2).at(0).toBool(), false); // nothing left to delete
        // A sold product is kept and switched to inactive, so its sale line still points to a row.
        QCOMPARE(scalar("SELECT ativo FROM produtos WHERE id = ?", {vendido}).as_int(), 0LL);
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos WHERE id = ?", {novo_id}).as_int(), 0LL);
        // One log entry is still found under the id after the product's own row is gone.
        QCOMPARE(scalar("SELECT COUNT(*) FROM log_produtos WHERE produto_id = ?", {novo_id}).as_int(), 1LL);
    }

    void categories_and_suppliers()
    {
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy cats(c.get(), &EstoqueController::listaCategoriasAtualizada);
        c->adicionar_categoria("");
        c->adicionar_categoria("Bebidas");
        c->adicionar_categoria("Bebidas");
        // Only an exact repeat counts as a duplicate. This name differs in case alone and is
        // accepted as another category.
        c->adicionar_categoria("bebidas");
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Nome vazio."));
        QCOMPARE(op.at(1).at(1).toString(), QStringLiteral("Categoria criada!"));
        QCOMPARE(op.at(2).at(1).toString(), QStringLiteral("Categoria já existe."));
        QCOMPARE(op.at(3).at(0).toBool(), true);
        QStringList nomes;
        for (const QVariant& v : cats.last().at(0).toList())
            nomes << v.toMap().value("nome").toString();
        // A plain byte order would put "Geral" before "bebidas", because capitals sort before
        // small letters.
        QCOMPARE(nomes, (QStringList{"Bebidas", "bebidas", "Geral"})); // folded for case, as people read them

        QSignalSpy forn(c.get(), &EstoqueController::fornecedorRapidoCriado);
        QSignalSpy lista(c.get(), &EstoqueController::listaFornecedoresAtualizada);
        // A name of blanks is empty once trimmed and is refused. The second call shows the same
        // trimming, storing "Atacado Sul".
        c->salvar_fornecedor_rapido("  ", "", "");
        c->salvar_fornecedor_rapido("  Atacado Sul ", "", "5199");
        QCOMPARE(forn.at(0).at(1).toString(), QStringLiteral("Nome é obrigatório."));
        QCOMPARE(forn.at(1).at(1).toString(), QStringLiteral("Fornecedor criado!"));
        QCOMPARE(forn.at(1).at(3).toString(), QStringLiteral("Atacado Sul"));
        QCOMPARE(lista.count(), 1); // the list comes before the confirmation
        // An empty cnpj is stored as null, not as an empty text.
        QVERIFY(scalar("SELECT cnpj FROM fornecedores").is_null());
    }

    void pictures()
    {
        const int id = novo("Com foto");
        // 1200 x 800 is larger than the stored size. Scaled to fit with its proportions kept, it
        // becomes 600 x 400.
        const QString arquivo = write_file("foto.png", png(QSize(1200, 800)));
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QVERIFY(c->set_imagem_produto(id, QUrl::fromLocalFile(arquivo).toString()));
        const QString hash = c->obter_hash_imagem(id);
        const auto bytes = c->obter_imagem_bytes(id);
        QVERIFY(bytes.has_value());
        // The digest is taken over the bytes as stored, after scaling, and not over the file that
        // was chosen.
        QCOMPARE(hash, QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()));
        QImage back;
        QVERIFY(back.loadFromData(*bytes));
        QCOMPARE(back.size(), QSize(600, 400));
        // The plain path stores the same picture.
        QVERIFY(c->set_imagem_produto(id, arquivo));
        QCOMPARE(c->obter_hash_imagem(id), hash);

        QVERIFY(c->remover_imagem_produto(id));
        QCOMPARE(c->obter_hash_imagem(id), QString());
        QVERIFY(!c->obter_imagem_bytes(id).has_value());
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Imagem removida!"));
    }

    // Each kind has a single reason for refusal, so the message shows which check answered.
    void refused_pictures_data()
    {
        // 0 text, 1 huge file, 2 huge dimensions, 3 missing product, 4 no id, 5 a header declaring 90 MP
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("not a picture") << 0 << "Não foi possível ler a imagem selecionada.";
        QTest::newRow("file over 50 MB") << 1 << "A imagem selecionada é muito grande (máximo de 50 MB).";
        // 13000 x 10 is just 130,000 pixels, far fewer than the 48 million accepted in
        // phone_photo_is_scaled_down. It is the long side that gets this one refused.
        QTest::newRow("too many pixels") << 2 << "A imagem selecionada é muito grande (13000 x 10 pixels).";
        QTest::newRow("no such product") << 3 << "Produto 4242 não encontrado.";
        QTest::newRow("id 0") << 4 << "Parâmetros inválidos.";
        // The file is a bare header of 54 bytes declaring 90 million pixels. The message can quote
        // that size only if it is read from the header and judged before any pixels are decoded.
        QTest::newRow("declared beyond the decoding budget")
            << 5 << "A imagem selecionada é muito grande (10000 x 9000 pixels).";
    }

    void refused_pictures()
    {
        QFETCH(int, kind);
        QFETCH(QString, mensagem);
        int id = novo("Alvo");
        QString path;
        if (kind == 0)
            path = write_file("texto.png", "isto não é uma imagem");
        else if (kind == 1)
            path = write_file("grande.jpg", jpeg(QSize(8, 8)) + QByteArray(51 * 1024 * 1024, '\0'));
        else if (kind == 2)
            path = write_file("largo.png", png(QSize(13000, 10)));
        else if (kind == 5)
            path = write_file("enorme.bmp", bmp_header(10000, 9000));
        else
            path = write_file("ok.png", png(QSize(10, 10)));
        // Kinds 3 and 4 keep the good picture written above and change only the id.
        if (kind == 3)
            id = 4242;
        if (kind == 4)
            id = 0;
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QVERIFY(!c->set_imagem_produto(id, path));
        QCOMPARE(op.count(), 1);
        QCOMPARE(op.at(0).at(1).toString(), mensagem);
        // Checked over the whole table, so a picture stored under another product would show as
        // well.
        QCOMPARE(scalar("SELECT COUNT(*) FROM produtos WHERE imagem_blob IS NOT NULL").as_int(), 0LL);
    }

    // A phone's 48 MP photo is scaled down to the stored size, not refused.
    void phone_photo_is_scaled_down()
    {
        const int id = novo("Foto do celular");
        QImage foto(8000, 6000, QImage::Format_RGB32);
        {
            // The painter has its own block because it must end before the picture is saved and
            // released.
            QPainter p(&foto);
            QLinearGradient g(0, 0, 8000, 6000);
            g.setColorAt(0, Qt::darkGreen);
            g.setColorAt(1, Qt::yellow);
            p.fillRect(foto.rect(), g);
        }
        const QString path = dir.filePath("celular.jpg");
        QVERIFY(foto.save(path, "JPEG", 95));
        // 8000 x 6000 at four bytes a pixel is 192 MB. It is released here, before the controller
        // loads its own copy from the file.
        foto = QImage();
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        QVERIFY2(c->set_imagem_produto(id, path), qPrintable(op.isEmpty() ? QString() : op.last().at(1).toString()));
        QImage back;
        QVERIFY(back.loadFromData(*c->obter_imagem_bytes(id)));
        // 8000 x 6000 has the proportion 4:3, and so has 600 x 450.
        QCOMPARE(back.size(), QSize(600, 450));
    }

    void history_newest_first()
    {
        const int id = novo("Hist", "", 10, 8);
        // The same product with the price changed from 10 to 12, so the log holds a creation and
        // then an update. They are written back to back, and the order must hold even when both
        // fall in the same second.
        c->salvar_produto("Hist", "", 12, 3, 8, 5, "UN", true, "PRODUTO", 1, 0, id);
        QSignalSpy h(c.get(), &EstoqueController::historicoProdutoEncontrado);
        c->buscar_historico_produto(id);
        const QVariantList l = h.at(0).at(0).toList();
        QCOMPARE(l.size(), 2);
        QCOMPARE(l.at(0).toMap().value("evento").toString(), QStringLiteral("ATUALIZADO"));
        QCOMPARE(l.at(1).toMap().value("evento").toString(), QStringLiteral("CRIADO"));
    }

    // The id is what follows the provider's name in an image address. Rows vary its form, the
    // stored size and the size asked for, and state the picture returned and the line logged.
    void provider_ids_and_sizes_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("stored"); // empty: no picture
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("returned");
        QTest::addColumn<QString>("log");
        // The picture is smaller than the box asked for and comes back as it is; it is not
        // enlarged.
        QTest::newRow("plain id") << "1" << QSize(300, 300) << QSize(400, 400) << QSize(300, 300) << "";
        // What follows "?" or "&" is cut off before the id is read. The screen puts the digest
        // there so that a changed picture gets a new address.
        QTest::newRow("id with digest") << "1?hash=abc" << QSize(300, 300) << QSize(-1, -1) << QSize(300, 300) << "";
        QTest::newRow("id with &") << "1&x=2" << QSize(300, 300) << QSize(-1, -1) << QSize(300, 300) << "";
        // Fits inside the box with its proportions kept: 600 x 300 into 200 x 200 gives 200 x 100.
        QTest::newRow("scaled to fit") << "1" << QSize(600, 300) << QSize(200, 200) << QSize(200, 100) << "";
        QTest::newRow("wider than asked") << "1" << QSize(800, 100) << QSize(400, 400) << QSize(400, 50) << "";
        QTest::newRow("zero width asks nothing") << "1" << QSize(600, 300) << QSize(0, 100) << QSize(600, 300) << "";
        QTest::newRow("no picture") << "1" << QSize() << QSize(-1, -1) << QSize() << "";
        // -3 is a valid number, so nothing is logged; it simply yields no picture. The log line is
        // for ids that are not numbers.
        QTest::newRow("negative id") << "-3" << QSize(300, 300) << QSize(-1, -1) << QSize() << "";
        QTest::newRow("text id") << "abc" << QSize(300, 300) << QSize(-1, -1) << QSize()
                                 << "[IMAGE_PROVIDER] ID inválido: 'abc'";
        QTest::newRow("empty id") << "" << QSize(300, 300) << QSize(-1, -1) << QSize()
                                  << "[IMAGE_PROVIDER] ID inválido: ''";
        // The message quotes the whole id as received, query included.
        QTest::newRow("query only") << "?hash=1" << QSize(300, 300) << QSize(-1, -1) << QSize()
                                    << "[IMAGE_PROVIDER] ID inválido: '?hash=1'";
    }

    void provider_ids_and_sizes()
    {
        QFETCH(QString, id);
        QFETCH(QSize, stored);
        QFETCH(QSize, requested);
        QFETCH(QSize, returned);
        QFETCH(QString, log);
        exec("INSERT INTO produtos (id, nome, preco) VALUES (1, 'P', 1)");
        if (stored.isValid()) {
            const QByteArray b = jpeg(stored);
            // The digest 'h' does not belong to these bytes. The provider returns the picture all
            // the same.
            exec("UPDATE produtos SET imagem_blob = ?, imagem_hash = 'h' WHERE id = 1", {Blob(b.begin(), b.end())});
        }
        ProductImageProvider provider;
        provider.set_controller(c.get());
        test::ConsoleCapture cap;
        // A value the provider would not produce, so an output size left unset fails the check
        // below.
        QSize size(-5, -5);
        const QImage img = provider.requestImage(id, &size, requested);
        // A null QImage reports 0 x 0, while an empty QSize is -1 x -1, so the expected value is
        // converted.
        QCOMPARE(img.size(), returned.isValid() ? returned : QSize(0, 0));
        // The output parameter carries the size of the stored picture, not of the scaled one
        // returned.
        QCOMPARE(size, returned.isValid() ? stored : QSize(0, 0));
        const auto lines = cap.lines();
        if (log.isEmpty())
            QVERIFY(lines.empty());
        else
            QCOMPARE(QString::fromStdString(lines.at(0)), log);
    }

    void provider_without_controller()
    {
        // set_controller is left out here. The request must log the reason and return a null
        // picture.
        ProductImageProvider provider;
        test::ConsoleCapture cap;
        QSize size;
        QVERIFY(provider.requestImage("1", &size, QSize()).isNull());
        QCOMPARE(cap.lines().at(0), std::string("[IMAGE_PROVIDER] Controller não injetado."));
    }
};

PDV_TEST_MAIN(TestEstoqueController)
#include "test_estoque_controller.moc"
