// Who may authorise: the password checks (normal and recovery) as one table, the lists, the
// master administrator, and an authorisation that serves one movement within 5 minutes.
#include "cash_fixture.h"

#include "sales/cash_authority.h"

using namespace pdv;
using pdv::test::CashFixture;

namespace {

// Checks who can authorise cash operations by calling PdvController and reading back its signals,
// receipts and table rows. A data table covers the password check in both modes, and separate
// tests cover the lists offered to the user, the name shown for id 0 and caixa::Autorizacoes with
// times passed in. The movements test joins these steps: a successful password check grants an
// authorisation, which one withdrawal or supply then uses up. The helper here turns id/display
// maps into "id|display" strings, so order and text compare together.
QStringList displays(const QVariantList& l)
{
    QStringList out;
    for (const QVariant& v : l)
        out << QString("%1|%2").arg(v.toMap().value("id").toInt()).arg(v.toMap().value("display").toString());
    return out;
}

} // namespace

class TestCashAuthority : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. Both settings live outside the fixture's database,
    // so a master hash stored by one row would otherwise still be there for "master unset".
    void init()
    {
        open_main_settings()->remove("modo_operacao");
        open_auth_settings()->remove("admin_offline_hash");
    }

    void checks_data()
    {
        // Id 0 stands for the master administrator. `operador_original` is passed on only when
        // `recuperacao` is true, and `mestre_definido` decides whether a master hash is stored
        // first.
        QTest::addColumn<bool>("recuperacao");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<int>("operador_original");
        QTest::addColumn<bool>("mestre_definido");
        QTest::addColumn<QString>("esperado");
        // Normal check: exactly ADMIN or GERENTE, active, the password as typed.
        QTest::newRow("admin") << false << 1 << "a1" << 0 << false << "autorizador:1:Ana Admin";
        QTest::newRow("manager") << false << 2 << "g2" << 0 << false << "autorizador:1:Gil Gerente";
        QTest::newRow("wrong password") << false << 2 << "xx" << 0 << false
                                        << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("empty password") << false << 2 << "" << 0 << false
                                        << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("blank around") << false << 2 << " g2" << 0 << false
                                      << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("operator role") << false << 3 << "o3" << 0 << false
                                       << "autorizador:0:Usuário ou senha incorretos.";
        // The password is the right one, so this row fails only if the inactive flag is ignored.
        QTest::newRow("inactive manager")
            << false << 4 << "i4" << 0 << false << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("lower-case role") << false << 5 << "l5" << 0 << false
                                         << "autorizador:0:Usuário ou senha incorretos.";
        // "a1" is the password of user 1: it must not count for an id that does not exist.
        QTest::newRow("unknown id") << false << 99 << "a1" << 0 << false
                                    << "autorizador:0:Usuário ou senha incorretos.";
        // With no hash stored, an empty password must not pass as a match for the missing one.
        QTest::newRow("master unset") << false << 0 << "" << 0 << false
                                      << "autorizador:0:Senha do Administrador incorreta.";
        QTest::newRow("master right") << false << 0 << "mestre" << 0 << true << "autorizador:1:Administrador";
        QTest::newRow("master wrong") << false << 0 << "outra" << 0 << true
                                      << "autorizador:0:Senha do Administrador incorreta.";
        // Recovery: any case of the role, and the session's own operator with any role.
        QTest::newRow("rec lower-case role") << true << 5 << "l5" << 0 << false << "autorizador:1:lia minúscula";
        // An OPERADOR passes because id 3 equals the original operator 3. The next two rows keep
        // id and password and change only the original operator, to 1 and then 0, and both are
        // refused.
        QTest::newRow("rec own operator") << true << 3 << "o3" << 3 << false << "autorizador:1:Olga Operadora";
        QTest::newRow("rec other operator")
            << true << 3 << "o3" << 1 << false << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("rec operator, no original")
            << true << 3 << "o3" << 0 << false << "autorizador:0:Usuário ou senha incorretos.";
        // Being the session's own operator does not make up for being inactive.
        QTest::newRow("rec inactive own")
            << true << 4 << "i4" << 4 << false << "autorizador:0:Usuário ou senha incorretos.";
        QTest::newRow("rec master") << true << 0 << "mestre" << 0 << true << "autorizador:1:Administrador";
    }
    void checks()
    {
        QFETCH(bool, recuperacao);
        QFETCH(int, id);
        QFETCH(QString, senha);
        QFETCH(int, operador_original);
        QFETCH(bool, mestre_definido);
        QFETCH(QString, esperado);
        if (mestre_definido)
            open_auth_settings()->setValue("admin_offline_hash", hash_senha("mestre"));
        CashFixture f;
        if (recuperacao)
            f.pdv->validar_autorizador_recuperacao(id, senha, operador_original);
        else
            f.pdv->validar_autorizador(id, senha);
        // Comparing the whole list also proves that the check emits one signal and nothing else.
        QCOMPARE(f.ordem, QStringList({esperado}));
    }

    void master_named_after_signed_in_user()
    {
        open_auth_settings()->setValue("admin_offline_hash", hash_senha("mestre"));
        CashFixture f;
        // The callback supplies the signed-in user. The master is then announced under that name,
        // even for an OPERADOR; without the callback the checks above expect "Administrador".
        f.pdv->usuario_logado = [] { return QVariantMap{{"nome", "Olga Operadora"}, {"funcao", "OPERADOR"}}; };
        f.pdv->validar_autorizador(0, "mestre");
        QCOMPARE(f.ordem, QStringList({"autorizador:1:Olga Operadora"}));
    }

    void lists()
    {
        CashFixture f;
        QVariantList lista;
        QObject::connect(
            f.pdv.get(), &PdvController::listaAutorizadoresObtida, [&](const QVariantList& l) { lista = l; });
        // The signal is delivered during the call, so `lista` is filled when it returns. Expected
        // are the ADMIN users by name, then the GERENTE; users 3, 4 and 5 are left out for their
        // role, inactivity and lower-case role.
        f.pdv->obter_autorizadores();
        QCOMPARE(
            displays(lista), QStringList({"1|Ana Admin (ADMIN)", "6|Bruno Admin (ADMIN)", "2|Gil Gerente (GERENTE)"}));

        // Storing a hash is what makes entry 0 appear, at the head of the list.
        open_auth_settings()->setValue("admin_offline_hash", hash_senha("mestre"));
        f.pdv->usuario_logado = [] { return QVariantMap{{"nome", "Ana Admin"}, {"funcao", "ADMIN"}}; };
        f.pdv->obter_autorizadores();
        QCOMPARE(displays(lista).first(), QString("0|Ana Admin (ADMIN Mestre)"));
        // In the list the master takes the signed-in user's name only if that user is an ADMIN; a
        // GERENTE gets the generic label.
        f.pdv->usuario_logado = [] { return QVariantMap{{"nome", "Gil Gerente"}, {"funcao", "GERENTE"}}; };
        f.pdv->obter_autorizadores();
        QCOMPARE(displays(lista).first(), QString("0|Administrador (ADMIN Mestre)"));

        // Recovery list: the session's operator first, then any-case managers, never the master.
        f.pdv->obter_autorizadores_recuperacao(3);
        QCOMPARE(
            displays(lista), QStringList({"3|Olga Operadora (OPERADOR - Sessão Atual)", "1|Ana Admin (ADMIN)",
                                 "6|Bruno Admin (ADMIN)", "2|Gil Gerente (GERENTE)", "5|lia minúscula (gerente)"}));
        // User 1 is both the session's operator and an administrator. He must move to the front
        // and not be listed twice, which leaves 1, 6, 2 and 5: four entries.
        f.pdv->obter_autorizadores_recuperacao(1);
        QCOMPARE(displays(lista).first(), QString("1|Ana Admin (ADMIN - Sessão Atual)"));
        QCOMPARE(lista.size(), 4);
        f.pdv->obter_autorizadores_recuperacao(4); // inactive operator: not offered
        QCOMPARE(lista.size(), 4);
    }

    void authorisation_once_within_five_minutes()
    {
        // Times are passed in as arguments, so the test can jump minutes ahead without waiting.
        caixa::Autorizacoes a;
        const auto t0 = caixa::Autorizacoes::Clock::now();
        a.conceder(2, "Gil Gerente", t0);
        // An attempt with another id gets nothing and also leaves the grant for user 2 in place,
        // as the next line shows.
        QCOMPARE(a.consumir(1, t0), std::optional<QString>());
        QCOMPARE(a.consumir(2, t0 + std::chrono::minutes(4)), std::optional<QString>("Gil Gerente"));
        QCOMPARE(a.consumir(2, t0 + std::chrono::minutes(4)), std::optional<QString>());
        // Granted again because the successful use above spent the first one; otherwise the expiry
        // check would pass for the wrong reason.
        a.conceder(2, "Gil Gerente", t0);
        QCOMPARE(a.consumir(2, t0 + std::chrono::minutes(5) + std::chrono::seconds(1)), std::optional<QString>());
    }

    void movements()
    {
        CashFixture f;
        // No authorisation exists here either, so the message shows that the open session is
        // checked first.
        f.pdv->realizar_sangria(10.0, "Banco", 2);
        QCOMPARE(f.ordem.last(), QString("sangria:0:Nenhum caixa aberto."));
        // The 50.00 put in here is the base for the drawer limit and the closing figures below.
        f.pdv->abrir_caixa(50.0, 3);
        f.ordem.clear();

        // Without a password check, and after a failed one, nothing is written.
        f.pdv->realizar_sangria(10.0, "Banco", 2);
        f.pdv->validar_autorizador(2, "errada");
        f.pdv->realizar_sangria(10.0, "Banco", 2);
        QCOMPARE(f.ordem, QStringList({"sangria:0:Autorização necessária.",
                              "autorizador:0:Usuário ou senha incorretos.", "sangria:0:Autorização necessária."}));
        QCOMPARE(f.count("caixa_movimentacoes"), 0LL);

        // Bad amounts are refused before the authorisation is used.
        f.pdv->validar_autorizador(2, "g2");
        f.ordem.clear();
        // NaN needs its own case: every ordered comparison with it is false, so a plain "v <= 0"
        // test would let it through.
        for (double v : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()})
            f.pdv->realizar_sangria(v, "x", 2);
        QCOMPARE(f.ordem, QStringList(3, "sangria:0:Valor deve ser positivo."));
        f.ordem.clear();
        // Uses the authorisation granted before the three refused amounts. The receipt and log
        // signals come before the result of the withdrawal itself.
        f.pdv->realizar_sangria(12.5, "Depósito", 2);
        QCOMPARE(f.ordem,
            QStringList({"comprovante", "log:1:Operação registrada.", "sangria:1:Sangria de R$ 12.50 registrada."}));
        QVERIFY(f.comprovante.contains("Autorizador: Gil Gerente"));
        // No signed-in user is supplied in this test, so the operator falls back to "Operador".
        QVERIFY(f.comprovante.contains("Operador:    Operador"));
        f.ordem.clear();
        f.pdv->realizar_sangria(1.0, "de novo", 2); // used once
        QCOMPARE(f.ordem, QStringList({"sangria:0:Autorização necessária."}));

        open_auth_settings()->setValue("admin_offline_hash", hash_senha("mestre"));
        f.pdv->validar_autorizador(0, "mestre");
        f.ordem.clear();
        // An empty reason is accepted; the log text checked below is then just the prefix "Motivo:
        // ".
        f.pdv->realizar_suprimento(12.5, "", 0);
        QCOMPARE(f.ordem.last(), QString("suprimento:1:Suprimento de R$ 12.50 registrado."));

        QCOMPARE(f.count("caixa_movimentacoes"), 2LL);
        QCOMPARE(
            f.scalar("SELECT usuario_autorizou_id FROM caixa_movimentacoes WHERE tipo='SUPRIMENTO'").as_int(), 0LL);
        QCOMPARE(
            f.scalar("SELECT motivo FROM caixa_movimentacoes WHERE tipo='SANGRIA'").as_text(), std::string("Depósito"));
        // The log names the master "Admin Mestre" when nobody is signed in, while the password
        // check announces "Administrador".
        QCOMPARE(f.scalar("SELECT autorizador_nome FROM log_operacoes_pdv WHERE tipo='SUPRIMENTO'").as_text(),
            std::string("Admin Mestre"));
        QCOMPARE(f.scalar("SELECT descricao FROM log_operacoes_pdv WHERE tipo='SUPRIMENTO'").as_text(),
            std::string("Motivo: "));
        // Three rows: the withdrawal, the supply and one from opening the till. The refused
        // attempts left none.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM log_operacoes_pdv WHERE sessao_id = 1").as_int(), 3LL);
        // No more than the cash expected in the drawer (50 - 12.50 + 12.50) can leave it.
        f.pdv->validar_autorizador(2, "g2");
        f.ordem.clear();
        // One cent above the limit, with a valid authorisation, so only the drawer rule can refuse
        // it.
        f.pdv->realizar_sangria(50.01, "Banco", 2);
        QCOMPARE(f.ordem, QStringList({"sangria:0:Sangria maior que o dinheiro esperado no caixa (R$ 50.00)."}));
        QCOMPARE(f.count("caixa_movimentacoes"), 2LL);
        // The close counts both.
        f.pdv->fechar_caixa(52.5, 3);
        // The counted 52.5 must not leak into the system figure, which is 50 - 12.50 + 12.50 = 50.
        QCOMPARE(f.fechamento.value("sistema").toDouble(), 50.0);
        QCOMPARE(f.fechamento.value("fundo").toDouble(), 50.0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file
// and not in a header.
PDV_TEST_MAIN(TestCashAuthority)
#include "test_cash_authority.moc"
