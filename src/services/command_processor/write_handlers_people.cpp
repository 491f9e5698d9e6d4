#include "services/command_processor/write_handlers.h"

namespace pdv {

void register_people_writes(HandlerTable& /*table*/)
{
}

} // namespace pdv
