// Arrivals and losses reported by the device scan.

#include "FlashManager.h"

#include "GlobalValues.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

bool isSystemOrBlankphone(const QSharedPointer<FileManager>& file)
{
    return file && file->isValid()
        && (file->getFlashType() == FlashFileType::system || file->getFlashType() == FlashFileType::blankphone);
}

bool isFastbootDnx(const QSharedPointer<FileManager>& file)
{
    return file && file->isValid() && file->getFlashType() == FlashFileType::fastboot_dnx;
}

} // namespace

// Looks up the port's index with portIndex before building the device, so the device carries its
// index from the start.
FlashDevicePtr FlashManager::createDevice(const FlashDevice::DeviceProp& prop)
{
    const int index = portIndex(prop.port);
    return FlashDevice::create(prop, index);
}

// Removes the table entry for this port only when the entry exists and holds a null pointer, and
// returns true only then. A live device or a missing entry leaves the table untouched and gives
// false. The check and the erase both happen under tableLock.
bool FlashManager::takeNullEntry(const FlashDevice::PortNumber& port)
{
    QMutexLocker locker(&tableLock);
    auto it = deviceTable.find(port);
    if (it == deviceTable.end() || !it.value().isNull())
        return false;
    deviceTable.erase(it);
    return true;
}

// Qt::UniqueConnection makes a second call for the same device a no-op. Relinking a device
// therefore never delivers detect_ifwi_stuck or critical_error twice.
void FlashManager::linkStuckCheck(const FlashDevicePtr& device)
{
    connect(this, &FlashManager::detect_ifwi_stuck, device.data(), &FlashDevice::detectIfwiStuck,
            Qt::UniqueConnection);
    connect(device.data(), &FlashDevice::critical_error, this, &FlashManager::do_handle_critical_error,
            Qt::UniqueConnection);
}

// A device in the middle of a flash keeps its flash state and OS serial, and only its type, SoC
// serial and status change. An idle device is reset to NEW_DEVICE_DETECTED and loses its OS
// serial, because the board now on that port may not be the one it knew.
void FlashManager::updateSocDevice(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop)
{
    const QString portText = prop.port.toString();
    const bool flashing = device->isFlashing();
    if (!flashing)
        device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    device->setType(FlashDevice::SOC);
    device->setSocSerial(prop.serial);
    // A new SoC device takes prop.status, but a known one is given UNKNOWN_STATUS whatever the
    // report says.
    device->setStatus(FlashDevice::UNKNOWN_STATUS);
    if (!flashing) {
        device->setOsSerial(QString());
        log(DEBUG, QStringLiteral("New SOC device connected, replacing the existing device connected on the same port (port=%1)")
                       .arg(portText));
    } else {
        log(DEBUG, QStringLiteral("SOC device detected, updating data of the device being flashed (port=%1)").arg(portText));
    }
}

// Reuses the device already on the port and sends only update_phone. Otherwise it clears any null
// placeholder entry, then builds and links a new device. The new device goes into the table before
// add_phone, so listeners that call getDevice find it.
FlashDevicePtr FlashManager::addSocDevice(FlashDevice::DeviceProp prop)
{
    const FlashDevicePtr known = getDevice(prop.port);
    if (known) {
        updateSocDevice(known, prop);
        emit update_phone(known);
        return known;
    }
    const QString portText = prop.port.toString();
    log(DEBUG, QStringLiteral("Device with port id ") + portText + QStringLiteral(" not found in device hash"));
    if (takeNullEntry(prop.port))
        log(TRACE, QStringLiteral("FlashManager::addSocDevice() removing device on port %1 (dev_handle NULL").arg(portText));
    const FlashDevicePtr device = createDevice(prop);
    log(DEBUG, device, QStringLiteral("FlashManager::do_new_soc_device on port %1").arg(portText));
    device->setType(FlashDevice::SOC);
    device->setStatus(prop.status);
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    linkStuckCheck(device);
    insertDevice(device);
    emit add_phone(device);
    return device;
}

// Mirrors updateSocDevice for the Android side. A flashing device keeps its SoC serial and flash
// state, so the OS stage can continue on the same object.
void FlashManager::updateAndroidDevice(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop)
{
    const bool flashing = device->isFlashing();
    device->setType(FlashDevice::Android);
    device->setStatus(prop.status);
    device->setOsSerial(prop.serial);
    if (!flashing) {
        device->setSocSerial(QString());
        device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    }
}

// Known devices are updated in place. A new one gets only the critical_error link here, not the
// stuck check that SoC devices get through linkStuckCheck.
FlashDevicePtr FlashManager::addAndroidDevice(FlashDevice::DeviceProp prop)
{
    const FlashDevicePtr known = getDevice(prop.port);
    if (known) {
        updateAndroidDevice(known, prop);
        emit update_phone(known);
        return known;
    }
    const QString portText = prop.port.toString();
    if (takeNullEntry(prop.port))
        log(TRACE, QStringLiteral("FlashManager::addAndroidDevice() removing device on port %1 (dev_handle NULL").arg(portText));
    const FlashDevicePtr device = createDevice(prop);
    log(TRACE, device, QStringLiteral("FlashManager::do_new_android_device with status %1 on port %2")
                           .arg(FlashDevice::statusName(prop.status), portText));
    device->setType(FlashDevice::Android);
    device->setSocSerial(QString());
    device->setOsSerial(prop.serial);
    device->setStatus(prop.status);
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    connect(device.data(), &FlashDevice::critical_error, this, &FlashManager::do_handle_critical_error,
            Qt::UniqueConnection);
    insertDevice(device);
    log(TRACE, device, QStringLiteral("FlashManager emit add phone"));
    emit add_phone(device);
    return device;
}

bool FlashManager::bindVirtualDevice(const FlashDevice::DeviceProp& prop)
{
    const FlashDevicePtr pending = virtualDevice();
    // A virtual device binds once: the first SoC report gives it a port.
    if (!pending || pending->getPortNumber().kind() != FlashDevice::PortNumber::UNSET)
        return false;
    // Once its download has named its board, or has ended, only that board
    // is the virtual device's; another one in SoC mode is a new device.
    const QString known = pending->getSocSerial();
    // How this compares depends on the order of the flash-state enum. With no serial learnt, the
    // device binds only while its state is at or before IFWI_FLASHING. With serial "A" learnt, a
    // report for "B" returns false and becomes a separate device.
    if (known.isEmpty() ? pending->getFlashState() > FlashDevice::IFWI_FLASHING : known != prop.serial)
        return false;
    pending->setSocSerial(prop.serial);
    // After it is given a port and index and put into the table, the virtual device becomes
    // visible to getDevice and snapshot like any scanned device.
    pending->setPortNumber(prop.port, portIndex(prop.port));
    insertDevice(pending);
    emit add_phone(pending);
    // If its IFWI worker is already running, the views reset the row and the start is reported
    // again. Because the SoC serial is now set, do_ifwi_flash_started logs the start with the
    // serial.
    if (pending->getIfwiFlashWorker()) {
        emit reset_phone(pending);
        do_ifwi_flash_started(pending);
    }
    return true;
}

// The global GP flag replaces the device's own value only when OVERRIDE_GP_FLAG is set.
void FlashManager::applyOnDemandFile(const FlashDevicePtr& device, const QSharedPointer<FileManager>& file)
{
    device->setFlashFile(file);
    if (OVERRIDE_GP_FLAG.load())
        device->setGpFlag(GP_FLAG.load());
}

// The file is checked first. The device is then given the file, beginFlash runs, and only after
// that does startIfwiFlash run. An unsuitable file leaves the device idle with a log line.
void FlashManager::startOnDemandSoc(const FlashDevicePtr& device)
{
    const QSharedPointer<FileManager> file = onDemandFlashFile();
    if (!isSystemOrBlankphone(file)) {
        log(INFO, device, QStringLiteral("FlashManager cannot start on-demand flash, invalid flash file type"));
        return;
    }
    applyOnDemandFile(device, file);
    beginFlash(device);
    startIfwiFlash(device);
}

// The two failures are checked and logged separately: a file type other than fastboot_dnx, and a
// device not in DNX_STATUS.
void FlashManager::startOnDemandAndroid(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop)
{
    const QSharedPointer<FileManager> file = onDemandFlashFile();
    if (!isFastbootDnx(file)) {
        log(INFO, device, QStringLiteral("FlashManager cannot start on-demand flash, invalid flash file type or device state"));
        return;
    }
    if (prop.status != FlashDevice::DNX_STATUS) {
        log(INFO, device, QStringLiteral("FlashManager cannot start on-demand flash, invalid device state"));
        return;
    }
    applyOnDemandFile(device, file);
    do_start_flash(device);
}

// Work is reposted to the manager's own thread, so every table change on this path happens there.
// prop is copied into the lambda. The pending virtual device gets first claim on the report, so
// its board does not also become a second device.
void FlashManager::do_new_soc_device(FlashDevice::DeviceProp prop)
{
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_new_soc_device(prop); });
    if (bindVirtualDevice(prop))
        return;
    const FlashDevicePtr device = addSocDevice(prop);
    // Sent for known and newly created devices alike, but not when the report bound the virtual
    // device.
    emit new_soc_device_ready_to_flash(device);
    if (manualMode() == OnDemandMode)
        startOnDemandSoc(device);
}

// True only when refresh is not switched off and a device manager exists and is running.
bool FlashManager::readSpidAllowed() const
{
    QDeviceManager* manager = getDeviceManager();
    return !propertyRefreshOff.load() && manager && manager->isRunning();
}

void FlashManager::do_new_android_device(FlashDevice::DeviceProp prop)
{
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_new_android_device(prop); });
    qDebug() << "FlashManager::do_new_android_device";
    // An arrival taken by the virtual device ends handling here, before any table entry is made.
    if (bindArrivalToVirtualDevice(prop))
        return;
    const FlashDevicePtr device = addAndroidDevice(prop);
    if (!device)
        return;
    // The connection kind is recorded before the malformed check. A malformed device therefore
    // stays in the table with its kind shown, but is never flashed.
    const int kind = prop.port.kind();
    device->setConnectionKind(kind);
    if (kind == FlashDevice::PortNumber::MALFORMED) {
        log(ERROR, device, QStringLiteral("FlashManager cannot start flash, invalid device connection port"));
        return;
    }
    if (device->getFlashState() == FlashDevice::NEW_DEVICE_DETECTED) {
        // Up to four adb runs: read on the device manager's reader thread,
        // shown when they are done (spidRead), so the reports and hand-overs
        // queued here do not wait behind them.
        if (readSpidAllowed())
            getDeviceManager()->readSpidInBackground(device);
        emit update_phone(device);
        emit new_android_device_ready_to_flash(device);
        if (manualMode() == OnDemandMode)
            startOnDemandAndroid(device, prop);
        return;
    }
    // A device already mid-flash, for example back in Android after its IFWI stage, goes on to
    // startOsFlash. Its identifiers are read again only in MOS_STATUS. Devices that are neither
    // new nor flashing get nothing further.
    if (device->isFlashing()) {
        if (prop.status == FlashDevice::MOS_STATUS && readSpidAllowed())
            getDeviceManager()->readSpidInBackground(device);
        emit update_phone(device);
        startOsFlash(device);
    }
}

// The identifiers are in the device: show them, if it is still ours.
void FlashManager::spidRead(const FlashDevicePtr& device)
{
    // The pointer comparison skips a device that has been removed, or replaced on its port, since
    // the read started.
    if (device && getDevice(device->getPortNumber()) == device)
        emit update_phone(device);
}

// debugText must contain %1, which receives the port. The table entry goes first, then
// remove_phone is sent.
void FlashManager::dropDevice(const FlashDevicePtr& device, const QString& debugText)
{
    const FlashDevice::PortNumber port = device->getPortNumber();
    log(TRACE, debugText.arg(port.toString()));
    removeDevice(port);
    emit remove_phone(device);
}

// States inside a flash keep the device, which is now typed Disconnected. In IFWI_FLASHED or
// WAITING_OS_FLASH the flash fails only once the elapsed time exceeds OS_FLASH_STUCK: with a limit
// of 60, 61 seconds fails and 60 still waits. Every other state drops the device.
void FlashManager::handleSocLoss(const FlashDevicePtr& device)
{
    const int state = device->getFlashState();
    switch (state) {
    case FlashDevice::DEVICE_BUSY:
        qDebug() << "Ignore do_soc_device_lost (busy)";
        return;
    case FlashDevice::IFWI_FLASHING:
        qDebug() << "Ignore do_soc_device_lost (ifwi_flashing)";
        return;
    case FlashDevice::IFWI_FLASHED:
    case FlashDevice::WAITING_OS_FLASH:
        if (device->getElapsedSeconds() > OS_FLASH_STUCK.load()) {
            log(ERROR, device, QStringLiteral("Android adb enum Timeout "));
            device->setFlashState(FlashDevice::OS_FLASH_FAILURE);
            // The flash ends here: its result must reach the listeners once.
            finishFlash(device, QStringLiteral("ADB ENUM failed"), ResultAdbEnumFailed);
        }
        return;
    case FlashDevice::OS_FLASHING:
    case FlashDevice::OS_FLASHED:
    case FlashDevice::IFWI_STUCK:
        qDebug() << "Ignore do_soc_device_lost (default)";
        return;
    default:
        break;
    }
    const FlashDevice::PortNumber port = device->getPortNumber();
    dropDevice(device, QStringLiteral("FlashManager::do_soc_device_lost() removing device on port %1"));
    log(TRACE, QStringLiteral("Port:%1 do_soc_device_lost - Pointer is cleared").arg(port.toString()));
}

// Reposted to the own thread like the arrival handlers.
void FlashManager::do_soc_device_lost(FlashDevice::PortNumber port)
{
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_soc_device_lost(port); });
    const FlashDevicePtr device = getDevice(port);
    // For an unknown port, remove_phone is still sent, with a null pointer.
    if (!device) {
        emit remove_phone(FlashDevicePtr());
        return;
    }
    // The device is marked Disconnected and shown before its state decides whether it is dropped.
    device->setType(FlashDevice::Disconnected);
    emit update_phone(device);
    log(DEBUG, device, QStringLiteral("SOC Device is disconnected - state_id:%1 - state - %2")
                           .arg(device->getFlashState())
                           .arg(device->getFlashStateText()));
    handleSocLoss(device);
}

// Only idle or final states drop the device. A device lost mid-flash stays marked Disconnected,
// and the result handlers or do_removeCompletedDevices remove it once its flash ends.
void FlashManager::do_android_device_lost(FlashDevice::PortNumber port)
{
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_android_device_lost(port); });
    const FlashDevicePtr device = getDevice(port);
    if (!device)
        return;
    device->setType(FlashDevice::Disconnected);
    log(DEBUG, device, QStringLiteral("Android Device is disconnected"));
    switch (device->getFlashState()) {
    case FlashDevice::NEW_DEVICE_DETECTED:
    case FlashDevice::IFWI_FLASH_FAILURE:
    case FlashDevice::OS_FLASHED:
    case FlashDevice::OS_FLASH_FAILURE:
    case FlashDevice::BOARD_FLASHED:
        dropDevice(device, QStringLiteral("FlashManager::do_android_device_lost() removing device on port %1"));
        return;
    default:
        return;
    }
}

// The table is copied under tableLock and the manager is called after the lock is released. This
// handler does not move to the own thread.
void FlashManager::do_update_device_infos()
{
    QDeviceManager* manager = getDeviceManager();
    if (!manager || propertyRefreshOff.load())
        return;
    QDeviceManager::DeviceHash copy;
    {
        QMutexLocker locker(&tableLock);
        copy = deviceTable;
    }
    manager->updateDeviceInfo(copy);
}

// The first pass drops disconnected devices that are not flashing. The second pass feeds every
// port the manager lists but the table lacks back through the arrival handlers. SOC_STATUS takes
// the SoC path, and any other status takes the Android path.
void FlashManager::do_removeCompletedDevices()
{
    if (!inOwnThread())
        return callInOwnThread([this] { do_removeCompletedDevices(); });
    for (const FlashDevicePtr& device : snapshot()) {
        if (!device || device->isFlashing() || device->getType() != FlashDevice::Disconnected)
            continue;
        const FlashDevice::PortNumber port = device->getPortNumber();
        log(DEBUG, QStringLiteral("FlashManager::do_removeCompletedDevices() removing device on port %1").arg(port.toString()));
        removeDevice(port);
        emit remove_phone(device);
    }
    QDeviceManager* manager = getDeviceManager();
    if (!manager)
        return;
    const DeviceMap seen = manager->getDeviceLists();
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (getDevice(it.key()))
            continue;
        const FlashDevice::DeviceProp& prop = it.value().second;
        if (prop.status == FlashDevice::SOC_STATUS) {
            log(DEBUG, QStringLiteral("add soc device on port %1").arg(it.key().toString()));
            do_new_soc_device(prop);
        } else {
            log(DEBUG, QStringLiteral("add android device on port %1").arg(it.key().toString()));
            do_new_android_device(prop);
        }
    }
}
