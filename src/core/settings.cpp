#include "core/settings.h"

namespace pdv {

std::unique_ptr<QSettings> open_settings(const QString& organization, const QString& application)
{
    return std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, organization, application);
}

bool settings_bool(const QSettings& s, const QString& key, bool default_value)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return default_value;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return v.toString().trimmed().toLower() == "true";
}

void set_settings_bool(QSettings& s, const QString& key, bool value)
{
    s.setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace pdv
