#include "core/console.h"

#include <QtGlobal>
#include <iostream>
#include <mutex>

namespace pdv {
namespace {

// Recursive: a direct-connected log listener may print from inside a write.
std::recursive_mutex& console_mutex()
{
    static std::recursive_mutex m;
    return m;
}

void write_line(std::ostream& os, std::string_view line)
{
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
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

void console_err(std::string_view line)
{
    write_line(std::cerr, line);
}

void install_qt_message_handler()
{
    qInstallMessageHandler(qt_handler);
}

} // namespace pdv
