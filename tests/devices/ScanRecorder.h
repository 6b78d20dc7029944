// Records the scan thread's device signals as short texts, from any thread.
#pragma once

#include "QDeviceManager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

// All connections are direct, so the lambdas run on whichever thread emits, mostly the scan
// thread; every list is therefore guarded by m_lock, and readers get copies taken under it.
class ScanRecorder : public QObject
{
public:
    // No parent is set; because the connections use this as their context, Qt drops them when the
    // recorder is destroyed.
    explicit ScanRecorder(QDeviceManager* manager)
    {
        connect(manager, &QDeviceManager::new_soc_device, this,
                [this](const FlashDevice::DeviceProp& prop) { add("new soc", prop); }, Qt::DirectConnection);
        connect(manager, &QDeviceManager::new_android_device, this,
                [this](const FlashDevice::DeviceProp& prop) { add("new android", prop); }, Qt::DirectConnection);
        // Lost signals carry only a port, so the text is built here and the port overload of add
        // records it without any DeviceProp.
        connect(manager, &QDeviceManager::soc_device_lost, this,
                [this](const FlashDevice::PortNumber& port) { add("lost soc " + port.toString(), port); },
                Qt::DirectConnection);
        connect(manager, &QDeviceManager::android_device_lost, this,
                [this](const FlashDevice::PortNumber& port) { add("lost android " + port.toString(), port); },
                Qt::DirectConnection);
        // device_updated is not recorded as an event: each call replaces the last fastboot and adb
        // lists.
        connect(manager, &QDeviceManager::device_updated, this,
                [this](const QStringList& fastboot, const QStringList& adb) {
                    QMutexLocker locker(&m_lock);
                    m_lastFastboot = fastboot;
                    m_lastAdb = adb;
                },
                Qt::DirectConnection);
    }

    // "new android 0/1/1 MOS0001 MOS_STATUS", "lost soc 0/2", ...
    QStringList events() const
    {
        QMutexLocker locker(&m_lock);
        return m_events;
    }
    // Copying and clearing under one lock means an event emitted meanwhile is neither lost nor
    // returned twice.
    QStringList takeEvents()
    {
        QMutexLocker locker(&m_lock);
        QStringList events = m_events;
        m_events.clear();
        return events;
    }
    QList<FlashDevice::DeviceProp> props() const
    {
        QMutexLocker locker(&m_lock);
        return m_props;
    }
    QList<FlashDevice::PortNumber> ports() const
    {
        QMutexLocker locker(&m_lock);
        return m_ports;
    }
    QStringList lastAdb() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastAdb;
    }
    QStringList lastFastboot() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastFastboot;
    }

private:
    void add(const QString& kind, const FlashDevice::DeviceProp& prop)
    {
        // Every add call appends one event and one port, so m_ports lines up with m_events index
        // by index, while m_props holds only new-device entries.
        QMutexLocker locker(&m_lock);
        m_events << QStringLiteral("%1 %2 %3 %4")
                        .arg(kind, prop.port.toString(), prop.serial, FlashDevice::statusName(prop.status));
        m_props << prop;
        m_ports << prop.port;
    }
    void add(const QString& text, const FlashDevice::PortNumber& port)
    {
        QMutexLocker locker(&m_lock);
        m_events << text;
        m_ports << port;
    }

    // Mutable so the const readers can lock it.
    mutable QMutex m_lock;
    QStringList m_events;
    QList<FlashDevice::DeviceProp> m_props;
    QList<FlashDevice::PortNumber> m_ports;
    QStringList m_lastFastboot;
    QStringList m_lastAdb;
};
