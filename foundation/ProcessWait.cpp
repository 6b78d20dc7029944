/*
 * Waits cut into slices of at most SLICE_MS, checking a stop flag between slices; a thread-local
 * pointer, swapped by nested StopScopes, names the flag the calling thread's tool runs obey.
 */
#include "ProcessWait.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace ProcessWait {

bool sleepUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    QDeadlineTimer deadline(std::max(ms, 0));
    while (!stop.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return true;
        // Sleeps the shorter of what is left and one slice: with 120 ms left, slices of 50, 50,
        // then 20.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, SLICE_MS)));
    }
    return false;
}

Outcome waitForFinished(QProcess& process, int timeoutMs, const std::atomic<bool>& stop)
{
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (;;) {
        if (stop.load())
            return Outcome::Stopped;
        if (process.state() == QProcess::NotRunning)
            return Outcome::Finished;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Outcome::TimedOut;
        // A slice ending with the child still running loops back to check the stop and deadline
        // again.
        if (process.waitForFinished(static_cast<int>(std::min<qint64>(left, SLICE_MS))))
            return Outcome::Finished;
    }
}

void killAndReap(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(REAP_TIMEOUT_MS);
}

namespace {

const std::atomic<bool> neverStopped{false};
// Starts at a flag never set, so threadStop() works on a thread without any scope.
thread_local const std::atomic<bool>* currentStop = &neverStopped;

} // namespace

StopScope::StopScope(const std::atomic<bool>& stop) : m_outer(currentStop)
{
    currentStop = &stop;
}

StopScope::~StopScope()
{
    currentStop = m_outer;
}

const std::atomic<bool>& threadStop()
{
    return *currentStop;
}

} // namespace ProcessWait
