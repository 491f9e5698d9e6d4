#include "services/command_processor/write_handlers.h"

namespace pdv {

void register_sale_writes(HandlerTable& /*table*/)
{
}

} // namespace pdv
