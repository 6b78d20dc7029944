#include "MessageBoxRelay.h"

#include <QMutexLocker>
#include <QPointer>
#include <QThread>

MessageBoxRelay::MessageBoxRelay() = default;

MessageBoxRelay::~MessageBoxRelay()
{
    cancelAll();
}

void MessageBoxRelay::ask(const QString& text, const StopTest& stopped)
{
    // Waiting here for this very thread would never end.
    if (QThread::currentThread() == thread()) {
        emit boxRequested(text);
        return;
    }
    const auto request = QSharedPointer<Request>::create();
    request->text = text;
    {
        QMutexLocker locker(&lock);
        if (closed)
            return;
        pending.append(request);
    }
    QMetaObject::invokeMethod(this, [this, request] { present(request); }, Qt::QueuedConnection);
    QMutexLocker locker(&lock);
    while (!request->done) {
        if (stopped && stopped()) {
            request->done = true;
            pending.removeOne(request);
            return;
        }
        answered.wait(&lock, STOP_POLL_MS);
    }
}

void MessageBoxRelay::present(const QSharedPointer<Request>& request)
{
    {
        QMutexLocker locker(&lock);
        if (request->done)
            return; // cancelled, or its worker was stopped
    }
    // A receiver may end the program while its box is open: the relay can
    // be gone when the box closes.
    const QPointer<MessageBoxRelay> self(this);
    emit boxRequested(request->text);
    if (self)
        settle(request);
}

void MessageBoxRelay::settle(const QSharedPointer<Request>& request)
{
    QMutexLocker locker(&lock);
    request->done = true;
    pending.removeOne(request);
    answered.wakeAll();
}

void MessageBoxRelay::cancelAll()
{
    QMutexLocker locker(&lock);
    closed = true;
    for (const QSharedPointer<Request>& request : std::as_const(pending))
        request->done = true;
    pending.clear();
    answered.wakeAll();
}

int MessageBoxRelay::pendingCount() const
{
    QMutexLocker locker(&lock);
    return int(pending.size());
}
