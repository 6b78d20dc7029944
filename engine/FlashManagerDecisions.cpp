// Starting a flash: what a device needs for its flash type, reboots and the
// two workers.

#include "FlashManager.h"

#include "Constants.h"
#include "GlobalValues.h"
#include "MessageBoxRelay.h"
#include "QCustomThread.h"
#include "QIFWIFlashThread.h"
#include "QOSFlashThread.h"
#include "ThreadPool.h"
#include "Utils.h"

#include <QCoreApplication>

namespace {

// Maps a flash type to the device status its OS phase needs: fastboot_dnx needs DNX, ota and adb
// need MOS, and every other type (system, blankphone, fastboot) needs POS.
int neededStatus(int flashType)
{
    switch (flashType) {
    case FlashFileType::fastboot_dnx:
        return FlashDevice::DNX_STATUS;
    case FlashFileType::ota:
    case FlashFileType::adb:
        return FlashDevice::MOS_STATUS;
    default:
        return FlashDevice::POS_STATUS;
    }
}

} // namespace

// The bar counts each flash-file command plus two steps of its own. For example, 5 commands give a
// total of 7; this file reports step 0 while rebooting or starting the firmware worker and step 2
// when the OS worker is queued.
int FlashManager::progressTotal(const FlashDevicePtr& device)
{
    return int(device->getCommands().size()) + 2;
}

// Both failures emit reset_phone and log, but neither calls finishFlash, so a refused file
// produces no flash_finished. The file path is added to the message only when it is non-empty.
bool FlashManager::checkFlashFile(const FlashDevicePtr& device)
{
    const QSharedPointer<FileManager> file = device->getFlashFile();
    if (!file) {
        emit reset_phone(device);
        log(ERROR, device, QStringLiteral("Cannot start flash, no flash file"));
        return false;
    }
    if (!file->isValid()) {
        emit reset_phone(device);
        QString text = QStringLiteral("Cannot start flash, invalid flash file");
        if (!file->getFlashFilePath().isEmpty())
            text += QStringLiteral(" (") + file->getFlashFilePath() + QStringLiteral(")");
        log(ERROR, device, text);
        return false;
    }
    return true;
}

// The process-wide override replaces the device's flag on each call, and both startIfwiFlash and
// startOsFlash make that call.
void FlashManager::applyGpFlagOverride(const FlashDevicePtr& device)
{
    if (!OVERRIDE_GP_FLAG.load())
        return;
    const QString flag = GP_FLAG.load();
    log(WARNING, device, QStringLiteral("Override GP Flag to %1 enabled").arg(flag));
    device->setGpFlag(flag);
}

// Gives -1 when there is no flash file. inModeForOsPhase checks for a negative value, so such a
// device never counts as ready for its OS phase.
int FlashManager::osPhaseStatus(const FlashDevicePtr& device)
{
    const QSharedPointer<FileManager> file = device->getFlashFile();
    return file ? neededStatus(file->getFlashType()) : -1;
}

bool FlashManager::inModeForOsPhase(const FlashDevicePtr& device)
{
    const int needed = osPhaseStatus(device);
    return needed >= 0 && device->getStatus() == needed;
}

// Used by the flash types that have no firmware download of their own: the firmware phase is
// recorded as started and then finished with a false argument before the OS phase is tried.
void FlashManager::markFirmwarePhaseDone(const FlashDevicePtr& device)
{
    device->setIfwiFlashStarted();
    device->setIfwiFlashFinished(false);
}

// A call from another thread is posted to the manager's thread and returns at once, without
// waiting. Order of steps: file check, Recovery OS refusal, busy check, pending events, recheck,
// new generation, stuck watch, then dispatch on the flash type.
void FlashManager::do_start_flash(QSharedPointer<FlashDevice> device)
{
    if (!device)
        return;
    if (!inOwnThread())
        return postToOwnThread([=, this] { do_start_flash(device); });
    if (!checkFlashFile(device))
        return;
    // A device in Recovery OS ends its flash at once, with ResultInvalidState, through the single
    // finishFlash path.
    if (device->getStatus() == FlashDevice::ROS_STATUS) {
        const QString text = QStringLiteral("Flash from Recovery OS is disabled, please restart the device in POS or MOS");
        log(INFO, device, text);
        emit reset_phone(device);
        finishFlash(device, text, ResultInvalidState);
        return;
    }
    if (device->isFlashing()) {
        log(ERROR, device, QStringLiteral("Cannot start flash, flash already in progress"));
        return;
    }
    // Device reports queued meanwhile are handled before the choice; they
    // may have taken the device away or started it.
    QCoreApplication::processEvents();
    // The busy check has to be repeated after processEvents, because the handled events may have
    // started the device's flash or replaced its table entry.
    if (!stillStartable(device))
        return;
    // The generation moves on before any worker is created, so reports still arriving from the
    // device's earlier workers compare unequal and are ignored.
    beginFlash(device);
    // Every started flash is watched, so a device that never comes back from
    // its reboot ends its flash.
    linkStuckCheck(device);
    switch (device->getFlashFile()->getFlashType()) {
    case FlashFileType::system:
    case FlashFileType::blankphone:
        return startSystemFlash(device);
    case FlashFileType::fastboot:
        return startFastbootFlash(device);
    case FlashFileType::fastboot_dnx:
        return startFastbootDnxFlash(device);
    case FlashFileType::ota:
    case FlashFileType::adb:
        return startOtaFlash(device);
    default:
        log(ERROR, device, QStringLiteral("Invalid flash file"));
        emit reset_phone(device);
        return;
    }
}

// The virtual device passes without a table lookup. Any other device must still be the very object
// registered at its port. A device replaced by a newer entry for that port is refused, and its
// flash ends with ResultInvalidState.
bool FlashManager::stillStartable(const FlashDevicePtr& device)
{
    if (device->isFlashing()) {
        log(ERROR, device, QStringLiteral("Cannot start flash, flash already in progress"));
        return false;
    }
    if (isVirtual(device) || getDevice(device->getPortNumber()) == device)
        return true;
    const QString text = QStringLiteral("Cannot start flash, the device is no longer connected");
    log(ERROR, device, text);
    emit reset_phone(device);
    finishFlash(device, text, ResultInvalidState);
    return false;
}

void FlashManager::beginFlash(const FlashDevicePtr& device)
{
    // A running flash keeps its generation: its workers still report to it.
    if (!device->isFlashing())
        device->nextFlashGeneration();
}

// sender() is non-null only while a signal delivers this slot, so a direct call counts as fresh.
// Example: if the device is at generation 3 and a worker built at generation 2 reports, the report
// is stale.
bool FlashManager::isStaleReport(const FlashDevicePtr& device) const
{
    quint64 generation = 0;
    if (const auto* ifwi = qobject_cast<const QIFWIFlashThread*>(sender()))
        generation = ifwi->getFlashGeneration();
    else if (const auto* os = qobject_cast<const QOSFlashThread*>(sender()))
        generation = os->getFlashGeneration();
    else
        return false; // a call, not a worker's report
    return generation != device->getFlashGeneration();
}

// The state is set to NEW_DEVICE_DETECTED first because startIfwiFlash queues its worker only in
// that state.
void FlashManager::startSystemFlash(const FlashDevicePtr& device)
{
    log(INFO, device, QStringLiteral("Start flashing BLANKPHONE flash file for %1").arg(device->getOsSerial()));
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    emit reset_phone(device);
    emit flash_started(device);
    emit flash_progress(device, 0, progressTotal(device), QStringLiteral("Rebooting ..."));
    // The firmware worker is queued before the reboot command is sent. A SOC-type device gets no
    // reboot command at all.
    startIfwiFlash(device);
    if (device->getType() != FlashDevice::SOC)
        rebootDevice(device, {QStringLiteral("reboot")});
}

// A device already in POS goes straight to its OS phase. Any other device is rebooted and goes on
// to its OS phase later.
void FlashManager::startFastbootFlash(const FlashDevicePtr& device)
{
    log(DEBUG, device, QStringLiteral("Start flashing IMG_FASTBOOT flash file for %1").arg(device->getOsSerial()));
    markFirmwarePhaseDone(device);
    emit reset_phone(device);
    emit flash_started(device);
    if (device->getStatus() == FlashDevice::POS_STATUS)
        return startOsFlash(device);
    log(INFO, device, QStringLiteral("Rebooting %1 in Provisonning OS (current state = %2)")
                          .arg(device->getOsSerial(), device->getStatusName()));
    // A downloadToolFlag of exactly 1 selects "reboot downloader"; any other value selects "reboot
    // bootloader".
    const QStringList arguments = device->getDescription().downloadToolFlag == 1
        ? QStringList{QStringLiteral("reboot"), QStringLiteral("downloader")}
        : QStringList{QStringLiteral("reboot"), QStringLiteral("bootloader")};
    rebootDevice(device, arguments);
    emit flash_progress(device, 0, progressTotal(device), QStringLiteral("Rebooting in Provisionning OS ..."));
}

// A device in DNX starts its OS phase now. A POS device gets "oem reboot dnx", and COS, ROS or MOS
// devices get "reboot dnx"; rebootDevice picks fastboot or adb from that same status.
void FlashManager::startFastbootDnxFlash(const FlashDevicePtr& device)
{
    log(DEBUG, device, QStringLiteral("Start flashing FASTBOOT_DNX flash file for %1").arg(device->getOsSerial()));
    markFirmwarePhaseDone(device);
    emit reset_phone(device);
    emit flash_started(device);
    const int status = device->getStatus();
    if (status == FlashDevice::DNX_STATUS)
        return startOsFlash(device);
    QStringList arguments;
    if (status == FlashDevice::POS_STATUS)
        arguments = {QStringLiteral("oem"), QStringLiteral("reboot"), QStringLiteral("dnx")};
    else if (status == FlashDevice::COS_STATUS || status == FlashDevice::ROS_STATUS || status == FlashDevice::MOS_STATUS)
        arguments = {QStringLiteral("reboot"), QStringLiteral("dnx")};
    // The argument list is empty only when the status is none of DNX, POS, COS, ROS or MOS.
    if (arguments.isEmpty()) {
        log(ERROR, device, QStringLiteral("Wrong device state"));
        // The flash ends with this result: the device is idle again.
        device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
        finishFlash(device, QStringLiteral("Wrong device state"), ResultInvalidState);
        return;
    }
    log(INFO, device, QStringLiteral("Rebooting %1 in IFWI DnX").arg(device->getOsSerial()));
    rebootDevice(device, arguments);
    emit flash_progress(device, 0, progressTotal(device), QStringLiteral("Rebooting in IFWI DnX ..."));
}

// flash_started is emitted before the MOS check, so a device in the wrong mode shows its flash as
// started and then finished with ResultInvalidState.
void FlashManager::startOtaFlash(const FlashDevicePtr& device)
{
    const QString serial = device->getOsSerial();
    log(INFO, device, QStringLiteral("Start flashing IMG_OTA flash file for %1").arg(serial));
    emit reset_phone(device);
    emit flash_started(device);
    if (device->getStatus() == FlashDevice::MOS_STATUS) {
        markFirmwarePhaseDone(device);
        return startOsFlash(device);
    }
    log(ERROR, device, QStringLiteral("Device %1 must be in MOS to flash OTA files").arg(serial));
    finishFlash(device, QStringLiteral("Device %1 must be in MOS to flash OTA or ADB flash files").arg(serial),
                ResultInvalidState);
}

// A call from another thread waits for the result in the manager's thread. The stuck watch is
// linked even when no worker is queued; outside NEW_DEVICE_DETECTED the method returns without
// reporting anything.
void FlashManager::startIfwiFlash(FlashDevicePtr device)
{
    if (!device)
        return;
    if (!inOwnThread())
        return callInOwnThread([=, this] { startIfwiFlash(device); });
    if (!checkFlashFile(device))
        return;
    applyGpFlagOverride(device);
    log(DEBUG, device, QStringLiteral("FlashManager waiting for device"));
    linkStuckCheck(device);
    if (device->getFlashState() != FlashDevice::NEW_DEVICE_DETECTED)
        return;
    // The worker stays in liveWorkers until workerDone or deleteFinishedWorkers deletes it.
    auto* worker = new QIFWIFlashThread(this, device);
    log(DEBUG, device, QStringLiteral("Start VANTIX thread in FlashManager"));
    emit flash_progress(device, 0, progressTotal(device), device->getFlashStateText());
    device->setIfwiFlashStarted();
    queueWorker(ifwiPool, worker, worker);
}

// The type is set to Android before the checks, so it changes even when no worker is started. A
// worker starts only when the status matches osPhaseStatus and the state is IFWI_FLASHED.
void FlashManager::startOsFlash(FlashDevicePtr device)
{
    if (!device)
        return;
    if (!inOwnThread())
        return callInOwnThread([=, this] { startOsFlash(device); });
    if (!checkFlashFile(device))
        return;
    applyGpFlagOverride(device);
    device->setType(FlashDevice::Android);
    if (!inModeForOsPhase(device) || device->getFlashState() != FlashDevice::IFWI_FLASHED)
        return;
    auto* worker = new QOSFlashThread(this, device);
    MessageBoxRelay* relay = boxRelay;
    // Because of the direct connection, the lambda runs in the worker's pool thread. It hands the
    // relay a predicate that reports the worker's stop request alongside the text.
    connect(
        worker, &QOSFlashThread::messageBoxInformation, relay,
        [relay, worker](const QString& text) { relay->ask(text, [worker] { return worker->isStopRequested(); }); },
        Qt::DirectConnection);
    queueWorker(osPool, worker, worker);
    log(INFO, device, device->getFlashStateText());
    emit flash_progress(device, 2, progressTotal(device), device->getFlashStateText());
}

// A call from another thread waits in the manager's thread, so capturing `queued` by reference
// stays valid. True means the command was queued, not that the reboot has happened.
bool FlashManager::rebootDevice(QSharedPointer<FlashDevice> device, QStringList arguments)
{
    if (!device) {
        log(DEBUG, QStringLiteral("Cannot reboot, device is NULL"));
        return false;
    }
    if (!inOwnThread()) {
        bool queued = false;
        callInOwnThread([&] { queued = rebootDevice(device, arguments); });
        return queued;
    }
    QString tool;
    const int status = device->getStatus();
    if (status == FlashDevice::COS_STATUS || status == FlashDevice::ROS_STATUS || status == FlashDevice::MOS_STATUS) {
        log(INFO, device, QStringLiteral("Reboot android device with adb cmd ..."));
        tool = Utils::getAdbPath();
    } else if (status == FlashDevice::POS_STATUS) {
        log(INFO, device, QStringLiteral("Reboot android device with fastboot cmd ..."));
        tool = Utils::getFastbootPath();
    } else {
        log(INFO, device, QStringLiteral("Cannot Reboot android device, status is ") + device->getStatusName());
        return false;
    }
    const QString serial = device->getOsSerial();
    // Without a serial the tool would pick whichever device it likes.
    if (serial.isEmpty()) {
        log(INFO, device, QStringLiteral("Cannot Reboot android device, it has no serial"));
        return false;
    }
    // The reboot job belongs to the pool, since QRunnable deletes itself by default. It is never
    // put in liveWorkers, so stopAllWorkers and deleteFinishedWorkers never reach it.
    rebootPool.start(new QCustomThread(serial, tool, REBOOT_TIMEOUT_MS, arguments));
    log(DEBUG, device, QStringLiteral("Executing ") + tool + QStringLiteral(" -s ") + serial + QStringLiteral(" ")
                           + arguments.join(QLatin1Char(' ')));
    return true;
}

// ---------------------------------------------------------------- workers

void FlashManager::queueWorker(QThreadPool& pool, QObject* worker, QRunnable* runnable)
{
    // The pool must not delete the worker, which the manager owns; only the wrapper job is deleted
    // by the pool. After the run, workerDone is queued back to the manager's thread.
    runnable->setAutoDelete(false);
    liveWorkers.insert(worker);
    QRunnable* job = QRunnable::create([this, worker, runnable] {
        runnable->run();
        QMetaObject::invokeMethod(this, [this, worker] { workerDone(worker); }, Qt::QueuedConnection);
    });
    pool.start(job, 0);
}

// remove is true only for a worker that is still recorded, so a worker already deleted by
// deleteFinishedWorkers is not deleted again.
void FlashManager::workerDone(QObject* worker)
{
    if (liveWorkers.remove(worker))
        delete worker;
}

// Only firmware and OS workers are asked to stop. Any other recorded object is left alone.
void FlashManager::stopAllWorkers()
{
    // A library download cannot be interrupted; every other worker ends its
    // tool at once.
    for (QObject* worker : std::as_const(liveWorkers)) {
        if (auto* ifwi = qobject_cast<QIFWIFlashThread*>(worker))
            ifwi->requestStop();
        else if (auto* os = qobject_cast<QOSFlashThread*>(worker))
            os->requestStop();
    }
}

// Pending workerDone calls are delivered first. After that, every worker still recorded is
// deleted, so this needs the pools to have finished running.
void FlashManager::deleteFinishedWorkers()
{
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const QSet<QObject*> left = liveWorkers;
    liveWorkers.clear();
    qDeleteAll(left);
}

// Waits in slices of POOL_WAIT_SLICE_MS, which is 20 ms, and handles the thread's events between
// slices until the pool is empty.
void FlashManager::waitForPool(QThreadPool& pool)
{
    // Workers report blocking-queued to this thread: keep serving them.
    while (!pool.waitForDone(POOL_WAIT_SLICE_MS))
        serveThreadEvents(POOL_WAIT_SLICE_MS);
}

// Requests no stops itself. It waits for the firmware pool and then the OS pool, and a caller on
// another thread blocks until both are done.
void FlashManager::do_stop()
{
    if (!inOwnThread())
        return callInOwnThread([this] { do_stop(); });
    waitForPool(ifwiPool);
    waitForPool(osPool);
}
