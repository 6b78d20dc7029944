/*
 * Fake flash manager for tests. It declares the same device and flash signals, which tests emit
 * themselves, and keeps a device table keyed by port number. addDevice and devices() both hold
 * m_lock, so a StatusServer thread reading through tableSource() gets a copy of the values while
 * the test thread adds devices.
 */
#pragma once

#include "FlashDevice.h"
#include "StatusServer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSharedPointer>
#include <QString>

// Stands in for the flash manager: the same device and flash signals, and a
// device table that other threads read as a copy under a lock.
class FakeFlashManager : public QObject
{
    Q_OBJECT

public:
    QList<FlashDevicePtr> devices() const
    {
        QMutexLocker locker(&m_lock);
        return m_devices.values();
    }

    StatusServer::DeviceListSource tableSource() const
    {
        // The lambda captures this: the manager must outlive every holder of the returned source.
        return [this] { return devices(); };
    }

    void addDevice(const FlashDevicePtr& device)
    {
        QMutexLocker locker(&m_lock);
        // Keyed by port, so a device on an already known port replaces the earlier one.
        m_devices.insert(device->getPortNumber(), device);
    }

    static FlashDevice::PortNumber portFromValue(quint64 value, int usbVersion = 2)
    {
        // The low 32 bits go first and the high 32 bits second: 0x0000000200000005 becomes
        // PortNumber(5, 2, usbVersion).
        return FlashDevice::PortNumber(quint32(value & 0xFFFFFFFFu), quint32(value >> 32), usbVersion);
    }

    static FlashDevicePtr makeDevice(const FlashDevice::PortNumber& port, const QString& socSerial = QString(),
                                     const QString& osSerial = QString())
    {
        FlashDevice::DeviceProp prop;
        prop.port = port;
        prop.serial = socSerial;
        FlashDevicePtr device(new FlashDevice(prop, 0));
        device->setOsSerial(osSerial);
        return device;
    }

signals:
    void flash_started(QSharedPointer<FlashDevice> device);
    void ifwi_flash_started(QSharedPointer<FlashDevice> device);
    void ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool success);
    void flash_progress(QSharedPointer<FlashDevice> device, int done, int total, QString text);
    void flash_finished(QSharedPointer<FlashDevice> device, QString message, int result);
    void add_phone(QSharedPointer<FlashDevice> device);
    void remove_phone(QSharedPointer<FlashDevice> device);
    void update_phone(QSharedPointer<FlashDevice> device);
    void reset_phone(QSharedPointer<FlashDevice> device);
    void new_android_device_ready_to_flash(QSharedPointer<FlashDevice> device);
    void new_soc_device_ready_to_flash(QSharedPointer<FlashDevice> device);
    void flash_stopped();
    void battery_too_low(QSharedPointer<FlashDevice> device);

private:
    // mutable so that the const devices() can still lock it.
    mutable QMutex m_lock;
    QHash<FlashDevice::PortNumber, FlashDevicePtr> m_devices;
};
