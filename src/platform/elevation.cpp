/*
 * Obtains administrator rights before start-up goes on, or tells the caller which exit code to end
 * with. The loop reaches the system only through ElevationPlatform, so the same decisions run on
 * Windows or on a substitute. It checks the rights, asks the user, rebuilds the command line with
 * each argument quoted, and starts an elevated copy. The native implementation exists only under
 * Q_OS_WIN; elsewhere the overload without parameters lets start-up continue.
 */
#include "platform/elevation.h"

#include <QDir>
#include <exception>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace pdv {

QString titulo_aviso_admin()
{
    return QStringLiteral("Permissão de Administrador Necessária");
}

QString texto_aviso_admin(int tentativa)
{
    if (tentativa == 1) {
        return QStringLiteral("O Zelvorin PDV precisa de permissão de Administrador para funcionar.\n"
                              "\n"
                              "Sem essa permissão:\n"
                              "  \u2022 O firewall não será configurado\n"
                              "  \u2022 Terminais na rede não conseguirão se conectar\n"
                              "\n"
                              "Clique em 'Sim' para conceder permissão agora.");
    }
    return QStringLiteral("Permissão de Administrador negada.\n"
                          "\n"
                          "O programa não pode funcionar corretamente sem essa permissão.\n"
                          "\n"
                          "Clique em 'Sim' para tentar novamente ou 'Não' para fechar.");
}

bool mostrar_aviso_admin(MessageBoxPort& box, int tentativa)
{
    // A box that throws counts as a refusal, so the elevation loop ends with 1 instead of asking
    // forever without a visible question.
    try {
        return box.mostrar(texto_aviso_admin(tentativa), titulo_aviso_admin(), MB_FLAGS_AVISO_ADMIN) == MB_RESULT_YES;
    } catch (...) {
        return false;
    }
}

// Backslashes are counted and held back, because their meaning depends on what follows them. An
// empty argument becomes a pair of quotes, so it keeps its place in the list.
QString quote_windows_argument(const QString& arg)
{
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote are doubled and the quote itself is escaped.
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            // One backslash before a quote comes out as 1 * 2 + 1 = 3 backslashes and then the
            // quote, which reads back as the original two characters.
            out += c;
        } else {
            // Backslashes before any other character are literal and stay single, so C:\x is not
            // changed inside the quotes.
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    // Trailing backslashes precede the closing quote: double them.
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QString montar_parametros_relancamento(const QStringList& args)
{
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString& a : args)
        quoted << quote_windows_argument(a);
    return quoted.join(QLatin1Char(' '));
}

std::optional<int> elevar_se_necessario(ElevationPlatform& platform)
{
    std::optional<bool> admin;
    try {
        admin = platform.is_user_an_admin();
    } catch (...) {
        admin.reset();
    }
    // Only a definite "no" starts the loop. When the check throws or gives no answer, start-up
    // goes on without asking.
    if (!admin || *admin)
        return std::nullopt;

    int tentativa = 0;
    // There is no limit on attempts: the loop ends when the user declines or when an elevated copy
    // starts.
    for (;;) {
        ++tentativa;
        if (!mostrar_aviso_admin(platform.message_box(), tentativa == 1 ? 1 : 2))
            return 1;
        try {
            const QString params = montar_parametros_relancamento(platform.arguments());
            const long long r =
                platform.shell_execute_runas(platform.executable_path(), params, platform.current_directory());
            // ShellExecuteW reports success with a value above 32; a smaller one, such as 5 for
            // access denied, leads to the next question with the second text. Returning 0 makes
            // this copy end, so that only the elevated one stays.
            if (r > 32)
                return 0;
        } catch (...) {
            // The relaunch failed: ask again.
        }
    }
}

#ifdef Q_OS_WIN
namespace {

class WindowsElevationPlatform : public ElevationPlatform {
public:
    std::optional<bool> is_user_an_admin() override
    {
        HMODULE shell = ::LoadLibraryW(L"shell32.dll");
        if (!shell)
            return std::nullopt;
        using Fn = BOOL(WINAPI*)();
        // The function is looked up at run time, so a system that lacks it gives "no answer" and
        // not a program that fails to load.
        auto fn = reinterpret_cast<Fn>(::GetProcAddress(shell, "IsUserAnAdmin"));
        if (!fn)
            return std::nullopt;
        return fn() != 0;
    }

    long long shell_execute_runas(const QString& file, const QString& parameters, const QString& directory) override
    {
        // These named strings must outlive the call below, which receives pointers into them.
        const std::wstring f = file.toStdWString();
        const std::wstring p = parameters.toStdWString();
        const std::wstring d = QDir::toNativeSeparators(directory).toStdWString();
        HINSTANCE h = ::ShellExecuteW(nullptr, L"runas", f.c_str(), p.empty() ? nullptr : p.c_str(),
            d.empty() ? nullptr : d.c_str(), SW_SHOWNORMAL);
        // The HINSTANCE is not a real module handle here, only a number to compare with 32.
        return static_cast<long long>(reinterpret_cast<INT_PTR>(h));
    }

    QString current_directory() override { return QDir::currentPath(); }

    QString executable_path() override
    {
        std::wstring buf(32768, L'\0');
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        // The returned length leaves out the terminator, so this cuts the unused zeros; a failed
        // call returns 0 and gives an empty path.
        buf.resize(n);
        return QString::fromStdWString(buf);
    }

    QStringList arguments() override
    {
        QStringList out;
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
        // Without a parsed command line the list is empty, and the elevated copy would start
        // without arguments.
        if (!argv)
            return out;
        // Index 0 is the program's own name, which the relaunch passes separately as the file.
        for (int i = 1; i < argc; ++i)
            out << QString::fromWCharArray(argv[i]);
        ::LocalFree(argv);
        return out;
    }

    MessageBoxPort& message_box() override { return box_; }

private:
    NativeMessageBox box_;
};

} // namespace
#endif

std::optional<int> elevar_se_necessario()
{
#ifdef Q_OS_WIN
    WindowsElevationPlatform platform;
    return elevar_se_necessario(platform);
#else
    return std::nullopt;
#endif
}

} // namespace pdv
