/*
 * Finds the folder that resources are loaded from, registers two font files below it, and builds
 * console lines about privileges, platform and local address. Problems with a font, the
 * administrator check or the address probe end up as text, not as exceptions. The builders of the
 * status lines take the check or the system names as arguments, and _log_status_admin supplies the
 * real ones for the platform.
 */
#include "core/resources.h"

#include "core/console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHostAddress>
#include <QSysInfo>
#include <QUdpSocket>
#include <exception>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shlobj.h>
#else
#include <sys/utsname.h>
#endif

namespace pdv {

// applicationDirPath() needs an application object. Before one exists, Linux is asked through
// /proc/self/exe, and the working directory is the last resort.
QString _get_resource_base_path()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    if (exe.exists())
        return QFileInfo(exe.symLinkTarget()).absolutePath();
#endif
    return QDir::currentPath();
}

void _registrar_fontes_aplicacao()
{
    _registrar_fontes_aplicacao(_get_resource_base_path());
}

void _registrar_fontes_aplicacao(const QString& base)
{
    for (const QString& nome : {QStringLiteral("Roboto.ttf"), QStringLiteral("RobotoMono.ttf")}) {
        const QString caminho = QDir::toNativeSeparators(base + "/ui/fonts/" + nome);
        // A missing or unusable file is reported and skipped, so the other font is still tried.
        if (!QFileInfo::exists(caminho)) {
            console_out(QStringLiteral("[FONTE] ⚠️ Arquivo nao encontrado: ") + caminho);
            continue;
        }
        // QFontDatabase needs a QGuiApplication to exist by now.
        const int id = QFontDatabase::addApplicationFont(caminho);
        if (id == -1) {
            console_out(QStringLiteral("[FONTE] ⚠️ Falha ao registrar: ") + caminho);
            continue;
        }
        const QStringList familias = QFontDatabase::applicationFontFamilies(id);
        if (!familias.isEmpty())
            console_out(QStringLiteral("[FONTE] ✅ ") + nome + QStringLiteral(" registrada como '") + familias.first()
                        + QStringLiteral("'"));
    }
}

QString linha_status_admin_windows(const std::function<bool()>& is_user_an_admin)
{
    try {
        if (is_user_an_admin())
            return QStringLiteral("[SISTEMA] ✅ Modo Administrador: SIM — firewall e rede podem ser configurados.");
        return QStringLiteral("[SISTEMA] ⚠️ Modo Administrador: NÃO — regras de firewall podem falhar.");
    } catch (const std::exception& e) {
        return QStringLiteral("[SISTEMA] ⚠️ Não foi possível verificar modo Administrador: ")
               + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("[SISTEMA] ⚠️ Não foi possível verificar modo Administrador: erro desconhecido");
    }
}

QString linha_status_plataforma(const QString& sistema, const QString& versao)
{
    return QStringLiteral("[SISTEMA] Plataforma: ") + sistema + QStringLiteral(" ") + versao
           + QStringLiteral(" — elevação não aplicável.");
}

void _log_status_admin()
{
#ifdef Q_OS_WIN
    console_out(linha_status_admin_windows([] { return IsUserAnAdmin() != FALSE; }));
#else
    QString sistema = QSysInfo::kernelType();
    QString versao = QSysInfo::kernelVersion();
    struct utsname u { };
    // uname replaces both values together and only on success; otherwise those from QSysInfo
    // stand.
    if (uname(&u) == 0) {
        sistema = QString::fromLocal8Bit(u.sysname);
        versao = QString::fromLocal8Bit(u.release);
    }
    console_out(linha_status_plataforma(sistema, versao));
#endif
}

QString _get_local_ip_log(const QString& alvo)
{
    const QString desconhecido = QStringLiteral("desconhecido");
    try {
        const QHostAddress destino(alvo);
        // QHostAddress does not resolve names, so a host name comes out null and is refused here,
        // as is an IPv6 address.
        if (destino.isNull() || destino.protocol() != QAbstractSocket::IPv4Protocol)
            return desconhecido;
        QUdpSocket socket;
        // Connecting a datagram socket makes the system pick a route and bind the matching local
        // address, which is read below.
        socket.connectToHost(destino, 80);
        QString resultado = desconhecido;
        if (socket.waitForConnected(1000)) {
            bool ok = false;
            const quint32 ip = socket.localAddress().toIPv4Address(&ok);
            if (ok && ip != 0)
                resultado = QHostAddress(ip).toString();
        }
        socket.close();
        return resultado;
    } catch (...) {
        return desconhecido;
    }
}

} // namespace pdv
