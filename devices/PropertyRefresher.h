#ifndef BNX_DEVICES_PROPERTYREFRESHER_H
#define BNX_DEVICES_PROPERTYREFRESHER_H

#include "FlashDevice.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>

// Runs the slow per-device reads (battery, Android properties: several adb
// runs of up to seconds each) on threads of its own, so that the caller (the
// flash manager's decision thread) never waits for them. A device whose
// previous refresh is still running is skipped, so calls that come faster
// than the devices answer do not pile up.
class PropertyRefresher : public QObject
{
    Q_OBJECT

public:
    using Job = std::function<void(const FlashDevicePtr&)>;

    // Devices refreshed at the same time.
    static constexpr int MAX_PARALLEL_REFRESHES = 4;

    explicit PropertyRefresher(Job job, QObject* parent = nullptr);
    ~PropertyRefresher() override;

    // Queues the job for every device not already being refreshed; returns
    // how many were queued. Never blocks on the job.
    int refresh(const QList<FlashDevicePtr>& devices);
    bool isRefreshing() const;
    // Drops queued work, ends the tools the running jobs run (their runs
    // give no answer) and waits for the jobs. Nothing is queued afterwards.
    void stop();

signals:
    // Emitted (from a refresh thread) when the last queued device is done.
    void refreshed();

private:
    void runJob(const FlashDevicePtr& device);

    Job m_job;
    QThreadPool m_pool;
    mutable QMutex m_lock;
    QSet<const FlashDevice*> m_inFlight;
    std::atomic<bool> m_stopped{false};
};

#endif
