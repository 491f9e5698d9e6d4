// Fixture for the request processor's own tests: a fresh shop database built by the real schema
// code, a loopback "terminal" connection registered with a broadcaster, and helpers to read
// tables and the console.
#pragma once

#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"
#include "platform/sockets.h"
#include "network/protocol.h"

#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QUuid>
#include <memory>
#include <stdexcept>
#include <string>

namespace pdv::test {

inline QString fresh_db_path(const char* tag)
{
    return QDir::temp().absoluteFilePath(
        QStringLiteral("pdv-%1-%2.db").arg(QString::fromLatin1(tag), QUuid::createUuid().toString(QUuid::Id128)));
}

class ShopDb {
public:
    explicit ShopDb(const char* tag)
        : path_(fresh_db_path(tag))
    {
        Database db(path_);
    }
    ~ShopDb()
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path_ + suffix);
    }
    std::string path() const { return path_.toStdString(); }
    Value scalar(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path());
        return c.scalar(sql, params);
    }
    void exec(const std::string& sql) const
    {
        Connection c(path());
        c.execute_script(sql);
        c.commit();
    }
    long long count(const std::string& table) const { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }

private:
    QString path_;
};

// Both ends of one loopback TCP connection: `server` is what a station server would register.
struct LoopbackLink {
    std::shared_ptr<Socket> server;
    std::shared_ptr<Socket> client;
};

inline LoopbackLink make_link(int small_buffers = 0)
{
    Socket listener = Socket::tcp();
    listener.bind("127.0.0.1", 0);
    listener.listen(4);
    listener.set_recv_timeout(std::chrono::milliseconds(3000));
    LoopbackLink l;
    l.client = std::make_shared<Socket>(Socket::tcp());
    if (small_buffers > 0) {
        ::setsockopt(
            static_cast<int>(l.client->native_handle()), SOL_SOCKET, SO_RCVBUF, &small_buffers, sizeof small_buffers);
    }
    l.client->connect("127.0.0.1", listener.local_address().port, std::chrono::milliseconds(3000));
    auto accepted = listener.accept();
    if (!accepted)
        throw std::runtime_error("accept timed out");
    l.server = std::make_shared<Socket>(std::move(*accepted));
    if (small_buffers > 0) {
        ::setsockopt(
            static_cast<int>(l.server->native_handle()), SOL_SOCKET, SO_SNDBUF, &small_buffers, sizeof small_buffers);
    }
    l.client->set_recv_timeout(std::chrono::milliseconds(3000));
    return l;
}

// The next frame on the terminal's side, or null when none arrives within `ms`.
inline Json next_frame(Socket& client, int ms)
{
    client.set_recv_timeout(std::chrono::milliseconds(ms));
    try {
        return recv_msg(client);
    } catch (...) {
        return Json();
    }
}

} // namespace pdv::test
