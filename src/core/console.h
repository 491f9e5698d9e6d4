// Console lines: every line the system prints goes through here, as UTF-8, whole, to the
// standard streams (std::cout / std::cerr), where the log service captures it. Control characters
// in a line are written escaped ("\n", "\r", "\x1b"); a tab stays.
#pragma once

#include <QString>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pdv {

void console_out(std::string_view line);
void console_err(std::string_view line);
inline void console_out(const QString& line)
{
    console_out(std::string_view(line.toStdString()));
}
inline void console_err(const QString& line)
{
    console_err(std::string_view(line.toStdString()));
}
inline void console_out(const char* line)
{
    console_out(std::string_view(line));
}
inline void console_err(const char* line)
{
    console_err(std::string_view(line));
}
inline void console_out(const std::string& line)
{
    console_out(std::string_view(line));
}
inline void console_err(const std::string& line)
{
    console_err(std::string_view(line));
}

// A text of several lines (a local command's output) as one console line each.
void console_out_lines(std::string_view text);
inline void console_out_lines(const QString& text)
{
    console_out_lines(std::string_view(text.toStdString()));
}

// Points a standard stream at another buffer and returns the one it had; waits for a line being
// written, so no writer still holds a buffer its owner is about to free.
std::streambuf* console_redirect(std::ostream& os, std::streambuf* buf);

// Routes Qt's own messages (qDebug, qWarning, QML warnings) to console_err.
void install_qt_message_handler();

} // namespace pdv
