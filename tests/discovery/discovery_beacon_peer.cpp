// Peer process of the two-process discovery test: announces this station with a real
// ServerBeacon (default port, destinations and rhythm) until it is killed or its time runs out.
#include "core/console.h"
#include "discovery/server_beacon.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<pdv::ServerBeacon> beacon;
    try {
        beacon = std::make_unique<pdv::ServerBeacon>();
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
