// The hash manager: digests of cached files computed on its thread when
// asked, taken over from downloads, forgotten when a file changes or is
// being downloaded; waits with and without a limit.

#include "ArtifactorySim.h"
#include "DownloadItem.h"
#include "DownloadManager.h"
#include "DownloadTestKit.h"
#include "HashManager.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Builds the expected digests the way the tests compare them: MD5 and SHA-1 as lowercase hex,
// since toHex() always yields lowercase.
Hash digestsOf(const QByteArray& bytes)
{
    return {QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex())};
}

// Folders the process watches with inotify, read from /proc.
int inotifyWatches()
{
    // Counts every "inotify wd:" line across the fdinfo entries; each such line is one watch, so
    // the sum is the process's total. Entries that vanish or cannot be opened between listing and
    // opening are skipped.
    int watches = 0;
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    for (const QString& fd : fds.entryList(QDir::Files)) {
        QFile info(fds.filePath(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            watches += line.startsWith("inotify wd:") ? 1 : 0;
    }
    return watches;
}

// Counts fileChanged() signals, received queued in the test thread.
class ChangeCounter
{
public:
    // The lambda runs in the thread that owns m_context, so count changes only while the test
    // thread processes events. Destroying m_context with the counter disconnects the lambda, so a
    // late signal never touches a dead counter.
    explicit ChangeCounter(HashManager* hashes)
    {
        QObject::connect(hashes, &HashManager::fileChanged, &m_context, [this] { ++count; },
                         Qt::QueuedConnection);
    }
    int count = 0;

private:
    QObject m_context;
};

} // namespace

class TestHashManager : public QObject
{
    Q_OBJECT

private:
    // Shared by every test; cleanup() empties it of top-level files between tests.
    QTemporaryDir m_dir;
    // Recreated for each test because only one HashManager may exist at a time (see oneInstance).
    std::unique_ptr<HashManager> m_hashes;
    // Tests poll this for the manager's trace lines to know when the worker or a waiter has
    // reached a given point.
    LogCapture m_log;

    QString file(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes)
    {
        writeTestFile(file(name), bytes);
        return file(name);
    }

    // A file the worker needs seconds for: while it hashes it, nothing else
    // is hashed.
    QString keepTheWorkerBusy()
    {
        // Resizing to 1 << 30 bytes makes a 1 GiB sparse file, which uses no disk space but still
        // takes the worker a long time to read. isHashKnown() queues it, and waiting for the trace
        // line ensures the worker has actually begun, so files queued afterwards stay queued.
        // qFatal ends the whole run.
        const QString big = file(QStringLiteral("big.bin"));
        QFile sparse(big);
        if (!sparse.open(QIODevice::WriteOnly) || !sparse.resize(qint64(1) << 30))
            qFatal("cannot make a large sparse file");
        sparse.close();
        m_hashes->isHashKnown(big);
        if (!ItemEvents::waitFor([&] { return m_log.has(TRACE, "Computing hash of " + big); }))
            qFatal("the worker did not start");
        return big;
    }

    bool known(const QString& path, const QByteArray& bytes)
    {
        // True only if digests are cached and both match; a missing entry or a single wrong digest
        // gives false.
        Hash hash;
        return m_hashes->getCachedHash(path, hash) && hash.md5 == digestsOf(bytes).md5
            && hash.sha1 == digestsOf(bytes).sha1;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // A fresh manager and an empty log keep one test's queue, cache and trace lines out of the
        // next.
        m_hashes = std::make_unique<HashManager>();
        m_log.clear();
    }

    void cleanup()
    {
        // The manager is destroyed first so its worker stops reading the files before they are
        // deleted. Only top-level files are removed; tests that create folders remove them
        // themselves.
        m_hashes.reset();
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(file(name));
    }

    void oneInstance()
    {
        QCOMPARE(HashManager::instanceIfAny(), m_hashes.get());
        // The temporary second manager must throw while the first still exists.
        QVERIFY_THROWS_EXCEPTION(SingletonException, HashManager());
    }

    void aQueryQueuesTheFile()
    {
        const QByteArray bytes(100000, 'q');
        const QString path = write("a.img", bytes);
        ChangeCounter changes(m_hashes.get());
        Hash hash;
        // The first query fails and leaves hash empty, but it queues the file; the fileChanged()
        // signal awaited below follows the computation.
        QVERIFY(!m_hashes->getCachedHash(path, hash));
        QVERIFY(hash.isEmpty());
        QVERIFY(ItemEvents::waitFor([&] { return changes.count >= 1; }));
        QVERIFY(m_hashes->isHashKnown(path));
        QVERIFY(known(path, bytes));
        QVERIFY(m_log.has(TRACE, "Computing hash of " + path));
        QVERIFY(m_log.has(TRACE, "Hash of " + path + " computed"));
        // A relative name is the same file.
        QDir::setCurrent(m_dir.path());
        // The relative name resolves against the new current directory to the same cached entry.
        // The current directory stays changed for the rest of the run.
        QVERIFY(m_hashes->isHashKnown(QStringLiteral("a.img")));
    }

    void aMissingFileIsNoJob()
    {
        const QString missing = file("missing.img");
        QVERIFY(!m_hashes->isHashKnown(missing));
        // A missing file gives the wait nothing to wait for, so it returns true at once, yet
        // getHash() stays empty.
        QVERIFY(m_hashes->waitForHash(missing, HashManager::NO_LIMIT));
        QVERIFY(!m_log.contains(TRACE, QStringLiteral("Computing hash of")));
        QVERIFY(m_hashes->getHash(missing).isEmpty());
    }

    void waitWithoutLimit()
    {
        const QByteArray bytes(300000, 'w');
        const QString path = write("w.img", bytes);
        // Blocks until the worker has stored the digests, so getHash() below needs no polling.
        QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        QVERIFY(known(path, bytes));
        const Hash hash = m_hashes->getHash(path);
        QCOMPARE(hash.md5, digestsOf(bytes).md5);
        QCOMPARE(hash.sha1, digestsOf(bytes).sha1);
    }

    void waitWithALimitThatPasses()
    {
        keepTheWorkerBusy();
        const QString small = write("small.img", "small");
        QElapsedTimer elapsed;
        elapsed.start();
        // With the worker busy on the big file, the small one cannot be hashed in time: the wait
        // gives up with false after at least the full 50 ms, and the file stays unknown.
        QVERIFY(!m_hashes->waitForHash(small, 50));
        QVERIFY(elapsed.elapsed() >= 50);
        QVERIFY(!m_hashes->isHashKnown(small));
    }

    void waitEndsWhenTheFileDisappears()
    {
        keepTheWorkerBusy();
        const QString small = write("gone.img", "gone");
        // -1 marks a waiter that has not returned, so a hang fails the comparison rather than
        // passing as false.
        std::atomic<int> result{-1};
        std::unique_ptr<QThread> waiter(QThread::create(
            [&] { result = m_hashes->waitForHash(small, HashManager::NO_LIMIT) ? 1 : 0; }));
        waiter->start();
        // Waiting for the trace line makes sure the waiter is blocked before the file is removed;
        // otherwise it would just see a missing file.
        QVERIFY(ItemEvents::waitFor([&] { return m_log.has(TRACE, "Waiting for hash of " + small); }));
        QVERIFY(QFile::remove(small));
        QVERIFY(waiter->wait(EVENT_WAIT_MS));
        // Removal ends the wait with true, as a file that was missing from the start does.
        QCOMPARE(result.load(), 1);
    }

    void waitEndsWhenTheFileStartsBeingDownloaded()
    {
        DownloadManager downloads(1);
        m_hashes->setDownloadManager(&downloads);
        keepTheWorkerBusy();
        const QString small = write("next.img", "next");
        std::atomic<int> result{-1};
        std::unique_ptr<QThread> waiter(QThread::create(
            [&] { result = m_hashes->waitForHash(small, HashManager::NO_LIMIT) ? 1 : 0; }));
        waiter->start();
        QVERIFY(ItemEvents::waitFor([&] { return m_log.has(TRACE, "Waiting for hash of " + small); }));
        // Port 9 on the loopback is never contacted; the item exists only so its status can
        // change.
        const DownloadItemPtr item = downloads.downloadSimpleFile(
            QUrl("http://127.0.0.1:9/artifactory/r/next.img"), QHostAddress(QHostAddress::LocalHost),
            QFile(small), AlwaysDownload);
        // A pending download of the waited-for file releases the waiter with false, and the file
        // is not queued.
        item->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        QVERIFY(waiter->wait(EVENT_WAIT_MS));
        QCOMPARE(result.load(), 0);
        QVERIFY(!m_hashes->isHashKnown(small));
        m_hashes->setDownloadManager(nullptr);
        item->setStatus(DownloadManager::Canceled, QStringLiteral("Download canceled"));
    }

    // Nothing can be hashed there: a wait for it ends (false) and no digests
    // are ever known. A read error is no end of file.
    void aPathThatCannotBeHashedEndsTheWait_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a folder in its place") << true << QString();
        // A regular file whose every read fails (EIO), for root as well.
        QTest::newRow("a read error") << false << QStringLiteral(" can't be read: ");
    }

    void aPathThatCannotBeHashedEndsTheWait()
    {
        QFETCH(bool, folder);
        QFETCH(QString, logged);
        const QString path = file(QStringLiteral("bad.img"));
        // The folder row creates a directory; the other row symlinks to /proc/self/mem, where a
        // read at offset zero fails.
        QVERIFY(folder ? QDir().mkpath(path) : QFile::link(QStringLiteral("/proc/self/mem"), path));
        // Runs even when a check fails, removing whichever of the two was created.
        const auto removePath = qScopeGuard([&] {
            if (!QDir(path).removeRecursively())
                QFile::remove(path);
        });
        std::atomic<int> result{-1};
        std::unique_ptr<QThread> waiter(QThread::create(
            [&] { result = m_hashes->waitForHash(path, HashManager::NO_LIMIT) ? 1 : 0; }));
        // A wait that does not end is ended by the manager's destruction.
        const auto endWaiter = qScopeGuard([&] {
            // This guard is declared after waiter, so it runs before waiter is destroyed;
            // destroying a QThread that is still running would abort the process.
            if (!waiter->isFinished()) {
                m_hashes.reset();
                waiter->wait();
            }
        });
        waiter->start();
        QVERIFY(waiter->wait(EVENT_WAIT_MS));
        QCOMPARE(result.load(), 0);
        QVERIFY(!m_hashes->isHashKnown(path));
        // A folder is turned away before any hashing starts. The read error is logged by the
        // worker, possibly after the wait has ended, so it is polled.
        if (folder)
            QVERIFY(!m_log.contains(TRACE, QStringLiteral("Computing hash of")));
        else
            QVERIFY(ItemEvents::waitFor([&] { return m_log.contains(TRACE, path + logged); }));
    }

    void destructionWakesTheWaiters()
    {
        keepTheWorkerBusy();
        const QString small = write("late.img", "late");
        std::atomic<int> result{-1};
        std::unique_ptr<QThread> waiter(QThread::create(
            [&] { result = m_hashes->waitForHash(small, HashManager::NO_LIMIT) ? 1 : 0; }));
        waiter->start();
        // The waiter must be blocked before the manager goes away, or the test would not show that
        // destruction wakes it.
        QVERIFY(ItemEvents::waitFor([&] { return m_log.has(TRACE, "Waiting for hash of " + small); }));
        m_hashes.reset();
        QVERIFY(waiter->wait(EVENT_WAIT_MS));
        // Destruction releases the waiter with false even though its file exists. cleanup() then
        // resets an already empty pointer.
        QCOMPARE(result.load(), 0);
    }

    void digestsAreForgottenWhenTheFileChanges()
    {
        const QByteArray before(50000, 'b');
        const QString path = write("c.img", before);
        QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        QVERIFY(known(path, before));
        ChangeCounter changes(m_hashes.get());

        // Written in place.
        QFile rewrite(path);
        QVERIFY(rewrite.open(QIODevice::Append));
        QVERIFY(rewrite.write("more") == 4);
        rewrite.close();
        // The append grows the file from 50000 to 50004 bytes; the old digests are dropped and
        // recomputed for the new content.
        QVERIFY(ItemEvents::waitFor([&] { return known(path, before + "more"); }));
        // Dropped, then computed anew; the worker announces the new digests
        // after storing them, so the second signal may still be on its way.
        QVERIFY(ItemEvents::waitFor([&] { return changes.count >= 2; }));

        // Replaced by a new file of the same size.
        const int beforeReplace = changes.count;
        // QSaveFile writes a temporary file and renames it over the path, so a new file replaces
        // the old one. Its size is again 50004, so size alone cannot reveal the change.
        QSaveFile replace(path);
        QVERIFY(replace.open(QIODevice::WriteOnly));
        replace.write(QByteArray(before.size() + 4, 'r'));
        QVERIFY(replace.commit());
        QVERIFY(ItemEvents::waitFor([&] { return known(path, QByteArray(before.size() + 4, 'r')); }));
        QVERIFY(ItemEvents::waitFor([&] { return changes.count >= beforeReplace + 2; }));

        // Deleted.
        const int seen = changes.count;
        QVERIFY(QFile::remove(path));
        // Deletion alone raises a signal, and a file that is gone cannot be hashed again.
        QVERIFY(ItemEvents::waitFor([&] { return changes.count > seen; }));
        QVERIFY(!m_hashes->isHashKnown(path));
    }

    void foldersAreWatchedNotFiles()
    {
        // Counting against this baseline makes watches held by anything else in the process
        // irrelevant.
        const int before = inotifyWatches();
        QDir().mkpath(file("one"));
        QDir().mkpath(file("two"));
        const QStringList paths{write("one/a", "a"), write("one/b", "b"), write("one/c", "c"),
                                write("two/d", "d")};
        for (const QString& path : paths)
            QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        // Four files in two folders add exactly two watches: one per folder, none per file.
        QCOMPARE(inotifyWatches() - before, 2);
        for (const QString& path : paths)
            m_hashes->forgetHash(path);
        // Forgetting the last file of a folder releases that folder's watch.
        QCOMPARE(inotifyWatches() - before, 0);
        QDir(file("one")).removeRecursively();
        QDir(file("two")).removeRecursively();
    }

    void setHash()
    {
        const QByteArray bytes("downloaded");
        const QString path = write("d.img", bytes);
        const Hash digests = digestsOf(bytes);
        // Digests with an empty half are refused, and so are digests for a file that does not
        // exist.
        QVERIFY(!m_hashes->setHash({QString(), digests.sha1}, path));
        QVERIFY(!m_hashes->setHash({digests.md5, QString()}, path));
        QVERIFY(!m_hashes->setHash(digests, file("missing.img")));
        ChangeCounter changes(m_hashes.get());
        // Uppercase hex is accepted and stored in lowercase, which is why known() matches the
        // lowercase digestsOf() values.
        QVERIFY(m_hashes->setHash({digests.md5.toUpper(), digests.sha1.toUpper()}, path));
        QVERIFY(known(path, bytes));
        // Handed-over digests are stored as given; no computation is started.
        QVERIFY(!m_log.contains(TRACE, QStringLiteral("Computing hash of")));
        QVERIFY(ItemEvents::waitFor([&] { return changes.count == 1; }));
        m_hashes->forgetHash(path);
        QVERIFY(!m_hashes->isHashKnown(path)); // forgotten, queued again
    }

    void ignoredFilesAreNeverHashed()
    {
        const QString path = write("i.img", "ignored");
        m_hashes->addToIgnoreList(path);
        QVERIFY(!m_hashes->isHashKnown(path));
        // An ignored file makes the wait return false at once, unlike a missing file, which
        // returns true.
        QVERIFY(!m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        QVERIFY(!m_log.contains(TRACE, QStringLiteral("Computing hash of")));
        m_hashes->removeFromIgnoreList(path);
        // Once removed from the ignore list, the file is hashed as usual.
        QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        QVERIFY(known(path, "ignored"));
    }

    void aFileBeingDownloadedIsForgotten()
    {
        DownloadManager downloads(1);
        m_hashes->setDownloadManager(&downloads);
        const QString path = write("dl.img", "old");
        QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        const DownloadItemPtr item = downloads.downloadSimpleFile(
            QUrl("http://127.0.0.1:9/artifactory/r/dl.img"), QHostAddress(QHostAddress::LocalHost),
            QFile(path), AlwaysDownload);
        // A running download of the file drops its known digests, and waits for it return false.
        item->setStatus(DownloadManager::Running, QStringLiteral("Download in progress"));
        QVERIFY(!m_hashes->isHashKnown(path));
        QVERIFY(!m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        item->setStatus(DownloadManager::Canceled, QStringLiteral("Download aborted"));
        // Cancelling the download makes the file hashable again.
        QVERIFY(m_hashes->waitForHash(path, HashManager::NO_LIMIT));
        m_hashes->setDownloadManager(nullptr);
    }

    void aDownloadHandsOverItsDigests()
    {
        // The test server serves the 80000 bytes that the download writes to path.
        ArtifactorySim server;
        const QByteArray bytes(80000, 'x');
        server.repository().addFile(QStringLiteral("builds/r1/x.img"), bytes);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        DownloadManager downloads(1);
        m_hashes->setDownloadManager(&downloads);
        ManagerEvents events(&downloads);
        const QString path = file("x.img");
        const DownloadItemPtr item =
            downloads.downloadSimpleFile(server.url("/artifactory/builds/r1/x.img"),
                                         QHostAddress(QHostAddress::LocalHost), QFile(path),
                                         AlwaysDownload);
        QVERIFY(downloads.startDownload(item));
        QVERIFY(events.waitFinished(item->getId()));
        // The manager hands the digests over after relaying the end of the
        // download, and only then reports that all downloads are done.
        QVERIFY(ItemEvents::waitFor([&] { return events.completed >= 1; }));
        QVERIFY(known(path, bytes));
        // The digests come from the download, so the worker never hashes the file.
        QVERIFY(!m_log.contains(TRACE, "Computing hash of " + path));
        m_hashes->setDownloadManager(nullptr);
        server.stop();
    }
};

// Runs the tests with a non-GUI application object; the moc include is needed because the Q_OBJECT
// class is defined in this file.
QTEST_GUILESS_MAIN(TestHashManager)
#include "tst_hashmanager.moc"
