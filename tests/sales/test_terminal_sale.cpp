// A terminal's sale: the signal order with a fake station replying from another thread, at
// once, or never; the receipt from the snapshot; and the sale through a real principal station
// (station server and request processor on a temporary database, over loopback), booked with the
// same rows as the local sale and exactly once whatever the network did: a lost acknowledgement,
// payments typed again, the next customer's identical cart, a restart of the terminal, a request
// that never left, and a withdrawal whose answer was lost.
#include "support/test_support.h"

#include "support/e2e_support.h"

#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"
#include "sales/pdv_controller.h"
#include "sales/sale_check.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace pdv;
using namespace pdv::test;

namespace {

// The controller's signals in the order they arrive, from any thread.
struct Recorder {
    std::mutex m;
    QStringList ordem;
    QVariantMap dados;
    QString cupom;
    void add(const QString& s)
    {
        std::lock_guard<std::mutex> l(m);
        ordem << s;
    }
    QStringList get()
    {
        std::lock_guard<std::mutex> l(m);
        return ordem;
    }
    explicit Recorder(PdvController& p)
    {
        auto d = Qt::DirectConnection;
        QObject::connect(
            &p, &PdvController::cupomGerado, &p,
            [this](const QString& t) {
                cupom = t;
                add("cupomGerado");
            },
            d);
        QObject::connect(
            &p, &PdvController::cupomDadosGerados, &p,
            [this](const QVariantMap& m) {
                dados = m;
                add("cupomDadosGerados");
            },
            d);
        QObject::connect(
            &p, &PdvController::carrinhoDeveLimpar, &p, [this] { add("carrinhoDeveLimpar"); }, d);
        QObject::connect(
            &p, &PdvController::vendaFinalizada, &p,
            [this](bool ok, const QString& msg) { add(QString("vendaFinalizada:%1:%2").arg(ok).arg(msg)); }, d);
    }
};

QVariantMap linha(long long id, double qtd, double valor, const QString& nome)
{
    return {{"id", id}, {"qtd", qtd}, {"valor", valor}, {"nome", nome}};
}

QVariantMap pagamento(const QString& tipo, double valor, double taxa = 0)
{
    QVariantMap m{{"tipo", tipo}, {"valor", valor}};
    if (taxa != 0)
        m.insert("taxa_adicional", taxa);
    return m;
}

QString terminal_db(const char* nome)
{
    const QString path = sandbox_root() + "/" + nome + ".db";
    QFile::remove(path);
    {
        Database db(path);
    }
    Connection c(path.toStdString());
    c.execute("INSERT INTO clientes (id, nome, cpf, saldo) VALUES (7, 'Joana', '111', 0)");
    c.commit();
    return path;
}

const QVariantList kCarrinho{linha(10, 5, 10.0, "Camisa"), linha(0, 1, 2.0, "Avulso")};
const QVariantList kPagamentos{pagamento("Dinheiro", 45.0)};

QString arquivo_incerta()
{
    return PdvController::arquivo_venda_sem_resposta(sandbox_root() + "/x.db");
}

QString msg_final(const QString& m)
{
    return "vendaFinalizada:0:" + m;
}

// A real principal station on a temporary database over loopback, and a terminal's station
// client signed in to it. `sender()` goes through the client; `perder` makes the next request of
// that action reach the principal station while its answer is lost, `reter` keeps the next one
// from being sent at all (no answer ever comes, as when the terminal stops in between).
struct PrincipalReal {
    std::string db;
    std::unique_ptr<SessionManager> sessions;
    std::unique_ptr<NetworkServer> server;
    std::unique_ptr<NetworkClient> client;
    std::mutex m;
    std::set<std::string> perder;
    std::set<std::string> reter;
    std::vector<std::pair<std::string, std::string>> enviados; // (action, id)
    int operador = 0;

    PrincipalReal()
    {
        db = make_fixture_db(sandbox_root() + "/principal.db");
        Connection c(db);
        c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (10, 'Arroz', '7891', "
                  "3.99, 10)");
        c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (11, 'Queijo', '7892', "
                  "2.99, 10)");
        c.execute("INSERT INTO clientes (id, nome, cpf, saldo, limite) VALUES (3, 'Joana', '111', 100.0, 50.0)");
        c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (0, 'ABERTO', "
                  "datetime('now', 'localtime'))");
        c.commit();
        c.close();
        sessions = std::make_unique<SessionManager>();
        server = std::make_unique<NetworkServer>(db, 0, sessions.get(), loopback_server_options());
        server->start();
        client = std::make_unique<NetworkClient>(loopback_client_options(server->udp_port()));
        client->terminal_id = "CAIXA-T1";
    }
    ~PrincipalReal()
    {
        if (client)
            client->disconnect();
        client.reset();
        server.reset();
    }
    // Connects, waits for the product copy of `pdv`, signs in a cashier.
    void ligar(PdvController& pdv)
    {
        pdv.set_network_client(client.get(), sender());
        client->set_server("127.0.0.1", server->port());
        QTRY_COMPARE_WITH_TIMEOUT(pdv.product_cache().size(), std::size_t(2), 8000);
        entrar();
    }
    void entrar()
    {
        const Json login = request_sync(*client, "LOGIN", login_payload(kUsers[1]));
        QCOMPARE(login.value("status", std::string()), std::string("ok"));
        operador = std::stoi(login.value("user_id", std::string("0")));
    }
    PdvController::Sender sender()
    {
        NetworkClient* c = client.get();
        return [this, c](const std::string& a, const Json& p, PdvController::ReplyFn cb, const std::string& id) {
            bool perde = false;
            bool retem = false;
            {
                std::lock_guard<std::mutex> l(m);
                enviados.emplace_back(a, id);
                perde = perder.erase(a) > 0;
                retem = reter.erase(a) > 0;
            }
            if (retem)
                return id;
            if (perde) {
                return c->send_request(
                    a, p,
                    [cb](const Json&) {
                        cb(json_parse(R"({"status": "error", "message": "Conexão perdida. Tente novamente."})"));
                    },
                    id);
            }
            return c->send_request(a, p, std::move(cb), id);
        };
    }
    std::vector<std::string> ids(const std::string& acao)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> r;
        for (auto& [a, id] : enviados)
            if (a == acao)
                r.push_back(id);
        return r;
    }
    long long conta(const std::string& sql) { return Connection(db).scalar(sql).as_int(); }
};

const QVariantList kItensReais{linha(10, 2, 3.99, "Arroz")};
const double kSubtotalReal = 2 * 3.99;

} // namespace

class TestTerminalSale : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(arquivo_incerta());
        auto s = open_main_settings();
        s->clear();
        s->setValue("modo_operacao", "TERMINAL");
        s->sync();
    }

    // A fake station: the order of the signals, whatever thread the reply comes on.
    void signal_order_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::newRow("other thread") << "thread";
        QTest::newRow("synchronous") << "sync";
    }
    void signal_order()
    {
        QFETCH(QString, modo);
        PdvController pdv(terminal_db("ordem"));
        pdv.relogio = [] { return QDateTime(QDate(2026, 1, 2), QTime(10, 11, 12)); };
        NetworkClient idle;
        std::vector<std::thread> threads;
        std::mutex m;
        Json enviado;
        std::string id_enviado;
        pdv.set_network_client(&idle,
            [&](const std::string& action, const Json& payload, PdvController::ReplyFn cb, const std::string& id) {
                {
                    std::lock_guard<std::mutex> l(m);
                    if (action == "FINALIZE_SALE") {
                        enviado = payload;
                        id_enviado = id;
                    }
                }
                if (action != "FINALIZE_SALE")
                    return id;
                const Json reply = json_parse(R"({"status": "ok", "venda_id": 57, "total": 999.0})");
                if (modo == "sync")
                    cb(reply);
                else
                    threads.emplace_back([cb, reply] { cb(reply); });
                return id;
            });
        Recorder r(pdv);
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QTRY_COMPARE(r.get().size(), 4);
        for (auto& t : threads)
            t.join();
        QCOMPARE(r.get(), (QStringList{"cupomGerado", "cupomDadosGerados", "carrinhoDeveLimpar",
                              "vendaFinalizada:1:Venda #57 realizada!"}));
        // The receipt comes from the snapshot: the terminal's own figures, every line.
        QCOMPARE(r.dados.value("id_venda").toLongLong(), 57LL);
        QCOMPARE(r.dados.value("total").toDouble(), 45.0);
        QCOMPARE(r.dados.value("nome_operador").toString(), QString("Terminal"));
        QCOMPARE(r.dados.value("data").toString(), QString("2026-01-02 10:11:12"));
        QCOMPARE(r.dados.value("itens").toList().size(), 2);
        QVERIFY(r.cupom.contains("Avulso"));
        // Only the recorded line is sent; the payload carries the request id as the sale's.
        QCOMPARE(enviado["itens"].size(), 1u);
        QCOMPARE(enviado["itens"][0]["subtotal"].get<double>(), 50.0);
        QCOMPARE(enviado["total"].get<double>(), 45.0);
        QVERIFY(enviado["cliente_id"].is_null());
        QCOMPARE(enviado["operador_id"].get<int>(), 3);
        QVERIFY(!id_enviado.empty());
    }

    // No reply yet: nothing is emitted, and the same sale is not sent a second time meanwhile.
    void never_answered()
    {
        PdvController pdv(terminal_db("nunca"));
        NetworkClient idle;
        int envios = 0;
        pdv.set_network_client(
            &idle, [&](const std::string& a, const Json&, PdvController::ReplyFn, const std::string& id) {
                envios += a == "FINALIZE_SALE";
                return id;
            });
        Recorder r(pdv);
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QVERIFY(r.get().isEmpty());
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QCOMPARE(envios, 1);
        QCOMPARE(r.get(), QStringList{"vendaFinalizada:0:Esta venda já foi enviada e aguarda a confirmação da "
                                      "estação principal."});
    }

    void replies_data()
    {
        QTest::addColumn<QString>("resposta");
        QTest::addColumn<QStringList>("ordem");
        QTest::addColumn<bool>("recarrega");
        QTest::addColumn<bool>("incerta");
        const QStringList ok{"cupomGerado", "cupomDadosGerados", "carrinhoDeveLimpar"};
        QTest::newRow("ok without venda_id")
            << R"({"status": "ok", "message": "Comando já processado (idempotente)."})"
            << (ok + QStringList{"vendaFinalizada:1:Venda #? realizada!"}) << false << false;
        QTest::newRow("error without message")
            << R"({"status": "error"})" << QStringList{"vendaFinalizada:0:Erro desconhecido."} << true << false;
        QTest::newRow("no status") << R"({"venda_id": 3})" << QStringList{"vendaFinalizada:0:Erro desconhecido."}
                                   << true << false;
        QTest::newRow("refusal") << R"({"status": "error", "message": "Produto ID 10 não encontrado."})"
                                 << QStringList{"vendaFinalizada:0:Produto ID 10 não encontrado."} << true << false;
        QTest::newRow("refused before its id was looked up")
            << R"({"status": "error", "message": "Estação principal ocupada. Tente novamente em instantes.", "nao_processado": true})"
            << QStringList{"vendaFinalizada:0:Estação principal ocupada. Tente novamente em instantes. A venda "
                           "continua "
                           "sem confirmação: depois de entrar de novo, use \"Tentar de novo\" para enviá-la, sem "
                           "risco de venda em dobro."}
            << true << true;
    }
    void replies()
    {
        QFETCH(QString, resposta);
        QFETCH(QStringList, ordem);
        QFETCH(bool, recarrega);
        QFETCH(bool, incerta);
        PdvController pdv(terminal_db("respostas"));
        NetworkClient idle;
        QStringList acoes;
        pdv.set_network_client(
            &idle, [&](const std::string& a, const Json&, PdvController::ReplyFn cb, const std::string& id) {
                acoes << QString::fromStdString(a);
                if (a == "FINALIZE_SALE")
                    cb(json_parse(resposta.toStdString()));
                return id;
            });
        Recorder r(pdv);
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QCOMPARE(r.get(), ordem);
        QCOMPARE(acoes.contains("GET_PRODUCTS"), recarrega);
        QCOMPARE(pdv.tem_venda_incerta(), incerta);
        QCOMPARE(QFile::exists(arquivo_incerta()), incerta);
        if (ordem.size() == 4)
            QCOMPARE(r.dados.value("id_venda").toString(), QString("?"));
    }

    // The real principal station: the terminal's sale is booked as the local sale books it, with
    // the customer resolved by cpf; a lost acknowledgement is resent under its id, booked once.
    void through_real_principal()
    {
        const std::string db = make_fixture_db(sandbox_root() + "/principal.db");
        {
            Connection c(db);
            c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (10, 'Arroz', '7891', "
                      "3.99, 10)");
            c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (11, 'Queijo', '7892', "
                      "2.99, 10)");
            c.execute("INSERT INTO clientes (id, nome, cpf, saldo) VALUES (3, 'Joana', '111', 100.0)");
            c.execute("INSERT INTO caixa_sessoes (valor_inicial, status, data_abertura) VALUES (0, 'ABERTO', "
                      "datetime('now', 'localtime'))");
            c.commit();
        }
        auto sessions = std::make_unique<SessionManager>();
        auto server = std::make_unique<NetworkServer>(db, 0, sessions.get(), loopback_server_options());
        server->start();
        auto client = std::make_unique<NetworkClient>(loopback_client_options(server->udp_port()));
        client->terminal_id = "CAIXA-T1";
        {
            PdvController pdv(terminal_db("terminal"));
            std::atomic<bool> perder_proxima{false};
            NetworkClient* c = client.get();
            pdv.set_network_client(c, [&, c](const std::string& a, const Json& p, PdvController::ReplyFn cb,
                                          const std::string& id) {
                if (a == "FINALIZE_SALE" && perder_proxima.exchange(false)) {
                    // The sale reaches the principal station; its acknowledgement is lost.
                    return c->send_request(
                        a, p,
                        [cb](const Json&) {
                            cb(json_parse(R"({"status": "error", "message": "Conexão perdida. Tente novamente."})"));
                        },
                        id);
                }
                return c->send_request(a, p, std::move(cb), id);
            });
            c->set_server("127.0.0.1", server->port());
            QTRY_COMPARE_WITH_TIMEOUT(pdv.product_cache().size(), std::size_t(2), 8000);
            const Json login = request_sync(*c, "LOGIN", login_payload(kUsers[1]));
            QCOMPARE(login.value("status", std::string()), std::string("ok"));
            const int operador = std::stoi(login.value("user_id", std::string("0")));

            // Bad input never leaves the terminal.
            Recorder r(pdv);
            pdv.finalizar_venda({linha(10, 1, 3.99, "Arroz")}, 3.99, 0, {pagamento(kCreditoLoja, 3.99)}, 0, operador);
            QCOMPARE(r.get(), QStringList{"vendaFinalizada:0:Informe o cliente para o pagamento em Crédito Loja."});

            const QVariantList itens{linha(10, 2.5, 3.99, "Arroz"), linha(11, 0.333, 2.99, "Queijo")};
            const double subtotal = 2.5 * 3.99 + 0.333 * 2.99;
            const QVariantList pags{pagamento("Dinheiro", 2.0), pagamento("Cartão de Débito", 1.0),
                pagamento(kCrediario, 5.0, 1.5), pagamento(kCreditoLoja, 2.4707)};
            perder_proxima = true;
            pdv.finalizar_venda(itens, subtotal, 0.5, pags, 7, operador);
            QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 2, 8000);
            QVERIFY(r.get().last().startsWith("vendaFinalizada:0:Conexão perdida. Tente novamente. A venda pode ter"));
            QTRY_COMPARE_WITH_TIMEOUT(Connection(db).scalar("SELECT COUNT(*) FROM vendas").as_int(), 1LL, 8000);

            QVERIFY(pdv.tem_venda_incerta());
            QVERIFY(QFile::exists(arquivo_incerta()));

            // The payments typed again in another order: no new sale while this one is uncertain.
            QVariantList outra_ordem = pags;
            std::reverse(outra_ordem.begin(), outra_ordem.end());
            pdv.finalizar_venda(itens, subtotal, 0.5, outra_ordem, 7, operador);
            QCOMPARE(r.get().size(), 3);
            QCOMPARE(r.get().last(), msg_final(PdvController::kMsgVendaIncerta));

            // "Tentar de novo": the same request, one sale.
            pdv.tentar_venda_de_novo();
            QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 7, 8000);
            QCOMPARE(r.get().mid(3), (QStringList{"cupomGerado", "cupomDadosGerados", "carrinhoDeveLimpar",
                                         "vendaFinalizada:1:Venda #1 realizada!"}));
            QVERIFY(!pdv.tem_venda_incerta());
            QVERIFY(!QFile::exists(arquivo_incerta()));
            QCOMPARE(r.dados.value("id_venda").toLongLong(), 1LL);
            c->disconnect();
        }
        client.reset();
        server.reset();

        Connection c(db);
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM vendas").as_int(), 1LL);
        QCOMPARE(c.scalar("SELECT cliente_id FROM vendas").as_int(), 3LL); // resolved by cpf
        QCOMPARE(c.scalar("SELECT total FROM vendas").as_real(), 2.5 * 3.99 + 0.333 * 2.99 - 0.5);
        QCOMPARE(c.scalar("SELECT quantidade FROM itens_venda WHERE produto_id = 11").as_real(), 0.333);
        QCOMPARE(c.scalar("SELECT subtotal FROM itens_venda WHERE produto_id = 11").as_real(), 0.9957);
        QCOMPARE(c.scalar("SELECT estoque FROM produtos WHERE id = 11").as_real(), 9.667);
        QCOMPARE(c.scalar("SELECT estoque FROM produtos WHERE id = 10").as_real(), 7.5);
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM pagamentos").as_int(), 4LL);
        QCOMPARE(c.scalar("SELECT round(saldo, 4) FROM clientes WHERE id = 3").as_real(), 91.03);
        QCOMPARE(c.scalar("SELECT group_concat(tipo || ':' || valor || ':' || descricao, ' | ') FROM "
                          "(SELECT * FROM historico_financeiro ORDER BY id)")
                     .as_text(),
            std::string("DEBITO:6.5:Compra no Crediário (Venda #1) - Tabela de Crediário (+R$ 1.50) | "
                        "DEBITO:2.47:Uso de Crédito (Venda #1)"));
        QCOMPARE(c.scalar("SELECT tipo || ':' || valor FROM log_operacoes_pdv WHERE tipo = 'VENDA_FIADO_CREDIARIO'")
                     .as_text(),
            std::string("VENDA_FIADO_CREDIARIO:1.5"));
    }

    // F9 is frozen while a sale is uncertain: it is confirmed first, and the next customer's
    // identical cart is a new attempt with a new id, booked on its own.
    void identical_cart_for_the_next_customer()
    {
        PrincipalReal principal;
        PdvController pdv(terminal_db("proximo"));
        principal.ligar(pdv);
        Recorder r(pdv);
        const QVariantList pags{pagamento("Dinheiro", kSubtotalReal)};
        principal.perder.insert("FINALIZE_SALE");
        pdv.finalizar_venda(kItensReais, kSubtotalReal, 0, pags, 0, principal.operador);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL, 8000);
        pdv.finalizar_venda(kItensReais, kSubtotalReal, 0, pags, 0, principal.operador);
        QCOMPARE(r.get().last(), msg_final(PdvController::kMsgVendaIncerta));
        pdv.tentar_venda_de_novo();
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #1 realizada!", 8000);
        // The next customer buys the very same cart.
        pdv.finalizar_venda(kItensReais, kSubtotalReal, 0, pags, 0, principal.operador);
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #2 realizada!", 8000);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 2LL);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM pagamentos"), 2LL);
        QCOMPARE(principal.conta("SELECT CAST(estoque * 1000 AS INTEGER) FROM produtos WHERE id = 10"), 6000LL);
        const auto ids = principal.ids("FINALIZE_SALE");
        QCOMPARE(ids.size(), std::size_t(3));
        QCOMPARE(ids[1], ids[0]);
        QVERIFY(ids[2] != ids[0]);
    }

    // With cash control on at the principal station, a terminal's sale needs its open till.
    void sale_needs_an_open_till()
    {
        PrincipalReal principal;
        {
            Connection c(principal.db);
            c.execute("UPDATE caixa_sessoes SET status = 'FECHADO'");
            c.commit();
        }
        PdvController pdv(terminal_db("sem_caixa"));
        principal.ligar(pdv);
        Recorder r(pdv);
        pdv.finalizar_venda(
            kItensReais, kSubtotalReal, 0, {pagamento("Dinheiro", kSubtotalReal)}, 0, principal.operador);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
        QCOMPARE(r.get().last(), msg_final("Abra o caixa antes de vender."));
        QVERIFY(!pdv.tem_venda_incerta());
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 0LL);
    }

    // The principal station weighs a store-credit sale against its own ledger of the customer
    // (the terminal's copy says nothing about it): beyond the balance or the limit the sale is
    // refused with the counter's alert, and finishing it again accepts it.
    void store_credit_against_the_principal_ledger()
    {
        PrincipalReal principal; // Joana there: balance 100, limit 50
        PdvController pdv(terminal_db("credito")); // Joana here: balance 0
        principal.ligar(pdv);
        Recorder r(pdv);
        const QVariantList itens{linha(10, 40, 3.99, "Arroz")};
        const double total = 40 * 3.99; // 159.60
        const QVariantList pags{pagamento(kCreditoLoja, 120.0), pagamento(kCrediario, total - 120.0)};
        pdv.finalizar_venda(itens, total, 0, pags, 7, principal.operador);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
        QCOMPARE(r.get().last(),
            msg_final("Crédito Loja de R$ 120,00 passa do saldo do cliente (R$ 100,00). A dívida do cliente "
                      "ficaria em R$ 59,60, acima do limite de R$ 50,00. Finalize de novo para aceitar assim mesmo."));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 0LL);
        pdv.finalizar_venda(itens, total, 0, pags, 7, principal.operador);
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #1 realizada!", 8000);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL);
        QCOMPARE(Connection(principal.db).scalar("SELECT round(saldo, 2) FROM clientes WHERE id = 3").as_real(), -59.6);
        // Within the balance: no alert.
        pdv.finalizar_venda(
            {linha(11, 1, 2.99, "Queijo")}, 2.99, 0, {pagamento("Dinheiro", 2.99)}, 7, principal.operador);
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #2 realizada!", 8000);
    }

    // The terminal stops with a sale sent and unanswered (its answer lost, or never sent at all):
    // at the next start the sale is offered again before any new one, resent under its id, and
    // booked once.
    void restart_with_an_uncertain_sale_data()
    {
        QTest::addColumn<bool>("chegou");
        QTest::newRow("answer lost") << true;
        QTest::newRow("stopped before the send") << false;
    }
    void restart_with_an_uncertain_sale()
    {
        QFETCH(bool, chegou);
        PrincipalReal principal;
        const QString banco = terminal_db("reinicio");
        std::string id_original;
        {
            PdvController pdv(banco);
            principal.ligar(pdv);
            Recorder r(pdv);
            (chegou ? principal.perder : principal.reter).insert("FINALIZE_SALE");
            pdv.finalizar_venda(
                kItensReais, kSubtotalReal, 0, {pagamento("Pix", kSubtotalReal)}, 7, principal.operador);
            if (chegou) {
                QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
                QTRY_COMPARE_WITH_TIMEOUT(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL, 8000);
            }
            QVERIFY(QFile::exists(arquivo_incerta()));
            id_original = principal.ids("FINALIZE_SALE").at(0);
        }
        PdvController pdv(banco);
        pdv.set_network_client(principal.client.get(), principal.sender());
        QVERIFY(pdv.tem_venda_incerta());
        const QVariantMap kept = pdv.venda_incerta();
        QCOMPARE(kept.value("itens").toList().size(), 1);
        QCOMPARE(kept.value("itens").toList()[0].toMap().value("nome").toString(), QString("Arroz"));
        QCOMPARE(kept.value("pagamentos").toList()[0].toMap().value("tipo").toString(), QString("Pix"));
        QCOMPARE(kept.value("cliente_id").toInt(), 7);
        QCOMPARE(kept.value("total").toDouble(), kSubtotalReal);
        Recorder r(pdv);
        pdv.finalizar_venda(
            {linha(11, 1, 2.99, "Queijo")}, 2.99, 0, {pagamento("Dinheiro", 2.99)}, 0, principal.operador);
        QCOMPARE(r.get(), QStringList{msg_final(PdvController::kMsgVendaIncerta)});
        pdv.tentar_venda_de_novo();
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #1 realizada!", 8000);
        QCOMPARE(r.dados.value("itens").toList().size(), 1); // the receipt of the kept sale
        QCOMPARE(principal.ids("FINALIZE_SALE").back(), id_original);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL);
        QCOMPARE(principal.conta("SELECT cliente_id FROM vendas"), 3LL);
        QVERIFY(!pdv.tem_venda_incerta());
        QVERIFY(!QFile::exists(arquivo_incerta()));
    }

    // A damaged file of an unanswered sale is put aside (never resent, never lost) and the
    // counter sells again.
    void damaged_file_is_put_aside()
    {
        QFile f(arquivo_incerta());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"id\": \"abc\", \"payl");
        f.close();
        PdvController pdv(terminal_db("danificado"));
        QVERIFY(!pdv.tem_venda_incerta());
        QVERIFY(!QFile::exists(arquivo_incerta()));
        QVERIFY(QFile::exists(arquivo_incerta() + ".ilegivel"));
        QFile::remove(arquivo_incerta() + ".ilegivel");
    }

    // A sale that never left the terminal is said so, and nothing is kept; a resend that never
    // left keeps the uncertain sale it resends.
    void never_sent_data()
    {
        QTest::addColumn<bool>("cliente_real");
        QTest::newRow("station client, principal unreachable") << true;
        QTest::newRow("reply marked as never sent") << false;
    }
    void never_sent()
    {
        QFETCH(bool, cliente_real);
        PdvController pdv(terminal_db("offline"));
        auto opcoes = loopback_client_options(closed_tcp_port());
        opcoes.max_reconnect_tries = 1;
        NetworkClient cliente(opcoes);
        cliente.terminal_id = "CAIXA-T1";
        const Json nao_enviado =
            json_parse(R"({"status": "error", "message": "Estação principal indisponível.", "enviado": false})");
        const Json perdido = json_parse(R"({"status": "error", "message": "Conexão perdida. Tente novamente."})");
        std::atomic<int> modo{0}; // 0: never sent, 1: lost
        pdv.set_network_client(
            &cliente, [&](const std::string& a, const Json& p, PdvController::ReplyFn cb, const std::string& id) {
                if (a != "FINALIZE_SALE")
                    return id;
                if (modo == 1) {
                    cb(perdido);
                    return id;
                }
                if (cliente_real)
                    return cliente.send_request(a, p, std::move(cb), id);
                cb(nao_enviado);
                return id;
            });
        if (cliente_real)
            cliente.set_server("127.0.0.1", closed_tcp_port());
        Recorder r(pdv);
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 10000);
        QCOMPARE(r.get().last(), msg_final(PdvController::kMsgVendaNaoEnviada));
        QVERIFY(!pdv.tem_venda_incerta());
        QVERIFY(!QFile::exists(arquivo_incerta()));
        // A second F10 while offline: the same answer, the cart is the screen's to keep.
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 2, 10000);
        QCOMPARE(r.get().last(), msg_final(PdvController::kMsgVendaNaoEnviada));
        QVERIFY(!r.get().contains("carrinhoDeveLimpar"));

        modo = 1;
        pdv.finalizar_venda(kCarrinho, 50.0, 5.0, kPagamentos, 0, 3);
        QCOMPARE(r.get().size(), 3);
        QVERIFY(pdv.tem_venda_incerta());
        modo = 0;
        pdv.tentar_venda_de_novo();
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 4, 10000);
        QCOMPARE(r.get().last(), msg_final(PdvController::kMsgVendaIncertaSemConexao));
        QVERIFY(pdv.tem_venda_incerta());
        QVERIFY(QFile::exists(arquivo_incerta()));
    }

    // A withdrawal whose answer was lost, sent again by the cashier: the same request, booked once.
    void withdrawal_with_a_lost_answer()
    {
        PrincipalReal principal;
        PdvController pdv(terminal_db("sangria"));
        principal.ligar(pdv);
        QStringList ordem;
        QObject::connect(&pdv, &PdvController::sangriaRealizada,
            [&](bool ok, const QString& m) { ordem << QString("%1:%2").arg(ok).arg(m); });
        QObject::connect(&pdv, &PdvController::autorizadorValidado,
            [&](bool ok, const QString& m) { ordem << QString("autorizador:%1:%2").arg(ok).arg(m); });
        QObject::connect(&pdv, &PdvController::caixaStatusAlterado,
            [&](bool a, const QString& m) { ordem << QString("status:%1:%2").arg(a).arg(m); });
        {
            Connection c(principal.db);
            c.execute("UPDATE caixa_sessoes SET valor_inicial = 100");
            c.commit();
        }
        ordem << "aberto";
        pdv.validar_autorizador(4, "senha-davi");
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 2, 8000);
        QCOMPARE(ordem.last(), QString("autorizador:1:Davi Rocha"));

        principal.perder.insert("CASH_MOVEMENT");
        pdv.realizar_sangria(30.0, "Banco", 4);
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 3, 8000);
        QCOMPARE(ordem.last(), QString("0:Conexão perdida. Tente novamente."));
        QTRY_COMPARE_WITH_TIMEOUT(principal.conta("SELECT COUNT(*) FROM caixa_movimentacoes"), 1LL, 8000);
        pdv.realizar_sangria(30.0, "Banco", 4);
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 4, 8000);
        QCOMPARE(ordem.last(), QString("1:SANGRIA de R$ 30.00 registrada."));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM caixa_movimentacoes"), 1LL);
        const auto ids = principal.ids("CASH_MOVEMENT");
        QCOMPARE(ids.size(), std::size_t(2));
        QCOMPARE(ids[1], ids[0]);
        // The next withdrawal is a new one and needs its own authorisation.
        pdv.realizar_sangria(30.0, "Banco", 4);
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 5, 8000);
        QCOMPARE(ordem.last(), QString("0:Autorização necessária."));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM caixa_movimentacoes"), 1LL);
        // More than the drawer should hold (100 - 30): refused with the expected amount.
        pdv.validar_autorizador(4, "senha-davi");
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 6, 8000);
        pdv.realizar_sangria(70.01, "Banco", 4);
        QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 7, 8000);
        QCOMPARE(ordem.last(), QString("0:Sangria maior que o dinheiro esperado no caixa (R$ 70.00)."));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM caixa_movimentacoes"), 1LL);
    }

    // When a counter write left without its answer is sent again under its id: within its
    // attempt, with the same payload, and within the days the principal station keeps its id.
    void cash_write_resend_rules_data()
    {
        QTest::addColumn<bool>("portao"); // refused before its id was looked up, else answer lost
        QTest::addColumn<bool>("nova_tentativa");
        QTest::addColumn<int>("dias");
        QTest::addColumn<bool>("outro_valor");
        QTest::addColumn<bool>("mesmo_id");
        QTest::newRow("retried in its dialog") << false << false << 0 << false << true;
        QTest::newRow("retried after a gate refusal") << true << false << 0 << false << true;
        QTest::newRow("retried 6 days later") << false << false << 6 << false << true;
        QTest::newRow("the dialog opened again") << false << true << 0 << false << false;
        QTest::newRow("another amount") << false << false << 0 << true << false;
        QTest::newRow("8 days later") << false << false << 8 << false << false;
    }
    void cash_write_resend_rules()
    {
        QFETCH(bool, portao);
        QFETCH(bool, nova_tentativa);
        QFETCH(int, dias);
        QFETCH(bool, outro_valor);
        QFETCH(bool, mesmo_id);
        RepeticaoDeEscrita r;
        QDateTime agora(QDate(2026, 3, 2), QTime(9, 0));
        r.relogio = [&agora] { return agora; };
        const Json p{{"tipo", "SANGRIA"}, {"valor", 50.0}, {"motivo", "banco"}};
        const auto [id, repete] = r.id_para("CASH_MOVEMENT", p);
        QVERIFY(!repete);
        r.resposta("CASH_MOVEMENT", id, portao ? Desfecho::NaoProcessado : Desfecho::Desconhecido, p);
        if (nova_tentativa)
            r.nova_tentativa("CASH_MOVEMENT");
        agora = agora.addDays(dias);
        Json q = p;
        if (outro_valor)
            q["valor"] = 60.0;
        const auto [id2, repete2] = r.id_para("CASH_MOVEMENT", q);
        QCOMPARE(id2 == id, mesmo_id);
        QCOMPARE(repete2, mesmo_id);
    }

    // A withdrawal whose answer was lost and that the cashier did not retry: the next one of the
    // same amount and reason, in a dialog opened again, is a withdrawal of its own.
    void equal_withdrawal_after_an_unretried_lost_answer()
    {
        PrincipalReal principal;
        PdvController pdv(terminal_db("sangria2"));
        principal.ligar(pdv);
        QStringList ordem;
        QObject::connect(&pdv, &PdvController::sangriaRealizada,
            [&](bool ok, const QString& m) { ordem << QString("%1:%2").arg(ok).arg(m); });
        QObject::connect(&pdv, &PdvController::autorizadorValidado,
            [&](bool ok, const QString& m) { ordem << QString("autorizador:%1:%2").arg(ok).arg(m); });
        {
            Connection c(principal.db);
            c.execute("UPDATE caixa_sessoes SET valor_inicial = 200");
            c.commit();
        }
        for (int vez = 0; vez < 2; ++vez) {
            pdv.nova_tentativa("CASH_MOVEMENT"); // the dialog opened
            pdv.validar_autorizador(4, "senha-davi");
            QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 1 + 2 * vez, 8000);
            QCOMPARE(ordem.last(), QString("autorizador:1:Davi Rocha"));
            if (vez == 0)
                principal.perder.insert("CASH_MOVEMENT");
            pdv.realizar_sangria(50.0, "banco", 4);
            QTRY_COMPARE_WITH_TIMEOUT(ordem.size(), 2 + 2 * vez, 8000);
        }
        QCOMPARE(ordem.at(1), QString("0:Conexão perdida. Tente novamente."));
        QCOMPARE(ordem.at(3), QString("1:SANGRIA de R$ 50.00 registrada."));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM caixa_movimentacoes"), 2LL);
        const auto ids = principal.ids("CASH_MOVEMENT");
        QCOMPARE(ids.size(), std::size_t(2));
        QVERIFY(ids[1] != ids[0]);
    }

    // A sale's answer lost; its resend refused by the principal station before the request
    // processor looked its id up (the sign-in gone, then a restore's pause) keeps it uncertain,
    // frozen and in its file; after the sign-in and the pause it is booked once.
    void gate_refusals_keep_the_sale_uncertain()
    {
        PrincipalReal principal;
        PdvController pdv(terminal_db("portao"));
        principal.ligar(pdv);
        Recorder r(pdv);
        std::atomic<int> expirou{0};
        QObject::connect(
            principal.client.get(), &NetworkClient::sessaoExpirada, &pdv, [&] { ++expirou; }, Qt::DirectConnection);
        principal.perder.insert("FINALIZE_SALE");
        pdv.finalizar_venda(
            kItensReais, kSubtotalReal, 0, {pagamento("Dinheiro", kSubtotalReal)}, 0, principal.operador);
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL, 8000);
        QVERIFY(pdv.tem_venda_incerta());
        const std::string id = principal.ids("FINALIZE_SALE").at(0);

        // The sign-in ended at the principal station (its registry expired it).
        principal.sessions->logout_by_terminal("CAIXA-T1");
        pdv.tentar_venda_de_novo();
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 2, 8000);
        QVERIFY2(r.get().last().startsWith(msg_final(NetworkServer::kMsgNotSignedIn)), qPrintable(r.get().last()));
        QTRY_COMPARE_WITH_TIMEOUT(expirou.load(), 1, 8000);
        QVERIFY(pdv.tem_venda_incerta());
        QVERIFY(QFile::exists(arquivo_incerta()));
        QVERIFY(!r.get().contains("carrinhoDeveLimpar"));

        // Signed in again, during a restore: the pause's refusal, still uncertain.
        principal.entrar();
        const std::string pausa = "Restauração do banco de dados em andamento na estação principal.";
        principal.server->pause_processor(pausa);
        pdv.tentar_venda_de_novo();
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 3, 8000);
        QVERIFY2(r.get().last().startsWith(msg_final(QString::fromStdString(pausa))), qPrintable(r.get().last()));
        QVERIFY(pdv.tem_venda_incerta());
        principal.server->resume_processor();

        pdv.tentar_venda_de_novo();
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #1 realizada!", 8000);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL);
        for (const std::string& enviado : principal.ids("FINALIZE_SALE"))
            QCOMPARE(enviado, id);
        QVERIFY(!pdv.tem_venda_incerta());
        QVERIFY(!QFile::exists(arquivo_incerta()));
    }

    // The store-credit consent belongs to the refused sale: the next sale to that customer with
    // another amount meets the alert again; the same sale finished again is accepted.
    void store_credit_consent_belongs_to_the_sale()
    {
        PrincipalReal principal; // Joana there: balance 100, limit 50
        PdvController pdv(terminal_db("credito2"));
        principal.ligar(pdv);
        Recorder r(pdv);
        auto vender = [&](int n) {
            const double total = n * 3.99;
            pdv.finalizar_venda(
                {linha(10, n, 3.99, "Arroz")}, total, 0, {pagamento(kCreditoLoja, total)}, 7, principal.operador);
        };
        vender(30); // 119.70 of store credit over a balance of 100
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 1, 8000);
        QVERIFY(r.get().last().endsWith(PdvController::kMsgConfirmarCredito));
        vender(35); // another sale to her: its own alert, not the first one's consent
        QTRY_COMPARE_WITH_TIMEOUT(r.get().size(), 2, 8000);
        QVERIFY2(r.get().last().endsWith(PdvController::kMsgConfirmarCredito), qPrintable(r.get().last()));
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 0LL);
        vender(35); // finished again as it was: accepted
        QTRY_VERIFY_WITH_TIMEOUT(r.get().last() == "vendaFinalizada:1:Venda #1 realizada!", 8000);
        QCOMPARE(principal.conta("SELECT COUNT(*) FROM vendas"), 1LL);
    }

    // At a principal station, an unanswered sale left from when it was a terminal is shown for a
    // person to check (with its date) and put aside: the counter is never frozen by it.
    void old_uncertain_sale_at_the_principal_station()
    {
        const QString banco = terminal_db("promovido");
        {
            PdvController pdv(banco);
            NetworkClient idle;
            pdv.set_network_client(&idle,
                [](const std::string&, const Json&, PdvController::ReplyFn, const std::string& id) { return id; });
            pdv.finalizar_venda(kItensReais, kSubtotalReal, 0, {pagamento("Dinheiro", kSubtotalReal)}, 0, 3);
            QVERIFY(pdv.tem_venda_incerta());
        }
        {
            auto s = open_main_settings();
            s->setValue("modo_operacao", "PRINCIPAL");
            s->sync();
        }
        PdvController pdv(banco);
        QVERIFY(!pdv.tem_venda_incerta());
        const QString aviso = pdv.conferir_venda_antiga();
        QVERIFY2(aviso.contains("R$ 7.98") && aviso.contains(QDate::currentDate().toString("dd/MM/yyyy")),
            qPrintable(aviso));
        QVERIFY(!QFile::exists(arquivo_incerta()));
        QVERIFY(QFile::exists(arquivo_incerta() + PdvController::kSufixoVendaAConferir));
        QVERIFY(pdv.conferir_venda_antiga().isEmpty());
        QFile::remove(arquivo_incerta() + PdvController::kSufixoVendaAConferir);
    }
};

PDV_TEST_MAIN(TestTerminalSale)
#include "test_terminal_sale.moc"
