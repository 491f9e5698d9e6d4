/*
 * Holds the fixed tables that classify request names, give the screens a request needs and name
 * the event a write announces, plus the test of a user's rights text against one screen. The
 * tables are keyed by the same action names, so a new action has to be entered in each one that
 * concerns it. A caller takes the screens from write_rights() or read_rights() and tries them one
 * by one with rights_include(). Nothing changes after construction, so the references returned
 * stay valid and may be read from several threads.
 */
#include "processor/routing_sets.h"

#include <cctype>
#include <map>

namespace pdv {

// Built on the first call, which C++ makes thread-safe for a local static, and kept until the
// program ends.
const std::set<std::string>& read_actions()
{
    static const std::set<std::string> s = {
        "GET_PRODUCTS",
        "GET_SUPPLIERS",
        "GET_STOCK",
        "GET_CLIENTS",
        "GET_PRODUCT_IMAGE",
        "GET_USERS",
        "GET_CASH_STATUS",
        "GET_SALE_HISTORY",
        "GET_SETTINGS",
        "GET_AUTORIZADORES",
        "VALIDAR_AUTORIZADOR",
    };
    return s;
}

// Not the full list of registered writes: ADD_CATEGORY and LOG_PDV_OP have rights below but no
// entry here.
const std::set<std::string>& write_actions()
{
    static const std::set<std::string> s = {
        "FINALIZE_SALE",
        "CANCEL_SALE",
        "ADJUST_STOCK",
        "ADD_PRODUCT",
        "UPDATE_PRODUCT",
        "DELETE_PRODUCT",
        "OPEN_CASH",
        "CLOSE_CASH",
        "CASH_MOVEMENT",
        "RECOVER_CASH",
        "ADD_CLIENT",
        "UPDATE_CLIENT",
        "ADD_SUPPLIER",
        "ADD_USER",
        "UPDATE_USER",
        "DELETE_USER",
        "SET_PRODUCT_IMAGE",
        "REMOVE_PRODUCT_IMAGE",
    };
    return s;
}

// Compared exactly, case included.
bool is_station_sender(std::string_view terminal_id)
{
    return terminal_id == kPrincipalUi || terminal_id == "PRINCIPAL";
}

// An action without an entry gets the shared empty list, so an unknown name and a write that asks
// for no screen look the same here. The static `none` keeps the returned reference from dangling.
const std::vector<std::string>& write_rights(const std::string& action)
{
    static const std::vector<std::string> none;
    static const std::map<std::string, std::vector<std::string>> rights = {
        {"ADD_PRODUCT", {"ESTOQUE"}},
        {"UPDATE_PRODUCT", {"ESTOQUE"}},
        {"DELETE_PRODUCT", {"ESTOQUE"}},
        {"ADJUST_STOCK", {"ESTOQUE"}},
        {"SET_PRODUCT_IMAGE", {"ESTOQUE"}},
        {"REMOVE_PRODUCT_IMAGE", {"ESTOQUE"}},
        {"ADD_CATEGORY", {"ESTOQUE"}},
        {"ADD_SUPPLIER", {"ESTOQUE", "FORNECEDORES"}}, // the stock screen adds suppliers on the spot
        {"ADD_CLIENT", {"CLIENTES"}},
        {"UPDATE_CLIENT", {"CLIENTES"}},
        {"FINALIZE_SALE", {"PDV"}},
        {"OPEN_CASH", {"PDV"}},
        {"CLOSE_CASH", {"PDV"}},
        {"CASH_MOVEMENT", {"PDV"}},
        {"LOG_PDV_OP", {"PDV"}},
    };
    auto it = rights.find(action);
    return it == rights.end() ? none : it->second;
}

const std::vector<std::string>& read_rights(const std::string& action)
{
    static const std::vector<std::string> none;
    static const std::map<std::string, std::vector<std::string>> rights = {
        {"FIND_CLIENT", {"PDV"}}, // the counter's customer lookup, with balance and limit
    };
    auto it = rights.find(action);
    return it == rights.end() ? none : it->second;
}

// Entries are compared without outer blanks and without regard to ASCII case: " pdv , Estoque"
// includes "ESTOQUE". An empty text grants nothing.
bool rights_include(std::string_view acessos, std::string_view screen)
{
    auto trimmed = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
    };
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        // The cast is needed because toupper is undefined for negative values, which bytes of
        // accented letters can be in a signed char.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    // The star counts only as the whole text; in "PDV,*" it is an ordinary entry.
    if (trimmed(acessos) == "*")
        return true;
    while (!acessos.empty()) {
        const std::size_t comma = acessos.find(',');
        // Without a comma the count is npos, and substr then takes the rest, which is the last
        // entry.
        if (same(trimmed(acessos.substr(0, comma)), screen))
            return true;
        // Must come before the removal below: npos + 1 wraps to 0, nothing would be removed and
        // the loop would not end.
        if (comma == std::string_view::npos)
            break;
        acessos.remove_prefix(comma + 1);
    }
    return false;
}

std::string event_for_action(const std::string& action)
{
    static const std::map<std::string, std::string> event_map = {
        {"FINALIZE_SALE", "VENDA_REALIZADA"},
        {"CANCEL_SALE", "VENDA_CANCELADA"},
        {"ADJUST_STOCK", "ESTOQUE_ATUALIZADO"},
        {"ADD_PRODUCT", "ESTOQUE_ATUALIZADO"},
        {"UPDATE_PRODUCT", "ESTOQUE_ATUALIZADO"},
        {"DELETE_PRODUCT", "ESTOQUE_ATUALIZADO"},
        {"SET_PRODUCT_IMAGE", "ESTOQUE_ATUALIZADO"},
        {"REMOVE_PRODUCT_IMAGE", "ESTOQUE_ATUALIZADO"},
        {"OPEN_CASH", "CAIXA_ALTERADO"},
        {"CLOSE_CASH", "CAIXA_ALTERADO"},
        {"CASH_MOVEMENT", "CAIXA_ALTERADO"},
        {"RECOVER_CASH", "CAIXA_ALTERADO"},
        {"ADD_CLIENT", "CLIENTES_ATUALIZADO"},
        {"UPDATE_CLIENT", "CLIENTES_ATUALIZADO"},
        {"ADD_SUPPLIER", "FORNECEDORES_ATUALIZADO"},
        {"ADD_USER", "USUARIOS_ATUALIZADO"},
        {"UPDATE_USER", "USUARIOS_ATUALIZADO"},
        {"DELETE_USER", "USUARIOS_ATUALIZADO"},
    };
    // For example, ADD_CATEGORY is not in the map and gives "ADD_CATEGORY_OK".
    auto it = event_map.find(action);
    return it == event_map.end() ? action + "_OK" : it->second;
}

} // namespace pdv
