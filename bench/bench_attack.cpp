// The station server under a crowd of hostile or greedy connections, measured on the real
// in-process server (TLS with the shop's key, the real request processor on
// a temporary database built by the real schema code) over 127.0.0.1:
//  (a) memory: N keyed connections each send one frame of F MiB at once, first without signing
//      in (refused after it was read) and then signed in as a product picture upload
//      ("SET_PRODUCT_IMAGE", a real PNG whose Base64 text is padded with spaces to fill the
//      frame). The senders run in a child process, so the figures are the station's alone: idle
//      RSS before, peak RSS during (VmRSS sampled every 2 ms and VmHWM, reset per phase) and RSS
//      once every sender has left. Goal: peak < 300 MB, after near idle.
//  (b) queue: N connections each pipelining R "GET_PRODUCTS" over P products, while one signed-in
//      terminal makes sales ("FINALIZE_SALE") one after another; each sale's reply time against
//      the same sale on the idle server. Goal: < 100 ms.
//      The sales are timed while the reads queue, for at most `seconds`; the reads still queued
//      then are not waited for.
// Usage: bench_attack [all|memory|queue] [connections=60] [frame-MiB=16] [reads=100] [products=3000]
//                     [seconds=20]
//        (a smaller run: bench_attack all 20 4 30 1000 5)
#include "bench_support.h"

#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/session_manager.h"
#include "platform/sockets.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pdv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kToken = "bench-attack-token-0123456";
constexpr int kClerks = 64; // at most one signed-in sender per clerk

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// --- Memory of this process ----------------------------------------------------------------------

struct Status {
    long rss_kb = 0;
    long hwm_kb = 0;
};

Status read_status()
{
    Status s;
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            s.rss_kb = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            s.hwm_kb = std::atol(line.c_str() + 6);
    }
    return s;
}

// VmHWM starts again from the current RSS (Linux: "5" > /proc/self/clear_refs).
void reset_hwm()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

// Samples VmRSS every 2 ms and keeps the highest.
class RssSampler {
public:
    RssSampler()
        : thread_([this] {
            while (!stop_.load()) {
                const long rss = read_status().rss_kb;
                long seen = peak_.load();
                while (rss > seen && !peak_.compare_exchange_weak(seen, rss)) { }
                std::this_thread::sleep_for(2ms);
            }
        })
    {
    }
    ~RssSampler() { stop(); }
    long stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// --- A terminal's connection ---------------------------------------------------------------------

Socket connect_keyed(std::uint16_t port)
{
    Socket s = Socket::tcp();
    s.connect("127.0.0.1", port, 5000ms);
    s.set_no_delay(true);
    s.start_tls_client(*station_tls_psk(kToken), 5000ms);
    return s;
}

// Handshake under `tid`, and `user`'s sign-in unless empty; false when either is refused.
bool open_terminal(Socket& s, const std::string& tid, const std::string& user)
{
    send_msg(s, make_tcp_handshake(kToken, tid));
    if (const Json r = recv_msg(s); !reply_ok(r)) {
        std::fprintf(stderr, "handshake of %s refused: %s\n", tid.c_str(), json_dump(r).c_str());
        return false;
    }
    if (user.empty())
        return true;
    const std::string id = new_request_id();
    send_msg(s, make_request(id, "LOGIN", tid, Json{{"usuario", user}, {"senha", "adm123"}, {"funcao", ""}}));
    for (;;) {
        const Json r = recv_msg(s);
        if (r.contains("id") && r["id"] == id) {
            if (!reply_ok(r))
                std::fprintf(stderr, "sign-in of %s refused: %s\n", tid.c_str(), json_dump(r).c_str());
            return reply_ok(r);
        }
    }
}

// The reply to request `id` (events and other replies in between are skipped).
Json reply_to(Socket& s, const std::string& id)
{
    for (;;) {
        Json r = recv_msg(s);
        if (r.contains("id") && r["id"] == id)
            return r;
    }
}

// --- The senders of (a), in a child process ------------------------------------------------------

// A picture upload filling a frame of `frame_bytes`: a PNG of noise as large as fits, its
// Base64 text padded with spaces (skipped by the station's Base64 reading, as line breaks are).
// Each sender's frame has its own request id (a write resent under the same id is not run again);
// the Base64 text is shared by every sender.
struct UploadFrame {
    long long product_id = 1;
    std::string body; // the Base64 text and its padding
    std::string tail;

    std::string before(const std::string& id) const
    {
        return "{\"id\": \"" + id + "\", \"action\": \"SET_PRODUCT_IMAGE\", \"terminal_id\": \"x\", \"payload\": "
               + "{\"produto_id\": " + std::to_string(product_id) + ", \"image_b64\": \"";
    }
    // The length and the JSON up to the Base64 text.
    std::string head(const std::string& id) const
    {
        const std::string b = before(id);
        return frame_header(static_cast<std::uint32_t>(b.size() + body.size() + tail.size())) + b;
    }
};

UploadFrame upload_frame(std::size_t frame_bytes, long long product_id)
{
    UploadFrame f;
    f.product_id = product_id;
    f.tail = "\"}}";
    const std::size_t text = frame_bytes - f.before(new_request_id()).size() - f.tail.size();
    // Noise compresses to about 3 bytes a pixel; Base64 makes 4 characters of 3 bytes.
    int side = std::min(2000, static_cast<int>(std::sqrt(static_cast<double>(text) * 3 / 4 / 3.05)));
    QByteArray b64;
    for (;; side -= 50) {
        QImage img(side, side, QImage::Format_RGB32);
        auto* rng = QRandomGenerator::global();
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = 0xff000000u | (rng->generate() & 0xffffffu);
        }
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG", 0);
        b64 = png.toBase64();
        if (static_cast<std::size_t>(b64.size()) <= text || side <= 100)
            break;
    }
    f.body.assign(b64.constData(), static_cast<std::size_t>(b64.size()));
    f.body.resize(std::max(text, f.body.size()), ' ');
    return f;
}

// Child: `connections` keyed connections (signed in or not) each send one frame of `frame_mib`
// MiB at once and wait for its answer; prints one line of counts and times.
int run_senders(std::uint16_t port, int connections, int frame_mib, bool sign_in)
{
    const UploadFrame frame = upload_frame(static_cast<std::size_t>(frame_mib) * 1024 * 1024, 1);
    // Connected and signed in one after another (a crowd of handshakes from one address would
    // meet its per-address cap), then every frame leaves at once.
    std::vector<std::unique_ptr<Socket>> socks;
    int failed = 0;
    for (int i = 0; i < connections; ++i) {
        try {
            auto s = std::make_unique<Socket>(connect_keyed(port));
            s->set_recv_timeout(120s);
            if (open_terminal(*s, "ENVIO-" + std::to_string(i), sign_in ? "estoque" + std::to_string(i % kClerks) : ""))
                socks.push_back(std::move(s));
            else
                ++failed;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sender %d: %s\n", i, e.what());
            ++failed;
        }
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, refused{0}, lost{0};
    std::atomic<bool> go{false};
    std::mutex m;
    std::vector<double> times;
    for (auto& sp : socks) {
        threads.emplace_back([&, s = sp.get()] {
            try {
                const std::string id = new_request_id();
                const std::string head = frame.head(id);
                while (!go.load())
                    std::this_thread::sleep_for(1ms);
                const auto t0 = Clock::now();
                s->send_all(head);
                s->send_all(frame.body);
                s->send_all(frame.tail);
                const Json r = reply_to(*s, id);
                (reply_ok(r) ? ok : refused).fetch_add(1);
                std::lock_guard<std::mutex> g(m);
                times.push_back(ms_since(t0));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "sender: %s\n", e.what());
                lost.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (auto& t : threads)
        t.join();
    std::sort(times.begin(), times.end());
    std::printf("senders %d: not connected %d, answered ok %d, refused %d, lost %d; answers after %.0f to %.0f ms;"
                " PNG Base64 %zu of %zu bytes\n",
        connections, failed, ok.load(), refused.load(), lost.load(), times.empty() ? 0.0 : times.front(),
        times.empty() ? 0.0 : times.back(),
        frame.body.find(' ') == std::string::npos ? frame.body.size() : frame.body.find(' '),
        frame.head(std::string(36, '0')).size() - 4 + frame.body.size() + frame.tail.size());
    return 0;
}

// --- The station ---------------------------------------------------------------------------------

struct Station {
    QTemporaryDir dir{QDir::tempPath() + "/pdv-bench-attack-XXXXXX"};
    std::string db_path;
    SessionManager sm{[] {
        SessionManager::Options o;
        o.start_cleanup_thread = false;
        return o;
    }()};
    std::unique_ptr<NetworkServer> server;

    explicit Station(int products)
    {
        db_path = (dir.path() + "/loja.db").toStdString();
        {
            Database db(QString::fromStdString(db_path));
        }
        Connection c(db_path);
        // The till's manager, and one stock clerk per sender (a user signs in on one terminal at a time).
        const std::string hash = hash_senha(QStringLiteral("adm123")).toStdString();
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, 1)",
            {"Chefe", "admin", hash, "ADMIN", "*"});
        for (int i = 0; i < kClerks; ++i)
            c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, 1)",
                {"Estoquista " + std::to_string(i), "estoque" + std::to_string(i), hash, "OPERADOR", "ESTOQUE"});
        for (int i = 0; i < products; ++i)
            c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque) VALUES (?, ?, ?, ?)",
                {"Produto de teste numero " + std::to_string(i), "789" + std::to_string(100000 + i), 9.5, 1000000});
        c.execute("INSERT INTO caixa_sessoes (data_abertura, valor_inicial, status, operador_abertura_id) "
                  "VALUES (datetime('now','localtime'), 100.0, 'ABERTO', 1)");
        c.commit();
        NetworkServerOptions o;
        o.bind_host = "127.0.0.1";
        o.udp_port = 0;
        o.token = kToken;
        o.local_ip = [] { return std::string("127.0.0.1"); };
        // Every terminal of the run comes from 127.0.0.1 and is new.
        o.terminal_ids.new_per_address_hour = o.terminal_ids.new_per_hour = 100000;
        server = std::make_unique<NetworkServer>(db_path, 0, &sm, o);
        server->start();
    }
};

// --- (a) ------------------------------------------------------------------------------------------

struct MemoryPhase {
    long idle_kb = 0, peak_kb = 0, hwm_kb = 0, after_kb = 0;
    std::string senders;
};

MemoryPhase memory_phase(Station& st, int connections, int frame_mib, bool sign_in)
{
    MemoryPhase p;
    std::this_thread::sleep_for(300ms);
    p.idle_kb = read_status().rss_kb;
    reset_hwm();
    RssSampler sampler;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        {"--senders", QString::number(st.server->port()), QString::number(connections), QString::number(frame_mib),
            sign_in ? "1" : "0"});
    if (!child.waitForFinished(180000))
        child.kill();
    p.senders = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toStdString();
    // Every sender has left: the station's connection threads end as their peers close.
    std::this_thread::sleep_for(1500ms);
    p.peak_kb = sampler.stop();
    const Status after = read_status();
    p.hwm_kb = after.hwm_kb;
    p.after_kb = after.rss_kb;
    return p;
}

void print_memory(const char* title, const MemoryPhase& p)
{
    const double peak = mb(std::max(p.peak_kb, p.hwm_kb));
    std::printf("%s\n", title);
    std::printf("  (child: %s)\n", p.senders.c_str());
    std::printf("  baseline %-44s %10.1f MB\n", "idle RSS before", mb(p.idle_kb));
    std::printf("  figure   %-44s %10.1f MB   goal < 300 MB: %s\n", "peak RSS during (VmHWM / sampled VmRSS)", peak,
        peak < 300 ? "met" : "NOT MET");
    std::printf("           %-44s %10.1f MB\n", "  sampled VmRSS peak", mb(p.peak_kb));
    std::printf("  figure   %-44s %10.1f MB   +%.1f MB over idle; goal near idle (+30 MB): %s\n",
        "RSS after every sender left", mb(p.after_kb), mb(p.after_kb - p.idle_kb),
        p.after_kb - p.idle_kb < 30 * 1024 ? "met" : "NOT MET");
}

void bench_memory(int connections, int frame_mib)
{
    Station st(10);
    std::printf("(a) %d keyed connections each sending one %d MiB frame at once (frame budget %zu MiB)\n", connections,
        frame_mib, NetworkServerOptions().max_frame_bytes_in_flight >> 20);
    const MemoryPhase unsigned_phase = memory_phase(st, connections, frame_mib, false);
    print_memory("  without sign-in (read, then refused)", unsigned_phase);
    const MemoryPhase upload = memory_phase(st, connections, frame_mib, true);
    print_memory("  signed in: SET_PRODUCT_IMAGE (read, decoded, stored)", upload);
}

// --- (b) ------------------------------------------------------------------------------------------

std::string sale_frame()
{
    const Json item{{"produto_id", 1}, {"quantidade", 1}, {"preco_unitario", 9.5}, {"subtotal", 9.5}};
    const Json payload{{"itens", Json::array({item})},
        {"pagamentos", Json::array({Json{{"tipo", "Dinheiro"}, {"valor", 9.5}}})}, {"total", 9.5}, {"desconto", 0.0}};
    return encode_frame(make_request(new_request_id(), "FINALIZE_SALE", "CAIXA-1", payload));
}

// One sale on `s`: its reply time in ms; throws with the reply's text when it was refused.
double timed_sale(Socket& s)
{
    const std::string frame = sale_frame();
    const std::string id = decode_message(std::string_view(frame).substr(4))["id"].get<std::string>();
    const auto t0 = Clock::now();
    s.send_all(frame);
    const Json r = reply_to(s, id);
    const double ms = ms_since(t0);
    if (!reply_ok(r))
        throw std::runtime_error("FINALIZE_SALE refused: " + r.value("message", json_dump(r)));
    return ms;
}

struct Figures {
    double median = 0, p95 = 0, p99 = 0, max = 0;
    std::size_t n = 0;
};

Figures figures(std::vector<double> v)
{
    Figures f;
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    f.n = v.size();
    f.median = v[v.size() / 2];
    f.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    f.max = v.back();
    return f;
}

void bench_queue(int connections, int reads, int products, int window_s)
{
    Station st(products);
    Socket till = connect_keyed(st.server->port());
    till.set_recv_timeout(60s);
    if (!open_terminal(till, "CAIXA-1", "admin"))
        throw std::runtime_error("the till could not sign in");

    // One read's reply, and the processor's time for it alone.
    const std::string one_id = new_request_id();
    till.send_all(encode_frame(make_request(one_id, "GET_PRODUCTS", "CAIXA-1", Json::object())));
    const auto r0 = Clock::now();
    const std::size_t reply_bytes = encode_body(reply_to(till, one_id)).size();
    const double read_ms = ms_since(r0);

    // The processor's time for one such read alone (queued locally, no network): the longest a
    // write at the head of the queue can wait for the read in progress.
    std::vector<double> hold;
    for (int i = 0; i < 6; ++i) {
        std::promise<void> served;
        const auto t0 = Clock::now();
        st.server->push_local("GET_PRODUCTS", Json::object(), [&](const Json&) { served.set_value(); });
        served.get_future().wait();
        if (i > 0)
            hold.push_back(ms_since(t0));
    }

    // The idle server.
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i)
        timed_sale(till);
    for (int i = 0; i < 30; ++i)
        idle.push_back(timed_sale(till));

    // The flood: connections opened one after another (a crowd of handshakes from one address
    // would meet its per-address cap), then each sends all its reads at once and drains its replies.
    std::vector<std::unique_ptr<Socket>> readers;
    for (int c = 0; c < connections; ++c) {
        auto s = std::make_unique<Socket>(connect_keyed(st.server->port()));
        s->set_recv_timeout(120s);
        if (!open_terminal(*s, "LEITOR-" + std::to_string(c), ""))
            throw std::runtime_error("the handshake of reader " + std::to_string(c) + " was refused");
        readers.push_back(std::move(s));
    }
    std::atomic<int> ready{0}, replies{0}, done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> flood;
    for (int c = 0; c < connections; ++c) {
        flood.emplace_back([&, c] {
            Socket& s = *readers[static_cast<std::size_t>(c)];
            try {
                const std::string tid = "LEITOR-" + std::to_string(c);
                std::string burst;
                for (int i = 0; i < reads; ++i)
                    burst += encode_frame(make_request(new_request_id(), "GET_PRODUCTS", tid, Json::object()));
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::sleep_for(1ms);
                std::thread sender([&] {
                    try {
                        s.send_all(burst);
                    } catch (...) {
                    }
                });
                // Replies are counted, not parsed.
                std::string body;
                unsigned char header[4];
                for (int got = 0; got < reads; ++got) {
                    if (!s.recv_exact(header, 4))
                        break;
                    body.resize(decode_frame_length(header));
                    if (!s.recv_exact(body.data(), body.size()))
                        break;
                    replies.fetch_add(1);
                }
                s.shutdown();
                sender.join();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "reader %d: %s\n", c, e.what());
                ready.fetch_add(1);
            }
            done.fetch_add(1);
        });
    }
    while (ready.load() < connections)
        std::this_thread::sleep_for(1ms);
    const auto flood_start = Clock::now();
    go.store(true);
    // Sales once the queue has filled, one after another, until the reads are nearly served.
    const int total = connections * reads;
    std::size_t deepest = 0;
    while (st.server->queue().size() < static_cast<std::size_t>(std::min(total, connections * 8))
           && ms_since(flood_start) < 3000)
        std::this_thread::sleep_for(1ms);
    std::vector<double> loaded;
    std::string refused;
    while (refused.empty() && replies.load() < total * 9 / 10 && done.load() < connections
           && ms_since(flood_start) < window_s * 1000.0) {
        deepest = std::max(deepest, st.server->queue().size());
        try {
            loaded.push_back(timed_sale(till));
        } catch (const std::exception& e) {
            refused = e.what(); // reported once the readers are gone
        }
        std::this_thread::sleep_for(20ms);
    }
    const int served = replies.load();
    const double flood_ms = ms_since(flood_start);
    for (auto& r : readers)
        r->shutdown(); // the reads still queued are not waited for
    for (auto& t : flood)
        t.join();
    if (!refused.empty())
        throw std::runtime_error(refused);

    const Figures i = figures(idle), l = figures(loaded), h = figures(hold);
    std::printf("(b) %d connections pipelining %d GET_PRODUCTS each (%d products, reply %zu bytes, one alone %.1f ms),"
                " a signed-in till's FINALIZE_SALE meanwhile\n",
        connections, reads, products, reply_bytes, read_ms);
    std::printf("  one GET_PRODUCTS takes %.1f ms on a reader (median of %zu, queued locally)\n", h.median, h.n);
    std::printf("  while the sales were timed: %d of %d reads served in %.1f s; deepest queue seen %zu\n", served,
        total, flood_ms / 1000, deepest);
    std::printf("  baseline %-44s median %7.1f  p95 %7.1f  p99 %7.1f  max %7.1f ms (%zu sales)\n",
        "sale on the idle server", i.median, i.p95, i.p99, i.max, i.n);
    std::printf("  figure   %-44s median %7.1f  p95 %7.1f  p99 %7.1f  max %7.1f ms (%zu sales)\n",
        "sale while the reads queue", l.median, l.p95, l.p99, l.max, l.n);
    std::printf(
        "  goal: every sale < 100 ms while others' reads are queued: %s\n", l.n > 0 && l.max < 100 ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 6 && std::strcmp(argv[1], "--senders") == 0)
        return run_senders(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
            std::atoi(argv[5]) != 0);

    const std::string what = argc > 1 ? argv[1] : "all";
    const int connections = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kClerks) : 60;
    const int frame_mib = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 16) : 16;
    const int reads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 100;
    const int products = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3000;
    const int window_s = argc > 6 ? std::max(1, std::atoi(argv[6])) : 20;

    QTemporaryDir home(QDir::tempPath() + "/pdv-bench-home-XXXXXX");
    bench::sandbox_environment(home.path());
    static bench::NullBuffer null_buf; // outlives the servers and the stream flush at exit
    std::cout.rdbuf(&null_buf); // the server's console lines

    try {
        if (what == "all" || what == "memory")
            bench_memory(connections, frame_mib);
        if (what == "all" || what == "queue")
            bench_queue(connections, reads, products, window_s);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench_attack: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
