#include "ThreadPool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace {

// Slice of a wait for the pool between two rounds of event processing.
constexpr int WAIT_SLICE_MS = 20;


} // namespace

ThreadPool::QueueItemData::QueueItemData(QRunnable* runnable, ThreadPool* pool, int priority,
                                         quint64 sequence)
    : m_runnable(runnable), m_pool(pool), m_priority(priority), m_sequence(sequence)
{
}

void ThreadPool::QueueItemData::run()
{
    m_pool->itemStarted(this);
    // Out of the queue now: no other thread touches m_runnable any more.
    QRunnable* runnable = m_runnable;
    if (!runnable)
        return;
    const bool autoDelete = runnable->autoDelete();
    runnable->run();
    if (autoDelete)
        delete runnable;
}

ThreadPool::ThreadPool() : m_maxThreadCount(m_pool.maxThreadCount()) {}

ThreadPool::~ThreadPool()
{
    qDebug() << "destructor threadPool ...";
    m_pool.setExpiryTimeout(0);
    cancelAll();
    waitForDone();
    qDebug() << "destructor threadPool OK";
}

bool ThreadPool::start(QRunnable* runnable, int priority)
{
    if (!runnable)
        return false;
    QMutexLocker locker(&m_lock);
    if (m_queued.contains(runnable))
        return false;
    auto* item = new QueueItemData(runnable, this, priority, ++m_sequence);
    m_queued.insert(runnable, item);
    if (m_maxThreadCount <= 0) {
        hold(item);
        return true;
    }
    // Handed over under the lock so that a concurrent setMaxThreadCount(0)
    // sees every item it has to hold back.
    m_pool.start(item, priority);
    return true;
}

bool ThreadPool::cancel(QRunnable* runnable)
{
    QMutexLocker locker(&m_lock);
    auto it = m_queued.find(runnable);
    if (it == m_queued.end())
        return false;
    const bool withdrawn = withdraw(it.value());
    if (withdrawn)
        m_queued.erase(it);
    return withdrawn;
}

void ThreadPool::cancelAll()
{
    QMutexLocker locker(&m_lock);
    // In the order they came (the table is keyed by address), so that the
    // jobs' own clean-up runs in a repeatable order.
    QList<QueueItemData*> items = m_queued.values();
    std::sort(items.begin(), items.end(),
              [](const QueueItemData* a, const QueueItemData* b) { return a->m_sequence < b->m_sequence; });
    for (QueueItemData* item : std::as_const(items))
        withdraw(item);
    m_queued.clear();
    deleteHeldItems();
}

void ThreadPool::waitForDone()
{
    const bool ownThreadLoop = QThread::currentThread()->eventDispatcher() != nullptr;
    while (!m_pool.waitForDone(WAIT_SLICE_MS)) {
        if (ownThreadLoop)
            serveThreadEvents(WAIT_SLICE_MS);
    }
}

void ThreadPool::setMaxThreadCount(int count)
{
    QMutexLocker locker(&m_lock);
    const bool wasHolding = m_maxThreadCount <= 0;
    m_maxThreadCount = count;
    if (count <= 0) {
        if (!wasHolding)
            holdQueuedItems();
        return;
    }
    m_pool.setMaxThreadCount(count);
    if (wasHolding)
        releaseHeldItems();
}

int ThreadPool::maxThreadCount() const
{
    QMutexLocker locker(&m_lock);
    return m_maxThreadCount;
}

int ThreadPool::queuedCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_queued.size());
}

void ThreadPool::itemStarted(QueueItemData* item)
{
    QMutexLocker locker(&m_lock);
    if (item->m_runnable)
        m_queued.remove(item->m_runnable);
}

bool ThreadPool::withdraw(QueueItemData* item)
{
    QRunnable* runnable = item->m_runnable;
    if (!runnable)
        return false;
    if (runnable->autoDelete())
        delete runnable;
    item->m_runnable = nullptr;
    return true;
}

void ThreadPool::holdQueuedItems()
{
    for (QueueItemData* item : std::as_const(m_queued)) {
        if (m_pool.tryTake(item)) // false once it has begun
            hold(item);
    }
}

void ThreadPool::hold(QueueItemData* item)
{
    // Same order as the threads would take them: priority, then arrival.
    auto pos = m_held.begin();
    while (pos != m_held.end()
           && ((*pos)->m_priority > item->m_priority
               || ((*pos)->m_priority == item->m_priority && (*pos)->m_sequence < item->m_sequence)))
        ++pos;
    m_held.insert(pos, item);
}

void ThreadPool::releaseHeldItems()
{
    for (QueueItemData* item : m_held)
        m_pool.start(item, item->m_priority);
    m_held.clear();
}

void ThreadPool::deleteHeldItems()
{
    // Held items never reached the threads; cancelAll has emptied them.
    qDeleteAll(m_held);
    m_held.clear();
}

void serveThreadEvents(int maxMs)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
}
