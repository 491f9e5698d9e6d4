#include "services/command_processor/write_handlers.h"

namespace pdv {

void register_catalog_writes(HandlerTable& /*table*/)
{
}

} // namespace pdv
