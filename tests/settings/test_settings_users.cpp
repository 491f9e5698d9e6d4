// User administration: the login and password forms, reactivation, changes and removals, the
// administrator rules, and the change queued for the request processor on the principal station.
#include "settings_fixture.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// A fresh database with one active administrator, signed in, and a controller working on it. The
// controller's callback captures this, so an Ambiente must not be copied or moved.
struct Ambiente {
    // Declared before the controller, so it is destroyed after it.
    SettingsFixture f;
    std::unique_ptr<SettingsController> c;
    FakeEstacao fake;
    // The callback reads this at each call, so a test changes who is signed in by assigning to it,
    // without rebuilding the controller.
    QVariantMap logado;
    long long admin_id = 0;

    explicit Ambiente(bool principal = false)
    {
        admin_id = f.add_user("chefe", "1234", "ADMIN", 1, Value("Chefe"));
        // The map carries no role, so for this user the administrator right has to come from the
        // users table.
        logado = {{"id", QString::number(admin_id)}, {"usuario", "chefe"}, {"nome", "Chefe"}};
        c = f.controller();
        c->set_usuario_logado([this] { return logado; });
        if (principal) {
            c->set_network_server(fake.estacao());
            // Drops whatever attaching the station recorded, so a test later finds only the calls
            // its own actions caused.
            fake.limpar();
        }
    }
};

// Last result message, with its flag.
QVariantList ultimo(const QSignalSpy& s)
{
    // An empty list makes the caller's comparison fail, where last() on an empty spy would be
    // invalid.
    return s.isEmpty() ? QVariantList() : s.last();
}

} // namespace

// Each operation reports through usuarioOperacaoConcluida as a flag and a message. The tests read
// the spies right after the call, so they rely on the signal being emitted before the method
// returns; only the database maintenance is waited for. Refusals are mostly checked twice, by the
// message and by the table being unchanged.
class TestSettingsUsers : public QObject {
    Q_OBJECT

private slots:
    void create_refusals_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("senha curta") << "maria"
                                     << "abc"
                                     << "A senha deve ter pelo menos 4 caracteres.";
        // Seven characters as typed but three once trimmed, so the length is measured after
        // trimming.
        QTest::newRow("senha curta entre brancos") << "maria"
                                                   << "  abc  "
                                                   << "A senha deve ter pelo menos 4 caracteres.";
        QTest::newRow("login curto") << "ma"
                                     << "abcd"
                                     << "O nome de usuário (login) deve ter pelo menos 3 caracteres.";
        // Inner spaces are removed too: " a b " becomes "ab", two characters, one short of the
        // minimum.
        QTest::newRow("login com espaço vira curto") << " a b "
                                                     << "abcd"
                                                     << "O nome de usuário (login) deve ter pelo menos 3 caracteres.";
        // Both values are too short and only one message comes back, which fixes the order:
        // password first, then login.
        QTest::newRow("os dois curtos: só a senha") << "ma"
                                                    << "ab"
                                                    << "A senha deve ter pelo menos 4 caracteres.";
        // The input is normalised to "chefe" before the lookup, and the message quotes the
        // normalised form.
        QTest::newRow("login em uso") << " CHEFE "
                                      << "abcd"
                                      << "O usuário 'chefe' já está sendo usado.";
    }
    void create_refusals()
    {
        QFETCH(QString, login);
        QFETCH(QString, senha);
        QFETCH(QString, mensagem);
        Ambiente a;
        // A text copy of the users table; comparing it afterwards catches a change in any dumped
        // row, not just a new one.
        const std::string antes = a.f.users_dump();
        QSignalSpy spy(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->salvar_usuario("Maria", login, senha, "OPERADOR", "PDV");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), (QVariantList{false, mensagem}));
        QCOMPARE(a.f.users_dump(), antes);
    }

    // Login trimmed, lower-cased, spaces removed; password trimmed before its digest; role upper-case.
    void create_normalises_and_lists()
    {
        Ambiente a;
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        QSignalSpy lista(a.c.get(), &SettingsController::listaUsuariosAtualizada);
        a.c->salvar_usuario("Ana Maria", "  Ana Maria ", "  abcd  ", "gerente", "PDV,ESTOQUE");
        QCOMPARE(res.count(), 1);
        // The message names the login as stored, "anamaria", not as typed.
        QCOMPARE(res.at(0), (QVariantList{true, QString("Usuário 'anamaria' salvo com sucesso!")}));
        const auto u = a.f.user("anamaria");
        QVERIFY(u);
        QCOMPARE((*u)["senha"].as_text(), hash_senha("abcd").toStdString());
        QCOMPARE((*u)["funcao"].as_text(), std::string("GERENTE"));
        QCOMPARE((*u)["acessos"].as_text(), std::string("PDV,ESTOQUE"));
        // A successful save also sends out the new list, once, so the screen needs no separate
        // request.
        QCOMPARE(lista.count(), 1);
        const QVariantList l = lista.at(0).at(0).toList();
        QCOMPARE(l.size(), 2);
        QCOMPARE(l.at(0).toMap().value("usuario").toString(), QString("anamaria")); // "Ana Maria" < "Chefe"
        // Saving a user goes to the users table only and leaves no key in the settings store.
        QCOMPARE(a.c->settings().store().allKeys(), QStringList());
    }

    void list_names_and_order()
    {
        // The rows cover a null name, an empty name, a lower-case name and a removed user, who
        // must be left out of the list.
        Ambiente a;
        a.f.add_user("semnome", "abc", "OPERADOR", 1, Value(nullptr));
        a.f.add_user("vazio", "abc", "OPERADOR", 1, Value(""));
        a.f.add_user("bia", "abc", "OPERADOR", 1, Value("bia"));
        a.f.add_user("removido", "abc", "OPERADOR", 0, Value("Ana"));
        QSignalSpy lista(a.c.get(), &SettingsController::listaUsuariosAtualizada);
        a.c->buscar_usuarios();
        QCOMPARE(lista.count(), 1);
        QStringList nomes;
        for (const QVariant& v : lista.at(0).at(0).toList())
            nomes << v.toMap().value("nome").toString();
        // The order follows the stored names, not the shown ones: null and empty sort first,
        // although "Sem Nome" would come after "Chefe". Case counts as well, since "C" (67)
        // precedes "b" (98).
        QCOMPARE(nomes, (QStringList{"Sem Nome", "Sem Nome", "Chefe", "bia"}));
        const QVariantMap primeiro = lista.at(0).at(0).toList().at(0).toMap();
        // The list gives the id as an int, whereas the signed-in user's map holds it as a string.
        QCOMPARE(primeiro.value("id").typeId(), int(QMetaType::Int));
        // The substitute name exists only in the list; the stored value stays null.
        QVERIFY(a.f.user("semnome").value()["nome"].is_null());
    }

    // A removed user's login brings the same row back with the new values.
    void create_reactivates_removed_user()
    {
        Ambiente a;
        // Inactive, with an old name, password, role and access, so that each value checked below
        // must have been replaced.
        const long long id = a.f.add_user("joao", "velha", "OPERADOR", 0, Value("João"), "PDV");
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->salvar_usuario("João Silva", "JOAO", "nova", "GERENTE", "*");
        QCOMPARE(ultimo(res), (QVariantList{true, QString("Usuário 'joao' salvo com sucesso!")}));
        const auto u = a.f.user("joao");
        // The same id shows that the row was updated and not inserted anew. The table has a unique
        // constraint on the login, so a second row for "joao" could not be added.
        QCOMPARE((*u)["id"].as_int(), id);
        QCOMPARE((*u)["ativo"].as_int(), 1LL);
        QCOMPARE((*u)["nome"].as_text(), std::string("João Silva"));
        QCOMPARE((*u)["senha"].as_text(), hash_senha("nova").toStdString());
        QCOMPARE((*u)["acessos"].as_text(), std::string("*"));
    }

    void update_cases_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("mensagem");
        // "Caixa1" normalises to the user's own login, which is not a conflict, and a password of
        // blanks only means that the current one is kept.
        QTest::newRow("mesmo login, senha em branco") << "Caixa1"
                                                      << "   " << true << "Usuário atualizado com sucesso.";
        QTest::newRow("senha nova") << "caixa1"
                                    << " nova " << true << "Usuário atualizado com sucesso.";
        QTest::newRow("login curto") << "c1"
                                     << "" << false << "O nome de usuário deve ter pelo menos 3 caracteres.";
        // Here the login is checked first, the reverse of the order used when creating a user.
        QTest::newRow("login curto vem antes da senha curta")
            << "c1"
            << "x" << false << "O nome de usuário deve ter pelo menos 3 caracteres.";
        // Five characters typed, three after trimming. This password is not blank, so it counts as
        // a new one and must meet the minimum.
        QTest::newRow("senha curta") << "caixa1"
                                     << " xyz " << false << "A nova senha deve ter pelo menos 4 caracteres.";
        QTest::newRow("login de outro ativo") << "chefe"
                                              << "" << false << "O usuário 'chefe' já está em uso por outra pessoa.";
        // Unlike a creation, a change does not take over a removed user's login. The removed row
        // still holds it, so the table's unique constraint refuses the change and its error text
        // becomes the message.
        QTest::newRow("login de removido") << "antigo"
                                           << "" << false << "UNIQUE constraint failed: usuarios.usuario";
    }
    void update_cases()
    {
        QFETCH(QString, login);
        QFETCH(QString, senha);
        QFETCH(bool, ok);
        QFETCH(QString, mensagem);
        // The station is attached so that the refused rows can also prove that nothing was queued.
        Ambiente a(true);
        const long long id = a.f.add_user("caixa1", "1234", "OPERADOR", 1, Value("Caixa"), "PDV");
        a.f.add_user("antigo", "1234", "OPERADOR", 0);
        const std::string antes = a.f.users_dump();
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->atualizar_usuario(int(id), "Caixa Um", login, senha, "operador", "PDV,HISTORICO");
        QVERIFY(!res.isEmpty());
        QCOMPARE(res.at(0), (QVariantList{ok, mensagem}));
        const auto u = a.f.user(id);
        // A refusal must leave no trace: the table is as before and no change was queued for the
        // other side to apply.
        if (!ok) {
            QCOMPARE(a.f.users_dump(), antes);
            QVERIFY(a.fake.todas().empty());
            return;
        }
        QCOMPARE((*u)["nome"].as_text(), std::string("Caixa Um"));
        QCOMPARE((*u)["acessos"].as_text(), std::string("PDV,HISTORICO"));
        QCOMPARE((*u)["funcao"].as_text(), std::string("OPERADOR"));
        // With blanks only, the digest must still be that of "1234", set when the user was added;
        // otherwise it is that of the trimmed text, as with " nova ".
        const QString esperada = senha.trimmed().isEmpty() ? "1234" : senha.trimmed();
        QCOMPARE((*u)["senha"].as_text(), hash_senha(esperada).toStdString());
        // The change is queued for the request processor, without a password.
        const auto chamadas = a.fake.todas();
        QCOMPARE(chamadas.size(), size_t(1));
        QCOMPARE(chamadas[0].tipo + ":" + chamadas[0].nome, std::string("push:UPDATE_USER"));
        // Compared as text, so key order, spacing and the numeric user_id matter. The login is the
        // normalised one: the row that typed "Caixa1" also expects "caixa1".
        QCOMPARE(json_dump(chamadas[0].valor),
            R"({"user_id": )" + std::to_string(id)
                + R"(, "nome": "Caixa Um", "login": "caixa1", "permissoes": "PDV,HISTORICO"})");
    }

    // Creations and removals queue nothing; an unknown id is refused.
    void create_and_remove_queue_nothing()
    {
        // Attached to the station, so the empty queue at the end is a result and not merely the
        // lack of a receiver.
        Ambiente a(true);
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->salvar_usuario("Rita", "rita", "abcd", "OPERADOR", "PDV");
        QVERIFY(ultimo(res).at(0).toBool());
        const long long id = (*a.f.user("rita"))["id"].as_int();
        a.c->excluir_usuario(int(id));
        QCOMPARE(ultimo(res), (QVariantList{true, QString("Usuário removido com sucesso.")}));
        // Removal only clears the active flag; the row can still be read by its id.
        QCOMPARE((*a.f.user(id))["ativo"].as_int(), 0LL);
        a.c->excluir_usuario(int(id)); // already removed
        QCOMPARE(ultimo(res), (QVariantList{true, QString("Usuário removido com sucesso.")}));
        a.c->excluir_usuario(999);
        QCOMPARE(ultimo(res), (QVariantList{false, QString("Usuário não encontrado.")}));
        // The login has four characters and the blank password asks for no change, so the unknown
        // id is the only reason left to refuse.
        a.c->atualizar_usuario(999, "X", "xxxx", "", "OPERADOR", "PDV");
        QCOMPARE(ultimo(res), (QVariantList{false, QString("Usuário não encontrado.")}));
        QVERIFY(a.fake.todas().empty());
    }

    // The last active administrator (role compared upper-case) can be neither removed nor demoted.
    void last_administrator_stays()
    {
        Ambiente a;
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->excluir_usuario(int(a.admin_id));
        QCOMPARE(ultimo(res), (QVariantList{false, QString("Não é possível excluir o último administrador.")}));
        a.c->atualizar_usuario(int(a.admin_id), "Chefe", "chefe", "", "GERENTE", "*");
        QCOMPARE(ultimo(res),
            (QVariantList{
                false, QString("Não é possível tirar a função de administrador do último administrador ativo.")}));
        QCOMPARE((*a.f.user(a.admin_id))["funcao"].as_text(), std::string("ADMIN"));

        // A second administrator stored in lower case counts as one.
        const long long outro = a.f.add_user("vice", "1234", "admin");
        a.c->atualizar_usuario(int(a.admin_id), "Chefe", "chefe", "", "gerente", "*");
        QCOMPARE(ultimo(res), (QVariantList{true, QString("Usuário atualizado com sucesso.")}));
        QCOMPARE((*a.f.user(a.admin_id))["funcao"].as_text(), std::string("GERENTE"));
        // The signed-in user is no longer an administrator: nothing more may change.
        a.c->excluir_usuario(int(outro));
        // logado has not been touched since the start, so this refusal follows from the role just
        // stored in the table and not from one remembered at sign-in.
        QCOMPARE(ultimo(res), (QVariantList{false, QString(SettingsController::kMsgSomenteAdmin)}));
        QCOMPARE((*a.f.user(outro))["ativo"].as_int(), 1LL);

        // The only administrator left is now the one signed in, and the rule holds for removing
        // oneself too.
        a.logado = {{"id", QString::number(outro)}, {"usuario", "vice"}};
        a.c->excluir_usuario(int(outro));
        QCOMPARE(ultimo(res), (QVariantList{false, QString("Não é possível excluir o último administrador.")}));
        // Gives chefe the role back, which brings the count to two and lets vice be removed in the
        // next step.
        a.c->atualizar_usuario(int(a.admin_id), "Chefe", "chefe", "", "ADMIN", "*");
        QVERIFY(ultimo(res).at(0).toBool());
        a.c->excluir_usuario(int(outro)); // two administrators again: this one may go
        QCOMPARE(ultimo(res), (QVariantList{true, QString("Usuário removido com sucesso.")}));
    }

    // Only an active administrator signed in on this process changes users.
    void refused_without_active_administrator_data()
    {
        QTest::addColumn<QString>("quem");
        QTest::newRow("ninguém") << "ninguem";
        QTest::newRow("operador") << "operador";
        QTest::newRow("admin desativado") << "desativado";
        // The id belongs to "caixa" and the login to the administrator: naming an administrator's
        // login is not enough when the id points to another user.
        QTest::newRow("id de outro login") << "trocado";
    }
    void refused_without_active_administrator()
    {
        QFETCH(QString, quem);
        Ambiente a(true);
        const long long op = a.f.add_user("caixa", "1234", "OPERADOR");
        // Has the administrator role but is inactive, so the role alone must not be accepted.
        const long long inativo = a.f.add_user("exadmin", "1234", "ADMIN", 0);
        if (quem == "ninguem")
            a.logado = {};
        else if (quem == "operador")
            a.logado = {{"id", QString::number(op)}, {"usuario", "caixa"}};
        else if (quem == "desativado")
            a.logado = {{"id", QString::number(inativo)}, {"usuario", "exadmin"}};
        else
            a.logado = {{"id", QString::number(op)}, {"usuario", "chefe"}};
        const std::string antes = a.f.users_dump();
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        // The three calls carry otherwise valid values, so only the signed-in user can cause the
        // refusals. The second would raise an operator to administrator.
        a.c->salvar_usuario("Novo", "novo", "abcd", "ADMIN", "*");
        a.c->atualizar_usuario(int(op), "Caixa", "caixa", "", "ADMIN", "*");
        a.c->excluir_usuario(int(op));
        // One result for each call: a refusal is reported, not passed over in silence.
        QCOMPARE(res.count(), 3);
        for (const auto& r : res)
            QCOMPARE(r, (QVariantList{false, QString(SettingsController::kMsgSomenteAdmin)}));
        QCOMPARE(a.f.users_dump(), antes);
        QVERIFY(a.fake.todas().empty());
    }

    // A terminal: its user signed in through the principal station, which gave the role; the
    // terminal's own table does not hold them. An administrator there may administer this file.
    void terminal_administrator_signed_in_through_the_principal_data()
    {
        QTest::addColumn<QString>("funcao");
        // The same expected answer serves both the user creation and the database maintenance,
        // which follow one rule.
        QTest::addColumn<bool>("aceito");
        QTest::newRow("administrador") << "ADMIN" << true;
        QTest::newRow("operador") << "OPERADOR" << false;
    }
    void terminal_administrator_signed_in_through_the_principal()
    {
        QFETCH(QString, funcao);
        QFETCH(bool, aceito);
        Ambiente a;
        // The principal station's user id, unknown to this file.
        a.logado = {
            {"id", "77"}, {"usuario", "gerente"}, {"nome", "Gerente"}, {"funcao", funcao}, {"via_principal", true}};
        QSignalSpy res(a.c.get(), &SettingsController::usuarioOperacaoConcluida);
        a.c->salvar_usuario("Novo", "novo", "abcd", "OPERADOR", "PDV");
        QCOMPARE(res.count(), 1);
        QCOMPARE(res.at(0).at(0).toBool(), aceito);
        // The row exists exactly when the creation was accepted, so the flag reported and the
        // table agree.
        QCOMPARE(a.f.user(QString("novo")).has_value(), aceito);
        QSignalSpy manutencao(a.c.get(), &SettingsController::manutencaoConcluida);
        a.c->executar_manutencao_banco();
        // wait() reacts only to a signal that arrives after it starts; the count covers a result
        // emitted before that.
        QVERIFY(manutencao.wait(20000) || manutencao.count() == 1);
        QCOMPARE(manutencao.at(0).at(0).toBool(), aceito);
        // Without the principal's word the terminal's own table decides (and knows no one).
        a.logado.remove("via_principal");
        a.c->salvar_usuario("Outro", "outro", "abcd", "OPERADOR", "PDV");
        QCOMPARE(res.last(), (QVariantList{false, QString(SettingsController::kMsgSomenteAdmin)}));
    }
};

PDV_TEST_MAIN(TestSettingsUsers)
#include "test_settings_users.moc"
