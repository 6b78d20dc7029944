/*
 * Runs a call on the target object's thread by posting it there as a queued functor, then keeps a
 * local event loop turning until that functor marks itself done. The caller and the functor share
 * one CallState through a shared pointer, so it lives as long as the later of the two needs it.
 * The mutex guards both the done flag and the loop pointer.
 */
#include "EngineCall.h"

#include <QEventLoop>
#include <QMutex>
#include <QSharedPointer>
#include <QThread>

namespace {

// Shared by the caller and the posted call, so either may finish first.
struct CallState
{
    QMutex lock;
    bool done = false;
    QEventLoop* loop = nullptr; // cleared before the loop goes
};

} // namespace

void EngineCall::run(QObject* target, const std::function<void()>& call)
{
    QThread* own = target ? target->thread() : nullptr;
    // The call runs directly when there is no target, no thread, the caller is already on that
    // thread, or the thread is not running, because waiting for a queued call there would not end.
    if (!target || !own || own == QThread::currentThread() || !own->isRunning()) {
        call();
        return;
    }
    auto state = QSharedPointer<CallState>::create();
    QEventLoop loop;
    {
        QMutexLocker locker(&state->lock);
        state->loop = &loop;
    }
    QMetaObject::invokeMethod(
        target,
        [state, call] {
            call();
            QMutexLocker locker(&state->lock);
            state->done = true;
            if (state->loop)
                QMetaObject::invokeMethod(state->loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    for (;;) {
        {
            QMutexLocker locker(&state->lock);
            if (state->done)
                break;
        }
        // The flag is checked under the lock before each exec. If the functor finishes just before
        // exec starts, its queued quit still arrives inside exec. The loop repeats while the flag
        // is false.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Clearing the pointer under the lock means the functor never holds a loop that is about to go
    // out of scope.
    QMutexLocker locker(&state->lock);
    state->loop = nullptr;
}
