// Customer records, the counter lookup, the store-credit ledger and the purchase history, read
// back from the database file.
#include "customers/customers_fixture.h"
#include "core/json.h"
#include "core/values.h"

#include <cmath>
#include <thread>
#include <limits>

using namespace pdv;
using namespace pdv::test;

// Drives ClientesController through its public calls and checks both the signals it emits and the
// rows it leaves in the database. A slot ending in _data fills a table, and Qt Test runs the slot
// of the same name once for each row. The tests build their own database, seed customers, attach a
// QSignalSpy before the call and then read the arguments it captured. Ledger and save tests also
// reopen the file, so a right message over a wrong write still fails. Literal ids such as 1 rely
// on the new file numbering its rows from 1.
class TestClientesController : public QObject {
    Q_OBJECT

private slots:
    // The expected names hold only against the nine customers seeded in lookup_order. Adding or
    // renaming one there can turn a single match into an ambiguous one, so change both together.
    void lookup_order_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QString>("esperado"); // name found, or empty for none
        QTest::newRow("cpf exato") << "111.222.333-44"
                                   << "Maria Silva";
        QTest::newRow("cpf com espaços") << "  555  "
                                         << "Mariana Souza";
        // 999 is Pedro's whole CPF and also part of the name "Cliente 999 Antigo". An exact CPF
        // has to settle the search before names are compared, or two customers would compete.
        QTest::newRow("cpf vence nome") << "999"
                                        << "Pedro";
        // "ana" is also inside "Mariana Souza" and "Ana 100% Feliz". A whole-name match therefore
        // has to be tried before partial ones, otherwise this term would be ambiguous and find
        // nobody.
        QTest::newRow("nome exato único") << "ana"
                                          << "Ana";
        QTest::newRow("parcial único") << "Perei"
                                       << "João Pereira";
        // Part of both "Maria Silva" and "Mariana Souza", so no customer is picked: an ambiguous
        // term gives an empty record, not the first match.
        QTest::newRow("parcial ambíguo") << "Mari"
                                         << "";
        // The seeds hold "Carlos Lima" and "carlos lima", which are equal once case is ignored.
        // Two whole-name matches are as ambiguous as two partial ones.
        QTest::newRow("nome exato repetido") << "Carlos Lima"
                                             << "";
        QTest::newRow("nenhum") << "Zuleica"
                                << "";
        QTest::newRow("vazio") << ""
                               << "";
        QTest::newRow("brancos") << "   "
                                 << "";
        // Taken as a LIKE wildcard, % would match all nine customers and come back empty as
        // ambiguous. Taken literally it is in one name, so finding that customer proves the
        // escaping.
        QTest::newRow("porcento sozinho é literal") << "%"
                                                    << "Ana 100% Feliz";
        QTest::newRow("sublinhado sozinho") << "_"
                                            << "";
        QTest::newRow("curinga no meio") << "M_ria"
                                         << "";
        QTest::newRow("porcento literal") << "100%"
                                          << "Ana 100% Feliz";
        // A CPF by its digits, a name without its accents or case.
        QTest::newRow("cpf só dígitos") << "11122233344"
                                        << "Maria Silva";
        // Separators are dropped before comparing: both this term and the stored 111.222.333-44
        // come down to 11122233344.
        QTest::newRow("cpf outra pontuação") << "111 222 333/44"
                                             << "Maria Silva";
        QTest::newRow("nome sem acento") << "joao pereira"
                                         << "João Pereira";
        QTest::newRow("parte em maiúsculas") << "JOÃO"
                                             << "João Pereira";
        // Folding applies to the typed term as well as the stored name: "Ána" becomes "ana", which
        // is then a whole-name match as in the row above for "ana".
        QTest::newRow("acento digitado, nome sem") << "Ána"
                                                   << "Ana";
    }
    void lookup_order()
    {
        // QFETCH looks the column up by this variable's name and type, so both must agree with the
        // addColumn calls in the _data slot.
        QFETCH(QString, termo);
        QFETCH(QString, esperado);
        CustomersFixture f;
        f.cliente("Maria Silva", "111.222.333-44");
        f.cliente("Mariana Souza", "555");
        f.cliente("João Pereira");
        f.cliente("Ana");
        f.cliente("Ana 100% Feliz", "333");
        f.cliente("Carlos Lima");
        f.cliente("carlos lima");
        f.cliente("Pedro", "999");
        f.cliente("Cliente 999 Antigo");
        QSignalSpy spy(f.con.get(), &ClientesController::clienteEncontrado);
        f.con->buscar_cliente_pdv(termo);
        // One answer is expected for each term, including blank ones. When nobody is chosen the
        // signal carries an empty map, whose missing "nome" reads as empty text and so equals the
        // empty expectation.
        QCOMPARE(spy.size(), 1);
        const QVariantMap m = spy.at(0).at(0).toMap();
        QCOMPARE(m.value("nome").toString(), esperado);
        if (!esperado.isEmpty()) {
            // The exact number of keys is pinned, so adding a field to the counter's record or
            // dropping one from it has to be matched here.
            QCOMPARE(m.keys().size(), 8);
            QCOMPARE(m.value("saldo_conhecido"), QVariant(true)); // this file holds the ledger here
        }
    }

    // On a terminal the counter asks the principal station, which keeps every ledger: its record,
    // balance and limit included, is the one shown; the terminal's own copy serves only when the
    // principal station gives no answer, and then without balance or limit; a refusal is said.
    void terminal_lookup_asks_the_principal_data()
    {
        QTest::addColumn<QString>("resposta"); // the principal station's reply to FIND_CLIENT
        QTest::addColumn<QString>("nome");
        // The balance and limit columns are QVariant so that a row can say "unknown" with a null
        // value, which a double column could not tell from 0.
        QTest::addColumn<QVariant>("saldo");
        QTest::addColumn<QVariant>("limite");
        QTest::addColumn<QString>("aviso");
        QTest::addColumn<bool>("recusada");
        QTest::addColumn<int>("candidatos");
        // Taken from the controller's own constant, so rewording that notice does not break the
        // fallback rows.
        const QString sem = QString::fromUtf8(ClientesController::kMsgClientesDoTerminal);
        QTest::newRow("the principal's record")
            << R"({"status": "ok", "id": "x", "message": "OK", "cliente": {"id": 41, "nome": "Rosa Amelia", "saldo": -46.76, "cpf": "111.444.777-35", "limite": 150.0, "porcentagem_crediario": null, "tabela_personalizada_ativa": 0}, "candidatos": 1})"
            << "Rosa Amelia" << QVariant(-46.76) << QVariant(150.0) << "" << false << 1;
        // An ok reply without a customer is still an answer. The terminal's copy must stay out of
        // it, and the count of 2 is passed on so the counter knows the term was ambiguous.
        QTest::newRow("nobody there")
            << R"({"status": "ok", "id": "x", "message": "OK", "cliente": null, "candidatos": 2})"
            << "" << QVariant() << QVariant() << "" << false << 2;
        // This reply has status "error" like the two below, but here the principal station did
        // answer. The record stays empty, the message is shown as it came and the refused flag is
        // set, instead of falling back to the local copy.
        QTest::newRow("refused")
            << R"({"status": "error", "id": "x", "message": "Acesso negado: o usuário conectado não tem permissão para esta operação."})"
            << "" << QVariant() << QVariant()
            << "Acesso negado: o usuário conectado não tem permissão para esta operação." << true << 0;
        QTest::newRow("never sent")
            << R"({"status": "error", "id": "x", "message": "Estação principal indisponível. Confira se ela está ligada e na mesma rede; o terminal tenta de novo sozinho.", "enviado": false})"
            << "Rosa Amelia (cópia)" << QVariant() << QVariant() << sem << false << 1;
        // Unlike the row above, this reply has no "enviado" field, yet it must lead to the same
        // fallback: the local copy, the notice and no refusal.
        QTest::newRow("connection lost")
            << R"({"status": "error", "id": "x", "message": "Conexão perdida. Tente novamente."})"
            << "Rosa Amelia (cópia)" << QVariant() << QVariant() << sem << false << 1;
    }
    // Follows one lookup from end to end: the term leaves as a FIND_CLIENT request, the lambda
    // replies with the row's JSON, and the controller turns that into three signals for the
    // record, the notice and the count. The local customer has a different name, so the name shown
    // reveals which source was used.
    void terminal_lookup_asks_the_principal()
    {
        QFETCH(QString, resposta);
        QFETCH(QString, nome);
        QFETCH(QVariant, saldo);
        QFETCH(QVariant, limite);
        QFETCH(QString, aviso);
        QFETCH(bool, recusada);
        QFETCH(int, candidatos);
        CustomersFixture f;
        f.con->set_modo_terminal([] { return true; });
        // The terminal's own copy: a stale balance and limit that must never be shown.
        f.cliente("Rosa Amelia (cópia)", Value("11144477735"), 0.0);
        {
            auto c = f.conn();
            // Gives the local copy the same limit of 150 that the principal's record carries. The
            // fallback rows expect a null limit, so a leak of this stored value would show.
            c.execute("UPDATE clientes SET limite = 150");
            c.commit();
        }
        std::vector<std::pair<std::string, Json>> pedidos;
        // No client object is passed; the lambda takes the requests instead. It holds pedidos and
        // resposta by reference, so both have to outlive the lookup.
        f.con->set_network_client(nullptr, [&](const std::string& acao, const Json& payload, auto responder) {
            pedidos.emplace_back(acao, payload);
            // Answered on another thread, as the station client does.
            std::thread([responder, r = json_parse(resposta.toStdString())] { responder(r); }).join();
        });
        QSignalSpy achado(f.con.get(), &ClientesController::clienteEncontrado);
        QSignalSpy avisos(f.con.get(), &ClientesController::avisoBuscaCliente);
        QSignalSpy quantos(f.con.get(), &ClientesController::clientesCandidatos);
        f.con->buscar_cliente_pdv(" 111.444.777-35");
        // The reply thread is joined before buscar_cliente_pdv returns, but its result is
        // delivered through the event loop. Without this wait the spies would still be empty when
        // read.
        QVERIFY2(achado.wait(5000), "the lookup's answer");
        QCOMPARE(pedidos.size(), size_t(1));
        QCOMPARE(pedidos[0].first, std::string("FIND_CLIENT"));
        // The leading space is still there: the terminal sends the term as typed and leaves the
        // trimming to the station that searches.
        QCOMPARE(json_dump(pedidos[0].second), std::string(R"({"termo": " 111.444.777-35"})"));
        const QVariantMap m = achado.at(0).at(0).toMap();
        QCOMPARE(m.value("nome").toString(), nome);
        if (!nome.isEmpty()) {
            QCOMPARE(m.value("saldo"), saldo);
            QCOMPARE(m.value("limite"), limite);
            // The flag must agree with the balance: true with the principal's -46.76, false when
            // the local copy is shown and its balance is withheld.
            QCOMPARE(m.value("saldo_conhecido").toBool(), !saldo.isNull());
            // The two records write the same CPF differently, with punctuation at the principal
            // station and as bare digits in the local copy. This confirms the source a second
            // time.
            QCOMPARE(m.value("cpf").toString(), QString(saldo.isNull() ? "11144477735" : "111.444.777-35"));
        }
        // The notice is emitted once even when there is nothing to say, with empty text and a
        // false flag, so a listener gets one for each lookup.
        QCOMPARE(avisos.size(), 1);
        QCOMPARE(avisos.at(0).at(0).toString(), aviso);
        QCOMPARE(avisos.at(0).at(1).toBool(), recusada);
        QCOMPARE(quantos.size(), 1);
        QCOMPARE(quantos.at(0).at(0).toInt(), candidatos);
    }

    // Only the newest search's answer reaches the picker.
    void terminal_lookup_drops_an_older_answer()
    {
        CustomersFixture f;
        f.con->set_modo_terminal([] { return true; });
        // Keeps the responders instead of answering at once, which lets the test choose the order
        // in which the replies arrive.
        std::vector<std::function<void(const Json&)>> pendentes;
        f.con->set_network_client(
            nullptr, [&](const std::string&, const Json&, auto responder) { pendentes.push_back(responder); });
        QSignalSpy achado(f.con.get(), &ClientesController::clienteEncontrado);
        f.con->buscar_cliente_pdv("Rosa");
        f.con->buscar_cliente_pdv("Bia");
        QCOMPARE(pendentes.size(), size_t(2));
        // The second search is answered first and the first one last. If the last reply to arrive
        // simply won, the picker would end up with Rosa although the operator had moved on to Bia.
        pendentes[1](json_parse(
            R"({"status": "ok", "cliente": {"id": 2, "nome": "Bia", "saldo": 0.0, "cpf": null, "limite": 10.0, "porcentagem_crediario": 0.0, "tabela_personalizada_ativa": 0}, "candidatos": 1})"));
        pendentes[0](json_parse(
            R"({"status": "ok", "cliente": {"id": 1, "nome": "Rosa", "saldo": 0.0, "cpf": null, "limite": 10.0, "porcentagem_crediario": 0.0, "tabela_personalizada_ativa": 0}, "candidatos": 1})"));
        QCOMPARE(achado.size(), 0); // delivered on the GUI thread, later
        QCoreApplication::sendPostedEvents(); // both answers, in the order they came
        // One emission, not two: the late answer for Rosa is dropped altogether, without even an
        // empty record that would clear Bia from the screen.
        QCOMPARE(achado.size(), 1);
        QCOMPARE(achado.at(0).at(0).toMap().value("nome").toString(), QString("Bia"));
    }

    // The counter tells "nobody" from "more than one".
    void lookup_says_how_many_matched_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<int>("quantos");
        QTest::newRow("nenhum") << "Zuleica" << 0;
        QTest::newRow("um") << "jose" << 1;
        // "mari" is in both "Maria Silva" and "Mariana Souza", so the count is 2.
        QTest::newRow("vários") << "mari" << 2;
    }
    void lookup_says_how_many_matched()
    {
        QFETCH(QString, termo);
        QFETCH(int, quantos);
        CustomersFixture f;
        f.cliente("José Santos");
        f.cliente("Maria Silva");
        f.cliente("Mariana Souza");
        QSignalSpy candidatos(f.con.get(), &ClientesController::clientesCandidatos);
        QSignalSpy achado(f.con.get(), &ClientesController::clienteEncontrado);
        f.con->buscar_cliente_pdv(termo);
        QCOMPARE(candidatos.size(), 1);
        QCOMPARE(candidatos.at(0).at(0).toInt(), quantos);
        // The record is filled for exactly one match. Zero and two matches both give an empty map,
        // so the separate count signal is what tells them apart.
        QCOMPARE(achado.at(0).at(0).toMap().isEmpty(), quantos != 1);
    }

    // Names are searched and sorted as a Portuguese reader expects; a CPF is found by its digits.
    void search_folds_names_and_cpf_digits_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QStringList>("nomes");
        QTest::newRow("sem acento") << "jose" << QStringList{"José Araújo"};
        QTest::newRow("maiúscula acentuada") << "único" << QStringList{"Único Lar"};
        QTest::newRow("sem acento nem caixa") << "UNICO" << QStringList{"Único Lar"};
        QTest::newRow("cedilha") << "goncalves" << QStringList{"Álvaro Gonçalves"};
        QTest::newRow("cpf só dígitos") << "12345678909" << QStringList{"Maria Prado"};
        // A piece of a CPF also matches in its punctuated form: "123.456" is the start of the
        // stored 123.456.789-09.
        QTest::newRow("cpf como digitado") << "123.456" << QStringList{"Maria Prado"};
        // No name contains an underscore, so nothing is listed. As a LIKE wildcard it would stand
        // for any one character and list all five customers.
        QTest::newRow("curinga literal") << "_" << QStringList{};
        // An empty term lists everyone, in an order that ignores accents and case. Plain byte
        // order would give José, Maria, zélia, Álvaro, Único, because accented capitals come after
        // z in UTF-8.
        QTest::newRow("todos em ordem") << ""
                                        << QStringList{
                                               "Álvaro Gonçalves", "José Araújo", "Maria Prado", "Único Lar", "zélia"};
    }
    void search_folds_names_and_cpf_digits()
    {
        QFETCH(QString, termo);
        QFETCH(QStringList, nomes);
        CustomersFixture f;
        // Seeded out of alphabetical order, so the sorted result cannot come from insertion order.
        f.cliente("Único Lar");
        f.cliente("Maria Prado", "123.456.789-09");
        f.cliente("zélia");
        f.cliente("José Araújo");
        f.cliente("Álvaro Gonçalves");
        QSignalSpy lista(f.con.get(), &ClientesController::listaClientesAtualizada);
        f.con->buscar_clientes(termo);
        QStringList obtidos;
        for (const QVariant& v : lista.takeLast().at(0).toList())
            obtidos << v.toMap().value("nome").toString();
        QCOMPARE(obtidos, nomes);
    }

    // Reads one customer through both paths. The counter's lookup passes a missing CPF and limit
    // on as null, so they stay distinct from an empty CPF or a limit of 0, while the customer list
    // reads them as empty text and 0.
    void counter_record_keeps_nulls_list_fills_them()
    {
        CustomersFixture f;
        f.cliente("Sem Dados Nenhum");
        {
            auto c = f.conn();
            c.execute("UPDATE clientes SET limite = NULL, tabela_personalizada_ativa = 1");
            c.commit();
        }
        QSignalSpy pdv(f.con.get(), &ClientesController::clienteEncontrado);
        f.con->buscar_cliente_pdv("Sem Dados Nenhum");
        const QVariantMap m = pdv.at(0).at(0).toMap();
        QVERIFY(m.value("cpf").isNull());
        QVERIFY(m.value("limite").isNull());
        QCOMPARE(m.value("porcentagem_crediario").toDouble(), 0.0);
        // The column holds the integer 1. The type itself is checked, because toBool would also
        // accept an integer and hide a missing conversion.
        QCOMPARE(m.value("tabela_personalizada_ativa").typeId(), QMetaType::Bool);
        QVERIFY(m.value("tabela_personalizada_ativa").toBool());

        QSignalSpy lista(f.con.get(), &ClientesController::listaClientesAtualizada);
        f.con->buscar_clientes();
        const QVariantMap r = lista.at(0).at(0).toList().at(0).toMap();
        QCOMPARE(r.value("cpf").toString(), QString(""));
        QCOMPARE(r.value("telefone").toString(), QString(""));
        QCOMPARE(r.value("limite").toDouble(), 0.0);
        QStringList chaves;
        for (auto it = r.begin(); it != r.end(); ++it)
            chaves << it.key();
        // A list row has nine keys and the counter's record eight. The two shapes are separate, so
        // a field added to one does not appear in the other.
        QCOMPARE(chaves.size(), 9);
    }

    void search_escapes_wildcards_and_matches_cpf()
    {
        CustomersFixture f;
        f.cliente("Bruno Alves", "12345");
        f.cliente("Beatriz 50% OFF");
        f.cliente("Carla");
        QSignalSpy lista(f.con.get(), &ClientesController::listaClientesAtualizada);
        f.con->buscar_clientes("%");
        // takeLast removes the emission it reads, so each check looks at the answer to the search
        // just above it. Here % matches only the name with 50% in it, not all three customers.
        QCOMPARE(lista.takeLast().at(0).toList().size(), 1);
        f.con->buscar_clientes("234");
        QCOMPARE(lista.takeLast().at(0).toList().at(0).toMap().value("nome").toString(), QString("Bruno Alves"));
        f.con->buscar_clientes("");
        const QVariantList todos = lista.takeLast().at(0).toList();
        QCOMPARE(todos.size(), 3);
        QCOMPARE(todos.at(0).toMap().value("nome").toString(), QString("Beatriz 50% OFF"));
    }

    // Takes one customer through creation, a series of refusals and several updates. The last
    // argument of salvar_cliente is the id: 0 creates a customer, another value updates that one.
    // The later steps build on the state left by the earlier ones, so their order matters.
    void save_create_update_and_refusals()
    {
        CustomersFixture f;
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        QSignalSpy lista(f.con.get(), &ClientesController::listaClientesAtualizada);
        f.con->salvar_cliente("Maria Souza", " 123.456.789-00 ", "9999", "obs", 150.555, 5, true, 0);
        QCOMPARE(last_result(res), std::make_pair(true, QString("Cliente cadastrado com sucesso!")));
        QCOMPARE(lista.size(), 1);
        auto c = f.conn();
        auto row = c.query_one("SELECT cpf, saldo, limite, tabela_personalizada_ativa FROM clientes");
        QCOMPARE((*row)[0].as_text(), std::string("123.456.789-00"));
        QCOMPARE((*row)[1].as_real(), 0.0);
        // Limits are rounded to cents before they are stored: 150.555 becomes 150.56.
        QCOMPARE((*row)[2].as_real(), 150.56);
        QCOMPARE((*row)[3].as_int(), 1LL);
        c.close();

        struct Caso {
            QString nome, cpf;
            double limite;
            int id;
            QString mensagem;
        };
        // NaN needs its own row because a comparison such as NaN < 0 is false, so a check for
        // negative values alone would let it through.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Each row breaks one rule. "  Jo  " has six characters but two after trimming, so length
        // is measured on the trimmed name. The four CPF rows differ in spacing and punctuation but
        // share the digits 12345678900. Id 999 has to be refused, not turned into a new customer.
        const Caso casos[] = {
            {"Jo", "", 0, 0, "Nome é obrigatório (mínimo 3 letras)."},
            {"  Jo  ", "", 0, 0, "Nome é obrigatório (mínimo 3 letras)."},
            {"", "", 0, 0, "Nome é obrigatório (mínimo 3 letras)."},
            {"Outra Pessoa", "123.456.789-00", 0, 0, "Este CPF já está vinculado a outro cliente."},
            {"Outra Pessoa", "  123.456.789-00", 0, 0, "Este CPF já está vinculado a outro cliente."},
            {"Outra Pessoa", "12345678900", 0, 0, "Este CPF já está vinculado a outro cliente."},
            {"Outra Pessoa", "123 456 789 00", 0, 0, "Este CPF já está vinculado a outro cliente."},
            {"Outra Pessoa", "", -0.01, 0, "Limite de crédito e acréscimo do crediário não podem ser negativos."},
            {"Outra Pessoa", "", nan, 0, "Limite e porcentagem devem ser números válidos."},
            {"Outra Pessoa", "", 0, 999, "Cliente não encontrado."},
        };
        for (const Caso& k : casos) {
            // Cleared before each call, so the size of 0 checked below belongs to this refusal: a
            // refused save must not refresh the list.
            lista.clear();
            f.con->salvar_cliente(k.nome, k.cpf, "", "", k.limite, 0, false, k.id);
            QCOMPARE(last_result(res), std::make_pair(false, k.mensagem));
            QCOMPARE(lista.size(), 0);
            QCOMPARE(f.count("SELECT COUNT(*) FROM clientes"), 1LL);
        }
        // Blank CPFs are stored as null, any number of them.
        f.con->salvar_cliente("Sem CPF Um", "  ", "", "", 0, 0, false, 0);
        f.con->salvar_cliente("Sem CPF Dois", "", "", "", 0, 0, false, 0);
        // Null matters here: in a UNIQUE column SQLite accepts many nulls, but a second empty
        // string would count as a duplicate.
        QCOMPARE(f.count("SELECT COUNT(*) FROM clientes WHERE cpf IS NULL"), 2LL);
        // An update keeps the balance and may keep its own CPF.
        {
            auto w = f.conn();
            // The balance is set behind the controller's back, since salvar_cliente takes none.
            // The update that follows must leave -40 as it is.
            w.execute("UPDATE clientes SET saldo = -40 WHERE id = 1");
            w.commit();
        }
        f.con->salvar_cliente("Maria Souza Lima", "123.456.789-00", "", "", 10, 0, false, 1);
        QCOMPARE(last_result(res), std::make_pair(true, QString("Dados do cliente atualizados!")));
        QCOMPARE(f.saldo(1), -40.0);
        // Its own CPF typed another way is no duplicate, and is stored as typed.
        f.con->salvar_cliente("Maria Souza Lima", "12345678900", "", "", 10, 0, false, 1);
        QCOMPARE(last_result(res), std::make_pair(true, QString("Dados do cliente atualizados!")));
        QCOMPARE(f.conn().scalar("SELECT cpf FROM clientes WHERE id = 1").as_text(), std::string("12345678900"));
        // A negative store-credit percentage is refused too.
        f.con->salvar_cliente("Maria Souza Lima", "", "", "", 10, -1, false, 1);
        QCOMPARE(last_result(res),
            std::make_pair(false, QString("Limite de crédito e acréscimo do crediário não podem ser negativos.")));
        // The refused call also passed a blank CPF. The old one is still stored, so a refusal
        // leaves every field alone and does not write the valid ones.
        QCOMPARE(f.conn().scalar("SELECT cpf FROM clientes WHERE id = 1").as_text(), std::string("12345678900"));
    }

    void duplicate_cpf_refused_on_migrated_file_without_unique()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("antigo.db");
        {
            Connection c(path.toStdString());
            // The old table has no cpf, limit or percentage column, yet the first save below must
            // succeed, so the controller has to have added them by then.
            c.execute("CREATE TABLE clientes (id INTEGER PRIMARY KEY AUTOINCREMENT, nome TEXT NOT NULL, telefone TEXT, "
                      "saldo REAL DEFAULT 0.0)");
            c.commit();
        }
        ClientesController con(path);
        QSignalSpy res(&con, &ClientesController::operacaoConcluida);
        con.salvar_cliente("Primeiro Cliente", "777", "", "", 0, 0, false, 0);
        QCOMPARE(last_result(res).first, true);
        // SQLite's ALTER TABLE cannot add a UNIQUE column, so the refusal cannot rest on such a
        // constraint in the table. The controller has to compare CPFs itself, again after
        // trimming.
        con.salvar_cliente("Segundo Cliente", " 777 ", "", "", 0, 0, false, 0);
        QCOMPARE(last_result(res), std::make_pair(false, QString("Este CPF já está vinculado a outro cliente.")));
        QCOMPARE(Connection(path.toStdString()).scalar("SELECT COUNT(*) FROM clientes").as_int(), 1LL);
    }

    // Balance = sum of credits - sum of debits after entries, corrections (one sent with another
    // customer's id) and a sale's debt; every write audited.
    void ledger_invariant()
    {
        CustomersFixture f;
        const long long a = f.cliente("Cliente A");
        const long long b = f.cliente("Cliente B");
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        QSignalSpy hist(f.con.get(), &ClientesController::historicoClienteAtualizado);
        f.con->lancar_movimentacao_manual(int(a), "CREDITO", 100, "Pagamento");
        QCOMPARE(last_result(res), std::make_pair(true, QString("Movimentação registrada com sucesso!")));
        // A lower-case type and a date with one-digit day and month are accepted. The check
        // further down shows that the type is stored as DEBITO.
        f.con->lancar_movimentacao_manual(int(a), "debito", 30.5, "", "5/3/2025");
        QCOMPARE(last_result(res).first, true);
        // Amounts are rounded to cents before use, so 20.004 is stored as 20.00 and moves the
        // balance by that same figure. Rounding only one of the two would slowly separate ledger
        // and balance.
        f.con->lancar_movimentacao_manual(int(a), "DEBITO", 20.004, "Compra balcão");
        QCOMPARE(last_result(res).first, true);
        f.con->lancar_movimentacao_manual(int(b), "CREDITO", 7, "Outro");
        {
            auto c = f.conn();
            // Writes a sale's debt directly, as an entry plus a matching balance change in one
            // commit. It bypasses the controller, so it adds no manual-entry audit row.
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao) "
                      "VALUES (?, '2025-01-02 10:00:00', 'DEBITO', 12.25, 'Compra no Crediário (Venda #1)')",
                {a});
            c.execute("UPDATE clientes SET saldo = saldo - 12.25 WHERE id = ?", {a});
            c.commit();
        }
        // The lowest id is the first credit. The tests below reach the two debits as credito + 1
        // and credito + 2, which relies on the entries having been made in that order.
        const long long credito = f.conn().scalar("SELECT MIN(id) FROM historico_financeiro").as_int();
        // Sent with B's id: the balance of A, the entry's owner, moves.
        f.con->editar_movimentacao(int(credito), int(b), 80, "Pagamento corrigido", "");
        QCOMPARE(last_result(res), std::make_pair(true, QString("Movimentação corrigida com sucesso!")));
        f.con->editar_movimentacao(int(credito) + 1, int(a), 10.25, "Débito corrigido", "");
        QCOMPARE(last_result(res).first, true);
        // The reload after a correction lists the owner's ledger.
        QCOMPARE(hist.last().at(0).toList().size(), 4);

        auto c = f.conn();
        for (long long id : {a, b}) {
            const double creditos =
                c.scalar(
                     "SELECT COALESCE(SUM(valor),0) FROM historico_financeiro WHERE cliente_id=? AND tipo='CREDITO'",
                     {id})
                    .as_real();
            const double debitos =
                c.scalar(
                     "SELECT COALESCE(SUM(valor),0) FROM historico_financeiro WHERE cliente_id=? AND tipo<>'CREDITO'",
                     {id})
                    .as_real();
            // Both sides are rounded because sums of binary fractions can differ in the last
            // digits even when the cents agree.
            QCOMPARE(round2(f.saldo(id)), round2(creditos - debitos));
        }
        // Before the corrections A stood at 100 - 30.5 - 20 - 12.25 = 37.25. Lowering the credit
        // to 80 takes off 20, giving 17.25, and lowering the debit to 10.25 gives back 20.25, so
        // the result is 37.50.
        QCOMPARE(f.saldo(a), 80 - 10.25 - 20.0 - 12.25);
        QCOMPARE(f.saldo(b), 7.0);
        QCOMPARE(c.scalar("SELECT tipo FROM historico_financeiro WHERE id=?", {credito + 1}).as_text(),
            std::string("DEBITO"));
        QCOMPARE(c.scalar("SELECT valor FROM historico_financeiro WHERE id=?", {credito + 2}).as_real(), 20.0);
        // Three manual entries for A and one for B. The corrections are logged under a different
        // action, read next.
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM log_auditoria WHERE acao='MOVIMENTACAO_MANUAL_CLIENTE'").as_int(), 4LL);
        const std::string detalhes =
            c.scalar(
                 "SELECT detalhes FROM log_auditoria WHERE acao='CORRECAO_MOVIMENTACAO_CLIENTE' ORDER BY id LIMIT 1")
                .as_text();
        const Json d = json_parse(detalhes);
        // The first correction was sent with B's id. The audit row keeps both ids, the entry's
        // real owner and the one that was sent, so the mismatch can be traced later.
        QCOMPARE(d["cliente_id"].get<long long>(), a);
        QCOMPARE(d["cliente_id_informado"].get<long long>(), b);
        QCOMPARE(d["valor_anterior"].get<double>(), 100.0);
        QCOMPARE(d["valor_novo"].get<double>(), 80.0);
        QCOMPARE(d["usuario_nome"].get<std::string>(), std::string("Gerente Ana"));
        QVERIFY(d.contains("saldo_anterior") && d.contains("saldo_novo"));
    }

    void ledger_bad_input_writes_nothing_data()
    {
        // operacao chooses the call and the session it runs in; the slot below decodes it.
        // Correction rows leave tipo empty because editar_movimentacao does not take one.
        QTest::addColumn<QString>("operacao");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("vencimento");
        QTest::addColumn<int>("cliente");
        QTest::addColumn<QString>("mensagem");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << "lancar"
                              << "CREDITO" << 0.0 << "" << 1 << "O valor deve ser maior que zero.";
        QTest::newRow("negativo") << "lancar"
                                  << "DEBITO" << -5.0 << "" << 1 << "O valor deve ser maior que zero.";
        // 0.004 is above zero but rounds to 0.00, so the test for a positive amount has to come
        // after rounding.
        QTest::newRow("meio centavo") << "lancar"
                                      << "DEBITO" << 0.004 << "" << 1 << "O valor deve ser maior que zero.";
        QTest::newRow("nan") << "lancar"
                             << "CREDITO" << nan << "" << 1 << "Valor inválido: informe um número maior que zero.";
        // Infinity is greater than zero and would pass the positive check, which is why it is
        // refused as not a valid number, like NaN.
        QTest::newRow("infinito") << "lancar"
                                  << "CREDITO" << inf << "" << 1 << "Valor inválido: informe um número maior que zero.";
        QTest::newRow("tipo desconhecido")
            << "lancar"
            << "ESTORNO" << 10.0 << "" << 1 << "Tipo de movimentação inválido: use CREDITO ou DEBITO.";
        QTest::newRow("data impossível") << "lancar"
                                         << "DEBITO" << 10.0 << "31/02/2025" << 1
                                         << "Data de vencimento inválida: use DD/MM/AAAA com uma data que exista (ex.: "
                                            "05/03/2025).";
        QTest::newRow("ano de dois dígitos") << "lancar"
                                             << "DEBITO" << 10.0 << "05/03/25" << 1
                                             << "Data de vencimento inválida: use DD/MM/AAAA com uma data que exista "
                                                "(ex.: 05/03/2025).";
        QTest::newRow("cliente inexistente") << "lancar"
                                             << "CREDITO" << 10.0 << "" << 999 << "Cliente não encontrado.";
        QTest::newRow("sem usuário") << "sem_usuario"
                                     << "CREDITO" << 10.0 << "" << 1
                                     << "Entre com um usuário que tenha acesso a Clientes para lançar ou corrigir "
                                        "movimentações.";
        QTest::newRow("sem direito") << "sem_direito"
                                     << "CREDITO" << 10.0 << "" << 1
                                     << "Acesso negado: o usuário Caixa Bia não tem acesso a Clientes.";
        QTest::newRow("correção inexistente") << "editar_999"
                                              << "" << 10.0 << "" << 1 << "Movimentação não encontrada.";
        QTest::newRow("correção zero") << "editar"
                                       << "" << 0.0 << "" << 1 << "O valor deve ser maior que zero.";
        // The three terminal rows share this text: on a terminal, credits, debits and corrections
        // are all turned away, because the ledger is written at the principal station.
        const QString principal = "Pagamentos e ajustes de crediário são registrados na estação principal.";
        QTest::newRow("pagamento num terminal") << "terminal"
                                                << "CREDITO" << 10.0 << "" << 1 << principal;
        QTest::newRow("débito num terminal") << "terminal"
                                             << "DEBITO" << 10.0 << "" << 1 << principal;
        QTest::newRow("correção num terminal") << "terminal_editar"
                                               << "" << 10.0 << "" << 1 << principal;
        QTest::newRow("correção data") << "editar"
                                       << "" << 5.0 << "30/02/2024" << 1
                                       << "Data de vencimento inválida: use DD/MM/AAAA com uma data que exista (ex.: "
                                          "05/03/2025).";
    }
    // Starts from one debit of 25 and a balance of -25, so the ledger and balance agree. After
    // each refusal the balance, the entry, its amount and the empty audit log must all be as
    // before.
    void ledger_bad_input_writes_nothing()
    {
        QFETCH(QString, operacao);
        QFETCH(QString, tipo);
        QFETCH(double, valor);
        QFETCH(QString, vencimento);
        QFETCH(int, cliente);
        QFETCH(QString, mensagem);
        CustomersFixture f;
        f.cliente("Cliente Um", Value(), -25.0);
        {
            auto c = f.conn();
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao) "
                      "VALUES (1, '2025-01-01 09:00:00', 'DEBITO', 25, 'Compra')");
            c.commit();
        }
        // The prefix covers both "terminal" and "terminal_editar"; the second also takes the
        // correction branch below.
        if (operacao.startsWith("terminal"))
            f.con->set_modo_terminal([] { return true; });
        if (operacao == "sem_usuario")
            f.con->set_usuario_atual([] { return QVariantMap(); });
        if (operacao == "sem_direito")
            f.con->set_usuario_atual([] {
                // This user has an id and a name but access to PDV alone, so the refusal can name
                // who was turned down.
                return QVariantMap{{"id", "3"}, {"nome", "Caixa Bia"}, {"acessos", "PDV"}};
            });
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        QSignalSpy lista(f.con.get(), &ClientesController::listaClientesAtualizada);
        if (operacao.startsWith("editar") || operacao == "terminal_editar")
            f.con->editar_movimentacao(operacao == "editar_999" ? 999 : 1, cliente, valor, "x", vencimento);
        else
            f.con->lancar_movimentacao_manual(cliente, tipo, valor, "x", vencimento);
        QCOMPARE(res.size(), 1);
        QCOMPARE(last_result(res), std::make_pair(false, mensagem));
        QCOMPARE(lista.size(), 0);
        QCOMPARE(f.saldo(1), -25.0);
        QCOMPARE(f.count("SELECT COUNT(*) FROM historico_financeiro"), 1LL);
        // count returns the first value of a query as an integer, so here it reads the single
        // entry's amount rather than a number of rows.
        QCOMPARE(f.count("SELECT valor FROM historico_financeiro"), 25LL);
        QCOMPARE(f.count("SELECT COUNT(*) FROM log_auditoria"), 0LL);
    }

    // A failure between the entry and the balance update leaves neither.
    void rollback_between_entry_and_balance()
    {
        CustomersFixture f;
        f.cliente("Cliente Um", Value(), -10.0);
        // Made before the trigger exists, so it succeeds: the balance goes from -10 to -15, with
        // one entry and one audit row. Those are the figures checked at the end.
        f.con->lancar_movimentacao_manual(1, "DEBITO", 5, "Antes");
        {
            auto c = f.conn();
            // RAISE(ABORT) undoes the failing statement but leaves the transaction open with its
            // earlier changes. The entry written before the balance update would survive unless
            // the controller rolls back.
            c.execute("CREATE TRIGGER falha_saldo BEFORE UPDATE OF saldo ON clientes "
                      "BEGIN SELECT RAISE(ABORT, 'falha injetada'); END");
            c.commit();
        }
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->lancar_movimentacao_manual(1, "CREDITO", 50, "Pagamento");
        QCOMPARE(last_result(res), std::make_pair(false, QString("Erro ao salvar: falha injetada")));
        // Corrects the first entry from 5 to 1, which needs a balance change and so hits the
        // trigger too. The entry must still read 5 afterwards.
        f.con->editar_movimentacao(1, 1, 1, "Corrigido", "");
        QCOMPARE(last_result(res), std::make_pair(false, QString("Erro ao editar: falha injetada")));
        QCOMPARE(f.saldo(1), -15.0);
        QCOMPARE(f.count("SELECT COUNT(*) FROM historico_financeiro"), 1LL);
        QCOMPARE(f.count("SELECT valor FROM historico_financeiro"), 5LL);
        QCOMPARE(f.count("SELECT COUNT(*) FROM log_auditoria"), 1LL);
    }

    void ledger_list_filters_and_formats()
    {
        CustomersFixture f;
        f.cliente("Cliente Um");
        {
            auto c = f.conn();
            // The fields are date, type, due date and description, but the insert binds the
            // description before the due date, hence the order r[3], r[2] below. Empty due dates
            // become null through NULLIF.
            const char* rows[][4] = {{"2024-03-05 14:07:09", "DEBITO", "2024-04-14", "Compra março"},
                {"2024-03-20 10:00:00", "CREDITO", "", "Pagamento"}, {"2024-07-01 08:00:00", "DEBITO", "", "Julho"},
                {"2023-03-10 08:00:00", "CREDITO", "", "Ano anterior"},
                {"ontem", "DEBITO", "30/04/2024", "Texto livre"}};
            for (auto& r : rows)
                c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                          "data_vencimento) VALUES (1, ?, ?, 10, ?, NULLIF(?, ''))",
                    {r[0], r[1], r[3], r[2]});
            c.commit();
        }
        QSignalSpy hist(f.con.get(), &ClientesController::historicoClienteAtualizado);
        auto listar = [&](const QString& filtro, int ano, int mes) {
            f.con->buscar_historico_financeiro(1, filtro, ano, mes);
            return hist.takeLast().at(0).toList();
        };
        const QVariantList marco = listar("MENSAL", 2024, 3);
        // March 2024 keeps the two entries of the 5th and the 20th and leaves out March 2023, so
        // month and year are both compared. The newer entry comes first.
        QCOMPARE(marco.size(), 2);
        QCOMPARE(marco.at(0).toMap().value("descricao").toString(), QString("Pagamento"));
        const QVariantMap m = marco.at(1).toMap();
        QCOMPARE(m.value("data").toString(), QString("05/03/2024 14:07"));
        QCOMPARE(m.value("descricao_visual").toString(), QString("Compra março (Vencimento: 14/04/2024)"));
        QCOMPARE(m.value("data_vencimento").toString(), QString("14/04/2024"));
        QCOMPARE(listar("ANUAL", 2024, 0).size(), 3);
        // A monthly filter without a real month and year matches nothing; it does not fall back to
        // the full ledger.
        QCOMPARE(listar("MENSAL", 0, 0).size(), 0);
        // Filter names are case-sensitive: "anual" is not taken as "ANUAL", so no filter applies
        // and all five entries come back. Entry types, in contrast, are accepted in lower case.
        const QVariantList todos = listar("anual", 2024, 0);
        QCOMPARE(todos.size(), 5);
        // Dates sort as text from high to low, and "ontem" starts with a letter, which ranks above
        // the digits of the real dates. That puts it first.
        const QVariantMap livre = todos.at(0).toMap();
        QCOMPARE(livre.value("data").toString(), QString("ontem"));
        // This due date was stored as 30/04/2024 and not as year-month-day. It is passed through
        // unchanged in its own field, but no due-date suffix is added to the description.
        QCOMPARE(livre.value("descricao_visual").toString(), QString("Texto livre"));
        QCOMPARE(livre.value("data_vencimento").toString(), QString("30/04/2024"));
    }

    void manual_entry_due_dates()
    {
        CustomersFixture f;
        f.cliente("Cliente Um");
        // The date is read day first, so 5/3/2024 is stored as 2024-03-05. The empty description
        // is replaced by a default text.
        f.con->lancar_movimentacao_manual(1, "DEBITO", 10, "", "5/3/2024");
        f.con->lancar_movimentacao_manual(1, "CREDITO", 10, "Pago", "5/3/2024");
        auto c = f.conn();
        const auto rows = c.query("SELECT descricao, data_vencimento FROM historico_financeiro ORDER BY id");
        QCOMPARE(rows.at(0)[0].as_text(), std::string("Movimentação Manual"));
        QCOMPARE(rows.at(0)[1].as_text(), std::string("2024-03-05"));
        // A due date applies to debts alone: the credit was sent with the same date and stores
        // null.
        QVERIFY(rows.at(1)[1].is_null());
        c.close();
        // A correction with an empty date removes the due date.
        f.con->editar_movimentacao(1, 1, 12, "Sem data", "");
        QVERIFY(f.conn().scalar("SELECT data_vencimento FROM historico_financeiro WHERE id = 1").is_null());
        // The debit and credit of 10 cancelled out. Raising the debit to 12 leaves 10 - 12 = -2.
        QCOMPARE(f.saldo(1), -2.0);
    }

    void purchase_history_and_items()
    {
        CustomersFixture f;
        f.cliente("Cliente Um");
        {
            auto c = f.conn();
            c.execute("INSERT INTO produtos (id, nome, preco) VALUES (1, 'Arroz', 10), (2, 'Queijo', 40)");
            // Sale 3 belongs to customer 2 and must not appear in customer 1's history. Sale 2 is
            // cancelled but is still listed, with its status.
            c.execute("INSERT INTO vendas (id, data_venda, total, cliente_id, status) VALUES "
                      "(1, '2024-03-05 14:07:09', 25, 1, 'CONCLUIDA'), (2, '2024-04-01 09:00:00', 8, 1, 'CANCELADA'), "
                      "(3, '2024-04-02 09:00:00', 99, 2, 'CONCLUIDA')");
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES "
                      "(1, 1, 2, 10, 20), (1, 2, 0.125, 40, 5), (1, 77, 1, 3, 3)");
            c.commit();
        }
        QSignalSpy vendas(f.con.get(), &ClientesController::historicoVendasAtualizado);
        f.con->buscar_historico_vendas(1);
        const QVariantList l = vendas.at(0).at(0).toList();
        QCOMPARE(l.size(), 2);
        // The April sale comes before the March one although its id is higher too, so the history
        // runs from newest to oldest.
        QCOMPARE(l.at(0).toMap().value("status").toString(), QString("CANCELADA"));
        QCOMPARE(l.at(1).toMap().value("data").toString(), QString("05/03/2024 14:07"));
        QSignalSpy itens(f.con.get(), &ClientesController::itensVendaEncontrados);
        f.con->buscar_itens_venda(1);
        const QVariantList i = itens.at(0).at(0).toList();
        // Sale 1 has three items, but product 77 has no row in produtos, so that item is left out
        // and two remain.
        QCOMPARE(i.size(), 2);
        QCOMPARE(i.at(1).toMap().value("qtd").toDouble(), 0.125);
        QCOMPARE(i.at(1).toMap().value("produto").toString(), QString("Queijo"));
        f.con->buscar_itens_venda(42);
        // An unknown sale still emits, with an empty list. Had nothing been emitted, last() would
        // return the previous answer with its two items.
        QCOMPARE(itens.last().at(0).toList().size(), 0);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included below
// it; without that its meta-object code would be undefined at link time.
PDV_TEST_MAIN(TestClientesController)
#include "test_clientes_controller.moc"
