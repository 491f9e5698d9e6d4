// Escaping of values put into HTML or rich text, so they always show as text.
#pragma once

#include <QString>

namespace pdv {

// Escapes & < > " ' as entities; control characters other than tab, line feed and carriage
// return are shown in caret notation (^A, ^?). Safe in element text and attribute values.
QString html_escape(const QString& text);

// Caret notation of a control character (U+0000..U+001F, U+007F): "^A", "^[", "^?".
QString control_text(char16_t u);

} // namespace pdv
