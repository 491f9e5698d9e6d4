// Reading the principal station's replies in the stock screen's terminal paths.
#pragma once

#include "core/json.h"
#include "network/protocol.h"

#include <QString>

namespace pdv {

// The reply's non-empty `message` text, or `fallback`.
inline QString reply_message(const Json& reply, const char* fallback)
{
    if (reply.is_object()) {
        auto it = reply.find("message");
        if (it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromUtf8(fallback);
}

} // namespace pdv
