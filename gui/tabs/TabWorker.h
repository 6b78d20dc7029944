#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QThread;

// The worker thread of a flash-mode tab, on which the tab's FileManagers
// live (an archive's unpacking runs there). Closing must neither hang nor
// destroy a running thread: stop() ends the thread's loop and waits a
// bounded time; a thread still busy after it (an unpack that does not end)
// is abandoned, deletes itself once it has ended, and a fresh thread takes
// its place for the tab's later work.
class TabWorker
{
public:
    // The longest wait of stop(); a process-wide value, tests lower it.
    static constexpr int DEFAULT_STOP_LIMIT_MS = 5000;
    static std::atomic<int> stopLimitMs;

    explicit TabWorker(const QString& name);
    ~TabWorker();
    TabWorker(const TabWorker&) = delete;
    TabWorker& operator=(const TabWorker&) = delete;

    // The thread to give new FileManagers (it may be stopped).
    QThread* thread() const { return current; }
    // The thread, started again when a stop ended it.
    QThread* running();
    // Runs the job on the thread (started again when a stop ended it), after
    // what was asked of it before: work that may wait for the disk. A job
    // still waiting when a stop ends the thread is dropped; the caller keeps
    // what must not be lost and finishes it itself after the stop.
    void post(std::function<void()> job);
    // Ends the thread's event loop and waits for it, at most stopLimitMs.
    // False (and a WARNING) when the thread was still busy at the limit and
    // has been abandoned.
    bool stop();

private:
    QThread* newThread() const;

    QString name;
    QThread* current;
};
