// Pieces shared by the station client's source files (not part of its interface).
#pragma once

#include "core/json.h"
#include "network/protocol.h"

#include <chrono>
#include <string>

namespace pdv::client_detail {

using Clock = std::chrono::steady_clock;

// First 8 characters of a request id, for the log.
inline std::string short_id(const std::string& id)
{
    return id.substr(0, 8);
}

// The member when it is text; "" otherwise (absent, another kind, or `obj` not an object).
inline std::string text_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// The error reply the client makes itself for request `id`: never the principal station's
// answer, so it says nothing of what became of a write.
inline Json error_reply(const std::string& id, const std::string& message)
{
    Json r = Json::object();
    r["status"] = "error";
    r["id"] = id;
    r["message"] = message;
    r[kNotLookedUpKey] = true;
    return r;
}

// The error reply for a request that never left this station (refused before any send, or
// dropped from the offline queue): the principal station cannot have executed it.
inline Json not_sent_reply(const std::string& id, const std::string& message)
{
    Json r = error_reply(id, message);
    r["enviado"] = false;
    return r;
}

} // namespace pdv::client_detail
