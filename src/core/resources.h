// Start-up helpers: the resource folder beside the executable, the interface fonts, the
// administrator status line and the local address shown in the console.
#pragma once

#include <QString>
#include <functional>

namespace pdv {

// Public address the local-address probe connects a datagram socket to (nothing is sent).
inline constexpr const char* kAlvoSondagemIp = "8.8.8.8";

// Folder of the running executable, whatever the working directory.
QString _get_resource_base_path();

// Registers ui/fonts/Roboto.ttf and ui/fonts/RobotoMono.ttf below `base` (the resource folder by
// default) with the application font database, writing one console line per file.
void _registrar_fontes_aplicacao();
void _registrar_fontes_aplicacao(const QString& base);

// Writes the administrator status line ("[SISTEMA] ...").
void _log_status_admin();

// Windows status line for the answer of an administrator check; the check may throw, which
// gives the "could not verify" line.
QString linha_status_admin_windows(const std::function<bool()>& is_user_an_admin);
// Status line on systems without elevation: names the system and its release.
QString linha_status_plataforma(const QString& sistema, const QString& versao);

// Local IPv4 address chosen by the routing table towards `alvo` (port 80); "desconhecido" on any
// failure.
QString _get_local_ip_log(const QString& alvo = QString::fromLatin1(kAlvoSondagemIp));

} // namespace pdv
