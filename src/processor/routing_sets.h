// The action vocabulary of the request processor: which names are reads, which are writes,
// and the event each committed write announces.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pdv {

// The eleven read actions and the eighteen write actions; disjoint, matched exactly.
const std::set<std::string>& read_actions();
const std::set<std::string>& write_actions();

// Event announced after a committed write of `action` ("VENDA_REALIZADA" for "FINALIZE_SALE");
// the action followed by "_OK" for a name the event map does not hold.
std::string event_for_action(const std::string& action);

// Terminal id of the principal station's own screens.
inline constexpr const char* kPrincipalUi = "PRINCIPAL_UI";
// True for the station's own senders ("PRINCIPAL_UI", and "PRINCIPAL", the queue's default), which
// no terminal may claim.
bool is_station_sender(std::string_view terminal_id);

// The screens (rights of `acessos`) a terminal's signed-in user needs for a write, any one of them;
// empty: the write asks for none.
const std::vector<std::string>& write_rights(const std::string& action);
// The screens a terminal's signed-in user needs for a read, any one of them; empty: the read asks
// for none beyond a sign-in.
const std::vector<std::string>& read_rights(const std::string& action);
// True when the rights text ("*", or a comma-separated list such as "PDV,ESTOQUE") names `screen`.
bool rights_include(std::string_view acessos, std::string_view screen);

} // namespace pdv
