/*
 * Shows a modal Windows message box from Qt strings and returns its button code, or a fixed
 * failure code on other systems.
 */
#include "platform/message_box.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace pdv {

int NativeMessageBox::mostrar(const QString& texto, const QString& titulo, unsigned flags)
{
#ifdef Q_OS_WIN
    const std::wstring t = texto.toStdWString();
    const std::wstring c = titulo.toStdWString();
    return ::MessageBoxW(nullptr, t.c_str(), c.c_str(), flags);
#else
    Q_UNUSED(texto);
    Q_UNUSED(titulo);
    Q_UNUSED(flags);
    return MB_RESULT_FAILED;
#endif
}

} // namespace pdv
