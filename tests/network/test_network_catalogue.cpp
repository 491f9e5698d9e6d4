// A terminal's catalogue through the real station server and client over loopback TLS: a reply
// far beyond the bound on what the principal station takes from its peers (100,000 products)
// reaches the terminal whole and fills its product cache.
#include "support/test_support.h"

#include "support/catalogue_fixture.h"
#include "support/e2e_support.h"

#include "network/network_client.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "sales/pdv_controller.h"

#include <algorithm>

using namespace pdv;
using namespace pdv::test;

class TestNetworkCatalogue : public QObject {
    Q_OBJECT

private slots:
    void hundred_thousand_products_reach_the_terminal()
    {
        constexpr int kProducts = 100000;
        const std::string principal = make_fixture_db(sandbox_root() + "/principal_cat.db");
        add_catalogue(principal, kProducts);
        SessionManager sessions;
        NetworkServer server(principal, 0, &sessions, loopback_server_options());
        server.start();

        NetworkClient client(loopback_client_options(server.udp_port()));
        client.terminal_id = "CAIXA-CAT";
        PdvController pdv(QString::fromStdString(make_fixture_db(sandbox_root() + "/caixa_cat.db")));
        pdv.set_network_client(&client);
        client.set_server("127.0.0.1", server.port());

        // The connection asks for the catalogue; the cache takes the whole list.
        QTRY_COMPARE_WITH_TIMEOUT(pdv.product_cache().size(), std::size_t(kProducts), 120000);
        const ProductCache::Snapshot lista = pdv.product_cache().snapshot();
        QCOMPARE(lista->front().id > 0, true);
        QVERIFY(std::any_of(lista->begin(), lista->end(), [](const CachedProduct& p) {
            return p.codigo == QStringLiteral("7890000099999") && p.nome.startsWith(QStringLiteral("Pão"));
        }));

        // The same reply asked for directly: more than the peers' frame bound, on TCP.
        const Json reply = request_sync(client, "GET_PRODUCTS", Json::object(), std::chrono::milliseconds(120000));
        QCOMPARE(reply.value("status", std::string()), std::string("ok"));
        QCOMPARE(reply["produtos"].size(), std::size_t(kProducts));
        QVERIFY(encode_body(reply).size() > MAX_FRAME_SIZE);
        QCOMPARE(client.transport().value_or(""), std::string("tcp"));
    }
};

PDV_TEST_MAIN(TestNetworkCatalogue)
#include "test_network_catalogue.moc"
