// Cash-session writes through the request processor: expected cash counts cash payments only,
// times are local, the lock file follows the session, and the recovery of an interrupted one.
#include "support/test_support.h"
#include "core/password.h"
#include "support/write_fixture.h"

#include "database/cash_lock.h"

#include <ctime>

using pdv::Json;
using pdv::test::WriteFixture;

namespace {

// A completed sale dated now (local time) with the given payments.
void sale_with(
    const WriteFixture& f, std::vector<std::pair<std::string, double>> pays, const char* status = "CONCLUIDA")
{
    // The total is fixed at 1 whatever the payments add up to, so an expected cash figure can only
    // come out right when it is summed from pagamentos.
    pdv::Connection c = f.conn();
    // datetime() has whole-second resolution, so a sale made right after OPEN_CASH could carry the
    // same timestamp as the session's opening. The extra second puts it strictly later.
    c.execute("INSERT INTO vendas (total, data_venda, status) VALUES (1, datetime('now', 'localtime', '+1 second'), ?)",
        {status});
    // Read before the payment inserts, because each of those replaces the connection's last row
    // id.
    const long long id = c.last_insert_id();
    for (auto& [tipo, valor] : pays)
        c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)", {id, tipo, valor});
    c.commit();
}

// Gives the distance in seconds between ts and local time. Both strings go through strftime('%s')
// without a zone, so the offset cancels out for a local timestamp. One stored in UTC would be
// 10800 seconds away under the zone set in initTestCase and fail the callers' limit of 5.
long long seconds_from_local_now(const WriteFixture& f, const std::string& ts)
{
    return f.scalar("SELECT abs(strftime('%s', ?) - strftime('%s', datetime('now', 'localtime')))", {ts}).as_int();
}

} // namespace

// Each test builds its own WriteFixture, in which user 3 (Olga Operadora) is signed in for run()
// and user 2 is the manager Gil Gerente. The cash lock is reached through free functions that take
// no fixture, so it is state shared by all the tests and has to be reset between them.
class TestWriteCash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // In POSIX notation the offset counts hours west of UTC, so this is a zone named -03,
        // three hours behind UTC and without daylight saving. A fixed distance from UTC exposes a
        // UTC timestamp even on a machine that itself runs in UTC.
        qputenv("TZ", "<-03>3");
        // Makes the C library read the changed variable. SQLite's 'localtime' modifier gets its
        // offset from that library.
        tzset();
    }
    // Qt Test calls this before every test function and every data row, so a lock left by one row
    // cannot upset the next one's check that no lock exists.
    void init() { pdv::cash_lock::remove(); }

    // The payloads are kept as JSON text so that a row can carry values of the wrong type. Several
    // are wrong in two ways, and the expected message then fixes which check comes first.
    void refusals_write_nothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("open_session");
        QTest::addColumn<QString>("message");
        // The opening amount is unusable too, yet the open session is what gets reported: that
        // check runs before the amount is converted.
        QTest::newRow("open twice") << "OPEN_CASH"
                                    << "{\"valor_inicial\": \"x\"}" << true << "Já existe um caixa aberto.";
        // The same payload without an open session reaches the conversion, whose message quotes
        // the value in its JSON form, quotation marks included.
        QTest::newRow("open unusable float")
            << "OPEN_CASH"
            << "{\"valor_inicial\": \"x\"}" << false << "Valor inválido para valor_inicial: \"x\"";
        QTest::newRow("close none") << "CLOSE_CASH"
                                    << "{}" << false << "Nenhum caixa aberto encontrado.";
        // Both the type and the amount are wrong here; the type is reported.
        QTest::newRow("move bad type first")
            << "CASH_MOVEMENT"
            << "{\"tipo\": \"saque\", \"valor\": 0}" << true << "Tipo deve ser SANGRIA ou SUPRIMENTO.";
        // The lower-case type gets past the type check, so only the zero amount is left to refuse.
        QTest::newRow("move zero") << "CASH_MOVEMENT"
                                   << "{\"tipo\": \"sangria\", \"valor\": 0}" << true << "Valor deve ser positivo.";
        QTest::newRow("move no session") << "CASH_MOVEMENT"
                                         << "{\"tipo\": \"SANGRIA\", \"valor\": 5}" << false << "Nenhum caixa aberto.";
        // User 3 exists but is an operator, so the refusal depends on the authoriser's role and
        // not just on finding the id.
        QTest::newRow("move operator as authoriser")
            << "CASH_MOVEMENT"
            << "{\"tipo\": \"SANGRIA\", \"valor\": 5, \"usuario_autorizou_id\": 3}" << true
            << "Autorizador inválido: a movimentação exige um administrador ou gerente ativo.";
        // Sent through run(), as a terminal would. Session 1 is open, so the origin of the request
        // is what gets it refused.
        QTest::newRow("recover from a terminal")
            << "RECOVER_CASH"
            << "{\"sessao_id\": 1}" << true << "Operação permitida apenas na estação principal.";
    }

    void refusals_write_nothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(bool, open_session);
        QFETCH(QString, message);
        WriteFixture f;
        if (open_session)
            f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO')");
        // Taken after the session is seeded, so a difference later on can only come from the
        // request.
        const std::string before = f.snapshot();
        // A terminal's cash movement needs a validated authoriser first; the handler's own
        // refusals are seen from the station's screens.
        const Json p = pdv::json_parse(payload.toStdString());
        const Json r =
            action == "CASH_MOVEMENT" ? f.run_local(action.toStdString(), p) : f.run(action.toStdString(), p);
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());
        // Holds for the rows with an open session as well: that session was inserted by SQL, which
        // writes no lock, and a refused request must not create one.
        QVERIFY(!pdv::cash_lock::exists());
    }

    void recover_refusals_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        QTest::newRow("no session") << "{}"
                                    << "sessao_id é obrigatório para recuperação.";
        QTest::newRow("closed session") << "{\"sessao_id\": 2}"
                                        << "Sessão de caixa não encontrada ou já fechada.";
        QTest::newRow("unknown session") << "{\"sessao_id\": 9}"
                                         << "Sessão de caixa não encontrada ou já fechada.";
        // Session 1 is open, so this request passes the session check and fails on a foreign key,
        // with SQLite's own text as the message. The unchanged snapshot then shows that session 1
        // was not left closed by a half-finished recovery.
        QTest::newRow("unknown new operator") << "{\"sessao_id\": 1, \"operador_id_novo\": 77}"
                                              << "FOREIGN KEY constraint failed";
    }

    void recover_refusals()
    {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        WriteFixture f;
        // Session 2 is already closed, which lets the data rows tell a closed session from the
        // unknown id 9; both get the same message.
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO'), (2, 0, 'FECHADO')");
        const std::string before = f.snapshot();
        const Json r = f.run_local("RECOVER_CASH", pdv::json_parse(payload.toStdString()));
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
    }

    // Open, move and close with cash, card and store-credit payments: only cash counts.
    void close_counts_cash_only()
    {
        WriteFixture f;
        // The payload names operator 1, but the session row and the lock are both expected to hold
        // 3: the operator comes from the sign-in, not from the request.
        Json r = f.run("OPEN_CASH", Json{{"valor_inicial", 100}, {"operador_id", 1}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Caixa aberto com sucesso."));
        const long long sessao = r["sessao_id"].get<long long>();
        auto opened =
            f.rows("SELECT operador_abertura_id, data_abertura, status FROM caixa_sessoes WHERE id = ?", {sessao});
        QCOMPARE(opened[0][0].as_int(), 3LL); // the signed-in operator
        QVERIFY(seconds_from_local_now(f, opened[0][1].as_text()) <= 5);
        const auto lock = pdv::cash_lock::read();
        QVERIFY(lock.has_value());
        QCOMPARE((*lock)["sessao_id"], Json(sessao));
        QCOMPARE((*lock)["operador_id"], Json(3));
        QCOMPARE((*lock)["operador_nome"], Json("Olga Operadora"));

        // Of the two completed sales only Dinheiro 30 and Espécie 5 count, giving 35. Each sale
        // mixes cash with other types, so the selection has to be made per payment and not per
        // sale.
        sale_with(f, {{"Dinheiro", 30.0}, {"Cartão de Débito", 20.0}});
        sale_with(f, {{"Espécie", 5.0}, {"Crédito Loja", 40.0}, {"Crediário / A Prazo", 15.0}});
        // A cancelled sale must stay out even though it was paid in cash. Counting it would turn
        // the 35 into 1035.
        sale_with(f, {{"dinheiro", 1000.0}}, "CANCELADA");
        // Gives the manager a known password so that the authorisation below can succeed. It has
        // to come before the terminal's CASH_MOVEMENT, which relies on that validation.
        f.exec("UPDATE usuarios SET senha = ? WHERE id = 2", {pdv::hash_senha("4321").toStdString()});
        QCOMPARE(f.run("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", 2}, {"senha", "4321"}})["status"], Json("ok"));
        r = f.run("CASH_MOVEMENT",
            Json{{"tipo", "suprimento"}, {"valor", 20}, {"motivo", "Troco"}, {"usuario_autorizou_id", 2}});
        QCOMPARE(r["message"], Json("SUPRIMENTO de R$ 20.00 registrada."));
        // The master administrator authorises on the station itself.
        r = f.run_local(
            "CASH_MOVEMENT", Json{{"tipo", "SANGRIA"}, {"valor", 12.5}, {"motivo", 7}, {"usuario_autorizou_id", 0}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("SANGRIA de R$ 12.50 registrada."));
        QCOMPARE(r["sessao_id"], Json(sessao));
        auto moves =
            f.rows("SELECT tipo, motivo, usuario_autorizou_id, data_movimentacao FROM caixa_movimentacoes ORDER BY id");
        QCOMPARE(moves.size(), size_t(2));
        QCOMPARE(moves[0][2].as_int(), 2LL);
        // The reason was sent as the JSON number 7 and is read back as text.
        QCOMPARE(moves[1][1].as_text(), std::string("7"));
        QVERIFY(moves[1][2].is_null()); // the master administrator names no user
        QVERIFY(seconds_from_local_now(f, moves[1][3].as_text()) <= 5);

        // The counted amount is sent as text and converted. Expected cash is 100 opening + 35 cash
        // sales + 20 supplied - 12.5 withdrawn = 142.5, so a count of 140 gives a difference of
        // -2.5; a negative difference means money is short.
        r = f.run("CLOSE_CASH", Json{{"valor_final_informado", "140"}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Caixa fechado com sucesso."));
        QCOMPARE(r["vendas"], Json(35.0));
        QCOMPARE(r["suprimentos"], Json(20.0));
        QCOMPARE(r["sangrias"], Json(12.5));
        QCOMPARE(r["valor_sistema"], Json(142.5));
        QCOMPARE(r["diferenca"], Json(-2.5));
        // Collects the keys in iteration order, so the comparison fails when a key is added,
        // dropped or moved, not only when one is renamed.
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(
            keys, (std::vector<std::string>{"status", "id", "message", "sessao_id", "valor_inicial", "valor_sistema",
                      "valor_final_informado", "diferenca", "vendas", "sangrias", "suprimentos"}));
        auto closed = f.rows(
            "SELECT status, valor_final_informado, valor_sistema_calculado, operador_fechamento_id, data_fechamento "
            "FROM caixa_sessoes WHERE id = ?",
            {sessao});
        QCOMPARE(closed[0][0].as_text(), std::string("FECHADO"));
        QCOMPARE(closed[0][1].as_real(), 140.0);
        QCOMPARE(closed[0][2].as_real(), 142.5);
        QCOMPARE(closed[0][3].as_int(), 3LL);
        QVERIFY(seconds_from_local_now(f, closed[0][4].as_text()) <= 5);
        QVERIFY(!pdv::cash_lock::exists());
        // Opening, two movements and closing make four events. The password validation in between
        // is not expected to add one, and the audit count below follows the same sum.
        QCOMPARE(f.events().size(), size_t(4));
        for (const auto& e : f.events())
            QCOMPARE(e.name, std::string("CAIXA_ALTERADO"));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM log_auditoria WHERE referencia_id = ?", {sessao}).as_int(), 4LL);
    }

    void close_takes_newest_open_session()
    {
        WriteFixture f;
        // Two open sessions are inserted directly; session 5 is the newer by id as well as by
        // opening time.
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status, data_abertura) VALUES "
               "(4, 10, 'ABERTO', '2020-01-01 08:00:00'), (5, 20, 'ABERTO', '2020-01-01 09:00:00')");
        const Json r = f.run("CLOSE_CASH", Json{{"valor_final_informado", 20}});
        QCOMPARE(r["sessao_id"], Json(5));
        // One string covers both rows: session 5 is closed and session 4 stays open, so a close
        // touches a single session.
        QCOMPARE(f.scalar("SELECT group_concat(id || status, ',') FROM caixa_sessoes").as_text(),
            std::string("4ABERTO,5FECHADO"));
    }

    // Recovery closes with the cash count, logs both steps and reopens for the old operator.
    void recover_closes_logs_and_reopens()
    {
        WriteFixture f;
        // Opened an hour ago so that the sale added below falls inside the session.
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status, operador_abertura_id, data_abertura) "
               "VALUES (1, 100, 'ABERTO', 3, datetime('now', 'localtime', '-1 hour'))");
        f.exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor) VALUES (1, 'SUPRIMENTO', 20), (1, 'SANGRIA', "
               "30)");
        sale_with(f, {{"DINHEIRO", 30.0}, {"Cartão", 20.0}});
        // The system figure is 100 + 30 cash + 20 supplied - 30 withdrawn = 120; the card payment
        // of 20 is left out. Counting 135 gives a surplus of 15. The request leaves out
        // abrir_nova, and a new session is still opened, so that is the default.
        const Json r = f.run_local(
            "RECOVER_CASH", Json{{"sessao_id", 1}, {"valor_contado", 135}, {"novo_fundo", 50}, {"autorizador_id", 0}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Caixa recuperado com sucesso."));
        QCOMPARE(r["valor_sistema"], Json(120.0));
        QCOMPARE(r["diferenca"], Json(15.0));
        QCOMPARE(r["abriu_nova"], Json(true));
        // The reply's field reflects only an operator named in the request. None was, so it is
        // null, although the new session belongs to operator 3.
        QVERIFY(r["operador_id_novo"].is_null());
        const long long nova = r["nova_sessao_id"].get<long long>();
        auto old = f.rows("SELECT status, operador_fechamento_id, valor_final_informado, valor_sistema_calculado FROM "
                          "caixa_sessoes WHERE id = 1");
        QCOMPARE(old[0][0].as_text(), std::string("FECHADO"));
        QCOMPARE(old[0][1].as_int(), 3LL);
        QCOMPARE(old[0][3].as_real(), 120.0);
        auto fresh =
            f.rows("SELECT status, operador_abertura_id, valor_inicial, data_abertura FROM caixa_sessoes WHERE id = ?",
                {nova});
        QCOMPARE(fresh[0][0].as_text(), std::string("ABERTO"));
        QCOMPARE(fresh[0][1].as_int(), 3LL);
        // The new session starts from novo_fundo, not from the 135 that was counted.
        QCOMPARE(fresh[0][2].as_real(), 50.0);
        QVERIFY(seconds_from_local_now(f, fresh[0][3].as_text()) <= 5);

        auto logs = f.rows(
            "SELECT tipo, descricao, valor, autorizador_id, autorizador_nome, operador_nome, sessao_id, data_hora "
            "FROM log_operacoes_pdv ORDER BY id");
        QCOMPARE(logs.size(), size_t(2));
        QCOMPARE(logs[0][0].as_text(), std::string("FECHAMENTO_RECUPERACAO"));
        QCOMPARE(logs[0][1].as_text(),
            std::string("Encerramento abrupto detectado. Sessão #1 fechada com contagem física de R$ 135.00 "
                        "(sistema R$ 120.00, diferença R$ 15.00)."));
        // Authoriser 0, the master administrator, has no user row: the id is stored as NULL and
        // the name as empty text.
        QVERIFY(logs[0][3].is_null());
        QCOMPARE(logs[0][4].as_text(), std::string(""));
        QCOMPARE(logs[0][5].as_text(), std::string("Olga Operadora"));
        QCOMPARE(logs[0][6].as_int(), 1LL);
        QVERIFY(seconds_from_local_now(f, logs[0][7].as_text()) <= 5);
        QCOMPARE(logs[1][0].as_text(), std::string("ABERTURA_RECUPERACAO"));
        QCOMPARE(logs[1][1].as_text(),
            std::string("Reabertura pós-recuperação. Sessão anterior #1. Novo fundo de troco: R$ 50.00."));
        // The closing entry refers to the old session and the reopening entry to the new one.
        QCOMPARE(logs[1][6].as_int(), nova);

        // No lock existed before the recovery, since the old session came in by SQL. The recovery
        // itself has to write one, and for the new session.
        const auto lock = pdv::cash_lock::read();
        QVERIFY(lock.has_value());
        QCOMPARE((*lock)["sessao_id"], Json(nova));
        QCOMPARE((*lock)["operador_id"], Json(3));
        // The audit entry points at the recovered session, not at the one opened in its place.
        QCOMPARE(f.scalar("SELECT referencia_id FROM log_auditoria WHERE acao = 'RECOVER_CASH'").as_int(), 1LL);
        QCOMPARE(f.scalar("SELECT terminal_id FROM log_auditoria WHERE acao = 'RECOVER_CASH'").as_text(),
            std::string("PRINCIPAL_UI"));
    }

    void recover_without_new_session_removes_lock()
    {
        WriteFixture f;
        f.exec(
            "INSERT INTO caixa_sessoes (id, valor_inicial, status, operador_abertura_id) VALUES (1, 10, 'ABERTO', 3)");
        // Written by hand because the session was inserted by SQL. Without it, the final check
        // that the lock is gone would pass even if the recovery never removed anything.
        pdv::cash_lock::write(1, 3, "Olga Operadora");
        // The session id arrives as text and is still accepted. A new operator is named, but with
        // abrir_nova false there is no session to give him, so the reply holds null for both.
        const Json r =
            f.run_local("RECOVER_CASH", Json{{"sessao_id", "1"}, {"valor_contado", 10}, {"abrir_nova", false},
                                            {"autorizador_id", 2}, {"operador_id_novo", 1}});
        QCOMPARE(r["status"], Json("ok"));
        QVERIFY(r["nova_sessao_id"].is_null());
        QVERIFY(r["operador_id_novo"].is_null());
        QCOMPARE(r["abriu_nova"], Json(false));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM caixa_sessoes WHERE status = 'ABERTO'").as_int(), 0LL);
        auto logs = f.rows("SELECT autorizador_id, autorizador_nome FROM log_operacoes_pdv");
        // Only the closing is logged; the reopening entry appears only when a session is opened.
        QCOMPARE(logs.size(), size_t(1));
        QCOMPARE(logs[0][0].as_int(), 2LL);
        QCOMPARE(logs[0][1].as_text(), std::string("Gil Gerente"));
        QVERIFY(!pdv::cash_lock::exists());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included here,
// after the class it refers to.
PDV_TEST_MAIN(TestWriteCash)
#include "test_write_cash.moc"
