// Every writer of a customer's balance keeps it the ledger's sum to the cent: manual entries and
// corrections, the station's own sale, a terminal's sale booked by the principal station (its
// customer found by the CPF's digits) and its cancellation.
#include "customers/customers_fixture.h"
#include "support/write_fixture.h"

#include "core/values.h"
#include "sales/local_sale.h"
#include "sales/sale_check.h"

#include <cmath>

using namespace pdv;
using namespace pdv::test;

namespace {

// The balance a customer's ledger gives from `inicial`, and whether every amount is whole cents.
struct Razao {
    // Replaced by the opening balance before the rows are added.
    double soma = 0;
    bool centavos = true;
};

// Replays the ledger in id order. CREDITO adds and every other type subtracts, with rounding after
// each step so that binary residue cannot build up: 0 - 50.02 + 20.00 gives -30.02.
Razao razao(Connection& c, long long cliente, double inicial)
{
    Razao r;
    r.soma = inicial;
    for (const Row& row :
        c.query("SELECT tipo, valor FROM historico_financeiro WHERE cliente_id = ? ORDER BY id", {cliente})) {
        const double v = row[1].as_real();
        // An amount is whole cents when rounding leaves it unchanged, so 50.016 would fail against
        // 50.02. Once false, the flag stays false.
        r.centavos = r.centavos && v == round2(v);
        r.soma = round2(r.soma + (row[0].as_text() == "CREDITO" ? v : -v));
    }
    return r;
}

// Ties three figures together: the stored balance, the replayed ledger and a total worked out by
// hand. A failed check returns from this function only, so the calling slot carries on although
// the test is already marked as failed.
void confere(Connection& c, long long cliente, double inicial, double esperado)
{
    const Razao r = razao(c, cliente, inicial);
    const double saldo = c.scalar("SELECT saldo FROM clientes WHERE id = ?", {cliente}).as_real();
    QVERIFY2(r.centavos, "a ledger amount is not whole cents");
    QCOMPARE(saldo, r.soma);
    QCOMPARE(saldo, esperado);
}

} // namespace

// Each slot drives one route that changes a balance and then passes the result to confere. Amounts
// with a third decimal are used on purpose, since they show whether rounding happens before both
// the ledger and the balance are written.
class TestRazaoSaldo : public QObject {
    Q_OBJECT

private slots:
    void manual_entries_and_corrections()
    {
        CustomersFixture f;
        const long long id = f.cliente("Cliente Centavos");
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        // 50.016 is booked as 50.02 and 20.004 as 20.00, hence -30.02.
        f.con->lancar_movimentacao_manual(int(id), "DEBITO", 50.016, "Compra", "");
        f.con->lancar_movimentacao_manual(int(id), "CREDITO", 20.004, "Pagamento", "");
        Connection c = f.conn();
        confere(c, id, 0, -30.02);
        const long long mov = c.scalar("SELECT id FROM historico_financeiro WHERE tipo = 'CREDITO'").as_int();
        // The edit replaces the old credit instead of adding to it: -50.02 + 25.55 = -24.47.
        f.con->editar_movimentacao(int(mov), int(id), 25.555, "Pagamento", "");
        QVERIFY(last_result(res).first);
        confere(c, id, 0, -24.47); // 25.555 is 25.55499... in binary
    }

    void local_sale_store_credit_and_debt()
    {
        CustomersFixture f;
        // The opening 100 has no ledger row, which is why confere takes it as a separate argument.
        const long long id = f.cliente("Cliente Loja", Value(), 100.0);
        Connection c = f.conn();
        c.execute("INSERT INTO produtos (id, nome, preco, estoque, tipo, ativo) VALUES (1, 'Arroz', 20.004, 10, "
                  "'PRODUTO', 1)");
        // The sale runs on another connection, which can neither see the product nor write until
        // this is committed.
        c.commit();
        const QVariantList itens{QVariantMap{{"id", 1}, {"qtd", 2}, {"valor", 20.004}}};
        const QVariantList pagamentos{QVariantMap{{"tipo", kCreditoLoja}, {"valor", 20.004}},
            QVariantMap{{"tipo", kCrediario}, {"valor", 20.004}, {"taxa_adicional", 1.333}}};
        Connection venda = f.conn();
        // Store credit takes 20.00. The debt is rounded with its surcharge, 20.004 + 1.333 =
        // 21.337, so 21.34, leaving 58.66. Rounding the two parts separately would give 21.33 and
        // 58.67.
        LocalSale::registrar(venda, itens, 40.008, 0, pagamentos, int(id), 0, QDateTime::currentDateTime());
        confere(c, id, 100.0, 58.66);
    }

    void terminal_sale_found_by_cpf_digits_then_cancelled()
    {
        WriteFixture f;
        // Maria Souza: cpf "111.222.333-44", balance 100; the terminal sends the digits only.
        const Json sale{{"itens", Json::array({Json{{"produto_id", 1}, {"quantidade", 1}, {"preco_unitario", 20.004},
                                      {"subtotal", 20.004}}})},
            {"pagamentos", Json::array({Json{{"tipo", kCreditoLoja}, {"valor", 20.004}}})}, {"total", 20.004},
            {"desconto", 0.0}, {"cliente_id", 77}, {"cpf", "11122233344"}, {"nome", "maria souza"}};
        const Json r = f.run("FINALIZE_SALE", sale);
        QCOMPARE(r["status"], Json("ok"));
        Connection c = f.conn();
        // The terminal's customer id 77 is not used: the digits of the CPF lead to local customer
        // 1.
        QCOMPARE(
            c.scalar("SELECT cliente_id FROM vendas WHERE id = ?", {r["venda_id"].get<long long>()}).as_int(), 1LL);
        confere(c, 1, 100.0, 80.0);
        // The cancellation names the sale by the id returned in the reply to the first command.
        QCOMPARE(f.run_local("CANCEL_SALE", Json{{"venda_id", r["venda_id"]}})["status"], Json("ok"));
        // The ledger must come back to 100 together with the balance, so restoring only one of
        // them fails.
        confere(c, 1, 100.0, 100.0);
    }
};

PDV_TEST_MAIN(TestRazaoSaldo)
#include "test_razao_saldo.moc"
