// Shared pieces of the end-to-end tests: a fixture shop database with users, loopback options
// (with one shop key) for terminals and for the principal station, and a blocking request helper.
#pragma once

#include "core/json.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"
#include "network/network_server.h"

#include <QDir>
#include <QString>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace pdv::test {

struct FixtureUser {
    const char* nome;
    const char* usuario;
    const char* senha;
    const char* funcao;
};

inline constexpr FixtureUser kUsers[] = {
    {"Ana Lima", "ana", "senha-ana", "ADMIN"},
    {"Bia Souza", "bia", "senha-bia", "OPERADOR"},
    {"Caio Reis", "caio", "senha-caio", "OPERADOR"},
    {"Davi Rocha", "davi", "senha-davi", "GERENTE"},
};

// The shop's key of every loopback station and terminal below (and of pdv_e2e_principal).
inline constexpr const char* kTestStationKey = "TEST-K3Y0-E2E0-LOOP-BACK";

// A shop database built by the real schema code, with the fixture users.
inline std::string make_fixture_db(const QString& path)
{
    QFile::remove(path);
    {
        Database db(path);
    }
    Connection conn(path.toStdString());
    for (const auto& u : kUsers) {
        conn.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, 1)",
            {u.nome, u.usuario, hash_senha(u.senha).toStdString(), u.funcao, "*"});
    }
    conn.commit();
    conn.close();
    return path.toStdString();
}

inline NetworkServerOptions loopback_server_options(std::uint16_t udp_port = 0)
{
    NetworkServerOptions o;
    o.bind_host = "127.0.0.1";
    o.udp_port = udp_port;
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.token = std::string(kTestStationKey);
    return o;
}

inline NetworkClientOptions loopback_client_options(std::uint16_t udp_port)
{
    using namespace std::chrono_literals;
    NetworkClientOptions o;
    o.udp_port = udp_port;
    o.udp_bind_host = "127.0.0.1";
    o.connect_timeout = 2000ms; // a loaded or instrumented build may take a second over TLS
    o.udp_handshake_timeout = 400ms;
    o.udp_ack_timeout = 500ms;
    o.udp_reader_poll = 100ms;
    o.sock_lock_timeout = 1000ms;
    o.retry_interval = 200ms;
    o.heartbeat_interval = 200ms;
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
    o.token = kTestStationKey;
    return o;
}

// Sends and waits for the one reply; {"status": "timeout"} when none comes in time.
inline Json request_sync(NetworkClient& c, const std::string& action, const Json& payload,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(8000), std::string* id_out = nullptr)
{
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::atomic<bool>>(false);
    const std::string id = c.send_request(action, payload, [promise, once](const Json& r) {
        if (!once->exchange(true))
            promise->set_value(r);
    });
    if (id_out)
        *id_out = id;
    if (future.wait_for(timeout) != std::future_status::ready)
        return Json{{"status", "timeout"}};
    return future.get();
}

inline Json login_payload(const FixtureUser& u)
{
    return Json{{"usuario", u.usuario}, {"senha", u.senha}, {"funcao", "OPERADOR"}};
}

// A port on 127.0.0.1 on which nothing listens (connections to it are refused).
inline std::uint16_t closed_tcp_port()
{
    Socket s = Socket::tcp();
    s.bind("127.0.0.1", 0);
    const auto port = s.local_address().port;
    s.close();
    return port;
}

} // namespace pdv::test
