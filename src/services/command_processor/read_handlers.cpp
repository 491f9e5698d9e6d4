#include "services/command_processor/write_handlers.h"

namespace pdv {

void register_reads(HandlerTable& /*table*/)
{
}

} // namespace pdv
