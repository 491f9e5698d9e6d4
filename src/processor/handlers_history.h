// The history screen's reads of a terminal: a sale's details and reprint data.
#pragma once

#include "processor/handler_table.h"

namespace pdv {

// GET_SALE_DETAILS
void register_history_reads(HandlerTable& table);

} // namespace pdv
