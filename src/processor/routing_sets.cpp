#include "processor/routing_sets.h"

#include <map>

namespace pdv {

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
    auto it = event_map.find(action);
    return it == event_map.end() ? action + "_OK" : it->second;
}

} // namespace pdv
