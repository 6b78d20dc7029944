/*
 * Waits that a shared stop flag can cut short. They sleep or wait in slices of at most SLICE_MS
 * and recheck the flag between slices. waitForFinished reports why it returned, so the caller can
 * pass a timed-out or stopped process on to killAndReap.
 */
#include "OsFlashWait.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace OsFlashWait {

bool sleepUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    // A negative ms is clamped to 0, so the sleep returns true at once unless stop is already set.
    QDeadlineTimer deadline(std::max(ms, 0));
    // The stop flag is checked before the deadline, so a stop that comes exactly at expiry still
    // reports false.
    while (!stop.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, SLICE_MS)));
    }
    return false;
}

Outcome waitForFinished(QProcess& process, int timeoutMs, const std::atomic<bool>& stop)
{
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (;;) {
        // Stop wins over an already finished process. A zero timeout gives TimedOut unless the
        // process has already ended.
        if (stop.load())
            return Outcome::Stopped;
        if (process.state() == QProcess::NotRunning)
            return Outcome::Finished;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Outcome::TimedOut;
        if (process.waitForFinished(static_cast<int>(std::min<qint64>(left, SLICE_MS))))
            return Outcome::Finished;
    }
}

void killAndReap(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // The reap wait is bounded, so a child that ignores the kill does not hang the caller.
    process.waitForFinished(REAP_TIMEOUT_MS);
}

} // namespace OsFlashWait
