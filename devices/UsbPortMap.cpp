/*
 * Loads, queries and saves the port-location remapping kept in one QSettings group. load parses
 * the file into a local map outside the lock and reports bad and colliding entries. It then swaps
 * the map in under the write lock, so readers such as the scan thread see either the old map or
 * the new one in full. map and entries take the read lock.
 */
#include "UsbPortMap.h"

#include "MessageHandler.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString GROUP = QStringLiteral("USB_MAP");

bool parseLocation(const QString& text, quint64& location)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    // Base 10 only, so "010" gives 10 and "0x10" fails; " 42 " gives 42 after trimming, while
    // "+42" is rejected below.
    location = trimmed.toULongLong(&ok, 10);
    // toULongLong also takes a sign; a location is digits only.
    return ok && !trimmed.startsWith(QLatin1Char('+')) && !trimmed.startsWith(QLatin1Char('-'));
}

UsbPortMap::Map readGroup(QSettings& settings)
{
    UsbPortMap::Map map;
    for (const QString& key : settings.childKeys()) {
        const QString value = settings.value(key).toString();
        quint64 source = 0;
        quint64 target = 0;
        if (!parseLocation(key, source) || !parseLocation(value, target)) {
            logLine(WARNING, QStringLiteral("USB_MAP: ignoring entry \"%1=%2\" (not two decimal locations)").arg(key, value));
            continue;
        }
        map.insert(source, target);
        logLine(DEBUG, QStringLiteral("USB_MAP[%1]=%2").arg(source).arg(target));
    }
    return map;
}

// Two ports that map to one location would share one device identity.
void warnSharedTargets(const UsbPortMap::Map& map)
{
    // Inverts the map from target to its sources; e.g. 5=9 and 7=9 give 9 -> [5, 7] and one
    // warning.
    QMap<quint64, QList<quint64>> sources;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        sources[it.value()] << it.key();
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList texts;
        for (quint64 source : it.value())
            texts << QString::number(source);
        logLine(WARNING, QStringLiteral("USB_MAP: locations %1 all map to %2; devices on these ports cannot be told apart")
                         .arg(texts.join(QStringLiteral(", ")))
                         .arg(it.key()));
    }
}

} // namespace

bool UsbPortMap::load(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        // Clearing first means a failed load also drops any earlier mapping, so map() then returns
        // every location unchanged.
        clear();
        logLine(ERROR, QStringLiteral("Cannot load ") + path);
        return false;
    }
    QSettings settings(QFileInfo(path).absoluteFilePath(), QSettings::IniFormat);
    settings.beginGroup(GROUP);
    logLine(INFO, QStringLiteral("Loading USB Map from ") + path + QStringLiteral(" ..."));
    const Map map = readGroup(settings);
    settings.endGroup();
    warnSharedTargets(map);
    {
        QWriteLocker locker(&m_lock);
        m_map = map;
    }
    logLine(INFO, QStringLiteral("USB Map loaded from ") + path);
    return true;
}

quint64 UsbPortMap::map(quint64 location) const
{
    QReadLocker locker(&m_lock);
    return m_map.value(location, location);
}

void UsbPortMap::clear()
{
    QWriteLocker locker(&m_lock);
    m_map.clear();
}

bool UsbPortMap::save(const QString& path) const
{
    // Copied under the read lock, so the file is written without holding it.
    const Map map = entries();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(GROUP);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        settings.setValue(QString::number(it.key()), QString::number(it.value()));
    settings.endGroup();
    settings.sync();
    // sync writes the settings out; status then reports any access or format error.
    return settings.status() == QSettings::NoError;
}

UsbPortMap::Map UsbPortMap::entries() const
{
    QReadLocker locker(&m_lock);
    return m_map;
}

quint64 UsbPortMap::mapLocation(quint64 location)
{
    try {
        // If instance() throws SingletonException, the location passes through unchanged, just as
        // for an unmapped location.
        return instance()->map(location);
    } catch (const SingletonException&) {
        return location;
    }
}
