/*
 * Builds and searches the map from action name to handler. The public add methods fill a
 * HandlerEntry and pass it to add(), which rejects empty and duplicate registrations; a read with
 * required rights is first wrapped in a check that runs on each call, before the handler.
 */
#include "processor/handler_table.h"

#include "processor/routing_sets.h"

#include <algorithm>

namespace pdv {

void HandlerTable::add(const std::string& action, HandlerEntry entry)
{
    if (!entry.fn)
        throw std::logic_error("handler vazio para a ação " + action);
    // emplace leaves an existing entry untouched and reports false, so a duplicate is caught
    // without replacing the first handler.
    if (!entries_.emplace(action, std::move(entry)).second)
        throw std::logic_error("ação registrada duas vezes: " + action);
}

void HandlerTable::add_read(const std::string& action, Handler fn)
{
    HandlerEntry e;
    e.kind = HandlerEntry::Kind::Read;
    // The wrapper below keeps a reference to this list, so read_rights must return one that
    // outlives the table.
    const std::vector<std::string>& rights = read_rights(action);
    // An empty fn must skip the wrapper: the lambda around it would count as callable and get past
    // the empty check in add().
    if (!rights.empty() && fn) {
        // A terminal's signed-in user needs one of the read's rights; the station's own screens
        // check their user themselves.
        e.fn = [&rights, inner = std::move(fn)](HandlerContext& ctx) {
            // One matching right is enough. A terminal with nobody signed in is refused whatever
            // the list holds.
            const bool allowed =
                is_station_sender(ctx.terminal_id)
                || (ctx.operador && std::any_of(rights.begin(), rights.end(), [&](const std::string& r) {
                       return rights_include(ctx.operador->acessos, r);
                   }));
            if (!allowed)
                throw Refusal("Acesso negado: o usuário conectado não tem permissão para esta operação.");
            return inner(ctx);
        };
    } else {
        e.fn = std::move(fn);
    }
    add(action, std::move(e));
}

void HandlerTable::add_write(const std::string& action, Handler fn, bool principal_ui_only)
{
    add_write_with_event(action, event_for_action(action), std::move(fn), principal_ui_only);
}

void HandlerTable::add_write_with_event(
    const std::string& action, const std::string& event, Handler fn, bool principal_ui_only)
{
    HandlerEntry e;
    e.kind = HandlerEntry::Kind::Write;
    e.fn = std::move(fn);
    e.event = event;
    e.principal_ui_only = principal_ui_only;
    add(action, std::move(e));
}

const HandlerEntry* HandlerTable::find(const std::string& action) const
{
    auto it = entries_.find(action);
    // The pointer stays valid as more actions are added, since rehashing an unordered_map does not
    // move its elements.
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> HandlerTable::actions() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_)
        out.push_back(k);
    // The map has no defined order; sorting makes the list repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace pdv
