// Administrator elevation at process start (Windows): ask in a native box, relaunch the program
// through the shell with the verb "runas" and the same arguments, or end when the user declines.
#pragma once

#include "platform/message_box.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pdv {

// What the elevation loop needs of the operating system.
class ElevationPlatform {
public:
    virtual ~ElevationPlatform() = default;
    // IsUserAnAdmin: true/false, or nothing when the check cannot be made.
    virtual std::optional<bool> is_user_an_admin() = 0;
    // ShellExecuteW(nullptr, "runas", file, parameters, directory, SW_SHOWNORMAL); the returned
    // value as an integer (> 32 means the elevated copy was started). May throw.
    virtual long long shell_execute_runas(const QString& file, const QString& parameters, const QString& directory) = 0;
    // The working directory of this process, which the elevated copy starts in.
    virtual QString current_directory() = 0;
    // Full path of the running executable.
    virtual QString executable_path() = 0;
    // The command-line arguments after the program's own name, in order.
    virtual QStringList arguments() = 0;
    virtual MessageBoxPort& message_box() = 0;
};

// Box caption and texts.
QString texto_aviso_admin(int tentativa);
QString titulo_aviso_admin();

// Shows the box for attempt `tentativa` (1 = first text, anything else = second text);
// true only when the answer is Yes.
bool mostrar_aviso_admin(MessageBoxPort& box, int tentativa);

// One argument quoted by the Windows command-line rules (CommandLineToArgvW reads it back whole).
QString quote_windows_argument(const QString& arg);
// The relaunch parameters: every argument quoted, separated by one space; empty without arguments.
QString montar_parametros_relancamento(const QStringList& args);

// The elevation loop on the given platform. Returns nothing when start-up may go on, else the
// exit code the process must end with (0 after a successful relaunch, 1 when declined).
std::optional<int> elevar_se_necessario(ElevationPlatform& platform);

// The real step: does nothing off Windows; on Windows runs the loop on the native platform.
std::optional<int> elevar_se_necessario();

} // namespace pdv
