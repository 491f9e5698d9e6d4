/*
 * Runs every write family's registration on one table, giving startup code a single call.
 */
#include "processor/write_handlers.h"

namespace pdv {

void register_all_writes(HandlerTable& table)
{
    register_sale_writes(table);
    register_catalog_writes(table);
    register_cash_writes(table);
    register_people_writes(table);
    register_misc_writes(table);
    register_stock_handlers(table);
}

} // namespace pdv
