/*
 * Reads and changes the station's stored role and runs the network services that belong to it.
 * Both role slots go through _escolher, which stores the role, flushes it, starts its service and
 * emits modoAlterado; resetar_modo leads back to no role. iniciar_servicos takes the role from the
 * store, not from an argument, so the role must be written before it runs.
 */
#include "startup/boot_controller.h"

#include <QDir>
#include <stdexcept>

#include "core/console.h"
#include "core/guard.h"
#include "core/settings.h"
#include "discovery/client_scanner.h"
#include "discovery/lan_discovery.h"
#include "discovery/server_beacon.h"
#include "network/protocol.h"

namespace pdv {
namespace {

// LoginController reads the same key by its own literal, so the two must stay equal.
const QString kChave = QStringLiteral("modo_operacao");

} // namespace

BootController::BootController()
    : BootController(
        [](int port) { return std::make_unique<ServerBeacon>(port); }, [] { return std::make_unique<ClientScanner>(); })
{
}

BootController::BootController(BeaconFactory beacon_factory, ScannerFactory scanner_factory)
    : QObject(nullptr)
    , _settings(open_main_settings())
    , _beacon_factory(std::move(beacon_factory))
    , _scanner(scanner_factory())
{
    // The store holds the station key: the owner's only, whatever an older version left.
    restrict_settings_to_owner(*_settings);
}

BootController::~BootController()
{
    if (_beacon)
        _beacon->stop();
}

QString BootController::get_modo()
{
    QString modo = QStringLiteral("NAO_DEFINIDO");
    guarded("[BOOT] Erro ao ler o modo: ", [&] {
        // A missing key leaves NAO_DEFINIDO, which matches neither role in iniciar_servicos, so no
        // service starts.
        const QVariant v = _settings->value(kChave);
        if (v.isValid())
            modo = v.toString();
    });
    return modo;
}

QString BootController::get_ip_local()
{
    return get_local_ip();
}

void BootController::iniciar_servicos()
{
    const QString modo = get_modo();
    if (modo == QStringLiteral("PRINCIPAL")) {
        // A repeated call keeps the running beacon instead of building a second one for port 5005.
        if (_beacon)
            return;
        guarded("[BOOT] Erro ao criar a chave da loja: ", [] {
            if (ensure_station_key())
                console_out(
                    "🔑 [BOOT] Chave da loja criada. Os terminais a pedem uma vez (Configurações > Chave da loja).");
        });
        auto beacon = _beacon_factory(5005);
        beacon->start();
        // Kept only once start() has returned: if it throws, _beacon stays null and a later call
        // can try again.
        _beacon = std::move(beacon);
        console_out("📡 [BOOT] Rodando como PRINCIPAL. Farol ativado na rede.");
    } else if (modo == QStringLiteral("TERMINAL")) {
        console_out("💻 [BOOT] Rodando como TERMINAL. Preparado para buscar servidor.");
    }
}

// Writes the store; one the system could not write is a failure of the step, not a success.
void BootController::gravar()
{
    // setValue and remove may only change the cached values; status() can report a failed write
    // once sync() has tried it.
    _settings->sync();
    if (_settings->status() != QSettings::NoError)
        throw std::runtime_error("não foi possível gravar as configurações em "
                                 + QDir::toNativeSeparators(_settings->fileName()).toStdString());
}

void BootController::_escolher(const QString& modo)
{
    guarded("[BOOT] Erro ao definir o modo: ", [&] {
        _settings->setValue(kChave, modo);
        // A failed write throws here, which skips the service start and the signal, so listeners
        // never hear of a role that was not saved.
        gravar();
        iniciar_servicos();
        emit modoAlterado(modo);
    });
}

void BootController::set_modo_principal()
{
    _escolher(QStringLiteral("PRINCIPAL"));
}

void BootController::set_modo_terminal()
{
    _escolher(QStringLiteral("TERMINAL"));
}

void BootController::resetar_modo()
{
    guarded("[BOOT] Erro ao reverter o modo: ", [&] {
        _settings->remove(kChave);
        gravar();
        if (_beacon) {
            _beacon->stop();
            // A stopped beacon left here would make iniciar_servicos return early when PRINCIPAL
            // is chosen again.
            _beacon.reset();
        }
        // Stopped but not destroyed, so pointers handed out by scanner() stay valid.
        _scanner->stop();
        console_out("🔄 [BOOT] Escolha revertida. Retornando ao menu inicial.");
        emit modoAlterado(QStringLiteral("NAO_DEFINIDO"));
    });
}

} // namespace pdv
