// The action vocabulary of the request processor: which names are reads, which are writes,
// and the event each committed write announces.
#pragma once

#include <set>
#include <string>

namespace pdv {

// The eleven read actions and the eighteen write actions; disjoint, matched exactly.
const std::set<std::string>& read_actions();
const std::set<std::string>& write_actions();

// Event announced after a committed write of `action` ("VENDA_REALIZADA" for "FINALIZE_SALE");
// the action followed by "_OK" for a name the event map does not hold.
std::string event_for_action(const std::string& action);

// Terminal id of the principal station's own screens.
inline constexpr const char* kPrincipalUi = "PRINCIPAL_UI";

} // namespace pdv
