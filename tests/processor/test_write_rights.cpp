// Who may write from a terminal: actions only the station's screens send, the rights of the
// signed-in user for the counter, stock and customer writes, and cash movements that name an
// authoriser the connection validated with a password, once, within five minutes.
#include "support/test_support.h"
#include "support/write_fixture.h"

#include "core/password.h"
#include "processor/authoriser_grants.h"
#include "processor/routing_sets.h"

using namespace pdv;
using pdv::test::WriteFixture;

namespace {
// User 3 holds the PDV right and nothing else. The refusal table below depends on this: PDV lets a
// CASH_MOVEMENT get as far as the authoriser check, while the missing ESTOQUE right stops the
// product writes earlier.
const SignedInUser kCounterOnly = WriteFixture::user(3, "Olga Operadora", "OPERADOR", "PDV");
}

// Every slot that goes through the processor builds its own WriteFixture, so the slots share no
// rows or validations and can run in any order.
class TestWriteRights : public QObject {
    Q_OBJECT

private slots:
    // Pins how the stored rights text is read. The text is split at commas, and each entry is
    // compared whole, ignoring case and outer blanks. The star means every right only when it is
    // the entire text.
    void rights_text()
    {
        QVERIFY(rights_include("*", "ESTOQUE"));
        QVERIFY(rights_include(" * ", "CLIENTES"));
        QVERIFY(rights_include("PDV,ESTOQUE", "ESTOQUE"));
        QVERIFY(rights_include("pdv, estoque ", "ESTOQUE"));
        // A right must match a complete entry. A plain substring search would find ESTOQUE inside
        // ESTOQUES and grant it.
        QVERIFY(!rights_include("PDV,ESTOQUES", "ESTOQUE"));
        QVERIFY(!rights_include("PDV", "ESTOQUE"));
        QVERIFY(!rights_include("", "ESTOQUE"));
        // A star inside a list is just another entry, so this user has PDV but not ESTOQUE.
        QVERIFY(!rights_include("PDV,*", "ESTOQUE"));
    }

    // A counter-only operator on a terminal: each attempt refused, nothing written.
    void counter_only_operator_is_refused_data()
    {
        // Qt Test runs this function first and then the slot of the same name without _data, once
        // per row. The column names and types must match the QFETCH calls there.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        // The three texts tell which check stopped the command: the right of the user, the place
        // it was sent from, or the missing authoriser. A row that fails for the wrong reason
        // therefore fails the test.
        const QString denied = "Acesso negado: o usuário conectado não tem permissão para esta operação.";
        const QString station = "Operação permitida apenas na estação principal.";
        const QString auth = "Autorização necessária.";
        QTest::newRow("cancel another's sale") << "CANCEL_SALE"
                                               << "{\"venda_id\": 1}" << station;
        QTest::newRow("adjust stock") << "ADJUST_STOCK"
                                      << "{\"produto_id\": 1, \"quantidade\": 9999}" << station;
        QTest::newRow("set a balance") << "UPDATE_CLIENT"
                                       << "{\"cliente_id\": 1, \"saldo\": 5000}" << station;
        QTest::newRow("add a customer") << "ADD_CLIENT"
                                        << "{\"nome\": \"Rita\"}" << station;
        // A terminal may send the product, category and supplier writes, so these rows expect the
        // refusal about rights and not the one about the station.
        QTest::newRow("price to a cent") << "UPDATE_PRODUCT"
                                         << "{\"produto_id\": 1, \"nome\": \"Arroz\", \"preco\": 0.01}" << denied;
        QTest::newRow("delete a product") << "DELETE_PRODUCT"
                                          << "{\"produto_id\": 4}" << denied;
        QTest::newRow("add a category") << "ADD_CATEGORY"
                                        << "{\"nome\": \"Bebidas\"}" << denied;
        QTest::newRow("add a supplier") << "ADD_SUPPLIER"
                                        << "{\"nome_fantasia\": \"X\"}" << denied;
        QTest::newRow("withdrawal without authoriser") << "CASH_MOVEMENT"
                                                       << "{\"tipo\": \"SANGRIA\", \"valor\": 50}" << auth;
        // The id alone proves nothing. User 1 was never validated with a password on this
        // connection, so the answer is the same as with no authoriser at all.
        QTest::newRow("naming the administrator") << "CASH_MOVEMENT"
                                                  << "{\"tipo\": \"SANGRIA\", \"valor\": 50, "
                                                     "\"usuario_autorizou_id\": 1}"
                                                  << auth;
        // Covers the other movement type and the id 0 together: zero must be refused like any
        // other id that was not validated.
        QTest::newRow("naming the master administrator") << "CASH_MOVEMENT"
                                                         << "{\"tipo\": \"SUPRIMENTO\", \"valor\": 50, "
                                                            "\"usuario_autorizou_id\": 0}"
                                                         << auth;
    }
    void counter_only_operator_is_refused()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, message);
        WriteFixture f;
        // With a session open, the CASH_MOVEMENT rows are refused for the authorisation and not
        // because the cash is closed.
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO')");
        // Taken after the setup insert, so that the comparison below sees only what the refused
        // command changed.
        const std::string before = f.snapshot();
        const Json r = f.run(action.toStdString(), json_parse(payload.toStdString()), "CAIXA-02", kCounterOnly);
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
        QVERIFY(f.events().empty());

        // The same user with the screen's right, or the station's screens, may.
        if (action == "UPDATE_PRODUCT")
            QCOMPARE(f.run(action.toStdString(), json_parse(payload.toStdString()))["status"], Json("ok"));
    }

    // A command can arrive with no user at all. It must be refused like one from a user without
    // the right, not treated as coming from the station.
    void no_signed_in_user_has_no_rights()
    {
        WriteFixture f;
        const Json r = f.run("ADD_SUPPLIER", Json{{"nome_fantasia", "Rita"}}, "CAIXA-02", std::nullopt);
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM fornecedores WHERE nome_fantasia = 'Rita'").as_int(), 0LL);
    }

    // The authoriser a terminal validated allows one movement, from that terminal only.
    void validated_authoriser_allows_one_movement()
    {
        WriteFixture f;
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO')");
        // Gives user 2 a known password, stored as a hash, which VALIDAR_AUTORIZADOR then checks
        // against the plain text sent to it.
        f.exec("UPDATE usuarios SET senha = ? WHERE id = 2", {hash_senha("4321").toStdString()});
        // The same payload is sent each time below, so a different answer can only come from the
        // terminal or from the state of the validation.
        const Json move{{"tipo", "SANGRIA"}, {"valor", 10}, {"usuario_autorizou_id", 2}};

        // A wrong password must leave no validation behind; the movement that follows proves it by
        // still being refused.
        QCOMPARE(f.run("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", 2}, {"senha", "errada"}}, "CAIXA-02",
                     kCounterOnly)["status"],
            Json("error"));
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-02", kCounterOnly)["message"], Json("Autorização necessária."));

        QCOMPARE(f.run("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", 2}, {"senha", "4321"}}, "CAIXA-02",
                     kCounterOnly)["status"],
            Json("ok"));
        // Validated on another terminal: not this one's.
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-03", kCounterOnly)["message"], Json("Autorização necessária."));
        // A refused movement does not use the authorisation up.
        QCOMPARE(f.run("CASH_MOVEMENT", Json{{"tipo", "SAQUE"}, {"valor", 10}, {"usuario_autorizou_id", 2}}, "CAIXA-02",
                     kCounterOnly)["status"],
            Json("error"));
        // Succeeds only if the validation survived both attempts above: the one from CAIXA-03 and
        // the one with the unaccepted type.
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-02", kCounterOnly)["status"], Json("ok"));
        // The accepted movement used the validation up, so an identical second one needs the
        // password again.
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-02", kCounterOnly)["message"], Json("Autorização necessária."));
        // Five movements were attempted and one was accepted, so one row is expected.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM caixa_movimentacoes").as_int(), 1LL);
    }

    // A validation belongs to the connection that made it: another connection presenting the
    // same terminal id cannot use it, and the counter log names the authoriser only for the
    // connection that validated her.
    void validation_is_the_connections()
    {
        WriteFixture f;
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO')");
        f.exec("UPDATE usuarios SET senha = ? WHERE id = 2", {hash_senha("4321").toStdString()});
        const Json move{{"tipo", "SANGRIA"}, {"valor", 10}, {"usuario_autorizou_id", 2}};
        QCOMPARE(f.run("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", 2}, {"senha", "4321"}}, "CAIXA-02", kCounterOnly,
                     "tcp#1")["status"],
            Json("ok"));
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-02", kCounterOnly, "tcp#2")["message"],
            Json("Autorização necessária."));
        const Json log{{"tipo", "SANGRIA"}, {"descricao", "x"}, {"valor", 10}, {"autorizador_id", 2}};
        // The log entry itself is accepted from the other connection; what changes is that the
        // authoriser it names is not stored, as the first row read below shows.
        QCOMPARE(f.run("LOG_PDV_OP", log, "CAIXA-02", kCounterOnly, "tcp#2")["status"], Json("ok"));
        QCOMPARE(f.run("CASH_MOVEMENT", move, "CAIXA-02", kCounterOnly, "tcp#1")["status"], Json("ok"));
        // Sent after the movement has used the validation up. The log must still name the
        // authoriser, so it asks whether she was validated and not whether a movement is still
        // allowed.
        QCOMPARE(f.run("LOG_PDV_OP", log, "CAIXA-02", kCounterOnly, "tcp#1")["status"], Json("ok"));
        auto rows = f.rows("SELECT autorizador_id, autorizador_nome FROM log_operacoes_pdv ORDER BY id");
        QCOMPARE(rows.size(), size_t(2));
        // Ordered by id, row 0 is the entry from tcp#2 and row 1 the one from tcp#1.
        QVERIFY(rows[0][0].is_null());
        QCOMPARE(rows[1][0].as_int(), 2LL);
        // The payload carries only the id, so the stored name has to come from the usuarios table.
        QCOMPARE(rows[1][1].as_text(), f.scalar("SELECT nome FROM usuarios WHERE id = 2").as_text());
    }

    // The counter's writes need the counter's right (or every right).
    void counter_writes_need_the_counter_right_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::newRow("sale") << "FINALIZE_SALE"
                              << "{\"itens\": [{\"produto_id\": 1, \"quantidade\": 1}], \"total\": 1, "
                                 "\"forma_pagamento\": \"DINHEIRO\"}";
        QTest::newRow("open") << "OPEN_CASH"
                              << "{\"valor_inicial\": 10}";
        QTest::newRow("close") << "CLOSE_CASH"
                               << "{}";
        // No authoriser is given, yet the expected message is the one about rights: the right of
        // the user is checked before the authorisation.
        QTest::newRow("movement") << "CASH_MOVEMENT"
                                  << "{\"tipo\": \"SUPRIMENTO\", \"valor\": 5}";
        QTest::newRow("log") << "LOG_PDV_OP"
                             << "{\"tipo\": \"X\", \"descricao\": \"y\"}";
    }
    void counter_writes_need_the_counter_right()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        WriteFixture f;
        f.exec("INSERT INTO caixa_sessoes (id, valor_inicial, status) VALUES (1, 50, 'ABERTO')");
        const std::string before = f.snapshot();
        // The same user id as elsewhere but with only the stock right, so the rights text alone
        // decides the refusal.
        const SignedInUser stock_only = WriteFixture::user(3, "Olga Operadora", "OPERADOR", "ESTOQUE");
        const Json r = f.run(action.toStdString(), json_parse(payload.toStdString()), "CAIXA-02", stock_only);
        QCOMPARE(r["message"], Json("Acesso negado: o usuário conectado não tem permissão para esta operação."));
        QCOMPARE(f.snapshot(), before);
        const Json none = f.run(action.toStdString(), json_parse(payload.toStdString()), "CAIXA-02", std::nullopt);
        QCOMPARE(none["status"], Json("error"));
        QCOMPARE(f.snapshot(), before);
        // Ties each action in the table to exactly one right. Adding a second right to any of them
        // would open it to other users and fails here.
        QVERIFY(write_rights(action.toStdString()) == std::vector<std::string>{"PDV"});
        QVERIFY(rights_include("*", "PDV"));
    }

    // The clock value is passed in, so the limit is tested with computed times and no waiting.
    // Four minutes is inside it, five minutes and one second is outside.
    void authorisation_lasts_five_minutes()
    {
        AuthoriserGrants g;
        const auto t0 = AuthoriserGrants::Clock::now();
        g.grant("CAIXA-02", 2, t0);
        QVERIFY(g.holds("CAIXA-02", 2, t0 + std::chrono::minutes(4)));
        QVERIFY(!g.holds("CAIXA-02", 1, t0));
        QVERIFY(!g.holds("CAIXA-02", 2, t0 + std::chrono::minutes(5) + std::chrono::seconds(1)));
        // Two validations at the same moment must add up, not replace each other. The grant made
        // at the top was looked up past its time and must no longer count, or the two consumes
        // below would leave one over.
        g.grant("CAIXA-02", 2, t0);
        g.grant("CAIXA-02", 2, t0);
        g.consume("CAIXA-02", 2);
        QVERIFY(g.holds("CAIXA-02", 2, t0)); // each validation allows one
        g.consume("CAIXA-02", 2);
        QVERIFY(!g.holds("CAIXA-02", 2, t0));
        QVERIFY(g.validated("CAIXA-02", 2, t0)); // used up, still the validation it was
        // The record that a validation took place is also tied to the terminal it was made from.
        QVERIFY(!g.validated("CAIXA-03", 2, t0));
    }
};

QTEST_GUILESS_MAIN(TestWriteRights)
#include "test_write_rights.moc"
