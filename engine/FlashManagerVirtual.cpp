// The virtual device's board when no scan pass saw it in its SoC mode: a
// download shorter than a scan period (or a busy host) leaves the virtual
// device without a port, and the flash goes on with the device that comes
// back in the mode its OS phase needs.

#include "FlashManager.h"

#include <QMutexLocker>

FlashDevicePtr FlashManager::virtualDeviceWaitingForItsBoard() const
{
    const FlashDevicePtr pending = virtualDevice();
    if (!pending || pending->getPortNumber().kind() != FlashDevice::PortNumber::UNSET
        || pending->getFlashState() != FlashDevice::IFWI_FLASHED)
        return {};
    return pending;
}

// The device must be in the status the OS phase needs and match the run's
// serials: the OS serial it was armed with, and the board's SoC serial where
// both the download and the device tell one.
bool FlashManager::fitsVirtualDevice(const FlashDevicePtr& pending, int status, const QString& osSerial,
                                     const QString& socSerial) const
{
    if (status != osPhaseStatus(pending))
        return false;
    QString wantedOsSerial;
    {
        QMutexLocker locker(&tableLock);
        wantedOsSerial = virtualOsSerial;
    }
    if (!wantedOsSerial.isEmpty() && osSerial != wantedOsSerial)
        return false;
    const QString board = pending->getSocSerial();
    return board.isEmpty() || socSerial.isEmpty() || board == socSerial;
}

void FlashManager::continueVirtualFlashOn(const FlashDevicePtr& pending, const FlashDevice::DeviceProp& prop)
{
    pending->setPortNumber(prop.port, portIndex(prop.port));
    pending->setConnectionKind(prop.port.kind());
    pending->setType(FlashDevice::Android);
    pending->setStatus(prop.status);
    pending->setOsSerial(prop.serial);
    insertDevice(pending);
    log(INFO, pending, QStringLiteral("IFW flash done, the flash goes on with %1 (%2)")
                           .arg(prop.serial, FlashDevice::statusName(prop.status)));
    emit add_phone(pending);
    startOsFlash(pending);
}

// A device reported after the download ended.
bool FlashManager::bindArrivalToVirtualDevice(const FlashDevice::DeviceProp& prop)
{
    const FlashDevicePtr pending = virtualDeviceWaitingForItsBoard();
    if (!pending || prop.port.kind() == FlashDevice::PortNumber::MALFORMED)
        return false;
    const FlashDevicePtr known = getDevice(prop.port);
    if (known && known->isFlashing())
        return false; // another flash holds it
    if (!fitsVirtualDevice(pending, prop.status, prop.serial, known ? known->getSocSerial() : QString()))
        return false;
    if (known) {
        removeDevice(prop.port);
        emit remove_phone(known);
    }
    continueVirtualFlashOn(pending, prop);
    return true;
}

// A device that came back while the download was still being reported: the
// latest idle arrival since the flash was armed that fits.
bool FlashManager::bindArrivedDeviceToVirtualDevice(const FlashDevicePtr& pending)
{
    const QDateTime armed = pending->getIfwiStartTime();
    FlashDevicePtr chosen;
    for (const FlashDevicePtr& device : snapshot()) {
        if (!device || device->isFlashing() || device->getType() != FlashDevice::Android
            || device->getCreatedTime() < armed)
            continue;
        if (!fitsVirtualDevice(pending, device->getStatus(), device->getOsSerial(), device->getSocSerial()))
            continue;
        if (!chosen || device->getCreatedTime() > chosen->getCreatedTime())
            chosen = device;
    }
    if (!chosen)
        return false;
    FlashDevice::DeviceProp prop = chosen->getDescription();
    prop.port = chosen->getPortNumber();
    prop.serial = chosen->getOsSerial();
    prop.status = FlashDevice::DeviceStatus(chosen->getStatus());
    removeDevice(prop.port);
    emit remove_phone(chosen);
    continueVirtualFlashOn(pending, prop);
    return true;
}

// A status line of the download named a board that no known device has. When
// the virtual device's download is the only one that may reach any board,
// the line is about its board.
void FlashManager::learnVirtualSocSerial(const QString& serial)
{
    const FlashDevicePtr pending = virtualDevice();
    if (!pending || pending->getPortNumber().kind() != FlashDevice::PortNumber::UNSET
        || !pending->getSocSerial().isEmpty() || pending->getFlashState() != FlashDevice::IFWI_FLASHING
        || deviceWithSocSerial(serial))
        return;
    for (const FlashDevicePtr& device : snapshot())
        if (device && device->getIfwiFlashWorker() && device->getSocSerial().isEmpty())
            return;
    pending->setSocSerial(serial);
}
