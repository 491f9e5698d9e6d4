#include "processor/handler_table.h"

#include "processor/routing_sets.h"

#include <algorithm>

namespace pdv {

void HandlerTable::add(const std::string& action, HandlerEntry entry)
{
    if (!entry.fn)
        throw std::logic_error("handler vazio para a ação " + action);
    if (!entries_.emplace(action, std::move(entry)).second)
        throw std::logic_error("ação registrada duas vezes: " + action);
}

void HandlerTable::add_read(const std::string& action, Handler fn)
{
    HandlerEntry e;
    e.kind = HandlerEntry::Kind::Read;
    e.fn = std::move(fn);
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
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> HandlerTable::actions() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_)
        out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace pdv
