// Exception boundary for slots, callbacks and thread entries: nothing escapes into Qt.
#pragma once

#include "core/console.h"

#include <exception>
#include <string>
#include <utility>

namespace pdv {

// Runs f(); any exception becomes a console line "<context><what>" and guarded() returns false.
template <class F> bool guarded(std::string_view context, F&& f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        try {
            console_out(std::string(context) + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            console_out(std::string(context) + "erro desconhecido");
        } catch (...) {
        }
    }
    return false;
}

// Text of the exception in flight (inside a catch block).
inline std::string current_error_text()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

} // namespace pdv
