/*
 * Prints text as whole lines on std::cout and std::cerr. Each line is escaped and given its line
 * feed in a local buffer, then written and flushed under one mutex shared by both streams, so
 * threads cannot mix their lines. console_redirect takes the same mutex to swap a stream's buffer,
 * and Qt's messages join the error path once the handler is installed.
 */
#include "core/console.h"

#include <QtGlobal>
#include <iostream>
#include <mutex>

namespace pdv {
namespace {

// Recursive: a direct-connected log listener may print from inside a write.
std::recursive_mutex& console_mutex()
{
    // Built on first use, so a line printed during static initialisation finds it ready.
    static std::recursive_mutex m;
    return m;
}

// A console line is one line: control characters (text from a peer may carry them) are written
// escaped, so no line can end early or forge the next one.
void append_printable(std::string& buf, std::string_view line)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : line) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be escaped
        // as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            buf.push_back(ch);
            continue;
        }
        switch (c) {
        case '\t':
            buf.push_back('\t');
            break;
        case '\n':
            buf.append("\\n");
            break;
        case '\r':
            buf.append("\\r");
            break;
        default:
            buf.append("\\x");
            // The high half goes first: 0x1b becomes "\x1b".
            buf.push_back(kHex[c >> 4]);
            buf.push_back(kHex[c & 0xf]);
        }
    }
}

void write_line(std::ostream& os, std::string_view line)
{
    std::string buf;
    buf.reserve(line.size() + 1);
    append_printable(buf, line);
    buf.push_back('\n');
    std::lock_guard<std::recursive_mutex> lock(console_mutex());
    os.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    os.flush();
}

void qt_handler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    console_err(std::string_view(msg.toStdString()));
}

} // namespace

void console_out(std::string_view line)
{
    write_line(std::cout, line);
}

void console_out_lines(std::string_view text)
{
    // "a\r\nb\n" prints "a", "b" and an empty line, as the text after the last line feed counts as
    // a line; an empty text prints one empty line.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        console_out(line);
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

void console_err(std::string_view line)
{
    write_line(std::cerr, line);
}

std::streambuf* console_redirect(std::ostream& os, std::streambuf* buf)
{
    std::lock_guard<std::recursive_mutex> lock(console_mutex());
    return os.rdbuf(buf);
}

void install_qt_message_handler()
{
    qInstallMessageHandler(qt_handler);
}

} // namespace pdv
