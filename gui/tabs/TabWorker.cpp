#include "TabWorker.h"

#include "MessageHandler.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

std::atomic<int> TabWorker::stopLimitMs{TabWorker::DEFAULT_STOP_LIMIT_MS};

TabWorker::TabWorker(const QString& threadName) : name(threadName), current(newThread())
{
    current->start();
}

TabWorker::~TabWorker()
{
    stop();
    delete current;
}

QThread* TabWorker::newThread() const
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    return thread;
}

QThread* TabWorker::running()
{
    if (!current->isRunning())
        current->start();
    return current;
}

void TabWorker::post(std::function<void()> job)
{
    // A context of its own in the thread: the thread's FileManagers may be
    // deleted by the GUI thread, never while a call runs on them.
    auto* context = new QObject;
    QThread* thread = running();
    context->moveToThread(thread);
    // Dropped with the thread's end when it has not run.
    QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
    QMetaObject::invokeMethod(
        context,
        [context, job = std::move(job)] {
            job();
            context->deleteLater();
        },
        Qt::QueuedConnection);
}

bool TabWorker::stop()
{
    current->quit();
    if (current->wait(QDeadlineTimer(stopLimitMs.load())))
        return true;
    MessageHandler::instance()->logMessage(
        WARNING, QStringLiteral("Worker thread \"%1\" did not end within %2 ms; it is left to end on its own")
                     .arg(name)
                     .arg(stopLimitMs.load()));
    QThread* abandoned = current;
    QObject::connect(abandoned, &QThread::finished, abandoned, &QObject::deleteLater);
    // It may have ended before the connection was made.
    if (abandoned->isFinished())
        abandoned->deleteLater();
    current = newThread();
    return false;
}
