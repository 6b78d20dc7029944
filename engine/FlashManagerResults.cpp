// Worker reports, stops, critical errors, the firmware relay and the virtual
// device.

#include "FlashManager.h"

#include "GlobalValues.h"
#include "QIFWIFlashThread.h"
#include "QOSFlashThread.h"

#include <QDebug>
#include <QMutexLocker>

bool FlashManager::isVirtual(const FlashDevicePtr& device) const
{
    // A null device is never virtual. Identity with the current virtualDevice is required, so a
    // replaced virtual device gives false.
    return device && device == virtualDevice();
}

void FlashManager::finishFlash(const FlashDevicePtr& device, const QString& message, int result)
{
    // Whatever its workers still report belongs to a flash that has ended.
    device->nextFlashGeneration();
    // flash_finished is sent for every device. The virtual pointer is cleared, and
    // virtual_device_finished sent, only when this device is the current virtual one.
    emit flash_finished(device, message, result);
    if (!isVirtual(device))
        return;
    {
        QMutexLocker locker(&tableLock);
        virtualDev.clear();
    }
    emit virtual_device_finished();
}

void FlashManager::do_ifwi_flash_started(QSharedPointer<FlashDevice> device)
{
    // Reports from an earlier flash generation, or with no device, are dropped.
    if (!device || isStaleReport(device))
        return;
    if (!device->getFlashFile()) {
        emit reset_phone(device);
        log(ERROR, device, QStringLiteral("Cannot start flash, no flash file"));
        return;
    }
    // Shows step 1 of progressTotal. A bound device without a SoC serial gets the progress but no
    // start log line.
    emit flash_progress(device, 1, progressTotal(device), device->getFlashStateText());
    const QString serial = device->getSocSerial();
    if (!serial.isEmpty())
        log(INFO, device, QStringLiteral("IFW flash started - SN : ") + serial);
    else if (device->getPortNumber().kind() == FlashDevice::PortNumber::UNSET)
        log(INFO, device, QStringLiteral("IFW flash started"));
}

// The order of checks is: stale generation, then a flash already ended, then record the result,
// then handle stop, a missing file, or failure versus success.
void FlashManager::do_ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool stopped, bool failed)
{
    if (!device)
        return;
    if (isStaleReport(device)) {
        // A stopped worker's report comes after the stop ended its flash;
        // the device may be in a new flash by now.
        if (stopped)
            logIfwiStopped(device);
        log(DEBUG, device, QStringLiteral("Ignoring the firmware result of an earlier flash"));
        return;
    }
    const int state = device->getFlashState();
    // For example, after do_stop_flash has reset the device to NEW_DEVICE_DETECTED, an unstopped
    // result arriving late is ignored here.
    if (!stopped && state != FlashDevice::IFWI_FLASHING && state != FlashDevice::DEVICE_BUSY) {
        // The flash was ended meanwhile (stopped): its result is out already.
        log(DEBUG, device, QStringLiteral("Ignoring the firmware result of a flash that has ended"));
        return;
    }
    device->setIfwiFlashFinished(failed);
    if (stopped) {
        logIfwiStopped(device);
        // A stop only returns the device to NEW_DEVICE_DETECTED. finishFlash is not called again,
        // since the stop path already called it.
        device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
        return;
    }
    if (!device->getFlashFile()) {
        emit reset_phone(device);
        log(ERROR, device, QStringLiteral("Cannot continue flash, flash file removed"));
        return;
    }
    if (failed)
        ifwiFailed(device);
    else
        ifwiSucceeded(device);
}

void FlashManager::logIfwiStopped(const FlashDevicePtr& device)
{
    const QString serial = device->getSocSerial();
    const QString text = serial.isEmpty() ? QStringLiteral("IFW flash stopped")
                                          : QStringLiteral("IFW flash stopped - SN : ") + serial;
    // The device is attached to the log line only when it has a port or a serial, so an unbound
    // virtual device logs plainly.
    if (device->getPortNumber().kind() != FlashDevice::PortNumber::UNSET || !serial.isEmpty())
        log(INFO, device, text);
    else
        log(INFO, text);
}

void FlashManager::ifwiFailed(const FlashDevicePtr& device)
{
    const FlashDevice::PortNumber port = device->getPortNumber();
    if (port.kind() == FlashDevice::PortNumber::UNSET) {
        // A replaced virtual device may still report: only the current one is dropped.
        const bool current = isVirtual(device);
        log(ERROR, QStringLiteral("IFW flash failed"));
        emit flash_progress(device, 1, progressTotal(device), device->getFlashStateText());
        finishFlash(device, QStringLiteral("IFWI failed"), ResultIfwiFailed);
        log(DEBUG, QStringLiteral("FlashManager::do_ifwi_flash_finished() removing device on port %1").arg(port.toString()));
        // The unbound device is removed under its unset port with no remove_phone, matching the
        // fact that it was never announced with add_phone.
        removeDevice(port);
        if (current)
            log(DEBUG, QStringLiteral("Virtual device removed"));
        return;
    }
    log(ERROR, device, QStringLiteral("IFW flash failed - SN : ") + device->getSocSerial());
    emit flash_progress(device, 1, progressTotal(device), device->getFlashStateText());
    finishFlash(device, QStringLiteral("IFWI failed"), ResultIfwiFailed);
    // A board lost during the flash was kept by the loss handlers, and it leaves only now that its
    // result is out.
    if (device->getType() == FlashDevice::Disconnected) {
        log(DEBUG, QStringLiteral("FlashManager::do_ifwi_flash_finished() removing device on port %1").arg(port.toString()));
        removeDevice(port);
        emit remove_phone(device);
    }
}

// Shows step 2 of progressTotal. With cleanEmmcOnly the whole flash ends after the IFWI stage.
// With commands, the OS stage follows. Without commands it ends as a success at 1 of 1.
void FlashManager::ifwiSucceeded(const FlashDevicePtr& device)
{
    const QString serial = device->getSocSerial();
    if (device->getPortNumber().kind() == FlashDevice::PortNumber::UNSET)
        log(INFO, QStringLiteral("IFW flash success"));
    else
        log(INFO, device, QStringLiteral("IFW flash success - SN : ") + serial);
    const int total = progressTotal(device);
    emit flash_progress(device, 2, total, device->getFlashStateText());
    if (cleanEmmcOnly.load()) {
        log(DEBUG, device, QStringLiteral("IFW flash success"));
        // The whole flash ends here, so the device leaves the flashing states.
        device->setOsFlashFinished(false);
        emit flash_progress(device, 1, total, device->getFlashStateText());
        finishFlash(device, QStringLiteral("Flash success"), ResultSuccess);
        log(INFO, device, QStringLiteral("Flash success"));
        return;
    }
    log(DEBUG, device, QStringLiteral("IFW flash success on device %1 with state %2").arg(serial, device->getFlashStateText()));
    if (!device->getCommands().isEmpty()) {
        // Its Android report may have been handled while the download was
        // still being reported; it would not come again.
        if (device->getType() == FlashDevice::Android)
            startOsFlash(device);
        else if (device == virtualDeviceWaitingForItsBoard() && !bindArrivedDeviceToVirtualDevice(device))
            log(DEBUG, QStringLiteral("Waiting for the flashed board to come back"));
        return;
    }
    device->setOsFlashFinished(false);
    emit flash_progress(device, 1, 1, device->getFlashStateText());
    finishFlash(device, QStringLiteral("Flash success"), ResultSuccess);
    log(INFO, device, QStringLiteral("Flash success"));
}

// A report the worker queued just before its flash was stopped arrives after
// the stopped result: it must not overwrite what the views show.
void FlashManager::do_os_flash_progress(QSharedPointer<FlashDevice> device, int step, int total, QString text)
{
    // Only an OS_FLASHING device of the current generation gets progress.
    if (!device || isStaleReport(device) || device->getFlashState() != FlashDevice::OS_FLASHING)
        return;
    emit flash_progress(device, step, total, text);
}

void FlashManager::do_flash_finished(QSharedPointer<FlashDevice> device, QString message, bool failed)
{
    if (!device)
        return;
    if (isStaleReport(device) || device->getFlashState() != FlashDevice::OS_FLASHING) {
        log(DEBUG, device, QStringLiteral("Ignoring the OS flash result of a flash that has ended"));
        return;
    }
    // The result is recorded before finishFlash. A Disconnected device is then removed, as in
    // ifwiFailed.
    device->setOsFlashFinished(failed);
    if (failed) {
        finishFlash(device, message, ResultOsFailed);
        log(ERROR, device, QStringLiteral("Flash failure"));
    } else {
        finishFlash(device, QStringLiteral("Flash success"), ResultSuccess);
        log(INFO, device, QStringLiteral("Flash success"));
    }
    if (device->getType() == FlashDevice::Disconnected) {
        const FlashDevice::PortNumber port = device->getPortNumber();
        log(DEBUG, QStringLiteral("FlashManager::do_flash_finished() removing device on port %1").arg(port.toString()));
        removeDevice(port);
        emit remove_phone(device);
    }
}

// Shows step 2 with the failure text, sets OS_FLASH_FAILURE, then finishes the flash with
// ResultAdbEnumFailed.
void FlashManager::endWithAdbEnumFailure(const FlashDevicePtr& device, const QString& error)
{
    log(ERROR, device, error);
    emit flash_progress(device, 2, progressTotal(device), QStringLiteral("ADB ENUM failed"));
    device->setFlashState(FlashDevice::OS_FLASH_FAILURE);
    finishFlash(device, QStringLiteral("ADB ENUM failed"), ResultAdbEnumFailed);
    const FlashDevice::PortNumber port = device->getPortNumber();
    if (port.kind() == FlashDevice::PortNumber::UNSET)
        return; // never announced, so nothing to remove
    log(DEBUG, QStringLiteral("FlashManager::do_handle_critical_error() removing device on port %1").arg(port.toString()));
    removeDevice(port);
    emit remove_phone(device);
}

void FlashManager::do_handle_critical_error(QString error)
{
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_handle_critical_error(error); });
    // The error carries no device. Every device in IFWI_STUCK or ENUM_FAILURE is ended with the
    // same text, and all other devices are skipped.
    QList<FlashDevicePtr> devices = snapshot();
    // A virtual device whose board never came back after its download has
    // no table entry, but its flash ends all the same.
    if (const FlashDevicePtr pending = virtualDevice();
        pending && pending->getPortNumber().kind() == FlashDevice::PortNumber::UNSET)
        devices.append(pending);
    for (const FlashDevicePtr& device : std::as_const(devices)) {
        if (!device)
            continue;
        const int state = device->getFlashState();
        if (state != FlashDevice::IFWI_STUCK && state != FlashDevice::ENUM_FAILURE)
            continue;
        // Without a flash file, the row is only reset and the device stays in the table.
        if (!device->getFlashFile()) {
            emit reset_phone(device);
            log(ERROR, device, QStringLiteral("Cannot continue flash, flash file removed (critical error)"));
            continue;
        }
        endWithAdbEnumFailure(device, error);
    }
}

// ---------------------------------------------------------------- stop

void FlashManager::stopWorkers(const FlashDevicePtr& device)
{
    // Either worker may be null. Each one present is asked to stop.
    QIFWIFlashThread* ifwi = device->getIfwiFlashWorker();
    QOSFlashThread* os = device->getOsFlashWorker();
    if (ifwi) {
        if (device->getPortNumber().kind() == FlashDevice::PortNumber::UNSET)
            log(INFO, QStringLiteral("Stopping IFWI thread ..."));
        else
            log(INFO, device, QStringLiteral("Stopping IFWI thread ..."));
        // Without ifwiToolMode the IFWI worker keeps running and only a warning is logged.
        if (ifwiToolMode.load()) {
            // Kept by the worker even when its tool has not started yet.
            log(DEBUG, QStringLiteral("Trying to stop ifwi process"));
            ifwi->requestStop();
            log(DEBUG, QStringLiteral("Ifwi process stopped"));
        } else {
            log(WARNING, device, QStringLiteral("Vantix thread cannot be stopped in kadrel or in on-demand modes"));
        }
    }
    if (os) {
        log(INFO, device, QStringLiteral("Stopping OS thread ..."));
        // requestStop is called whether or not the tool is running. isToolRunning only decides the
        // extra debug line.
        if (os->isToolRunning())
            log(DEBUG, QStringLiteral("Trying to stop os flash process"));
        os->requestStop();
        log(DEBUG, QStringLiteral("Os flash process stopped"));
        log(INFO, device, QStringLiteral("OS Flash stopped"));
    }
    if (!ifwi && !os)
        log(INFO, device, QStringLiteral("Flash stopped"));
}

// A null device counts as stopped. From another thread, the call runs through callInOwnThread and
// its result is read back once that returns.
bool FlashManager::do_stop_flash(QSharedPointer<FlashDevice> device)
{
    if (!device)
        return true;
    if (!inOwnThread()) {
        bool result = true;
        callInOwnThread([&] { result = do_stop_flash(device); });
        return result;
    }
    if (!device->isFlashing()) {
        emit flash_stopped();
        return true;
    }
    const int state = device->getFlashState();
    // Without ifwiToolMode, a device in DEVICE_BUSY or IFWI_FLASHING refuses the stop and returns
    // false, with no state change.
    if (!ifwiToolMode.load() && (state == FlashDevice::DEVICE_BUSY || state == FlashDevice::IFWI_FLASHING)) {
        log(WARNING, device, QStringLiteral("IFWI flash cannot be stopped by user"));
        return false;
    }
    stopWorkers(device);
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    // Read before finishFlash, which clears virtualDev.
    const bool wasVirtual = isVirtual(device);
    finishFlash(device, QStringLiteral("Flash stopped"), ResultSuccess);
    if (wasVirtual) {
        const FlashDevice::PortNumber port = device->getPortNumber();
        if (port.kind() == FlashDevice::PortNumber::UNSET) {
            log(DEBUG, QStringLiteral("FlashManager::do_stop_flash() on port %1").arg(port.toString()));
            // remove_phone is sent only when removeDevice reports an entry was actually removed.
            if (removeDevice(port) > 0)
                emit remove_phone(device);
        }
        clearVirtualDevice();
    }
    emit flash_stopped();
    return true;
}

// Stops every table device and then any remaining virtual device. The result is false if any stop
// was refused. update_phone is sent for each device, even a refused one. flash_stopped goes out
// once per device stop and once more at the end.
bool FlashManager::do_stop_flash()
{
    if (!inOwnThread()) {
        bool result = true;
        callInOwnThread([&] { result = do_stop_flash(); });
        return result;
    }
    bool result = true;
    for (const FlashDevicePtr& device : snapshot()) {
        if (!do_stop_flash(device))
            result = false;
        emit update_phone(device);
    }
    if (const FlashDevicePtr pending = virtualDevice()) {
        qDebug() << "stopping virtual device";
        if (!do_stop_flash(pending))
            result = false;
    }
    emit flash_stopped();
    return result;
}

// ---------------------------------------------------------------- relay

void FlashManager::do_vantix_log(LOGLEVEL level, QString serial, QString kind, QString text)
{
    // A line with text but no serial is logged without a device. A line with both empty falls
    // through to the formatted path.
    if (serial.isEmpty() && !text.isEmpty()) {
        log(level, kind + QStringLiteral(" ") + text.trimmed());
        return;
    }
    // Example: kind "X", serial "S1" and text "ok" give "X SN: S1 ok". The line goes to the device
    // whose SoC serial is "S1", if there is one.
    const QString line = (kind + QStringLiteral(" SN: ") + serial + QStringLiteral(" ") + text).trimmed();
    if (const FlashDevicePtr device = deviceWithSocSerial(serial)) {
        log(level, device, line);
        return;
    }
    log(level, line);
    // Perhaps the board of the virtual device, which the scan has not seen
    // (learnt before the download's result, which the worker reports later).
    if (serial.isEmpty() || !virtualDevice())
        return;
    // An unmatched serial may belong to the virtual device's board, so it is learnt on the own
    // thread, posted there when needed.
    if (inOwnThread())
        learnVirtualSocSerial(serial);
    else
        postToOwnThread([=, this] { learnVirtualSocSerial(serial); });
}

void FlashManager::do_batteryTooLow(QString serial, QString text)
{
    // An unknown serial is ignored with no log line.
    const FlashDevicePtr device = deviceWithSocSerial(serial);
    if (!device)
        return;
    log(WARNING, device, (QStringLiteral(" SN: ") + serial + QStringLiteral(" ") + text).trimmed());
    emit battery_too_low(device);
}

// ---------------------------------------------------------------- virtual device

void FlashManager::addAndStartVirtualSocDeviceFlash(QSharedPointer<FileManager> flashFile, const QString& osSerial)
{
    // Any previous virtual device is stopped first, and failure to stop it is only logged. The new
    // device has an empty prop and index -1 and stays out of the table until bindVirtualDevice
    // gives it a port. Meanwhile its IFWI flash starts at once.
    if (!inOwnThread())
        return callInOwnThread([=, this] { addAndStartVirtualSocDeviceFlash(flashFile, osSerial); });
    if (const FlashDevicePtr old = virtualDevice()) {
        do_stop_flash(old);
        if (virtualDevice() == old && old->isFlashing())
            log(DEBUG, old, QStringLiteral("FlashManager::addAndStartVirtualSocDeviceFlash failed to stop flash on port %1")
                                .arg(old->getPortText()));
    }
    const FlashDevicePtr device(new FlashDevice(FlashDevice::DeviceProp(), -1));
    {
        QMutexLocker locker(&tableLock);
        // The virtual pointer and OS serial are set together under tableLock.
        virtualDev = device;
        virtualOsSerial = osSerial;
    }
    log(DEBUG, device, QStringLiteral("FlashManager::do_new_soc_device on port %1").arg(device->getPortText()));
    device->setType(FlashDevice::SOC);
    linkStuckCheck(device);
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    log(INFO, QStringLiteral("Waiting for device ..."));
    device->setFlashFile(flashFile);
    startIfwiFlash(device);
}

void FlashManager::clearVirtualDevice()
{
    // finishFlash also clears virtualDev, so for a virtual device that has finished this only
    // repeats the clear and logs.
    log(DEBUG, QStringLiteral("Virtual device removed"));
    QMutexLocker locker(&tableLock);
    virtualDev.clear();
}
