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
