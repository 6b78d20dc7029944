#pragma once

#include <QEventLoop>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

// A wait for events that any thread may end, saying why. The waiting thread
// calls exec(); quit(int) or exit(int) from any thread ends that wait, and
// exec() returns the code given. A non-zero code given while nobody waits
// ends the next wait at once (an abort that came first); resetErrorCode()
// or quit() forgets it.
//
// No lock is held while the wait runs, so ending it from another thread, or
// from a slot that the wait itself delivers, never blocks. Within one wait
// the first party that ends it decides the code: a write error or an abort
// is not overwritten by a completion that was already queued.
class CustomEventLoop : public QObject
{
    Q_OBJECT

public:
    explicit CustomEventLoop(QObject* parent = nullptr);
    // Waits until a wait in progress on another thread has returned.
    ~CustomEventLoop() override;

    // Runs one wait on the calling thread and returns its code. A second
    // wait while one is in progress is refused with -1.
    int exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    // Same as quit(int), for callers outside the meta-object system.
    void exit(int error);
    // Processes the calling thread's pending events once.
    bool processEvents(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    void processEvents(QEventLoop::ProcessEventsFlags flags, int maxTime);
    bool isRunning() const;
    // The code of the last wait, or the one waiting to end the next.
    int errorCode() const;

public slots:
    void quit();
    void quit(int error);
    void resetErrorCode();

private:
    void end(int error);

    mutable QMutex m_lock;
    QWaitCondition m_waitOver;
    QEventLoop* m_loop = nullptr; // of the wait in progress, owned
    int m_errorCode = 0;
    bool m_ended = false; // the wait in progress has been ended
};
