/*
 * Opens the options file as an INI-format QSettings for the life of one OptionsFile object, after
 * making sure ~/.flasher exists; write() is the one-key shortcut, whose temporary object flushes
 * the change when it is destroyed at the end of the call.
 */
#include "AppSettingsFile.h"

#include "AppSettings.h"
#include "SettingText.h"

#include <QStringList>

namespace AppSettings {

OptionsFile::OptionsFile()
{
    ensureFlasherDir();
    m_settings = std::make_unique<QSettings>(optionsFile(), QSettings::IniFormat);
}

OptionsFile::~OptionsFile() = default;

bool OptionsFile::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QString OptionsFile::text(const QString& key) const
{
    return settingText(m_settings->value(key));
}

QVariant OptionsFile::value(const QString& key) const
{
    return m_settings->value(key);
}

void OptionsFile::set(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

QString OptionsFile::fileName() const
{
    return m_settings->fileName();
}

void OptionsFile::write(const QString& key, const QVariant& value)
{
    OptionsFile file;
    file.set(key, value);
}

} // namespace AppSettings
