// Frame of the stock controller (terminal test, reloads, the blocking request) and its product,
// category and supplier operations.
#include "stock/estoque_controller.h"
#include "stock/estoque_replies.h"

#include "database/product_log.h"
#include "database/product_update.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/settings.h"
#include "core/texto_busca.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "network/network_client.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>

// GCC 12 reports std::variant members of Params initialiser lists as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pdv {

namespace {

// Converts a database value to what QML can read. Integer, real and text are tested first and null
// becomes an invalid QVariant; a value of any other kind takes the longer way through JSON.
QVariant var(const Value& v)
{
    if (v.is_int())
        return QVariant(v.as_int());
    if (v.is_real())
        return QVariant(v.as_real());
    if (v.is_text())
        return QVariant(QString::fromStdString(v.as_text()));
    if (v.is_null())
        return QVariant();
    return variant_from_json(to_json(v));
}

// Null and empty text are treated alike: both give the fallback, so a blank unit is shown as "UN"
// just as a missing one is.
QString qtext(const Value& v, const QString& fallback = QString())
{
    if (v.is_null())
        return fallback;
    const QString s = QString::fromStdString(v.as_text());
    return s.isEmpty() ? fallback : s;
}

// JSON counterpart of qtext for optional reply fields. A missing key, a JSON null and an empty
// string all end in the fallback; other values are turned into text by value_text first.
QString jtext(const Json& obj, const char* key, const QString& fallback = QString())
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return fallback;
    const QString s = QString::fromStdString(value_text(*it));
    return s.isEmpty() ? fallback : s;
}

// LIKE pattern matching `term` literally anywhere (escape character '\').
std::string like_contains(const QString& term)
{
    // For example, the term 10%_a becomes %10\%\_a%. Going byte by byte is enough for UTF-8,
    // because the bytes of a multi-byte character never equal these ASCII characters. An empty
    // term gives %%, which matches any text but not a null column. The query must name the same
    // escape character in its ESCAPE clause.
    std::string out = "%";
    for (char c : term.toStdString()) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

// Builds the same keys as the rows in _buscar_produtos_local, so the view can use either source. A
// key added to one of them has to be added to the other.
QVariantMap entry_from_json(const Json& p)
{
    // id, nome and preco are required; a product without them ends the reply's handling.
    QVariantMap e;
    e["id"] = variant_from_json(p.at("id"));
    e["nome"] = variant_from_json(p.at("nome"));
    e["codigo"] = jtext(p, "codigo_barras", "");
    e["preco"] = variant_from_json(p.at("preco"));
    // The default stands in only for an absent key; a key that is present with null is converted
    // as null. The supplier below differs: there null also becomes 0.
    e["estoque"] = p.contains("estoque") ? variant_from_json(p["estoque"]) : QVariant(0);
    e["custo"] = p.contains("custo") ? variant_from_json(p["custo"]) : QVariant(0.0);
    e["estoque_minimo"] = p.contains("estoque_minimo") ? variant_from_json(p["estoque_minimo"]) : QVariant(0);
    e["unidade"] = jtext(p, "unidade", "UN");
    // The active flag and the category name (a dash) are constants here, not read from the reply.
    e["ativo"] = true;
    e["categoria_nome"] = QString::fromUtf8("\u2014");
    e["categoria_id"] = p.contains("categoria_id") ? variant_from_json(p["categoria_id"]) : QVariant(1);
    e["tipo"] = jtext(p, "tipo", "PRODUTO");
    e["fornecedor_id"] = p.contains("fornecedor_id") && !p["fornecedor_id"].is_null()
                             ? variant_from_json(p["fornecedor_id"])
                             : QVariant(0);
    e["imagem_hash"] = jtext(p, "imagem_hash", "");
    return e;
}

// The fields of a change with their loaded values from the form's map (keys: the columns),
// each converted as the save converts the new value; a key the map lacks has no loaded value.
std::vector<CampoProduto> campos_alterados(
    std::initializer_list<std::pair<const char*, Value>> novos, const QVariantMap& carregado)
{
    std::vector<CampoProduto> out;
    for (const auto& [coluna, novo] : novos) {
        // The loaded value starts as nullopt, meaning "unknown". That is not the same as a Value()
        // holding null, which says that the form did load the field and found it empty.
        CampoProduto c{coluna, novo, std::nullopt};
        const QString chave = QString::fromLatin1(coluna);
        if (carregado.contains(chave)) {
            const QVariant v = carregado.value(chave);
            // Copied to a std::string so that the comparisons below compare characters; comparing
            // two const char* would compare addresses.
            const std::string col = coluna;
            bool ok = true;
            if (col == "codigo_barras") {
                // Same rule as codigo_final in salvar_produto: trimmed, and blank means null.
                // Without it, an untouched empty barcode would look like a change from "" to null.
                const QString t = v.isNull() ? QString() : v.toString().trimmed();
                c.carregado = t.isEmpty() ? Value() : Value(t.toStdString());
            } else if (col == "preco" || col == "custo") {
                // A price or cost that does not parse or is not finite leaves the loaded value
                // unknown instead of comparing against a made-up 0.
                const double d = v.toDouble(&ok);
                if (ok && std::isfinite(d))
                    c.carregado = Value(d);
            } else if (col == "estoque_minimo" || col == "fornecedor_id") {
                // A null loaded value counts as 0, the number the product list also shows for a
                // missing minimum or supplier.
                c.carregado = Value(v.isNull() ? 0LL : v.toLongLong());
            } else if (col == "categoria_id") {
                // Zero, negative and null ids all mean "no category" and become null, matching how
                // the save converts the new id.
                const long long id = v.isNull() ? 0 : v.toLongLong();
                c.carregado = id > 0 ? Value(id) : Value();
            } else if (col == "ativo") {
                c.carregado = Value(v.toBool() ? 1 : 0);
            } else {
                c.carregado = Value(v.isNull() ? std::string() : v.toString().toStdString());
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

// Sets up two single-shot timers, one for products and one for categories, that gather bursts of
// events for 50 ms. They are children of this object, so they are destroyed with it and cannot
// fire afterwards.
EstoqueController::EstoqueController()
    : QObject(nullptr)
    , db(std::make_shared<Database>())
{
    reload_timer_ = new QTimer(this);
    reload_timer_->setSingleShot(true);
    reload_timer_->setInterval(50);
    connect(reload_timer_, &QTimer::timeout, this, [this] { _recarregar_produtos(); });
    categorias_timer_ = new QTimer(this);
    categorias_timer_->setSingleShot(true);
    categorias_timer_->setInterval(50);
    connect(categorias_timer_, &QTimer::timeout, this, [this] { carregar_categorias(); });
}

// Same timer set-up as the default constructor, with the database opened from the given path. A
// change to the timers or their slots has to be made in both constructors.
EstoqueController::EstoqueController(const QString& db_path)
    : QObject(nullptr)
    , db(std::make_shared<Database>(db_path))
{
    reload_timer_ = new QTimer(this);
    reload_timer_->setSingleShot(true);
    reload_timer_->setInterval(50);
    connect(reload_timer_, &QTimer::timeout, this, [this] { _recarregar_produtos(); });
    categorias_timer_ = new QTimer(this);
    categorias_timer_->setSingleShot(true);
    categorias_timer_->setInterval(50);
    connect(categorias_timer_, &QTimer::timeout, this, [this] { carregar_categorias(); });
}

// The alive flag goes down first, so a reply that arrives from here on is dropped by the wrapper
// in _send before its callback touches this object.
EstoqueController::~EstoqueController()
{
    alive_->store(false);
    {
        // The gate is closed under its own mutex, so this waits for whoever holds that mutex to
        // let go. The inner scope releases it before temp_lock_ is taken, so the two locks are
        // never held together here.
        std::lock_guard<std::mutex> l(gate_->m);
        gate_->open = false;
    }
    // Downloaded pictures never attached.
    std::lock_guard<std::mutex> l(temp_lock_);
    for (const QString& f : temp_files_)
        QFile::remove(f);
}

// Stores the pointer before connecting, so a slot that runs at once already finds the client. A
// null client leaves the controller working on the local database, since _is_terminal then answers
// false.
void EstoqueController::set_network_client(NetworkClient* client)
{
    network_client.store(client);
    if (!client)
        return;
    // Data may have changed while the connection was down, so a restored connection refreshes the
    // product list through the same timer as the events.
    connect(client, &NetworkClient::conexaoRestaurada, this, [this] { _schedule_reload(); });
    connect(client, &NetworkClient::eventoRecebido, this, &EstoqueController::_on_broadcast);
}

bool EstoqueController::_is_terminal() const
{
    // Without a client the answer is false whatever the settings say, and the settings are not
    // opened.
    if (!network_client.load())
        return false;
    // The mode is read again at each call, so a changed setting applies from the next operation
    // on. A missing value reads as empty text and means local mode.
    auto s = open_main_settings();
    return s->value(QStringLiteral("modo_operacao"), QString()).toString() == QStringLiteral("TERMINAL");
}

// A running timer is not restarted: events at 0, 20 and 45 ms give one reload at about 50 ms.
// Restarting it each time would let a steady stream of events put the reload off without end.
void EstoqueController::_schedule_reload()
{
    // Several events or reconnections in a burst give one reload.
    if (!reload_timer_->isActive())
        reload_timer_->start();
}

// Repeats the last search with the term and category kept by buscar_produtos, so a refresh does
// not reset the user's filter.
void EstoqueController::_recarregar_produtos()
{
    buscar_produtos(termo_atual_, categoria_atual_);
}

// Called after the commit, so the change is already stored when the notice goes out. A failure to
// announce is only logged and does not turn the finished save into an error. With no announcer
// set, nothing happens.
void EstoqueController::_anunciar(const char* evento, Json dados)
{
    if (!anunciar_)
        return;
    // dados is taken by value, so the station id can be added without touching the caller's
    // object.
    dados["terminal_id"] = "PRINCIPAL";
    guarded("[ESTOQUE] Aviso: falha ao anunciar aos terminais: ", [&] { anunciar_(evento, dados); });
}

// The event's second argument is not used: an event only triggers a fresh read of the list.
// Products and categories have separate timers, so one kind of event does not reload the other
// list.
void EstoqueController::_on_broadcast(const QString& event, const QString&)
{
    if (event == QLatin1String("VENDA_REALIZADA") || event == QLatin1String("ESTOQUE_ATUALIZADO")
        || event == QLatin1String("VENDA_CANCELADA"))
        _schedule_reload();
    else if (event == QLatin1String("CATEGORIAS_ATUALIZADO") && !categorias_timer_->isActive())
        categorias_timer_->start();
}

// Asynchronous request used by the terminal branches. The callback is wrapped twice: it is skipped
// once the controller is gone, and an exception in it, such as a product without its id, is logged
// instead of reaching the network client.
void EstoqueController::_send(const std::string& action, const Json& payload, std::function<void(const Json&)> cb)
{
    NetworkClient* c = network_client.load();
    // The flag is copied as a shared pointer and captured by value, so it can still be read after
    // the controller has been destroyed; reading it through this would not be possible then.
    auto alive = alive_;
    auto guarded_cb = [alive, cb = std::move(cb), action](const Json& reply) {
        if (!alive->load())
            return;
        guarded("[ESTOQUE] Erro na resposta de " + action + ": ", [&] { cb(reply); });
    };
    // Without a client the callback gets an error reply in the client's own form, so callers need
    // one error path only. It then runs before _send returns.
    if (!c) {
        guarded_cb(Json{{"status", "error"}, {"message", NetworkClient::kMsgServidorIndisponivel}});
        return;
    }
    c->send_request(action, payload, guarded_cb);
}

Json EstoqueController::_network_request_sync(const std::string& action, const Json& payload, double timeout)
{
    return _request_sync(network_client.load(), action, payload, timeout);
}

// Takes the database, the client and the mode at one moment, so work that uses them keeps one
// consistent set even if set_network_client is called meanwhile.
EstoqueController::Fonte EstoqueController::_fonte() const
{
    return Fonte{db, network_client.load(), _is_terminal()};
}

// Sends a request and blocks the calling thread until the reply or the timeout, given in seconds.
// It must not run on a thread that has to deliver the reply itself, since that thread would be
// waiting here and the call would end in a timeout. Failures come back as error objects, not
// exceptions.
Json EstoqueController::_request_sync(NetworkClient* c, const std::string& action, const Json& payload, double timeout)
{
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Json reply;
    };
    // Shared with the callback, because a reply may arrive after the timeout, when this function
    // has already returned; a State on the stack would no longer exist then.
    auto st = std::make_shared<State>();
    if (!c)
        return Json{{"status", "error"}, {"message", NetworkClient::kMsgServidorIndisponivel}};
    c->send_request(action, payload, [st](const Json& reply) {
        {
            std::lock_guard<std::mutex> l(st->m);
            st->reply = reply;
            st->done = true;
        }
        // Notified after the lock is released, so the woken thread does not have to wait for the
        // mutex again.
        st->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(st->m);
    // Seconds to whole milliseconds: 2.5 becomes 2500.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(timeout * 1000.0));
    // The predicate covers both a reply that came before the wait started and a wake-up without a
    // reply. It is false only when the time ran out with done still unset.
    if (!st->cv.wait_for(l, limit, [&] { return st->done; }))
        return Json{{"status", "error"}, {"message", "Timeout aguardando servidor"}};
    // A reply that is not an object or is empty becomes an error, so callers can look up keys in
    // the result without checking its type.
    if (!st->reply.is_object() || st->reply.empty())
        return Json{{"status", "error"}, {"message", "Sem resposta"}};
    return st->reply;
}

QString EstoqueController::_operador_nome() const
{
    // Falls back to "Operador" when no name source is set or it gives an empty name, so the change
    // log has an author text.
    QString nome;
    if (operador_nome_fn_)
        nome = operador_nome_fn_();
    return nome.isEmpty() ? QStringLiteral("Operador") : nome;
}

// ---- Product list and search ----

void EstoqueController::buscar_produtos(const QString& termo, int categoria_id)
{
    // The filter is remembered before the mode is chosen, because _recarregar_produtos repeats it
    // later in either mode.
    termo_atual_ = termo;
    categoria_atual_ = categoria_id;
    if (_is_terminal())
        _buscar_produtos_rede(termo, categoria_id);
    else
        _buscar_produtos_local(termo, categoria_id);
}

void EstoqueController::_buscar_produtos_local(const QString& termo, int categoria_id)
{
    QVariantList lista;
    // On a failed read guarded returns false and no list is emitted, so the view keeps the rows it
    // has instead of showing an empty table.
    const bool ok = guarded("Erro ao buscar produtos: ", [&] {
        auto conn = db->connect();
        // The digest comes from a narrow index, so the read never walks the picture blobs stored
        // before it; a database without that index reads it from the table.
        auto sql = [&](bool indexed) {
            std::string q = "SELECT p.id, p.nome, p.codigo_barras, p.preco, p.estoque, p.custo, p.estoque_minimo, "
                            "p.unidade, p.ativo, c.nome, p.categoria_id, p.tipo, p.fornecedor_id, ";
            // INDEXED BY makes SQLite refuse the statement when the index is missing, instead of
            // quietly choosing another plan. The catch below relies on that refusal.
            q += indexed ? "(SELECT h.imagem_hash FROM produtos h INDEXED BY idx_produtos_imagem WHERE h.id = p.id) "
                         : "p.imagem_hash ";
            // The LEFT JOIN keeps products without a category. Names are folded with dobra on both
            // sides of the comparison, while the barcode is compared as stored.
            q += "FROM produtos p LEFT JOIN categorias c ON p.categoria_id = c.id "
                 "WHERE (dobra(p.nome) LIKE dobra(?) ESCAPE '\\' OR p.codigo_barras LIKE ? ESCAPE '\\')";
            if (categoria_id > 0)
                q += " AND p.categoria_id = ?";
            return q + " ORDER BY p.ativo DESC, dobra(p.nome), p.nome";
        };
        const std::string pattern = like_contains(termo);
        // The pattern is bound twice, for the name and for the barcode; the category follows
        // because its placeholder comes last in the WHERE clause.
        Params params{pattern, pattern};
        if (categoria_id > 0)
            params.push_back(categoria_id);
        std::vector<Row> rows;
        try {
            rows = conn->query(sql(true), params);
        } catch (const std::exception& e) {
            // Only a missing index leads to the second query. Any other error is thrown on to
            // guarded, so a real failure is not hidden by a retry.
            if (!QString::fromUtf8(e.what()).contains(QLatin1String("no such index")))
                throw;
            rows = conn->query(sql(false), params);
        }
        conn->close();
        lista.reserve(static_cast<qsizetype>(rows.size()));
        for (const Row& r : rows) {
            QVariantMap e;
            // The row indexes follow the SELECT order: 9 is the category's name, 10 its id and 13
            // the picture digest. A column added in the middle of the query shifts every index
            // after it.
            e["id"] = var(r[0]);
            e["nome"] = var(r[1]);
            e["codigo"] = qtext(r[2], "");
            e["preco"] = var(r[3]);
            e["estoque"] = var(r[4]);
            e["custo"] = r[5].is_null() ? QVariant(0.0) : var(r[5]);
            e["estoque_minimo"] = r[6].is_null() ? QVariant(0) : var(r[6]);
            e["unidade"] = qtext(r[7], "UN");
            e["ativo"] = !r[8].is_null() && r[8].as_int() != 0;
            e["categoria_nome"] = qtext(r[9], "Geral");
            e["categoria_id"] = var(r[10]);
            e["tipo"] = qtext(r[11], "PRODUTO");
            e["fornecedor_id"] = r[12].is_null() ? QVariant(0) : var(r[12]);
            e["imagem_hash"] = qtext(r[13], "");
            lista.push_back(e);
        }
    });
    if (ok)
        emit listaProdutosAtualizada(lista);
}

void EstoqueController::_buscar_produtos_rede(const QString& termo, int categoria_id)
{
    // The request carries no filter: the full list comes back and is filtered here. The term and
    // category are captured by value, so the reply is filtered by the search that asked for it,
    // even if the user has typed another since.
    _send("GET_PRODUCTS", Json::object(), [this, termo, categoria_id](const Json& reply) {
        if (!reply_ok(reply)) {
            emit operacaoConcluida(false, reply_message(reply, "Erro ao buscar produtos."));
            return;
        }
        auto it = reply.find("produtos");
        if (it == reply.end() || !it->is_array()) {
            // A reply without its list (a repeated request id) is an error, never an empty table.
            emit operacaoConcluida(false, QStringLiteral("Resposta sem a lista de produtos. Tente novamente."));
            return;
        }
        // Folded once before the loop. An empty term skips the text test and lets every product
        // through to the category test.
        const QString t = dobrar_texto(termo);
        QVariantList lista;
        for (const Json& p : *it) {
            if (!p.is_object())
                continue;
            if (!t.isEmpty()) {
                const QString nome = dobrar_texto(jtext(p, "nome", ""));
                const QString codigo = jtext(p, "codigo_barras", "").toLower();
                if (!nome.contains(t) && !codigo.contains(t))
                    continue;
            }
            if (categoria_id > 0) {
                auto c = p.find("categoria_id");
                // An id that cannot be read as a number becomes -1, which cannot equal the wanted
                // category because that one is above 0 here.
                if (c == p.end() || c->is_null() || to_int(*c).value_or(-1) != categoria_id)
                    continue;
            }
            lista.push_back(entry_from_json(p));
        }
        emit listaProdutosAtualizada(lista);
    });
}

// ---- Product save and change log ----

void EstoqueController::salvar_produto(const QString& nome, const QString& codigo, double preco, double estoque,
    double custo, int estoque_minimo, const QString& unidade, bool ativo, const QString& tipo, int categoria_id,
    int fornecedor_id, int produto_id, double estoque_carregado, const QVariantMap& carregado)
{
    // An id above 0 means a change to that product; 0 or less means a new one.
    const bool existente = produto_id > 0;
    // Every failure sends both signals, so a form waiting on produtoSalvo is released as well as
    // the message being shown.
    auto falha = [this](const QString& msg) {
        emit operacaoConcluida(false, msg);
        emit produtoSalvo(false, 0);
    };
    // Checks before anything is written or sent.
    if (nome.trimmed().isEmpty())
        return falha(QStringLiteral("Nome do produto é obrigatório."));
    const struct {
        double v;
        const char* rotulo;
    } numeros[] = {{preco, "Preço"}, {custo, "Custo"}, {estoque, "Estoque"}};
    for (const auto& n : numeros) {
        // Tested before the sign, because NaN < 0 is false and NaN would otherwise pass as a valid
        // number.
        if (!std::isfinite(n.v))
            return falha(QString::fromUtf8(n.rotulo) + QStringLiteral(" inválido."));
        if (n.v < 0)
            return falha(QString::fromUtf8(n.rotulo) + QStringLiteral(" não pode ser negativo."));
    }
    if (estoque_minimo < 0)
        return falha(QStringLiteral("Estoque mínimo não pode ser negativo."));

    const QString codigo_trim = codigo.trimmed();
    // A blank barcode is stored as null: a unique column in SQLite accepts many nulls but only one
    // empty string, so several products can go without a code.
    const Value codigo_final = codigo_trim.isEmpty() ? Value() : Value(codigo_trim.toStdString());
    const double estoque_limpo = round_to(estoque, 4);
    // A form that loaded the count changes the stored stock only by the user's difference, so
    // the sales booked since it was loaded stay counted.
    const bool por_diferenca = existente && std::isfinite(estoque_carregado);
    // Example: the form loaded 10 and the user typed 12, so the difference is 2. If 3 were sold
    // meanwhile, the stored 7 becomes 9, not 12. Rounding to 4 places removes floating-point
    // remainders, so a count left untouched gives exactly 0.
    const double diferenca = por_diferenca ? round_to(estoque_limpo - round_to(estoque_carregado, 4), 4) : 0.0;
    const Value categoria = categoria_id > 0 ? Value(categoria_id) : Value();
    // The other fields of a change, each with the value the form loaded when it sent one.
    const std::vector<CampoProduto> campos =
        existente ? campos_alterados(
            {{"nome", Value(nome.toStdString())}, {"codigo_barras", codigo_final}, {"preco", Value(preco)},
                {"custo", Value(custo)}, {"estoque_minimo", Value(estoque_minimo)},
                {"unidade", Value(unidade.toStdString())}, {"tipo", Value(tipo.toStdString())},
                {"categoria_id", categoria}, {"fornecedor_id", Value(fornecedor_id)}, {"ativo", Value(ativo ? 1 : 0)}},
            carregado)
                  : std::vector<CampoProduto>();

    if (_is_terminal()) {
        Json payload = Json::object();
        if (existente)
            payload["produto_id"] = produto_id;
        payload["nome"] = nome.toStdString();
        payload["codigo_barras"] = codigo_trim.isEmpty() ? Json(nullptr) : Json(codigo_trim.toStdString());
        payload["preco"] = preco;
        // Three cases: without a loaded count the new count is sent as absolute; with a difference
        // both counts are sent, so the receiver can work it out; with no difference the stock is
        // left out altogether.
        if (!por_diferenca) {
            payload["estoque"] = estoque_limpo;
        } else if (diferenca != 0.0) {
            payload["estoque"] = estoque_limpo;
            payload["estoque_carregado"] = round_to(estoque_carregado, 4);
        }
        payload["custo"] = custo;
        payload["estoque_minimo"] = estoque_minimo;
        payload["unidade"] = unidade.toStdString();
        payload["tipo"] = tipo.toStdString();
        payload["categoria_id"] = categoria_id > 0 ? Json(categoria_id) : Json(nullptr);
        payload["fornecedor_id"] = fornecedor_id > 0 ? Json(fornecedor_id) : Json(nullptr);
        payload["ativo"] = ativo ? 1 : 0;
        // Optional: a principal station that does not read it writes every field, as before.
        Json como_carregado = Json::object();
        // Only fields with a known loaded value are listed. A loaded null is still sent, as JSON
        // null, and so stays distinct from a field the form did not load.
        for (const CampoProduto& c : campos)
            if (c.carregado)
                como_carregado[c.coluna] = to_json(*c.carregado);
        if (!como_carregado.empty())
            payload["carregado"] = como_carregado;
        _send(existente ? "UPDATE_PRODUCT" : "ADD_PRODUCT", payload, [this, produto_id](const Json& reply) {
            const bool ok = reply_ok(reply);
            emit operacaoConcluida(ok, reply_message(reply, "Erro ao salvar produto."));
            int id = 0;
            if (ok) {
                // The id in the reply wins; if it is missing, unreadable or 0, a changed product
                // keeps its own id. A new product without an id in the reply is reported as 0.
                const long long r = reply.contains("produto_id") ? to_int(reply["produto_id"]).value_or(0) : 0;
                id = r != 0 ? static_cast<int>(r) : (produto_id > 0 ? produto_id : 0);
            }
            emit produtoSalvo(ok, id);
            if (ok)
                _recarregar_produtos();
        });
        return;
    }

    const QString operador = _operador_nome();
    QString mensagem;
    int id_salvo = 0;
    QString erro;
    try {
        auto conn = db->connect();
        if (existente) {
            // The stored fields are read before anything is written, so the change can be planned
            // against what is in the database now, not against what the form saw.
            const auto salvo = ler_campos_produto(*conn, produto_id, campos);
            if (!salvo) {
                conn->close();
                return falha(QStringLiteral("Produto %1 não encontrado.").arg(produto_id));
            }
            const AlteracaoProduto alteracao = planejar_alteracao_produto(*salvo, campos);
            // A single conflict stops the whole save before the UPDATE, so the user's other fields
            // are not half written.
            if (!alteracao.conflitos.empty()) {
                const QString msg = mensagem_conflito_produto(*conn, alteracao.conflitos);
                conn->close();
                return falha(msg);
            }
            // Column names come from the fixed list built above and the values go through
            // placeholders, pushed in the same order as the names. With name and price to write,
            // this gives "nome=?, preco=?".
            std::string sets;
            Params p;
            for (const CampoProduto& c : alteracao.gravar) {
                sets += (sets.empty() ? "" : ", ") + c.coluna + "=?";
                p.push_back(c.novo);
            }
            if (!por_diferenca || diferenca != 0.0) {
                // The difference is added inside the UPDATE, to the count stored at that moment,
                // with a null count taken as 0. Without a loaded count the typed number replaces
                // the stored one.
                sets += std::string(sets.empty() ? "" : ", ")
                        + (por_diferenca ? "estoque=ROUND(COALESCE(estoque, 0) + ?, 4)" : "estoque=?");
                p.push_back(por_diferenca ? diferenca : estoque_limpo);
            }
            // A save that changes nothing writes nothing, and no change-log row.
            if (!sets.empty()) {
                const char* ler = "SELECT preco, custo, fornecedor_id FROM produtos WHERE id=?";
                // Has to run before the UPDATE: the same query is repeated after it, and the log
                // text is made from the two rows.
                const auto antigo = conn->query_one(ler, {produto_id});
                // Pushed after all the SET values, because the WHERE placeholder is the last one
                // in the statement.
                p.push_back(produto_id);
                conn->execute("UPDATE produtos SET " + sets + " WHERE id=?", p);
                // The log names what changed in the row, not what the form held.
                const auto novo = conn->query_one(ler, {produto_id});
                const QString detalhes =
                    detalhes_produto_atualizado(*conn, (*antigo)[0].as_real(), (*antigo)[1].as_real(), (*antigo)[2],
                        (*novo)[0].as_real(), (*novo)[1].as_real(), (*novo)[2].is_null() ? 0 : (*novo)[2].as_int());
                gravar_log_produto(*conn, produto_id, operador, "ATUALIZADO", detalhes);
            }
            mensagem = QStringLiteral("Item atualizado!");
            id_salvo = produto_id;
        } else {
            const Params valores{nome.toStdString(), codigo_final, preco, estoque_limpo, custo, estoque_minimo,
                unidade.toStdString(), ativo ? 1 : 0, tipo.toStdString(), categoria, fornecedor_id};
            conn->execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, "
                          "ativo, tipo, categoria_id, fornecedor_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                valores);
            // Read right after the INSERT, before the log is written, since another insert on this
            // connection would change the last id.
            const long long novo = conn->last_insert_id();
            gravar_log_produto(*conn, novo, operador, "CRIADO", detalhes_produto_criado(preco, custo));
            mensagem = QStringLiteral("Item cadastrado!");
            id_salvo = static_cast<int>(novo);
        }
        // One commit after both the product and its log row; an exception before this point skips
        // it.
        conn->commit();
        conn->close();
    } catch (const std::exception& e) {
        const QString texto = QString::fromUtf8(e.what());
        // The order matters: SQLite's message for a duplicate, "UNIQUE constraint failed",
        // contains both words, so testing "constraint" first would hide the clearer barcode
        // message.
        if (texto.contains(QLatin1String("unique"), Qt::CaseInsensitive))
            erro = QStringLiteral("Já existe um item com este código de barras.");
        else if (texto.contains(QLatin1String("constraint"), Qt::CaseInsensitive))
            erro = QStringLiteral("Erro de integridade: ") + texto;
        else
            erro = texto;
    } catch (...) {
        erro = QStringLiteral("erro desconhecido");
    }
    if (!erro.isEmpty())
        return falha(erro);
    // Reached only after the commit, so a terminal that reads the products again on this event
    // finds the new data.
    _anunciar("ESTOQUE_ATUALIZADO", Json{{"produto_id", id_salvo}});
    emit operacaoConcluida(true, mensagem);
    emit produtoSalvo(true, id_salvo);
    _recarregar_produtos();
}

// ---- Deletion ----

void EstoqueController::excluir_produto(int produto_id)
{
    if (_is_terminal()) {
        _send("DELETE_PRODUCT", Json{{"produto_id", produto_id}}, [this](const Json& reply) {
            const bool ok = reply_ok(reply);
            emit operacaoConcluida(ok, reply_message(reply, "Erro ao excluir produto."));
            if (ok)
                _recarregar_produtos();
        });
        return;
    }
    QString mensagem;
    QString erro;
    try {
        auto conn = db->connect();
        // Checked first because a DELETE or UPDATE that matches no row is not an error in SQL, and
        // a missing product would be reported as removed.
        if (!conn->query_one("SELECT id FROM produtos WHERE id = ?", {produto_id})) {
            erro = QStringLiteral("Produto %1 não encontrado.").arg(produto_id);
        } else {
            // Decides between two outcomes: a product found in any sale line is only made
            // inactive, so those lines keep a product to refer to; one that was never sold is
            // deleted.
            const long long vendas =
                conn->scalar("SELECT COUNT(*) FROM itens_venda WHERE produto_id = ?", {produto_id}).as_int();
            if (vendas > 0) {
                conn->execute("UPDATE produtos SET ativo = 0 WHERE id = ?", {produto_id});
                mensagem = QStringLiteral("Item inativado (possui histórico de vendas).");
            } else {
                conn->execute("DELETE FROM produtos WHERE id = ?", {produto_id});
                mensagem = QStringLiteral("Item excluído permanentemente.");
            }
            conn->commit();
        }
        conn->close();
    } catch (const std::exception& e) {
        erro = QString::fromUtf8(e.what());
    } catch (...) {
        erro = QStringLiteral("erro desconhecido");
    }
    if (!erro.isEmpty()) {
        emit operacaoConcluida(false, erro);
        return;
    }
    // Sent in both cases, inactivated or deleted, with the id only; the receivers read the new
    // state themselves.
    _anunciar("ESTOQUE_ATUALIZADO", Json{{"produto_id", produto_id}});
    emit operacaoConcluida(true, mensagem);
    _recarregar_produtos();
}

// ---- Categories (a terminal uses the principal station's) ----

void EstoqueController::carregar_categorias()
{
    // On a terminal, a failed or malformed reply is ignored without a message and the list already
    // shown stays.
    if (_is_terminal()) {
        _send("GET_CATEGORIES", Json::object(), [this](const Json& reply) {
            if (!reply_ok(reply))
                return;
            auto it = reply.find("categorias");
            if (it == reply.end() || !it->is_array())
                return;
            QVariantList lista;
            // Entries that are not objects are skipped; one without an id gets 0 and one without a
            // name gets empty text, so a single odd entry does not lose the whole list.
            for (const Json& c : *it)
                if (c.is_object())
                    lista.push_back(
                        QVariantMap{{"id", variant_from_json(c.value("id", Json(0)))}, {"nome", jtext(c, "nome", "")}});
            emit listaCategoriasAtualizada(lista);
        });
        return;
    }
    _carregar_categorias_local();
}

void EstoqueController::_carregar_categorias_local()
{
    QVariantList lista;
    // The list is emitted only when the whole read succeeded, so a partly filled list is not
    // shown.
    if (guarded("Erro ao carregar categorias: ", [&] {
            auto conn = db->connect();
            for (const Row& r : conn->query("SELECT id, nome FROM categorias ORDER BY dobra(nome), nome"))
                lista.push_back(QVariantMap{{"id", var(r[0])}, {"nome", var(r[1])}});
            conn->close();
        }))
        emit listaCategoriasAtualizada(lista);
}

void EstoqueController::adicionar_categoria(const QString& nome)
{
    if (nome.isEmpty()) {
        emit operacaoConcluida(false, QStringLiteral("Nome vazio."));
        return;
    }
    if (_is_terminal()) {
        _send("ADD_CATEGORY", Json{{"nome", nome.toStdString()}}, [this](const Json& reply) {
            const bool ok = reply_ok(reply);
            emit operacaoConcluida(ok, ok ? QStringLiteral("Categoria criada!") : reply_message(reply, "Erro."));
            if (ok)
                carregar_categorias();
        });
        return;
    }
    QString erro;
    long long categoria_nova = 0;
    try {
        auto conn = db->connect();
        conn->execute("INSERT INTO categorias (nome) VALUES (?)", {nome.toStdString()});
        // Taken before the connection is closed, because the announcement below carries the new
        // id.
        categoria_nova = conn->last_insert_id();
        conn->commit();
        conn->close();
    } catch (const std::exception& e) {
        const QString texto = QString::fromUtf8(e.what());
        // A constraint error on this one-column insert is reported as a category that already
        // exists; other errors keep the database's own text.
        erro = texto.contains(QLatin1String("constraint"), Qt::CaseInsensitive) ? QStringLiteral("Categoria já existe.")
                                                                                : texto;
    } catch (...) {
        erro = QStringLiteral("erro desconhecido");
    }
    if (!erro.isEmpty()) {
        emit operacaoConcluida(false, erro);
        return;
    }
    _anunciar("CATEGORIAS_ATUALIZADO", Json{{"categoria_id", categoria_nova}, {"nome", nome.toStdString()}});
    emit operacaoConcluida(true, QStringLiteral("Categoria criada!"));
    // The local loader is called directly, as the terminal case has already returned above.
    _carregar_categorias_local();
}

// ---- Suppliers ----

void EstoqueController::carregar_fornecedores()
{
    if (_is_terminal()) {
        _send("GET_SUPPLIERS", Json::object(), [this](const Json& reply) {
            if (!reply_ok(reply))
                return;
            auto it = reply.find("fornecedores");
            if (it == reply.end() || !it->is_array())
                return;
            // The array is passed on as received, whereas the local branch builds its own maps
            // with the keys id and nome.
            emit listaFornecedoresAtualizada(variant_from_json(*it).toList());
        });
        return;
    }
    QVariantList lista;
    if (guarded("Erro ao carregar fornecedores: ", [&] {
            auto conn = db->connect();
            for (const Row& r :
                conn->query("SELECT id, nome_fantasia FROM fornecedores ORDER BY dobra(nome_fantasia), nome_fantasia"))
                lista.push_back(QVariantMap{{"id", var(r[0])}, {"nome", var(r[1])}});
            conn->close();
        }))
        emit listaFornecedoresAtualizada(lista);
}

void EstoqueController::salvar_fornecedor_rapido(const QString& nome, const QString& cnpj, const QString& tel)
{
    // The trimmed name is the one checked, stored and reported back, so a name made only of spaces
    // counts as empty.
    const QString n = nome.trimmed();
    if (n.isEmpty()) {
        emit fornecedorRapidoCriado(false, QStringLiteral("Nome é obrigatório."), 0, QString());
        return;
    }
    if (_is_terminal()) {
        Json payload{{"nome_fantasia", n.toStdString()}, {"cnpj", cnpj.toStdString()}, {"telefone", tel.toStdString()}};
        _send("ADD_SUPPLIER", payload, [this, n](const Json& reply) {
            if (!reply_ok(reply)) {
                emit fornecedorRapidoCriado(false, reply_message(reply, "Erro."), 0, QString());
                return;
            }
            // A missing or unreadable id is reported as 0, although the supplier was created.
            const int id =
                reply.contains("fornecedor_id") ? static_cast<int>(to_int(reply["fornecedor_id"]).value_or(0)) : 0;
            const QString nome_r = jtext(reply, "nome_fantasia", n);
            // On a terminal this sends a further request, so the new list may arrive after the
            // signal below; a receiver should not count on finding the supplier in its list yet.
            carregar_fornecedores();
            emit fornecedorRapidoCriado(true, QStringLiteral("Fornecedor criado!"), id, nome_r);
        });
        return;
    }
    long long id = 0;
    QString erro;
    try {
        auto conn = db->connect();
        // An empty CNPJ or telephone is stored as null. The terminal branch sends them as empty
        // text and leaves that choice to the receiver.
        conn->execute("INSERT INTO fornecedores (nome_fantasia, cnpj, telefone) VALUES (?, ?, ?)",
            {n.toStdString(), cnpj.isEmpty() ? Value() : Value(cnpj.toStdString()),
                tel.isEmpty() ? Value() : Value(tel.toStdString())});
        id = conn->last_insert_id();
        conn->commit();
        conn->close();
    } catch (const std::exception& e) {
        erro = QStringLiteral("Erro: ") + QString::fromUtf8(e.what());
    } catch (...) {
        erro = QStringLiteral("Erro: erro desconhecido");
    }
    if (!erro.isEmpty()) {
        emit fornecedorRapidoCriado(false, erro, 0, QString());
        return;
    }
    // In local mode the reload emits its list before returning, so the new supplier is normally in
    // the list when fornecedorRapidoCriado arrives with its id.
    carregar_fornecedores();
    emit fornecedorRapidoCriado(true, QStringLiteral("Fornecedor criado!"), static_cast<int>(id), n);
}

} // namespace pdv
