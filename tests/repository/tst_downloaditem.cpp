// A download item's state, status changes, abort and links, without a
// transfer.

#include "DownloadItem.h"
#include "DownloadTestKit.h"
#include "LogCapture.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Link changes made while the parent checks its children, and how long the
// two threads may take together (they need well under a second).
constexpr int RELINK_ROUNDS = 20000;
// One deadline, shared by both thread waits in relinkingBesideACompletionCheck, so the whole check
// is bounded by this many milliseconds. Running past it ends the process instead of failing a
// single test.
constexpr int LOCK_CIRCLE_LIMIT_MS = 60000;

// Builds an item for a fixed http URL from the loopback address, with the given id and
// destination, empty strings for the other two text arguments, and AlwaysDownload. The kind
// defaults to File, so the link tests can pass FlashFile for the parents. The only run() these
// tests call is on an aborted item, so the URL is never fetched.
std::unique_ptr<DownloadItem> makeFileItem(DownloadManager* manager, DownloadManager::DownloadId id,
                                           const QString& destination,
                                           DownloadItem::DownloadKind kind = DownloadItem::File)
{
    return std::make_unique<DownloadItem>(manager, kind, QHostAddress(QHostAddress::LocalHost),
                                          QUrl("http://repo.example:8081/artifactory/a/b.zip"),
                                          destination, QString(), QString(), id, AlwaysDownload);
}

} // namespace

// Each test builds its own items from the one shared manager and temporary folder. init clears the
// captured log before each test, so a log check only sees lines from the current test.
class TestDownloadItem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Named "D" in initTestCase, and item names are built from that name: item 12 becomes
    // "Download #D12".
    DownloadManager m_manager;
    LogCapture m_log;

    // Each id gets its own file in the temporary folder, named after the number, so no two items
    // share a destination.
    std::unique_ptr<DownloadItem> item(DownloadManager::DownloadId id,
                                       DownloadItem::DownloadKind kind = DownloadItem::File)
    {
        return makeFileItem(&m_manager, id, m_dir.filePath(QString::number(id)), kind);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The name has to be set before any item is made, because newItem expects it inside the
        // item's object name.
        m_manager.setObjectName(QStringLiteral("D"));
    }

    void init() { m_log.clear(); }

    // A fresh item has no status yet, no progress, the loopback server address it was given, and
    // no finished, failed or auto-delete flag.
    void newItem()
    {
        auto created = item(12);
        QCOMPARE(created->getStatus(), DownloadManager::NotStarted);
        QCOMPARE(created->getStatusMessage(), QStringLiteral("Download never started"));
        QCOMPARE(created->objectName(), QStringLiteral("Download #D12"));
        // Both values start at 1, so the zero checks prove that getProgress writes into both
        // outputs.
        quint64 done = 1;
        quint64 total = 1;
        created->getProgress(&done, &total);
        QCOMPARE(done, quint64(0));
        QCOMPARE(total, quint64(0));
        QCOMPARE(created->getServerAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(created->getKind(), DownloadItem::File);
        QCOMPARE(created->getManager(), &m_manager);
        QVERIFY(!created->isFinished());
        QVERIFY(!created->hasFailed());
        QVERIFY(!created->autoDelete());
    }

    void serverAddressFromTheHost()
    {
        QBuffer buffer;
        // With no server address passed, the address comes from the URL host: an empty host gives
        // a null address and "localhost" gives a loopback one. A device constructor sets the
        // Device kind and AlwaysDownload.
        DownloadItem unresolved(&m_manager, QUrl("http:///artifactory/a.zip"), &buffer, {}, {}, 1);
        QVERIFY(unresolved.getServerAddress().isNull());
        DownloadItem local(&m_manager, QUrl("http://localhost:8081/artifactory/a.zip"), &buffer, {}, {}, 2);
        QVERIFY(local.getServerAddress().isLoopback());
        QCOMPARE(local.getKind(), DownloadItem::Device);
        QCOMPARE(local.getBehavior(), AlwaysDownload);
    }

    // Rows for 501, 502, 503 and 505 are neither finished nor failed, and 504 is finished without
    // failing. Every other value tried, small or large, is both finished and failed.
    void finishedAndFailed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("failed");
        for (int status : {501, 502, 503, 505})
            QTest::addRow("%d", status) << status << false << false;
        QTest::newRow("504") << 504 << true << false;
        for (int status : {5, 203, 299, 401, 403, 405, 499, 506})
            QTest::addRow("%d", status) << status << true << true;
    }

    void finishedAndFailed()
    {
        QFETCH(int, status);
        QFETCH(bool, finished);
        QFETCH(bool, failed);
        auto subject = item(3);
        // The status is cast from a plain int, so values that name no enumerator also reach
        // setStatus.
        subject->setStatus(DownloadManager::DownloadStatus(status), QStringLiteral("x"));
        QCOMPARE(subject->isFinished(), finished);
        QCOMPARE(subject->hasFailed(), failed);
    }

    // setStatus writes its log line at once but announces the change through a queued emission.
    // Setting the same status twice is still announced twice.
    void statusChangeIsLoggedAndAnnouncedQueued()
    {
        auto subject = item(4);
        QSignalSpy changed(subject.get(), &DownloadItem::statusChanged);
        subject->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        subject->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        // Nothing has arrived yet, even though the log line is already there: the emission waits
        // for the event loop.
        QCOMPARE(changed.count(), 0);
        QVERIFY(m_log.has(TRACE, QStringLiteral("Status changed of Download #D4 to 502")));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, EVENT_WAIT_MS);
        // Argument 1 carries the new status and argument 2 the old one. The two changes are
        // NotStarted to Pending, then Pending to Pending.
        QCOMPARE(changed.at(0).at(1).value<DownloadManager::DownloadStatus>(), DownloadManager::Pending);
        QCOMPARE(changed.at(0).at(2).value<DownloadManager::DownloadStatus>(), DownloadManager::NotStarted);
        QCOMPARE(changed.at(1).at(2).value<DownloadManager::DownloadStatus>(), DownloadManager::Pending);
    }

    // Aborting a pending item emits downloadFinished directly, with Canceled, before abort
    // returns. The matching status change comes later, through the queue.
    void abortBeforeRunning()
    {
        auto subject = item(5);
        subject->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        QSignalSpy finished(subject.get(), &DownloadItem::downloadFinished);
        QSignalSpy changed(subject.get(), &DownloadItem::statusChanged);
        // Waits for the queued Pending change first, so the later count of 2 can only come from
        // the abort.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, EVENT_WAIT_MS);
        subject->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(1).value<DownloadManager::DownloadStatus>(), DownloadManager::Canceled);
        QCOMPARE(subject->getStatus(), DownloadManager::Canceled);
        QCOMPARE(subject->getStatusMessage(), QStringLiteral("Download canceled"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, EVENT_WAIT_MS);
        QCOMPARE(changed.last().at(1).value<DownloadManager::DownloadStatus>(), DownloadManager::Canceled);
        QCOMPARE(changed.last().at(2).value<DownloadManager::DownloadStatus>(), DownloadManager::Pending);
        // A run that finds it aborted does nothing.
        subject->run();
        QCOMPARE(subject->getStatus(), DownloadManager::Canceled);
        QCOMPARE(finished.count(), 1);
    }

    // An item that has already succeeded keeps its status when aborted, and announces no second
    // end.
    void abortAfterTheEndChangesNothing()
    {
        auto subject = item(6);
        subject->setStatus(DownloadManager::Succeeded, QStringLiteral("Success"));
        QSignalSpy finished(subject.get(), &DownloadItem::downloadFinished);
        subject->abort();
        QCOMPARE(subject->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(finished.count(), 0);
    }

    void noDigestsWithoutTransfer()
    {
        // Passing through FlashFilePending and then Succeeded with the cache message leaves both
        // digests empty, because no bytes were read.
        auto subject = item(7, DownloadItem::FlashFile);
        subject->setStatus(DownloadManager::FlashFilePending, QStringLiteral("x"));
        QVERIFY(subject->getMd5().isEmpty());
        subject->setStatus(DownloadManager::Succeeded, QStringLiteral("File already in cache"));
        QVERIFY(subject->getMd5().isEmpty());
        QVERIFY(subject->getSha1().isEmpty());
        QVERIFY(!subject->hasHash());
    }

    // Linking from the child side and again from the parent side makes one link. A null child and
    // an item made its own parent are ignored. childDownloadAdded carries the parent id, then the
    // child id.
    void linkOnce()
    {
        auto parent = item(10, DownloadItem::FlashFile);
        auto child = item(11);
        QSignalSpy added(parent.get(), &DownloadItem::childDownloadAdded);
        child->addParent(parent.get());
        parent->addChild(child.get());
        parent->addChild(nullptr);
        child->addParent(child.get());
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().at(0).toULongLong(), 10ull);
        QCOMPARE(added.first().at(1).toULongLong(), 11ull);
        QCOMPARE(parent->getChildren().size(), 1);
        QCOMPARE(child->getParents().size(), 1);
        QCOMPARE(child->getParents().first().data(), parent.get());
    }

    // A parent in FlashFilePending waits for all its children. A failed child counts as ended but
    // does not fail the parent. When the last child ends, the parent becomes Succeeded and keeps
    // the message it had while pending.
    void parentCompletesWhenEveryChildHasFinished()
    {
        auto parent = item(20, DownloadItem::FlashFile);
        auto first = item(21);
        auto second = item(22);
        first->addParent(parent.get());
        second->addParent(parent.get());
        parent->setStatus(DownloadManager::FlashFilePending, QStringLiteral("Success (x)"));
        QSignalSpy finished(parent.get(), &DownloadItem::downloadFinished);
        QSignalSpy childrenDone(parent.get(), &DownloadItem::childDownloadsFinished);

        // ContentNotFoundError is 203 in Qt's enum, which finishedAndFailed lists as finished and
        // failed.
        first->setStatus(DownloadManager::DownloadStatus(QNetworkReply::ContentNotFoundError), "x");
        // Emitted by hand because no transfer runs. The parent reacts to each child's
        // downloadFinished.
        emit first->downloadFinished(21, first->getStatus());
        // The second child has not ended yet, so the parent stays pending.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(parent->getStatus(), DownloadManager::FlashFilePending);

        second->setStatus(DownloadManager::Succeeded, QStringLiteral("Success"));
        emit second->downloadFinished(22, DownloadManager::Succeeded);
        QCOMPARE(childrenDone.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(parent->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(parent->getStatusMessage(), QStringLiteral("Success (x)"));

        // A finished parent repeats its end for each child that ends later.
        emit second->downloadFinished(22, DownloadManager::Succeeded);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(childrenDone.count(), 1);
    }

    void destroyingAParent()
    {
        // Destroying the parent leaves an entry in the child's parent list, and that entry reads
        // null.
        auto parent = item(30, DownloadItem::FlashFile);
        auto child = item(31);
        child->addParent(parent.get());
        parent.reset();
        QCOMPARE(child->getParents().size(), 1);
        QVERIFY(child->getParents().first().isNull());
        // No link is left to call into.
        child->setStatus(DownloadManager::Succeeded, QStringLiteral("Success"));
        // The emit must not reach the destroyed parent; the test passes by getting past this line.
        emit child->downloadFinished(31, DownloadManager::Succeeded);
    }

    void destroyingAChild()
    {
        // Destroying a child emits downloadReleased and removes the child from its parent's list.
        auto parent = item(40, DownloadItem::FlashFile);
        auto child = item(41);
        child->addParent(parent.get());
        QSignalSpy released(child.get(), &DownloadItem::downloadReleased);
        child.reset();
        QCOMPARE(released.count(), 1);
        QVERIFY(parent->getChildren().isEmpty());
        // A pending parent without children completes.
        parent->setStatus(DownloadManager::FlashFilePending, QStringLiteral("Success"));
        QSignalSpy finished(parent.get(), &DownloadItem::downloadFinished);
        // Called by name and directly, because no child is left to signal. With no children, the
        // pending parent completes as Succeeded.
        QMetaObject::invokeMethod(parent.get(), "onChildComplete", Qt::DirectConnection);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(parent->getStatus(), DownloadManager::Succeeded);
    }

    void removeParent()
    {
        // A single removeParent or removeAllParents call from the child unlinks both sides.
        auto parent = item(50, DownloadItem::FlashFile);
        auto child = item(51);
        child->addParent(parent.get());
        child->removeParent(parent.get());
        QVERIFY(parent->getChildren().isEmpty());
        QVERIFY(child->getParents().isEmpty());
        child->addParent(parent.get());
        child->removeAllParents();
        QVERIFY(parent->getChildren().isEmpty());
        QVERIFY(child->getParents().isEmpty());
    }

    void abortChildren()
    {
        // abortChildren reaches a pending child through the link and cancels it.
        auto parent = item(60, DownloadItem::FlashFile);
        auto child = item(61);
        child->addParent(parent.get());
        child->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        parent->abortChildren();
        QCOMPARE(child->getStatus(), DownloadManager::Canceled);
    }

    // A child relinked on one thread (its lock, then its parent's) while the
    // parent checks its children on another must never wait in a circle.
    void relinkingBesideACompletionCheck()
    {
        auto parent = item(80, DownloadItem::FlashFile);
        auto relinked = item(81);
        auto waiting = item(82); // never finishes: the parent stays pending
        relinked->addParent(parent.get());
        waiting->addParent(parent.get());
        parent->setStatus(DownloadManager::FlashFilePending, QStringLiteral("Success"));
        std::atomic<bool> relinkingOver{false};
        // Drops and restores the same link over and over. The link is always restored last, so the
        // parent ends with two children.
        QThread* relinker = QThread::create([&] {
            for (int i = 0; i < RELINK_ROUNDS; ++i) {
                relinked->removeParent(parent.get());
                relinked->addParent(parent.get());
            }
            relinkingOver = true;
        });
        // Checks the parent's children directly on a second thread, for as long as the relinking
        // goes on.
        QThread* checker = QThread::create([&] {
            while (!relinkingOver)
                QMetaObject::invokeMethod(parent.get(), "onChildComplete", Qt::DirectConnection);
        });
        relinker->start();
        checker->start();
        // Both waits share one deadline, so the two threads together get LOCK_CIRCLE_LIMIT_MS at
        // most.
        const QDeadlineTimer limit(LOCK_CIRCLE_LIMIT_MS);
        if (!relinker->wait(limit) || !checker->wait(limit)) {
            // The two threads wait for ever, and so would the program's
            // exit for what they hold: end it here, failed.
            std::fprintf(stderr, "FAIL!  : relinking a child and checking its parent wait for each other's lock\n");
            std::fflush(stderr);
            // _Exit skips destructors and exit handlers, so the process does not block on threads
            // that are still stuck.
            std::_Exit(EXIT_FAILURE);
        }
        // Both threads have ended by this point, so their QThread objects can be deleted.
        delete relinker;
        delete checker;
        // "waiting" never ends, so the parent has stayed pending through every check.
        QCOMPARE(parent->getStatus(), DownloadManager::FlashFilePending);
        QCOMPARE(parent->getChildren().size(), 2);
    }

    // A device item destroyed while the caller's buffer is open closes that buffer and logs an
    // error. The buffer itself survives and can be opened again.
    void callersDeviceOutlivesTheItem()
    {
        QBuffer buffer;
        {
            DownloadItem device(&m_manager, QHostAddress(QHostAddress::LocalHost),
                                QUrl("http://repo.example/a.json"), &buffer, {}, {}, 70);
            // Opened only after the item exists, so the item's destructor is what finds it open.
            QVERIFY(buffer.open(QIODevice::WriteOnly));
        }
        QVERIFY(!buffer.isOpen());
        QVERIFY(m_log.has(ERROR, QStringLiteral("Closing a destination file in destructor")));
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestDownloadItem)
#include "tst_downloaditem.moc"
