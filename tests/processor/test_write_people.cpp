// Customer, supplier and user writes through the request processor, and the counter operation
// log of a terminal.
#include "support/test_support.h"
#include "support/write_fixture.h"

#include "core/password.h"

using pdv::Json;
using pdv::test::WriteFixture;

// Sends customer, supplier, user and counter-log requests through a fixture and checks the reply,
// the rows left in the database and the events announced. Requests sent with run_local act as the
// main station, those sent with run as a terminal, and several rules depend on that difference.
// Each test builds its own fixture, so nothing carries over between tests or data rows, while the
// steps inside one test build on each other and must keep their order. The two functions ending in
// _data supply rows to the test of the same name: one table covers refused requests, the other
// what a counter operation stores.
class TestWritePeople : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs refusals_write_nothing once for each row added here. The column names must
    // match the QFETCH names in that test. Messages are compared in full, so rewording a reply in
    // the processor means changing its row too.
    void refusals_write_nothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("message");
        QTest::newRow("client blank name") << "ADD_CLIENT"
                                           << "{\"nome\": \"  \"}" << true << "Nome do cliente é obrigatório.";
        QTest::newRow("client from a terminal")
            << "ADD_CLIENT"
            << "{\"nome\": \"Rita\"}" << false << "Operação permitida apenas na estação principal.";
        // This payload also carries a balance, which has a refusal of its own further down.
        // Expecting the station message here fixes the order: where the request comes from is
        // checked before what it contains.
        QTest::newRow("update client from a terminal")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 1, \"saldo\": 5000}" << false << "Operação permitida apenas na estação principal.";
        QTest::newRow("client duplicate cpf")
            << "ADD_CLIENT"
            << "{\"nome\": \"Z\", \"cpf\": \"999\"}" << true << "Este CPF já está vinculado a outro cliente.";
        // Duplicates are found on the bare digits: " 9.9-9 " without spaces, dot and hyphen is
        // 999, the number already taken in the row above.
        QTest::newRow("client cpf typed otherwise")
            << "ADD_CLIENT"
            << "{\"nome\": \"Z\", \"cpf\": \" 9.9-9 \"}" << true << "Este CPF já está vinculado a outro cliente.";
        QTest::newRow("update client to a taken cpf")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 1, \"cpf\": \"99-9\"}" << true << "Este CPF já está vinculado a outro cliente.";
        QTest::newRow("update client no id") << "UPDATE_CLIENT"
                                             << "{\"nome\": \"Z\"}" << true << "cliente_id é obrigatório.";
        // limite is not a field this action updates, so only the id is left and the request counts
        // as empty instead of succeeding without effect.
        QTest::newRow("update client no field")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 1, \"limite\": 9}" << true << "Nenhum campo para atualizar.";
        QTest::newRow("update client unknown")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 12, \"nome\": \"Z\"}" << true << "Cliente 12 não encontrado.";
        // An explicit null is not treated as a missing key. It reaches the UPDATE, and the NOT
        // NULL constraint refuses it, so the reply carries SQLite's own text.
        QTest::newRow("update client null name")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 1, \"nome\": null}" << true << "NOT NULL constraint failed: clientes.nome";
        // The name alone would be a valid change. Sending saldo with it refuses the whole request,
        // and the snapshot comparison proves that the name was not written either.
        QTest::newRow("update client balance")
            << "UPDATE_CLIENT"
            << "{\"cliente_id\": 1, \"nome\": \"Z\", \"saldo\": 5000}" << true
            << "O saldo do cliente muda só por lançamentos do crediário na estação principal.";
        // Sent as a terminal and still answered with the name rule, because adding suppliers is
        // not limited to the main station.
        QTest::newRow("supplier blank") << "ADD_SUPPLIER"
                                        << "{\"nome_fantasia\": \" \"}" << false
                                        << "Nome Fantasia do fornecedor é obrigatório.";
        QTest::newRow("add user from terminal") << "ADD_USER"
                                                << "{\"nome\": \"A\", \"login\": \"a\", \"senha\": \"123\"}" << false
                                                << "Operação permitida apenas na estação principal.";
        QTest::newRow("delete user from terminal")
            << "DELETE_USER"
            << "{\"user_id\": 3}" << false << "Operação permitida apenas na estação principal.";
        QTest::newRow("add user without password")
            << "ADD_USER"
            << "{\"nome\": \"Bia\", \"login\": \"bia\"}" << true << "nome, login e senha são obrigatórios.";
        QTest::newRow("add user blank password") << "ADD_USER"
                                                 << "{\"nome\": \"Bia\", \"login\": \"bia\", \"senha\": \"   \"}"
                                                 << true << "nome, login e senha são obrigatórios.";
        // " OLGA " is trimmed and lowered before the insert, so it collides with the existing
        // login olga. The unique constraint in the database catches it, not a check made
        // beforehand.
        QTest::newRow("add user taken login") << "ADD_USER"
                                              << "{\"nome\": \"Outra\", \"login\": \" OLGA \", \"senha\": \"123\"}"
                                              << true << "UNIQUE constraint failed: usuarios.usuario";
        QTest::newRow("update user id only") << "UPDATE_USER"
                                             << "{\"user_id\": 3}" << true << "Nenhum campo para atualizar.";
        QTest::newRow("update user no id") << "UPDATE_USER"
                                           << "{\"nome\": \"X\"}" << true << "user_id é obrigatório.";
        // The id may arrive as text: "77" is looked up like the number 77 and gets the
        // unknown-user reply, not a complaint about its type.
        QTest::newRow("update user unknown")
            << "UPDATE_USER"
            << "{\"user_id\": \"77\", \"nome\": \"X\"}" << true << "Usuário 77 não encontrado.";
        // An empty string counts as no id at all, so the answer is the required-field message and
        // not "not found".
        QTest::newRow("delete user empty id") << "DELETE_USER"
                                              << "{\"user_id\": \"\"}" << true << "user_id é obrigatório.";
        QTest::newRow("delete user unknown") << "DELETE_USER"
                                             << "{\"user_id\": 77}" << true << "Usuário 77 não encontrado.";
        QTest::newRow("delete last admin")
            << "DELETE_USER"
            << "{\"user_id\": 1}" << true << "Não é possível excluir o último administrador.";
    }

    void refusals_write_nothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(bool, local);
        QFETCH(QString, message);
        WriteFixture f;
        // Taken before the request and compared afterwards, so a refusal that comes after a
        // partial write also fails the test.
        const std::string before = f.snapshot();
        const Json p = pdv::json_parse(payload.toStdString());
        const Json r = local ? f.run_local(action.toStdString(), p) : f.run(action.toStdString(), p);
        QCOMPARE(r["status"], Json("error"));
        QCOMPARE(QString::fromStdString(r["message"].get<std::string>()), message);
        QCOMPARE(f.snapshot(), before);
        // Other screens react to events, so a refused request must not announce a change that
        // never happened.
        QVERIFY(f.events().empty());
    }

    void clients_and_suppliers()
    {
        WriteFixture f;
        Json r = f.run_local("ADD_CLIENT", Json{{"nome", " Rita "}, {"cpf", "  "}});
        QCOMPARE(r["message"], Json("Cliente 'Rita' cadastrado."));
        const long long id = r["cliente_id"].get<long long>();
        auto row = f.rows("SELECT nome, cpf, telefone, observacoes, saldo FROM clientes WHERE id = ?", {id});
        // A blank CPF becomes NULL, not an empty string. The second Rita below also has no CPF and
        // must not count as a duplicate of this one.
        QVERIFY(row[0][1].is_null());
        // A customer's missing phone is stored as empty text, unlike a supplier's, which is
        // checked as NULL at the end of this test.
        QCOMPARE(row[0][2].as_text(), std::string(""));
        QCOMPARE(row[0][4].as_real(), 0.0);
        QCOMPARE(f.run_local("ADD_CLIENT", Json{{"nome", "Rita"}})["status"], Json("ok")); // no CPF twice is fine
        QCOMPARE(f.events()[0].name, std::string("CLIENTES_ATUALIZADO"));
        // A CPF is stored as typed; the customer's own CPF typed otherwise is no duplicate.
        r = f.run_local("ADD_CLIENT", Json{{"nome", "Caio"}, {"cpf", "123.456.789-09"}});
        QCOMPARE(r["status"], Json("ok"));
        const long long caio = r["cliente_id"].get<long long>();
        QCOMPARE(f.scalar("SELECT cpf FROM clientes WHERE id = ?", {caio}).as_text(), std::string("123.456.789-09"));
        // "123.456.789-09" and "12345678909" hold the same eleven digits, so the punctuation
        // stored for Caio does not hide the duplicate.
        QCOMPARE(f.run_local("ADD_CLIENT", Json{{"nome", "Caio 2"}, {"cpf", "12345678909"}})["message"],
            Json("Este CPF já está vinculado a outro cliente."));
        // The same digits are accepted here because the duplicate search leaves out the customer
        // being updated.
        QCOMPARE(
            f.run_local("UPDATE_CLIENT", Json{{"cliente_id", caio}, {"cpf", "12345678909"}})["status"], Json("ok"));

        // Read before the update so that the later comparison proves a phone change leaves the
        // balance alone, whatever amount the fixture starts with.
        const double saldo = f.scalar("SELECT saldo FROM clientes WHERE id = 1").as_real();
        // A fractional id is cut to its whole part: 1.9 addresses customer 1, and the reply
        // returns the integer 1.
        r = f.run_local("UPDATE_CLIENT", Json{{"cliente_id", 1.9}, {"telefone", "9999"}});
        QCOMPARE(r["message"], Json("Cliente 1 atualizado."));
        QCOMPARE(r["cliente_id"], Json(1));
        // Only the keys sent are written: the phone changes and the name keeps its earlier value.
        QCOMPARE(f.scalar("SELECT telefone || '/' || nome FROM clientes WHERE id = 1").as_text(),
            std::string("9999/Maria Souza"));
        QCOMPARE(f.scalar("SELECT saldo FROM clientes WHERE id = 1").as_real(), saldo);

        // Sent as a terminal. The empty cnpj and the numeric 0 for the phone both count as no
        // value and end up NULL.
        r = f.run("ADD_SUPPLIER", Json{{"nome_fantasia", "  Distribuidora  "}, {"cnpj", ""}, {"telefone", 0}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Fornecedor 'Distribuidora' cadastrado."));
        QCOMPARE(r["nome_fantasia"], Json("Distribuidora"));
        auto sup =
            f.rows("SELECT cnpj, telefone FROM fornecedores WHERE id = ?", {r["fornecedor_id"].get<long long>()});
        QVERIFY(sup[0][0].is_null() && sup[0][1].is_null());
        // The customer steps above have already queued events in this fixture, so the supplier's
        // event is the last one, not the first.
        QCOMPARE(f.events().back().name, std::string("FORNECEDORES_ATUALIZADO"));
        QCOMPARE(f.events().back().payload["fornecedor_id"], r["fornecedor_id"]);
    }

    // Logins and passwords are stored as the local sign-in compares them.
    void users_normalised_like_local_sign_in()
    {
        WriteFixture f;
        // The three texts are cleaned differently: the name loses only its outer spaces, the login
        // loses all spaces and its capitals ("  Ana Maria " becomes anamaria), and the password is
        // trimmed before it is hashed.
        Json r = f.run_local("ADD_USER", Json{{"nome", " Ana Maria "}, {"login", "  Ana Maria "}, {"senha", " abc "}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Usuário 'Ana Maria' criado."));
        const long long id = r["user_id"].get<long long>();
        auto row = f.rows("SELECT nome, usuario, senha, funcao, acessos, ativo FROM usuarios WHERE id = ?", {id});
        QCOMPARE(row[0][0].as_text(), std::string("Ana Maria"));
        QCOMPARE(row[0][1].as_text(), std::string("anamaria"));
        // Comparing with a freshly computed hash works only while hash_senha gives the same result
        // for the same input. A random salt would break these checks.
        QCOMPARE(row[0][2].as_text(), pdv::hash_senha("abc").toStdString());
        // The request named no role, no permissions and no active flag, so this and the next two
        // checks fix the defaults for a new user.
        QCOMPARE(row[0][3].as_text(), std::string("OPERADOR"));
        QCOMPARE(row[0][4].as_text(), std::string("PDV"));
        QCOMPARE(row[0][5].as_int(), 1LL);
        QCOMPARE(f.events().back().name, std::string("USUARIOS_ATUALIZADO"));
        QCOMPARE(f.events().back().payload["terminal_id"], Json("PRINCIPAL_UI"));

        // What the settings screen queues after its own change: whichever keys are present.
        r = f.run_local("UPDATE_USER", Json{{"user_id", std::to_string(id)}, {"nome", " Ana M. "}, {"login", "Ana.M"},
                                           {"permissoes", "PDV,ESTOQUE"}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Usuário " + std::to_string(id) + " atualizado."));
        // The id comes back in the form it was sent, here as text. Customer updates differ: they
        // answer with a converted integer.
        QCOMPARE(r["user_id"], Json(std::to_string(id)));
        row = f.rows("SELECT nome, usuario, senha, acessos FROM usuarios WHERE id = ?", {id});
        QCOMPARE(row[0][0].as_text(), std::string("Ana M."));
        QCOMPARE(row[0][1].as_text(), std::string("ana.m"));
        // No senha key was sent, so the stored hash must survive the update. Otherwise renaming a
        // user would lock them out.
        QCOMPARE(row[0][2].as_text(), pdv::hash_senha("abc").toStdString());
        QCOMPARE(row[0][3].as_text(), std::string("PDV,ESTOQUE"));

        r = f.run_local("UPDATE_USER", Json{{"user_id", id}, {"senha", " nova "}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(
            f.scalar("SELECT senha FROM usuarios WHERE id = ?", {id}).as_text(), pdv::hash_senha("nova").toStdString());
        // A blank password means "leave it unchanged": the hash of "nova" stays, and the name in
        // the same request is still applied. ADD_USER, in contrast, refuses a blank password.
        r = f.run_local("UPDATE_USER", Json{{"user_id", id}, {"senha", "  "}, {"nome", "Ana"}});
        QCOMPARE(f.scalar("SELECT senha || '/' || nome FROM usuarios WHERE id = ?", {id}).as_text(),
            pdv::hash_senha("nova").toStdString() + "/Ana");
    }

    void delete_user_keeps_an_active_administrator()
    {
        WriteFixture f;
        // A deactivated administrator, as the settings screen leaves it before its DELETE_USER.
        f.exec(
            "INSERT INTO usuarios (id, nome, usuario, senha, funcao, ativo) VALUES (8, 'Ex', 'ex', 'x', 'ADMIN', 0)");
        // User 8 has the ADMIN role but is inactive, so removing it leaves the number of active
        // administrators unchanged and is allowed.
        Json r = f.run_local("DELETE_USER", Json{{"user_id", 8}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Usuário 8 removido."));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM usuarios WHERE id = 8").as_int(), 0LL);

        // A role spelt in lower case is no administrator: the sign-in and the authorisers ignore it.
        f.exec("INSERT INTO usuarios (id, nome, usuario, senha, funcao, ativo) VALUES (10, 'Minusculo', 'min', 'x', "
               "'admin', 1)");
        // Taken after the insert, so the new row is part of the expected state and only the
        // refused deletion could make a difference.
        std::string before = f.snapshot();
        r = f.run_local("DELETE_USER", Json{{"user_id", 1}});
        QCOMPARE(r["message"], Json("Não é possível excluir o último administrador."));
        QCOMPARE(f.snapshot(), before);

        f.exec("INSERT INTO usuarios (id, nome, usuario, senha, funcao, ativo) VALUES (9, 'Segundo', 'seg', 'x', "
               "'ADMIN', 1)");
        // With user 9 as a second active ADMIN, the deletion of user 1 that was refused a moment
        // ago goes through. The rule depends on who remains, not on a particular id.
        r = f.run_local("DELETE_USER", Json{{"user_id", "1"}});
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["user_id"], Json("1"));
        // User 1 is gone by now, so the earlier snapshot no longer applies and a new one is
        // needed.
        before = f.snapshot();
        r = f.run_local("DELETE_USER", Json{{"user_id", 9}});
        QCOMPARE(r["message"], Json("Não é possível excluir o último administrador."));
        QCOMPARE(f.snapshot(), before);

        // A user that a sale names stays: the foreign key refuses the removal.
        f.exec("INSERT INTO vendas (total, operador_id) VALUES (5, 3)");
        r = f.run_local("DELETE_USER", Json{{"user_id", 3}});
        QCOMPARE(r["status"], Json("error"));
        // This refusal comes from SQLite, which enforces foreign keys only on connections where
        // they are switched on. Without that, the user would be deleted and the sale would point
        // to nobody.
        QCOMPARE(r["message"], Json("FOREIGN KEY constraint failed"));
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM usuarios WHERE id = 3").as_int(), 1LL);
    }

    // A terminal's counter operation is stored as the station's own counter stores it, with the
    // sender's signed-in user in the place of the station's own. It names an authoriser only when
    // the sender validated her with her password, under her name in the users table; without a
    // signed-in user it is refused.
    void log_pdv_op_stored_like_local_counter_data()
    {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("validated");
        QTest::addColumn<int>("autorizador_id");
        QTest::addColumn<QString>("autorizador_nome");
        QTest::addColumn<QString>("operador_nome");
        QTest::addColumn<QVariant>("stored_id");
        QTest::addColumn<QString>("stored_nome");
        QTest::addColumn<QString>("stored_operador");
        QTest::newRow("manager validated") << true << true << 2 << ""
                                           << "" << QVariant(2) << "Gil Gerente"
                                           << "Olga Operadora";
        // The id alone proves nothing: without an earlier validation both the authoriser's id and
        // name are dropped, yet the operation is still logged.
        QTest::newRow("manager named, never validated") << true << false << 2 << ""
                                                        << "" << QVariant() << ""
                                                        << "Olga Operadora";
        QTest::newRow("master administrator named") << true << false << 0 << "Admin Mestre"
                                                    << "" << QVariant() << ""
                                                    << "Olga Operadora";
        QTest::newRow("no authoriser") << true << false << -1 << "Alguém"
                                       << "" << QVariant() << ""
                                       << "Olga Operadora";
        // Names in the payload are ignored. "Gerente Gil" is stored as "Gil Gerente" from the
        // users table, and "Outro" gives way to the signed-in user.
        QTest::newRow("names given") << true << true << 2 << "Gerente Gil"
                                     << "Outro" << QVariant(2) << "Gil Gerente"
                                     << "Olga Operadora";
        // The expected columns are not read for this row, since the test returns as soon as it has
        // seen the refusal.
        QTest::newRow("nobody signed in") << false << false << 77 << ""
                                          << "Caixa 2" << QVariant() << ""
                                          << "";
    }

    void log_pdv_op_stored_like_local_counter()
    {
        QFETCH(bool, signed_in);
        QFETCH(bool, validated);
        QFETCH(int, autorizador_id);
        QFETCH(QString, autorizador_nome);
        QFETCH(QString, operador_nome);
        QFETCH(QVariant, stored_id);
        QFETCH(QString, stored_nome);
        QFETCH(QString, stored_operador);
        WriteFixture f;
        // Two sessions are open and the newest one is closed. The log row must carry 4, the open
        // session with the highest id: neither the first open one nor simply the latest.
        f.exec("INSERT INTO caixa_sessoes (id, status) VALUES (3, 'ABERTO'), (4, 'ABERTO'), (5, 'FECHADO')");
        f.exec("UPDATE usuarios SET senha = ? WHERE id = 2", {pdv::hash_senha("4321").toStdString()});
        // Has to run before LOG_PDV_OP and in the same fixture, because the processor remembers
        // the validation between the two requests.
        if (validated)
            QCOMPARE(
                f.run("VALIDAR_AUTORIZADOR", Json{{"autorizador_id", 2}, {"senha", "4321"}})["status"], Json("ok"));
        const Json payload{{"tipo", "CANCELAMENTO_ITEM"}, {"descricao", "Item removido"}, {"valor", 4.5},
            {"autorizador_id", autorizador_id}, {"autorizador_nome", autorizador_nome.toStdString()},
            {"operador_nome", operador_nome.toStdString()}};
        // The nullopt takes the place of the signed-in user. Without the extra arguments, the
        // fixture sends the request with an operator signed in.
        const Json r =
            signed_in ? f.run("LOG_PDV_OP", payload) : f.run("LOG_PDV_OP", payload, "CAIXA-02", std::nullopt);
        if (!signed_in) {
            QCOMPARE(r["status"], Json("error"));
            QCOMPARE(f.scalar("SELECT COUNT(*) FROM log_operacoes_pdv").as_int(), 0LL);
            return;
        }
        QCOMPARE(r["status"], Json("ok"));
        QCOMPARE(r["message"], Json("Operação registrada."));
        // The last column is the distance in seconds between the stored time and now. Both sides
        // are local time, so the zone offset cancels out, and abs accepts a difference in either
        // direction.
        auto row = f.rows(
            "SELECT tipo, descricao, valor, autorizador_id, autorizador_nome, operador_nome, sessao_id, "
            "abs(strftime('%s', data_hora) - strftime('%s', datetime('now', 'localtime'))) FROM log_operacoes_pdv");
        QCOMPARE(row.size(), size_t(1));
        QCOMPARE(row[0][0].as_text(), std::string("CANCELAMENTO_ITEM"));
        QCOMPARE(row[0][2].as_real(), 4.5);
        if (stored_id.isValid())
            QCOMPARE(row[0][3].as_int(), stored_id.toLongLong());
        else
            QVERIFY(row[0][3].is_null());
        QCOMPARE(QString::fromStdString(row[0][4].as_text()), stored_nome);
        QCOMPARE(QString::fromStdString(row[0][5].as_text()), stored_operador);
        QCOMPARE(row[0][6].as_int(), 4LL);
        // Five seconds leave room for a slow run, while a time stored in UTC would be hours off
        // wherever local time differs from it.
        QVERIFY(row[0][7].as_int() <= 5);
        // The operation is also written to the audit table under its action name, besides its own
        // row in the counter log.
        QCOMPARE(f.scalar("SELECT acao FROM log_auditoria").as_text(), std::string("LOG_PDV_OP"));
        QVERIFY(f.events().empty()); // a log entry announces nothing
    }
};

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the generated moc file
// has to be included here, after the class definition.
PDV_TEST_MAIN(TestWritePeople)
#include "test_write_people.moc"
