// Reports controller: period bounds, typed dates, the dashboard against one shop database, the
// full ranking, a customer's details and the export's refusals; product totals that add what
// the sales charged.
#include "support/test_support.h"

#include "core/settings.h"
#include "core/values.h"
#include "reports/reports_fixture.h"
#include "sales/local_sale.h"
#include "support/pdf_probe.h"

#include <QSignalSpy>

#include <map>

using namespace pdv;
using namespace pdv::test;

namespace {

// Loads the dashboard for one period and hands back the payload of its success signal. The map is
// empty unless exactly one success and no error came out, so a failed load shows up in the caller
// as missing values, and two failed loads compare as equal.
QVariantMap dashboard(RelatoriosController& con, const QString& periodo)
{
    // Both spies have to be connected before the load: the counts are read right after the call,
    // without waiting on an event loop, so the signals must be emitted during it.
    QSignalSpy ok(&con, &RelatoriosController::dadosDashboardAtualizados);
    QSignalSpy erro(&con, &RelatoriosController::erroOcorrido);
    con.carregar_dashboard(periodo);
    if (ok.count() != 1 || erro.count() != 0)
        return {};
    return ok.at(0).at(0).toMap();
}

// "label=displayValue" of each entry, in order.
QStringList rotulos(const QVariant& lista)
{
    // A missing key arrives as an invalid QVariant and yields an empty list, so an absent list and
    // an empty one look the same here. Tests that expect entries catch a missing key; those that
    // expect none do not.
    QStringList out;
    for (const QVariant& e : lista.toList())
        out << e.toMap().value("label").toString() + "=" + e.toMap().value("displayValue").toString();
    return out;
}

} // namespace

// Most tests build their own Loja, with its own temporary database and output folder, so changes
// to tables in one test do not reach another. The main settings are the state they share, which is
// why init() resets the one key these tests write. Methods ending in _data feed rows to the test
// of the same name without the suffix.
class TestRelatoriosController : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and before each data row. Without it, a limit
    // stored by limite_de_estoque would change the low-stock lists that the dashboard tests expect
    // under the default of 10.
    void init()
    {
        auto s = open_main_settings();
        s->remove("estoque_limite");
        // Writes the removal out, so that a settings object opened later sees the key gone.
        s->sync();
    }

    void periodos_data()
    {
        QTest::addColumn<QDateTime>("agora");
        QTest::addColumn<QString>("periodo");
        QTest::addColumn<QString>("inicio");
        QTest::addColumn<QString>("fim");
        // The 250 milliseconds are there on purpose: the expected start ends in ".000", so the
        // "semana" row fails if the clock's fraction is carried into the bound.
        const QDateTime d10(QDate(2024, 3, 10), QTime(14, 5, 30, 250));
        QTest::newRow("hoje") << d10 << "hoje"
                              << "2024-03-10 00:00:00"
                              << "2024-03-10 23:59:59";
        // Seven days back from 10/03 is 03/03, and the start keeps the clock's time of day instead
        // of moving to midnight. The end is still the last second of today.
        QTest::newRow("semana") << d10 << "semana"
                                << "2024-03-03 14:05:30"
                                << "2024-03-10 23:59:59";
        // The first day of the month also keeps the time of day, here 09:00. With the fixture's
        // clock, "mes" therefore starts on 01/03 at 14:05:30.
        QTest::newRow("mes 31/03") << QDateTime(QDate(2024, 3, 31), QTime(9, 0)) << "mes"
                                   << "2024-03-01 09:00:00"
                                   << "2024-03-31 23:59:59";
        QTest::newRow("ano") << d10 << "ano"
                             << "2024-01-01 00:00:00"
                             << "2024-03-10 23:59:59";
        // On the first day of the year the period shrinks to that single day, with the start still
        // before the end.
        QTest::newRow("ano em 1/1") << QDateTime(QDate(2024, 1, 1), QTime(8, 0)) << "ano"
                                    << "2024-01-01 00:00:00"
                                    << "2024-01-01 23:59:59";
        // Period names are case-sensitive. "Hoje" is not "hoje" and gets the same wide range from
        // the year 2000 as an empty name, not an error.
        QTest::newRow("maiuscula") << d10 << "Hoje"
                                   << "2000-01-01 00:00:00"
                                   << "2024-03-10 23:59:59";
        QTest::newRow("vazio") << d10 << ""
                               << "2000-01-01 00:00:00"
                               << "2024-03-10 23:59:59";
    }
    void periodos()
    {
        QFETCH(QDateTime, agora);
        QFETCH(QString, periodo);
        QFETCH(QString, inicio);
        QFETCH(QString, fim);
        // Declared before the controller so that it is destroyed after it, keeping the folder in
        // place for the controller's whole life.
        QTemporaryDir dir;
        RelatoriosController::Options o;
        o.db_path = dir.filePath("p.db");
        o.relogio = [agora] { return agora; };
        RelatoriosController con(o);
        const auto [i, f] = con.get_datas_periodo(periodo);
        // The start is compared down to the millisecond, the end only to the second, so the
        // fraction of the end bound is left open.
        QCOMPARE(i.toString("yyyy-MM-dd HH:mm:ss.zzz"), inicio + ".000");
        QCOMPARE(f.toString("yyyy-MM-dd HH:mm:ss"), fim);
    }

    void datas_digitadas_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("esperado");
        // Day and month may have a single digit, and the day comes first: this is 1 March, not 3
        // January.
        QTest::newRow("1/3/2024") << "1/3/2024"
                                  << "2024-03-01";
        QTest::newRow("29/02/2024") << "29/02/2024"
                                    << "2024-02-29";
        // A two-digit year is refused, not completed to a century.
        QTest::newRow("ano curto") << "01/03/24"
                                   << "";
        QTest::newRow("iso") << "2024-03-01"
                             << "";
        // The text is not trimmed: one trailing space is enough to refuse it.
        QTest::newRow("espaco") << "01/03/2024 "
                                << "";
        // The shape is right but the day does not exist; it is refused, not rolled over into
        // March.
        QTest::newRow("31/02") << "31/02/2024"
                               << "";
        QTest::newRow("vazio") << ""
                               << "";
    }
    void datas_digitadas()
    {
        QFETCH(QString, texto);
        QFETCH(QString, esperado);
        // The same text is converted twice: by default to the first second of the day, and with
        // true to the last, so a range typed as one day covers all of it.
        const auto i = RelatoriosController::converter_data_br_para_sql(texto);
        const auto f = RelatoriosController::converter_data_br_para_sql(texto, true);
        // An empty expectation stands for a refusal, and both conversions must refuse. Returning
        // here keeps the dereferences below away from empty optionals.
        if (esperado.isEmpty()) {
            QVERIFY(!i && !f);
            return;
        }
        QVERIFY(i && f);
        QCOMPARE(i->toString("yyyy-MM-dd HH:mm:ss"), esperado + " 00:00:00");
        QCOMPARE(f->toString("yyyy-MM-dd HH:mm:ss"), esperado + " 23:59:59");
    }

    // Today at the fixed clock: the cancelled sale of 11:00 is left out of every figure; hours and
    // weekdays come from the stored local text.
    void dashboard_hoje()
    {
        Loja loja;
        const QVariantMap d = dashboard(*loja.con, "hoje");
        // The cards plus eleven lists. The size also rules out the empty map that the helper
        // returns for a failed load.
        QCOMPARE(d.size(), 12);
        const QVariantMap cards = d.value("cards").toMap();
        QCOMPARE(cards.value("vendas").toLongLong(), 2LL);
        // 30 + 16 from the stored totals. The 1.5 discount of the second sale is not taken off
        // again, since its total of 16 already stands as charged.
        QCOMPARE(cards.value("faturamento").toDouble(), 46.0);
        // 46 over 2 sales; counting the cancelled one would give 146 over 3.
        QCOMPARE(cards.value("ticket_medio").toDouble(), 23.0);
        QCOMPARE(rotulos(d.value("pagamentos")), QStringList({"Dinheiro=R$ 30.00", "Pix=R$ 16.00"}));
        // Feijao adds 20 from the first sale and 16 from the second. Arroz has only the 10 of the
        // first, because its other 100 belong to the cancelled sale.
        QCOMPARE(rotulos(d.value("top_faturamento")), QStringList({"Feijao=R$ 36.00", "Arroz=R$ 10.00"}));
        // 09:10 and 09:50 share one entry, and hours without sales get none.
        QCOMPARE(rotulos(d.value("vendas_hora")), QStringList({"09h=2"}));
        QCOMPARE(d.value("vendas_hora").toList().at(0).toMap().value("value").toLongLong(), 2LL);
        QCOMPARE(rotulos(d.value("vendas_semana")), QStringList({"Dom=2"}));
        // The 09:50 sale has no customer, so it counts in the revenue but adds no entry here.
        QCOMPARE(rotulos(d.value("top_clientes")), QStringList({"Maria Souza=R$ 30.00"}));
        // The removed operator's sale and the sales without one fall under "Sistema".
        QCOMPARE(rotulos(d.value("top_operadores")), QStringList({"Ana Admin=R$ 30.00", "Sistema=R$ 16.00"}));
        // Default limit 10: Arroz, at the limit, is not low; the service never is.
        QCOMPARE(rotulos(d.value("estoque_baixo")), QStringList({"Sal=-1 un", "Feijao=2.5 un", "Oleo; Soja=3 un"}));
        // -0.01 is not a debt.
        QCOMPARE(rotulos(d.value("top_devedores")),
            QStringList({"Maria Souza=R$ -50.00", "=SOMA(1;2)=R$ -30.00", "Ana Vence Hoje=R$ -20.00"}));
        // Entries carry the customer's id beside the label. Customer 4 comes second because the
        // list runs from the largest debt down, not by id.
        QCOMPARE(d.value("top_devedores").toList().at(1).toMap().value("id").toLongLong(), 4LL);
        // A debt due today is not overdue; the oldest overdue date is shown.
        QCOMPARE(rotulos(d.value("top_atrasados")), QStringList({"Maria Souza (Venc: 01/03/2024)=R$ -50.00"}));
        QCOMPARE(d.value("top_atrasados").toList().at(0).toMap().value("id").toLongLong(), 1LL);
        // The amount is the customer's balance, negative as stored. João and Carlos also have
        // overdue debts, but balances of -0.01 and 0 keep them out of the list.
        QCOMPARE(d.value("top_atrasados").toList().at(0).toMap().value("value").toDouble(), -50.0);
        // The quantity is the number of products registered to the supplier, not units in stock:
        // Atacado Norte has 3, counting the service and the product with negative stock.
        QCOMPARE(rotulos(d.value("top_forn_qtd")), QStringList({"Atacado Norte=3 itens", "Distribuidora Sul=2 itens"}));
        // Stock times cost, not price: 10 x 3 + 2.5 x 4 = 40 for Distribuidora Sul. For Atacado
        // Norte, negative stock lowers the sum: 0 - 1 x 1 + 3 x 2 = 5.
        QCOMPARE(
            rotulos(d.value("top_forn_valor")), QStringList({"Distribuidora Sul=R$ 40.00", "Atacado Norte=R$ 5.00"}));
    }

    // Sales whose ids lie far apart (read through the join) give the same figures as close ones
    // (read through one range of the lines and payments).
    void dashboard_ids_dispersos()
    {
        Loja loja;
        const QVariantMap antes = dashboard(*loja.con, "tudo");
        {
            Connection c(loja.db_path.toStdString());
            // One factor for all three tables turns ids 1 to 6 into 1000000 to 6000000, so lines
            // and payments still match their sales and the order of the ids is unchanged.
            c.execute("UPDATE itens_venda SET venda_id = venda_id * 1000000");
            c.execute("UPDATE pagamentos SET venda_id = venda_id * 1000000");
            c.execute("UPDATE vendas SET id = id * 1000000");
            c.commit();
        }
        const QVariantMap depois = dashboard(*loja.con, "tudo");
        QCOMPARE(depois, antes);
        // Two failed loads would both give an empty map and pass the comparison above; this makes
        // sure there were figures to compare.
        QVERIFY(!rotulos(depois.value("top_faturamento")).isEmpty());
    }

    void dashboard_mes_e_tudo()
    {
        Loja loja;
        QVariantMap d = dashboard(*loja.con, "mes");
        QCOMPARE(d.value("cards").toMap().value("vendas").toLongLong(), 3LL);
        // 30 + 16 + 14: Wednesday's sale of 06/03 joins the two of today.
        QCOMPARE(d.value("cards").toMap().value("faturamento").toDouble(), 60.0);
        QCOMPARE(rotulos(d.value("vendas_hora")), QStringList({"09h=2", "20h=1"}));
        QCOMPARE(rotulos(d.value("vendas_semana")), QStringList({"Dom=2", "Qua=1"}));
        d = dashboard(*loja.con, "tudo");
        QCOMPARE(d.value("cards").toMap().value("vendas").toLongLong(), 5LL);
        // The January sale of 50 and the one of 7 from the last second of 2023 come on top: 60 +
        // 50 + 7.
        QCOMPARE(d.value("cards").toMap().value("faturamento").toDouble(), 117.0);
        // Ana Admin has 30 + 7. "Sistema" merges the removed operator's 16 with the 14 of the sale
        // without an operator into a single entry.
        QCOMPARE(rotulos(d.value("top_operadores")),
            QStringList({"Olga Operadora=R$ 50.00", "Ana Admin=R$ 37.00", "Sistema=R$ 30.00"}));
    }

    // A period without sales: zeros and empty period lists; the state lists stay filled.
    void dashboard_sem_vendas()
    {
        Loja loja;
        Connection c(loja.db_path.toStdString());
        // The dates are text, and the bare day sorts before the same day with a time, so this
        // removes all of today's sales, the cancelled one included.
        c.execute("DELETE FROM vendas WHERE data_venda >= '2024-03-10'");
        c.commit();
        c.close();
        const QVariantMap d = dashboard(*loja.con, "hoje");
        QCOMPARE(d.value("cards").toMap().value("vendas").toLongLong(), 0LL);
        QCOMPARE(d.value("cards").toMap().value("faturamento").toDouble(), 0.0);
        // With no sales the average is 0, not the result of a division by zero.
        QCOMPARE(d.value("cards").toMap().value("ticket_medio").toDouble(), 0.0);
        for (const char* k :
            {"pagamentos", "top_faturamento", "vendas_hora", "vendas_semana", "top_clientes", "top_operadores"})
            QVERIFY2(d.value(k).toList().isEmpty(), k);
        // Debts and stock describe the present, not the period, so their lists are as long as on a
        // day with sales.
        QCOMPARE(d.value("top_devedores").toList().size(), 3);
        QCOMPARE(d.value("estoque_baixo").toList().size(), 3);
    }

    void limite_de_estoque_data()
    {
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QStringList>("esperado");
        QTest::addColumn<bool>("erro");
        // The limit is exclusive: "Oleo; Soja" with exactly 3 drops out, while 2.5 stays in.
        QTest::newRow("3") << QVariant(3) << QStringList({"Sal=-1 un", "Feijao=2.5 un"}) << false;
        // A limit stored as text is accepted when it is a whole number. At 11, Arroz with its 10
        // units now counts as low.
        QTest::newRow("texto 11") << QVariant("11")
                                  << QStringList({"Sal=-1 un", "Feijao=2.5 un", "Oleo; Soja=3 un", "Arroz=10 un"})
                                  << false;
        QTest::newRow("abc") << QVariant("abc") << QStringList() << true;
        // Stock may be fractional but the limit may not: 2.5 is refused like "abc", not rounded.
        QTest::newRow("2.5") << QVariant("2.5") << QStringList() << true;
    }
    void limite_de_estoque()
    {
        QFETCH(QVariant, valor);
        QFETCH(QStringList, esperado);
        QFETCH(bool, erro);
        Loja loja;
        {
            // The controller already exists when the setting is written, so the test also shows
            // that the limit is read at load time and not kept from construction.
            auto s = open_main_settings();
            s->setValue("estoque_limite", valor);
            s->sync();
        }
        // The dashboard() helper is not used because it hides the error text, which the failing
        // rows have to inspect.
        QSignalSpy ok(loja.con.get(), &RelatoriosController::dadosDashboardAtualizados);
        QSignalSpy falha(loja.con.get(), &RelatoriosController::erroOcorrido);
        loja.con->carregar_dashboard("hoje");
        // A bad limit fails the whole dashboard: one error and no data, not a fallback to the
        // default limit.
        QCOMPARE(ok.count(), erro ? 0 : 1);
        QCOMPARE(falha.count(), erro ? 1 : 0);
        if (erro)
            QVERIFY(falha.at(0).at(0).toString().contains("estoque_limite"));
        else
            QCOMPARE(rotulos(ok.at(0).at(0).toMap().value("estoque_baixo")), esperado);
    }

    void dashboard_tabela_ausente()
    {
        Loja loja;
        Connection c(loja.db_path.toStdString());
        c.execute("DROP TABLE pagamentos");
        c.close();
        QSignalSpy ok(loja.con.get(), &RelatoriosController::dadosDashboardAtualizados);
        QSignalSpy falha(loja.con.get(), &RelatoriosController::erroOcorrido);
        loja.con->carregar_dashboard("hoje");
        // One failing query withholds the entire dashboard; no partial data is sent for the tables
        // that could still be read.
        QCOMPARE(ok.count(), 0);
        QCOMPARE(falha.count(), 1);
        QVERIFY(falha.at(0).at(0).toString().contains("pagamentos"));
    }

    void ranking_completo()
    {
        Loja loja;
        QSignalSpy spy(loja.con.get(), &RelatoriosController::rankingExpandidoCarregado);
        loja.con->carregar_ranking_completo("tudo");
        QCOMPARE(spy.count(), 1);
        const QVariantList l = spy.at(0).at(0).toList();
        // Arroz, Feijao, Sal and "Oleo; Soja" have completed sales; Corte was never sold and gets
        // no row with zeros.
        QCOMPARE(l.size(), 4);
        QCOMPARE(l.at(0).toMap().value("produto").toString(), QString("Arroz"));
        QCOMPARE(l.at(0).toMap().value("qtd").toDouble(), 12.0); // the cancelled 20 are left out
        QCOMPARE(l.at(0).toMap().value("total").toDouble(), 60.0);
        QCOMPARE(l.at(1).toMap().value("produto").toString(), QString("Feijao"));
        // 2.5 + 2 units from today's two sales.
        QCOMPARE(l.at(1).toMap().value("qtd").toDouble(), 4.5);
        loja.con->carregar_ranking_completo("hoje");
        // The spy keeps the first answer, so the second call is read at index 1.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toList().size(), 2);
    }

    // A mini-market's weighed goods: each line of a sale is charged to the cent by the counter's
    // rule (half-to-even on the exact value, 0,45 kg at 16,90 = 7,605 -> 7,60). Every report's
    // product line adds what the sales charged for it, line by line, and the products add up to
    // the revenue.
    void totais_de_produto_somam_o_que_as_vendas_cobraram()
    {
        Loja loja;
        {
            Connection c(loja.db_path.toStdString());
            // The fixture's sales have to go first, or their products and totals would mix with
            // the three weighed goods checked below.
            c.execute_script("DELETE FROM pagamentos; DELETE FROM itens_venda; DELETE FROM vendas;"
                             "INSERT INTO produtos (id, nome, preco, estoque, unidade) VALUES"
                             " (10, 'Pão Francês', 16.90, 50, 'KG'), (11, 'Presunto', 29.90, 50, 'KG'),"
                             " (12, 'Banana', 2.25, 50, 'KG');");
            c.commit();
            // Three sales as the counter books them: each line's total to the cent, then summed.
            const std::vector<std::vector<std::pair<int, double>>> vendas = {
                {{10, 0.45}, {11, 0.35}, {12, 0.5}}, {{10, 0.45}, {11, 0.35}}, {{10, 0.45}, {12, 1.5}}};
            // These prices must match the INSERT above, since both the items and the subtotals are
            // worked out from them.
            const std::map<int, double> preco = {{10, 16.90}, {11, 29.90}, {12, 2.25}};
            for (const auto& linhas : vendas) {
                QVariantList itens;
                double subtotal = 0;
                for (const auto& [id, qtd] : linhas) {
                    itens << QVariantMap{{"id", id}, {"qtd", qtd}, {"valor", preco.at(id)}};
                    // Rounding each line before adding is the point of the test. Banana shows both
                    // directions of half-to-even: 0.5 x 2.25 = 1.125 becomes 1.12, and 1.5 x 2.25
                    // = 3.375 becomes 3.38.
                    subtotal += round2(qtd * preco.at(id));
                }
                subtotal = round2(subtotal);
                // The sale is dated 10/03/2024 because the report exported further down covers
                // just that day.
                LocalSale::registrar(c, itens, subtotal, 0.0, {QVariantMap{{"tipo", "Dinheiro"}, {"valor", subtotal}}},
                    0, 1, QDateTime(QDate(2024, 3, 10), QTime(9, 0)));
            }
        }
        // What the sales charged: each stored line (quantity times unit price) at the counter's cent,
        // and the revenue.
        std::map<QString, double> esperado;
        double receita = 0;
        {
            Connection c(loja.db_path.toStdString());
            // The expectation is rebuilt from the stored lines, not from the list above, so it
            // follows what the sale code really wrote. A product's lines from different sales add
            // up under its name.
            for (const Row& r : c.query("SELECT p.nome, iv.quantidade, iv.preco_unitario FROM itens_venda iv JOIN "
                                        "produtos p ON p.id = iv.produto_id"))
                esperado[QString::fromStdString(r[0].as_text())] += round2(r[1].as_real() * r[2].as_real());
            receita = c.scalar("SELECT SUM(total) FROM vendas").as_real();
        }
        QCOMPARE(esperado.size(), size_t(3));
        // Rounding once at the end would give 22.815 -> 22.82, two cents more than the customers
        // paid.
        QCOMPARE(round2(esperado["Pão Francês"]), 22.80); // not 22.82: three lines of 7,605
        double soma = 0;
        // Taken by reference so that the rounded total replaces the sum in the map: this removes
        // the binary drift of the additions before the reports' figures are compared with it.
        for (auto& [nome, total] : esperado) {
            total = round2(total);
            soma += total;
        }
        QCOMPARE(round2(soma), round2(receita));

        // The full ranking.
        QSignalSpy ranking(loja.con.get(), &RelatoriosController::rankingExpandidoCarregado);
        loja.con->carregar_ranking_completo("tudo");
        QCOMPARE(ranking.count(), 1);
        QCOMPARE(ranking.at(0).at(0).toList().size(), 3);
        for (const QVariant& v : ranking.at(0).at(0).toList()) {
            const QString nome = v.toMap().value("produto").toString();
            // Checked before the lookup because operator[] would insert an unknown name with a
            // total of 0.
            QVERIFY2(esperado.count(nome), qPrintable(nome));
            QCOMPARE(v.toMap().value("total").toDouble(), esperado[nome]);
        }
        // The dashboard's top products.
        const QVariantMap d = dashboard(*loja.con, "tudo");
        // Ties the cards to the product list: the revenue shown is the sum of the sale totals,
        // which the product totals were shown to reach.
        QCOMPARE(d.value("cards").toMap().value("faturamento").toDouble(), receita);
        QCOMPARE(d.value("top_faturamento").toList().size(), 3);
        for (const QVariant& v : d.value("top_faturamento").toList()) {
            const QString nome = v.toMap().value("label").toString();
            QVERIFY2(esperado.count(nome), qPrintable(nome));
            QCOMPARE(v.toMap().value("value").toDouble(), esperado[nome]);
            QCOMPARE(v.toMap().value("displayValue").toString(),
                "R$ " + QString::fromStdString(fixed_text(esperado[nome], 2)));
        }
        // The management report's product table, as printed.
        QSignalSpy feito(loja.con.get(), &RelatoriosController::operacaoConcluida);
        loja.con->exportar_relatorio_personalizado("Gerencial (Completo)", "10/03/2024", "10/03/2024", "pdf", false);
        // wait() reports only a signal that arrives while it is waiting, so the second condition
        // accepts a report that had finished before. The minute is an upper bound, not a delay.
        QVERIFY2(feito.wait(60000) || !feito.isEmpty(), "the report PDF");
        QVERIFY2(feito.at(0).at(0).toBool(), qPrintable(feito.at(0).at(1).toString()));
        // The file name comes from the report type with its space turned into an underscore, plus
        // the fixed clock's date and time, so it can be predicted here.
        const QString texto =
            pdf_text(QDir(loja.saida).filePath("Relatorio_Gerencial_(Completo)_10032024_1405.pdf"), 0, true);
        for (const auto& [nome, total] : esperado) {
            // Takes the text after the first occurrence of the name up to the end of its line, so
            // the total has to stand in the product's own row. A name that was not printed gives
            // an empty string and fails the check.
            const QString linha = texto.section(nome, 1, 1).section('\n', 0, 0);
            QVERIFY2(
                linha.contains("R$ " + QString::fromStdString(fixed_text(total, 2))), qPrintable(nome + ": " + linha));
        }
    }

    void detalhes_cliente()
    {
        Loja loja;
        QSignalSpy spy(loja.con.get(), &RelatoriosController::detalhesClienteCarregado);
        QSignalSpy erro(loja.con.get(), &RelatoriosController::erroOcorrido);
        loja.con->buscar_detalhes_cliente(1);
        QCOMPARE(spy.count(), 1);
        QVariantMap m = spy.at(0).at(0).toMap();
        QCOMPARE(m.value("nome").toString(), QString("Maria Souza"));
        QCOMPARE(m.value("contato").toString(), QString("Tel: 9999 | CPF: 111"));
        QCOMPARE(m.value("saldo").toString(), QString("R$ -50.00"));
        // Newest first: the 11:00 sale comes before the 09:10 one. Cancelled purchases are listed
        // here, with a mark, although the dashboard leaves them out.
        QCOMPARE(
            m.value("historico").toString(), QString("- 10/03/2024: R$ 100.00 (CANCELADA)\n- 10/03/2024: R$ 30.00"));
        // Sorted by due date, oldest first, while the fixture inserts them the other way round.
        // The credit of 5 has no due date and does not appear.
        QCOMPARE(m.value("vencidos").toString(),
            QString("- 01/03/2024: R$ 20.00 (Venda 7)\n- 09/03/2024: R$ 30.00 (Venda 9)"));

        loja.con->buscar_detalhes_cliente(3);
        m = spy.at(1).at(0).toMap();
        // Customer 3 has an empty phone and a NULL CPF; both read as N/D.
        QCOMPARE(m.value("contato").toString(), QString("Tel: N/D | CPF: N/D"));
        QCOMPARE(m.value("historico").toString(), QString("Nenhuma compra recente."));
        // This customer's only debt falls due today, which is not yet overdue.
        QCOMPARE(m.value("vencidos").toString(), QString("Nenhuma conta vencida encontrada."));

        loja.con->buscar_detalhes_cliente(404);
        // An unknown id sends no details at all, so the count stays at 2. The single error also
        // confirms that the two lookups before it raised none.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(erro.count(), 1);
        QVERIFY(erro.at(0).at(0).toString().startsWith("Erro ao buscar detalhes: "));
    }

    // Refusals answer at once and write nothing.
    void exportacao_recusada_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("inicio");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<QString>("mensagem");
        const QString datas = "Datas inválidas. Certifique-se de usar o formato DD/MM/AAAA.";
        QTest::newRow("inicio invalido") << "Estoque Completo"
                                         << "31/02/2024"
                                         << "10/03/2024" << datas;
        QTest::newRow("fim invalido") << "Lista de Fornecedores"
                                      << "01/03/2024"
                                      << "10-03-2024" << datas;
        // One day apart is enough to be refused. Equal dates are a valid range, as the product
        // totals test exports 10/03 to 10/03.
        QTest::newRow("invertidas") << "Vendas Detalhadas"
                                    << "11/03/2024"
                                    << "10/03/2024"
                                    << "A data inicial não pode ser maior que a data final.";
        QTest::newRow("tipo desconhecido") << "Relatório Secreto"
                                           << "01/03/2024"
                                           << "10/03/2024"
                                           << "Tipo de relatório desconhecido.";
        // The report type becomes part of the output file's name, so text with path parts must be
        // turned away before a file is created.
        QTest::newRow("caminho no tipo") << "../../x"
                                         << "01/03/2024"
                                         << "10/03/2024"
                                         << "Tipo de relatório desconhecido.";
    }
    void exportacao_recusada()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, inicio);
        QFETCH(QString, fim);
        QFETCH(QString, mensagem);
        Loja loja;
        // Each format gets a fresh spy, so the count of 1 holds for every export separately.
        for (const QString formato : {"csv", "pdf"}) {
            QSignalSpy spy(loja.con.get(), &RelatoriosController::operacaoConcluida);
            loja.con->exportar_relatorio_personalizado(tipo, inicio, fim, formato, false);
            // No wait here: the refusal has to be emitted before the export call returns, unlike a
            // finished report.
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toBool(), false);
            QCOMPARE(spy.at(0).at(1).toString(), mensagem);
        }
        // Loja creates the output folder beforehand, so an empty listing means that nothing was
        // written, not that the folder is missing.
        QVERIFY(QDir(loja.saida).entryList(QDir::Files).isEmpty());
        QVERIFY(loja.abertos.isEmpty());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included
// below, after the class is complete; without it the test would not link.
PDV_TEST_MAIN(TestRelatoriosController)
#include "test_relatorios_controller.moc"
