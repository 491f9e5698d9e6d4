// Peer process of the two-process discovery test: announces this station with a real
// ServerBeacon (default port, destinations and rhythm) sealed under the station key given as its
// argument, until it is killed or its time runs out.
#include "core/console.h"
#include "discovery/lan_discovery.h"
#include "discovery/server_beacon.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<pdv::ServerBeacon> beacon;
    try {
        if (argc < 2)
            throw std::runtime_error("uso: discovery_beacon_peer <chave>");
        pdv::ServerBeacon::Options options;
        const std::string key = argv[1];
        options.station_key = [key] { return key; };
        beacon = std::make_unique<pdv::ServerBeacon>(pdv::TCP_PORT_DEFAULT, options);
        beacon->start();
    } catch (const std::exception& e) {
        pdv::console_err(std::string("beacon: ") + e.what());
        return 2;
    }
    pdv::console_out("peer ready");
    QTimer::singleShot(60000, &app, &QCoreApplication::quit); // never outlives a stuck test
    const int rc = app.exec();
    beacon->stop();
    return rc;
}
