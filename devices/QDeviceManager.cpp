// The scan thread: its life cycle, the loop and the wait for a pass.

#include "QDeviceManager.h"

#include "DeviceLister.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "PropertyRefresher.h"

#include <QDebug>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

namespace {

// Registered at static initialisation so that queued connections can carry DeviceHash; the
// constructor's Q_UNUSED keeps this variable referenced.
const int deviceHashTypeId = qRegisterMetaType<QDeviceManager::DeviceHash>("QDeviceManager::DeviceHash");

} // namespace

std::atomic<int> QDeviceManager::queryTimeoutFloorMs{0};

QDeviceManager::QDeviceManager()
    : m_lister(new DeviceLister),
      m_period(DEVICE_SCAN_PERIOD.load()),
      m_refresher(new PropertyRefresher([this](const FlashDevicePtr& device) { refreshDevice(device); })),
      m_spidReader(new PropertyRefresher([this](const FlashDevicePtr& device) {
          // Each reader job runs on that reader's pool thread, so spid_read and battery_read are
          // emitted from there after the read.
          readSpid(device);
          emit spid_read(device);
      })),
      m_batteryReader(new PropertyRefresher([this](const FlashDevicePtr& device) {
          readBattery(device);
          emit battery_read(device);
      }))
{
    Q_UNUSED(deviceHashTypeId);
    FlashDevice::registerMetaTypes();
    qRegisterMetaType<DeviceMap>("DeviceMap");
    // With a direct connection, device_info_updated is emitted on the pool thread that finished
    // the last refresh.
    connect(m_refresher, &PropertyRefresher::refreshed, this, &QDeviceManager::device_info_updated,
            Qt::DirectConnection);
}

QDeviceManager::~QDeviceManager()
{
    qDebug() << "destructor QDeviceManager ...";
    // The thread is stopped before the readers, and the readers are stopped before deletion,
    // because running jobs call back into this object.
    stopAndWait();
    delete m_batteryReader;
    delete m_spidReader;
    delete m_refresher;
    delete m_lister;
    qDebug() << "destructor QDeviceManager OK";
}

void QDeviceManager::start()
{
    QMutexLocker locker(&m_controlMutex);
    if (m_running)
        return;
    // A run that has just ended may still be leaving its thread.
    QThread::wait();
    // Cleared before the thread starts, so a stop left over from the previous run does not end the
    // new run at once.
    m_stopRequested = false;
    m_running = true;
    QThread::start(QThread::InheritPriority);
}

void QDeviceManager::stop()
{
    {
        QMutexLocker locker(&m_controlMutex);
        m_stopRequested = true;
    }
    // Wakes a thread sleeping in waitWhilePaused or waitForNextPass so it sees the stop without
    // delay.
    m_condition.wakeAll();
}

bool QDeviceManager::isRunning() const
{
    QMutexLocker locker(&m_controlMutex);
    return m_running;
}

void QDeviceManager::waitForFinished()
{
    qDebug() << "Wait for device manager finished...";
    QThread::wait();
    qDebug() << "Wait for device manager finished OK";
}

void QDeviceManager::stopAndWait()
{
    stop();
    // stop() only asks; this wait ensures run() has returned before the readers are stopped.
    QThread::wait();
    m_refresher->stop();
    m_spidReader->stop();
    m_batteryReader->stop();
}

int QDeviceManager::getPeriod() const
{
    QMutexLocker locker(&m_controlMutex);
    return m_period;
}

quint64 QDeviceManager::startedPasses() const
{
    return m_passesStarted.load();
}

quint64 QDeviceManager::completedPasses() const
{
    return m_passesCompleted.load();
}

bool QDeviceManager::isScanRequested() const
{
    QMutexLocker locker(&m_controlMutex);
    return m_wakeRequested;
}

quint64 QDeviceManager::pauseChecks() const
{
    return m_pauseChecks.load();
}

bool QDeviceManager::setPeriod(int ms)
{
    // Values below 1 ms are refused and leave the old period. A new period applies from the next
    // wait between passes.
    if (ms < 1)
        return false;
    QMutexLocker locker(&m_controlMutex);
    if (ms != m_period)
        logLine(DEBUG, QStringLiteral("Device manager period is set to %1 ms").arg(ms));
    m_period = ms;
    return true;
}

void QDeviceManager::scan()
{
    {
        QMutexLocker locker(&m_controlMutex);
        m_wakeRequested = true;
    }
    m_condition.wakeAll();
}

void QDeviceManager::waitForScan()
{
    logLine(DEBUG, QStringLiteral("QDeviceManager::waitForScan() ..."));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit, Qt::DirectConnection);
    // Only a pass that starts after this point counts.
    const quint64 startedBefore = m_passesStarted.load();
    bool done = false;
    // This is a queued connection, so the check runs in the caller's thread while loop.exec
    // processes events.
    connect(this, &QDeviceManager::scan_done, &loop, [&] {
        if (m_passesCompleted.load() > startedBefore) {
            done = true;
            loop.quit();
        }
    }, Qt::QueuedConnection);
    // A stop drops the pass it comes in: no scan_done follows.
    connect(this, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    scan();
    timer.start(5 * getPeriod());
    // A pass may have completed before exec; a loop started then would wait for the timer.
    if (m_passesCompleted.load() > startedBefore)
        done = true;
    else if (isRunning())
        loop.exec();
    if (done)
        logLine(DEBUG, QStringLiteral("QDeviceManager::waitForScan() OK"));
    else
        logLine(DEBUG, isRunning() ? QStringLiteral("QDeviceManager::waitForScan() timeout")
                                   : QStringLiteral("QDeviceManager::waitForScan() ended: the scan is stopped"));
}

DeviceMap QDeviceManager::getDeviceLists() const
{
    QMutexLocker locker(&m_publishMutex);
    DeviceMap all = m_publishedSoc;
    // QMap::insert(map) overwrites shared keys, so an Android entry replaces a SoC entry at the
    // same port.
    all.insert(m_publishedAndroid);
    return all;
}

void QDeviceManager::publish()
{
    QMutexLocker locker(&m_publishMutex);
    // Copied under m_publishMutex so that other threads reading getDeviceLists never see the
    // scan-thread maps mid-pass.
    m_publishedSoc = m_socDevices;
    m_publishedAndroid = m_androidDevices;
}

void QDeviceManager::run()
{
    // A stop ends the tool the scan runs at that moment, and starts no other.
    const ProcessWait::StopScope stopScope(m_stopRequested);
    bool stopped = false;
    {
        QMutexLocker locker(&m_controlMutex);
        stopped = m_stopRequested;
    }
    if (stopped)
        qDebug() << "Scan will quit";
    while (!stopped) {
        if (!waitWhilePaused())
            break;
        runPass();
        // The loop ends when waitForNextPass reports a stop.
        stopped = !waitForNextPass();
    }
    logLine(TRACE, QStringLiteral("Device manager stopped"));
    QMutexLocker locker(&m_controlMutex);
    // Cleared under the control mutex so that start() sees a consistent flag.
    m_running = false;
}

bool QDeviceManager::waitWhilePaused()
{
    QMutexLocker locker(&m_controlMutex);
    // Sleeps in PAUSE_SLICE_MS slices, so a lifted pause is noticed within one slice even without
    // a wake; stop() wakes it at once.
    while (deviceScanPaused.isPaused()) {
        if (m_stopRequested)
            return false;
        m_pauseChecks.fetch_add(1);
        m_condition.wait(&m_controlMutex, PAUSE_SLICE_MS);
    }
    return !m_stopRequested;
}

bool QDeviceManager::waitForNextPass()
{
    QMutexLocker locker(&m_controlMutex);
    // A wake or stop that came during the pass skips the wait; otherwise the thread sleeps up to
    // m_period ms.
    if (!m_wakeRequested && !m_stopRequested)
        m_condition.wait(&m_controlMutex, m_period);
    return !m_stopRequested;
}

void QDeviceManager::runPass()
{
    QMutexLocker locker(&m_passMutex);
    {
        // A wake from now on asks for the pass after this one.
        QMutexLocker control(&m_controlMutex);
        m_wakeRequested = false;
    }
    m_passesStarted.fetch_add(1);
    DeviceMap soc;
    DeviceMap android;
    // An interrupted pass leaves the previous maps and counters untouched, so no change is
    // reported and no scan_done follows.
    if (!scanPass(soc, android)) {
        logLine(DEBUG, QStringLiteral("Device scan stopped during a pass: nothing of that pass is reported"));
        return;
    }
    compareDeviceMaps(soc, android);
    publish();
    m_reports.endPass();
    emit device_updated(m_fastbootList, m_adbList);
    // Incremented before scan_done, so waitForScan's handler sees the new count when it reacts to
    // the signal.
    m_passesCompleted.fetch_add(1);
    emit scan_done();
}

// The tool listings, the platform scan and the Ethernet probe of a pass;
// false when a stop came meanwhile. The stop kills the tool running then and
// lets no other start: the answers of such a pass are missing or cut short,
// so none of it may make a device lost, new or changed.
bool QDeviceManager::scanPass(DeviceMap& soc, DeviceMap& android)
{
    refreshLists();
    if (stopRequested())
        return false;
    scanDevices(soc, android);
    if (stopRequested())
        return false;
    if (SCAN_ETHERNET_DEVICES.load())
        scanEthernetDevices(android);
    return !stopRequested();
}
