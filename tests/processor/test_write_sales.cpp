// Sale writes through the request processor: refusals write nothing, a sale books rows, stock,
// payments and store credit as the station's own counter does, and a cancellation undoes it.
#include "support/test_support.h"
#include "support/write_fixture.h"

#include "network/protocol.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using pdv::Json;
using pdv::test::WriteFixture;

namespace {

Json item(Json produto, Json qtd, double preco, double subtotal)
{
    return Json{{"produto_id", produto}, {"quantidade", qtd}, {"preco_unitario", preco}, {"subtotal", subtotal}};
}

Json pay(const std::string& tipo, double valor)
{
    return Json{{"tipo", tipo}, {"valor", valor}};
}

// A valid sale in which everything agrees: 2 units at 5.00 make 10.00, paid in cash, with no
// discount. The refusal rows change parts of it, so whatever they change is the cause of the
// refusal.
Json simple_sale()
{
    return Json{{"itens", Json::array({item(1, 2, 5.0, 10.0)})}, {"pagamentos", Json::array({pay("Dinheiro", 10.0)})},
        {"total", 10.0}, {"desconto", 0.0}};
}

// Seconds between a stored timestamp and the local clock of the database.
long long seconds_from_local_now(const WriteFixture& f, const std::string& ts)
{
    // Both texts go through the same conversion to seconds, so the zone offset cancels out. A
    // stamp written in UTC would come out 10800 seconds away in the zone set below.
    return f.scalar("SELECT abs(strftime('%s', ?) - strftime('%s', datetime('now', 'localtime')))", {ts}).as_int();
}

} // namespace

class TestWriteSales : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A zone away from UTC, so that a UTC time stamp would show.
        qputenv("TZ", "<-03>3");
        // Makes the C library read TZ again. In this notation the sign is reversed, so the 3 means
        // three hours behind UTC.
        tzset();
    }

    // Another writer (the station's own screens) holding the write lock 5 ms every 25 ms: every
    // sale waits for it instead of failing with "database is locked".
    void sales_wait_for_another_writer()
    {
        WriteFixture f;
        // 120 sales of 2 units take 240, far more than the fixture's 10 in stock. The large figure
        // keeps stock out of the result, leaving the lock as the thing tested.
        f.exec("UPDATE produtos SET estoque = 100000 WHERE id = 1");
        {
            // Closed at the end of this block, before the other writer and the sales start. The
            // journal mode stays with the database file, so later connections find it in WAL.
            pdv::Connection wal = f.conn(); // the file is in WAL once the processor has started
            wal.set_wal();
        }
        // Written by this thread and read by the other, hence atomic.
        std::atomic<bool> stop{false};
        // The thread works on the fixture by reference and opens a connection of its own. It must
        // be joined before the fixture goes out of scope.
        std::thread other([&] {
            pdv::Connection c = f.conn();
            while (!stop.load()) {
                // IMMEDIATE takes the write lock at once, not at the first write, so the lock is
                // held through the whole sleep.
                c.begin("BEGIN IMMEDIATE");
                c.execute("UPDATE clientes SET telefone = 'x' WHERE id = 1");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                c.commit();
                // The lock is free during this pause, which gives a waiting sale its chance to
                // write.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Refusals are counted and not asserted inside the loop. A failing QVERIFY returns from
        // the function, and destroying a thread that was not joined ends the whole program.
        int refused = 0;
        std::string last_error;
        for (int i = 0; i < 120; ++i) {
            const Json r = f.run("FINALIZE_SALE", simple_sale());
            if (r["status"] != "ok") {
                ++refused;
                last_error = r.value("message", "");
            }
        }
        stop = true;
        other.join();
        QVERIFY2(refused == 0, (std::to_string(refused) + " refused: " + last_error).c_str());
        // Each accepted sale must also have left its row, exactly once.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM vendas").as_int(), 120LL);
    }

    void refusals_write_nothing_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");

        // The valid sale is kept in s, and p is reset from it before every row, so changes never
        // carry over from one row to the next.
        Json s = simple_sale();
        Json p;
        p = s;
        p["itens"] = Json::array();
        QTest::newRow("empty items") << QString::fromStdString(p.dump()) << "A venda deve ter pelo menos 1 item.";
        p = s;
        p.erase("itens");
        QTest::newRow("no items") << QString::fromStdString(p.dump()) << "A venda deve ter pelo menos 1 item.";
        p = s;
        // A line with quantity zero does not count as an item, so the answer is the same as for an
        // empty list.
        p["itens"] = Json::array({item(1, 0, 5.0, 0.0)});
        QTest::newRow("no positive quantity")
            << QString::fromStdString(p.dump()) << "A venda deve ter pelo menos 1 item.";
        p = s;
        p["total"] = 0;
        QTest::newRow("zero total") << QString::fromStdString(p.dump()) << "Total da venda inválido.";
        p = s;
        // Text that a lenient number parser would read as infinity must be refused, and the
        // message shows the value as it was sent.
        p["total"] = "inf";
        QTest::newRow("infinite total") << QString::fromStdString(p.dump()) << "Valor inválido para total: \"inf\"";
        p = s;
        // The first item is good and the second is not. With the snapshot check this shows that
        // nothing of the first item stays behind when a later one fails.
        p["itens"] = Json::array({item(1, 1, 5.0, 5.0), item(3, 1, 2.0, 2.0)});
        QTest::newRow("second item inactive") << QString::fromStdString(p.dump()) << "Produto ID 3 não encontrado.";
        p = s;
        p["itens"] = Json::array({item(99, 1, 5.0, 5.0)});
        QTest::newRow("unknown product") << QString::fromStdString(p.dump()) << "Produto ID 99 não encontrado.";
        p = s;
        // The id must not be cut to a whole number: 1.5 would become product 1, which exists, and
        // the wrong product would be sold.
        p["itens"] = Json::array({item(1.5, 1, 5.0, 5.0)});
        QTest::newRow("fractional product id") << QString::fromStdString(p.dump()) << "Produto ID 1.5 não encontrado.";
        p = s;
        p["itens"] = Json::array({item(1, 1, -5.0, -5.0)});
        QTest::newRow("negative price") << QString::fromStdString(p.dump()) << "Preço inválido para o produto ID 1.";
        p = s;
        // Two good items come before the bad quantity, so the refusal arrives as late in the list
        // as this table gets.
        p["itens"] = Json::array({item(1, 1, 5.0, 5.0), item(4, 1, 8.0, 8.0), item(1, "abc", 5.0, 5.0)});
        QTest::newRow("third quantity unusable")
            << QString::fromStdString(p.dump()) << "Valor inválido para quantidade: \"abc\"";
        p = s;
        // Both items are wrong. The message about product 3 wins although the bad quantity comes
        // first, so all products are looked up before any quantity is converted.
        p["itens"] = Json::array({item(1, "abc", 5.0, 5.0), item(3, 1, 2.0, 2.0)});
        QTest::newRow("products checked before values")
            << QString::fromStdString(p.dump()) << "Produto ID 3 não encontrado.";
        p = s;
        // A customer is given so that the unusable fee is the only thing wrong with this payment.
        p["pagamentos"] =
            Json::array({Json{{"tipo", "Crediário / A Prazo"}, {"valor", 10.0}, {"taxa_adicional", "x"}}});
        p["cliente_id"] = 1;
        QTest::newRow("fee unusable") << QString::fromStdString(p.dump())
                                      << "Valor inválido para taxa_adicional: \"x\"";
        p = s;
        // Unlike a zero, a negative quantity is not skipped but refuses the sale. Booked as it
        // stands, -1000 would add 1000 units to the stock of product 4.
        p["itens"] = Json::array({item(1, 1, 5.0, 5.0), item(4, -1000, 8.0, 8.0)});
        QTest::newRow("negative quantity beside a positive one")
            << QString::fromStdString(p.dump()) << "Quantidade inválida para o produto ID 4.";
        p = s;
        p["itens"] = Json::array({item(1, 1, 0.0, 0.0)});
        QTest::newRow("zero price") << QString::fromStdString(p.dump()) << "Preço inválido para o produto ID 1.";
        p = s;
        // The two payments add up to 510 - 500 = 10, exactly the total, so checking the sum would
        // not catch them. Each payment has to be checked by itself.
        p["pagamentos"] = Json::array({pay("Dinheiro", 510.0), pay("Dinheiro", -500.0)});
        QTest::newRow("negative payment")
            << QString::fromStdString(p.dump()) << "Valor de pagamento inválido: Dinheiro.";
        p = s;
        // A negative fee would make the debt smaller than the amount financed: 10 - 3 = 7.
        p["pagamentos"] =
            Json::array({Json{{"tipo", "Crediário / A Prazo"}, {"valor", 10.0}, {"taxa_adicional", -3.0}}});
        p["cliente_id"] = 1;
        QTest::newRow("negative fee") << QString::fromStdString(p.dump()) << "Taxa adicional inválida.";
        p = s;
        // This payment becomes a debt on a customer's balance, so without a customer there is
        // nowhere to book it.
        p["pagamentos"] = Json::array({pay("Crediário / A Prazo", 10.0)});
        QTest::newRow("instalments without a customer")
            << QString::fromStdString(p.dump()) << "O pagamento em Crediário / A Prazo exige um cliente.";
        p = s;
        p["pagamentos"] = Json::array({pay("Crédito Loja", 10.0)});
        QTest::newRow("store credit without a customer")
            << QString::fromStdString(p.dump()) << "O pagamento em Crédito Loja exige um cliente.";
        p = s;
        p["desconto"] = -5.0;
        QTest::newRow("negative discount") << QString::fromStdString(p.dump()) << "Total da venda inválido.";
        p = s;
        // With only an id to go by, the customer must exist in the station's own table.
        p["cliente_id"] = 77;
        QTest::newRow("unknown customer id")
            << QString::fromStdString(p.dump()) << "Cliente não encontrado na estação principal.";
        p = s;
        // Customer 1 exists, but a CPF was sent too and matches nobody. The id must not serve as a
        // fallback, since the sale could then land on another person's account.
        p["cliente_id"] = 1;
        p["cpf"] = "000.000.000-00";
        QTest::newRow("unknown cpf") << QString::fromStdString(p.dump())
                                     << "Cliente não encontrado na estação principal.";
        p = s;
        // The id exists here as well, but the name sent with it belongs to someone else. An id
        // that points to a different person is treated as not found.
        p["cliente_id"] = 1;
        p["nome"] = "Outra Pessoa";
        QTest::newRow("name differs") << QString::fromStdString(p.dump())
                                      << "Cliente não encontrado na estação principal.";
    }

    void refusals_write_nothing()
    {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        WriteFixture f;
        const std::string before = f.snapshot();
        const Json r = f.run("FINALIZE_SALE", pdv::json_parse(payload.toStdString()));
        // Compared as QString, so that a failure prints both texts readably.
        QCOMPARE(QString::fromStdString(r["status"].get<std::string>()), QStringLiteral("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        // A terminal could take a reply that carries a sale id for a booked sale, so a refusal
        // must not contain one.
        QVERIFY(!r.contains("venda_id"));
        // The snapshot covers the database and the next line covers the broadcast: other screens
        // must not hear of a sale that was refused.
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());
    }

    // Every payment type, with a customer resolved by CPF although the terminal's own id differs.
    void sale_books_like_the_local_counter()
    {
        WriteFixture f;
        // Items make 12.5 + 30 + 2.664 = 45.164, and payments make 10 + 7.164 + 20 + 8 = 45.164.
        // The fee of 2.00 lies outside both sums. Id 42 is the terminal's own number for the
        // customer, and the name differs from the stored one in case and blanks.
        Json p{{"itens", Json::array({item(1, 2.5, 5.0, 12.5), item(2, 1, 30.0, 30.0), item(4, 0.333, 8.0, 2.664)})},
            {"pagamentos", Json::array({pay("Dinheiro", 10.0), pay("Cartão de Crédito", 7.164),
                               Json{{"tipo", "Crediário / A Prazo"}, {"valor", 20.0}, {"taxa_adicional", 2.0}},
                               pay("Crédito Loja", 8.0), pay("Pix", 0.0)})},
            {"total", 45.164}, {"desconto", 1.5}, {"cliente_id", 42}, {"cpf", "111.222.333-44"},
            {"nome", "  maria SOUZA "}, {"operador_id", 1}};
        const Json r = f.run("FINALIZE_SALE", p);
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Venda finalizada com sucesso."));
        const long long id = r["venda_id"].get<long long>();
        QCOMPARE(r["total"], Json(45.164));
        const std::string v = "#" + std::to_string(id);

        auto sale = f.rows(
            "SELECT total, desconto, cliente_id, operador_id, status, cancelada, data_venda FROM vendas WHERE id = ?",
            {id});
        QCOMPARE(sale.size(), size_t(1));
        QCOMPARE(sale[0][0].as_real(), 45.164);
        QCOMPARE(sale[0][1].as_real(), 1.5);
        // Customer 1, found through the CPF, and not the 42 in the payload.
        QCOMPARE(sale[0][2].as_int(), 1LL);
        QCOMPARE(sale[0][3].as_int(), 3LL); // the signed-in operator, not the payload's
        QCOMPARE(sale[0][4].as_text(), std::string("CONCLUIDA"));
        QCOMPARE(sale[0][5].as_int(), 0LL);
        // Kept because the ledger and the fee log must carry this very text: one time stamp is
        // taken for the whole sale.
        const std::string ts = sale[0][6].as_text();
        QVERIFY2(seconds_from_local_now(f, ts) <= 5, ts.c_str());

        auto items = f.rows(
            "SELECT produto_id, quantidade, preco_unitario, subtotal FROM itens_venda WHERE venda_id = ? ORDER BY id",
            {id});
        QCOMPARE(items.size(), size_t(3));
        QCOMPARE(items[0][1].as_real(), 2.5);
        QCOMPARE(items[2][1].as_real(), 0.333);
        QCOMPARE(items[2][3].as_real(), 2.664);

        // 10 in stock less 2.5 sold. Quantities may be fractions and must not be rounded.
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 1").as_real(), 7.5);
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 2").as_real(), 0.0); // a service keeps its stock
        // 7.5 less 0.333.
        QCOMPARE(f.scalar("SELECT estoque FROM produtos WHERE id = 4").as_real(), 7.167);

        auto pays = f.rows("SELECT tipo, valor FROM pagamentos WHERE venda_id = ? ORDER BY id", {id});
        QCOMPARE(pays.size(), size_t(4)); // the zero payment is not booked
        QCOMPARE(pays[2][0].as_text(), std::string("Crediário / A Prazo"));
        QCOMPARE(pays[2][1].as_real(), 20.0); // the fee is never part of the payment row

        // The balance starts at 100. The instalment debt takes 20 plus the fee of 2, and store
        // credit takes 8, which leaves 70. Cash and card do not touch it.
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 1").as_real(), 100.0 - 22.0 - 8.0);
        // The other customer's balance must stay as it was.
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 2").as_real(), 0.0);
        // SQLite itself compares the due date with today plus 30 days, so the test needs no date
        // arithmetic of its own; the result is column 5.
        auto ledger = f.rows("SELECT tipo, valor, descricao, data_vencimento, data_movimentacao, "
                             "data_vencimento = date('now', 'localtime', '+30 days') FROM historico_financeiro "
                             "WHERE cliente_id = 1 ORDER BY id");
        QCOMPARE(ledger.size(), size_t(2));
        QCOMPARE(ledger[0][0].as_text(), std::string("DEBITO"));
        // The ledger holds the full debt of 20 + 2, whereas the payment row above holds 20.
        QCOMPARE(ledger[0][1].as_real(), 22.0);
        QCOMPARE(ledger[0][2].as_text(), "Compra no Crediário (Venda " + v + ") - Tabela de Crediário (+R$ 2.00)");
        QCOMPARE(ledger[0][5].as_int(), 1LL);
        QCOMPARE(ledger[0][4].as_text(), ts);
        QCOMPARE(ledger[1][0].as_text(), std::string("DEBITO"));
        QCOMPARE(ledger[1][1].as_real(), 8.0);
        QCOMPARE(ledger[1][2].as_text(), "Uso de Crédito (Venda " + v + ")");
        // Store credit is taken from the balance at once, so it has no due date, unlike the
        // instalment debt.
        QVERIFY(ledger[1][3].is_null());

        // There is no WHERE because the fixture starts with this log empty: the one row expected
        // is the fee's.
        auto fee =
            f.rows("SELECT tipo, descricao, valor, autorizador_id, data_hora, operador_nome FROM log_operacoes_pdv");
        QCOMPARE(fee.size(), size_t(1));
        QCOMPARE(fee[0][0].as_text(), std::string("VENDA_FIADO_CREDIARIO"));
        QCOMPARE(fee[0][1].as_text(),
            "Venda " + v + " gerou venda a prazo com taxa de R$ 2.00. Total da dívida inserida: R$ 22.00");
        QCOMPARE(fee[0][2].as_real(), 2.0);
        // The signed-in operator is recorded here too, again not the operador_id 1 of the payload.
        QCOMPARE(fee[0][3].as_int(), 3LL);
        QCOMPARE(fee[0][4].as_text(), ts);
        QVERIFY(fee[0][5].is_null());

        // One command leaves one audit row, which points to the sale by its id.
        auto audit = f.rows("SELECT acao, terminal_id, referencia_id FROM log_auditoria");
        QCOMPARE(audit.size(), size_t(1));
        QCOMPARE(audit[0][0].as_text(), std::string("FINALIZE_SALE"));
        QCOMPARE(audit[0][1].as_text(), std::string("CAIXA-02"));
        QCOMPARE(audit[0][2].as_int(), id);

        // The other screens are told once per sale, however many rows it wrote.
        QCOMPARE(f.events().size(), size_t(1));
        QCOMPARE(f.events()[0].name, std::string("VENDA_REALIZADA"));
        const Json& ev = f.events()[0].payload;
        QCOMPARE(ev["terminal_id"], Json("CAIXA-02"));
        QCOMPARE(ev["venda_id"], Json(id));
        QCOMPARE(ev["total"], Json(45.164));
    }

    // Sale and cancellation together leave stock and balances where they started.
    void sale_then_cancel_restores_stock_and_balances()
    {
        WriteFixture f;
        // All stock figures joined into one text, so a single comparison covers every product. It
        // is an exact comparison; the quantities sold, 3.25 and 1, have exact binary forms and
        // come back without a rounding difference.
        const std::string stock_before =
            pdv::json_dump(pdv::to_json(f.scalar("SELECT group_concat(estoque, ';') FROM produtos")));
        const double saldo_before = f.scalar("SELECT saldo FROM clientes WHERE id = 2").as_real();
        // Items make 16.25 + 8 + 30 = 54.25, and payments make 30 + 14.25 + 10 = 54.25, with a fee
        // of 3.50 on top. Product 2 is a service and product 4 is deactivated later, so the
        // cancellation meets both special cases.
        Json p{{"itens", Json::array({item(1, 3.25, 5.0, 16.25), item(4, 1, 8.0, 8.0), item(2, 1, 30.0, 30.0)})},
            {"pagamentos", Json::array({Json{{"tipo", "Crediário / A Prazo"}, {"valor", 30.0}, {"taxa_adicional", 3.5}},
                               pay("Crédito Loja", 14.25), pay("Dinheiro", 10.0)})},
            {"total", 54.25}, {"cliente_id", 2}};
        // Beyond João's balance and limit (0 and 0): refused with the counter's alert until accepted.
        const Json alerta = f.run("FINALIZE_SALE", p);
        QCOMPARE(alerta["status"], Json("error"));
        // The alert names two excesses: 14.25 of store credit against a balance of 0.00, and a
        // debt of 30.00 + 14.25 = 44.25 against a limit of 0.00.
        QCOMPARE(alerta["message"],
            Json("Crédito Loja de R$ 14,25 passa do saldo do cliente (R$ 0,00). A dívida do cliente ficaria em "
                 "R$ 44,25, acima do limite de R$ 0,00. Finalize de novo para aceitar assim mesmo."));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM vendas").as_int(), 0LL);
        // The same payload plus this flag is what accepts the alert; nothing from the first
        // attempt has to be remembered.
        p["confirmar_credito"] = true;
        const Json sold = f.run("FINALIZE_SALE", p);
        QCOMPARE(sold["status"], Json("ok"));
        const long long id = sold["venda_id"].get<long long>();
        // 0 - 33.5 - 14.25 = -47.75, where 33.5 is the 30 financed plus the fee.
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 2").as_real(), saldo_before - 33.5 - 14.25);
        // The product is deactivated after the sale: its stock still comes back.
        f.exec("UPDATE produtos SET ativo = 0 WHERE id = 4");

        // Run as the station, since a terminal may not send this action. The id goes as text here
        // and as a number further down; both forms must work.
        const Json r = f.run_local("CANCEL_SALE", Json{{"venda_id", std::to_string(id)}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Venda #" + std::to_string(id) + " cancelada. Estoque revertido."));
        QCOMPARE(r["venda_id"], Json(id));
        QCOMPARE(
            pdv::json_dump(pdv::to_json(f.scalar("SELECT group_concat(estoque, ';') FROM produtos"))), stock_before);
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 2").as_real(), saldo_before);
        // Two columns record the cancellation, and they must agree.
        QCOMPARE(f.scalar("SELECT status || '/' || cancelada FROM vendas WHERE id = ?", {id}).as_text(),
            std::string("CANCELADA/1"));
        // The ledger keeps its debts and gains a credit for each.
        auto ledger = f.rows("SELECT tipo, valor FROM historico_financeiro WHERE cliente_id = 2 ORDER BY id");
        // Two debts from the sale and two credits from the cancellation. The original rows are not
        // deleted, so the history still shows what happened.
        QCOMPARE(ledger.size(), size_t(4));
        QCOMPARE(ledger[2][0].as_text(), std::string("CREDITO"));
        // The credit returns the fee as well: 30 + 3.5.
        QCOMPARE(ledger[2][1].as_real(), 33.5);
        QCOMPARE(ledger[3][1].as_real(), 14.25);
        // Debts of 47.75 and credits of 47.75 sum to zero over the whole table.
        QCOMPARE(f.scalar("SELECT SUM(CASE tipo WHEN 'CREDITO' THEN valor ELSE -valor END) FROM historico_financeiro")
                     .as_real(),
            0.0);
        // The payment rows stay after the cancellation, so a sale's payments must be read together
        // with its status.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM pagamentos WHERE venda_id = ?", {id}).as_int(), 3LL);
        QCOMPARE(f.events().back().name, std::string("VENDA_CANCELADA"));

        // A second cancellation must change nothing, or the stock and the balance would be
        // returned twice.
        const std::string before = f.snapshot();
        const Json again = f.run_local("CANCEL_SALE", Json{{"venda_id", id}});
        QCOMPARE(again["status"], Json("error"));
        QCOMPARE(again["message"], Json("Venda #" + std::to_string(id) + " já está cancelada."));
        QCOMPARE(f.snapshot(), before);
    }

    void cancel_refusals_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        QTest::newRow("no id") << "{}"
                               << "venda_id é obrigatório.";
        // Zero is treated as a missing id, not looked up as a sale.
        QTest::newRow("zero") << "{\"venda_id\": 0}"
                              << "venda_id é obrigatório.";
        QTest::newRow("unknown") << "{\"venda_id\": 999}"
                                 << "Venda 999 não encontrada.";
        // A list cannot be converted to an id, so it is refused with the value as sent and never
        // reaches the lookup.
        QTest::newRow("unusable") << "{\"venda_id\": [1]}"
                                  << "Valor inválido para venda_id: [1]";
    }

    void cancel_refusals()
    {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        WriteFixture f;
        const std::string before = f.snapshot();
        // Run as the station, so that the refusal comes from the id and not from where the command
        // was sent.
        const Json r = f.run_local("CANCEL_SALE", pdv::json_parse(payload.toStdString()));
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());
    }

    // A booked sale's id is kept for good: resent 8 days later (after a restart, whose first
    // write clears the ids past their days) it is answered from what was booked, not booked
    // again. A committed id is never booked again, whoever sends it: another terminal id gets
    // the stored reply with the same payload (a reinstalled terminal), a refusal that writes
    // nothing with another payload.
    void sale_ids_are_kept_for_good()
    {
        WriteFixture f;
        // Sends one command straight to the given processor with a chosen id and terminal. The
        // reply is captured by reference and returned right after _dispatch, so this relies on the
        // answer being given before that call returns.
        auto send = [&f](pdv::CommandProcessor& p, const std::string& id, const Json& payload,
                        const std::string& terminal, const std::string& action = "FINALIZE_SALE") {
            Json reply;
            pdv::Command c;
            c.id = id;
            c.action = action;
            c.payload = payload;
            c.terminal_id = terminal;
            c.operador = WriteFixture::user(3, "Olga Operadora");
            c.reply_fn = [&reply](const Json& r) { reply = r; };
            p._dispatch(std::move(c));
            return reply;
        };
        const Json booked = send(f.processor(), "venda-incerta", simple_sale(), "CAIXA-02");
        QCOMPARE(booked["status"], Json("ok"));
        // The counterpart to the sale: an id of another action, which must be cleared once it is
        // old. It is sent as PRINCIPAL_UI because ADD_CLIENT is accepted only from the station.
        const Json other_write =
            send(f.processor(), "cliente-antigo", Json{{"nome", "Rui"}}, "PRINCIPAL_UI", "ADD_CLIENT");
        QCOMPARE(other_write["status"], Json("ok"));
        // A row of a version that named no action: a sale's, by its reply.
        f.exec("INSERT INTO comandos_processados (terminal_id, cmd_id, resposta, data_hora) VALUES ('CAIXA-02', "
               "'venda-de-antes', '{\"status\": \"ok\", \"id\": \"venda-de-antes\", \"message\": \"OK\", "
               "\"venda_id\": 99}', datetime('now', 'localtime'))");
        // Ages every stored id at once, including the row just inserted, in place of waiting 8
        // days.
        f.exec("UPDATE comandos_processados SET data_hora = datetime('now', 'localtime', '-8 days')");

        pdv::CommandQueue queue;
        pdv::EventBroadcaster broadcaster;
        // A second processor on the same database file stands for the restart. It has nothing in
        // memory from the first, so any reply it repeats must come from the table.
        pdv::CommandProcessor restarted(f.path().toStdString(), queue, broadcaster);
        QCOMPARE(send(restarted, "outra-venda", simple_sale(), "CAIXA-02")["status"], Json("ok")); // clears old ids
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM comandos_processados WHERE cmd_id = 'cliente-antigo'").as_int(), 0LL);
        // Sent after the clearing write, which is the point of the order: the old sale id must
        // have survived it.
        const Json resent = send(restarted, "venda-incerta", simple_sale(), "CAIXA-02");
        // The whole reply is compared, sale id included, so the terminal cannot tell the resent
        // sale from the first answer.
        QCOMPARE(pdv::json_dump(resent), pdv::json_dump(booked));
        // No sale 99 was ever booked here, so the number can only come from the stored reply.
        QCOMPARE(send(restarted, "venda-de-antes", simple_sale(), "CAIXA-02")["venda_id"], Json(99));
        // Only venda-incerta and outra-venda were booked; the resent ids added nothing.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM vendas").as_int(), 2LL);

        // The same sale under another terminal id: the stored reply.
        QCOMPARE(pdv::json_dump(send(restarted, "venda-incerta", simple_sale(), "CAIXA-NOVO")), pdv::json_dump(booked));
        // Another payload under that id, from another terminal id: refused, nothing written.
        const std::string before = f.snapshot();
        // Quantity, subtotal, payment and total are all lowered to match 1 x 5.00, so this is a
        // valid sale in itself. Only the id, already used for another payload, can be the reason
        // to refuse it.
        Json changed = simple_sale();
        changed["itens"][0]["quantidade"] = 1;
        changed["itens"][0]["subtotal"] = 5.0;
        changed["pagamentos"][0]["valor"] = 5.0;
        changed["total"] = 5.0;
        const Json refused = send(restarted, "venda-incerta", changed, "CAIXA-NOVO");
        QCOMPARE(refused["status"], Json("error"));
        // Answering with the stored reply instead would tell the terminal that this different sale
        // had been booked.
        QCOMPARE(refused["message"], Json(pdv::CommandProcessor::kMsgIdJaUsado));
        QVERIFY(!pdv::reply_not_looked_up(refused)); // the processor's own answer
        QCOMPARE(f.snapshot(), before);
    }
};

PDV_TEST_MAIN(TestWriteSales)
#include "test_write_sales.moc"
