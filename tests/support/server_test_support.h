// Fixtures for the station server tests: a shop database built by the real schema code, a server
// on 127.0.0.1 with ephemeral ports, and small TCP / UDP terminals speaking the protocol.
#pragma once

#include "core/json.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "platform/sockets.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "support/station_tls_support.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pdv::test {

inline constexpr const char* kTestToken = "tok-test-0123456789";
using namespace std::chrono_literals;

// A temporary shop database with the full schema.
class ShopDb {
public:
    ShopDb()
        : dir_(QDir::tempPath() + "/pdv-srv-XXXXXX")
    {
        path_ = (dir_.path() + "/loja.db").toStdString();
        Database db(QString::fromStdString(path_));
    }
    const std::string& path() const { return path_; }

    long long add_user(const std::string& usuario, const std::string& senha, const std::string& nome,
        const std::string& funcao = "OPERADOR", const Value& acessos = Value("PDV"), int ativo = 1)
    {
        Connection c(path_);
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, ?)",
            {nome, usuario, hash_senha(QString::fromStdString(senha)).toStdString(), funcao, acessos, ativo});
        c.commit();
        return c.last_insert_id();
    }
    void add_products(int count, int name_length)
    {
        Connection c(path_);
        for (int i = 0; i < count; ++i)
            c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES (?, ?, ?, ?)",
                {std::string(static_cast<size_t>(name_length), 'a' + (i % 26)) + std::to_string(i),
                    "789" + std::to_string(100000 + i), 9.5, 10});
        c.commit();
    }
    long long count(const std::string& table)
    {
        Connection c(path_);
        return c.scalar("SELECT COUNT(*) FROM " + table).as_int();
    }

private:
    QTemporaryDir dir_;
    std::string path_;
};

inline NetworkServerOptions loopback_options()
{
    NetworkServerOptions o;
    o.bind_host = "127.0.0.1";
    o.udp_port = 0;
    o.token = kTestToken;
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.udp_poll = 200ms;
    return o;
}

// A terminal over TCP, inside TLS with the station key `key` (none: the bare TCP connection,
// for tests of what the server does with a peer that speaks no TLS), from the loopback address
// `from` (another 127.x address stands for another computer).
class TcpTerminal {
public:
    explicit TcpTerminal(std::uint16_t port, std::chrono::milliseconds timeout = 5000ms,
        std::optional<std::string> key = std::string(kTestToken), const std::string& from = "127.0.0.1")
    {
        sock = Socket::tcp();
        if (from != "127.0.0.1")
            sock.bind(from, 0);
        sock.connect("127.0.0.1", port, timeout);
        port_ = port;
        sock.set_recv_timeout(timeout);
        sock.set_send_timeout(timeout);
        if (key)
            start_station_tls_client(sock, *key, timeout);
    }
    void send(const Json& msg) { send_msg(sock, msg); }
    void send_raw(const std::string& bytes) { sock.send_all(bytes); }
    Json recv() { return recv_msg(sock); }
    // Handshake with the right token; true when accepted. Like a real terminal it presents the
    // secret the server gave its id before (`prove` false: it presents none, as another computer
    // using the id would).
    bool handshake(const std::string& terminal_id, const std::string& token = kTestToken, bool prove = true)
    {
        const std::string key = std::to_string(port_) + "|" + terminal_id;
        std::string known;
        {
            std::lock_guard<std::mutex> g(secrets_mutex());
            known = known_secrets()[key];
        }
        send(make_tcp_handshake(token, terminal_id, prove ? known : std::string()));
        last_handshake_reply = recv();
        if (auto it = last_handshake_reply.find(kTerminalSecretKey);
            it != last_handshake_reply.end() && it->is_string()) {
            std::lock_guard<std::mutex> g(secrets_mutex());
            known_secrets()[key] = it->get<std::string>();
        }
        return last_handshake_reply.value("status", std::string()) == "ok";
    }
    static std::map<std::string, std::string>& known_secrets()
    {
        static std::map<std::string, std::string> secrets; // "port|terminal id" -> secret
        return secrets;
    }
    static std::mutex& secrets_mutex()
    {
        static std::mutex m;
        return m;
    }
    // Sends a request and returns the reply with its id (events in between are skipped).
    Json request(const std::string& action, const Json& payload = Json::object())
    {
        const std::string id = new_request_id();
        send(make_request(id, action, "ignored", payload));
        for (;;) {
            Json m = recv();
            if (m.contains("id") && m["id"] == id)
                return m;
        }
    }
    Json login(const std::string& usuario, const std::string& senha)
    {
        return request("LOGIN", Json{{"usuario", usuario}, {"senha", senha}, {"funcao", ""}});
    }
    // True when the server ends the connection within the socket's receive time-out.
    bool closed_by_server()
    {
        char buf[4096];
        try {
            for (;;) {
                std::optional<std::size_t> n = sock.recv_some(buf, sizeof buf);
                if (!n)
                    return false; // time-out: still open
                if (*n == 0)
                    return true;
            }
        } catch (const SocketError&) {
            return true; // reset
        }
    }

    Socket sock;
    Json last_handshake_reply;

private:
    std::uint16_t port_ = 0;
};

// A terminal over UDP, bound to `host` on an ephemeral port; its datagrams are sealed under
// `station_key` (the test's key unless told otherwise).
class UdpTerminal {
public:
    explicit UdpTerminal(const std::string& host = "127.0.0.1", const std::string& station_key = kTestToken)
        : key(derive_station_key(station_key, kDatagramPurpose))
        , token(station_key)
    {
        sock = Socket::udp();
        sock.bind(host, 0);
        sock.set_recv_timeout(3000ms);
        local = sock.local_address();
    }
    // The bytes of a sealed datagram holding `msg`.
    std::string seal(const Json& msg) const { return seal_message(key, msg); }
    // Sends `msg` sealed and keeps the bytes in last_sent (to replay them).
    void send(std::uint16_t port, const Json& msg)
    {
        last_sent = seal(msg);
        send_raw(port, last_sent);
    }
    void send_raw(std::uint16_t port, const std::string& bytes)
    {
        sock.send_to(bytes, SocketAddress{"127.0.0.1", port});
    }
    // Next datagram that opens under the key, as JSON, or none after the time-out.
    std::optional<Json> recv()
    {
        std::string buf(UDP_BUFFER_SIZE, '\0');
        for (;;) {
            SocketAddress from;
            std::optional<std::size_t> n = sock.recv_from(buf.data(), buf.size(), &from);
            if (!n || *n == 0)
                return std::nullopt;
            OpenedUdp opened = open_udp(key, window, std::string_view(buf.data(), *n));
            if (!opened.payload) {
                ++unopened;
                continue;
            }
            return decode_value(*opened.payload);
        }
    }
    // Like a real terminal, carries the binding's secret once a sign-in gave it (`prove` false: a
    // datagram another key holder forged with this source address).
    std::optional<Json> request(std::uint16_t port, const std::string& action, const std::string& terminal_id,
        const Json& payload = Json::object(), bool broadcast = false, bool prove = true)
    {
        const std::string id = new_request_id();
        Json req = make_request(id, action, terminal_id, payload, broadcast);
        if (prove && !secret.empty())
            req[kUdpSecretKey] = secret;
        send(port, req);
        std::optional<Json> m = recv_reply(id);
        if (m && m->contains(kUdpSecretKey) && (*m)[kUdpSecretKey].is_string())
            secret = (*m)[kUdpSecretKey].get<std::string>();
        return m;
    }
    // The reply to request `id`, passing over replies to earlier requests still on their way;
    // none after the time-out.
    std::optional<Json> recv_reply(const std::string& id)
    {
        std::optional<Json> m = recv();
        while (m && !(m->contains("id") && (*m)["id"] == id))
            m = recv();
        return m;
    }
    // Like a real terminal it presents the secret the server gave its id before (`prove` false:
    // none, as another computer using the id would).
    bool handshake(
        std::uint16_t port, const std::string& terminal_id, const std::string& modo = "unicast", bool prove = true)
    {
        const std::string id = new_request_id();
        const std::string key = "udp " + std::to_string(port) + "|" + terminal_id;
        std::string known;
        {
            std::lock_guard<std::mutex> g(TcpTerminal::secrets_mutex());
            known = TcpTerminal::known_secrets()[key];
        }
        send(port, make_udp_handshake(id, token, terminal_id, modo, prove ? known : std::string()));
        std::optional<Json> r = recv_reply(id);
        last_handshake_reply = r.value_or(Json());
        if (r && r->contains(kTerminalSecretKey) && (*r)[kTerminalSecretKey].is_string()) {
            std::lock_guard<std::mutex> g(TcpTerminal::secrets_mutex());
            TcpTerminal::known_secrets()[key] = (*r)[kTerminalSecretKey].get<std::string>();
        }
        return r && (*r)["id"] == id && (*r)["status"] == "ok";
    }
    Json last_handshake_reply;

    Socket sock;
    SocketAddress local;
    KeyBytes key;
    std::string token; // the handshake's token: the same station key
    ReplayWindow window{kDatagramWindow};
    std::string secret; // the binding's, from its sign-in
    std::string last_sent;
    int unopened = 0; // datagrams received that did not open under the key
};

// A shop database, a session registry without its clean-up thread, and a server started on
// demand; open() in a test's init(), close() in its cleanup().
struct StationFixture {
    std::unique_ptr<ShopDb> db;
    std::unique_ptr<SessionManager> sm;
    std::unique_ptr<NetworkServer> server;

    void open()
    {
        db = std::make_unique<ShopDb>();
        SessionManager::Options o;
        o.start_cleanup_thread = false;
        sm = std::make_unique<SessionManager>(o);
        sm->set_local_terminal_id("PC-PRINCIPAL");
    }
    void close()
    {
        server.reset();
        sm.reset();
        db.reset();
    }
    void start_server(NetworkServerOptions o)
    {
        server.reset();
        server = std::make_unique<NetworkServer>(db->path(), 0, sm.get(), std::move(o));
        server->start();
    }
    // A terminal signed in over TCP; null when the handshake or the sign-in failed.
    std::unique_ptr<TcpTerminal> signed_in(const std::string& tid, const std::string& usuario = "admin",
        const std::string& senha = "adm123", const std::string& from = "127.0.0.1")
    {
        auto t = std::make_unique<TcpTerminal>(server->port(), 5000ms, std::string(kTestToken), from);
        if (!t->handshake(tid) || t->login(usuario, senha)["status"] != Json("ok"))
            return nullptr;
        return t;
    }
};

// A signed-in terminal's read answers at once (within 3 s even on a loaded machine; a peer that
// held the server would delay it by far more).
inline bool served_quickly(TcpTerminal& t)
{
    const auto start = std::chrono::steady_clock::now();
    const Json r = t.request("GET_CLIENTS");
    return r.value("status", std::string()) == "ok" && std::chrono::steady_clock::now() - start < 3s;
}

} // namespace pdv::test
