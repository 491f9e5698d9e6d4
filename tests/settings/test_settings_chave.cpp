// The shop's key on the settings screen's controller: shown only to an active administrator of
// the principal station, renewed on request (the station's key changes at once), and never
// written to the console.
#include "settings_fixture.h"

#include "core/settings.h"
#include "network/protocol.h"
#include "support/console_capture.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

class TestSettingsChave : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        open_main_settings()->remove(kStationTokenKey);
        ensure_station_key();
    }

    // Who may see or renew the key: anything else than an active administrator of the
    // principal station gets the refusal, and the key stays as it was.
    void refusals_data()
    {
        QTest::addColumn<bool>("principal");
        QTest::addColumn<QString>("funcao");
        QTest::addColumn<int>("ativo");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("terminal") << false << "ADMIN" << 1 << SettingsController::kMsgChaveNaPrincipal;
        QTest::newRow("operador") << true << "OPERADOR" << 1 << SettingsController::kMsgChaveSomenteAdmin;
        QTest::newRow("admin inativo") << true << "ADMIN" << 0 << SettingsController::kMsgChaveSomenteAdmin;
        QTest::newRow("ninguém") << true << "" << 1 << SettingsController::kMsgChaveSomenteAdmin;
    }
    void refusals()
    {
        QFETCH(bool, principal);
        QFETCH(QString, funcao);
        QFETCH(int, ativo);
        QFETCH(QString, mensagem);
        SettingsFixture f;
        FakeEstacao fake;
        QVariantMap logado;
        if (!funcao.isEmpty()) {
            const long long id = f.add_user("maria", "1234", funcao, ativo);
            logado = {{"id", QString::number(id)}, {"usuario", "maria"}};
        }
        auto c = f.controller();
        c->set_usuario_logado([&logado] { return logado; });
        if (principal)
            c->set_network_server(fake.estacao());
        QCOMPARE(c->e_estacao_principal(), principal);
        const std::string antes = auth_token();
        QSignalSpy carregada(c.get(), &SettingsController::chaveEstacaoCarregada);
        QSignalSpy gerada(c.get(), &SettingsController::chaveEstacaoGerada);
        c->carregar_chave_estacao();
        c->gerar_nova_chave_estacao();
        QCOMPARE(carregada.size(), 1);
        QCOMPARE(gerada.size(), 1);
        for (const QSignalSpy* s : {&carregada, &gerada}) {
            QCOMPARE(s->at(0)[0].toBool(), false);
            QCOMPARE(s->at(0)[1].toString(), QString());
            QCOMPARE(s->at(0)[2].toString(), mensagem);
        }
        QCOMPARE(auth_token(), antes);
    }

    // "Gerar nova chave": the administrator sees the key, renews it, and the station's key is the
    // new one at once; the console names neither.
    void admin_sees_and_renews()
    {
        SettingsFixture f;
        FakeEstacao fake;
        const long long id = f.add_user("chefe", "1234", "ADMIN");
        const QVariantMap logado{{"id", QString::number(id)}, {"usuario", "chefe"}};
        auto c = f.controller();
        c->set_usuario_logado([&logado] { return logado; });
        c->set_network_server(fake.estacao());
        ConsoleCapture console;
        QSignalSpy carregada(c.get(), &SettingsController::chaveEstacaoCarregada);
        QSignalSpy gerada(c.get(), &SettingsController::chaveEstacaoGerada);

        const std::string antes = auth_token();
        c->carregar_chave_estacao();
        QCOMPARE(carregada.size(), 1);
        QCOMPARE(carregada[0][0].toBool(), true);
        QCOMPARE(carregada[0][1].toString().toStdString(), antes);

        c->gerar_nova_chave_estacao();
        QCOMPARE(gerada.size(), 1);
        QCOMPARE(gerada[0][0].toBool(), true);
        const std::string nova = gerada[0][1].toString().toStdString();
        QCOMPARE(gerada[0][2].toString(), QString(SettingsController::kMsgChaveGerada));
        QVERIFY(nova != antes);
        QCOMPARE(nova.size(), std::size_t(24));
        QCOMPARE(auth_token(), nova);
        QCOMPARE(open_main_settings()->value(kStationTokenKey).toString().toStdString(), nova);

        c->carregar_chave_estacao();
        QCOMPARE(carregada[1][1].toString().toStdString(), nova);
        QVERIFY(console.contains("Nova chave da loja gerada"));
        QVERIFY(!console.contains(antes));
        QVERIFY(!console.contains(nova));
    }
};

PDV_TEST_MAIN(TestSettingsChave)
#include "test_settings_chave.moc"
