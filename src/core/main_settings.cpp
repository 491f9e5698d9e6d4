/*
 * Reads and writes typed values over one owned QSettings. Numbers are read through their text
 * form, so a value stored as a number and one stored as text convert alike. An absent key gives
 * the default, whereas a present value that does not convert is reported: as nullopt by the try_
 * readers, and as an exception by the read_ ones built on them.
 */
#include "core/main_settings.h"

#include "core/settings.h"

#include <stdexcept>

namespace pdv {

MainSettings::MainSettings()
    : store_(open_main_settings())
{
}

// Takes ownership. The pointer must not be null, as the accessors dereference it untested.
MainSettings::MainSettings(std::unique_ptr<QSettings> store)
    : store_(std::move(store))
{
}

MainSettings::~MainSettings() = default;

bool MainSettings::read_bool(const QString& key, bool default_value) const
{
    return settings_bool(*store_, key, default_value);
}

void MainSettings::write_bool(const QString& key, bool value)
{
    set_settings_bool(*store_, key, value);
}

// " 12 " gives 12, while "1.5", a number beyond the range of int and a stored empty text give
// nullopt, not the default.
std::optional<int> MainSettings::try_int(const QString& key, int default_value) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return default_value;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<double> MainSettings::try_real(const QString& key, double default_value) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return default_value;
    bool ok = false;
    const double x = v.toString().trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return x;
}

int MainSettings::read_int(const QString& key, int default_value) const
{
    if (auto n = try_int(key, default_value))
        return *n;
    throw std::runtime_error(
        "valor inválido para " + key.toStdString() + ": " + store_->value(key).toString().toStdString());
}

double MainSettings::read_real(const QString& key, double default_value) const
{
    if (auto x = try_real(key, default_value))
        return *x;
    throw std::runtime_error(
        "valor inválido para " + key.toStdString() + ": " + store_->value(key).toString().toStdString());
}

QString MainSettings::read_text(const QString& key, const QString& default_value) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return default_value;
    return v.toString();
}

void MainSettings::write_text(const QString& key, const QString& value)
{
    // An empty text is kept as such (a null QString would read back as absent in some formats).
    store_->setValue(key, value.isNull() ? QStringLiteral("") : value);
}

void MainSettings::write_int(const QString& key, int value)
{
    store_->setValue(key, value);
}

void MainSettings::write_real(const QString& key, double value)
{
    store_->setValue(key, value);
}

// "A4" gives "a4"; an empty or unknown text gives "termica".
QString MainSettings::normalizar_modo_comprovante(const QString& modo)
{
    return modo.toLower() == QStringLiteral("a4") ? QStringLiteral("a4") : QStringLiteral("termica");
}

QString MainSettings::comprovante_modo_padrao() const
{
    return normalizar_modo_comprovante(read_text(kComprovanteModoPadrao, QStringLiteral("termica")));
}

} // namespace pdv
