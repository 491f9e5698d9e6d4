// The sales search served by indexes finds exactly the sales the plain rule finds (number or
// total containing the term, the customer's folded name containing it, the typed amount), for
// every kind of term, after sales change, and on a file whose index is missing or stale.
#include "support/test_support.h"

#include "core/texto_busca.h"
#include "database/busca_vendas.h"
#include "database/connection.h"
#include "database/database.h"

#include <QTemporaryDir>
#include <set>

using namespace pdv;

namespace {

using Ids = std::set<long long>;

// The rule itself, over every row: what the index must agree with.
Ids by_scan(Connection& c, const std::string& termo)
{
    // The pattern is bound once and used by three LIKE tests, each with the backslash as escape so
    // that a typed % or _ stays literal.
    const std::string padrao = padrao_like(termo);
    // A term that is not an amount binds NULL. Comparing with NULL is never true in SQL, so the
    // amount branch then matches nothing.
    const std::optional<double> valor = valor_de_busca(QString::fromStdString(termo));
    Ids out;
    // The LEFT JOIN keeps sales with no customer, or with a customer id that has no row. COALESCE
    // turns their missing name into an empty text.
    for (const Row& r : c.query("SELECT v.id FROM vendas v LEFT JOIN clientes c ON c.id = v.cliente_id WHERE "
                                "CAST(v.id AS TEXT) LIKE ?1 ESCAPE '\\' OR CAST(ROUND(v.total,2) AS TEXT) LIKE ?1 "
                                "ESCAPE '\\' OR dobra(COALESCE(c.nome,'')) LIKE dobra(?1) ESCAPE '\\' OR "
                                "ROUND(v.total,2) = ?2",
             {padrao, valor ? Value(*valor) : Value()}))
        out.insert(r[0].as_int());
    return out;
}

// Runs the condition under test with its own parameters. Returning a set makes the comparison with
// by_scan independent of row order.
Ids by_filter(Connection& c, const std::string& termo)
{
    const FiltroBusca f = filtro_busca_vendas(termo);
    Ids out;
    for (const Row& r : c.query("SELECT v.id FROM vendas v WHERE " + f.sql, f.params))
        out.insert(r[0].as_int());
    return out;
}

// Covers digit fragments of several lengths, comma and point decimals, currency text, signs,
// exponents, accents, upper and lower case, and the characters LIKE treats specially. "313.13" and
// "868" find their sales only after the rebuild cases have added them.
const char* const kTerms[] = {"1", "12", "123", "2345", "24,90", "24.9", "24.90", "0.3", "1.5", "R$ 1.234,50", "1234.5",
    "-3", "-3.5", "e+", "1.5e+2", "Ana", "ANA", "josé", "jose", "Maria 12", "ria 1", "100%", "_", "\\", "%", "zz",
    "9999999", "000", "313.13", "868"};

} // namespace

// The slots share one database file and run in the order declared, each keeping the changes of the
// earlier ones. After every stage compare_all runs the whole term list through by_scan and
// by_filter, so the plain rule is the reference and no expected ids need to be listed.
class TestBuscaVendas : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path_;

    // Stops at the first term on which the two sets differ, and names the stage, the term and both
    // counts.
    void compare_all(Connection& c, const char* when)
    {
        for (const char* t : kTerms) {
            const Ids scan = by_scan(c, t), filter = by_filter(c, t);
            if (scan != filter)
                QFAIL(qPrintable(QStringLiteral("%1: term \"%2\": the rule finds %3 sales, the index %4")
                                     .arg(when, t)
                                     .arg(scan.size())
                                     .arg(filter.size())));
        }
    }

private slots:
    void initTestCase()
    {
        path_ = dir_.filePath("pdv.db");
        // Creates the tables and the search index, so the rows inserted below already pass through
        // the triggers.
        Database db(path_);
        Connection c(path_.toStdString());
        // The 400 generated sales have varied totals, and every fifth one has a customer id from 1
        // to 6, though only 1 to 4 exist. Sale 10 gets 12.5 + 0.3 = 12.8 and customer 5, who has
        // no row. The sales added by hand bring a negative total, one whose text has an exponent,
        // and 0.1 + 0.2, which equals 0.3 only after rounding.
        c.execute_script(
            "INSERT INTO clientes (id, nome, saldo) VALUES (1, 'Ana Souza', 0), (2, 'José Lima', 0), "
            "(3, 'Maria 12', 0), (4, 'ANA PAULA', 0);"
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400) "
            "INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, status) SELECT x, "
            "datetime('2026-01-01', '+' || x || ' hours'), (x % 37) * 1.25 + (x % 7) * 0.1, 0, "
            "CASE WHEN x % 5 = 0 THEN 1 + x % 6 END, 'CONCLUIDA' FROM n;"
            "INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, status) VALUES "
            "(12345, '2026-02-01', 24.9, 0, 2, 'CONCLUIDA'), (99123, '2026-02-02', 1234.5, 0, NULL, 'CONCLUIDA'),"
            "(99200, '2026-02-03', 0.1 + 0.2, 0, 3, 'CANCELADA'), (99201, '2026-02-04', -3.5, 0, NULL, 'CONCLUIDA'),"
            "(99202, '2026-02-05', 1.5e20, 0, 9, 'CONCLUIDA');");
        c.commit();
    }

    void index_finds_what_the_rule_finds()
    {
        Connection c(path_.toStdString());
        // Two empty sets would also agree, so these first prove that the filter finds something.
        QVERIFY(!by_filter(c, "123").empty());
        QVERIFY(!by_filter(c, "jose").empty());
        compare_all(c, "new sales");
    }

    // Triggers keep the index in step with every change of a sale's number or total.
    void index_follows_changed_sales()
    {
        Connection c(path_.toStdString());
        // One change of each kind: the total, the id, a column the search does not use, a deletion
        // and an insertion.
        c.execute_script("UPDATE vendas SET total = 777.77 WHERE id = 12345;"
                         "UPDATE vendas SET id = 55555 WHERE id = 99123;"
                         "UPDATE vendas SET status = 'CANCELADA' WHERE id = 10;"
                         "DELETE FROM vendas WHERE id = 99201;"
                         "INSERT INTO vendas (id, data_venda, total, desconto, status) VALUES (424242, '2026-03-01', "
                         "42.42, 0, 'CONCLUIDA');");
        c.commit();
        QCOMPARE(by_filter(c, "777.77"), Ids{12345});
        QCOMPARE(by_filter(c, "55555"), Ids{55555});
        // The old number and the deleted total must leave the index, not just stop being shown.
        QVERIFY(by_filter(c, "99123").empty());
        QVERIFY(by_filter(c, "-3.5").empty());
        QCOMPARE(by_filter(c, "4242"), Ids{424242});
        compare_all(c, "changed sales");
    }

    // A file whose index was dropped, or lost one of its triggers while sales changed, gets it
    // back whole at the next start.
    void missing_or_stale_index_is_rebuilt_data()
    {
        QTest::addColumn<QString>("breakage");
        // The rows build on one another, since the file is not reset between them. Dropping a
        // trigger in the second row works only because the first row's rebuild put it back.
        QTest::newRow("index dropped") << "DROP TABLE vendas_busca";
        // Without the update trigger the index still holds the old total of sale 20, which the
        // term "313.13" exposes.
        QTest::newRow("trigger dropped, then sales changed")
            << "DROP TRIGGER vendas_busca_altera; UPDATE vendas SET total = 313.13 WHERE id = 20";
        // Sale 868686 has no index entry at all until the rebuild, which the term "868" exposes.
        QTest::newRow("every trigger dropped, then a sale added")
            << "DROP TRIGGER vendas_busca_inclui; DROP TRIGGER vendas_busca_exclui; DROP TRIGGER "
               "vendas_busca_altera; INSERT INTO vendas (id, data_venda, total, desconto, status) VALUES (868686, "
               "'2026-03-02', 8.68, 0, 'CONCLUIDA')";
    }
    void missing_or_stale_index_is_rebuilt()
    {
        QFETCH(QString, breakage);
        {
            // The inner scope closes this connection before the database is opened again.
            Connection c(path_.toStdString());
            c.execute_script(breakage.toStdString());
            c.commit();
        }
        // Opening the database is what detects the damage and rebuilds the index.
        Database db(path_);
        Connection c(path_.toStdString());
        // All three triggers must be back. A right search result alone would not show that later
        // changes are followed.
        QCOMPARE(c.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'vendas_busca_%'")
                     .as_int(),
            3LL);
        compare_all(c, qPrintable(QString("rebuilt after: %1").arg(breakage)));
    }
};

PDV_TEST_MAIN(TestBuscaVendas)
#include "test_busca_vendas.moc"
