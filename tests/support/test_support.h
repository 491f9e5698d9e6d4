// Test harness: each test process runs with its own temporary HOME and XDG folders,
// so databases, settings and discovery files never touch the user's.
#pragma once

#include <QApplication>
#include <QDir>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>

namespace pdv::test {

// The tables that hold a database's rows, by name: every table but SQLite's own and a search
// index's (a virtual table and the tables it keeps, which follow the rows they index).
inline constexpr const char* kDataTablesSql =
    "SELECT name FROM sqlite_master m WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND NOT EXISTS (SELECT 1 "
    "FROM sqlite_master v WHERE v.sql LIKE 'CREATE VIRTUAL%' AND m.name GLOB v.name || '*') ORDER BY name";

// Folder that holds everything the test process writes; valid for the process's life.
inline QString& sandbox_root()
{
    static QString root;
    return root;
}

// True inside a private network namespace: every interface is a loopback one. Tests that use
// the real station ports or broadcast for real run only there.
inline bool only_loopback()
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const auto& i : all)
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return !all.isEmpty();
}

// Ends a child process: politely first, then by force.
inline void stop_process(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

inline void prepare_sandbox()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (dir)
        return;
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pdv-test-XXXXXX");
    const QString base = dir->path();
    sandbox_root() = base;
    const char* vars[][2] = {{"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (auto& v : vars) {
        const QString p = base + "/" + v[1];
        QDir().mkpath(p);
        if (QString(v[0]) == "XDG_RUNTIME_DIR")
            QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(v[0], p.toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace pdv::test

#define PDV_TEST_MAIN(TestClass)                                                                                       \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        pdv::test::prepare_sandbox();                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setOrganizationName("Zelvorin Software");                                                        \
        QApplication::setApplicationName("Zelvorin PDV");                                                              \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
