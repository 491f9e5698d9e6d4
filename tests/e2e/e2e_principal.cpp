// A principal station in a process of its own, for tests that kill it: the station server, its
// request processor and the session registry on the database file given, bound to 127.0.0.1.
// Usage: pdv_e2e_principal DB_PATH TCP_PORT UDP_PORT (0: any free port). Prints
// "PRONTO <tcp> <udp>" once both ports are bound, then serves until it is killed.
#include "core/console.h"
#include "network/network_server.h"
#include "network/session_manager.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 4) {
        pdv::console_err("uso: pdv_e2e_principal DB TCP_PORT UDP_PORT");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Zelvorin Software");
    QCoreApplication::setApplicationName("Zelvorin PDV");

    pdv::SessionManager sessions;
    pdv::NetworkServerOptions options;
    options.bind_host = "127.0.0.1";
    options.udp_port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    options.local_ip = [] { return std::string("127.0.0.1"); };
    options.token = std::string("TEST-K3Y0-E2E0-LOOP-BACK"); // kTestStationKey of support/e2e_support.h
    pdv::NetworkServer server(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), &sessions, options);
    server.start();
    pdv::console_out("PRONTO " + std::to_string(server.port()) + " " + std::to_string(server.udp_port()));
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
