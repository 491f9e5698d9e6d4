// Station mode behind `conBoot`: keeps the chosen role ("PRINCIPAL" / "TERMINAL") in the main
// settings store (readable by its owner only), makes the principal station's key, starts its
// discovery beacon and owns the terminal's scanner.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>

namespace pdv {

class ClientScanner;
class ServerBeacon;

class BootController : public QObject {
    Q_OBJECT
public:
    // Builds the beacon for a TCP port (tests point it at loopback); the default is the real one.
    using BeaconFactory = std::function<std::unique_ptr<ServerBeacon>(int tcp_port)>;
    // Builds the scanner; the default is the real one.
    using ScannerFactory = std::function<std::unique_ptr<ClientScanner>()>;

    BootController();
    BootController(BeaconFactory beacon_factory, ScannerFactory scanner_factory);
    ~BootController() override;

    // Starts the network service of the stored mode: in mode "PRINCIPAL" the shop's key (made
    // when there is none, or only the old shared value) and the beacon.
    void iniciar_servicos();

    ClientScanner* scanner() const { return _scanner.get(); }
    ServerBeacon* beacon() const { return _beacon.get(); }

public slots:
    QString get_modo();
    QString get_ip_local();
    void set_modo_principal();
    void set_modo_terminal();
    void resetar_modo();

signals:
    void modoAlterado(const QString& modo);

private:
    void _escolher(const QString& modo);

    void gravar();
    std::unique_ptr<QSettings> _settings;
    BeaconFactory _beacon_factory;
    std::unique_ptr<ServerBeacon> _beacon;
    std::unique_ptr<ClientScanner> _scanner;
};

} // namespace pdv
