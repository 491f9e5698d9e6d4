// The station's own sale through the controller, on a fixture database: rows, stock to 4
// decimals, store credit and debt with their ledger rows, the signal order, and bad input that
// writes nothing and keeps the cart.
#include "support/test_support.h"

#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/pdv_controller.h"
#include "sales/sale_check.h"

using namespace pdv;

namespace {

// One cart line, with the keys finalizar_venda() reads. Tests for bad input take a valid line from
// here and overwrite a single key.
QVariantMap linha(long long id, double qtd, double valor, const QString& nome)
{
    return {{"id", id}, {"qtd", qtd}, {"valor", valor}, {"nome", nome}, {"unidade", "UN"}};
}

// A zero fee leaves the key out altogether, so most payments here also exercise a payment map
// without taxa_adicional.
QVariantMap pagamento(const QString& tipo, double valor, double taxa = 0)
{
    QVariantMap m{{"tipo", tipo}, {"valor", valor}};
    if (taxa != 0)
        m.insert("taxa_adicional", taxa);
    return m;
}

// A fresh database file per test with a known operator, products and customer, and a controller on
// it whose signals are written down in order.
struct Fixture {
    QString path;
    std::unique_ptr<PdvController> pdv;
    // Signals in the order they arrive. The handlers connected in the constructor write here
    // through this, so a Fixture must stay where it was built.
    QStringList ordem;

    explicit Fixture(const QString& nome, bool caixa_aberto = true)
    {
        path = pdv::test::sandbox_root() + "/" + nome + ".db";
        // A file left by an earlier run would keep its rows, and the tests count on empty tables
        // and on the first sale getting number 1.
        QFile::remove(path);
        {
            // Constructing Database creates the tables that the inserts below need; the scope ends
            // it before the plain connection starts writing.
            Database db(path);
        }
        Connection c(path.toStdString());
        c.execute(
            "INSERT INTO usuarios (id, nome, usuario, senha, funcao, ativo) VALUES (5, 'Rita Caixa', 'rita', 'x', "
            "'OPERADOR', 1)");
        c.execute(
            "INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (10, 'Arroz', '7891', 3.99, 10)");
        c.execute(
            "INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (11, 'Queijo', '7892', 2.99, 10)");
        // Product 12 exists but has ativo 0, for the case where a known product may not be sold.
        c.execute(
            "INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, ativo) VALUES (12, 'Velho', '7893', 1, "
            "5, 0)");
        c.execute("INSERT INTO clientes (id, nome, cpf, saldo) VALUES (7, 'Joana', '111', 100.0)");
        // Cash control is on by default, so without this row a sale is refused before anything
        // else in it can be tested.
        if (caixa_aberto)
            c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (0, 'ABERTO', "
                      "'2026-03-07 08:00:00')");
        // Committed and closed before the controller is built, so that it finds the rows and meets
        // no open transaction on the file.
        c.commit();
        c.close();
        pdv = std::make_unique<PdvController>(path);
        // A fixed clock makes the stored sale time and the due date in the ledger exact values.
        pdv->relogio = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 59)); };
        QObject::connect(pdv.get(), &PdvController::cupomGerado, [this](const QString&) { ordem << "cupomGerado"; });
        QObject::connect(
            pdv.get(), &PdvController::cupomDadosGerados, [this](const QVariantMap&) { ordem << "cupomDadosGerados"; });
        QObject::connect(pdv.get(), &PdvController::carrinhoDeveLimpar, [this] { ordem << "carrinhoDeveLimpar"; });
        // The flag prints as 1 or 0, so a success reads "vendaFinalizada:1:Venda 1 realizada!".
        QObject::connect(pdv.get(), &PdvController::vendaFinalizada,
            [this](bool ok, const QString& m) { ordem << QString("vendaFinalizada:%1:%2").arg(ok).arg(m); });
    }
    // Each query opens its own connection, so it sees what the controller has committed and not
    // what is still pending in a transaction.
    Value scalar(const std::string& sql)
    {
        Connection c(path.toStdString());
        return c.scalar(sql);
    }
    long long count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
};

} // namespace

class TestLocalSale : public QObject {
    Q_OBJECT

private slots:
    // Starts from empty settings, so the tests meet the defaults: cash control on and the standard
    // shop name.
    void initTestCase()
    {
        auto s = open_main_settings();
        s->clear();
        s->sync();
    }

    // With cash control on (the default) a sale needs an open cash session; off, it does not.
    void cash_control_needs_an_open_session_data()
    {
        // An empty text stands for a missing key, not for an empty value: the test then removes
        // modo_caixa_ativo to reach the default.
        QTest::addColumn<QString>("controle");
        QTest::addColumn<bool>("aberto");
        QTest::addColumn<bool>("vende");
        QTest::newRow("on, till closed") << "true" << false << false;
        QTest::newRow("default, till closed") << "" << false << false;
        QTest::newRow("on, till open") << "true" << true << true;
        QTest::newRow("off, till closed") << "false" << false << true;
    }
    void cash_control_needs_an_open_session()
    {
        QFETCH(QString, controle);
        QFETCH(bool, aberto);
        QFETCH(bool, vende);
        auto s = open_main_settings();
        if (controle.isEmpty())
            s->remove("modo_caixa_ativo");
        else
            s->setValue("modo_caixa_ativo", controle);
        // Written out before the controller exists, so that a reader with its own settings object
        // gets this row's value.
        s->sync();
        Fixture f("controle", aberto);
        // 5.00 is paid for 3.99, so overpaying in cash must not be a reason to refuse.
        f.pdv->finalizar_venda({linha(10, 1, 3.99, "Arroz")}, 3.99, 0, {pagamento("Dinheiro", 5.0)}, 0, 5);
        // Removed before the checks, because a failing QCOMPARE returns at once and would leave
        // the setting behind for the tests that follow.
        s->remove("modo_caixa_ativo");
        QCOMPARE(f.ordem.last(), vende ? QString("vendaFinalizada:1:Venda 1 realizada!")
                                       : QString("vendaFinalizada:0:Abra o caixa antes de vender."));
        QCOMPARE(f.count("vendas"), vende ? 1LL : 0LL);
    }

    // Every payment type at once: cash, card, instalments with a fee, store credit.
    void books_every_payment_type()
    {
        Fixture f("todas");
        QSignalSpy cupom(f.pdv.get(), &PdvController::cupomGerado);
        QSignalSpy dados(f.pdv.get(), &PdvController::cupomDadosGerados);
        const QVariantList itens{linha(10, 2.5, 3.99, "Arroz"), linha(11, 0.333, 2.99, "Queijo")};
        const double subtotal = 2.5 * 3.99 + 0.333 * 2.99; // 10.9707
        // The amounts add up to 2 + 1 + 5 + 2.4707 = 10.4707, which is the subtotal less the 0.5
        // discount to 4 decimals. The 1.5 fee comes on top and does not help to cover the sale.
        const QVariantList pags{pagamento("Dinheiro", 2.0), pagamento("Cartão de Débito", 1.0),
            pagamento(kCrediario, 5.0, 1.5), pagamento(kCreditoLoja, 2.4707)};
        f.pdv->finalizar_venda(itens, subtotal, 0.5, pags, 7, 5);

        QCOMPARE(f.ordem, (QStringList{"cupomGerado", "cupomDadosGerados", "carrinhoDeveLimpar",
                              "vendaFinalizada:1:Venda 1 realizada!"}));
        // QCOMPARE allows doubles to differ by only about one part in 10^12, so this expects the
        // unrounded 10.97067 - 0.5 = 10.47067. The line subtotal further down is rounded instead:
        // 0.333 * 2.99 = 0.99567 is stored as 0.9957.
        QCOMPARE(f.scalar("SELECT total FROM vendas").as_real(), subtotal - 0.5);
        QCOMPARE(f.scalar("SELECT data_venda FROM vendas").as_text(), std::string("2026-03-07 09:05:59"));
        QCOMPARE(f.scalar("SELECT cliente_id || '/' || operador_id || '/' || status FROM vendas").as_text(),
            std::string("7/5/CONCLUIDA"));
        QCOMPARE(f.count("itens_venda"), 2LL);
        QCOMPARE(f.scalar("SELECT quantidade FROM itens_venda WHERE produto_id = 11").as_real(), 0.333);
        QCOMPARE(f.scalar("SELECT subtotal FROM itens_venda WHERE produto_id = 11").as_real(), 0.9957);
        // 10 - 0.333 = 9.667, a weighed quantity kept in full; product 10 goes from 10 to 7.5 in
        // the same way.
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 11").as_real(), 9.667);
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 10").as_real(), 7.5);
        QCOMPARE(f.count("pagamentos"), 4LL);
        // 100 - (5 + 1.5) - 2.47: each entry and the balance after it to the cent
        QCOMPARE(f.scalar("SELECT round(saldo, 4) FROM clientes WHERE id = 7").as_real(), 91.03);
        // The inner SELECT puts the rows in id order before they are joined. ifnull is needed
        // because joining a NULL with || makes the whole row NULL, and group_concat would then
        // skip it. The instalment debt is 5 + 1.5 = 6.5, due 30 days after 2026-03-07; the store
        // credit of 2.4707 is booked as 2.47 with no due date.
        QCOMPARE(f.scalar("SELECT group_concat(tipo || ':' || valor || ':' || descricao || ':' || "
                          "ifnull(data_vencimento, '-'), ' | ') FROM (SELECT * FROM historico_financeiro ORDER BY id)")
                     .as_text(),
            std::string("DEBITO:6.5:Compra no Crediário (Venda #1) - Tabela de Crediário (+R$ 1.50):2026-04-06 | "
                        "DEBITO:2.47:Uso de Crédito (Venda #1):-"));
        // The log row holds the fee (1.5) as its value and the operator (5) as the authoriser; the
        // whole debt of 6.50 appears in the text alone.
        QCOMPARE(f.scalar("SELECT tipo || ':' || valor || ':' || autorizador_id || ':' || descricao FROM "
                          "log_operacoes_pdv")
                     .as_text(),
            std::string("VENDA_FIADO_CREDIARIO:1.5:5:Venda #1 gerou venda a prazo com taxa de R$ 1.50. Total da "
                        "dívida inserida: R$ 6.50"));
        QCOMPARE(cupom.size(), 1);
        // The sale was given just the operator's id, 5, so the name on the receipt has to come
        // from usuarios.
        QVERIFY(cupom[0][0].toString().contains("OPERADOR: Rita Caixa\n"));
        const QVariantMap d = dados[0][0].toMap();
        QCOMPARE(d.value("id_venda").toLongLong(), 1LL);
        QCOMPARE(d.value("nome_operador").toString(), QString("Rita Caixa"));
        QCOMPARE(d.value("nome_loja").toString(), QString("Zelvorin PDV"));
        QCOMPARE(d.value("cliente_nome").toString(), QString());
        // The lists must come back unchanged, with no rounded amounts and no added keys.
        QCOMPARE(d.value("itens").toList(), itens); // as handed over
        QCOMPARE(d.value("pagamentos").toList(), pags);
    }

    void without_operator_or_customer()
    {
        Fixture f("sem_operador");
        QSignalSpy dados(f.pdv.get(), &PdvController::cupomDadosGerados);
        f.pdv->finalizar_venda({linha(10, 1, 3.99, "Arroz")}, 3.99, 0, {pagamento("PIX", 3.99)}, 0, 0);
        QCOMPARE(dados.size(), 1);
        QCOMPARE(dados[0][0].toMap().value("nome_operador").toString(), QString("Não Identificado"));
        // An id of 0 means nobody and is stored as NULL, not as 0, which would point to a row that
        // does not exist.
        QVERIFY(f.scalar("SELECT operador_id FROM vendas").is_null());
        QVERIFY(f.scalar("SELECT cliente_id FROM vendas").is_null());
        QCOMPARE(f.count("historico_financeiro"), 0LL);
    }

    // Bad input: a clear message, nothing written, no receipt, the cart not emptied.
    void refusals_write_nothing_data()
    {
        QTest::addColumn<QVariantList>("itens");
        QTest::addColumn<double>("subtotal");
        QTest::addColumn<double>("desconto");
        QTest::addColumn<QVariantList>("pags");
        QTest::addColumn<int>("cliente");
        // Compared with startsWith, so a row may give only the beginning of the message.
        QTest::addColumn<QString>("mensagem");
        // A valid cart and, below it, a payment of 10 that covers every total used with it, so a
        // row built on them is refused for the part it changes.
        const QVariantList um{linha(10, 1, 3.99, "Arroz")};
        const QVariantList paga{pagamento("Dinheiro", 10)};
        QTest::newRow("empty cart") << QVariantList{} << 0.0 << 0.0 << paga << 0 << "O carrinho está vazio";
        QTest::newRow("zero quantity") << QVariantList{linha(10, 0, 3.99, "Arroz")} << 0.0 << 0.0 << paga << 0
                                       << "Quantidade inválida de \"Arroz\"";
        QTest::newRow("negative quantity")
            << QVariantList{linha(10, -1, 3.99, "Arroz")} << 3.99 << 0.0 << paga << 0 << "Quantidade inválida";
        // Comparisons such as qtd <= 0 are false for NaN, so a plain range check would let it
        // through; it needs a test of its own.
        QVariantMap nan = linha(10, 1, 3.99, "Arroz");
        nan["qtd"] = std::nan("");
        QTest::newRow("NaN quantity") << QVariantList{nan} << 3.99 << 0.0 << paga << 0 << "Quantidade inválida";
        // A text that is no number must be refused as a price, not booked as a price of 0.
        QVariantMap txt = linha(10, 1, 3.99, "Arroz");
        txt["valor"] = "três";
        QTest::newRow("text price") << QVariantList{txt} << 3.99 << 0.0 << paga << 0 << "Preço inválido";
        QTest::newRow("zero price") << QVariantList{linha(10, 1, 0, "Arroz")} << 0.0 << 0.0 << paga << 0
                                    << "Preço inválido";
        // The discount equals the subtotal, 3.99 - 3.99 = 0: the cart is valid but nothing is left
        // to charge.
        QTest::newRow("total zero") << um << 3.99 << 3.99 << paga << 0 << "Total da venda inválido";
        // 3.99 - 3.00 leaves 0.99, which the message has to name.
        QTest::newRow("not covered") << um << 3.99 << 0.0 << QVariantList{pagamento("Dinheiro", 3.00)} << 0
                                     << "Pagamento insuficiente: faltam R$ 0.99.";
        QTest::newRow("no payment") << um << 3.99 << 0.0 << QVariantList{} << 0 << "Pagamento insuficiente";
        // The sum, 10 - 2 = 8, would still cover 3.99, so each payment has to be checked by itself
        // and not just the total.
        QTest::newRow("negative payment")
            << um << 3.99 << 0.0 << QVariantList{pagamento("Dinheiro", 10), pagamento("PIX", -2)} << 0
            << "Valor inválido no pagamento em PIX.";
        QTest::newRow("store credit without customer")
            << um << 3.99 << 0.0 << QVariantList{pagamento(kCreditoLoja, 3.99)} << 0
            << "Informe o cliente para o pagamento em Crédito Loja.";
        // The product is in the table but inactive, and the answer is the same as for an id that
        // does not exist.
        QTest::newRow("inactive product")
            << QVariantList{linha(12, 1, 1, "Velho")} << 1.0 << 0.0 << paga << 0 << "Produto ID 12 não encontrado.";
        // Customer 99 is not in the fixture. The payment covers the sale, so the missing customer
        // is what stops it.
        QTest::newRow("unknown customer")
            << um << 3.99 << 0.0 << QVariantList{pagamento(kCrediario, 3.99)} << 99 << "Cliente não encontrado.";
    }
    void refusals_write_nothing()
    {
        QFETCH(QVariantList, itens);
        QFETCH(double, subtotal);
        QFETCH(double, desconto);
        QFETCH(QVariantList, pags);
        QFETCH(int, cliente);
        QFETCH(QString, mensagem);
        // The row's name also names the database file, so no row can see what another one wrote.
        Fixture f(QTest::currentDataTag());
        QSignalSpy resultado(f.pdv.get(), &PdvController::vendaFinalizada);
        f.pdv->finalizar_venda(itens, subtotal, desconto, pags, cliente, 5);
        // Exactly one result per attempt: a second signal would make the screen handle the same
        // sale twice.
        QCOMPARE(resultado.size(), 1);
        QCOMPARE(resultado[0][0].toBool(), false);
        QVERIFY2(resultado[0][1].toString().startsWith(mensagem), qPrintable(resultado[0][1].toString()));
        QCOMPARE(f.ordem.size(), 1); // no receipt, no emptying of the cart
        for (const char* t : {"vendas", "itens_venda", "pagamentos", "historico_financeiro", "log_operacoes_pdv"})
            QCOMPARE(f.count(t), 0LL);
        // Stock and balance must still be the values the fixture put in, 10 and 100.
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 10").as_real(), 10.0);
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 7").as_real(), 100.0);
    }

    // A database failure in the middle of the sale rolls everything back.
    void failure_midway_rolls_back()
    {
        Fixture f("falha");
        {
            Connection c(f.path.toStdString());
            // The trigger fires for PIX alone. RAISE(ABORT) undoes only the statement that failed,
            // so what the sale wrote earlier stays in the transaction until the controller rolls
            // it back.
            c.execute_script("CREATE TRIGGER quebra BEFORE INSERT ON pagamentos WHEN NEW.tipo = 'PIX' "
                             "BEGIN SELECT RAISE(ABORT, 'falha injetada'); END;");
        }
        QSignalSpy resultado(f.pdv.get(), &PdvController::vendaFinalizada);
        // The payments cover the sale (1.0 + 2.99 = 3.99), so it passes the input checks and
        // reaches the database. Store credit comes first in the list and PIX, which fails, second.
        f.pdv->finalizar_venda(
            {linha(10, 1, 3.99, "Arroz")}, 3.99, 0, {pagamento(kCreditoLoja, 1.0), pagamento("PIX", 2.99)}, 7, 5);
        QCOMPARE(resultado.size(), 1);
        // The text raised by the database reaches the caller as the sale's message.
        QCOMPARE(resultado[0][1].toString(), QString("falha injetada"));
        for (const char* t : {"vendas", "itens_venda", "pagamentos", "historico_financeiro"})
            QCOMPARE(f.count(t), 0LL);
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 10").as_real(), 10.0);
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 7").as_real(), 100.0);
    }

    // After the commit the sale is a success; a receipt that cannot be made is reported apart.
    void receipt_failure_after_commit()
    {
        Fixture f("cupom");
        f.pdv->relogio = [] { return QDateTime(); }; // an invalid time: the receipt cannot be made
        QSignalSpy impressao(f.pdv.get(), &PdvController::impressaoConcluida);
        f.pdv->finalizar_venda({linha(10, 1, 3.99, "Arroz")}, 3.99, 0, {pagamento("Dinheiro", 5)}, 0, 5);
        // Neither receipt signal appears, yet the cart is emptied and the sale reported as done.
        // Keeping the cart would invite selling the same goods again.
        QCOMPARE(f.ordem, (QStringList{"carrinhoDeveLimpar", "vendaFinalizada:1:Venda 1 realizada!"}));
        // The receipt problem travels on its own signal, with the text as the second argument, so
        // it cannot be mistaken for a failed sale.
        QCOMPARE(impressao.size(), 1);
        QVERIFY(impressao[0][1].toString().startsWith("A venda foi registrada, mas o comprovante"));
        QCOMPARE(f.count("vendas"), 1LL);
    }
};

PDV_TEST_MAIN(TestLocalSale)
#include "test_local_sale.moc"
