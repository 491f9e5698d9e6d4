// The rights of the user signed in on a terminal's connection reach the request processor: a
// counter-only user cannot change the catalogue; one with the stock screen's right can.
#include "support/server_test_support.h"
#include "support/test_support.h"

using namespace pdv;
using namespace pdv::test;

// Drives a real server over TCP with two sign-ins that differ only in their permission lists, so
// the differing replies to one request can only come from the user's rights.
class TestServerRights : public QObject {
    Q_OBJECT

private slots:
    void signed_in_rights_decide_stock_writes()
    {
        ShopDb db;
        db.add_user("olga", "1111", "Olga", "OPERADOR", Value("PDV"));
        db.add_user("rita", "2222", "Rita", "OPERADOR", Value("PDV,ESTOQUE"));
        db.add_products(1, 5);
        // Built on the same database file the users and product were written to, so both have to
        // be in place before the logins.
        NetworkServer server(db.path(), 0, nullptr, loopback_options());
        server.start();
        // One shared request body for both terminals; only the signed-in user changes between the
        // two attempts.
        const Json change{{"produto_id", 1}, {"nome", "Arroz"}, {"preco", 0.01}};
        {
            TcpTerminal t(server.port());
            QVERIFY(t.handshake("CAIXA-02"));
            QCOMPARE(t.login("olga", "1111")["status"], Json("ok"));
            const Json r = t.request("UPDATE_PRODUCT", change);
            QCOMPARE(r["status"], Json("error"));
            QCOMPARE(r["message"], Json("Acesso negado: o usuário conectado não tem permissão para esta operação."));
        }
        {
            TcpTerminal t(server.port());
            QVERIFY(t.handshake("CAIXA-03"));
            QCOMPARE(t.login("rita", "2222")["status"], Json("ok"));
            QCOMPARE(t.request("UPDATE_PRODUCT", change)["status"], Json("ok"));
        }
        // Reads the price through a separate connection, so the check rests on what was stored and
        // not on the "ok" reply.
        Connection c(db.path());
        QCOMPARE(c.scalar("SELECT preco FROM produtos WHERE id = 1").as_real(), 0.01);
    }
};

QTEST_GUILESS_MAIN(TestServerRights)
#include "test_server_rights.moc"
