// Native message box shown before the Qt application exists (Windows MessageBoxW); a small
// interface so the callers' logic can be tested with a fake.
#pragma once

#include <QString>

namespace pdv {

inline constexpr unsigned MB_FLAGS_AVISO_ADMIN = 0x40034; // MB_YESNO | MB_ICONWARNING | MB_TOPMOST
inline constexpr int MB_RESULT_YES = 6; // IDYES
inline constexpr int MB_RESULT_FAILED = 0; // the box could not be shown

class MessageBoxPort {
public:
    virtual ~MessageBoxPort() = default;
    // Shows a modal box without owner window; returns the button code (IDYES = 6),
    // MB_RESULT_FAILED when it cannot be shown.
    virtual int mostrar(const QString& texto, const QString& titulo, unsigned flags) = 0;
};

// The platform's box: MessageBoxW on Windows; elsewhere it shows nothing and returns
// MB_RESULT_FAILED.
class NativeMessageBox : public MessageBoxPort {
public:
    int mostrar(const QString& texto, const QString& titulo, unsigned flags) override;
};

} // namespace pdv
