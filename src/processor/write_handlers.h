// Registration of the request processor's write handlers, one function per request family.
// Each adds its actions to the table with HandlerTable::add_write (the event comes from the
// event map) or add_read; see handler_table.h for the contract a handler obeys.
#pragma once

#include "processor/handler_table.h"

namespace pdv {

// FINALIZE_SALE, CANCEL_SALE
void register_sale_writes(HandlerTable& table);
// ADJUST_STOCK, ADD_PRODUCT, UPDATE_PRODUCT, DELETE_PRODUCT, SET_PRODUCT_IMAGE, REMOVE_PRODUCT_IMAGE
void register_catalog_writes(HandlerTable& table);
// OPEN_CASH, CLOSE_CASH, CASH_MOVEMENT, RECOVER_CASH
void register_cash_writes(HandlerTable& table);
// ADD_CLIENT, UPDATE_CLIENT, ADD_SUPPLIER, ADD_USER, UPDATE_USER, DELETE_USER
void register_people_writes(HandlerTable& table);
// LOG_PDV_OP (a write without an event), GET_PRODUCT_HISTORY (a read)
void register_misc_writes(HandlerTable& table);

// GET_CATEGORIES (a read), ADD_CATEGORY (handlers_stock.cpp)
void register_stock_handlers(HandlerTable& table);

// Every family above, in this order.
void register_all_writes(HandlerTable& table);

// The reads of the request processor (the eleven read actions).
void register_reads(HandlerTable& table);

} // namespace pdv
