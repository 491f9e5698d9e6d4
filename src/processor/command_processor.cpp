/*
 * Runs queued commands against the database: one thread executes the writes one after another,
 * each in its own transaction, and passes reads to a pool of reader threads. A command first goes
 * through the pause gate, then a lookup of replies already given, and only then reaches its
 * handler. A write stores its reply in the transaction that books it, so a repeat after a lost
 * answer finds that reply. Cash lock, answer and events follow the commit, in that order. The busy
 * count lets pause() wait until running commands have left the database.
 */
#include "processor/command_processor.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/cash_lock.h"
#include "processor/event_broadcaster.h"
#include "processor/handlers_history.h"
#include "processor/held_connection.h"
#include "processor/payload.h"
#include "processor/principal_event_bus.h"
#include "processor/routing_sets.h"
#include "processor/shared_settings.h"
#include "processor/write_handlers.h"
#include "network/protocol.h"

#include <QCryptographicHash>
#include <QString>
#include <algorithm>

namespace pdv {
namespace {

// Reads and writes share one table; the kind of the entry found there decides which path a command
// takes.
HandlerTable system_table()
{
    HandlerTable t;
    register_reads(t);
    register_all_writes(t);
    register_history_reads(t);
    return t;
}

// A close that throws is ignored because the callers have their result by then. The pointer is
// reset after the try, so it ends null even when close() failed, and a second call does nothing.
void close_quietly(std::unique_ptr<Connection>& conn)
{
    if (!conn)
        return;
    try {
        conn->close();
    } catch (...) {
    }
    conn.reset();
}

// Which result key names the audit row's referencia_id, by presence.
const char* const kReferenceKeys[] = {"venda_id", "sessao_id", "produto_id", "cliente_id", "user_id", "fornecedor_id"};

// Throws on a value that is not an integer. Its callers are inside the try of _sync_cash_lock(),
// so a bad id there costs a warning and leaves the committed write alone.
long long lock_int(const Json& v, const char* what)
{
    auto r = to_int(v);
    if (!r)
        throw std::invalid_argument(std::string(what) + " inválido: " + json_dump(v));
    return *r;
}

bool is_zero_or_missing(const Json* v)
{
    return v == nullptr || !is_set(*v);
}

// Longest text a write may store per field, in characters: names, codes and the like; notes and
// descriptions get more. A picture's Base64 text is bounded by the frame and checked by its handler.
constexpr std::size_t kMaxText = 300;
// Applies to the keys observacoes, descricao and motivo; see check_text_lengths().
constexpr std::size_t kMaxLongText = 2000;

// Counts the bytes that do not continue a character (continuation bytes have the form 10xxxxxx).
// "ação" takes 6 bytes and counts as 4, so accents do not shorten what a user may type.
std::size_t utf8_length(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Refuses a write whose payload holds a text longer than its field allows, at any depth.
void check_text_lengths(const Json& v, const std::string& key)
{
    if (v.is_string()) {
        if (key == "image_b64")
            return;
        // The limit follows the nearest key, whatever object it is in: 301 characters pass under
        // "motivo" but are refused under "nome".
        const bool long_text = key == "observacoes" || key == "descricao" || key == "motivo";
        const std::size_t max = long_text ? kMaxLongText : kMaxText;
        if (utf8_length(v.get_ref<const std::string&>()) > max)
            throw Refusal("Texto longo demais em " + (key.empty() ? std::string("um campo") : key) + " (máximo "
                          + std::to_string(max) + " caracteres).");
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            check_text_lengths(it.value(), it.key());
    } else if (v.is_array()) {
        // Elements have no key of their own and take the array's, so a list under "descricao" gets
        // the long limit for each of its texts.
        for (const Json& e : v)
            check_text_lengths(e, key);
    }
}

// The rows of comandos_processados kept for good: a sale's (older rows name no action: theirs
// is known by the sale id of the reply).
constexpr const char* kKeptForGood =
    "(COALESCE(acao, '') = 'FINALIZE_SALE' OR (acao IS NULL AND resposta LIKE '%\"venda_id\"%'))";

// Never throws: a payload its handler refuses (a number that is not finite) still has one.
std::string payload_digest(const Json& payload)
{
    // Compact output with invalid UTF-8 replaced; the default error handler would throw on such
    // bytes. The text must come out the same for equal payloads, because the digest is compared
    // with those stored by earlier commands.
    const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

const char* const CommandProcessor::kMsgIdJaUsado =
    "Este pedido usa o identificador de outra operação já registrada. Nada foi gravado.";

const std::set<std::string>& CommandProcessor::READ_ACTIONS = read_actions();
const std::set<std::string>& CommandProcessor::WRITE_ACTIONS = write_actions();

// Short form of an id for log lines. An id of fewer than eight characters comes back whole; the
// full id is what replies and the database use.
std::string id8(const std::string& id)
{
    return id.substr(0, 8);
}

// Delegates with the full handler table; the constructor below takes one from its caller.
CommandProcessor::CommandProcessor(std::string db_path, CommandQueue& queue, EventBroadcaster& broadcaster,
    SharedSettings* settings_ref, PrincipalEventBus* event_bus)
    : CommandProcessor(std::move(db_path), queue, broadcaster, settings_ref, event_bus, system_table())
{
}

// Without settings from the caller the processor makes and owns its own, so settings_ is not null
// when the handler contexts dereference it. Queue and broadcaster are held by reference and must
// outlive the processor.
CommandProcessor::CommandProcessor(std::string db_path, CommandQueue& queue, EventBroadcaster& broadcaster,
    SharedSettings* settings_ref, PrincipalEventBus* event_bus, HandlerTable table)
    : db_path_(std::move(db_path))
    , queue_(queue)
    , broadcaster_(broadcaster)
    , own_settings_(settings_ref ? nullptr : std::make_unique<SharedSettings>())
    , settings_(settings_ref ? settings_ref : own_settings_.get())
    , event_bus_(event_bus)
    , table_(std::move(table))
{
}

// The threads use this object's members, so they must be joined before the members are destroyed.
CommandProcessor::~CommandProcessor()
{
    stop();
    wait();
}

void CommandProcessor::start()
{
    // The exchange makes a second call do nothing, so the threads are started once.
    if (started_.exchange(true))
        return;
    // The readers come first: _dispatch() tests readers_.empty() on the writer thread without a
    // lock, so the vector must be complete before that thread exists.
    for (int i = 0; i < kReaders; ++i)
        readers_.emplace_back([this] { _reader_loop(); });
    thread_ = std::thread([this] { run(); });
}

// Only asks the threads to end and returns at once; wait() joins them. The writer sees the flag
// when its queue wait of up to one second ends or its current command is done.
void CommandProcessor::stop()
{
    if (running_.exchange(false))
        console_out("[PROCESSOR] ⏹ Single Writer encerrado.");
    // Sent without reads_mutex_, so a reader just about to sleep can miss it; its one-second
    // time-out limits the delay.
    reads_cv_.notify_all();
}

// A thread cannot join itself, so a call from one of the processor's own threads skips that thread
// and joins the others.
void CommandProcessor::wait()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    for (std::thread& t : readers_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
}

std::unique_ptr<Connection> CommandProcessor::_open_keeper()
{
    // Held idle for the thread's life so that a command's close is never the file's last one
    // (which would checkpoint and delete the WAL, and the next command would build it again).
    // It takes one read so that it is attached to the WAL; it never runs a command and never
    // holds a transaction.
    try {
        auto keeper = std::make_unique<Connection>(db_path_);
        keeper->set_wal();
        keeper->scalar("SELECT COUNT(*) FROM sqlite_master");
        return keeper;
    } catch (...) {
        guarded("", [&] { console_out("[PROCESSOR] Aviso: conexão de apoio indisponível: " + current_error_text()); });
        // Null is accepted: run() does nothing with the keeper but close it, and commands open
        // connections of their own.
        return nullptr;
    }
}

void CommandProcessor::run()
{
    guarded("[PROCESSOR] Erro no processador: ", [&] { console_out("[PROCESSOR] ▶ Single Writer iniciado."); });
    std::unique_ptr<Connection> keeper = _open_keeper();
    HeldConnection held(this, db_path_);
    while (running_.load()) {
        std::optional<Command> item;
        // The one-second limit brings the loop back to running_ when no commands arrive. If get()
        // throws, item stays empty and the loop goes on.
        guarded("[PROCESSOR] Erro na fila: ", [&] { item = queue_.get(std::chrono::milliseconds(1000)); });
        if (!item)
            continue;
        // False means the command has already been answered with the pause refusal and was not
        // counted as busy.
        if (!_begin_command(*item))
            continue;
        // The guard keeps an exception from skipping _end_command(); a missed decrement would
        // leave pause() waiting for good.
        guarded("[PROCESSOR] Erro inesperado: ", [&] { _dispatch(std::move(*item)); });
        _end_command();
    }
    // The last close checkpoints the file and removes its WAL when no other connection is open.
    held.drop();
    close_quietly(keeper);
}

// The gate is tested and busy_ raised under one lock, so pause() cannot see a count of zero while
// a command is slipping in. Each true needs one _end_command().
bool CommandProcessor::_begin_command(const Command& item)
{
    std::string motivo;
    {
        std::lock_guard lock(pause_mutex_);
        motivo = pause_motivo_;
        if (motivo.empty()) {
            ++busy_;
            return true;
        }
    }
    // Not remembered, so the same id can be sent again after resume() and is then executed.
    guarded("[PROCESSOR] Erro inesperado: ", [&] { _respond(item, make_gate_refusal(item.id, motivo), false); });
    return false;
}

// The count changes under the mutex that pause() waits on, so the wake-up cannot fall between its
// test and its sleep.
void CommandProcessor::_end_command()
{
    {
        std::lock_guard lock(pause_mutex_);
        --busy_;
    }
    pause_cv_.notify_all();
}

// Closes the gate first and then waits for the running commands, so the count can only fall. It
// returns with no command inside the database. A handler must not call it: its own command is in
// the count, and the wait would not end.
void CommandProcessor::pause(const std::string& motivo)
{
    std::unique_lock lock(pause_mutex_);
    // An empty motivo is the state "not paused", so an empty argument is replaced by a default
    // text.
    pause_motivo_ = motivo.empty() ? std::string("Banco de dados indisponível no momento.") : motivo;
    pause_cv_.wait(lock, [this] { return busy_ == 0; });
}

void CommandProcessor::resume()
{
    std::lock_guard lock(pause_mutex_);
    // Gate and generation change under one lock: a command let in afterwards reads the new
    // generation.
    pause_motivo_.clear();
    ++connections_generation_; // the file may have been replaced: every thread opens it again
}

// Builds the reply from its parts and sends it without remembering it. An exception from the
// callback is logged and goes no further.
void CommandProcessor::_ack(
    const ReplyFn& reply_fn, const std::string& cid, bool success, const std::string& message, const Json& data)
{
    if (!reply_fn)
        return;
    try {
        reply_fn(make_reply(success, cid, message, data));
    } catch (...) {
        guarded("", [&] { console_out("[PROCESSOR] Erro ao enviar ACK [" + id8(cid) + "]: " + current_error_text()); });
    }
}

// The id alone is not enough, since two terminals may use the same one. The line break keeps the
// parts apart: terminal "A1" with id "2" and terminal "A" with id "12" would otherwise give the
// same key.
std::string CommandProcessor::_memory_key(const Command& item)
{
    return item.terminal_id + '\n' + item.id;
}

// Map and order list hold the same keys and change together. A key seen again gets the new reply
// but keeps its old place in the order, which prevents a second entry; past the limit the oldest
// keys go first.
void CommandProcessor::_remember(const std::string& key, const Json& reply)
{
    std::lock_guard lock(ids_mutex_);
    auto [it, inserted] = replies_.insert_or_assign(key, reply);
    if (inserted)
        id_order_.push_back(key);
    while (id_order_.size() > kMaxProcessedIds) {
        replies_.erase(id_order_.front());
        id_order_.pop_front();
    }
}

// Returns a copy, so the caller can send it after the lock is released, even if the entry is
// evicted meanwhile.
std::optional<Json> CommandProcessor::_stored_reply(const std::string& key) const
{
    std::lock_guard lock(ids_mutex_);
    auto it = replies_.find(key);
    if (it == replies_.end())
        return std::nullopt;
    return it->second;
}

std::size_t CommandProcessor::remembered_ids() const
{
    std::lock_guard lock(ids_mutex_);
    return replies_.size();
}

void CommandProcessor::_respond(const Command& item, const Json& reply, bool remember)
{
    // Remembered before sending and even without a callback, so a sender whose answer got lost
    // receives the same one when it repeats the id.
    if (remember)
        _remember(_memory_key(item), reply);
    if (!item.reply_fn)
        return;
    try {
        item.reply_fn(reply);
    } catch (...) {
        guarded(
            "", [&] { console_out("[PROCESSOR] Erro ao enviar ACK [" + id8(item.id) + "]: " + current_error_text()); });
    }
}

void CommandProcessor::_dispatch(Command item)
{
    // Set before a command is passed to a path that answers by itself, so the catch below cannot
    // send a second reply.
    bool answered = false;
    try {
        const HandlerEntry* entry = table_.find(item.action);
        const bool is_read = entry && entry->kind == HandlerEntry::Kind::Read;

        // A repeated write id of the same terminal gets the reply it got the first time (a
        // committed write's from the database, see _handle_write; a refused one's from memory);
        // a repeated read runs again.
        if (!is_read) {
            if (auto stored = _stored_reply(_memory_key(item))) {
                console_out("[PROCESSOR] [" + id8(item.id) + "] Duplicado ignorado.");
                answered = true;
                // The reply is already in memory and need not be stored again.
                _respond(item, *stored, false);
                return;
            }
        }

        // Unknown actions and payloads that are not objects fall through to the refusals below,
        // without a database connection being taken.
        if (!is_read && entry && item.payload.is_object()) {
            answered = true; // the write path answers on every path of its own
            _handle_write(*entry, item);
            return;
        }

        console_out("[PROCESSOR] [" + id8(item.id) + "] " + item.action + " — Terminal: " + item.terminal_id);

        if (!entry) {
            answered = true;
            // An unknown action counts as a write here: its refusal is remembered, and a repeat of
            // the id gets it from memory.
            _respond(item, make_reply(false, item.id, "Ação desconhecida: " + item.action), true);
            return;
        }
        if (!item.payload.is_object()) {
            answered = true;
            _respond(item, make_reply(false, item.id, "Dados da requisição inválidos: o payload deve ser um objeto."),
                !is_read);
            return;
        }
        answered = true; // the read path answers on every path of its own
        // Without reader threads the read runs here, and the commands behind it wait.
        if (readers_.empty()) {
            _handle_read(*entry, item);
            return;
        }
        // Holds back the sender's later commands until the reader calls release(), so a write sent
        // after a read does not overtake it; other senders go on. It must precede the push, or a
        // quick reader could release before the hold exists.
        queue_.hold(CommandQueue::sender_of(item));
        {
            std::lock_guard lock(reads_mutex_);
            reads_.push_back(std::move(item));
        }
        reads_cv_.notify_one();
    } catch (...) {
        const std::string text = current_error_text();
        guarded("", [&] { console_out("[PROCESSOR] [" + id8(item.id) + "] Erro inesperado: " + text); });
        if (!answered)
            guarded("", [&] { _respond(item, make_reply(false, item.id, "Erro interno: " + text), false); });
    }
}

// Runs on a reader thread, or on the writer when there are none. It opens no transaction and
// remembers no reply. A Refusal becomes the answer as it stands; other errors are logged as well.
void CommandProcessor::_handle_read(const HandlerEntry& entry, const Command& item)
{
    ConnectionLease conn;
    Json reply;
    try {
        // Inside the try, so a database that cannot be opened also ends in an answer.
        conn = HeldConnection::lend(this, db_path_, connections_generation_.load(), false);
        HandlerContext ctx{*conn, item.payload, item.id, item.terminal_id, item.operador, *settings_, db_path_};
        HandlerResult r = entry.fn(ctx);
        // Reached only when the handler returned without throwing; a check it refuses by exception
        // leaves no grant. Station senders get none because _check_rights() does not ask them for
        // one.
        if (item.action == "VALIDAR_AUTORIZADOR" && !is_station_sender(item.terminal_id))
            authorisers_.grant(grant_holder(item), payload::int_or(item.payload, "autorizador_id", 0));
        reply = make_reply(true, item.id, r.message, r.data);
    } catch (const Refusal& e) {
        reply = make_reply(false, item.id, e.what());
    } catch (...) {
        const std::string text = current_error_text();
        console_out("[PROCESSOR] Erro na leitura " + item.action + ": " + text);
        reply = make_reply(false, item.id, text);
    }
    // Let go before the answer, so a slow send does not keep the connection.
    close_quietly(conn);
    _respond(item, reply, false);
}

void CommandProcessor::_reader_loop()
{
    HeldConnection held(this, db_path_);
    while (running_.load()) {
        std::optional<Command> item;
        {
            std::unique_lock lock(reads_mutex_);
            reads_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return !reads_.empty() || !running_.load(); });
            // Both a time-out and a stop lead back to the loop condition, which tells them apart.
            if (reads_.empty() || !running_.load())
                continue;
            item = std::move(reads_.front());
            reads_.pop_front();
        }
        // Taken now because the item is destroyed before release() needs the name.
        const std::string sender = CommandQueue::sender_of(*item);
        if (_begin_command(*item)) {
            guarded("[PROCESSOR] Erro inesperado: ", [&] {
                if (const HandlerEntry* entry = table_.find(item->action))
                    _handle_read(*entry, *item);
            });
            _end_command();
        }
        item.reset(); // what it holds goes before its sender's next command runs
        // Also reached when the pause gate refused the read; otherwise this sender's later
        // commands would stay held.
        queue_.release(sender);
    }
}

// One transaction covers the handler's rows, the audit row and the stored reply, so they are
// booked together or not at all. Checks that refuse throw into the catch, which rolls back,
// answers and remembers the refusal. What follows the commit may fail without turning the success
// into an error.
void CommandProcessor::_handle_write(const HandlerEntry& entry, const Command& item)
{
    ConnectionLease conn;
    HandlerResult result;
    Json reply;
    try {
        conn = HeldConnection::lend(this, db_path_, connections_generation_.load(), true);
        // The write lock up front: another writer makes this wait (busy time-out), never fail
        // half way through with "database is locked".
        conn->begin("BEGIN IMMEDIATE");

        // Ids older than the retention are dropped now and then, in a write's own transaction;
        // a sale's id stays with the sale.
        const auto now = std::chrono::steady_clock::now();
        // Empty until the first write after a start, which therefore purges; after that at least
        // ten minutes pass between purges.
        if (!last_purge_ || now - *last_purge_ > std::chrono::minutes(10)) {
            // The dates are compared as text. This works because the rows were written with the
            // same datetime('now', 'localtime') format.
            conn->execute(std::string("DELETE FROM comandos_processados WHERE data_hora < datetime('now', 'localtime', "
                                      "?) AND NOT ")
                              + kKeptForGood,
                {"-" + std::to_string(kProcessedRetentionDays) + " days"});
            // Set before the outcome is known: if this write rolls back, its purge is undone too
            // and comes round again after the interval.
            last_purge_ = now;
        }
        // A committed id is never booked again, whoever sends it: its sender, or another
        // terminal id with the same payload (a reinstalled terminal), gets the stored reply;
        // any other payload under it is refused.
        const std::string digest = payload_digest(item.payload);
        if (const std::vector<Row> used = conn->query(
                "SELECT terminal_id, resposta, payload_hash FROM comandos_processados WHERE cmd_id = ?", {item.id});
            !used.empty()) {
            // Two passes, so the sender's own row wins over a digest match from another terminal.
            // The own row is accepted on the terminal id alone; a row with no stored hash can
            // match only that way.
            std::optional<std::string> stored;
            for (const Row& r : used)
                if (r[0].as_text() == item.terminal_id)
                    stored = r[1].as_text();
            for (const Row& r : used)
                if (!stored && !r[2].is_null() && r[2].as_text() == digest)
                    stored = r[1].as_text();
            conn->commit(); // only the purge above, if any
            close_quietly(conn);
            if (stored) {
                console_out("[PROCESSOR] [" + id8(item.id) + "] Duplicado ignorado.");
                // The database keeps this reply, so memory does not need it.
                _respond(item, json_parse(*stored), false);
            } else {
                console_out("[PROCESSOR] [" + id8(item.id) + "] ⛔ " + item.action + " — Terminal: " + item.terminal_id
                            + ": identificador já usado por outra operação.");
                _respond(item, make_reply(false, item.id, kMsgIdJaUsado), false);
            }
            return;
        }
        console_out("[PROCESSOR] [" + id8(item.id) + "] " + item.action + " — Terminal: " + item.terminal_id);

        if (entry.principal_ui_only && item.terminal_id != kPrincipalUi)
            throw Refusal("Operação permitida apenas na estação principal.");
        // Kept until after the commit, when the grant it names is used up.
        const std::optional<long long> authoriser = _check_rights(item);
        check_text_lengths(item.payload, std::string());
        const Json trusted = _trusted_payload(item);
        HandlerContext ctx{*conn, trusted, item.id, item.terminal_id, item.operador, *settings_, db_path_};
        // The handler gets the checked payload and must leave the transaction open: the
        // in_transaction() test below treats an ended one as a failure.
        result = entry.fn(ctx);
        // The event and the audit row read keys from data, so a handler that returned none gets an
        // empty object.
        if (!result.data.is_object())
            result.data = Json::object();
        _write_audit_log(*conn, item.action, item.terminal_id, result);
        // SQLite may have rolled the whole transaction back by itself (an I/O error, a full disk,
        // a trigger's ROLLBACK) inside a statement whose failure was absorbed: nothing is stored.
        if (!conn->in_transaction())
            throw std::runtime_error("A transação foi desfeita pelo banco de dados; nada foi gravado.");
        // The same object is stored and sent, so a repeated id gets the same answer as the first.
        reply = make_reply(true, item.id, result.message.empty() ? "OK" : result.message, result.data);
        _record_processed(*conn, item, reply, digest);
        conn->commit();
        // Only after the commit: a movement that failed leaves the grant for another attempt.
        // Writes run one at a time, so no second movement can pass holds() between the check and
        // this mark.
        if (authoriser)
            authorisers_.consume(grant_holder(item), *authoriser); // once
    } catch (...) {
        const std::string text = current_error_text();
        // Null when the connection itself could not be had; there is then nothing to roll back.
        if (conn) {
            try {
                conn->rollback();
            } catch (...) {
            }
        }
        guarded("", [&] { console_out("[PROCESSOR] [" + id8(item.id) + "] ❌ " + item.action + " — ERRO: " + text); });
        close_quietly(conn);
        // Remembered because the rollback left no row for this id. A repeat gets the same failure
        // from memory, so trying the operation again takes a new id.
        _respond(item, make_reply(false, item.id, text), true);
        return;
    }

    // After the commit, so the cash lock does not reflect a write that was undone, and before the
    // answer, so the sender hears of success once the update has been tried.
    _sync_cash_lock(item.action, item.payload, result, item.operador);

    _respond(item, reply, false);

    // Only writes whose entry names an event announce one. Result fields are copied after cmd_id
    // and terminal_id, so a result key of the same name replaces them. Broadcast and local signal
    // have separate guards: if one fails, the other still goes out.
    if (!entry.event.empty()) {
        Json payload = Json::object();
        payload["cmd_id"] = item.id;
        payload["terminal_id"] = item.terminal_id;
        for (auto it = result.data.begin(); it != result.data.end(); ++it)
            payload[it.key()] = it.value();
        guarded("[PROCESSOR] Aviso: falha ao enviar evento: ", [&] { broadcaster_.broadcast(entry.event, payload); });
        if (event_bus_) {
            guarded("[PROCESSOR] Aviso: falha ao emitir evento local: ", [&] {
                emit event_bus_->eventoLocal(
                    QString::fromStdString(entry.event), QString::fromStdString(json_dump(payload)));
            });
        }
    }
    guarded("", [&] { console_out("[PROCESSOR] [" + id8(item.id) + "] ✅ " + item.action + " — commit OK"); });
    close_quietly(conn);
}

// Refuses by throwing. An empty result means there is no grant to use up; an id comes back only
// for a CASH_MOVEMENT from a sender that is not the station.
std::optional<long long> CommandProcessor::_check_rights(const Command& item)
{
    if (is_station_sender(item.terminal_id))
        return std::nullopt; // the station's screens check their user's rights themselves
    const std::vector<std::string>& rights = write_rights(item.action);
    // One of the listed rights is enough. An action with an empty list needs none, while one with
    // a list is refused when no user is signed in.
    if (!rights.empty()) {
        const bool allowed = item.operador && std::any_of(rights.begin(), rights.end(), [&](const std::string& r) {
            return rights_include(item.operador->acessos, r);
        });
        if (!allowed)
            throw Refusal("Acesso negado: o usuário conectado não tem permissão para esta operação.");
    }
    if (item.action != "CASH_MOVEMENT")
        return std::nullopt;
    // A withdrawal or supply names an authoriser this terminal validated with a password.
    const long long authoriser = payload::int_or(item.payload, "usuario_autorizou_id", 0);
    // Only looks; the grant stays unused until the caller has committed.
    if (!authorisers_.holds(grant_holder(item), authoriser))
        throw Refusal("Autorização necessária.");
    return authoriser;
}

Json CommandProcessor::_trusted_payload(const Command& item)
{
    if (item.action != "LOG_PDV_OP" || is_station_sender(item.terminal_id) || !item.payload.is_object())
        return item.payload;
    // A terminal's counter log names an authoriser only when this connection validated her with
    // her password; her name then comes from the users table, never from the request.
    Json p = item.payload;
    const long long named = payload::int_or(p, "autorizador_id", -1);
    p.erase("autorizador_nome");
    // validated() and not holds(): the movement being logged may already have used the grant. If 7
    // is named without a validation, the id becomes -1; if 7 was validated it stays. The name sent
    // is dropped in both cases.
    if (named < 0 || !authorisers_.validated(grant_holder(item), named))
        p["autorizador_id"] = -1;
    return p;
}

// Granting and checking both go through here, so they agree on the key. The terminal id serves
// only when the command carries no connection.
std::string CommandProcessor::grant_holder(const Command& item)
{
    return item.connection.empty() ? "terminal " + item.terminal_id : item.connection;
}

// Errors pass to the caller and undo the write: without this row a repeated id would be booked
// twice. acao later decides whether the purge spares the row, and payload_hash whether another
// terminal may have the reply.
void CommandProcessor::_record_processed(
    Connection& conn, const Command& item, const Json& reply, const std::string& digest)
{
    conn.execute("INSERT INTO comandos_processados (terminal_id, cmd_id, resposta, data_hora, acao, payload_hash) "
                 "VALUES (?, ?, ?, datetime('now', 'localtime'), ?, ?)",
        {item.terminal_id, item.id, json_dump(reply), item.action, digest});
}

// A failure here is logged and the write goes on, so a missing audit row does not stop a sale.
// Because it can hide a rollback made by SQLite, the caller tests the transaction afterwards.
void CommandProcessor::_write_audit_log(
    Connection& conn, const std::string& action, const std::string& terminal_id, const HandlerResult& result)
{
    try {
        const Json& data = result.data.is_object() ? result.data : Json::object();
        Value referencia;
        // The order of the list decides: a result with both produto_id and venda_id is filed under
        // venda_id. Presence is enough, so a key holding null also ends the search.
        for (const char* key : kReferenceKeys) {
            auto it = data.find(key);
            if (it != data.end()) {
                referencia = value_from_json(*it);
                break;
            }
        }
        conn.execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                     "VALUES (datetime('now','localtime'), ?, ?, ?, ?)",
            {Value(action), Value(terminal_id), referencia, Value(json_dump(data))});
    } catch (...) {
        guarded(
            "", [&] { console_out("[PROCESSOR] Aviso: falha ao gravar log de auditoria: " + current_error_text()); });
    }
}

// Brings the cash lock in line with a write already committed, which is why errors end as a
// warning. A change stated by the handler is taken as it is; otherwise it is derived from three
// actions, and other actions leave the lock alone.
void CommandProcessor::_sync_cash_lock(const std::string& action, const Json& payload, const HandlerResult& result,
    const std::optional<SignedInUser>& operador)
{
    try {
        CashLockChange change;
        if (result.cash_lock) {
            change = *result.cash_lock;
        } else {
            const Json& data = result.data;
            auto member = [](const Json& obj, const char* key) -> const Json* {
                if (!obj.is_object())
                    return nullptr;
                auto it = obj.find(key);
                return it == obj.end() ? nullptr : &*it;
            };
            // The signed-in operator is the operator of the write; the payload's only without one.
            auto operator_of = [&](const Json* from_payload) -> long long {
                // An id of 0 counts as nobody signed in, and the payload's operator is used.
                if (operador && operador->id != 0)
                    return operador->id;
                return is_zero_or_missing(from_payload) ? 0 : lock_int(*from_payload, "operador_id");
            };
            if (action == "OPEN_CASH") {
                const Json* sessao = member(data, "sessao_id");
                // Without a session id there is nothing to record, and the existing lock stays as
                // it was.
                if (is_zero_or_missing(sessao))
                    return;
                change.kind = CashLockChange::Kind::Write;
                change.sessao_id = lock_int(*sessao, "sessao_id");
                change.operador_id = operator_of(member(payload, "operador_id"));
            } else if (action == "CLOSE_CASH") {
                change.kind = CashLockChange::Kind::Remove;
            } else if (action == "RECOVER_CASH") {
                const Json* abriu = member(data, "abriu_nova");
                const Json* nova = member(data, "nova_sessao_id");
                // The type is tested first because get<bool>() throws on other types. With
                // abriu_nova true and nova_sessao_id 12 the lock is written for session 12;
                // otherwise the recovery only closed a session and the lock is removed.
                if (abriu && abriu->is_boolean() && abriu->get<bool>() && !is_zero_or_missing(nova)) {
                    change.kind = CashLockChange::Kind::Write;
                    change.sessao_id = lock_int(*nova, "nova_sessao_id");
                    const Json* novo_op = member(data, "operador_id_novo");
                    // The handler's result comes before the payload. The signed-in operator is not
                    // consulted here, unlike in OPEN_CASH.
                    if (is_zero_or_missing(novo_op))
                        novo_op = member(payload, "operador_id_novo");
                    change.operador_id = is_zero_or_missing(novo_op) ? 0 : lock_int(*novo_op, "operador_id_novo");
                } else {
                    change.kind = CashLockChange::Kind::Remove;
                }
            } else {
                return;
            }
        }
        switch (change.kind) {
        case CashLockChange::Kind::None:
            return;
        case CashLockChange::Kind::Remove:
            cash_lock::remove();
            return;
        case CashLockChange::Kind::Write: {
            // The users table is read only when the handler gave no name.
            const std::string nome =
                change.operador_nome ? *change.operador_nome : _lookup_operador_nome(Json(change.operador_id));
            cash_lock::write(change.sessao_id, change.operador_id, nome);
            return;
        }
        }
    } catch (...) {
        guarded("", [&] { console_out("[PROCESSOR] Aviso: falha ao sincronizar cash_lock: " + current_error_text()); });
    }
}

// Opens a connection of its own and turns a failure, an unset id or an unknown user into an empty
// name, so the lock is still written with its session and operator ids.
std::string CommandProcessor::_lookup_operador_nome(const Json& operador_id)
{
    try {
        if (!is_set(operador_id))
            return std::string();
        Connection conn(db_path_);
        auto row = conn.query_one("SELECT nome FROM usuarios WHERE id=?", {value_from_json(operador_id)});
        if (!row)
            return std::string();
        return (*row)[0].as_text();
    } catch (...) {
        return std::string();
    }
}

} // namespace pdv
