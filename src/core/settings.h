// Settings stores: every store is opened here, so the default format and path chosen at
// start-up (the development sandbox) cover all of them. Booleans are stored as "true"/"false".
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace pdv {

inline constexpr const char* kMainOrg = "PDV_Maruvel";
inline constexpr const char* kMainApp = "Configuracoes";
inline constexpr const char* kAppOrg = "Zelvorin Software";
inline constexpr const char* kAuthApp = "AuthConfig";
inline constexpr const char* kTermsApp = "TermosUso";

std::unique_ptr<QSettings> open_settings(const QString& organization, const QString& application);
inline std::unique_ptr<QSettings> open_main_settings()
{
    return open_settings(kMainOrg, kMainApp);
}
inline std::unique_ptr<QSettings> open_auth_settings()
{
    return open_settings(kAppOrg, kAuthApp);
}
inline std::unique_ptr<QSettings> open_terms_settings()
{
    return open_settings(kAppOrg, kTermsApp);
}

// Reads a boolean stored as text ("true"/"false", any case) or as a native bool.
bool settings_bool(const QSettings& s, const QString& key, bool default_value);
void set_settings_bool(QSettings& s, const QString& key, bool value);

// POSIX: group and others lose every right on the file or folder (0644 becomes 0600, 0755
// becomes 0700; the owner's own rights stay); elsewhere nothing is done. False when the mode
// could not be set. Never throws.
bool restrict_to_owner(const QString& path) noexcept;
// Creates the file with mode 0600 when it is absent (an existing one keeps its content). Never throws.
bool create_owner_only_file(const QString& path) noexcept;
// A store kept in a file (it holds the station key): the file and its own folder (the one named
// after the organisation) made the owner's only, both created when absent, so the store's later
// writes keep the mode. Never throws.
void restrict_settings_to_owner(const QSettings& s) noexcept;

} // namespace pdv
