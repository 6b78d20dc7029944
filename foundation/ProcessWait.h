#pragma once

#include <QProcess>

#include <atomic>

// Waits on child processes that a stop request can cut short: they look at
// the stop flag every slice, so a stop never waits for a long sleep or a
// hung tool. The flash workers hand their flag in; the short tool runs of
// Utils (runAdb, runFastboot, runFastbootUntil, pingHosts) take the flag of
// the StopScope in force on their thread, so that a thread running many of
// them deep in its calls (the device scan) is stopped as a whole.
namespace ProcessWait {

constexpr int SLICE_MS = 50;
// Time a killed child gets to be reaped.
constexpr int REAP_TIMEOUT_MS = 5000;

enum class Outcome { Finished, TimedOut, Stopped };

// Sleeps for ms milliseconds; false when the stop flag cut it short.
bool sleepUnlessStopped(int ms, const std::atomic<bool>& stop);

// Waits up to timeoutMs for the process to end.
Outcome waitForFinished(QProcess& process, int timeoutMs, const std::atomic<bool>& stop);

// Kills a running process and reaps it.
void killAndReap(QProcess& process);

// Makes `stop` the stop of the calling thread's tool runs while the scope
// lasts (scopes nest; the outer one is in force again afterwards). The flag
// must outlive the scope.
class StopScope
{
public:
    explicit StopScope(const std::atomic<bool>& stop);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const std::atomic<bool>* m_outer;
};

// The stop of the calling thread: the innermost StopScope's flag, or a flag
// that is never set.
const std::atomic<bool>& threadStop();

// Whether the calling thread's stop has come: the tools it ran since may
// have been killed, and what they printed is no answer.
inline bool threadStopRequested()
{
    return threadStop().load();
}

} // namespace ProcessWait
