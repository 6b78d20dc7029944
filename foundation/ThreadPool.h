#ifndef THREADPOOL_H
#define THREADPOOL_H

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <list>

// A thread pool whose queued work can be withdrawn. Each runnable handed to
// start() runs inside a wrapper; cancelling cuts the wrapper's link, so the
// wrapper later runs empty. An auto-delete runnable belongs to the pool from
// start() on and is deleted after it ran or when it is withdrawn; any other
// runnable stays the caller's.
class ThreadPool : public QObject
{
    Q_OBJECT

public:
    class QueueItemData : public QRunnable
    {
    public:
        QueueItemData(QRunnable* runnable, ThreadPool* pool, int priority, quint64 sequence);
        void run() override;

    private:
        friend class ThreadPool;
        QRunnable* m_runnable;
        ThreadPool* m_pool;
        int m_priority;
        quint64 m_sequence;
    };

    ThreadPool();
    // Drops the queued jobs and waits for the running ones, serving the
    // calling thread's events meanwhile (as waitForDone does). An owner whose
    // jobs call back into it should cancelAll() and waitForDone() in its own
    // destructor body, before its members go.
    ~ThreadPool() override;

    // False for a null runnable or one already queued here.
    bool start(QRunnable* runnable, int priority = 0);
    // True when the runnable was still queued and has been withdrawn.
    bool cancel(QRunnable* runnable);
    void cancelAll();
    // Returns once every job handed to the threads has run. Keeps processing
    // the calling thread's events meanwhile, so a job may wait on this thread.
    // Jobs held back by a maximum of 0 are not waited for.
    void waitForDone();
    // At 0 (or below) no further job starts: queued jobs are held back here
    // until the count is raised again.
    void setMaxThreadCount(int count);
    int maxThreadCount() const;
    // Jobs queued and not yet begun (held ones included).
    int queuedCount() const;

    // Called by a wrapper when its turn comes: it leaves the queue.
    void itemStarted(QueueItemData* item);

private:
    bool withdraw(QueueItemData* item);
    void hold(QueueItemData* item);
    void holdQueuedItems();
    void releaseHeldItems();
    void deleteHeldItems();

    QMap<QRunnable*, QueueItemData*> m_queued;
    QThreadPool m_pool;
    mutable QMutex m_lock;
    std::list<QueueItemData*> m_held; // owned; sorted by priority, then arrival
    int m_maxThreadCount;
    quint64 m_sequence = 0;
};

// Serves the calling thread's posted events and other event sources for up
// to maxMs. Used by waits that must keep answering blocking calls from other
// threads. Posted events are delivered explicitly first: when the wait runs
// inside the delivery of a posted event, the dispatcher counts the events
// posted before that delivery as already served, and processEvents alone
// would leave them (and the thread blocked on them) waiting for good.
void serveThreadEvents(int maxMs);

#endif // THREADPOOL_H
