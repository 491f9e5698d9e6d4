// The one table from action name to the code that executes it, with the contract every
// handler of the request processor obeys (reads and writes alike).
#pragma once

#include "core/json.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace pdv {

class Connection;
class SharedSettings;

// Thrown by a handler to refuse a command. Its text (Portuguese, for the user) becomes the
// reply's message. Any other exception is treated the same way by the write path; the read path
// logs other exceptions as read failures and logs nothing for a refusal.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user of the connection or session that sent the command, when there is one.
struct SignedInUser {
    long long id = 0;
    std::string nome;
    std::string usuario;
    std::string funcao;
    std::string acessos; // rights: "*" or a comma-separated list of screens
};

// What a handler gets. For a write the connection is inside "BEGIN" with WAL journalling and
// foreign keys on; the handler never commits, rolls back, closes, replies, pushes an event or
// writes the audit row: the frame does all of that. For a read the connection has no
// transaction and nothing may be written.
struct HandlerContext {
    Connection& conn;
    const Json& payload; // the request's payload object, exactly as it arrived
    const std::string& cmd_id; // the command id (echoed in the reply)
    const std::string& terminal_id; // a terminal's id, or "PRINCIPAL_UI" for the station's screens
    const std::optional<SignedInUser>& operador; // who is signed in on the sender, if anyone
    SharedSettings& settings; // the station server's shared settings (read under its lock)
    const std::string& db_path; // for a second, short connection (e.g. a name lookup)
};

// Effect on caixa_lock.json after the commit, when a handler wants to state it itself; without
// one the frame derives it from the action and the result data.
struct CashLockChange {
    enum class Kind { None, Write, Remove };
    Kind kind = Kind::None;
    long long sessao_id = 0;
    long long operador_id = 0; // 0: no operator
    std::optional<std::string> operador_nome; // absent: looked up from operador_id
};

// What a handler returns. `message` empty means "OK". `data` is an object of result fields: they
// go to the top level of the reply, into the audit row's `detalhes` (and `referencia_id`, from
// the first of venda_id, sessao_id, produto_id, cliente_id, user_id, fornecedor_id) and into the
// event payload after `cmd_id` and `terminal_id`.
struct HandlerResult {
    std::string message;
    Json data = Json::object();
    std::optional<CashLockChange> cash_lock;
};

using Handler = std::function<HandlerResult(HandlerContext&)>;

struct HandlerEntry {
    enum class Kind { Read, Write };
    Kind kind = Kind::Read;
    Handler fn;
    // Event pushed after a committed write; empty: no event (e.g. a log-only write).
    std::string event;
    // Accepted only from the principal station's own screens ("PRINCIPAL_UI").
    bool principal_ui_only = false;
};

class HandlerTable {
public:
    // Adding an action twice throws std::logic_error.
    void add_read(const std::string& action, Handler fn);
    // A write announcing the event of the event map (event_for_action).
    void add_write(const std::string& action, Handler fn, bool principal_ui_only = false);
    // A write announcing `event`; an empty event announces nothing.
    void add_write_with_event(
        const std::string& action, const std::string& event, Handler fn, bool principal_ui_only = false);

    // nullptr when the action is not in the table (exact, case-sensitive match).
    const HandlerEntry* find(const std::string& action) const;
    bool contains(const std::string& action) const { return find(action) != nullptr; }
    std::vector<std::string> actions() const;

private:
    void add(const std::string& action, HandlerEntry entry);
    std::unordered_map<std::string, HandlerEntry> entries_;
};

} // namespace pdv
