#include "PropertyRefresher.h"

#include "ProcessWait.h"

#include <QMutexLocker>

PropertyRefresher::PropertyRefresher(Job job, QObject* parent) : QObject(parent), m_job(std::move(job))
{
    m_pool.setMaxThreadCount(MAX_PARALLEL_REFRESHES);
}

PropertyRefresher::~PropertyRefresher()
{
    stop();
}

int PropertyRefresher::refresh(const QList<FlashDevicePtr>& devices)
{
    QList<FlashDevicePtr> queued;
    {
        // All of them are in flight before the first can finish, so that
        // refreshed() comes once, after the last.
        QMutexLocker locker(&m_lock);
        for (const FlashDevicePtr& device : devices) {
            if (!device || m_stopped.load() || m_inFlight.contains(device.data()))
                continue;
            m_inFlight.insert(device.data());
            queued << device;
        }
    }
    for (const FlashDevicePtr& device : queued)
        m_pool.start([this, device] { runJob(device); });
    return int(queued.size());
}

bool PropertyRefresher::isRefreshing() const
{
    QMutexLocker locker(&m_lock);
    return !m_inFlight.isEmpty();
}

void PropertyRefresher::stop()
{
    m_stopped.store(true);
    m_pool.clear();
    m_pool.waitForDone();
    QMutexLocker locker(&m_lock);
    m_inFlight.clear();
}

void PropertyRefresher::runJob(const FlashDevicePtr& device)
{
    if (!m_stopped.load()) {
        // stop() kills the job's running tool instead of waiting for its limit.
        const ProcessWait::StopScope stopScope(m_stopped);
        m_job(device);
    }
    bool last = false;
    {
        QMutexLocker locker(&m_lock);
        m_inFlight.remove(device.data());
        last = m_inFlight.isEmpty();
    }
    if (last)
        emit refreshed();
}
