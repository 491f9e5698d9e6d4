// A small HTTP/1.1 server on 127.0.0.1, in a thread of its own, standing in for the web image
// search service and picture hosts in the stock tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSemaphore>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <mutex>

namespace pdv::test {

struct Request {
    QString target; // as sent, query included
    QString path;
    QUrlQuery query;
    QMap<QString, QString> headers; // lower-case names
};

struct Response {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int trickle_ms = 0; // > 0: one byte every trickle_ms
};

// A small HTTP/1.1 server on 127.0.0.1 in a thread of its own.
class HttpFixture : public QThread {
public:
    // Runs in the server thread, so it must be set before the first request arrives, and anything
    // it shares with the test needs its own protection. It is called after m has been released.
    std::function<Response(const Request&)> handler;
    // Guards seen, which the server thread appends to; hold it while reading the list from a test.
    std::mutex m;
    QList<Request> seen;
    quint16 port = 0;

    // Waits until run() has bound the server and stored the port, so base() is usable as soon as
    // the constructor returns.
    HttpFixture()
    {
        start();
        ready.acquire();
    }
    // Ends the event loop and waits for the thread, because run() uses members that are destroyed
    // after this body.
    ~HttpFixture() override
    {
        quit();
        wait();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

protected:
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system pick a free one, so several fixtures can exist side by side.
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // Collects the bytes of one connection, as a request may arrive in pieces. It is
                // freed when the socket disconnects.
                auto* buf = new QByteArray;
                QObject::connect(s, &QTcpSocket::disconnected, s, [s, buf] {
                    delete buf;
                    s->deleteLater();
                });
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                    *buf += s->readAll();
                    const qsizetype end = buf->indexOf("\r\n\r\n");
                    // Nothing is answered until the blank line ending the headers has arrived.
                    // Request bodies are not interpreted.
                    if (end < 0)
                        return;
                    const QList<QByteArray> lines = buf->left(end).split('\n');
                    buf->clear();
                    Request r;
                    // "GET /a?q=1 HTTP/1.1" splits into three parts, and the second, "/a?q=1",
                    // becomes the target. value() gives empty text for a malformed line instead of
                    // reading out of range.
                    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                    r.target = QString::fromLatin1(first.value(1));
                    const QUrl u(r.target);
                    r.path = u.path();
                    r.query = QUrlQuery(u.query(QUrl::FullyEncoded));
                    for (int i = 1; i < lines.size(); ++i) {
                        const qsizetype c = lines[i].indexOf(':');
                        if (c > 0)
                            r.headers[QString::fromLatin1(lines[i].left(c).trimmed().toLower())] =
                                QString::fromUtf8(lines[i].mid(c + 1).trimmed());
                    }
                    {
                        std::lock_guard<std::mutex> l(m);
                        seen << r;
                    }
                    const Response resp = handler(r);
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
                    for (const auto& [k, v] : resp.headers)
                        head += k + ": " + v + "\r\n";
                    // The full body length is announced even for a trickled answer, so a client
                    // can tell that bytes are still to come.
                    head += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
                    s->write(head);
                    if (resp.trickle_ms <= 0) {
                        s->write(resp.body);
                        s->disconnectFromHost();
                        return;
                    }
                    // The timer belongs to the socket and is deleted with it.
                    auto* t = new QTimer(s);
                    auto pos = std::make_shared<qsizetype>(0);
                    QObject::connect(t, &QTimer::timeout, s, [s, t, pos, body = resp.body] {
                        // Stops when the body is finished or the client has gone. With 3 bytes and
                        // 50 ms, the bytes are written at about 50, 100 and 150 ms, and the next
                        // tick closes the connection.
                        if (*pos >= body.size() || s->state() != QAbstractSocket::ConnectedState) {
                            t->stop();
                            s->disconnectFromHost();
                            return;
                        }
                        s->write(body.mid((*pos)++, 1));
                    });
                    t->start(resp.trickle_ms);
                });
            }
        });
        // Released only after the port is stored and the connection handler is in place, as the
        // constructor returns on this signal.
        ready.release();
        exec();
    }

private:
    QSemaphore ready;
};

} // namespace pdv::test
