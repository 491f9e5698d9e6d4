// Escaping of values put into HTML or rich text, so they always show as text.
#pragma once

#include <QString>

namespace pdv {

// Escapes & < > " ' as entities; other control characters than tab, line feed and carriage
// return become their visible control-picture symbols. Safe in element text and attribute values.
QString html_escape(const QString& text);

} // namespace pdv
