/*
 * Exercises ThreadPool's start, cancel, cancelAll, queuedCount, setMaxThreadCount, waitForDone and
 * destructor. Each Job writes its name to a shared Journal when it runs and when it is deleted, so
 * a test can compare run and deletion orders after the fact. Most tests limit the pool to one
 * thread and occupy it with a gated "blocker" job. Until the test releases the gate, later jobs
 * stay queued, and cancel, priority and counts can be checked without races. A message handler
 * installed around the pool's deletion captures the destructor's debug output.
 */
#include "ThreadPool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QStringList>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// What happened to the jobs of one test.
struct Journal
{
    // Guards both lists, because pool threads append to them while the test thread reads them.
    QMutex lock;
    QStringList ran;     // names in the order they ran
    QStringList deleted; // names in the order they were deleted

    void addRan(const QString& name)
    {
        QMutexLocker locker(&lock);
        ran << name;
    }
    void addDeleted(const QString& name)
    {
        QMutexLocker locker(&lock);
        deleted << name;
    }
    // Returns a copy taken under the lock, so the caller compares a stable snapshot while jobs may
    // still append.
    QStringList ranNames()
    {
        QMutexLocker locker(&lock);
        return ran;
    }
    QStringList deletedNames()
    {
        QMutexLocker locker(&lock);
        return deleted;
    }
};

// Longest a blocked job waits for its gate, so that a broken pool fails the
// test instead of hanging it.
constexpr int GATE_SAFETY_MS = 30000;

// The test sets the optional hooks below before starting the job, since run() and the destructor
// read them on the pool's thread.
class Job : public QRunnable
{
public:
    Job(const QString& name, Journal* journal, bool autoDelete = true)
        : m_name(name), m_journal(journal)
    {
        setAutoDelete(autoDelete);
    }
    // Logging here shows which jobs the pool deleted and when; a job that is not auto-deleted logs
    // only when its owner destroys it. onDelete runs after the log entry.
    ~Job() override
    {
        m_journal->addDeleted(m_name);
        if (onDelete)
            onDelete();
    }

    // Order matters. `started` is released first, so startBlocker knows the thread is taken. The
    // wait on `gate` comes next. The run is recorded only after the gate opens, so ranNames lists
    // jobs in the order they got past it. body runs last.
    void run() override
    {
        if (started)
            started->release();
        // The result of tryAcquire is ignored. After GATE_SAFETY_MS the job simply goes on, and
        // the test's later checks fail instead of the run hanging.
        if (gate)
            gate->tryAcquire(1, GATE_SAFETY_MS);
        m_journal->addRan(m_name);
        if (body)
            body();
    }

    // Each hook is optional; a null semaphore or an empty function skips its step.
    QSemaphore* started = nullptr;
    QSemaphore* gate = nullptr;
    std::function<void()> body;
    std::function<void()> onDelete;

private:
    QString m_name;
    Journal* m_journal;
};

// Toolkit debug messages written while a test runs.
QStringList debugMessages;
// Guards debugMessages, because the handler may be called from any thread that logs.
QMutex debugLock;
QtMessageHandler previousHandler = nullptr;

// Stores the text under the lock, then forwards to the handler that was installed before, so
// messages still reach the normal output. The lock is released before forwarding.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker locker(&debugLock);
        debugMessages << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class TestThreadPool : public QObject
{
    Q_OBJECT

private:
    // Starts a job that blocks the pool's only thread until gate is released.
    Job* startBlocker(ThreadPool& pool, Journal& journal, QSemaphore& started, QSemaphore& gate)
    {
        // Returns nullptr if the pool refuses the job. Otherwise it waits until the job is
        // running, so the pool's single thread (the caller sets the maximum to 1) is surely busy
        // on return and jobs queued afterwards cannot start before the gate is released.
        auto* blocker = new Job("blocker", &journal);
        blocker->started = &started;
        blocker->gate = &gate;
        if (!pool.start(blocker))
            return nullptr;
        started.acquire();
        return blocker;
    }

private slots:
    void startNullIsRefused()
    {
        ThreadPool pool;
        QVERIFY(!pool.start(nullptr, 0));
    }

    void cancelQueuedJob()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(startBlocker(pool, journal, started, gate));
        auto* queued = new Job("queued", &journal);
        QVERIFY(pool.start(queued, 0));
        // Cancelling an auto-delete job that is still queued deletes it at once; the second cancel
        // of the same pointer returns false because the pool no longer holds it.
        QVERIFY(pool.cancel(queued));
        QCOMPARE(journal.deletedNames(), QStringList{"queued"}); // deleted at the cancel
        QVERIFY(!pool.cancel(queued));
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList{"blocker"});
    }

    void cancelRunningJobFails()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        Job* blocker = startBlocker(pool, journal, started, gate);
        QVERIFY(blocker);
        // The blocker has already left the queue and is running, so cancel refuses it; the blocker
        // still runs to its end and is deleted afterwards.
        QVERIFY(!pool.cancel(blocker));
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList{"blocker"});
        QCOMPARE(journal.deletedNames(), QStringList{"blocker"});
    }

    void cancelUnknownFails()
    {
        Journal journal;
        ThreadPool pool;
        Job job("never started", &journal, false);
        // The job was never started, so cancel returns false, and cancelAll on an empty queue
        // deletes nothing.
        QVERIFY(!pool.cancel(&job));
        pool.cancelAll();
        QVERIFY(journal.deletedNames().isEmpty());
    }

    void doubleStartRunsOnce()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(startBlocker(pool, journal, started, gate));
        auto* job = new Job("twice", &journal);
        QVERIFY(pool.start(job, 0));
        // The job is still queued, so the second start is refused and the count stays at 1; after
        // the gate opens the job runs once and is deleted once.
        QVERIFY(!pool.start(job, 0));
        QCOMPARE(pool.queuedCount(), 1);
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList({"blocker", "twice"}));
        QCOMPARE(journal.deletedNames(), QStringList({"blocker", "twice"}));
        QCOMPARE(pool.queuedCount(), 0);
    }

    void cancelAllDropsQueuedJobs()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(startBlocker(pool, journal, started, gate));
        Job keep("kept by caller", &journal, false);
        QVERIFY(pool.start(new Job("a", &journal), 0));
        QVERIFY(pool.start(&keep, 0));
        QVERIFY(pool.start(new Job("b", &journal), 5));
        // All three queued jobs are withdrawn, but only the auto-delete ones, "a" and "b", are
        // deleted; `keep` stays owned by this slot.
        pool.cancelAll();
        QCOMPARE(pool.queuedCount(), 0);
        QCOMPARE(journal.deletedNames(), QStringList({"a", "b"})); // not the caller's job
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList{"blocker"});
    }

    void jobNotAutoDeleteIsNeverDeleted()
    {
        Journal journal;
        ThreadPool pool;
        Job ranJob("ran", &journal, false);
        // Because `ranJob` is not auto-deleted, the pool never deletes it, and once it has
        // finished the same pointer is accepted again.
        QVERIFY(pool.start(&ranJob, 0));
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList{"ran"});
        QVERIFY(journal.deletedNames().isEmpty());
        // The same runnable may be started again once it has run.
        QVERIFY(pool.start(&ranJob, 0));
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList({"ran", "ran"}));
        QVERIFY(journal.deletedNames().isEmpty());
    }

    void priorityOrder()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(startBlocker(pool, journal, started, gate));
        // The four jobs queue behind the blocker. Higher priority runs first (5, 3, 3, 1), and the
        // two jobs with priority 3 keep their start order, so "middle" runs before "middle 2".
        QVERIFY(pool.start(new Job("low", &journal), 1));
        QVERIFY(pool.start(new Job("high", &journal), 5));
        QVERIFY(pool.start(new Job("middle", &journal), 3));
        QVERIFY(pool.start(new Job("middle 2", &journal), 3));
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList({"blocker", "high", "middle", "middle 2", "low"}));
    }

    void maxZeroHoldsNewJobs()
    {
        Journal journal;
        ThreadPool pool;
        // With a maximum of 0, start still accepts jobs but none runs, and waitForDone returns
        // without them. After "dropped" is cancelled, raising the maximum to 1 runs the rest by
        // priority: "high" (3) before "low" (1).
        pool.setMaxThreadCount(0);
        QVERIFY(pool.start(new Job("low", &journal), 1));
        auto* dropped = new Job("dropped", &journal);
        QVERIFY(pool.start(dropped, 2));
        QVERIFY(pool.start(new Job("high", &journal), 3));
        pool.waitForDone(); // held jobs are not waited for
        QVERIFY(journal.ranNames().isEmpty());
        QCOMPARE(pool.queuedCount(), 3);
        QVERIFY(pool.cancel(dropped));
        pool.setMaxThreadCount(1);
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList({"high", "low"}));
        QCOMPARE(pool.queuedCount(), 0);
    }

    void maxZeroHoldsQueuedJobs()
    {
        Journal journal;
        QSemaphore started, gate;
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(startBlocker(pool, journal, started, gate));
        QVERIFY(pool.start(new Job("queued", &journal), 0));
        // Lowering the maximum while a job is queued holds that job even after the blocker frees
        // the thread; raising the maximum to 2 lets the queued job run.
        pool.setMaxThreadCount(0);
        gate.release();
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList{"blocker"});
        pool.setMaxThreadCount(2);
        pool.waitForDone();
        QCOMPARE(journal.ranNames(), QStringList({"blocker", "queued"}));
    }

    void waitForDoneServesTheWaitingThread()
    {
        // A job that needs the waiting thread (a blocking call into it) must
        // not dead-lock against waitForDone.
        Journal journal;
        ThreadPool pool;
        QObject mainThreadObject;
        std::atomic<bool> served{false};
        auto* job = new Job("asks main thread", &journal);
        // The job blocks until the waiting thread runs the lambda. waitForDone must therefore keep
        // handling that thread's posted calls while it waits, or the job and the wait would block
        // each other forever; `served` proves the call ran.
        job->body = [&] {
            QMetaObject::invokeMethod(
                &mainThreadObject, [&] { served = true; }, Qt::BlockingQueuedConnection);
        };
        QVERIFY(pool.start(job, 0));
        pool.waitForDone();
        QVERIFY(served);
    }

    void waitInsideAPostedEventServesCallsPostedBeforeIt()
    {
        // The wait runs inside the delivery of a posted event (as a shut-down
        // called from another thread does), and a job's call into the waiting
        // thread was posted before that delivery began.
        Journal journal;
        QThread owner;
        auto* receiver = new QObject;
        receiver->moveToThread(&owner);
        // The receiver lives in the owner thread and is deleted there once that thread's loop
        // finishes.
        connect(&owner, &QThread::finished, receiver, &QObject::deleteLater);
        owner.start();
        ThreadPool pool;
        QSemaphore ownerHeld, ownerRelease, callPosted, callServed;
        std::atomic<bool> waited{false};
        // Runs on every exit from the slot. If the wait never finished, it releases the job's own
        // wait so the job can end, then stops and joins the owner thread before the locals
        // captured by its lambdas go out of scope.
        const auto unblock = qScopeGuard([&] {
            if (!waited)
                callServed.release();
            owner.quit();
            owner.wait();
        });
        // Holds the owner thread inside this call until ownerRelease, so the wait below is queued
        // behind it rather than run at once.
        QMetaObject::invokeMethod(receiver, [&] {
            ownerHeld.release();
            ownerRelease.acquire();
        });
        // Ensures the owner thread is already inside the holding call before the call that runs
        // waitForDone is posted.
        ownerHeld.acquire();
        QMetaObject::invokeMethod(receiver, [&] {
            pool.waitForDone();
            waited = true;
        });
        auto* job = new Job("calls the owner", &journal);
        // The job posts a call to the owner thread and then blocks until that call runs.
        // callServed therefore opens only if the owner thread serves the call while it waits in
        // waitForDone.
        job->body = [&] {
            QMetaObject::invokeMethod(receiver, [&] { callServed.release(); });
            callPosted.release();
            callServed.acquire();
        };
        QVERIFY(pool.start(job, 0));
        // Releases the owner only after the job's call has been posted, so the call is already
        // pending when the delivery of the wait begins.
        callPosted.acquire();
        ownerRelease.release();
        QTRY_VERIFY_WITH_TIMEOUT(waited, 30000);
    }

    void destructionDropsQueuedAndWaitsForRunning()
    {
        Journal journal;
        QSemaphore started, gate;
        auto* pool = new ThreadPool;
        pool->setMaxThreadCount(1);
        QVERIFY(startBlocker(*pool, journal, started, gate));
        // The running job may end only once the destructor has dropped all
        // three queued jobs, so none of them can slip in.
        std::atomic<int> dropped{0};
        for (const char* name : {"q1", "q2", "q3"}) {
            auto* job = new Job(name, &journal);
            // Counts deletions of the queued jobs. Only the third one opens the gate, so the
            // blocker can finish only after the destructor has dropped all three. That explains
            // the expected orders: the ran list holds just "blocker", and "blocker" is deleted
            // last.
            job->onDelete = [&] {
                if (++dropped == 3)
                    gate.release();
            };
            QVERIFY(pool->start(job, 0));
        }
        {
            // Old messages are cleared, and the handler is installed only around the deletion, so
            // just the destructor's output is compared below.
            QMutexLocker locker(&debugLock);
            debugMessages.clear();
        }
        previousHandler = qInstallMessageHandler(recordMessage);
        delete pool;
        qInstallMessageHandler(previousHandler);

        QCOMPARE(journal.ranNames(), QStringList{"blocker"});
        QCOMPARE(journal.deletedNames(), QStringList({"q1", "q2", "q3", "blocker"}));
        QMutexLocker locker(&debugLock);
        QCOMPARE(debugMessages, QStringList({"destructor threadPool ...", "destructor threadPool OK"}));
    }

    void cancelRacesWithStart()
    {
        // Each job is either run once or withdrawn, never both, never neither.
        Journal journal;
        ThreadPool pool;
        pool.setMaxThreadCount(4);
        constexpr int count = 400;
        QList<Job*> jobs;
        for (int i = 0; i < count; ++i) {
            // Not auto-deleted, so neither the pool nor cancel deletes these jobs; the slot frees
            // them itself after waitForDone.
            auto* job = new Job(QString::number(i), &journal, false);
            jobs << job;
            QVERIFY(pool.start(job, 0));
        }
        int cancelled = 0;
        for (Job* job : jobs)
            cancelled += pool.cancel(job) ? 1 : 0;
        pool.waitForDone();
        const QStringList ran = journal.ranNames();
        // The sum shows that every job either ran or was withdrawn. The set check shows that no
        // name appears twice, so no job ran twice.
        QCOMPARE(ran.size() + cancelled, count);
        QCOMPARE(QSet<QString>(ran.begin(), ran.end()).size(), ran.size());
        qDeleteAll(jobs);
    }
};

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_threadpool.moc"
