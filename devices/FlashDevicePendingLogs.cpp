/*
 * Runs FlashDeviceThreadWorker with the device's OS serial in two ways: blocking on a local event
 * loop until the worker's thread finishes, or started and left to delete itself. Both refuse
 * unless the device has an OS serial and is in MOS status.
 */
#include "FlashDevice.h"

#include "FlashDeviceThreadWorker.h"

#include <QEventLoop>
#include <QReadLocker>

#include <memory>

bool FlashDevice::pendingLogsApplicable() const
{
    QReadLocker locker(&m_lock);
    return !m_osSerial.isEmpty() && m_status == MOS_STATUS;
}

int FlashDevice::checkPendingLogs()
{
    if (!pendingLogsApplicable())
        return PendingLogs::NOT_APPLICABLE;
    // The serial is copied out first, so the worker never needs the device lock.
    auto worker = std::make_unique<FlashDeviceThreadWorker>(getOsSerial());
    QEventLoop loop;
    // Connected before start, so a fast finish cannot be missed and leave the loop waiting.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait(); // the loop may also end for other reasons
    return worker->result();
}

FlashDeviceThreadWorker* FlashDevice::startPendingLogsCheck(QObject* parent)
{
    if (!pendingLogsApplicable())
        return nullptr;
    auto* worker = new FlashDeviceThreadWorker(getOsSerial(), parent);
    // Once the thread finishes, deleteLater is queued, so the returned pointer soon stops being
    // valid.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return worker;
}
