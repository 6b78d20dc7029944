#include "CustomEventLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Runs a function on a new thread once the loop's wait is in progress.
std::thread whenRunning(CustomEventLoop& loop, std::function<void()> action)
{
    return std::thread([&loop, action] {
        while (!loop.isRunning())
            std::this_thread::yield();
        action();
    });
}

} // namespace

class TestCustomEventLoop : public QObject
{
    Q_OBJECT

private slots:
    void codeGivenBeforeWaitEndsItAtOnce()
    {
        CustomEventLoop loop;
        loop.quit(1);
        QCOMPARE(loop.exec(), 1);
        QVERIFY(!loop.isRunning());
        // The code stays until it is reset; then the next wait waits.
        QCOMPARE(loop.exec(), 1);
        loop.resetErrorCode();
        QTimer::singleShot(0, &loop, [&loop] { loop.quit(4); });
        QCOMPARE(loop.exec(), 4);
    }

    void plainQuitBeforeWaitIsForgotten()
    {
        CustomEventLoop loop;
        loop.quit();
        bool waited = false;
        QTimer::singleShot(0, &loop, [&] {
            waited = loop.isRunning();
            loop.quit(5);
        });
        QCOMPARE(loop.exec(), 5);
        QVERIFY(waited);
    }

    void quitFromAnotherThreadEndsTheWait()
    {
        CustomEventLoop loop;
        std::thread other = whenRunning(loop, [&loop] { loop.quit(2); });
        QCOMPARE(loop.exec(), 2);
        other.join();
        QVERIFY(!loop.isRunning());
    }

    // An end given from another thread just as the wait begins is never lost.
    void endAtAnyMomentIsKept()
    {
        for (int i = 0; i < 300; ++i) {
            CustomEventLoop loop;
            QSemaphore go;
            std::thread other([&] {
                go.acquire();
                loop.exit(7);
            });
            go.release();
            QCOMPARE(loop.exec(), 7);
            other.join();
        }
    }

    void firstEndOfAWaitDecides()
    {
        CustomEventLoop loop;
        QTimer::singleShot(0, &loop, [&loop] {
            loop.quit(2); // a write error ...
            loop.quit(0); // ... before a completion already queued
        });
        QCOMPARE(loop.exec(), 2);
    }

    void secondWaitDuringAWaitIsRefused()
    {
        CustomEventLoop loop;
        int nested = 0;
        QTimer::singleShot(0, &loop, [&] {
            nested = loop.exec();
            loop.quit(6);
        });
        QCOMPARE(loop.exec(), 6);
        QCOMPARE(nested, -1);
    }

    // The wait holds no lock: a party that blocks on the object (here its
    // destruction from another thread) cannot keep a third one from ending
    // the wait, and the object goes only once the wait has returned.
    void quitWhileDestructionWaits()
    {
        auto* loop = new CustomEventLoop;
        std::atomic<bool> deleted{false};
        QSemaphore deleting;
        std::thread destroyer = whenRunning(*loop, [&] {
            deleting.release();
            delete loop;
            deleted = true;
        });
        std::thread quitter([&] {
            deleting.acquire();
            loop->quit(3);
        });
        const int code = loop->exec();
        QCOMPARE(code, 3);
        destroyer.join();
        quitter.join();
        QVERIFY(deleted);
    }

    void processEventsWithoutWaitServesPendingEvents()
    {
        CustomEventLoop loop;
        bool ran = false;
        QMetaObject::invokeMethod(&loop, [&ran] { ran = true; }, Qt::QueuedConnection);
        loop.processEvents();
        QVERIFY(ran);
        ran = false;
        QMetaObject::invokeMethod(&loop, [&ran] { ran = true; }, Qt::QueuedConnection);
        loop.processEvents(QEventLoop::AllEvents, 1000);
        QVERIFY(ran);
    }

    // A wait on a worker thread, ended from the main thread through a queued
    // slot call, as a download's completion does.
    void queuedQuitReachesAWorkerWait()
    {
        QThread worker;
        worker.start();
        std::atomic<CustomEventLoop*> loop{nullptr};
        std::atomic<int> code{-2};
        QObject context;
        context.moveToThread(&worker);
        QMetaObject::invokeMethod(
            &context,
            [&] {
                auto* waiting = new CustomEventLoop;
                loop = waiting;
                code = waiting->exec();
                delete waiting;
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(loop.load() && loop.load()->isRunning(), 30000);
        QMetaObject::invokeMethod(loop.load(), "quit", Qt::QueuedConnection, Q_ARG(int, 9));
        QTRY_COMPARE_WITH_TIMEOUT(code.load(), 9, 30000);
        QMetaObject::invokeMethod(&context, [&context] { context.moveToThread(qApp->thread()); },
                                  Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }
};

QTEST_GUILESS_MAIN(TestCustomEventLoop)
#include "tst_customeventloop.moc"
