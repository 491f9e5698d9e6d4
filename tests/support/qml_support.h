// Helpers of the tests that drive the real QML: the QML and JavaScript warnings seen, and a
// station-mode controller whose beacon and scanner stay on loopback.
#pragma once

#include "discovery/client_scanner.h"
#include "discovery/server_beacon.h"
#include "platform/sockets.h"
#include "startup/boot_controller.h"

#include <QMessageLogContext>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QTest>
#include <QWindow>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace pdv::test {

namespace qml_detail {
struct WarningLog {
    std::mutex mutex;
    QStringList warnings;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};
inline WarningLog& warning_log()
{
    static WarningLog log;
    return log;
}
inline void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    const QString category = QString::fromLatin1(ctx.category ? ctx.category : "");
    const bool qml = category.startsWith("qml") || category.startsWith("js") || msg.contains(".qml")
                     || (ctx.file && QString::fromLatin1(ctx.file).endsWith(".qml"));
    WarningLog& log = warning_log();
    if (type != QtDebugMsg && type != QtInfoMsg && qml) {
        std::lock_guard<std::mutex> l(log.mutex);
        log.warnings << msg;
    }
    if (log.previous)
        log.previous(type, ctx, msg);
}
} // namespace qml_detail

// From now on, QML and JavaScript warnings (not debug or info lines) are kept; every message
// still reaches the handler before. Once only.
// Creates the QML file `path` in `engine`'s root context, shown in `window`; null (with the
// component's errors as a warning) when it does not load.
inline QObject* create_in_window(QQmlEngine& engine, QQuickWindow& window, const QString& path)
{
    QQmlComponent component(&engine, QUrl::fromLocalFile(path));
    if (component.isError()) {
        qWarning() << component.errors();
        return nullptr;
    }
    QObject* o = component.beginCreate(engine.rootContext());
    if (auto* item = qobject_cast<QQuickItem*>(o))
        item->setParentItem(window.contentItem());
    component.completeCreate();
    return o;
}

inline void install_qml_warning_capture()
{
    qml_detail::WarningLog& log = qml_detail::warning_log();
    if (log.installed)
        return;
    log.installed = true;
    log.previous = qInstallMessageHandler(qml_detail::capture);
}
inline void remove_qml_warning_capture()
{
    qml_detail::WarningLog& log = qml_detail::warning_log();
    if (!log.installed)
        return;
    qInstallMessageHandler(log.previous);
    log.installed = false;
}
inline QStringList qml_warnings()
{
    qml_detail::WarningLog& log = qml_detail::warning_log();
    std::lock_guard<std::mutex> l(log.mutex);
    return log.warnings;
}
inline void clear_qml_warnings()
{
    qml_detail::WarningLog& log = qml_detail::warning_log();
    std::lock_guard<std::mutex> l(log.mutex);
    log.warnings.clear();
}

// Keys as a person presses them, each given a moment to be handled.
inline void press_key(QWindow* window, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::keyClick(window, k, m, 10);
    QTest::qWait(20);
}
inline void type_text(QWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1(), Qt::NoModifier, 5);
    QTest::qWait(20);
}

// Station mode on loopback only: the beacon announces to a closed port of this machine and the
// scanner looks at 127.0.0.1, quickly, so a test sends nothing off it.
inline std::unique_ptr<BootController> loopback_boot()
{
    return std::make_unique<BootController>(
        [](int tcp_port) {
            ServerBeacon::Options o;
            o.interval = std::chrono::milliseconds(500);
            o.destinations = [] { return std::vector<SocketAddress>{{"127.0.0.1", 9}}; };
            return std::make_unique<ServerBeacon>(tcp_port, o);
        },
        [] {
            ClientScanner::Options o;
            o.beacon_bind_host = "127.0.0.1";
            o.beacon_port = 0;
            o.local_ip = [] { return QStringLiteral("127.0.0.1"); };
            o.beacon_listen = std::chrono::milliseconds(100);
            o.beacon_receive_timeout = std::chrono::milliseconds(50);
            o.probe_timeout = std::chrono::milliseconds(20);
            o.retry_pause = std::chrono::milliseconds(500);
            return std::make_unique<ClientScanner>(o);
        });
}

} // namespace pdv::test
