#include "services/command_processor/write_handlers.h"

namespace pdv {

void register_misc_writes(HandlerTable& /*table*/)
{
}

} // namespace pdv
