// Pieces shared by the benchmarks that drive the principal station through station clients: a
// station file with one operator per terminal, products and an open till; a sale as the counter
// sends it; one request waited for; and the first failure of a run, for its report.
#pragma once

#include "core/json.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

constexpr int kStationProducts = 50;

// A fresh station file at `path`: operators "op0".."op<terminals-1>" (password "senha-op<n>"),
// kStationProducts products in stock and an open till.
inline std::string make_station_db(const QString& path, int terminals)
{
    QFile::remove(path);
    {
        pdv::Database db(path);
    }
    pdv::Connection conn(path.toStdString());
    for (int t = 0; t < terminals; ++t) {
        const std::string u = "op" + std::to_string(t);
        conn.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, "
                     "'OPERADOR', '*', 1)",
            {"Operador " + std::to_string(t), u, pdv::hash_senha(QString::fromStdString("senha-" + u)).toStdString()});
    }
    for (int p = 1; p <= kStationProducts; ++p)
        conn.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, estoque) VALUES (?, ?, ?, 2.5, 1000000)",
            {p, "Produto " + std::to_string(p), "789" + std::to_string(100000 + p)});
    conn.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                 "VALUES (datetime('now','localtime'), 100.0, 'ABERTO', 1)");
    conn.commit();
    conn.close();
    return path.toStdString();
}

// The two products of the n-th sale (ids 1..kStationProducts).
inline int sale_product(int n, int line)
{
    return 1 + (line == 0 ? n : n * 7 + 3) % kStationProducts;
}

// The n-th sale as the counter sends it ("FINALIZE_SALE"): two lines and a cash payment.
inline pdv::Json sale_payload(int n)
{
    using pdv::Json;
    Json itens = Json::array();
    itens.push_back(
        Json{{"produto_id", sale_product(n, 0)}, {"quantidade", 2}, {"preco_unitario", 2.5}, {"subtotal", 5.0}});
    itens.push_back(
        Json{{"produto_id", sale_product(n, 1)}, {"quantidade", 1}, {"preco_unitario", 2.5}, {"subtotal", 2.5}});
    Json pagamentos = Json::array();
    pagamentos.push_back(Json{{"tipo", "Dinheiro"}, {"valor", 7.5}});
    return Json{{"itens", itens}, {"pagamentos", pagamentos}, {"total", 7.5}, {"desconto", 0.0}};
}

// One request, waited for (30 s); the round trip in microseconds, or -1 with the reason in `error`.
inline long long request_once(
    pdv::NetworkClient& c, const std::string& action, const pdv::Json& payload, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    pdv::Json reply;
    const auto t0 = Clock::now();
    c.send_request(action, payload, [&](const pdv::Json& r) {
        std::lock_guard<std::mutex> l(m);
        reply = r;
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return done; })) {
        error = action + ": no reply within 30 s";
        return -1;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (reply.is_object() && reply.value("status", "") == "ok")
        return us;
    error = action + ": "
            + (reply.is_object() && reply.contains("message") && reply["message"].is_string()
                    ? reply["message"].get<std::string>()
                    : pdv::json_dump(reply));
    return -1;
}

// A station client of the station on 127.0.0.1 (`tcp_port`, `udp_port`), connected over TCP and
// signed in as operator `op` (make_station_db's); throws with the reason. Call it for one
// terminal at a time: the station bounds the handshakes in progress from one address.
inline std::unique_ptr<pdv::NetworkClient> signed_in_terminal(
    const std::string& key, std::uint16_t tcp_port, std::uint16_t udp_port, const std::string& terminal_id, int op)
{
    using Clock = std::chrono::steady_clock;
    pdv::NetworkClientOptions o;
    o.udp_port = udp_port;
    o.udp_bind_host = "127.0.0.1";
    o.local_ip = [] { return std::string("127.0.0.1"); };
    o.subnet_broadcast = [](const std::string&) { return std::string("127.0.0.255"); };
    o.token = key;
    auto c = std::make_unique<pdv::NetworkClient>(o);
    c->terminal_id = terminal_id;
    c->set_server("127.0.0.1", tcp_port);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (c->transport() != "tcp" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (c->transport() != "tcp")
        throw std::runtime_error("terminal " + terminal_id + " did not connect over TCP within 20 s");
    const std::string u = "op" + std::to_string(op);
    std::string error;
    if (request_once(*c, "LOGIN", pdv::Json{{"usuario", u}, {"senha", "senha-" + u}}, error) < 0)
        throw std::runtime_error("sign-in of terminal " + terminal_id + " failed: " + error);
    return c;
}

// The failed requests of a run: counted, the first one's text kept.
class Failures {
public:
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> l(m_);
        if (count_++ == 0)
            first_ = text;
    }
    int count() const
    {
        std::lock_guard<std::mutex> l(m_);
        return count_;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> l(m_);
        return first_;
    }

private:
    mutable std::mutex m_;
    int count_ = 0;
    std::string first_;
};

} // namespace bench
