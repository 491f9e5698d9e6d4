// The stock controller of a terminal against a real principal station (station server and
// request processor on a temporary database, loopback only): save, update, delete, pictures,
// categories; the rows written are compared with those of the local path.
#include "support/server_test_support.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "network/network_client.h"
#include "stock/estoque_controller.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace pdv;
using namespace std::chrono_literals;

// Drives one stock controller in terminal mode against a principal station that runs in the same
// process. A call goes from the controller through the network client to the server, which writes
// the station's database; the tests then read that database from outside and compare it with what
// the controller signalled. Station, client and controller are built once and shared, so rows left
// by one slot are still there for the next. Saving, deleting and category calls answer later
// through signals, so a test waits on a signal spy before it looks at the result.
class TestEstoqueTerminal : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ShopDb> principal;
    SessionManager* registry = nullptr;
    std::unique_ptr<NetworkServer> server;
    std::unique_ptr<NetworkClient> client;
    // Keeps the raw pointer of the client above (set_network_client). Members are destroyed in
    // reverse order, so the controller would go before the client even without the explicit resets
    // in cleanupTestCase.
    std::unique_ptr<EstoqueController> terminal;
    QTemporaryDir dir;

    // Opens a new connection for each call, apart from the ones the server uses, so a check sees
    // what has been committed to the station's file.
    Value scalar(const std::string& sql, const Params& p = {})
    {
        Connection k(principal->path());
        return k.scalar(sql, p);
    }
    // The blocking way to ask the station, with a limit of 5 seconds. The login uses it because
    // its result is needed before the first test may start.
    Json request(const std::string& action, const Json& payload)
    {
        return terminal->_network_request_sync(action, payload, 5.0);
    }

private slots:
    void initTestCase()
    {
        principal = std::make_unique<test::ShopDb>();
        // The LOGIN request at the end of this method signs in as this user, so the row has to
        // exist before it.
        principal->add_user("ana", "1234", "Ana Terminal", "ADMIN", Value("*"));
        registry = new SessionManager();
        // Port 0 lets the system pick a free port, so the test does not collide with a running
        // station. The real number is read back through server->port() for the client.
        server = std::make_unique<NetworkServer>(principal->path(), 0, registry, test::loopback_options());
        server->start();

        NetworkClientOptions o;
        o.udp_port = server->udp_port();
        o.udp_bind_host = "127.0.0.1";
        o.token = test::kTestToken;
        // Fixed loopback addresses take the place of a look-up, so the result does not depend on
        // the network cards of the machine.
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        client = std::make_unique<NetworkClient>(o);
        client->terminal_id = "CAIXA-TESTE";
        client->set_server("127.0.0.1", server->port());

        auto s = open_main_settings();
        // Terminal mode comes from the settings store, not from a call on the controller. It is
        // written and synced before the controller is built, and the _is_terminal() check confirms
        // that it was picked up.
        s->setValue("modo_operacao", "TERMINAL");
        s->sync();
        // The terminal has a database file of its own, separate from the station's. The categories
        // test relies on this to show where a row was stored.
        terminal = std::make_unique<EstoqueController>(dir.filePath("terminal.db"));
        terminal->set_network_client(client.get());
        QVERIFY(terminal->_is_terminal());
        const Json login = request("LOGIN", Json{{"usuario", "ana"}, {"senha", "1234"}});
        // Qt Test skips the test slots when initTestCase fails, so a refused login is reported
        // once, with the station's reply as its text.
        QVERIFY2(login.value("status", std::string()) == "ok", json_dump(login).c_str());
    }

    void cleanupTestCase()
    {
        client->disconnect(); // pending replies are answered while their controller lives
        // The controller holds the client's raw pointer, so it goes before the client; the server
        // stops last, when no client is left to talk to it.
        terminal.reset();
        client.reset();
        server->stop();
        server.reset();
    }

    void save_update_delete()
    {
        // Arguments read from the spies: operacaoConcluida has its message at index 1,
        // produtoSalvo has the success flag and then the product id, and listaProdutosAtualizada
        // has the list of product maps.
        QSignalSpy op(terminal.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy salvo(terminal.get(), &EstoqueController::produtoSalvo);
        QSignalSpy lista(terminal.get(), &EstoqueController::listaProdutosAtualizada);
        // No product id is passed, so this creates a product and the id comes back in the signal.
        // The barcode has spaces around it on purpose: the row must hold 7891 without them.
        terminal->salvar_produto("Feijão", " 7891 ", 9.9, 2.5, 6, 3, "KG", true, "PRODUTO", 1, 0);
        QTRY_COMPARE(salvo.count(), 1);
        QVERIFY(salvo.at(0).at(0).toBool());
        const int id = salvo.at(0).at(1).toInt();
        QVERIFY(id > 0);
        QCOMPARE(scalar("SELECT codigo_barras FROM produtos WHERE id = ?", {id}).as_text(), std::string("7891"));
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 2.5); // real stock kept
        QCOMPARE(scalar("SELECT unidade FROM produtos WHERE id = ?", {id}).as_text(), std::string("KG"));
        // The reload after the save brings the principal station's list, with the new product.
        QTRY_VERIFY(!lista.isEmpty());
        // The list may hold other products too, so the new one is looked for by id and not by
        // position.
        bool found = false;
        for (const QVariant& v : lista.last().at(0).toList())
            found = found || v.toMap().value("id").toInt() == id;
        QVERIFY(found);
        QCOMPARE(
            lista.last().at(0).toList().at(0).toMap().value("categoria_nome").toString(), QString::fromUtf8("\u2014"));

        // The id as last argument turns the same call into an update, and the signal must return
        // that id. Without a loaded stock after it, the count is stored as given: 2.5 becomes
        // 4.25.
        terminal->salvar_produto("Feijão Preto", "7891", 11, 4.25, 6, 3, "KG", true, "PRODUTO", 1, 0, id);
        QTRY_COMPARE(salvo.count(), 2);
        QCOMPARE(salvo.at(1).at(1).toInt(), id);
        QCOMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 11.0);
        QCOMPARE(scalar("SELECT nome FROM produtos WHERE id = ?", {id}).as_text(), std::string("Feijão Preto"));
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 4.25);

        // Sold down to 3 since the form loaded 4.25: a save keeps the sale, a changed count adds
        // only the user's difference.
        {
            // Plays a sale made at the station while the form is open. The commit makes it visible
            // to the server's own connection, and the block closes this one before the save.
            Connection k(principal->path());
            k.execute("UPDATE produtos SET estoque = 3 WHERE id = ?", {id});
            k.commit();
        }
        // The last argument is the stock the form had loaded. Count and loaded stock are both
        // 4.25, so the difference is 0 and the stock stays 3 + 0 = 3, while the new price is still
        // written.
        terminal->salvar_produto("Feijão Preto", "7891", 11.5, 4.25, 6, 3, "KG", true, "PRODUTO", 1, 0, id, 4.25);
        QTRY_COMPARE(salvo.count(), 3);
        QCOMPARE(scalar("SELECT preco FROM produtos WHERE id = ?", {id}).as_real(), 11.5);
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 3.0);
        // The count was raised from 4.25 to 5.25, a difference of 1, which is added to the current
        // stock: 3 + 1 = 4, not 5.25.
        terminal->salvar_produto("Feijão Preto", "7891", 11.5, 5.25, 6, 3, "KG", true, "PRODUTO", 1, 0, id, 4.25);
        QTRY_COMPARE(salvo.count(), 4);
        QCOMPARE(scalar("SELECT estoque FROM produtos WHERE id = ?", {id}).as_real(), 4.0);

        // A barcode another product holds: the stock screen's message, not the database's.
        terminal->salvar_produto("Outro", "7891", 1, 0, 0, 0, "UN", true, "PRODUTO", 1, 0);
        // A refused save emits produtoSalvo as well, with false as its flag, so waiting on the
        // count works for both outcomes.
        QTRY_COMPARE(salvo.count(), 5);
        QVERIFY(!salvo.at(4).at(0).toBool());
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Já existe um item com este código de barras."));
        // A new product saved inactive is stored inactive; without a category it has none.
        terminal->salvar_produto("Guardado", "", 1, 0, 0, 0, "UN", false, "PRODUTO", 0, 0);
        QTRY_COMPARE(salvo.count(), 6);
        const int guardado = salvo.at(5).at(1).toInt();
        QCOMPARE(scalar("SELECT ativo FROM produtos WHERE id = ?", {guardado}).as_int(), 0LL);
        // Category 0 in the call reaches the table as NULL, not as the number 0.
        QVERIFY(scalar("SELECT categoria_id FROM produtos WHERE id = ?", {guardado}).is_null());
        // Restarts the count, so the next save is found at index 0. The op spy is not cleared
        // here, which is why its message is read with last().
        salvo.clear();

        // Refusals of the principal station arrive with its message and id 0.
        terminal->salvar_produto("Fantasma", "", 1, 0, 0, 0, "UN", true, "PRODUTO", 1, 0, 99999);
        QTRY_COMPARE(salvo.count(), 1);
        QVERIFY(!salvo.at(0).at(0).toBool());
        QCOMPARE(salvo.at(0).at(1).toInt(), 0);
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Produto 99999 não encontrado."));

        op.clear();
        // Deleting this product keeps its row and sets ativo to 0. That is why the message speaks
        // of deactivating and the query after it still finds the id.
        terminal->excluir_produto(id);
        QTRY_COMPARE(op.count(), 1);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Produto %1 desativado.").arg(id));
        QCOMPARE(scalar("SELECT ativo FROM produtos WHERE id = ?", {id}).as_int(), 0LL);
    }

    void pictures()
    {
        Connection k(principal->path());
        k.execute("INSERT INTO produtos (nome, preco) VALUES ('Com foto', 5)");
        k.commit();
        // Read before close(), because the last insert id belongs to the connection that made the
        // insert.
        const int id = static_cast<int>(k.last_insert_id());
        k.close();
        QImage img(800, 400, QImage::Format_ARGB32);
        img.fill(QColor(10, 120, 10, 128));
        const QString arquivo = dir.filePath("foto.png");
        QVERIFY(img.save(arquivo));

        QSignalSpy op(terminal.get(), &EstoqueController::operacaoConcluida);
        // The picture calls return their result directly, and the message is already in the spy
        // when they return, so nothing has to be waited for here.
        QVERIFY(terminal->set_imagem_produto(id, arquivo));
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Imagem salva!"));
        const QString hash = terminal->obter_hash_imagem(id);
        // The digest is a SHA-256 in hexadecimal: 32 bytes give 64 characters.
        QCOMPARE(hash.size(), 64);
        QCOMPARE(QString::fromStdString(scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {id}).as_text()), hash);
        const auto bytes = terminal->obter_imagem_bytes(id);
        QVERIFY(bytes.has_value());
        QImage back;
        QVERIFY(back.loadFromData(*bytes));
        // The picture sent was 800 x 400 and the longer side is limited to 600. The factor is 600
        // / 800 = 0.75, so the height becomes 400 x 0.75 = 300.
        QCOMPARE(back.size(), QSize(600, 300));

        QVERIFY(!terminal->set_imagem_produto(424242, arquivo)); // no such product: refused
        QVERIFY(terminal->remover_imagem_produto(id));
        QCOMPARE(op.last().at(1).toString(), QStringLiteral("Imagem do produto %1 removida.").arg(id));
        QVERIFY(scalar("SELECT imagem_blob FROM produtos WHERE id = ?", {id}).is_null());
        // Without a picture the digest is an empty string and the bytes are an empty optional;
        // neither counts as an error, and the product row itself remains.
        QCOMPARE(terminal->obter_hash_imagem(id), QString());
        QVERIFY(!terminal->obter_imagem_bytes(id).has_value());
    }

    void categories_from_the_principal_station()
    {
        QSignalSpy op(terminal.get(), &EstoqueController::operacaoConcluida);
        QSignalSpy cats(terminal.get(), &EstoqueController::listaCategoriasAtualizada);
        terminal->adicionar_categoria("Limpeza");
        QTRY_COMPARE(op.count(), 1);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Categoria criada!"));
        QCOMPARE(scalar("SELECT COUNT(*) FROM categorias WHERE nome = 'Limpeza'").as_int(), 1LL);
        // The refreshed list has a signal of its own, separate from the message, so it is waited
        // for separately.
        QTRY_VERIFY(!cats.isEmpty());
        QStringList nomes;
        for (const QVariant& v : cats.last().at(0).toList())
            nomes << v.toMap().value("nome").toString();
        // The whole list is compared, so the station may hold no category besides Geral before
        // this slot. A slot placed earlier that adds one would have to change this expectation.
        QCOMPARE(nomes, (QStringList{"Geral", "Limpeza"}));
        terminal->adicionar_categoria("Limpeza");
        QTRY_COMPARE(op.count(), 2);
        QCOMPARE(op.at(1).at(1).toString(), QStringLiteral("Categoria já existe."));
        // The terminal's own file holds no such category.
        Connection local(dir.filePath("terminal.db").toStdString());
        QCOMPARE(local.scalar("SELECT COUNT(*) FROM categorias WHERE nome = 'Limpeza'").as_int(), 0LL);
    }

    void exports_read_the_principal_station()
    {
        Connection k(principal->path());
        k.execute("INSERT INTO produtos (nome, preco, categoria_id) VALUES ('Só na principal', 7.5, 1)");
        k.commit();
        k.close();
        QSignalSpy op(terminal.get(), &EstoqueController::operacaoConcluida);
        const QString out = dir.filePath("tabela.png");
        // The export reports through operacaoConcluida after the work is done. Drawing the table
        // can be slow, hence 20 seconds in place of the usual 5.
        terminal->exportar_tabela_precos(QUrl::fromLocalFile(out).toString(), QVariantMap{});
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Imagem salva!"));
        // Text inside a picture cannot be compared, so the export rows are fetched directly. In
        // each row index 0 is the product name and index 1 the category name.
        const QVariantList rows = terminal->_buscar_dados_para_exportacao(QVariantMap{});
        // Stays empty when the product is not among the rows, so the comparison at the end checks
        // both that the row is there and that its category has been resolved.
        QString categoria;
        for (const QVariant& r : rows)
            if (r.toList().value(0).toString() == QStringLiteral("Só na principal"))
                categoria = r.toList().value(1).toString();
        QCOMPARE(categoria, QStringLiteral("Geral")); // the name from the principal station's categories
    }

    void sync_request_times_out_without_a_reply()
    {
        // A client that never reaches a station: the request waits offline and the call ends at
        // the time-out, without an event loop.
        NetworkClientOptions o;
        o.udp_bind_host = "127.0.0.1";
        o.local_ip = [] { return std::string("127.0.0.1"); };
        o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
        NetworkClient mudo(o);
        // Declared after the client, so it is destroyed first and does not outlive the pointer it
        // holds.
        EstoqueController c(dir.filePath("mudo.db"));
        c.set_network_client(&mudo);
        QElapsedTimer t;
        t.start();
        const Json r = c._network_request_sync("GET_PRODUCT_IMAGE", Json{{"produto_id", 1}}, 0.5);
        // The limit asked for is 0.5 seconds. The bound of 3 seconds leaves room for a slow
        // machine and still catches a call that waits on without end.
        QVERIFY(t.elapsed() < 3000);
        // A time-out comes back as an ordinary reply with status "error", so callers handle it
        // like a refusal by the station.
        QVERIFY(r.value("status", std::string()) == "error");
    }
};

PDV_TEST_MAIN(TestEstoqueTerminal)
#include "test_estoque_terminal.moc"
