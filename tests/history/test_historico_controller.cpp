// The history controller on the station's own file: the sales list with its figures over every
// match, periods and searches (bad dates refused, LIKE wildcards literal), a sale's details and
// reprint, cash sessions with their movements, the operation log and its audit receipt, and
// that nothing is ever written.
#include "support/test_support.h"

#include "history/historico_fixture.h"
#include "support/console_capture.h"

#include "core/settings.h"
#include "core/values.h"
#include "history/historico_controller.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

const QString S = QString(42, QChar(0x2500));

// Record i of the list carried in argument arg of the latest emission. The spy must hold at least
// one emission and the list more than i records, because last() and at() do not check for the
// caller.
QVariantMap rec(const QSignalSpy& spy, int i, int arg = 0)
{
    return spy.last().at(arg).toList().at(i).toMap();
}

} // namespace

// Qt Test runs the slots in declaration order, and they share one database and one controller. The
// counts in the first slots rest on exactly what initTestCase stored, so a slot that adds a sale
// before them, or between them, must delete it again. details_and_reprint and
// unknown_sale_and_broken_rows leave sales in May 2024 behind, so a new count over May belongs
// above them.
class TestHistoricoController : public QObject {
    Q_OBJECT

    std::unique_ptr<HistoricoDb> db;
    // Declared after db, so it is destroyed first.
    std::unique_ptr<HistoricoController> hc;
    long long ana = 0, maria = 0, jose = 0, arroz = 0, cafe = 0;
    // Sum and number of the May sales that are not cancelled, gathered while they are stored and
    // later compared with the controller's figures. 250 sales less 25 cancelled give 225, and
    // 10281.25 less 1000 gives 9281.25.
    double soma_maio = 0;
    int qtd_maio = 0;

private slots:
    void initTestCase()
    {
        db = std::make_unique<HistoricoDb>(sandbox_root());
        ana = db->usuario("Ana Lima", "ana");
        maria = db->cliente("Maria Souza");
        jose = db->cliente("JOSÉ 100% Silva_");
        arroz = db->produto("Arroz", 25.9);
        cafe = db->produto("Café torrado e moído extra forte 500g", 18.5);
        // 250 sales in May 2024, every tenth cancelled, one every three hours or so.
        for (int i = 0; i < 250; ++i) {
            // 10700 seconds is 2 h 58 min 20 s. The last sale, i = 249, falls 2664300 seconds
            // after the start, on 31 May at 20:05:00, so the whole series stays inside the month.
            const QDateTime t = QDateTime(QDate(2024, 5, 1), QTime(0, 0, 0)).addSecs(qint64(i) * 10700);
            const double total = 10.0 + i * 0.25;
            const bool cancelada = i % 10 == 0;
            // Odd i goes to Maria and even i to no customer. Cancelled sales have i divisible by
            // 10, hence even, so none is hers. The file is new, so sale i gets id i + 1, which
            // later checks use.
            db->venda(t.toString("yyyy-MM-dd HH:mm:ss").toStdString(), total, 0.0, i % 2 ? Value(maria) : Value(), ana,
                {{arroz, 1, total, total}}, {{"Dinheiro", total}}, cancelada ? "CANCELADA" : "CONCLUIDA");
            if (!cancelada) {
                soma_maio += total;
                ++qtd_maio;
            }
        }
        // Around the period: the last second of April and the first of June.
        db->venda("2024-04-30 23:59:59", 1000, 0, Value(), ana);
        // These two take ids 251 and 252. Each lies one second outside May, so a period whose
        // bounds are off by a second would change the May figures by 1000 or 2000.
        db->venda("2024-06-01 00:00:00", 2000, 0, Value(), ana);
        hc = std::make_unique<HistoricoController>(db->qpath());
    }

    void the_list_figures_cover_every_match()
    {
        // Argument 0 of the signal is the list, 1 the sum and 2 the number of sales counted.
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        // Taken after all the set-up writes, so a difference at the end of the slot can come from
        // the query alone.
        const QByteArray before = db->digest();
        hc->filtrar_vendas("01/05/2024", "31/05/2024", "");
        QCOMPARE(spy.count(), 1); // before the slot returns
        const QVariantList lista = spy.last().at(0).toList();
        // 250 sales match but the list stops at 200, while the sum and count below still cover all
        // the matches.
        QCOMPARE(lista.size(), 200);
        QCOMPARE(spy.last().at(2).toInt(), qtd_maio); // 225: cancelled sales are listed, not counted
        QCOMPARE(spy.last().at(1).toDouble(), round2(soma_maio));
        // Newest first, cancelled ones listed with their status.
        QCOMPARE(rec(spy, 0)["id"].toLongLong(), 250LL);
        int canceladas = 0;
        for (const QVariant& v : lista)
            canceladas += v.toMap()["status"].toString() == "CANCELADA";
        // The 200 newest are i = 50 to 249, and the multiples of 10 among them run from 50 to 240,
        // which makes 20. The other five cancelled sales fall beyond the list's limit.
        QCOMPARE(canceladas, 20);
        const QVariantMap r = rec(spy, 0);
        // QVariantMap keeps its keys sorted, so the expected names must be in alphabetical order;
        // a new field in the record fails here until it is added.
        QCOMPARE(r.keys(), (QStringList{"cliente", "data", "desconto", "id", "operador", "status", "total"}));
        QCOMPARE(r["operador"].toString(), QString("Ana Lima"));
        QCOMPARE(r["cliente"].toString(), QString("Maria Souza")); // id 250 is i = 249, odd
        QCOMPARE(rec(spy, 1)["cliente"].toString(), QString("—"));
        QVERIFY(r["data"].toString().contains(QRegularExpression(R"(^\d\d/05/2024 \d\d:\d\d$)")));
        QCOMPARE(db->digest(), before);
    }

    // listadas is the expected length of the list, cancelled sales included and at most 200; qtd
    // is the expected count without the cancelled ones. The rows are built after initTestCase has
    // run, so qtd_maio is already final.
    void periods_and_searches_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<QString>("busca");
        QTest::addColumn<int>("listadas");
        QTest::addColumn<int>("qtd");
        // A blank start leaves the period open on that side. The April sale in the day's last
        // second must be found, and the month may be typed with one digit.
        QTest::newRow("end day inclusive to 23:59:59") << ""
                                                       << "30/4/2024"
                                                       << "" << 1 << 1;
        // Spaces around a date are ignored, and the sale at midnight exactly belongs to the day.
        QTest::newRow("start day from 00:00:00") << " 01/06/2024 "
                                                 << ""
                                                 << "" << 1 << 1;
        // Sales i = 0 to 8 fall on 1 May: the ninth comes at 85600 seconds, still under the day's
        // 86400. i = 0 is cancelled, so nine are listed and eight counted.
        QTest::newRow("one day") << "1/5/2024"
                                 << "01/05/2024"
                                 << "" << 9 << 8;
        // A reversed period is valid input that matches nothing: the slot below also checks that
        // no date error is logged for it.
        QTest::newRow("start after end") << "02/05/2024"
                                         << "01/05/2024"
                                         << "" << 0 << 0;
        // A search of blanks counts as no search. All 252 sales match, so the list is cut at 200
        // and the count is 225 plus the two around May.
        QTest::newRow("no bounds") << ""
                                   << ""
                                   << "   " << 200 << qtd_maio + 2;
        // Odd i from 1 to 249 gives 125 sales, found although the name is stored with a capital M.
        QTest::newRow("customer, any case") << "01/05/2024"
                                            << "31/05/2024"
                                            << "maria" << 125 << 125; // no sale of hers is cancelled
        // As a wildcard this would match the whole table. The one customer with a percent sign and
        // an underscore in his name has no sale yet, so both this row and the next expect nothing.
        QTest::newRow("percent is literal") << ""
                                            << ""
                                            << "%" << 0 << 0;
        QTest::newRow("underscore is literal") << ""
                                               << ""
                                               << "_" << 0 << 0;
        // The April sale, the first stored after the 250 of May, has this id.
        QTest::newRow("id text") << ""
                                 << ""
                                 << "251" << 1 << 1;
        QTest::newRow("total as SQLite writes it") << ""
                                                   << ""
                                                   << "2000.0" << 1 << 1;
        // The day has the right shape but is not in the calendar, so checking digits alone would
        // let it through.
        QTest::newRow("bad day") << "31/02/2024"
                                 << ""
                                 << "" << 0 << 0;
        QTest::newRow("two parts") << "5/3"
                                   << ""
                                   << "" << 0 << 0;
        QTest::newRow("two-digit year") << ""
                                        << "5/3/24"
                                        << "" << 0 << 0;
        QTest::newRow("text") << "ontem"
                              << ""
                              << "" << 0 << 0;
    }
    void periods_and_searches()
    {
        QFETCH(QString, ini);
        QFETCH(QString, fim);
        QFETCH(QString, busca);
        QFETCH(int, listadas);
        QFETCH(int, qtd);
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        ConsoleCapture log;
        hc->filtrar_vendas(ini, fim, busca);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toList().size(), listadas);
        QCOMPARE(spy.last().at(2).toInt(), qtd);
        const QString tag = QTest::currentDataTag();
        // Tied to the row names above: a new row with a bad date must have its name added here.
        const bool invalida = tag == "bad day" || tag == "two parts" || tag == "two-digit year" || tag == "text";
        // Compared in both directions, so a valid row fails if it logs the error, just as a bad
        // date fails if it does not. A refused date still sends the signal, with an empty list.
        QCOMPARE(log.contains("[HISTORICO] Erro ao filtrar vendas: data"), invalida);
    }

    // The customer is stored as "JOSÉ 100% Silva_". Typed in lower case, "100% silva_" has to
    // match both signs as plain characters.
    void a_search_finds_names_with_wildcards_literally()
    {
        const long long id = db->venda("2024-07-01 10:00:00", 5, 0, jose, Value());
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        hc->filtrar_vendas("", "", "100% silva_");
        QCOMPARE(spy.last().at(0).toList().size(), 1);
        QCOMPARE(rec(spy, 0)["id"].toLongLong(), id);
        QCOMPARE(rec(spy, 0)["operador"].toString(), QString("—")); // no operator
        // Brings the sales back to what initTestCase stored, for the slots that follow.
        db->exec("DELETE FROM vendas WHERE id = ?", {id});
    }

    // An amount typed with a comma or with cents finds the stored total; a name without its accents.
    void a_search_by_value_or_by_a_name_as_typed_data()
    {
        QTest::addColumn<QString>("busca");
        QTest::addColumn<bool>("acha");
        // The stored 24.9 has the text "24.9", which does not contain "24.90" or "24,90"; such
        // input can match only if it is also read as an amount.
        QTest::newRow("comma and cents") << "24,90" << true;
        QTest::newRow("point and cents") << "24.90" << true;
        QTest::newRow("as stored") << "24.9" << true;
        QTest::newRow("money text") << "R$ 24,90" << true;
        // One cent away: reading the input as an amount must not turn into a loose comparison.
        QTest::newRow("another amount") << "24,91" << false;
        QTest::newRow("name without accents") << "unico araujo" << true;
        QTest::newRow("name in capitals") << "ÚNICO" << true;
    }
    void a_search_by_value_or_by_a_name_as_typed()
    {
        QFETCH(QString, busca);
        QFETCH(bool, acha);
        const long long quem = db->cliente("Único Araújo");
        // No other sale lies in 2031, so with the period set to this one day the result is either
        // this sale or nothing.
        const long long id = db->venda("2031-07-01 10:00:00", 24.9, 0, quem, Value());
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        hc->filtrar_vendas("01/07/2031", "01/07/2031", busca);
        QCOMPARE(spy.last().at(0).toList().size(), acha ? 1 : 0);
        if (acha)
            QCOMPARE(rec(spy, 0)["id"].toLongLong(), id);
        // The slot runs once per data row and stores its own customer and sale each time, so both
        // are removed, the sale before the customer it points to.
        db->exec("DELETE FROM vendas WHERE id = ?", {id});
        db->exec("DELETE FROM clientes WHERE id = ?", {quem});
    }

    // A cancelled sale's reprint says so under the header; every other line stays.
    void a_cancelled_sale_reprint_is_marked()
    {
        const long long id = db->venda(
            "2024-05-10 18:07:33", 7.0, 0, maria, ana, {{arroz, 2, 3.5, 7.0}}, {{"Dinheiro", 7.0}}, "CANCELADA");
        QSignalSpy cupom(hc.get(), &HistoricoController::cupomReemitido);
        hc->gerar_cupom_pelo_historico(int(id));
        const QStringList cancelada = cupom.last().at(0).toString().split('\n');
        // Nothing but the status changes between the two prints, so any difference in the text
        // comes from the cancelled mark.
        db->exec("UPDATE vendas SET status = 'CONCLUIDA' WHERE id = ?", {id});
        hc->gerar_cupom_pelo_historico(int(id));
        QStringList normal = cupom.last().at(0).toString().split('\n');
        QVERIFY(!normal.join('\n').contains("CANCELADA"));
        // The mark is 23 characters long. Centred in 42 columns it leaves 19 spaces, and the odd
        // one goes to the right: 9 before and 10 after.
        QCOMPARE(cancelada[2], QString(9, ' ') + "*** VENDA CANCELADA ***" + QString(10, ' '));
        QCOMPARE(cancelada[2].size(), 42);
        QCOMPARE(cancelada[3], cancelada[1]); // a separator under the mark
        QStringList sem_marca = cancelada;
        sem_marca.removeAt(2);
        // The same index again: with the mark gone, the separator that stood under it has moved up
        // to position 2.
        sem_marca.removeAt(2);
        QCOMPARE(sem_marca, normal);
        db->exec("DELETE FROM vendas WHERE id = ?", {id});
    }

    void a_failed_query_empties_the_list()
    {
        // A file of its own, so dropping the table does not touch the database the other slots
        // share.
        HistoricoDb quebrado(sandbox_root(), "quebrado.db");
        quebrado.exec("DROP TABLE vendas");
        // The controller's own set-up creates the table again; drop it once more behind its back.
        HistoricoController c(quebrado.qpath());
        quebrado.exec("DROP TABLE vendas");
        QSignalSpy spy(&c, &HistoricoController::historicoAtualizado);
        ConsoleCapture log;
        c.filtrar_vendas("", "", "");
        // The failure still sends the signal, with an empty list and zero, so a view does not go
        // on showing the previous result.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toList().size(), 0);
        QCOMPARE(spy.last().at(1).toDouble(), 0.0);
        QVERIFY(log.contains(QString("[HISTORICO] Erro ao filtrar vendas: no such table: vendas").toStdString()));
    }

    void details_and_reprint()
    {
        // This name heads the receipt, where it is printed in capitals.
        open_main_settings()->setValue("nome_personalizado_pdv", "Mercado Bom Preço");
        // Lines of 7.00 and 15.00 plus one for product 999, which does not exist. The discount of
        // 2.005 has half a cent, to show where values are rounded and where they pass through as
        // stored.
        const long long id = db->venda("2024-05-10 18:07:33", 20.0, 2.005, maria, ana,
            {{arroz, 2, 3.5, 7.0}, {cafe, 0.375, 40.0, 15.0}, {999, 1, 1, 1}}, {{"Dinheiro", 10.0}, {"Pix", 10.0}});
        QSignalSpy det(hc.get(), &HistoricoController::detalhesCarregados);
        hc->carregar_detalhes(int(id));
        QCOMPARE(det.count(), 1);
        const QVariantList itens = det.last().at(0).toList();
        QCOMPARE(itens.size(), 2); // the item of a product that no longer exists is left out
        QCOMPARE(itens[1].toMap(), (QVariantMap{{"produto", "Café torrado e moído extra forte 500g"}, {"qtd", 0.375},
                                       {"unitario", 40.0}, {"total", 15.0}}));
        QCOMPARE(det.last().at(1).toList().size(), 2);
        // This argument is the total plus the discount, rounded to cents; the next two carry the
        // discount and the total as stored, so 2.005 keeps its third decimal.
        QCOMPARE(det.last().at(2).toDouble(), 22.0); // 22.005 is 22.00499... in binary
        QCOMPARE(det.last().at(3).toDouble(), 2.005);
        QCOMPARE(det.last().at(4).toDouble(), 20.0);

        QSignalSpy cupom(hc.get(), &HistoricoController::cupomReemitido);
        hc->gerar_cupom_pelo_historico(int(id));
        QCOMPARE(cupom.count(), 1);
        const QStringList l = cupom.last().at(0).toString().split('\n');
        // 17 characters in 42 columns leave 25 spaces, 12 before and 13 after. Product names,
        // unlike this line, are not padded.
        QCOMPARE(l[0], QString(12, ' ') + "MERCADO BOM PREÇO" + QString(13, ' '));
        QCOMPARE(l[2], QString("Venda #: %1").arg(id).leftJustified(42));
        QCOMPARE(l[3], QString("Data: 10/05/2024 18:07").leftJustified(42));
        QCOMPARE(l[4], QString("Operador: Ana Lima").leftJustified(42));
        QCOMPARE(l[8], QString("Arroz"));
        // Amount lines are a 30-column label and a 12-column value, 42 together. A whole quantity
        // prints as 2, without decimals.
        QCOMPARE(l[9], QString("  2 x R$3.50").leftJustified(30) + QString("R$7.00").rightJustified(12));
        QCOMPARE(l[10], QString("Café torrado e moído extra f"));
        QCOMPARE(l[13], QString("Subtotal:").leftJustified(30) + QString("R$22.00").rightJustified(12));
        // 2.005 is slightly below its decimal value in binary, so it prints as 2.00 and not 2.01.
        QCOMPARE(l[14], QString("Desconto:").leftJustified(30) + QString("- R$2.00").rightJustified(12));
        QCOMPARE(l[18], QString("  Dinheiro").leftJustified(30) + QString("R$10.00").rightJustified(12));
        QCOMPARE(l.size(), 23);
        // Settings outlive the slot, and later slots print receipts too, so the shop name must not
        // stay set.
        open_main_settings()->remove("nome_personalizado_pdv");
    }

    void unknown_sale_and_broken_rows()
    {
        QSignalSpy det(hc.get(), &HistoricoController::detalhesCarregados);
        QSignalSpy cupom(hc.get(), &HistoricoController::cupomReemitido);
        hc->carregar_detalhes(987654);
        // An unknown id is not an error for the details: the signal comes once, with empty lists
        // and zeros.
        QCOMPARE(det.count(), 1);
        QVERIFY(det.last().at(0).toList().isEmpty() && det.last().at(1).toList().isEmpty());
        QCOMPARE(det.last().at(4).toDouble(), 0.0);
        hc->gerar_cupom_pelo_historico(987654);
        // Errors travel on the same signal as a real receipt, so a receiver tells them apart by
        // the "[ERRO] " prefix.
        QCOMPARE(cupom.last().at(0).toString(), QString("[ERRO] Venda não encontrada."));

        // A sale without operator prints "Não identificado"; a NULL quantity fails the load.
        const long long id = db->venda("2024-05-11 09:00:00", 5, 0, Value(), Value(), {{arroz, Value(), 5, 5}});
        ConsoleCapture log;
        hc->carregar_detalhes(int(id));
        // Still the one emission from the unknown sale: a load that fails halfway is logged and
        // sends nothing, in contrast to a failed list query, which sends an empty list.
        QCOMPARE(det.count(), 1);
        QVERIFY(log.contains(
            QString(QString("[HISTORICO] Erro ao carregar detalhes da venda %1: ").arg(id)).toStdString()));
        hc->gerar_cupom_pelo_historico(int(id));
        QVERIFY(cupom.last().at(0).toString().startsWith("[ERRO] "));
        // With the quantity mended the same sale prints, so the reprint gets as far as the
        // operator's line.
        db->exec("UPDATE itens_venda SET quantidade = 1 WHERE venda_id = ?", {id});
        hc->gerar_cupom_pelo_historico(int(id));
        QVERIFY(cupom.last().at(0).toString().contains("Operador: Não identificado"));
    }

    void cash_sessions_and_movements()
    {
        const long long bia = db->usuario("Bia Souza", "bia");
        // 95.5 declared against 100 calculated gives a difference of -4.5. The session is closed
        // by user 999, who does not exist.
        const long long s1 = db->exec("INSERT INTO caixa_sessoes (data_abertura, data_fechamento, valor_inicial, "
                                      "valor_final_informado, valor_sistema_calculado, status, operador_abertura_id, "
                                      "operador_fechamento_id) VALUES ('2024-05-10 08:00:00', '2024-05-10 18:30:00', "
                                      "100, 95.5, 100.0, 'FECHADO', ?, 999)",
            {bia});
        // 150 against 149.996 differs by 0.004, which rounds to zero cents. Here the opening user
        // is the missing one.
        db->exec("INSERT INTO caixa_sessoes (data_abertura, data_fechamento, valor_inicial, "
                 "valor_final_informado, valor_sistema_calculado, status, operador_abertura_id, "
                 "operador_fechamento_id) VALUES ('2024-05-11 08:00:00', '2024-05-11 18:00:00', "
                 "50, 150.0, 149.996, 'FECHADO', 999, ?)",
            {ana});
        const long long s3 =
            db->exec("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) VALUES "
                     "('2024-05-12 08:00:00', 80, 'ABERTO', ?)",
                {ana});
        db->exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao) VALUES "
                 "(?, 'SUPRIMENTO', 20, NULL, '2024-05-10 18:07:33')",
            {s1});
        // Stored second but with the earlier time, so ordering by id and ordering by time give
        // different results.
        db->exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao) VALUES "
                 "(?, 'SANGRIA', 50, 'Cofre', '2024-05-10 09:15:00')",
            {s1});

        QSignalSpy spy(hc.get(), &HistoricoController::historicoCaixaAtualizado);
        hc->filtrar_caixa("10/05/2024", "12/05/2024", "");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(2).toInt(), 3);
        // Argument 1 stays zero here although the sessions hold amounts; the number of sessions is
        // argument 2.
        QCOMPARE(spy.last().at(1).toDouble(), 0.0);
        // Newest opening first: the open session of 12 May, then 11 May, then 10 May.
        const QVariantMap aberto = rec(spy, 0), r2 = rec(spy, 1), r1 = rec(spy, 2);
        QCOMPARE(aberto["id"].toLongLong(), s3);
        QCOMPARE(aberto["fechamento"].toString(), QString("—"));
        QCOMPARE(aberto["op_fechamento"].toString(), QString("—"));
        // A session still open has no declared amount, and its difference is reported as zero.
        QCOMPARE(aberto["diferenca"].toDouble(), 0.0);
        QCOMPARE(r1["diferenca"].toDouble(), -4.5);
        QCOMPARE(r1["abertura"].toString(), QString("10/05/2024 08:00"));
        QCOMPARE(r1["op_abertura"].toString(), QString("Bia Souza"));
        QCOMPARE(r1["op_fechamento"].toString(), QString("—")); // user 999 does not exist
        QCOMPARE(r2["diferenca"].toDouble(), 0.0);
        // The calculated amount is passed on unrounded; it is the difference that is rounded.
        QCOMPARE(r2["calculado"].toDouble(), 149.996);
        // A missing user is shown differently by role: "Não identificado" for the one who opened,
        // a dash for the one who closed.
        QCOMPARE(r2["op_abertura"].toString(), QString("Não identificado"));
        QCOMPARE(r2["op_fechamento"].toString(), QString("Ana Lima"));

        hc->filtrar_caixa("", "", "bia");
        // Bia opened one session and closed none. The search ignores case, as in the sales list.
        QCOMPARE(spy.last().at(2).toInt(), 1);
        hc->filtrar_caixa("", "", "%");
        QCOMPARE(spy.last().at(2).toInt(), 0);
        ConsoleCapture log;
        hc->filtrar_caixa("32/05/2024", "", "");
        QCOMPARE(spy.last().at(2).toInt(), 0);
        QVERIFY(log.contains(QString("[HISTORICO] Erro ao filtrar caixa: data inicial inválida").toStdString()));

        QSignalSpy mov(hc.get(), &HistoricoController::detalhesCaixaCarregados);
        hc->carregar_detalhes_caixa(int(s1));
        QCOMPARE(mov.count(), 1);
        const QVariantList m = mov.last().at(0).toList();
        QCOMPARE(m.size(), 2);
        // The time is cut to hours and minutes, and a NULL reason arrives as empty text.
        QCOMPARE(
            m[0].toMap(), (QVariantMap{{"hora", "18:07"}, {"tipo", "SUPRIMENTO"}, {"motivo", ""}, {"valor", 20.0}}));
        QCOMPARE(m[1].toMap()["hora"].toString(), QString("09:15")); // oldest entry first, by id
        hc->carregar_detalhes_caixa(424242);
        // The previous emission held two movements, so an empty list shows that an unknown session
        // sends its own signal.
        QCOMPARE(mov.last().at(0).toList().size(), 0);
    }

    void operation_log_and_audit_receipt()
    {
        // No authoriser, operator or session, so this row shows the text put in place of each.
        const long long fee = db->exec("INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, "
                                       "autorizador_id) VALUES ('2024-05-10 18:07:33', 'VENDA_FIADO_CREDIARIO', "
                                       "'Taxa do crediário', 0, NULL)");
        const long long sang = db->exec(
            "INSERT INTO log_operacoes_pdv (data_hora, tipo, descricao, valor, autorizador_id, autorizador_nome, "
            "operador_nome, sessao_id) VALUES ('2024-05-11 10:00:00', 'SANGRIA', 'Cofre 50%', 12.5, 1, 'Davi Rocha', "
            "'Bia Souza', 7)");
        QSignalSpy spy(hc.get(), &HistoricoController::logOperacoesAtualizado);
        hc->filtrar_operacoes_pdv("10/05/2024", "11/05/2024", "");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(1).toInt(), 2);
        QCOMPARE(rec(spy, 0)["id"].toLongLong(), sang);
        const QVariantMap f = rec(spy, 1);
        QCOMPARE(f["autorizador_nome"].toString(), QString("(Nenhum)"));
        QCOMPARE(f["operador_nome"].toString(), QString("—"));
        // The field changes type: a dash as text when there is no session, the number itself when
        // there is one, as the 7 checked below.
        QCOMPARE(f["sessao_id"].toString(), QString("—"));
        QCOMPARE(f["data_hora"].toString(), QString("10/05/2024 18:07"));
        QCOMPARE(rec(spy, 0)["sessao_id"].toLongLong(), 7LL);

        hc->filtrar_operacoes_pdv("", "", "davi");
        QCOMPARE(spy.last().at(1).toInt(), 1);
        // "Cofre" appears in this log just in the description of the SANGRIA row.
        hc->filtrar_operacoes_pdv("", "", "cofre"); // descriptions are not searched
        QCOMPARE(spy.last().at(1).toInt(), 0);
        hc->filtrar_operacoes_pdv("", "", "_");
        QCOMPARE(spy.last().at(1).toInt(), 1); // VENDA_FIADO_CREDIARIO holds a literal underscore

        QSignalSpy cupom(hc.get(), &HistoricoController::cupomReemitido);
        hc->gerar_comprovante_operacao(int(sang));
        QCOMPARE(cupom.count(), 1);
        const QStringList l = cupom.last().at(0).toString().split('\n');
        QCOMPARE(l.size(), 17);
        // 12 characters with 15 spaces on each side make the same 42 columns as the sale receipt.
        // The field lines below are not padded, and their values start at column 14.
        QCOMPARE(l[0], QString(15, ' ') + "ZELVORIN PDV" + QString(15, ' '));
        QCOMPARE(l[4], QString("Tipo:        SANGRIA"));
        QCOMPARE(l[8], QString("Sessão Nº:   7"));
        // Amounts here have a space after "R$", which the sale receipt does not print.
        QCOMPARE(l[13], QString("Valor:       R$ 12.50"));
        hc->gerar_comprovante_operacao(int(fee));
        const QStringList lf = cupom.last().at(0).toString().split('\n');
        QCOMPARE(lf.size(), 16);
        QCOMPARE(lf[6], QString("Autorizador: (Nenhum)"));
        hc->gerar_comprovante_operacao(555555);
        QCOMPARE(cupom.last().at(0).toString(), QString("[ERRO] Operação não encontrada."));
    }

    void only_the_terminal_mode_with_a_client_goes_to_the_network()
    {
        // Without a client the stored mode does not matter: the own file answers at once.
        open_main_settings()->setValue("modo_operacao", "TERMINAL");
        QSignalSpy spy(hc.get(), &HistoricoController::historicoAtualizado);
        hc->filtrar_vendas("01/06/2024", "01/06/2024", "");
        // Checked straight after the call, with no event loop run in between, so the answer cannot
        // have waited for a network reply. hc was built from the file's path alone.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(2).toInt(), 1);
        // The mode is a stored setting and would otherwise last beyond this slot.
        open_main_settings()->remove("modo_operacao");
    }
};

PDV_TEST_MAIN(TestHistoricoController)
#include "test_historico_controller.moc"
