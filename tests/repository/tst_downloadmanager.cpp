// The download manager against the fake Artifactory server: numbering,
// registration, start, retry and priority rules, aggregated progress,
// release and cancel-all.

#include "AppSettings.h"
#include "ArtifactorySim.h"
#include "DebugCapture.h"
#include "DownloadItem.h"
#include "DownloadLimits.h"
#include "DownloadManager.h"
#include "DownloadTestKit.h"
#include "LogCapture.h"
#include "SimCertificates.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// 64 KiB payload that the fake server serves for each file added in initTestCase.
const QByteArray BYTES(64 * 1024, 'b');

// Puts an item in a status by hand (as a run or post-processing would).
void setState(DownloadItem* item, DownloadManager::DownloadStatus status, quint64 done = 0,
              quint64 total = 0)
{
    // Holds the item's write lock for all three writes, so a reader that takes the same lock sees
    // the status and both byte counts together.
    QWriteLocker locker(&item->lock());
    item->setStatus(status, QStringLiteral("set by the test"), false);
    item->setDoneBytes(done);
    item->setTotalBytes(total);
}

} // namespace

// The fake server starts once for all tests. Each test gets a fresh manager built with 4, so ids
// start again at 1 and names such as "#D1" are predictable. cleanup drops that manager and clears
// the CA file setting.
class TestDownloadManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    QBuffer m_buffer; // a device item's output outlives the item
    std::unique_ptr<DownloadManager> m_manager;
    LogCapture m_log;
    std::unique_ptr<DebugCapture> m_debug; // where the manager writes its release lines

    // URLs under the fake server's builds/r1 folder, where initTestCase put the files.
    QUrl url(const QString& name) const
    {
        return m_server.url(QStringLiteral("/artifactory/builds/r1/") + name);
    }
    // Destinations under cache/, which init deletes, so no test finds another test's files.
    QString path(const QString& name) const { return m_dir.filePath(QStringLiteral("cache/") + name); }
    static QHostAddress local() { return QHostAddress(QHostAddress::LocalHost); }

    // How often a manager has built its TLS configuration: each build writes
    // the number of authorities it trusts to the debug stream.
    int tlsBuilds() const
    {
        // Counts the debug lines that end in " system certificates". tlsBuilds is only meaningful
        // after m_debug has been cleared for the manager being checked.
        int builds = 0;
        for (const QString& line : m_debug->lines())
            builds += line.endsWith(QStringLiteral(" system certificates")) ? 1 : 0;
        return builds;
    }

    // The test authority and the servers' certificates, made on first use;
    // false with the reason in *error.
    bool makeCertificates(const QString& folder, QString* error) const
    {
        // Returns early when the authority file already exists, so all data rows reuse one set of
        // certificates.
        if (QFile::exists(SimCertificates(folder).caCertificate()))
            return true;
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make ") + folder;
            return false;
        }
        return SimCertificates::make(folder, error);
    }

    // Makes a file item whose destination is under cache/, using the test's manager unless another
    // one is passed.
    DownloadItemPtr fileItem(const QString& name, DownloadBehavior behavior = AlwaysDownload,
                             DownloadManager* manager = nullptr)
    {
        const QFile destination(path(name));
        return (manager ? manager : m_manager.get())
            ->downloadSimpleFile(url(name), local(), destination, behavior);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Three files. slow.bin gets stall behaviors in the tests that need a transfer that never
        // ends.
        m_server.repository().addFile(QStringLiteral("builds/r1/a.bin"), BYTES);
        m_server.repository().addFile(QStringLiteral("builds/r1/b.bin"), BYTES);
        m_server.repository().addFile(QStringLiteral("builds/r1/slow.bin"), BYTES);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // About transfers, not logins: the server lets anonymous requests read.
        m_server.repository().setAnonymousAccess(true);
        // Created after the server starts, and kept until cleanupTestCase so that every test's
        // debug lines are captured.
        m_debug = std::make_unique<DebugCapture>();
    }

    void init()
    {
        // A new manager for each test, named "D" like the item tests' manager.
        m_manager = std::make_unique<DownloadManager>(4);
        m_manager->setObjectName(QStringLiteral("D"));
        // Behaviors and the request log are cleared, so request counts only cover the current
        // test.
        m_server.repository().clearBehaviors();
        m_server.clearRequests();
        QDir(m_dir.filePath(QStringLiteral("cache"))).removeRecursively();
        // Reset because timeoutsReachEveryNewItem sets the divisor to 1000.
        DOWNLOAD_TIMEOUT_DIVISOR = 1;
        m_log.clear();
    }

    void cleanup()
    {
        // The manager goes first; its destruction ends whatever it still runs, as
        // destructionEndsWhatRuns checks.
        m_manager.reset();
        // Cleared because tlsSetUpWaitsForTheFirstHttpsRequest sets the CA files.
        AppSettings::setArtifactoryCaFiles({});
    }

    void cleanupTestCase()
    {
        // The capture goes before the server stops.
        m_debug.reset();
        m_server.stop();
    }

    void idsAreGivenInCreationOrder()
    {
        ManagerEvents events(m_manager.get());
        // A null device gives no item and uses up no id, so the first real item still gets 1.
        QVERIFY(m_manager->downloadSimpleFile(url("a.bin"), local(), nullptr).isNull());
        const DownloadItemPtr first = fileItem("a.bin");
        QCOMPARE(first->getId(), 1ull);
        QCOMPARE(first->objectName(), QStringLiteral("Download #D1"));
        QCOMPARE(first->getKind(), DownloadItem::File);
        // Items live on a thread named DownloadItems and the manager on one named DownloadManager.
        QCOMPARE(first->thread()->objectName(), QStringLiteral("DownloadItems"));
        QCOMPARE(m_manager->thread()->objectName(), QStringLiteral("DownloadManager"));
        QVERIFY(!first->autoDelete());

        // A folder is refused, but keeps its id.
        const DownloadItemPtr folder = m_manager->downloadFlashFile(
            url("folder"), local(), QDir(m_dir.filePath("cache")), AskForCachedFiles);
        QCOMPARE(folder->getId(), 2ull);
        QCOMPARE(folder->getStatus(), DownloadManager::InvalidRequest);
        QCOMPARE(folder->getStatusMessage(),
                 QStringLiteral("Unable to download a folder or a file without extension"));
        // A refused item can neither start nor retry.
        QVERIFY(!m_manager->startDownload(folder));
        QVERIFY(!m_manager->retryDownload(folder));
        const DownloadItemPtr root = m_manager->downloadFlashFile(
            m_server.url("/"), local(), QDir(m_dir.filePath("cache")), AskForCachedFiles);
        QCOMPARE(root->getId(), 3ull);
        QCOMPARE(root->getStatusMessage(), QStringLiteral("Unable to download a folder"));

        const DownloadItemPtr device = m_manager->downloadSimpleFile(url("b.bin"), local(), &m_buffer);
        QCOMPARE(device->getId(), 4ull);
        QCOMPARE(device->getKind(), DownloadItem::Device);

        // Creation is announced asynchronously. Only ids 1 and 4 are announced: refused items are
        // numbered but never announced.
        QVERIFY(ItemEvents::waitFor([&] { return events.created.size() == 2; }));
        QCOMPARE(events.created, (QList<quint64>{1, 4}));
        QCOMPARE(m_manager->getDownloadId(url("a.bin")), 1ull);
        // Device items are not registered by URL.
        QCOMPARE(m_manager->getDownloadId(url("b.bin")), 0ull);
        QCOMPARE(m_manager->getDownloadId(url("never.bin")), 0ull);
        QCOMPARE(m_manager->getDownload(1).data(), first.data());
        QVERIFY(m_manager->hasDownload(4));
        QVERIFY(!m_manager->hasDownload(5));
        // All four items count here, including the two refused ones.
        QCOMPARE(m_manager->getDownloads().size(), 4);
        QCOMPARE(m_manager->findByDestination(path("a.bin")).data(), first.data());
    }

    // A second request for the same URL and folder returns the existing item, takes the newer
    // behavior, and announces creation again with the same id.
    void sameFlashFileTwiceIsOneItem()
    {
        ManagerEvents events(m_manager.get());
        const QDir folder(m_dir.filePath("cache"));
        const DownloadItemPtr first =
            m_manager->downloadFlashFile(url("flash.zip"), local(), folder, AskForCachedFiles);
        const DownloadItemPtr second =
            m_manager->downloadFlashFile(url("flash.zip"), local(), folder, AlwaysDownload);
        QCOMPARE(second.data(), first.data());
        QCOMPARE(first->getBehavior(), AlwaysDownload);
        QCOMPARE(first->getDestination(), path("flash.zip"));
        QCOMPARE(first->getKind(), DownloadItem::FlashFile);
        QVERIFY(ItemEvents::waitFor([&] { return events.created.size() == 2; }));
        QCOMPARE(events.created, (QList<quint64>{1, 1}));
    }

    // Each last segment would leave the cache folder or would not be a plain file name once
    // decoded.
    void flashFileNamesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("urlPath");
        QTest::newRow("dot dot") << "/artifactory/builds/..";
        QTest::newRow("encoded dot dot") << "/artifactory/builds/%2e%2e";
        QTest::newRow("double encoded dot dot") << "/artifactory/builds/%252e%252e";
        QTest::newRow("backslash") << "/artifactory/builds/..%5c..%5cevil.zip";
        QTest::newRow("NUL") << "/artifactory/builds/evil%00.zip";
        QTest::newRow("resource path") << "/artifactory/builds/:evil.zip";
    }

    void flashFileNamesStayInTheirFolder()
    {
        QFETCH(QString, urlPath);
        ManagerEvents events(m_manager.get());
        // Parsed as a client receives it (no clean-up of the path on the way).
        const QUrl source(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(urlPath));
        const DownloadItemPtr item =
            m_manager->downloadFlashFile(source, local(), QDir(m_dir.filePath("cache")), AlwaysDownload);
        // A refused request still returns an item, marked InvalidRequest and with no destination.
        QVERIFY(item);
        QCOMPARE(item->getStatus(), DownloadManager::InvalidRequest);
        QVERIFY(item->getDestination().isEmpty());
        QVERIFY(!m_manager->startDownload(item));
        QVERIFY(m_log.contains(ERROR, QStringLiteral("its name would leave the folder")));
        // Runs queued events, so any creation announcement would have arrived by now. None does.
        QCoreApplication::processEvents();
        QVERIFY(events.created.isEmpty());
    }

    void retryOfAFinishedItemGoesThroughTheCacheDecision()
    {
        // The item succeeds once. startDownload then refuses it, because only a created item
        // starts, while retryDownload runs it again and the server sees a second request.
        const DownloadItemPtr item = fileItem("a.bin", AlwaysDownload);
        ItemEvents itemEvents(item);
        ManagerEvents events(m_manager.get());
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(itemEvents.waitFinished());
        QCOMPARE(item->getStatus(), DownloadManager::Succeeded);
        // Only a created item starts.
        QVERIFY(!m_manager->startDownload(item));
        QVERIFY(ItemEvents::waitFor([&] { return itemEvents.changes.size() == 3; }));
        // Cleared so that the retry's changes start at index 0.
        itemEvents.changes.clear();
        QVERIFY(ItemEvents::waitFor([&] { return events.completed == 1; }));

        QVERIFY(m_manager->retryDownload(item->getId()));
        QVERIFY(ItemEvents::waitFor([&] { return itemEvents.finished.size() == 2; }));
        QVERIFY(ItemEvents::waitFor([&] { return itemEvents.changes.size() >= 4; }));
        // Read as (new, old): the retry takes the item from 504 back to 501, as the log line
        // shows, then on to 502.
        QCOMPARE(itemEvents.changes.at(0), qMakePair(501, 504));
        QCOMPARE(itemEvents.changes.at(1), qMakePair(502, 501));
        QCOMPARE(m_server.requests("/artifactory/builds/r1/a.bin").size(), 2);
        QVERIFY(m_log.has(TRACE, QStringLiteral("Status changed of Download #D1 to 501")));
        // An unknown id and null pointers are refused by start and by retry.
        QVERIFY(!m_manager->retryDownload(DownloadManager::DownloadId(99)));
        QVERIFY(!m_manager->startDownload(DownloadItemPtr()));
        QVERIFY(!m_manager->retryDownload(DownloadItemPtr()));
    }

    void pendingItemsAreLeftAlone()
    {
        // A second manager with default settings, used for a foreign item.
        DownloadManager other;
        const DownloadItemPtr foreign = fileItem("b.bin", AlwaysDownload, &other);
        // With zero threads the started item stays Pending. Pending still counts as downloading
        // and as active.
        m_manager->setMaxThreadCount(0); // nothing runs: items stay pending
        const DownloadItemPtr item = fileItem("a.bin");
        QVERIFY(m_manager->startDownload(item));
        QCOMPARE(item->getStatus(), DownloadManager::Pending);
        QCOMPARE(item->getStatusMessage(), QStringLiteral("Pending download"));
        QVERIFY(m_manager->isDownloading(path("a.bin")));
        QVERIFY(!m_manager->isDownloading(path("b.bin")));
        QCOMPARE(m_manager->getActiveDownloadCount(), 1ull);

        // Retrying a pending item returns true and leaves it Pending.
        QVERIFY(m_manager->retryDownload(item));
        QCOMPARE(item->getStatus(), DownloadManager::Pending);
        // Another manager's item: refused, untouched.
        other.setMaxThreadCount(0);
        QVERIFY(other.startDownload(foreign));
        QVERIFY(!m_manager->retryDownload(foreign));
        QVERIFY(!m_manager->startDownload(foreign));
        QVERIFY(!m_manager->startPriorityDownload(foreign));
        // The other manager's item is refused by this manager in every way, and stays Pending in
        // its own queue.
        QCOMPARE(foreign->getStatus(), DownloadManager::Pending);
        // Neither pending item has reached the server.
        QVERIFY(m_server.requests().isEmpty());

        // The priority pool takes it over from the normal queue.
        ItemEvents itemEvents(item);
        // Runs although the normal pool has zero threads, and makes exactly one request.
        QVERIFY(m_manager->startPriorityDownload(item));
        QVERIFY(itemEvents.waitFinished());
        QCOMPARE(item->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(m_server.requests("/artifactory/builds/r1/a.bin").size(), 1);
        // A finished item no longer counts as downloading.
        QVERIFY(!m_manager->isDownloading(path("a.bin")));
        // A priority start never asks the cache.
        QVERIFY(m_manager->retryPriorityDownload(item->getId()));
        QVERIFY(ItemEvents::waitFor([&] { return itemEvents.finished.size() == 2; }));
        // AlwaysDownload was already set, so this second request does not by itself show that the
        // cache was skipped.
        QCOMPARE(m_server.requests("/artifactory/builds/r1/a.bin").size(), 2);
    }

    void timeoutsReachEveryNewItem()
    {
        // setTimeouts emits timeoutsChanged once. Items created afterwards get the new values.
        QSignalSpy changed(m_manager.get(), &DownloadManager::timeoutsChanged);
        m_manager->setTimeouts(2 * DOWNLOAD_MINUTE_MS, 2 * DOWNLOAD_MINUTE_MS);
        QCOMPARE(changed.count(), 1);
        DOWNLOAD_TIMEOUT_DIVISOR = 1000; // two minutes become 120 ms
        SimBehavior stall;
        // A 20 s stall is far longer than the 120 ms the divisor leaves, so the no-data timeout
        // fires first.
        stall.stallBeforeMs = 20000;
        m_server.repository().setBehavior("/artifactory/builds/r1/slow.bin", stall);
        const DownloadItemPtr item = fileItem("slow.bin");
        ItemEvents itemEvents(item);
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(itemEvents.waitFinished());
        QCOMPARE(item->getStatus(), DownloadManager::NoDataTimeout);
        // The message keeps the configured two minutes, not the divided value.
        QCOMPARE(item->getStatusMessage(), QStringLiteral("No data retrieved in 2 minutes"));
        // Nothing is left at the destination after the timeout.
        QVERIFY(!QFile::exists(path("slow.bin")));
        QVERIFY(m_log.has(ERROR, url("slow.bin").toString() + QStringLiteral(" failed")));
        QVERIFY(m_log.hasStart(ERROR, QStringLiteral("No data retrieved in 2 minutes")));
    }

    // The global signal counts only the Running file item: 300 of 1000 bytes, with 1 and 3 as its
    // last two values. getTotalProgress adds up all four items.
    void aggregatedProgress()
    {
        const DownloadItemPtr running = fileItem("a.bin");
        const DownloadItemPtr done = fileItem("b.bin");
        const DownloadItemPtr flash = m_manager->downloadFlashFile(
            url("flash.xml"), local(), QDir(m_dir.filePath("cache")), AlwaysDownload);
        // c.bin is not on the server; nothing is fetched here, because the states are set by hand.
        const DownloadItemPtr device = m_manager->downloadSimpleFile(url("c.bin"), local(), &m_buffer);
        setState(running, DownloadManager::Running, 300, 1000);
        setState(done, DownloadManager::Succeeded, 1000, 1000);
        setState(flash, DownloadManager::FlashFilePending, 50, 100);
        setState(device, DownloadManager::Running, 10, 20);

        QSignalSpy global(m_manager.get(), &DownloadManager::globalDownloadProgress);
        // Called by name, directly, so the signal is emitted before the next line.
        QMetaObject::invokeMethod(m_manager.get(), "onDownloadProgress", Qt::DirectConnection);
        QCOMPARE(global.count(), 1);
        QCOMPARE(global.first().at(0).toULongLong(), 300ull);
        QCOMPARE(global.first().at(1).toULongLong(), 1000ull);
        QCOMPARE(global.first().at(2).toULongLong(), 1ull);
        QCOMPARE(global.first().at(3).toULongLong(), 3ull);

        quint64 totalDone = 0;
        quint64 total = 0;
        m_manager->getTotalProgress(&totalDone, &total);
        // 300 + 1000 + 50 + 10 = 1360 bytes done, out of 1000 + 1000 + 100 + 20 = 2120.
        QCOMPARE(totalDone, 300ull + 1000 + 50 + 10);
        QCOMPARE(total, 1000ull + 1000 + 100 + 20);
        QCOMPARE(m_manager->getActiveDownloadCount(), 2ull); // 505 does not count

        // Nothing is left running when the manager goes.
        for (const DownloadItemPtr& item : {running, flash, device})
            setState(item, DownloadManager::Canceled);
    }

    // The manager's completed signal waits while a flash file is still pending. It fires once that
    // flash file ends, and the last global report then reads {0, 0, 2, 2}.
    void completedOnlyWhenNoFlashFileIsPending()
    {
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = m_manager->downloadFlashFile(
            url("flash.xml"), local(), QDir(m_dir.filePath("cache")), AlwaysDownload);
        setState(flash, DownloadManager::FlashFilePending);
        const DownloadItemPtr file = fileItem("a.bin");
        QVERIFY(m_manager->startDownload(file));
        QVERIFY(events.waitFinished(file->getId()));
        // Logged after the end was relayed.
        QVERIFY(ItemEvents::waitFor(
            [&] { return m_log.has(INFO, url("a.bin").toString() + QStringLiteral(" downloaded")); }));
        // The file has ended and been logged, but the pending flash file still holds completed
        // back.
        QCOMPARE(events.completed, 0);

        setState(flash, DownloadManager::Succeeded);
        // Emitted by hand, because the flash item never ran.
        emit flash->downloadFinished(flash->getId(), DownloadManager::Succeeded);
        QVERIFY(ItemEvents::waitFor([&] { return events.completed == 1; }));
        QVERIFY(!events.global.isEmpty());
        QCOMPARE(events.global.last(), (QList<quint64>{0, 0, 2, 2}));
    }

    void releaseRejections()
    {
        // Rejections go to the debug stream, and the item is left as it was.
        QSignalSpy released(m_manager.get(), &DownloadManager::downloadReleased);
        m_manager->releaseDownload(DownloadItemPtr());
        QVERIFY(m_debug->hasStart(QStringLiteral("Release request rejected: NULL pointer")));
        m_manager->releaseDownload(DownloadManager::DownloadId(42));

        DownloadManager other;
        const DownloadItemPtr foreign = fileItem("b.bin", AlwaysDownload, &other);
        m_manager->releaseDownload(foreign);
        QVERIFY(m_debug->hasStart(QStringLiteral("Release request rejected: Wrong manager (ptr=0x")));
        // The foreign item is still there after the rejected release.
        QVERIFY(foreign);

        const DownloadItemPtr item = fileItem("a.bin");
        const quint64 id = item->getId();
        m_manager->releaseDownload(item);
        // The caller's pointer already reads null when release returns. The id is then gone from
        // every lookup: by id, by URL and by destination.
        QVERIFY(item.isNull());
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.first().at(0).toULongLong(), id);
        QVERIFY(m_debug->hasStart(QStringLiteral("Release request accepted (ptr=0x")));
        QVERIFY(m_log.has(TRACE, QStringLiteral("Releasing download #D%1").arg(id)));
        QVERIFY(m_log.has(TRACE, QStringLiteral("Download #D%1 released").arg(id)));
        QVERIFY(!m_manager->hasDownload(id));
        QCOMPARE(m_manager->getDownloadId(url("a.bin")), 0ull);
        QVERIFY(m_manager->findByDestination(path("a.bin")).isNull());
    }

    void releaseOfARunningDownloadAbortsIt()
    {
        // The stall keeps the transfer running, so the release meets an item in mid-transfer.
        SimBehavior stall;
        stall.stallBeforeMs = 60000;
        m_server.repository().setBehavior("/artifactory/builds/r1/slow.bin", stall);
        const DownloadItemPtr item = fileItem("slow.bin");
        ItemEvents itemEvents(item);
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(ItemEvents::waitFor([&] { return !m_server.requests("/artifactory/builds/r1/slow.bin").isEmpty(); }));
        // Waits for the server to see the request and for the item to report its start, so the
        // release hits a live transfer.
        QVERIFY(itemEvents.waitStarted());
        m_manager->releaseDownload(item);
        QVERIFY(item.isNull());
        QVERIFY(!QFile::exists(path("slow.bin")));
        // The log shows a status change to 5 before the item goes, and no file is left behind.
        QVERIFY(m_log.has(TRACE, QStringLiteral("Status changed of Download #D1 to 5")));
    }

    void releaseOfATreeInProgressAbortsTheChildrenFirst()
    {
        // A flash file waiting for two files whose answers never come.
        m_server.repository().addFile("builds/r1/tree/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        SimBehavior stall;
        stall.stallBeforeMs = 60000;
        m_server.repository().setBehavior("/artifactory/builds/r1/tree/one.img", stall);
        m_server.repository().setBehavior("/artifactory/builds/r1/tree/two.img", stall);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = m_manager->downloadFlashFile(
            url("tree/flash.xml"), local(), QDir(m_dir.filePath("cache")), AlwaysDownload);
        QVERIFY(m_manager->startDownload(flash));
        QVERIFY(ItemEvents::waitFor([&] {
            return m_server.requests("/artifactory/builds/r1/tree/one.img").size() == 1
                && m_server.requests("/artifactory/builds/r1/tree/two.img").size() == 1;
        }));
        QCOMPARE(flash->getStatus(), DownloadManager::FlashFilePending);
        QCOMPARE(flash->getChildren().size(), 2);
        // Copied before the release, because the flash pointer reads null afterwards while the
        // children's pointers stay valid.
        const QList<DownloadItemPtr> children = [&] {
            QList<DownloadItemPtr> list;
            for (const DownloadItemPtr& child : flash->getChildren())
                list << child;
            return list;
        }();
        const quint64 flashId = flash->getId();
        // Seen where the flash file announces its end: its files have ended
        // by then. (Their own announcements come from their own threads, so
        // a queued receiver may get them in either order.)
        std::atomic<int> endsSeen{0};
        std::atomic<int> endsAfterTheFiles{0};
        // Direct connection, so the lambda runs when the flash file announces its end, on whatever
        // thread emits. The counters are atomic for that reason. children is captured by value.
        connect(
            flash, &DownloadItem::downloadFinished, flash,
            [&, children] {
                ++endsSeen;
                bool filesEnded = true;
                for (const DownloadItemPtr& child : children)
                    filesEnded = filesEnded && child && child->isFinished();
                endsAfterTheFiles += filesEnded ? 1 : 0;
            },
            Qt::DirectConnection);

        m_manager->releaseDownload(flash);
        QVERIFY(flash.isNull());
        for (const DownloadItemPtr& child : children) {
            QVERIFY(child);
            QCOMPARE(child->getStatus(), DownloadManager::Canceled);
            // Releasing the flash file cancels its children and leaves their parent link reading
            // null.
            QVERIFY(child->getParents().first().isNull());
        }
        QVERIFY(ItemEvents::waitFor([&] { return events.released.contains(flashId); }));
        // Both children ended before their flash file, which ended canceled.
        QVERIFY(events.finishedOf(flashId).contains(DownloadManager::Canceled));
        QVERIFY(endsSeen.load() >= 1);
        // Every end the lambda saw came after both files had ended.
        QCOMPARE(endsAfterTheFiles.load(), endsSeen.load());
        for (const DownloadItemPtr& child : children) {
            QVERIFY(ItemEvents::waitFor([&] {
                return events.finishedOf(child->getId()) == QList<DownloadManager::DownloadStatus>{DownloadManager::Canceled};
            }));
        }
    }

    // releaseCompletedDownloads only releases finished items, and a parent only once it has
    // finished. Children go before their parent.
    void releaseCompletedTreesChildrenFirst()
    {
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = m_manager->downloadFlashFile(
            url("done/flash.xml"), local(), QDir(m_dir.filePath("cache")), AlwaysDownload);
        DownloadItemPtr child;
        // The child goes through createDownload, with false as the first argument, and is then
        // linked by hand with addChild.
        QVERIFY(m_manager->createDownload(false, url("done/one.img"), local(), path("one.img"),
                                          QString(), QString(), AlwaysDownload, &child));
        const DownloadItemPtr loose = fileItem("a.bin");
        const DownloadItemPtr unfinished = fileItem("b.bin");
        flash->addChild(child);
        setState(flash, DownloadManager::FlashFilePending);
        setState(child, DownloadManager::Running);
        // ContentNotFoundError is a finished, failed status, so this loose item is the only one
        // that can be released now.
        setState(loose, DownloadManager::DownloadStatus(QNetworkReply::ContentNotFoundError));

        m_manager->releaseCompletedDownloads();
        // The pending flash file, its running child and the created item are all kept.
        QVERIFY(flash && child && unfinished);
        QVERIFY(loose.isNull());

        setState(child, DownloadManager::Succeeded);
        emit child->downloadFinished(child->getId(), DownloadManager::Succeeded);
        // Already Succeeded when the emit returns: the last child has ended.
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        const quint64 flashId = flash->getId();
        const quint64 childId = child->getId();
        m_manager->releaseCompletedDownloads();
        QVERIFY(flash.isNull() && child.isNull());
        QVERIFY(unfinished); // created, never started: not finished
        QVERIFY(ItemEvents::waitFor([&] { return events.released.size() == 3; }));
        // mid(1) skips the loose item released by the first call. The child comes before its flash
        // file.
        QCOMPARE(events.released.mid(1), (QList<quint64>{childId, flashId}));
    }

    void cancelAll()
    {
        SimBehavior stall;
        stall.stallBeforeMs = 60000;
        m_server.repository().setBehavior("/artifactory/builds/r1/slow.bin", stall);
        // One thread, so once slow.bin runs, the next start has to wait as Pending.
        m_manager->setMaxThreadCount(1);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr running = fileItem("slow.bin");
        const DownloadItemPtr pending = fileItem("a.bin");
        const DownloadItemPtr created = fileItem("b.bin");
        QVERIFY(m_manager->startDownload(running));
        // Waits for Running, so the only thread is busy before a.bin is started.
        QVERIFY(ItemEvents::waitFor([&] { return running->getStatus() == DownloadManager::Running; }));
        QVERIFY(m_manager->startDownload(pending));
        QCOMPARE(pending->getStatus(), DownloadManager::Pending);

        m_manager->cancelAllDownloads();
        // Pending and created items are canceled synchronously with "Download canceled". The
        // running one ends later with "Download aborted".
        QCOMPARE(pending->getStatus(), DownloadManager::Canceled);
        QCOMPARE(pending->getStatusMessage(), QStringLiteral("Download canceled"));
        QCOMPARE(created->getStatus(), DownloadManager::Canceled);
        QVERIFY(events.waitFinished(running->getId()));
        QCOMPARE(running->getStatus(), DownloadManager::Canceled);
        QCOMPARE(running->getStatusMessage(), QStringLiteral("Download aborted"));
        QVERIFY(ItemEvents::waitFor([&] { return events.completed >= 1; }));
        for (const DownloadItemPtr& item : {running, pending, created})
            QCOMPARE(events.finishedOf(item->getId()), QList<DownloadManager::DownloadStatus>{DownloadManager::Canceled});
        // The pending one never reached the server.
        QVERIFY(m_server.requests("/artifactory/builds/r1/a.bin").isEmpty());
        // Nothing counts as active after the cancel.
        QCOMPARE(m_manager->getActiveDownloadCount(), 0ull);
    }

    void destructionEndsWhatRuns()
    {
        SimBehavior stall;
        stall.stallBeforeMs = 60000;
        m_server.repository().setBehavior("/artifactory/builds/r1/slow.bin", stall);
        m_manager->setMaxThreadCount(1);
        const DownloadItemPtr running = fileItem("slow.bin");
        const DownloadItemPtr pending = fileItem("a.bin");
        QVERIFY(m_manager->startDownload(running));
        QVERIFY(m_manager->startDownload(pending));
        QVERIFY(ItemEvents::waitFor([&] { return !m_server.requests("/artifactory/builds/r1/slow.bin").isEmpty(); }));
        // Destroying the manager destroys its items, running or pending, and leaves no partial
        // file.
        m_manager.reset();
        QVERIFY(running.isNull() && pending.isNull());
        QVERIFY(!QFile::exists(path("slow.bin")));
    }

    void tlsSetUpWaitsForTheFirstHttpsRequest_data()
    {
        // Each row gives the certificate the server presents, the end status expected for every
        // item, and the error line expected in the log, if any.
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("trusted") << "localhost" << 504 << QString();
        QTest::newRow("self-signed") << "untrusted" << 6 << "SSL error: Self signed certificate";
        QTest::newRow("other host") << "otherhost" << 6 << "SSL error: Host name mismatch";
    }

    // A manager reads no certificate (neither the system's store nor the
    // files of ArtifactoryCaFiles) before its first https request, so a run
    // that only uses plain http or none never pays for it; the https requests
    // started together then share one build and verify the server as ever.
    void tlsSetUpWaitsForTheFirstHttpsRequest()
    {
        QFETCH(QString, certificate);
        QFETCH(int, status);
        QFETCH(QString, errorLine);
        // Names the certificate files in certs/. makeCertificates creates them on the first row.
        const SimCertificates made(m_dir.filePath(QStringLiteral("certs")));
        QString error;
        QVERIFY2(makeCertificates(m_dir.filePath(QStringLiteral("certs")), &error), qPrintable(error));
        ArtifactorySim secure;
        const QStringList names{"s1.bin", "s2.bin", "s3.bin", "s4.bin"};
        for (const QString& name : names)
            secure.repository().addFile(QStringLiteral("builds/r1/") + name, BYTES);
        // The server presents the row's certificate and key on a "localhost" URL.
        QVERIFY(secure.setTlsFiles(made.certificate(certificate), made.key(certificate)));
        secure.repository().setAnonymousAccess(true);
        QVERIFY2(secure.start(), qPrintable(secure.errorString()));

        // The authority the setting names is put in place after the manager
        // is made: only a manager that reads it late trusts it.
        const QString lateFolder = m_dir.filePath(QStringLiteral("late"));
        // Removed, so the authority the setting names is missing when the manager is made.
        QVERIFY(QDir(lateFolder).removeRecursively());
        const QString authority = lateFolder + QStringLiteral("/ca.crt");
        AppSettings::setArtifactoryCaFiles({authority});
        // Cleared, so tlsBuilds counts only this manager's builds.
        m_debug->clear();
        DownloadManager manager(4);
        manager.setObjectName(QStringLiteral("D"));
        QCOMPARE(tlsBuilds(), 0);

        const DownloadItemPtr plain = fileItem("a.bin", AlwaysDownload, &manager);
        ItemEvents plainEvents(plain);
        QVERIFY(manager.startDownload(plain));
        QVERIFY(plainEvents.waitFinished());
        QCOMPARE(plain->getStatus(), DownloadManager::Succeeded);
        // A plain http transfer has still built nothing.
        QCOMPARE(tlsBuilds(), 0);

        QVERIFY(QDir().mkpath(lateFolder));
        // The authority appears only now, after the manager exists.
        QVERIFY(QFile::copy(made.caCertificate(), authority));
        QList<DownloadItemPtr> items;
        for (const QString& name : names) {
            const QFile destination(path(name));
            const QUrl source = secure.url(QStringLiteral("localhost"),
                                           QStringLiteral("/artifactory/builds/r1/") + name);
            items << manager.downloadSimpleFile(source, local(), destination, AlwaysDownload);
            QVERIFY(items.last());
        }
        // Events are attached before any start, so no end can be missed.
        std::vector<std::unique_ptr<ItemEvents>> events;
        for (const DownloadItemPtr& item : std::as_const(items))
            events.push_back(std::make_unique<ItemEvents>(item));
        // All four https starts go in together. tlsBuilds then shows a single build shared between
        // them.
        for (const DownloadItemPtr& item : std::as_const(items))
            QVERIFY(manager.startDownload(item));
        for (const auto& itemEvents : events) {
            QVERIFY(itemEvents->waitFinished());
            QCOMPARE(int(itemEvents->finished.first()), status);
        }
        for (const DownloadItemPtr& item : std::as_const(items))
            QCOMPARE(QFile::exists(item->getDestination()), status == 504);
        QCOMPARE(tlsBuilds(), 1);
        // No warning about opening a certificate file: the late authority was found when the build
        // happened.
        QVERIFY2(!m_log.hasStart(WARNING, QStringLiteral("Fail to open certificate file")),
                 qPrintable(m_log.dump()));
        if (status == 504) {
            QCOMPARE(secure.requests().size(), names.size());
        } else {
            // When the check fails the server records no request, and the handshake error is
            // logged.
            QVERIFY(secure.requests().isEmpty());
            QVERIFY2(m_log.has(ERROR, errorLine), qPrintable(m_log.dump()));
        }
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
