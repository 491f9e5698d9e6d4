// A session left open by an abrupt end: the start-up check with a valid, damaged or missing
// lock file, and the recovery end to end through a real request processor on the same file.
#include "cash_fixture.h"

#include "database/cash_lock.h"
#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/principal_event_bus.h"

using namespace pdv;
using pdv::test::CashFixture;

namespace {

// Checks that a till session still marked ABERTO after an abrupt end is reported at start-up and
// can be closed by an authorised user. The start-up tests plant rows and a lock file by hand and
// watch recuperacaoCaixaNecessaria. The recovery tests run the full path: the controller checks
// the authorisation and pushes a request into the queue, the processor's thread works on the same
// database, and the reply returns as signals the tests wait for. The lock path does not depend on
// the fixture, so init deletes the file before each test.
QString lock_path()
{
    return pdv::cash_lock::_path();
}

// The file is closed when `f` goes out of scope, so the bytes are on disk before the controller
// looks. A failing QVERIFY leaves only this helper: the failure is recorded, but the calling test
// runs on.
void write_lock(const QByteArray& bytes)
{
    QFile f(lock_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A real request processor on the fixture's file, fed by the controller's local entry.
struct Processador {
    // The queue, broadcaster and bus are declared before `proc`, so they are destroyed after it
    // and outlive the thread that uses them.
    CommandQueue fila;
    EventBroadcaster difusor;
    PrincipalEventBus barramento;
    std::unique_ptr<CommandProcessor> proc;
    explicit Processador(const QString& path)
    {
        proc = std::make_unique<CommandProcessor>(path.toStdString(), fila, difusor, nullptr, &barramento);
        proc->start();
    }
    ~Processador()
    {
        // stop() only asks for the end; wait() blocks until the thread has finished, which must
        // happen before the members it uses are destroyed.
        proc->stop();
        proc->wait();
    }
    PdvController::ServerPush push()
    {
        // The returned function captures `this`, so it may be called only while this Processador
        // exists.
        return [this](const std::string& action, const Json& payload, PdvController::ReplyFn reply) {
            return fila.push(action, payload, "PRINCIPAL_UI", std::move(reply));
        };
    }
};

} // namespace

class TestCashRecovery : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        auto s = open_main_settings();
        // With this setting at "false" the start-up check does nothing, so the tests need it on.
        s->setValue("modo_caixa_ativo", "true");
        s->remove("modo_operacao");
        QFile::remove(lock_path());
    }

    void startup_check_data()
    {
        QTest::addColumn<QByteArray>("lock");
        QTest::addColumn<QString>("heartbeat");
        // The lock says "Olga" while usuarios says "Olga Operadora". The test expects the longer
        // name, which shows that the operator comes from the database and only the heartbeat from
        // the file.
        QTest::newRow("valid lock") << QByteArray(R"({"sessao_id":2,"operador_id":3,"operador_nome":"Olga",)"
                                                  R"("timestamp":"2026-03-07T08:59:10"})")
                                    << "2026-03-07T08:59:10";
        // Cut off in the middle of a key, as an interrupted write would leave it. The session must
        // still be reported, just without a heartbeat.
        QTest::newRow("damaged lock") << QByteArray("{\"sessao_id\": 2, \"times") << "";
        // This one is valid JSON, so parsing succeeds and only the check for an object can reject
        // it.
        QTest::newRow("not an object") << QByteArray("[1,2]") << "";
        QTest::newRow("missing lock") << QByteArray() << "";
    }
    void startup_check()
    {
        QFETCH(QByteArray, lock);
        QFETCH(QString, heartbeat);
        CashFixture f;
        if (!lock.isEmpty())
            write_lock(lock);
        // An older open session by another operator: the report must pick the newer one, id 2.
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (5, 'ABERTO', '2026-03-07 08:00:00', 6)");
        // The missing opening amount must be reported as 0.0.
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (NULL, 'ABERTO', '2026-03-07 08:59:00', 3)");
        QList<QVariantMap> vistos;
        QObject::connect(
            f.pdv.get(), &PdvController::recuperacaoCaixaNecessaria, [&](const QVariantMap& m) { vistos << m; });
        f.pdv->verificar_recuperacao_caixa();
        QCOMPARE(vistos.size(), 1);
        const QVariantMap m = vistos.first();
        QCOMPARE(m.value("sessao_id").toInt(), 2);
        QCOMPARE(m.value("valor_inicial").toDouble(), 0.0);
        QCOMPARE(m.value("data_abertura").toString(), QString("2026-03-07 08:59:00"));
        QCOMPARE(m.value("operador_id").toInt(), 3);
        QCOMPARE(m.value("operador_nome").toString(), QString("Olga Operadora"));
        QCOMPARE(m.value("ultimo_heartbeat").toString(), heartbeat);
        QCOMPARE(QFile::exists(lock_path()), !lock.isEmpty()); // an open session keeps its file
    }

    void nothing_to_recover()
    {
        CashFixture f;
        int sinais = 0;
        QObject::connect(f.pdv.get(), &PdvController::recuperacaoCaixaNecessaria, [&] { ++sinais; });
        // The lock names session 9, but no session is open in the database, and the database
        // decides.
        write_lock(R"({"sessao_id":9,"timestamp":"x"})");
        f.pdv->verificar_recuperacao_caixa();
        QVERIFY(!QFile::exists(lock_path())); // a leftover file goes

        // Now there is an open session and a matching lock, so only the setting can keep the
        // signal from coming.
        f.exec("INSERT INTO caixa_sessoes (status) VALUES ('ABERTO')");
        write_lock(R"({"sessao_id":1,"timestamp":"x"})");
        open_main_settings()->setValue("modo_caixa_ativo", "false");
        f.pdv->verificar_recuperacao_caixa();
        QVERIFY(QFile::exists(lock_path())); // cash control off: untouched
        QCOMPARE(sinais, 0);
    }

    // A session whose operator is signed in on a connected terminal is that terminal's till: the
    // dialog says where, and its recovery is refused while it is in use.
    void session_in_use_by_a_terminal()
    {
        CashFixture f;
        // Declared after the fixture, so it is destroyed first: its thread has ended before the
        // controller goes and the database file is removed.
        Processador p(f.path);
        f.pdv->set_server_push(p.push());
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (100, 'ABERTO', '2026-03-07 08:00:00', 3)");
        std::optional<QString> onde = QString("no terminal 192.168.0.20");
        // `onde` is captured by reference, so the test can later let the terminal disappear by
        // resetting it. An empty optional means that the operator is at no terminal.
        f.pdv->set_terminal_do_operador(
            [&](long long operador) { return operador == 3 ? onde : std::optional<QString>(); });
        QVariantMap achado;
        QObject::connect(
            f.pdv.get(), &PdvController::recuperacaoCaixaNecessaria, [&](const QVariantMap& m) { achado = m; });
        f.pdv->verificar_recuperacao_caixa();
        QCOMPARE(achado.value("em_uso").toString(), QString("no terminal 192.168.0.20"));

        f.pdv->validar_autorizador_recuperacao(1, "a1", 3);
        // The authorisation is valid, so the refusal comes from the session being in use. Its text
        // repeats the place reported in "em_uso".
        f.pdv->recuperar_caixa_apos_queda(1, 100, 0, false, 1, "", 0);
        QCOMPARE(f.ordem.last(), QString("recuperacao:0:A sessão #1 está em uso no terminal 192.168.0.20: ela "
                                         "continua aberta (Esc adia a recuperação)."));
        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes").as_text(), std::string("ABERTO"));

        // The terminal has gone: the same authorisation still recovers it.
        onde.reset();
        // The reply is emitted on the processor's thread, where the fixture's own recorder would
        // run too. With a context object living in this thread Qt queues the lambda, so `ordem` is
        // touched only here, while QTRY_COMPARE runs the event loop.
        QObject contexto;
        QStringList ordem;
        QObject::connect(f.pdv.get(), &PdvController::recuperacaoCaixaConcluida, &contexto,
            [&](bool ok, const QString& m) { ordem << QString("%1:%2").arg(ok).arg(m); });
        // No second password check comes before this call: the refusal above must not have used up
        // the authorisation.
        f.pdv->recuperar_caixa_apos_queda(1, 100, 0, false, 1, "", 0);
        QTRY_COMPARE(ordem, QStringList{"1:Caixa recuperado com sucesso."});
    }

    void recovery_through_the_request_processor()
    {
        CashFixture f;
        QObject contexto; // signals arrive on the processor's thread: queue them here
        QStringList ordem;
        QObject::connect(f.pdv.get(), &PdvController::recuperacaoCaixaConcluida, &contexto,
            [&](bool ok, const QString& m) { ordem << QString("recuperacao:%1:%2").arg(ok).arg(m); });
        QObject::connect(f.pdv.get(), &PdvController::caixaStatusAlterado, &contexto,
            [&](bool a, const QString& m) { ordem << QString("status:%1:%2").arg(a).arg(m); });

        // There is no authorisation yet either, so the message shows that the missing server is
        // noticed first.
        f.pdv->recuperar_caixa_apos_queda(1, 10, 0, false, 1, "", 3);
        QCOMPARE(f.ordem.last(), QString("recuperacao:0:Servidor não inicializado para recuperação."));

        Processador p(f.path);
        f.pdv->set_server_push(p.push());
        // The session opened at 08:00 by Olga (3) with 100; cash since then: 50 (a cancelled
        // and a card payment do not count); withdrawal 30, supply 20: expected 140.
        f.exec("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura, operador_abertura_id) "
               "VALUES (100, 'ABERTO', '2026-03-07 08:00:00', 3)");
        // Lower-case "dinheiro" has to count as cash. The sum is 100 + 50 - 30 + 20 = 140;
        // counting the card payment would give 210, and counting the cancelled sale below 151.
        f.venda("2026-03-07 08:30:00", {{"dinheiro", 50.0}, {"Cartão de Débito", 70.0}});
        f.venda("2026-03-07 08:40:00", {{"Dinheiro", 11.0}}, "CANCELADA");
        f.exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor) VALUES (1, 'SANGRIA', 30)");
        f.exec("INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor) VALUES (1, 'SUPRIMENTO', 20)");

        // No authorisation yet: refused at once, nothing queued.
        f.pdv->recuperar_caixa_apos_queda(1, 135, 25, true, 3, "Qualquer", 3);
        QCOMPARE(f.ordem.last(), QString("recuperacao:0:Autorização necessária."));

        f.pdv->validar_autorizador_recuperacao(3, "o3", 3); // the session's own operator
        QCOMPARE(f.ordem.last(), QString("autorizador:1:Olga Operadora"));
        QCoreApplication::processEvents(); // the refusals above, queued to `contexto`
        ordem.clear();
        // Closes session 1 with 135 counted and opens a new one with 25. The typed name must not
        // win: the log row checked below carries the name confirmed by the password check.
        f.pdv->recuperar_caixa_apos_queda(1, 135, 25, true, 3, "Nome digitado", 3);
        // The result comes before the status, and the status is 1 because a new session is open.
        // The reply comes from another thread, so the test has to wait for it.
        QTRY_COMPARE(ordem,
            QStringList({"recuperacao:1:Caixa recuperado com sucesso.", "status:1:Caixa recuperado com sucesso."}));

        QCOMPARE(f.scalar("SELECT status FROM caixa_sessoes WHERE id = 1").as_text(), std::string("FECHADO"));
        // The calculated 140 and the counted 135 are stored side by side, so the shortage of 5
        // stays visible.
        QCOMPARE(f.scalar("SELECT valor_sistema_calculado FROM caixa_sessoes WHERE id = 1").as_real(), 140.0);
        QCOMPARE(f.scalar("SELECT valor_final_informado FROM caixa_sessoes WHERE id = 1").as_real(), 135.0);
        QCOMPARE(
            f.scalar("SELECT valor_inicial FROM caixa_sessoes WHERE id = 2 AND status = 'ABERTO'").as_real(), 25.0);
        QCOMPARE(
            f.scalar("SELECT autorizador_nome FROM log_operacoes_pdv WHERE tipo = 'FECHAMENTO_RECUPERACAO'").as_text(),
            std::string("Olga Operadora"));
        QCOMPARE(f.count("log_operacoes_pdv"), 2LL);
        // The lock must now point to the new session, or a later abrupt end would be matched with
        // the closed one.
        const auto lock = pdv::cash_lock::read();
        QVERIFY(lock && lock->is_object());
        QCOMPARE((*lock)["sessao_id"].get<long long>(), 2LL);

        // The new session is what the next start finds, with the processor's heartbeat.
        QVariantMap achado;
        QObject::connect(
            f.pdv.get(), &PdvController::recuperacaoCaixaNecessaria, [&](const QVariantMap& m) { achado = m; });
        f.pdv->verificar_recuperacao_caixa();
        QCOMPARE(achado.value("sessao_id").toInt(), 2);
        QVERIFY(!achado.value("ultimo_heartbeat").toString().isEmpty());

        // A closed session, and no session id: refused by the processor, nothing changes.
        ordem.clear();
        // The password check is repeated inside the loop so that both requests get past the
        // controller and the refusals come from the processor. Session 1 was closed above, and 0
        // stands for no id.
        for (int sessao : {1, 0}) {
            f.pdv->validar_autorizador_recuperacao(1, "a1", 0);
            f.pdv->recuperar_caixa_apos_queda(sessao, 1, 0, false, 1, "", 0);
        }
        QTRY_COMPARE(ordem, QStringList({"recuperacao:0:Sessão de caixa não encontrada ou já fechada.",
                                "recuperacao:0:sessao_id é obrigatório para recuperação."}));

        // Closing without a new session deletes the lock file.
        ordem.clear();
        f.pdv->validar_autorizador_recuperacao(1, "a1", 0);
        // The false means that no new session is wanted, so the status signal that follows carries
        // 0: the till is closed.
        f.pdv->recuperar_caixa_apos_queda(2, 25, 0, false, 1, "", 0);
        QTRY_COMPARE(ordem,
            QStringList({"recuperacao:1:Caixa recuperado com sucesso.", "status:0:Caixa recuperado com sucesso."}));
        QVERIFY(!QFile::exists(lock_path()));
        // Recovery without reopening must leave no session open, or the next start would ask for
        // recovery again.
        QCOMPARE(f.scalar("SELECT COUNT(*) FROM caixa_sessoes WHERE status = 'ABERTO'").as_int(), 0LL);
    }
};

PDV_TEST_MAIN(TestCashRecovery)
#include "test_cash_recovery.moc"
