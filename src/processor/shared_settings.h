// The station server's shared settings (cash-control switch, shop name), read by the request
// processor on its thread while the GUI thread changes them; every access holds one mutex.
#pragma once

#include "core/json.h"

#include <mutex>
#include <string>

namespace pdv {

class SharedSettings {
public:
    // Starts empty; the station server sets `modo_caixa_ativo` true at construction.
    SharedSettings() = default;
    explicit SharedSettings(Json initial);

    // Sets one entry, adding it when absent.
    void set(const std::string& key, Json value);
    // The entry, or `fallback` when absent.
    Json get(const std::string& key, const Json& fallback) const;
    // Every entry, taken in one state of the map.
    Json snapshot() const;

private:
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

} // namespace pdv
