/*
 * Holds the state of one device behind m_lock. The constructor fills its identity from a
 * DeviceProp, and create wraps it in a shared pointer whose deleter is deleteInOwnThread. Each
 * accessor takes the read or write lock for its own field and returns a copy, so no accessor calls
 * another while the lock is held. The flash generation is an atomic and needs no lock.
 */
#include "FlashDevice.h"

#include "DeleteInOwnThread.h"
#include "MessageHandler.h"

#include <QDebug>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

// m_port and m_description are set in the initializer list, before the lock, while the object is
// still under construction.
FlashDevice::FlashDevice(const DeviceProp& prop, int index)
    : m_port(prop.port), m_description(prop)
{
    // The text is built before the lock is taken, keeping the locked section short.
    const QString portText = prop.port.toString();
    qDebug() << "New device created" << portText;
    {
        QWriteLocker locker(&m_lock);
        // Called with the write lock held, which changeStateLocked expects.
        changeStateLocked(NEW_DEVICE_DETECTED);
        m_socSerial = prop.serial;
        m_createdTime = QDateTime::currentDateTime();
        m_deviceIndex = index;
        m_portText = portText;
    }
    qDebug() << "Creating FlashDevice on port" << portText;
}

FlashDevice::~FlashDevice()
{
    qDebug() << "Device deleted" << m_portText;
}

// A device is touched by its own thread's queued calls and timers, so it
// goes in that thread.
FlashDevicePtr FlashDevice::create(const DeviceProp& prop, int index)
{
    // The custom deleter replaces plain delete when the last reference drops.
    return FlashDevicePtr(new FlashDevice(prop, index), &deleteInOwnThread);
}

quint64 FlashDevice::getFlashGeneration() const
{
    return m_flashGeneration.load();
}

// Pre-increment returns the new value, so the first call returns 1 and a generation of 0 means it
// was never moved on.
quint64 FlashDevice::nextFlashGeneration()
{
    return ++m_flashGeneration;
}

FlashDevice::PortNumber FlashDevice::getPortNumber() const
{
    QReadLocker locker(&m_lock);
    return m_port;
}

QString FlashDevice::getPortText() const
{
    QReadLocker locker(&m_lock);
    // The text is built from m_port on each call.
    return m_port.toString();
}

void FlashDevice::setPortNumber(const PortNumber& port, int index)
{
    // The text is built outside the lock; port, index and text then change under one write lock,
    // so a reader never sees a new port with an old index.
    const QString text = port.toString();
    QWriteLocker locker(&m_lock);
    m_port = port;
    m_deviceIndex = index;
    m_portText = text;
}

void FlashDevice::setPortText(const QString& text)
{
    QWriteLocker locker(&m_lock);
    m_portText = text;
}

int FlashDevice::getDeviceIndex() const
{
    QReadLocker locker(&m_lock);
    return m_deviceIndex;
}

QString FlashDevice::getSocSerial() const
{
    QReadLocker locker(&m_lock);
    return m_socSerial;
}

void FlashDevice::setSocSerial(const QString& serial)
{
    QWriteLocker locker(&m_lock);
    m_socSerial = serial;
}

QString FlashDevice::getOsSerial() const
{
    QReadLocker locker(&m_lock);
    return m_osSerial;
}

void FlashDevice::setOsSerial(const QString& serial)
{
    QWriteLocker locker(&m_lock);
    m_osSerial = serial;
}

int FlashDevice::getType() const
{
    QReadLocker locker(&m_lock);
    return m_type;
}

void FlashDevice::setType(int type)
{
    QWriteLocker locker(&m_lock);
    m_type = type;
}

QString FlashDevice::getTypeName() const
{
    // getType takes and releases the lock before typeName runs; holding it across both would nest
    // the non-recursive lock.
    return typeName(getType());
}

int FlashDevice::getStatus() const
{
    QReadLocker locker(&m_lock);
    return m_status;
}

void FlashDevice::setStatus(int status)
{
    QWriteLocker locker(&m_lock);
    m_status = status;
}

QString FlashDevice::getStatusName() const
{
    // Same two-step pattern as getTypeName, for the same reason.
    return statusName(getStatus());
}

int FlashDevice::getConnectionKind() const
{
    QReadLocker locker(&m_lock);
    return m_connectionKind;
}

void FlashDevice::setConnectionKind(int kind)
{
    QWriteLocker locker(&m_lock);
    m_connectionKind = kind;
}

int FlashDevice::getBattery() const
{
    QReadLocker locker(&m_lock);
    return m_battery;
}

void FlashDevice::setBattery(int battery)
{
    QWriteLocker locker(&m_lock);
    m_battery = battery;
}

bool FlashDevice::isBusy() const
{
    QReadLocker locker(&m_lock);
    return m_busy;
}

void FlashDevice::setBusy()
{
    QWriteLocker locker(&m_lock);
    // A flag rather than a count: two setBusy calls followed by one clearBusy leave the device not
    // busy.
    m_busy = true;
}

void FlashDevice::clearBusy()
{
    QWriteLocker locker(&m_lock);
    m_busy = false;
}

// Fills a caller's object under the read lock; the overload below returns a copy instead.
void FlashDevice::getSpidInfo(SpidInfo& out) const
{
    QReadLocker locker(&m_lock);
    out = m_spidInfo;
}

SpidInfo FlashDevice::getSpidInfo() const
{
    QReadLocker locker(&m_lock);
    return m_spidInfo;
}

void FlashDevice::setSpidInfo(const SpidInfo& info)
{
    QWriteLocker locker(&m_lock);
    m_spidInfo = info;
}

QString FlashDevice::getAndroidProperty(const QString& name) const
{
    QReadLocker locker(&m_lock);
    // Returns a null string for a name that was never set or was cleared.
    return m_androidProperties.value(name);
}

void FlashDevice::setAndroidProperty(const QString& name, const QString& value)
{
    QWriteLocker locker(&m_lock);
    // A second set of the same name replaces the earlier value.
    m_androidProperties.insert(name, value);
}

void FlashDevice::clearAndroidProperties()
{
    QWriteLocker locker(&m_lock);
    m_androidProperties.clear();
}

QIFWIFlashThread* FlashDevice::getIfwiFlashWorker() const
{
    QReadLocker locker(&m_lock);
    return m_ifwiFlashWorker;
}

void FlashDevice::setIfwiFlashWorker(QIFWIFlashThread* worker)
{
    QWriteLocker locker(&m_lock);
    // Stores the pointer only; the device takes no ownership of the worker.
    m_ifwiFlashWorker = worker;
}

QOSFlashThread* FlashDevice::getOsFlashWorker() const
{
    QReadLocker locker(&m_lock);
    return m_osFlashWorker;
}

void FlashDevice::setOsFlashWorker(QOSFlashThread* worker)
{
    QWriteLocker locker(&m_lock);
    m_osFlashWorker = worker;
}

// Each timestamp getter returns a copy under the read lock; one never set is a null QDateTime,
// while the creation time is set by the constructor.
QDateTime FlashDevice::getCreatedTime() const
{
    QReadLocker locker(&m_lock);
    return m_createdTime;
}

QDateTime FlashDevice::getIfwiStartTime() const
{
    QReadLocker locker(&m_lock);
    return m_ifwiStartTime;
}

QDateTime FlashDevice::getIfwiEndTime() const
{
    QReadLocker locker(&m_lock);
    return m_ifwiEndTime;
}

QDateTime FlashDevice::getOsStartTime() const
{
    QReadLocker locker(&m_lock);
    return m_osStartTime;
}

QDateTime FlashDevice::getOsEndTime() const
{
    QReadLocker locker(&m_lock);
    return m_osEndTime;
}

QDateTime FlashDevice::getFinalTime() const
{
    QReadLocker locker(&m_lock);
    return m_finalTime;
}
