/*
 * Runs the flash engine around one device table keyed by port. FlashManager owns that table, the
 * port index list, the IFWI, OS and reboot worker pools, two periodic timers, and one replaceable
 * QDeviceManager whose scan signals arrive queued in the manager's thread. Calls that change the
 * table, the mode or the device manager are made from other threads through a blocking queued call
 * into that thread, and tableLock guards each access so that other threads can take snapshots.
 * shutdown must run in the own thread before destruction; destroyInThread arranges this for a
 * manager living in another running thread.
 */
#include "FlashManager.h"

#include "GlobalValues.h"
#include "MessageBoxRelay.h"
#include "QDeviceManagerLinux.h"
#include "QIFWIFlashThread.h"
#include "QOSFlashThread.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {

// Guards deviceManagerFactory between setDeviceManagerFactory and makeDeviceManager, which may run
// in different threads.
QMutex factoryLock;
FlashManager::DeviceManagerFactory deviceManagerFactory;

QDeviceManager* makeDeviceManager()
{
    QMutexLocker locker(&factoryLock);
    // An empty factory means the Linux device manager is built.
    if (deviceManagerFactory)
        return deviceManagerFactory();
    return new QDeviceManagerLinux();
}

void registerMetaTypes()
{
    FlashDevice::registerMetaTypes();
    // Registering these types lets queued connections carry them as arguments between threads.
    qRegisterMetaType<QSharedPointer<FlashDevice>*>("QSharedPointer< FlashDevice > *");
    qRegisterMetaType<QSharedPointer<FlashDevice>>("QSharedPointer< FlashDevice >");
    qRegisterMetaType<FlashDevice::DeviceStatus>("FlashDevice::DeviceStatus");
    qRegisterMetaType<FlashDevice::DeviceProp>("FlashDevice::DeviceProp");
    qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
}

} // namespace

// Atomic so that checkTool in any thread reads a whole value; it starts at CHECK_TOOL_TIMEOUT_MS.
std::atomic<int> FlashManager::checkToolTimeoutMs{FlashManager::CHECK_TOOL_TIMEOUT_MS};

void FlashManager::setDeviceManagerFactory(const DeviceManagerFactory& factory)
{
    QMutexLocker locker(&factoryLock);
    deviceManagerFactory = factory;
}

FlashManager::FlashManager()
{
    // A parallel setting of 0 or below still gives one worker thread per pool and room for one
    // device.
    const int parallel = qMax(1, THREAD_PARALLEL.load());
    // Children, so that they follow the manager into its thread and can be
    // stopped there at shut-down.
    stuckTimer = new QTimer(this);
    refreshTimer = new QTimer(this);
    // An expiry of 1 ms lets idle pool threads end almost at once instead of lingering.
    ifwiPool.setExpiryTimeout(1);
    osPool.setExpiryTimeout(1);
    registerMetaTypes();

    deviceTable.reserve(parallel);
    ports.reserve(PORT_LIST_RESERVE);
    ifwiPool.setMaxThreadCount(parallel);
    osPool.setMaxThreadCount(parallel);
    // Queued: the relay emits in worker and library threads; lines of one
    // device come from one thread and keep their order.
    connect(ifwiRelay(), &QIFWIFlashThread::ifwi_log_vantix, this, &FlashManager::do_vantix_log, Qt::QueuedConnection);
    connect(ifwiRelay(), &QIFWIFlashThread::batteryTooLow, this, &FlashManager::do_batteryTooLow, Qt::QueuedConnection);
    connect(stuckTimer, &QTimer::timeout, this, &FlashManager::detect_ifwi_stuck);
    stuckTimer->start(STUCK_CHECK_PERIOD_MS);
    connect(refreshTimer, &QTimer::timeout, this, &FlashManager::do_update_device_infos);
    refreshTimer->start(REFRESH_PERIOD_MS);
    connect(this, &FlashManager::flash_finished, &stats, &FlashStats::handleResult, Qt::QueuedConnection);
    // The counter captures this; shutdown sets it back to null before the manager goes away.
    QOSFlashThread::setAndroidDeviceCounter([this] { return androidDeviceCount(); });
    // No parent: it stays in this (the window's) thread when the manager
    // moves, and emits the manager's signal there.
    boxRelay = new MessageBoxRelay();
    // Direct: messageBoxInformation is emitted in whichever thread the relay emits boxRequested
    // from.
    connect(boxRelay, &MessageBoxRelay::boxRequested, this, &FlashManager::messageBoxInformation, Qt::DirectConnection);
}

FlashManager::~FlashManager()
{
    qDebug() << "destructor FlashManager ...";
    // shutdown sets shutDown, so a manager already shut down through destroyInThread is not shut
    // down again.
    if (!shutDown)
        shutdown();
    QThread* relayThread = boxRelay->thread();
    // The relay has no parent and may live in another thread. It is deleted at once only from its
    // own thread or once that thread has stopped; otherwise deleteLater lets its thread delete it.
    if (relayThread == QThread::currentThread() || !relayThread->isRunning())
        delete boxRelay;
    else
        boxRelay->deleteLater();
    qDebug() << "destructor FlashManager OK";
}

void FlashManager::destroyInThread(FlashManager* manager, QThread* thread)
{
    if (!manager)
        return;
    // shutdown has to run in the manager's thread while that thread still runs; the blocking call
    // waits for it, then quit and wait end the thread so that delete meets no running event loop.
    if (thread && thread->isRunning() && thread != QThread::currentThread()) {
        QMetaObject::invokeMethod(manager, &FlashManager::shutdown, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
    } else {
        manager->shutdown();
    }
    delete manager;
}

void FlashManager::shutdown()
{
    // From another thread this blocks until shutdown has run in the own thread.
    if (!inOwnThread())
        return callInOwnThread([this] { shutdown(); });
    // A second call returns here, so shutting down more than once does nothing more.
    if (shutDown)
        return;
    shutDown = true;
    // A worker waiting for its box would keep the waits below from ending.
    boxRelay->cancelAll();
    QOSFlashThread::setAndroidDeviceCounter(nullptr);
    stuckTimer->stop();
    refreshTimer->stop();
    // Releasing the scanner before stopping the workers keeps new device signals from starting
    // work during the waits.
    releaseDeviceManager();
    stopAllWorkers();
    // A firmware download in the library cannot be stopped: while it is
    // waited for, its status lines ("Download completed") are still logged
    // and its end still reported, so the views follow it to its end.
    waitForPool(ifwiPool);
    waitForPool(osPool);
    waitForPool(rebootPool);
    deleteFinishedWorkers();
    // With the pools drained, no worker can still log through the relay, so its connections to
    // this object can go.
    disconnect(ifwiRelay(), nullptr, this, nullptr);
    QMutexLocker locker(&tableLock);
    onDemandFile.clear();
}

bool FlashManager::inOwnThread() const
{
    QThread* own = thread();
    // A missing or stopped thread has no event loop to take a call, so the caller runs the work
    // directly.
    return own == QThread::currentThread() || !own || !own->isRunning();
}

void FlashManager::callInOwnThread(const std::function<void()>& call)
{
    // Callers check inOwnThread first, because a blocking queued call into the current thread
    // would never return.
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

void FlashManager::postToOwnThread(const std::function<void()>& call)
{
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- binding

void FlashManager::wireDeviceManager(QDeviceManager* manager)
{
    connect(manager, &QDeviceManager::new_soc_device, this, &FlashManager::do_new_soc_device, Qt::QueuedConnection);
    connect(manager, &QDeviceManager::new_android_device, this, &FlashManager::do_new_android_device,
            Qt::QueuedConnection);
    connect(manager, &QDeviceManager::soc_device_lost, this, &FlashManager::do_soc_device_lost, Qt::QueuedConnection);
    connect(manager, &QDeviceManager::android_device_lost, this, &FlashManager::do_android_device_lost,
            Qt::QueuedConnection);
    // Direct: device_updated and battery_read are re-emitted in the scanner's thread instead of
    // being queued.
    connect(manager, &QDeviceManager::device_updated, this, &FlashManager::device_updated, Qt::DirectConnection);
    connect(manager, &QDeviceManager::spid_read, this, &FlashManager::spidRead, Qt::QueuedConnection);
    connect(manager, &QDeviceManager::battery_read, this, &FlashManager::battery_read, Qt::DirectConnection);
    // Lets the scanner ask whether a port's device is busy; the query reads the table under
    // tableLock.
    manager->setDeviceBusyQuery([this](const FlashDevice::PortNumber& port) { return isPortBusy(port); });
}

void FlashManager::releaseDeviceManager()
{
    QDeviceManager* old = nullptr;
    {
        QMutexLocker locker(&tableLock);
        // Taken out under the lock and stopped outside it, so waitForFinished does not hold
        // tableLock while the scan may need it through the busy query.
        old = deviceManager;
        deviceManager = nullptr;
    }
    if (!old)
        return;
    old->disconnect(this);
    old->stop();
    old->waitForFinished();
    // Cleared only after the scan has finished, so no late busy query reaches this manager.
    old->setDeviceBusyQuery(nullptr);
    delete old;
}

bool FlashManager::createDeviceManager(int periodMs)
{
    if (!inOwnThread()) {
        bool result = false;
        // Capturing result by reference works because the blocking call returns only after the
        // lambda has run.
        callInOwnThread([&] { result = createDeviceManager(periodMs); });
        return result;
    }
    QDeviceManager* manager = makeDeviceManager();
    if (!manager)
        return false;
    manager->loadSpidDatabase(SPID_DATABASE_RESOURCE);
    wireDeviceManager(manager);
    manager->setPeriod(periodMs);
    QMutexLocker locker(&tableLock);
    deviceManager = manager;
    return true;
}

bool FlashManager::setDeviceManager(QDeviceManager* manager)
{
    if (!inOwnThread()) {
        bool result = false;
        callInOwnThread([&] { result = setDeviceManager(manager); });
        return result;
    }
    releaseDeviceManager();
    // Passing no manager builds the default one with the default scan period.
    if (!manager)
        return createDeviceManager(DEFAULT_SCAN_PERIOD_MS);
    wireDeviceManager(manager);
    {
        QMutexLocker locker(&tableLock);
        deviceManager = manager;
    }
    // Unlike in createDeviceManager, a manager handed in is started here.
    manager->start();
    return true;
}

QDeviceManager* FlashManager::getDeviceManager() const
{
    QMutexLocker locker(&tableLock);
    return deviceManager;
}

void FlashManager::stopDeviceManager()
{
    if (QDeviceManager* manager = getDeviceManager())
        manager->stop();
}

// Posted rather than called, so the caller does not wait, and the device manager is read in the
// thread that replaces it.
void FlashManager::readBatteryInBackground(QSharedPointer<FlashDevice> device)
{
    // In the manager's thread, where the device manager is replaced.
    postToOwnThread([this, device] {
        if (QDeviceManager* manager = getDeviceManager())
            manager->readBatteryInBackground(device);
    });
}

void FlashManager::waitForScan()
{
    if (QDeviceManager* manager = getDeviceManager())
        manager->waitForScan();
}

bool FlashManager::checkTool(const QString& path)
{
    const QString command = QStringLiteral("\"%1\" help").arg(path);
    QProcess process;
    ToolProcess::start(process, path, {QStringLiteral("help")});
    // A tool that does not end in time is killed, then given CHECK_TOOL_TIMEOUT_MS more to exit.
    if (!process.waitForFinished(checkToolTimeoutMs.load())) {
        log(WARNING, QStringLiteral("Cannot execute %1").arg(command));
        process.kill();
        process.waitForFinished(CHECK_TOOL_TIMEOUT_MS);
        return false;
    }
    // UnknownError means QProcess saw no failure; a tool that exits with a non-zero code still
    // passes.
    return process.error() == QProcess::UnknownError;
}

bool FlashManager::checkTools()
{
    // adb is checked only when fastboot passed.
    return checkTool(Utils::getFastbootPath()) && checkTool(Utils::getAdbPath());
}

// ---------------------------------------------------------------- mode

void FlashManager::setManualMode(int newMode, QSharedPointer<FileManager> flashFile)
{
    if (!inOwnThread())
        return callInOwnThread([=, this] { setManualMode(newMode, flashFile); });
    {
        QMutexLocker locker(&tableLock);
        mode = newMode;
        // Leaving On-Demand mode keeps the previous file; only entering it replaces the file.
        if (newMode != OnDemandMode)
            return;
        onDemandFile = flashFile;
    }
    // A null file is still stored and the mode still set; only a warning is logged.
    if (!flashFile)
        log(WARNING, QStringLiteral("Invalid flash file for On-Demand mode"));
}

int FlashManager::manualMode() const
{
    QMutexLocker locker(&tableLock);
    return mode;
}

QSharedPointer<FileManager> FlashManager::onDemandFlashFile() const
{
    QMutexLocker locker(&tableLock);
    return onDemandFile;
}

void FlashManager::setDevicePropertyRefresh(int enabled)
{
    // Any non-zero value turns refresh on; 0 turns it off.
    propertyRefreshOff.store(enabled == 0);
}

bool FlashManager::devicePropertyRefresh() const
{
    return !propertyRefreshOff.load();
}

void FlashManager::storeFlagAndLevel(bool flag, int level)
{
    storedFlag = flag;
    storedLevel = level;
}

// ---------------------------------------------------------------- queries

QList<FlashDevicePtr> FlashManager::snapshot() const
{
    QMutexLocker locker(&tableLock);
    // A copy taken under the lock; callers iterate it without holding tableLock.
    return deviceTable.values();
}

QList<FlashDevicePtr> FlashManager::devices() const
{
    return snapshot();
}

FlashDevicePtr FlashManager::virtualDevice() const
{
    QMutexLocker locker(&tableLock);
    return virtualDev;
}

QList<FlashDevice::PortNumber> FlashManager::portList() const
{
    QMutexLocker locker(&tableLock);
    return ports;
}

bool FlashManager::isFlashInProgress() const
{
    const FlashDevicePtr pending = virtualDevice();
    if (pending && pending->isFlashing())
        return true;
    for (const FlashDevicePtr& device : snapshot())
        if (device && device->isFlashing())
            return true;
    return false;
}

int FlashManager::countDevicesWithStatus(FlashDevice::DeviceStatus status) const
{
    int count = 0;
    for (const FlashDevicePtr& device : snapshot())
        if (device && device->getStatus() == status)
            ++count;
    return count;
}

int FlashManager::androidDeviceCount() const
{
    int count = 0;
    for (const FlashDevicePtr& device : snapshot())
        if (device && device->getType() == FlashDevice::Android)
            ++count;
    return count;
}

bool FlashManager::isPortBusy(const FlashDevice::PortNumber& port) const
{
    const FlashDevicePtr device = getDevice(port);
    return device && device->isBusy();
}

FlashDevicePtr FlashManager::getDevice(FlashDevice::PortNumber port) const
{
    QMutexLocker locker(&tableLock);
    return deviceTable.value(port);
}

bool FlashManager::getDeviceStatusBySerial(QString serial, FlashDevice::DeviceStatus* status) const
{
    if (status)
        *status = FlashDevice::UNKNOWN_STATUS;
    if (serial.isEmpty())
        return false;
    // The pending virtual device is searched as well, after the table's devices; a null one is
    // skipped.
    QList<FlashDevicePtr> candidates = snapshot();
    candidates.append(virtualDevice());
    for (const FlashDevicePtr& device : candidates) {
        // A match on either the OS serial or the SoC serial counts, and the first match wins.
        if (!device || (device->getOsSerial() != serial && device->getSocSerial() != serial))
            continue;
        if (status)
            *status = static_cast<FlashDevice::DeviceStatus>(device->getStatus());
        return true;
    }
    return false;
}

int FlashManager::connectedDeviceCount() const
{
    int count = 0;
    {
        QMutexLocker locker(&tableLock);
        count = deviceTable.size();
    }
    log(DEBUG, QStringLiteral("Nb devices connected: %1").arg(count));
    return count;
}

FlashDevicePtr FlashManager::deviceWithSocSerial(const QString& serial) const
{
    // An empty serial is rejected, so devices that have no SoC serial yet are never matched.
    if (serial.isEmpty())
        return {};
    for (const FlashDevicePtr& device : snapshot())
        if (device && device->getSocSerial() == serial)
            return device;
    return {};
}

// ---------------------------------------------------------------- table

void FlashManager::insertDevice(FlashDevicePtr device)
{
    if (!device)
        return;
    if (!inOwnThread())
        return callInOwnThread([=, this] { insertDevice(device); });
    log(TRACE, QStringLiteral("Adding device with id ") + device->getPortText() + QStringLiteral(" to device list"));
    QMutexLocker locker(&tableLock);
    // insert replaces any device already held for the same port.
    deviceTable.insert(device->getPortNumber(), device);
}

int FlashManager::removeDevice(FlashDevice::PortNumber port)
{
    if (!inOwnThread()) {
        int removed = 0;
        callInOwnThread([&] { removed = removeDevice(port); });
        return removed;
    }
    log(TRACE, QStringLiteral("Removing device with id ") + port.toString() + QStringLiteral(" from device list"));
    QMutexLocker locker(&tableLock);
    // Returns 1 when a device was on the port, else 0.
    return int(deviceTable.remove(port));
}

int FlashManager::portIndex(const FlashDevice::PortNumber& port)
{
    QMutexLocker locker(&tableLock);
    // Linear search on the packed 64-bit value; an unknown port is appended and gets the next
    // index, e.g. 3 when three ports are known.
    for (int i = 0; i < ports.size(); ++i)
        if (ports.at(i).toUInt64() == port.toUInt64())
            return i;
    ports.append(port);
    return int(ports.size()) - 1;
}

// ---------------------------------------------------------------- log

// The FlashManager sources log through these members; both hand over to the
// shared logLine.
void FlashManager::log(LOGLEVEL level, const QString& text) const
{
    logLine(level, text);
}

void FlashManager::log(LOGLEVEL level, const FlashDevicePtr& device, const QString& text) const
{
    logLine(level, device, text);
}
