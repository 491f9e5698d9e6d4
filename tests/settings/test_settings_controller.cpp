// The main settings store as the settings screen reads and writes it, the hand-off of the station
// server, and the save of the shop settings with its guard, the server's copy and the announcement.
#include "settings_fixture.h"

#include "support/console_capture.h"

#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

using Leitor = std::function<QVariant(SettingsController&)>;

// Finds the function that reads one setting by its short name, so a data row can choose its reader
// with plain text. An unknown name gives an empty std::function, and calling that throws, so a new
// row needs a matching entry here.
Leitor leitor(const QString& nome)
{
    // The lambdas capture nothing and receive the controller as an argument, so this map, built
    // once, can serve each row's own fixture. Wrapping results in QVariant keeps the reader's own
    // type, which store_reads checks.
    static const QMap<QString, Leitor> leitores = {
        {"nome", [](SettingsController& c) { return QVariant(c.ler_nome_personalizado_pdv()); }},
        {"estoque_det", [](SettingsController& c) { return QVariant(c.is_visualizacao_estoque_detalhada()); }},
        {"pdv_det", [](SettingsController& c) { return QVariant(c.is_visualizacao_pdv_detalhada()); }},
        {"modo_comprovante", [](SettingsController& c) { return QVariant(c.ler_modo_comprovante()); }},
        {"termica", [](SettingsController& c) { return QVariant(c.ler_impressora_comprovante_termica()); }},
        {"a4", [](SettingsController& c) { return QVariant(c.ler_impressora_comprovante_a4()); }},
        {"logo_a4", [](SettingsController& c) { return QVariant(c.incluir_logo_em_comprovante_a4()); }},
        {"logo_rel", [](SettingsController& c) { return QVariant(c.incluir_logo_em_relatorios()); }},
        {"impressora", [](SettingsController& c) { return QVariant(c.ler_impressora_padrao()); }},
        {"taxa", [](SettingsController& c) { return QVariant(c.ler_taxa_crediario_padrao()); }},
        {"logo_path", [](SettingsController& c) { return QVariant(c.caminho_logo_empresa()); }},
        {"modo_caixa", [](SettingsController& c) { return QVariant(c.settings().modo_caixa_ativo()); }},
        {"limite", [](SettingsController& c) { return QVariant(c.settings().estoque_limite()); }},
        {"alertas", [](SettingsController& c) { return QVariant(c.settings().alertas_ativos()); }},
    };
    return leitores.value(nome);
}

// Marks a key that must not be written, as opposed to one stored empty. The two differ:
// modo_caixa_ativo reads true when absent but false when stored as "".
const QString kAusente = "<ausente>";

} // namespace

// Each test builds its own fixture and relies on the store starting without keys. A slot named
// like another plus _data supplies its rows; QtTest runs the test once per row.
class TestSettingsController : public QObject {
    Q_OBJECT

private slots:
    // Key, stored value (or absent) and what its reader gives.
    void store_reads_data()
    {
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("guardado");
        QTest::addColumn<QString>("leitor");
        // A QVariant column lets one table hold booleans, numbers and text.
        QTest::addColumn<QVariant>("esperado");

        // The default of a switch applies when its key is absent. Once something is stored, the
        // word "true" in any letter case gives true, and the other stored values tried below
        // ("false", "1", "yes" and empty) give false.
        QTest::newRow("caixa ausente") << "modo_caixa_ativo" << kAusente << "modo_caixa" << QVariant(true);
        QTest::newRow("caixa TRUE") << "modo_caixa_ativo"
                                    << "TRUE"
                                    << "modo_caixa" << QVariant(true);
        QTest::newRow("caixa True") << "modo_caixa_ativo"
                                    << "True"
                                    << "modo_caixa" << QVariant(true);
        QTest::newRow("caixa false") << "modo_caixa_ativo"
                                     << "false"
                                     << "modo_caixa" << QVariant(false);
        QTest::newRow("caixa 1") << "modo_caixa_ativo"
                                 << "1"
                                 << "modo_caixa" << QVariant(false);
        QTest::newRow("caixa yes") << "modo_caixa_ativo"
                                   << "yes"
                                   << "modo_caixa" << QVariant(false);
        QTest::newRow("caixa vazio") << "modo_caixa_ativo"
                                     << ""
                                     << "modo_caixa" << QVariant(false);
        QTest::newRow("alertas ausente") << "alertas_ativos" << kAusente << "alertas" << QVariant(true);
        QTest::newRow("limite ausente") << "estoque_limite" << kAusente << "limite" << QVariant(10);
        QTest::newRow("limite 25") << "estoque_limite"
                                   << "25"
                                   << "limite" << QVariant(25);
        // A missing rate and one that isn't a number both read as 0.0, without an error. The stock
        // limit is stricter on loading: see load_announces_defaults_and_stops_on_bad_number.
        QTest::newRow("taxa ausente") << "taxa_crediario_padrao" << kAusente << "taxa" << QVariant(0.0);
        QTest::newRow("taxa 2.5") << "taxa_crediario_padrao"
                                  << "2.5"
                                  << "taxa" << QVariant(2.5);
        QTest::newRow("taxa inválida") << "taxa_crediario_padrao"
                                       << "abc"
                                       << "taxa" << QVariant(0.0);
        QTest::newRow("impressora ausente") << "impressora_padrao" << kAusente << "impressora" << QVariant("");
        QTest::newRow("nome ausente") << "nome_personalizado_pdv" << kAusente << "nome" << QVariant("Zelvorin PDV");
        // An empty name is a valid choice and must not fall back to the default. Surrounding
        // blanks are kept too, as the next row shows.
        QTest::newRow("nome vazio") << "nome_personalizado_pdv"
                                    << ""
                                    << "nome" << QVariant("");
        QTest::newRow("nome com brancos") << "nome_personalizado_pdv"
                                          << " Loja "
                                          << "nome" << QVariant(" Loja ");
        // The two detailed views have opposite defaults: off for stock, on for the point of sale.
        QTest::newRow("estoque det ausente")
            << "visualizacao_estoque_detalhada" << kAusente << "estoque_det" << QVariant(false);
        QTest::newRow("pdv det ausente") << "visualizacao_pdv_detalhada" << kAusente << "pdv_det" << QVariant(true);
        QTest::newRow("pdv det FALSE") << "visualizacao_pdv_detalhada"
                                       << "FALSE"
                                       << "pdv_det" << QVariant(false);
        QTest::newRow("comprovante ausente")
            << "comprovante_modo_padrao" << kAusente << "modo_comprovante" << QVariant("termica");
        // Letter case is ignored but blanks are not trimmed: "A4" gives "a4", while "a4 " matches
        // nothing and falls back to "termica".
        QTest::newRow("comprovante A4") << "comprovante_modo_padrao"
                                        << "A4"
                                        << "modo_comprovante" << QVariant("a4");
        QTest::newRow("comprovante a4 com branco") << "comprovante_modo_padrao"
                                                   << "a4 "
                                                   << "modo_comprovante" << QVariant("termica");
        QTest::newRow("térmica ausente") << "comprovante_impressora_termica" << kAusente << "termica" << QVariant("");
        QTest::newRow("a4 guardada") << "comprovante_impressora_a4"
                                     << "Laser"
                                     << "a4" << QVariant("Laser");
        QTest::newRow("logo a4 ausente") << "logo_em_comprovante_a4" << kAusente << "logo_a4" << QVariant(true);
        // A stored "1" switches the logo off although the default is on, because the switch rule
        // looks for the word "true".
        QTest::newRow("logo a4 1") << "logo_em_comprovante_a4"
                                   << "1"
                                   << "logo_a4" << QVariant(false);
        QTest::newRow("logo rel ausente") << "logo_em_relatorios" << kAusente << "logo_rel" << QVariant(true);
        QTest::newRow("logo path ausente") << "logo_empresa_path" << kAusente << "logo_path" << QVariant("");
    }
    void store_reads()
    {
        QFETCH(QString, chave);
        QFETCH(QString, guardado);
        QFETCH(QString, leitor);
        QFETCH(QVariant, esperado);
        SettingsFixture f;
        // Skipping the write is what leaves the key absent; an empty value still goes through
        // setValue.
        if (guardado != kAusente) {
            auto s = f.store();
            s->setValue(chave, guardado);
            // Writes the value out before the controller is built and reads it.
            s->sync();
        }
        auto c = f.controller();
        // The fetched variable leitor hides the function of the same name, so the leading :: is
        // needed to reach the function.
        const QVariant lido = ::leitor(leitor)(*c);
        // Comparing as text lets one line serve all types; a rate of 0.0 becomes "0" on both
        // sides.
        QCOMPARE(lido.toString(), esperado.toString());
        // Text alone cannot tell the boolean true from the string "true", so this also checks that
        // a switch is returned as a boolean and that other settings are not.
        QCOMPARE(lido.typeId() == QMetaType::Bool, esperado.typeId() == QMetaType::Bool);
    }

    // The writers store the encodings every reader expects; only the two view preferences signal.
    void store_writes()
    {
        SettingsFixture f;
        auto c = f.controller();
        QSignalSpy pdv(c.get(), &SettingsController::visualizacaoPdvAlterada);
        QSignalSpy estoque(c.get(), &SettingsController::visualizacaoEstoqueAlterada);
        // The mode is normalised when written, by the same rule as when read: "A4" is stored as
        // "a4", while "a4 " and the empty string are stored as "termica".
        c->salvar_modo_comprovante("A4");
        QCOMPARE(f.store()->value("comprovante_modo_padrao").toString(), QString("a4"));
        c->salvar_modo_comprovante("a4 ");
        QCOMPARE(f.store()->value("comprovante_modo_padrao").toString(), QString("termica"));
        c->salvar_modo_comprovante("");
        QCOMPARE(f.store()->value("comprovante_modo_padrao").toString(), QString("termica"));
        // Both values are the opposite of their defaults, so a write that did nothing would show.
        // They are stored as the lower-case words "false" and "true".
        c->set_visualizacao_pdv_detalhada(false);
        c->set_visualizacao_estoque_detalhada(true);
        QCOMPARE(f.store()->value("visualizacao_pdv_detalhada").toString(), QString("false"));
        QCOMPARE(f.store()->value("visualizacao_estoque_detalhada").toString(), QString("true"));
        QCOMPARE(pdv.count(), 1);
        QCOMPARE(pdv.at(0).at(0).toBool(), false);
        QCOMPARE(estoque.count(), 1);
        c->set_incluir_logo_em_comprovante_a4(false);
        c->set_incluir_logo_em_relatorios(false);
        QCOMPARE(f.store()->value("logo_em_comprovante_a4").toString(), QString("false"));
        QCOMPARE(f.store()->value("logo_em_relatorios").toString(), QString("false"));
        c->salvar_impressora_comprovante_termica("Termica 80mm");
        // Clearing the printer stores an empty value and does not remove the key, hence the
        // contains() check.
        c->salvar_impressora_comprovante_termica("");
        QVERIFY(f.store()->contains("comprovante_impressora_termica"));
        QCOMPARE(c->ler_impressora_comprovante_termica(), QString());
        // The empty name has to survive the round trip: a reader that treated it as absent would
        // give "Zelvorin PDV" here.
        c->salvar_nome_personalizado_local("");
        QCOMPARE(c->ler_nome_personalizado_pdv(), QString());
        // Another handle on the same store sees the values at once.
        MainSettings outro(f.store());
        QCOMPARE(outro.nome_personalizado_pdv(), QString());
    }

    // Loading reads the settings and emits them in one configAtualizada signal; a limit that
    // cannot be read as a number means no signal at all.
    void load_announces_defaults_and_stops_on_bad_number()
    {
        SettingsFixture f;
        auto c = f.controller();
        QSignalSpy spy(c.get(), &SettingsController::configAtualizada);
        c->carregar_configuracoes();
        QCOMPARE(spy.count(), 1);
        // The argument order is stock limit, alerts, default printer, cash control, instalment
        // rate and shop name. It matches the parameters of salvar_configuracoes, and the two
        // booleans are easy to swap.
        QCOMPARE(spy.at(0), (QVariantList{10, true, QString(), true, 0.0, QString("Zelvorin PDV")}));

        // "dez" is stored text but not a number. The count staying at 1 shows that the second load
        // announced nothing, and the console must name the key at fault.
        c->settings().store().setValue("estoque_limite", "dez");
        ConsoleCapture console;
        c->carregar_configuracoes();
        QCOMPARE(spy.count(), 1);
        QVERIFY(console.text().find("estoque_limite") != std::string::npos);
    }

    void printers_list_or_placeholder()
    {
        SettingsFixture f;
        SettingsOptions o;
        QStringList nomes;
        // The list is captured by reference, so changing nomes below changes what the same
        // controller sees. This shows that printers are asked for on each call and not kept from
        // construction.
        o.impressoras = [&nomes] { return nomes; };
        auto c = f.controller(std::move(o));
        QCOMPARE(c->get_impressoras(), QStringList{"Nenhuma Impressora Encontrada"});
        nomes = {"Termica", "Laser A4"};
        QCOMPARE(c->get_impressoras(), nomes);
    }

    // The hand-off at start gives the server the stored switch and the stored shop name, so a
    // restarted principal station answers its terminals with the shop's own name.
    void hand_off_passes_stored_switch_and_name_data()
    {
        QTest::addColumn<QString>("guardado");
        QTest::addColumn<bool>("esperado");
        QTest::addColumn<QString>("nome");
        QTest::newRow("ausente") << kAusente << true << kAusente;
        QTest::newRow("TrUe") << "TrUe" << true << "Padaria Boa Massa";
        // An empty stored name reaches the server as empty; the default name is for the absent key
        // in the first row.
        QTest::newRow("false") << "false" << false << "";
        QTest::newRow("1") << "1" << false << "Mercadinho Sol";
    }
    void hand_off_passes_stored_switch_and_name()
    {
        QFETCH(QString, guardado);
        QFETCH(bool, esperado);
        QFETCH(QString, nome);
        SettingsFixture f;
        if (guardado != kAusente)
            f.store()->setValue("modo_caixa_ativo", guardado);
        if (nome != kAusente)
            f.store()->setValue("nome_personalizado_pdv", nome);
        // Repeats the reader's rule for the expected value: the default stands in for an absent
        // name, not for an empty one.
        const std::string nome_esperado = nome == kAusente ? "Zelvorin PDV" : nome.toStdString();
        FakeEstacao fake; // outlives the controller, whose worker may still announce to it
        auto c = f.controller();
        ConsoleCapture console;
        c->set_network_server(fake.estacao());
        // Read straight after the hand-off without waiting for the worker, so both values must
        // already have been passed when set_network_server returns. The switch comes first, then
        // the name.
        const auto chamadas = fake.todas();
        QCOMPARE(chamadas.size(), size_t(2));
        QCOMPARE(chamadas[0].nome, std::string("modo_caixa_ativo"));
        // The server must get a JSON boolean, not the stored text: "TrUe" arrives as true and "1"
        // as false.
        QCOMPARE(chamadas[0].valor, Json(esperado));
        QCOMPARE(chamadas[1].nome, std::string("nome_personalizado_pdv"));
        QCOMPARE(chamadas[1].valor, Json(nome_esperado));
        QVERIFY(console.text().find(std::string("[SETTINGS] NetworkServer injetado. modo_caixa_ativo=")
                                    + (esperado ? "True" : "False") + ", nome_personalizado=" + nome_esperado)
                != std::string::npos);
    }

    // Store first, then the server's copy, then the announcement; the form reloads, then success.
    void save_order_on_principal()
    {
        SettingsFixture f;
        FakeEstacao fake; // outlives the controller, whose worker may still announce to it
        auto c = f.controller();
        c->set_network_server(fake.estacao());
        // Drops the two calls made by the hand-off, so that the counts below cover the save alone.
        fake.limpar();
        std::vector<QString> guardado_ao_atualizar;
        // Runs while the fake server is receiving an update and records what the store holds at
        // that moment as "name|switch". Looking at the store after the save could not prove which
        // came first.
        fake.ao_atualizar = [&](const std::string&) {
            guardado_ao_atualizar.push_back(f.store()->value("nome_personalizado_pdv").toString() + "|"
                                            + f.store()->value("modo_caixa_ativo").toString());
        };
        QStringList ordem;
        // Both signals append to one list because two separate spies would count them but not show
        // their order. The boolean is formatted as a number, so success reads "salva:1:".
        connect(c.get(), &SettingsController::configAtualizada, this, [&] { ordem << "atualizada"; });
        connect(c.get(), &SettingsController::configSalva, this,
            [&](bool ok, const QString& m) { ordem << QString("salva:%1:%2").arg(ok).arg(m); });
        ConsoleCapture console;
        // All six values differ from the defaults (10, true, empty, true, 0.0, "Zelvorin PDV"), so
        // a field that was not saved would fail its check.
        c->salvar_configuracoes(7, false, "Laser", false, 3.5, "Mercadinho Sol");

        auto s = f.store();
        QCOMPARE(s->value("estoque_limite").toInt(), 7);
        QCOMPARE(s->value("alertas_ativos").toString(), QString("false"));
        QCOMPARE(s->value("impressora_padrao").toString(), QString("Laser"));
        QCOMPARE(s->value("modo_caixa_ativo").toString(), QString("false"));
        QCOMPARE(s->value("taxa_crediario_padrao").toDouble(), 3.5);
        QCOMPARE(s->value("nome_personalizado_pdv").toString(), QString("Mercadinho Sol"));
        QCOMPARE(ordem, (QStringList{"atualizada", "salva:1:Configurações salvas com sucesso!"}));

        // The announcement may still be on its way from the worker; without this wait the list
        // could hold fewer than three calls.
        c->aguardar_trabalhos();
        const auto chamadas = fake.todas();
        QCOMPARE(chamadas.size(), size_t(3));
        QCOMPARE(chamadas[0].tipo + ":" + chamadas[0].nome, std::string("update:modo_caixa_ativo"));
        QCOMPARE(chamadas[0].valor, Json(false));
        QCOMPARE(chamadas[1].tipo + ":" + chamadas[1].nome, std::string("update:nome_personalizado_pdv"));
        QCOMPARE(chamadas[1].valor, Json("Mercadinho Sol"));
        QCOMPARE(chamadas[2].tipo + ":" + chamadas[2].nome, std::string("broadcast:CONFIGURACAO_ALTERADA"));
        // Compares the exact text, so key order and spacing count as well as the values.
        QCOMPARE(json_dump(chamadas[2].valor),
            std::string(R"({"modo_caixa_ativo": false, "nome_personalizado_pdv": "Mercadinho Sol"})"));
        // The store held the new values before the server's copy changed.
        QCOMPARE(guardado_ao_atualizar.size(), size_t(2));
        // The first snapshot is taken at the update of the switch and already holds the new name
        // too. Both keys are therefore stored before the server hears of either.
        QCOMPARE(guardado_ao_atualizar[0], QString("Mercadinho Sol|false"));
        QVERIFY(console.text().find("[SETTINGS] Broadcast CONFIGURACAO_ALTERADA → modo_caixa_ativo=False, "
                                    "nome_personalizado=Mercadinho Sol")
                != std::string::npos);
    }

    // Turning cash control off while a session is open refuses the whole form.
    void save_refused_while_session_open()
    {
        SettingsFixture f;
        f.open_cash_session();
        FakeEstacao fake; // outlives the controller, whose worker may still announce to it
        auto c = f.controller();
        c->set_network_server(fake.estacao());
        fake.limpar();
        // Stored after the fake was cleared, so the empty call list checked further down also
        // shows that this local save does not reach the server.
        c->salvar_nome_personalizado_local("Antiga");
        QSignalSpy salva(c.get(), &SettingsController::configSalva);
        QSignalSpy atualizada(c.get(), &SettingsController::configAtualizada);
        // The switch has no stored value yet, so cash control counts as on and the false here
        // means turning it off. That change is what the open session blocks.
        c->salvar_configuracoes(3, false, "X", false, 1.0, "Nova");
        QCOMPARE(salva.count(), 1);
        QCOMPARE(salva.at(0).at(0).toBool(), false);
        QCOMPARE(salva.at(0).at(1).toString(),
            QString("Não é possível desativar o Modo Caixa enquanto houver um turno ABERTO.\nPor favor, feche o "
                    "caixa antes de realizar esta alteração."));
        // A refusal also reloads the form: the signal carries the stored state, cash control on
        // and the name "Antiga", in place of the refused entries.
        QCOMPARE(atualizada.count(), 1);
        QCOMPARE(atualizada.at(0).at(3).toBool(), true);
        QCOMPARE(atualizada.at(0).at(5).toString(), QString("Antiga"));
        // The limit itself was acceptable, so its absence shows that the session is checked before
        // the first write and nothing is half saved.
        QVERIFY(!f.store()->contains("estoque_limite"));
        QVERIFY(!f.store()->contains("modo_caixa_ativo"));
        // Waits before checking for silence; otherwise an announcement still pending would go
        // unnoticed.
        c->aguardar_trabalhos();
        QVERIFY(fake.todas().empty());

        // Turning it on, or keeping it off, never asks about the session.
        c->settings().write_bool("modo_caixa_ativo", false);
        // The session is still open in both saves. Off to off and then off to on succeed, so it is
        // the change from on to off that the guard refuses.
        c->salvar_configuracoes(3, false, "X", false, 1.0, "Nova");
        QCOMPARE(salva.last().at(0).toBool(), true);
        c->salvar_configuracoes(3, false, "X", true, 1.0, "Nova");
        QCOMPARE(salva.last().at(0).toBool(), true);
        QCOMPARE(f.store()->value("modo_caixa_ativo").toString(), QString("true"));
    }

    void save_refuses_negative_values_data()
    {
        QTest::addColumn<int>("limite");
        QTest::addColumn<double>("taxa");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("limite") << -1 << 0.0 << "O limite de estoque baixo deve ser igual ou maior que zero.";
        QTest::newRow("taxa") << 5 << -0.5 << "A taxa do crediário deve ser um número igual ou maior que zero.";
        // NaN compares false with any number, so a plain "less than zero" test would let it
        // through; it needs a case of its own.
        QTest::newRow("taxa NaN") << 5 << qQNaN() << "A taxa do crediário deve ser um número igual ou maior que zero.";
    }
    void save_refuses_negative_values()
    {
        QFETCH(int, limite);
        QFETCH(double, taxa);
        QFETCH(QString, mensagem);
        SettingsFixture f;
        auto c = f.controller();
        QSignalSpy salva(c.get(), &SettingsController::configSalva);
        // Cash control stays on, so the session guard plays no part and the refusal comes from the
        // number alone.
        c->salvar_configuracoes(limite, true, "", true, taxa, "Loja");
        QCOMPARE(salva.count(), 1);
        QCOMPARE(salva.at(0), (QVariantList{false, mensagem}));
        // No key at all may exist, not even the valid ones from the same form: the numbers are
        // checked before anything is written.
        QVERIFY(f.store()->allKeys().isEmpty());
    }

    // Without a station server the save changes this station's store only.
    void save_on_terminal_is_local()
    {
        SettingsFixture f;
        auto c = f.controller();
        ConsoleCapture console;
        QSignalSpy salva(c.get(), &SettingsController::configSalva);
        // No server was handed over, which is what makes this a terminal. A rate of exactly 0.0
        // and an empty name are both accepted.
        c->salvar_configuracoes(4, true, "", true, 0.0, "");
        QCOMPARE(salva.count(), 1);
        QVERIFY(salva.at(0).at(0).toBool());
        QCOMPARE(c->ler_nome_personalizado_pdv(), QString());
        QVERIFY(console.text().find("Broadcast") == std::string::npos);
    }

    // The session query fails: nothing stored, no result signal, the error in the console.
    void save_with_unreadable_database()
    {
        SettingsFixture f;
        auto c = f.controller();
        QFile::remove(f.db_path);
        // Removing the file would not be enough, since SQLite normally creates a missing database
        // when opening it. A folder of the same name makes the opening fail.
        QVERIFY(QDir().mkpath(f.db_path)); // a folder where the file was: it cannot be opened
        ConsoleCapture console;
        QSignalSpy salva(c.get(), &SettingsController::configSalva);
        // Turning cash control off from its default of on forces the session query. With true here
        // the database would not be asked and the save would not meet the error.
        c->salvar_configuracoes(4, true, "", false, 0.0, "Nova");
        // Neither success nor refusal is signalled, so code waiting for configSalva gets no answer
        // in this case; the console line is the trace left.
        QCOMPARE(salva.count(), 0);
        QVERIFY(!f.store()->contains("nome_personalizado_pdv"));
        QVERIFY(console.text().find("[SETTINGS] Erro ao salvar configurações: ") != std::string::npos);
    }
};

// The test class is defined in this source file, so the generated moc code has to be included
// after it for its signals and slots to link.
PDV_TEST_MAIN(TestSettingsController)
#include "test_settings_controller.moc"
