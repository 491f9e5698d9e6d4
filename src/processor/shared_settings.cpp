/*
 * Guards a JSON object with one mutex and hands out copies, so no caller keeps a reference into it
 * once the lock is released.
 */
#include "processor/shared_settings.h"

namespace pdv {

SharedSettings::SharedSettings(Json initial)
{
    // Anything but an object is ignored, leaving the map empty.
    if (initial.is_object())
        values_ = std::move(initial);
}

void SharedSettings::set(const std::string& key, Json value)
{
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

Json SharedSettings::get(const std::string& key, const Json& fallback) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? fallback : *it;
}

Json SharedSettings::snapshot() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

} // namespace pdv
