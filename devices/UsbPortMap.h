#ifndef BNX_DEVICES_USBPORTMAP_H
#define BNX_DEVICES_USBPORTMAP_H

#include "Singleton.h"

#include <QMap>
#include <QReadWriteLock>
#include <QString>
#include <QtGlobal>

// Gives the USB ports of this computer other identities: maps the packed
// 64-bit location of a port to another one, read from the INI group
// "USB_MAP" (decimal location = decimal location). One per process; the
// dialogs load and clear it, the scan thread maps through it.
class UsbPortMap : public Singleton<UsbPortMap>
{
public:
    using Map = QMap<quint64, quint64>;

    UsbPortMap() = default;

    // Replaces the map by the file's content; false (and an empty map) when
    // the file does not exist. Entries that are not two unsigned decimal
    // numbers are skipped with a warning; targets shared by several ports
    // are reported.
    bool load(const QString& path);
    // The location that location maps to, or location itself.
    quint64 map(quint64 location) const;
    void clear();
    bool save(const QString& path) const;
    Map entries() const;

    // map() of the process's map when one exists, else location unchanged.
    static quint64 mapLocation(quint64 location);

private:
    mutable QReadWriteLock m_lock;
    Map m_map;
};

#endif
