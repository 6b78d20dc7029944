/*
 * Wraps one INI-format, system-scope QSettings for a single use: reads go straight through to it,
 * each set marks the object changed, and flush syncs the file and says whether the write
 * succeeded. The destructor flushes only when something was set since the last flush. A failed
 * write is logged through a process-wide record of file names, so each file is warned about once
 * however many objects fail on it.
 */
#include "ProductionSettingsFile.h"

#include "MessageHandler.h"
#include "SettingText.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

// The settings are written at start-up, by every dialog button and by the
// log-level selector; one warning per file is enough.
void reportUnwritable(const QString& fileName)
{
    // Shared by every object and thread in the process, so the once-per-file rule holds across all
    // of them; the lock guards only the set.
    static QMutex lock;
    static QSet<QString> reported;
    {
        QMutexLocker locker(&lock);
        if (reported.contains(fileName))
            return;
        reported.insert(fileName);
    }
    // The log call runs after the lock is released, so a slow logger never holds up other callers.
    MessageHandler::instance()->logMessage(WARNING, ProductionSettingsFile::UNWRITABLE.arg(fileName));
}

} // namespace

ProductionSettingsFile::ProductionSettingsFile()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope, ORGANIZATION,
                                             QCoreApplication::applicationName()))
{
}

ProductionSettingsFile::~ProductionSettingsFile()
{
    if (m_changed)
        flush();
}

bool ProductionSettingsFile::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QVariant ProductionSettingsFile::value(const QString& key) const
{
    return m_settings->value(key);
}

QString ProductionSettingsFile::text(const QString& key) const
{
    return settingText(m_settings->value(key));
}

bool ProductionSettingsFile::flag(const QString& key) const
{
    return m_settings->value(key).toBool();
}

void ProductionSettingsFile::set(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    m_changed = true;
}

QString ProductionSettingsFile::fileName() const
{
    return m_settings->fileName();
}

QString ProductionSettingsFile::unwritableText() const
{
    return UNWRITABLE.arg(fileName());
}

bool ProductionSettingsFile::flush()
{
    if (!m_changed)
        return true;
    m_settings->sync();
    // Cleared before the status is read, so after a failed write the destructor does not try again
    // and no second warning follows.
    m_changed = false;
    // Only an access error counts as a failure here; any other status is reported as written.
    if (m_settings->status() != QSettings::AccessError)
        return true;
    reportUnwritable(m_settings->fileName());
    return false;
}
