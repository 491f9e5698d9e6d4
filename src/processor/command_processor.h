// The principal station's single request-processor thread: takes commands from the queue one at
// a time, in arrival order, and runs each write in one transaction with its audit row; after a
// commit it keeps caixa_lock.json in step, replies, and pushes the event to the terminals and to
// the local event bus. Reads go to a few reader threads, each with a connection of its own, so a
// long read never holds the writes; a sender's next command waits until its read is answered. The
// processor thread and each reader keep their connection open from one command to the next.
#pragma once

#include "core/json.h"
#include "processor/authoriser_grants.h"
#include "processor/command_queue.h"
#include "processor/handler_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pdv {

class Connection;
class EventBroadcaster;
class PrincipalEventBus;
class SharedSettings;

class CommandProcessor {
public:
    // Refused or unknown write commands remembered in memory (by terminal and id, with their
    // replies): cut back to this many when it grows past it. Committed writes are remembered in
    // the database instead (table comandos_processados), across restarts.
    static constexpr std::size_t kMaxProcessedIds = 500;
    // Age after which a committed write's id is forgotten; a sale's is kept for good.
    static constexpr int kProcessedRetentionDays = 7;
    // Refusal of a write under an id committed for another payload by another terminal id.
    static const char* const kMsgIdJaUsado;
    // Reader threads started with the processor.
    static constexpr int kReaders = 2;

    static const std::set<std::string>& READ_ACTIONS;
    static const std::set<std::string>& WRITE_ACTIONS;

    // The queue, broadcaster, settings and bus must outlive the processor. `settings_ref` null:
    // a map of its own, empty; `event_bus` null: nothing is emitted locally. Uses the handler
    // table of the system (every read and write family).
    CommandProcessor(std::string db_path, CommandQueue& queue, EventBroadcaster& broadcaster,
        SharedSettings* settings_ref = nullptr, PrincipalEventBus* event_bus = nullptr);
    // The same with a table of the caller's own.
    CommandProcessor(std::string db_path, CommandQueue& queue, EventBroadcaster& broadcaster,
        SharedSettings* settings_ref, PrincipalEventBus* event_bus, HandlerTable table);
    // Stops the thread and waits for it (at most the current command plus one poll period).
    ~CommandProcessor();

    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // Starts the thread and the readers; once only. Until then _dispatch runs reads itself.
    void start();
    // Asks the thread to end and returns at once; queued commands are never answered.
    void stop();
    // Waits for the thread and the readers to end (after stop()).
    void wait();
    bool running() const { return running_.load(); }
    // While the database file is being replaced: waits for the commands in progress to end, then
    // answers every command with an error carrying `motivo` until resume(), running none.
    void pause(const std::string& motivo);
    void resume();

    // The thread body.
    void run();
    // Handles one command (also callable directly, on one thread at a time, for tests).
    void _dispatch(Command item);

    // Builds {status, id, message, data...} and hands it to `reply_fn`; a failing reply_fn is
    // logged ("[PROCESSOR] Erro ao enviar ACK [id8]: ...") and nothing else happens.
    static void _ack(const ReplyFn& reply_fn, const std::string& cid, bool success,
        const std::string& message = std::string(), const Json& data = Json());
    // Inserts the audit row on `conn` inside its transaction; a failure is only logged.
    static void _write_audit_log(
        Connection& conn, const std::string& action, const std::string& terminal_id, const HandlerResult& result);
    // Brings caixa_lock.json into step after a commit; failures are only logged.
    void _sync_cash_lock(const std::string& action, const Json& payload, const HandlerResult& result,
        const std::optional<SignedInUser>& operador);
    // The user's name, or "" (no id, no row, or any failure).
    std::string _lookup_operador_nome(const Json& operador_id);

    const std::string& db_path() const { return db_path_; }
    SharedSettings& settings() { return *settings_; }
    const HandlerTable& handlers() const { return table_; }
    // Refused write ids currently remembered in memory.
    std::size_t remembered_ids() const;

private:
    std::unique_ptr<Connection> _open_keeper();
    void _handle_read(const HandlerEntry& entry, const Command& item);
    // A reader thread's body: runs the reads _dispatch hands over, then releases their senders.
    void _reader_loop();
    // Counts a command as running, unless paused: then answers it with the pause's reason.
    bool _begin_command(const Command& item);
    void _end_command();
    void _handle_write(const HandlerEntry& entry, const Command& item);
    void _respond(const Command& item, const Json& reply, bool remember);
    // Inserts the committed write's id, action, reply and payload digest into
    // comandos_processados, inside its transaction.
    void _record_processed(Connection& conn, const Command& item, const Json& reply, const std::string& digest);
    static std::string _memory_key(const Command& item);
    // Refuses a terminal's write its signed-in user has no right to, and a cash movement whose
    // authoriser that terminal has not validated; the authoriser to consume once it commits.
    std::optional<long long> _check_rights(const Command& item);
    // The payload a write's handler sees: a terminal's claims it cannot prove are taken out.
    Json _trusted_payload(const Command& item);
    // Who holds what a command's sender earned: its connection (the terminal id only for a
    // command that names no connection, as the station's own and the tests' do).
    static std::string grant_holder(const Command& item);
    void _remember(const std::string& key, const Json& reply);
    std::optional<Json> _stored_reply(const std::string& key) const;

    std::string db_path_;
    CommandQueue& queue_;
    EventBroadcaster& broadcaster_;
    std::unique_ptr<SharedSettings> own_settings_;
    SharedSettings* settings_;
    PrincipalEventBus* event_bus_;
    HandlerTable table_;

    std::atomic<bool> running_{true};
    std::atomic<bool> started_{false};
    std::thread thread_;
    std::vector<std::thread> readers_;
    std::mutex reads_mutex_;
    std::condition_variable reads_cv_;
    std::deque<Command> reads_;

    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
    std::string pause_motivo_; // not empty while paused
    int busy_ = 0; // commands running on the processor and the readers
    // Each thread's commands share one connection of the thread's, opened again after a pause.
    std::atomic<std::uint64_t> connections_generation_{0};

    std::optional<std::chrono::steady_clock::time_point> last_purge_; // processor thread only
    AuthoriserGrants authorisers_; // validated on connections, for their cash movements
    mutable std::mutex ids_mutex_;
    std::deque<std::string> id_order_;
    std::unordered_map<std::string, Json> replies_;
};

// First 8 characters of a command id (all of it when shorter).
std::string id8(const std::string& id);

} // namespace pdv
