#pragma once

#include <QProcess>

#include <atomic>

// Waits of the flash workers that a stop request can cut short: they look at
// the stop flag every slice, so a stop never waits for a long sleep or a
// hung tool.
namespace OsFlashWait {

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

} // namespace OsFlashWait
