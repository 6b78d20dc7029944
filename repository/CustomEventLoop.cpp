#include "CustomEventLoop.h"

#include <QMetaObject>
#include <QMutexLocker>

CustomEventLoop::CustomEventLoop(QObject* parent) : QObject(parent) {}

CustomEventLoop::~CustomEventLoop()
{
    QMutexLocker locker(&m_lock);
    while (m_loop)
        m_waitOver.wait(&m_lock);
}

int CustomEventLoop::exec(QEventLoop::ProcessEventsFlags flags)
{
    QEventLoop* loop = nullptr;
    {
        QMutexLocker locker(&m_lock);
        if (m_errorCode != 0)
            return m_errorCode;
        if (m_loop)
            return -1;
        loop = new QEventLoop;
        m_loop = loop;
        m_ended = false;
    }
    // An end that comes before the loop runs is posted to it (see end()), so
    // it is not lost when exec() clears the loop's own exit flag.
    const int loopCode = loop->exec(flags);

    QMutexLocker locker(&m_lock);
    m_errorCode = m_ended ? m_errorCode : loopCode;
    m_loop = nullptr;
    delete loop;
    m_waitOver.wakeAll();
    return m_errorCode;
}

void CustomEventLoop::quit()
{
    end(0);
}

void CustomEventLoop::quit(int error)
{
    end(error);
}

void CustomEventLoop::exit(int error)
{
    end(error);
}

void CustomEventLoop::end(int error)
{
    QMutexLocker locker(&m_lock);
    if (!m_loop) {
        m_errorCode = error;
        return;
    }
    if (m_ended)
        return;
    m_ended = true;
    m_errorCode = error;
    // Thread-safe: only posts an event to the waiting thread. The loop is
    // deleted under the same lock, so it cannot go away meanwhile.
    QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
}

void CustomEventLoop::resetErrorCode()
{
    QMutexLocker locker(&m_lock);
    m_errorCode = 0;
}

bool CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // A loop of the calling thread processes that thread's events; no lock,
    // since the events may end the wait.
    QEventLoop loop;
    return loop.processEvents(flags);
}

void CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags, int maxTime)
{
    QEventLoop loop;
    loop.processEvents(flags, maxTime);
}

bool CustomEventLoop::isRunning() const
{
    QMutexLocker locker(&m_lock);
    return m_loop && m_loop->isRunning();
}

int CustomEventLoop::errorCode() const
{
    QMutexLocker locker(&m_lock);
    return m_errorCode;
}
