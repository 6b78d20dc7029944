// Flash files downloaded through the manager from the fake Artifactory
// server: a flash.xml brings the files it names as child downloads, an
// archive is unpacked with the real 7z, and names that would leave their
// folder are refused.

#include "AppSettings.h"
#include "ArtifactorySim.h"
#include "DownloadItem.h"
#include "DownloadManager.h"
#include "DownloadTestKit.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

// REPO is the folder as the fake repository stores it, and URL_FOLDER is the same folder as
// clients request it. serve(), url() and requestsFor() therefore name one file by the same short
// name. For example, "boot.img" is stored as "builds/r1/ff/boot.img" and requested as
// "/artifactory/builds/r1/ff/boot.img".
const QString REPO = QStringLiteral("builds/r1/ff/");
const QString URL_FOLDER = QStringLiteral("/artifactory/builds/r1/ff/");

// Every byte of the returned content is the fill character, so the file a child wrote can be
// identified by that one character and its size. Images default to 20000 bytes; the archive's
// boot.img uses 3000.
QByteArray imageBytes(char fill, int size = 20000)
{
    return QByteArray(size, fill);
}

} // namespace

class TestFlashFileDownload : public QObject
{
    Q_OBJECT

private:
    // m_dir holds both the download folder and the "zipsource" folder that makeArchive() builds
    // in. m_server lives for the whole test case, while m_cache and m_manager are made anew for
    // each test function in init().
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    std::unique_ptr<FakeCacheManager> m_cache;
    std::unique_ptr<DownloadManager> m_manager;
    LogCapture m_log;

    // The download folder: a flash file lands in it, the files it names
    // below it as the flash file names them.
    QString cache(const QString& name = QString()) const
    {
        // With no name this yields the download folder itself, which init() empties and every
        // download is given as its destination.
        return m_dir.filePath(QStringLiteral("cache/") + name);
    }
    // Builds a full URL on the running fake server from a short name under URL_FOLDER.
    QUrl url(const QString& name) const { return m_server.url(URL_FOLDER + name); }

    void serve(const QString& name, const QByteArray& bytes)
    {
        // Adds or replaces the file under REPO, so a later serve() of the same name, for instance
        // "zip/build.zip" in several tests, overwrites the earlier content.
        m_server.repository().addFile(REPO + name, bytes);
    }
    void stall(const QString& name)
    {
        // The server waits 60000 ms before it answers, which is longer than any wait in these
        // tests. A stalled file therefore stays in flight until it is cancelled or aborted.
        SimBehavior behavior;
        behavior.stallBeforeMs = 60000;
        m_server.repository().setBehavior(URL_FOLDER + name, behavior);
    }
    int requestsFor(const QString& name) const
    {
        // Counts only the requests the server has recorded since init() cleared them, so each test
        // starts from zero.
        return int(m_server.requests(URL_FOLDER + name).size());
    }

    DownloadItemPtr startFlashFile(const QString& name, DownloadBehavior behavior = AlwaysDownload)
    {
        // The destination is the cache folder, and the peer address is always the local host.
        const DownloadItemPtr item =
            m_manager->downloadFlashFile(url(name), QHostAddress(QHostAddress::LocalHost),
                                         QDir(cache()), behavior);
        // Returns a null pointer when the manager cannot create or start the item, so each
        // caller's QVERIFY(flash) or waitFinished fails instead of the test crashing on a later
        // dereference.
        if (!item || !m_manager->startDownload(item))
            return DownloadItemPtr();
        return item;
    }

    static QList<DownloadItemPtr> childrenOf(const DownloadItemPtr& parent)
    {
        // Children are added from download threads, so the list is copied under the parent's read
        // lock. Callers then iterate a snapshot that cannot change underneath them.
        QReadLocker locker(&parent->lock());
        QList<DownloadItemPtr> children;
        for (const DownloadItemPtr& child : parent->getChildren())
            children << child;
        return children;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The server is started once and shared by every test function. Only its files, behaviors
        // and recorded requests are reset between tests.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // About transfers, not logins: the server lets anonymous requests read.
        m_server.repository().setAnonymousAccess(true);
    }

    void init()
    {
        // A fresh manager, created with 4, for each test, so downloads or late signals from one
        // test never reach the next.
        m_manager = std::make_unique<DownloadManager>(4);
        m_manager->setObjectName(QStringLiteral("D"));
        m_cache = std::make_unique<FakeCacheManager>();
        // Stall and authentication behaviors, as well as recorded requests, are cleared here, so
        // requestsFor() counts only this test's traffic.
        m_server.repository().clearBehaviors();
        m_server.clearRequests();
        // Files left by an earlier test would otherwise satisfy readTestFile() and QFile::exists()
        // checks.
        QDir(cache()).removeRecursively();
        // downloadOnlyModeKeepsTheArchivePacked sets this flag, and it is reset here even if that
        // test failed before resetting it itself.
        AppSettings::downloadOnly = false;
        m_log.clear();
    }

    // The manager is destroyed before the next init(), so its worker threads stop while the cache
    // manager it was given still exists.
    void cleanup() { m_manager.reset(); }

    void cleanupTestCase() { m_server.stop(); }

    void flashXmlBringsItsFiles()
    {
        serve("flash.xml", flashXmlNaming({"boot.img", "sub/system.img"}));
        serve("boot.img", imageBytes('k'));
        serve("sub/system.img", imageBytes('s'));
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("flash.xml");
        QVERIFY(flash);
        // Waits for the manager to report the item as a flash file, which happens once flash.xml
        // has been parsed, before waiting for it to finish.
        QVERIFY(ItemEvents::waitFor([&] { return events.flashFiles.contains(flash->getId()); }));
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(events.finishedOf(flash->getId()).first(), DownloadManager::Succeeded);

        QCOMPARE(readTestFile(cache("boot.img")), imageBytes('k'));
        QCOMPARE(readTestFile(cache("sub/system.img")), imageBytes('s'));
        // Each named file is fetched exactly once, even though the manager runs several transfers
        // at a time.
        QCOMPARE(requestsFor("boot.img"), 1);
        QCOMPARE(requestsFor("sub/system.img"), 1);
        const QList<DownloadItemPtr> children = childrenOf(flash);
        QCOMPARE(children.size(), 2);
        for (const DownloadItemPtr& child : children) {
            QCOMPARE(child->getStatus(), DownloadManager::Succeeded);
            QCOMPARE(child->getKind(), DownloadItem::File);
            // Children take the flash file's AlwaysDownload behavior, so no cache question is
            // asked for them.
            QCOMPARE(child->getBehavior(), AlwaysDownload);
        }
        // The child's log line carries the full URL, built from the flash file's folder plus the
        // relative name "sub/system.img".
        QVERIFY(m_log.has(INFO, QStringLiteral("Start child download ") + url("sub/system.img").toString()));
        // The manager's completed count rises once the flash file and all its children are done.
        QVERIFY(ItemEvents::waitFor([&] { return events.completed >= 1; }));
    }

    void filesAreFetchedInParallel()
    {
        serve("par/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        serve("par/one.img", imageBytes('1'));
        serve("par/two.img", imageBytes('2'));
        // Both files are stalled. If the manager fetched them one after the other, the second
        // request would come only after the first answer, 60 s later, and the wait below would
        // time out.
        stall("par/one.img");
        stall("par/two.img");
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("par/flash.xml");
        // Neither answer comes before both requests have arrived.
        QVERIFY(ItemEvents::waitFor([&] {
            return requestsFor("par/one.img") == 1 && requestsFor("par/two.img") == 1;
        }));
        // With both children still in flight, the flash file stays pending rather than finishing.
        QCOMPARE(flash->getStatus(), DownloadManager::FlashFilePending);
        for (const DownloadItemPtr& child : childrenOf(flash))
            QVERIFY(!child->isFinished());

        // Cancelling everything ends the flash file and every child as Canceled, and nothing
        // stalled is ever written.
        m_manager->cancelAllDownloads();
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Canceled);
        for (const DownloadItemPtr& child : childrenOf(flash))
            QCOMPARE(child->getStatus(), DownloadManager::Canceled);
        // The cancelled child never reaches its destination file.
        QVERIFY(!QFile::exists(cache("one.img")));
    }

    void aFailedFileDoesNotFailItsFlashFile()
    {
        // missing.img is named but never served, so its request gets a not-found answer. slow.img
        // is stalled so that one file is still open when the other two have ended.
        serve("fail/flash.xml", flashXmlNaming({"a.img", "missing.img", "slow.img"}));
        serve("fail/a.img", imageBytes('a'));
        serve("fail/slow.img", imageBytes('w'));
        stall("fail/slow.img");
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("fail/flash.xml");
        // Children are added asynchronously after flash.xml is parsed. The wait ensures all three
        // exist before the list is searched by file name.
        QVERIFY(ItemEvents::waitFor([&] { return childrenOf(flash).size() == 3; }));
        const QList<DownloadItemPtr> children = childrenOf(flash);
        DownloadItemPtr missing;
        DownloadItemPtr slow;
        for (const DownloadItemPtr& child : children) {
            if (child->getSource().fileName() == QLatin1String("missing.img"))
                missing = child;
            if (child->getSource().fileName() == QLatin1String("slow.img"))
                slow = child;
        }
        QVERIFY(missing && slow);
        QVERIFY(events.waitFinished(missing->getId()));
        // The not-found reply error is stored as the child's status, cast from QNetworkReply's
        // error code.
        QCOMPARE(missing->getStatus(), DownloadManager::DownloadStatus(QNetworkReply::ContentNotFoundError));
        QVERIFY(ItemEvents::waitFor([&] { return requestsFor("fail/slow.img") == 1; }));
        // Two of three have ended: the flash file still waits.
        QCOMPARE(flash->getStatus(), DownloadManager::FlashFilePending);
        QVERIFY(events.finishedOf(flash->getId()).isEmpty());

        // Aborting the last open file ends the list. The flash file then finishes Succeeded
        // although one file failed and one was aborted.
        slow->abort();
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        // The failed child leaves no file behind, while a.img is complete.
        QVERIFY(!QFile::exists(cache("missing.img")));
        QCOMPARE(readTestFile(cache("a.img")), imageBytes('a'));
    }

    void aFileAsksForCredentialsThroughItsFlashFile()
    {
        serve("auth/flash.xml", flashXmlNaming({"locked.img"}));
        serve("auth/locked.img", imageBytes('l'));
        // Adds a user with a login and a token on the fake server, for the locked file only.
        m_server.repository().addUser(QStringLiteral("alice"), QStringLiteral("secret"),
                                      QStringLiteral("APissued"));
        SimBehavior locked;
        locked.requireAuth = true;
        // Only locked.img requires a login. flash.xml stays anonymous through the access granted
        // in initTestCase().
        m_server.repository().setBehavior(URL_FOLDER + "auth/locked.img", locked);
        // The flash file is read anonymously; the server wants a login for
        // the file it names.
        const DownloadItemPtr flash = m_manager->downloadFlashFile(
            url("auth/flash.xml"), QHostAddress(QHostAddress::LocalHost), QDir(cache()), AlwaysDownload);
        // The item is created but not started, so the handler below is connected before any
        // request can fail. The counter is atomic because the direct connection runs the handler
        // in the download's thread.
        std::atomic<int> asked{0};
        connect(
            flash, &DownloadItem::authentificationFailed, this,
            [&](DownloadItemPtr item, QString* user, QString* password, bool* failure) {
                // Only the named file's failure is answered. Clearing failure tells the emitter to
                // retry with the login written through the pointers.
                if (item && item->getSource().fileName() == QLatin1String("locked.img")) {
                    ++asked;
                    *user = QStringLiteral("alice");
                    *password = QStringLiteral("secret");
                    *failure = false;
                }
            },
            Qt::DirectConnection);
        ManagerEvents events(m_manager.get());
        QVERIFY(m_manager->startDownload(flash));
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        // One question is enough: the login given is accepted on the retry.
        QCOMPARE(asked.load(), 1);
        QCOMPARE(readTestFile(cache("locked.img")), imageBytes('l'));
    }

    void aFlashXmlWithoutFilesCompletesAtOnce()
    {
        // A flash.xml that names no files.
        serve("none/flash.xml", flashXmlNaming({}));
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("none/flash.xml");
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        QVERIFY(ItemEvents::waitFor([&] { return events.flashFiles.contains(flash->getId()); }));
        // The manager's list holds only the flash file itself, so no child was ever created.
        QCOMPARE(m_manager->getDownloads().size(), 1);
    }

    void namesThatLeaveTheirFolderAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        // Each row is paired with a valid name in the same flash.xml. These cases cover parent
        // steps, an absolute path, backslash separators, percent-encoded dots, a resource-style
        // path and an empty name.
        QTest::newRow("parent folder") << "../evil.img";
        QTest::newRow("deeper parent folder") << "sub/../../evil.img";
        QTest::newRow("absolute") << "/tmp/evil.img";
        QTest::newRow("backslash") << "sub\\..\\..\\evil.img";
        QTest::newRow("encoded parent folder") << "%2e%2e/evil.img";
        QTest::newRow("resource path") << ":evil.img";
        QTest::newRow("empty") << "";
    }

    void namesThatLeaveTheirFolderAreRefused()
    {
        QFETCH(QString, name);
        serve("bad/flash.xml", flashXmlNaming({"good.img", name}));
        serve("bad/good.img", imageBytes('g'));
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("bad/flash.xml");
        QVERIFY(events.waitFinished(flash->getId()));
        // A single bad name rejects the whole flash file with InvalidFlashFile and a message
        // holding its URL.
        QCOMPARE(flash->getStatus(), DownloadManager::InvalidFlashFile);
        QCOMPARE(flash->getStatusMessage(),
                 QStringLiteral("Invalid flash file ") + url("bad/flash.xml").toString());
        QVERIFY(m_log.contains(ERROR, QStringLiteral("would leave its folder")));
        // Nothing of it is fetched, not even the good name.
        QCOMPARE(m_manager->getDownloads().size(), 1);
        QCOMPARE(requestsFor("bad/good.img"), 0);
        QCOMPARE(m_server.requests().size(), 1);
        // Nothing was written outside the download folder, as checked at the temporary folder's
        // root.
        QVERIFY(!QFile::exists(m_dir.filePath("evil.img")));
    }

    void otherFilesAreNoFlashFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // A file without the .xml suffix is not treated as a flash file, even when its content is
        // valid XML. The second row has the right suffix but unclosed tags.
        QTest::newRow("suffix") << "odd/flash.bin" << QByteArray("<flashfile/>");
        QTest::newRow("not XML") << "odd/broken.xml" << QByteArray("<flashfile><file>");
    }

    void otherFilesAreNoFlashFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        serve(name, bytes);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile(name);
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::InvalidFlashFile);
        QCOMPARE(flash->getStatusMessage(), QStringLiteral("Invalid flash file ") + url(name).toString());
        // Finished is reported exactly once for a rejected flash file.
        QCOMPARE(events.finishedOf(flash->getId()).size(), 1);
    }

    void anArchiveIsUnpackedBesideItself()
    {
        const QByteArray archive = makeArchive();
        // makeZipArchive yields an empty array when the archive could not be made, so a missing
        // tool fails here rather than later.
        QVERIFY(!archive.isEmpty());
        serve("zip/build.zip", archive);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("zip/build.zip");
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        QVERIFY(ItemEvents::waitFor([&] { return events.flashFiles.contains(flash->getId()); }));
        // The archive build.zip is unpacked into a folder named after it without its suffix,
        // "build", beside the archive in the download folder.
        QCOMPARE(readTestFile(cache("build/boot.img")), imageBytes('k', 3000));
        QCOMPARE(readTestFile(cache("build/flash.xml")), flashXmlNaming({"boot.img"}));
        // The log line quotes the archive's local path, which shows it was unpacked from the
        // downloaded file.
        QVERIFY(m_log.has(INFO, QStringLiteral("Unzip Flash Archive \"%1\" ").arg(cache("build.zip"))));
    }

    // A cancel that comes once the unpack is under way but before 7z runs
    // (while the unpack announces itself) stops it all the same.
    void aStopBeforeSevenZipStartsIsKept()
    {
        serve("zip/build.zip", makeArchive());
        DownloadManager* manager = m_manager.get();
        // The handler cancels as soon as the unpack announces itself in the log. It runs directly
        // in the logging thread, before the announcing code continues to start 7z.
        const QMetaObject::Connection cancelOnUnpack = connect(
            MessageHandler::instance(), &MessageHandler::newLog, this,
            [manager](LOGLEVEL, const QString&, const QString& text) {
                if (text.startsWith(QStringLiteral("Unzip Flash Archive")))
                    manager->cancelAllDownloads();
            },
            Qt::DirectConnection);
        ManagerEvents events(manager);
        const DownloadItemPtr flash = startFlashFile("zip/build.zip");
        QVERIFY(flash);
        QVERIFY(events.waitFinished(flash->getId()));
        // MessageHandler::instance() outlives this test, so the handler must be removed before
        // later tests log the same text.
        disconnect(cancelOnUnpack);
        QCOMPARE(flash->getStatus(), DownloadManager::Canceled);
        QVERIFY(m_log.has(WARNING, QStringLiteral("Unzip stopped")));
        // No unpack folder was created, and Canceled was reported once.
        QVERIFY(!QFile::exists(cache("build")));
        QCOMPARE(events.finishedOf(flash->getId()).size(), 1);
    }

    void downloadOnlyModeKeepsTheArchivePacked()
    {
        const QByteArray archive = makeArchive();
        serve("zip/build.zip", archive);
        // In download-only mode the archive is downloaded but not unpacked. The flag is reset as
        // soon as the wait ends so later steps run in normal mode.
        AppSettings::downloadOnly = true;
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("zip/build.zip");
        QVERIFY(events.waitFinished(flash->getId()));
        AppSettings::downloadOnly = false;
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        // The archive is kept byte for byte, and no "build" folder exists.
        QCOMPARE(readTestFile(cache("build.zip")), archive);
        QVERIFY(!QFile::exists(cache("build")));
    }

    void aBrokenArchiveFails()
    {
        // The content starts like a zip file but is not one, so unpacking fails after the download
        // succeeds. That failure becomes OutputError with "Fail to unzip".
        serve("zip/broken.zip", QByteArray("PK not really an archive"));
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("zip/broken.zip");
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::OutputError);
        QCOMPARE(flash->getStatusMessage(), QStringLiteral("Fail to unzip"));
    }

    void cancelOnTheFirstFile()
    {
        serve("ask/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        // Every file reports InCache except flash.xml, which is fetched without a question. Each
        // named file then raises a question when the behavior is AskForCachedFiles.
        m_cache->setState(CacheManager::InCache);
        m_cache->setStateFor("flash.xml", CacheManager::NotInCache);
        m_manager->setCacheManager(m_cache.get());
        // The answerer replies CancelDownload to every question.
        QuestionAnswerer answerer(m_manager.get(), DownloadManager::CancelDownload);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("ask/flash.xml", AskForCachedFiles);
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Canceled);
        QCOMPARE(flash->getStatusMessage(), QStringLiteral("Dependencies download canceled"));
        // Only one question is asked: cancelling at the first file ends the flash file, so two.img
        // is never asked about or added.
        QCOMPARE(answerer.questions(), QStringList{"in cache one.img"});
        // The question is flagged as one of several files, which is what offers the answerer "to
        // all" choices.
        QCOMPARE(answerer.multipleFlags(), QList<bool>{true});
        // Every question was answered in the answerer's own thread, not in a download thread.
        QCOMPARE(answerer.answeringThreads(), QSet<QThread*>{answerer.ownThread()});
        const QList<DownloadItemPtr> children = childrenOf(flash);
        QCOMPARE(children.size(), 1);
        QCOMPARE(children.first()->getStatus(), DownloadManager::Canceled);
        QCOMPARE(children.first()->getStatusMessage(), QStringLiteral("Download canceled by the user"));
        // No file was requested, and the cancelled child is logged by its URL.
        QCOMPARE(requestsFor("ask/one.img") + requestsFor("ask/two.img"), 0);
        QVERIFY(m_log.has(INFO, url("ask/one.img").toString() + QStringLiteral(" download canceled")));
        // Reported once.
        QCoreApplication::processEvents();
        QCOMPARE(events.finishedOf(flash->getId()).size(), 1);
    }

    // A file cancelled while its question is open stays cancelled: it is
    // neither fetched nor reported twice, and the flash file completes.
    void aFileCancelledWhileItsQuestionIsOpenStaysCancelled()
    {
        serve("asked/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        serve("asked/one.img", imageBytes('1'));
        serve("asked/two.img", imageBytes('2'));
        m_cache->setState(CacheManager::InCache);
        m_cache->setStateFor("flash.xml", CacheManager::NotInCache);
        m_manager->setCacheManager(m_cache.get());
        // The receiver lives in the test thread. The direct connection runs the handler in the
        // emitting thread, so the answer is set before the emitter reads it.
        QObject receiver;
        connect(
            m_manager.get(), &DownloadManager::downloadInCacheAction, &receiver,
            [](DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool) {
                // Aborting one.img while its question is open and answering Download must still
                // leave it cancelled.
                if (item->getSource().fileName() == QLatin1String("one.img"))
                    item->abort(); // the user cancels it meanwhile
                *answer = DownloadManager::Download;
            },
            Qt::DirectConnection);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("asked/flash.xml", AskForCachedFiles);
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        const QList<DownloadItemPtr> children = childrenOf(flash);
        QCOMPARE(children.size(), 2);
        for (const DownloadItemPtr& child : children) {
            const bool cancelled = child->getSource().fileName() == QLatin1String("one.img");
            QCOMPARE(child->getStatus(), cancelled ? DownloadManager::Canceled : DownloadManager::Succeeded);
            // Each child reported its finish exactly once, including the one cancelled during its
            // question.
            QCOMPARE(events.finishedOf(child->getId()).size(), 1);
        }
        // The aborted file was never requested, while the other was fetched normally.
        QCOMPARE(requestsFor("asked/one.img"), 0);
        QCOMPARE(requestsFor("asked/two.img"), 1);
    }

    void filesTakenFromTheCache()
    {
        serve("cached/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        // Both named files report UpToDate, and the answerer chooses the cached copy each time.
        m_cache->setState(CacheManager::UpToDate);
        m_cache->setStateFor("flash.xml", CacheManager::NotInCache);
        m_manager->setCacheManager(m_cache.get());
        QuestionAnswerer answerer(m_manager.get(), DownloadManager::UseCachedFile);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("cached/flash.xml", AskForCachedFiles);
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        // Two questions are asked, one per file, because UseCachedFile holds only for the file it
        // answers.
        QCOMPARE(answerer.questions(), (QStringList{"up to date one.img", "up to date two.img"}));
        for (const DownloadItemPtr& child : childrenOf(flash)) {
            QCOMPARE(child->getStatus(), DownloadManager::Succeeded);
            QCOMPARE(child->getStatusMessage(), QStringLiteral("File already in cache and up to date"));
        }
        // Neither file was requested. Each child succeeds with the cache message, and the log
        // names the local file it was taken from.
        QCOMPARE(requestsFor("cached/one.img") + requestsFor("cached/two.img"), 0);
        QVERIFY(m_log.has(INFO, QStringLiteral("Flash file already downloaded in ") + cache("one.img")));
    }

    // A file the flash file shares with another download ends while the
    // flash file is still adding the files it names: the flash file waits
    // for its whole list, not only for the files added so far.
    void aSharedFileEndingWhileFilesAreAddedDoesNotCompleteTheFlashFile()
    {
        // shared.img is named by both flash files, and late.img only by the second. Stalling
        // shared.img keeps it in flight from the first flash file until the test aborts it.
        serve("early/first.xml", flashXmlNaming({"shared.img"}));
        serve("early/second.xml", flashXmlNaming({"shared.img", "late.img"}));
        serve("early/shared.img", imageBytes('s'));
        serve("early/late.img", imageBytes('l'));
        stall("early/shared.img");
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr first = startFlashFile("early/first.xml");
        // Once its request has arrived, shared.img exists as the first flash file's only child.
        QVERIFY(ItemEvents::waitFor([&] { return requestsFor("early/shared.img") == 1; }));
        const QList<DownloadItemPtr> firstFiles = childrenOf(first);
        QCOMPARE(firstFiles.size(), 1);
        const DownloadItemPtr shared = firstFiles.first();

        // The second flash file is created but not started, so both handlers are connected before
        // it adds any child.
        const DownloadItemPtr second = m_manager->downloadFlashFile(
            url("early/second.xml"), QHostAddress(QHostAddress::LocalHost), QDir(cache()), AlwaysDownload);
        QVERIFY(second);
        // Right after the shared file joins the second list, and before the
        // next file does, the shared file ends (in its own thread) and has
        // told its flash files when this returns.
        std::atomic<bool> sharedReported{false};
        // The flag is set in the shared file's own thread when it reports its end.
        connect(shared.data(), &DownloadItem::downloadFinished, shared.data(),
                [&] { sharedReported = true; }, Qt::DirectConnection);
        // When the shared item, matched by id, joins the second list, it is aborted. This handler
        // then blocks until the end has been reported, up to 30000 ms. So the end falls after
        // shared.img was added but before late.img is added.
        connect(second.data(), &DownloadItem::childDownloadAdded, second.data(),
                [&](DownloadManager::DownloadId, DownloadManager::DownloadId child) {
                    if (child != shared->getId())
                        return;
                    shared->abort();
                    // Checked after the run: the test fails if it never came.
                    [[maybe_unused]] const bool reported =
                        QTest::qWaitFor([&] { return sharedReported.load(); }, 30000);
                },
                Qt::DirectConnection);
        // -1 means the second flash file never finished, 0 that it finished while late.img was
        // still open, and 1 that late.img had already ended.
        std::atomic<int> lateFinishedWhenSecondEnded{-1};
        connect(second.data(), &DownloadItem::downloadFinished, second.data(), [&] {
            for (const DownloadItemPtr& child : childrenOf(second)) {
                if (child->getSource().fileName() == QLatin1String("late.img"))
                    lateFinishedWhenSecondEnded = child->isFinished() ? 1 : 0;
            }
        }, Qt::DirectConnection);
        QVERIFY(m_manager->startDownload(second));

        QVERIFY(events.waitFinished(second->getId()));
        QVERIFY(sharedReported);
        // A value of 1 shows the second flash file waited for its whole list and did not complete
        // when the shared file ended.
        QCOMPARE(lateFinishedWhenSecondEnded.load(), 1);
        QCOMPARE(second->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(readTestFile(cache("late.img")), imageBytes('l'));
        // Queued signals are delivered so a duplicate finish report would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(events.finishedOf(second->getId()).size(), 1);
    }

    void aToAllAnswerHoldsForTheNextFiles_data()
    {
        // Enums are stored as int columns. Each row gives the answer, the flash file's behavior,
        // the behavior expected on every child, and the total number of file requests.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("behavior");
        QTest::addColumn<int>("childBehavior");
        QTest::addColumn<int>("requests");
        QTest::newRow("download all") << int(DownloadManager::DownloadAlways) << int(AskForCachedFiles)
                                      << int(AlwaysDownload) << 2;
        QTest::newRow("cache for all") << int(DownloadManager::UseCachedFileAlways)
                                       << int(AskForCachedFiles) << int(UseCacheAlways) << 0;
        QTest::newRow("cache for all, current files") << int(DownloadManager::UseCachedFileAlways)
                                                      << int(AskForCurrentFiles)
                                                      << int(UseCacheWhenCurrent) << 0;
    }

    void aToAllAnswerHoldsForTheNextFiles()
    {
        QFETCH(int, answer);
        QFETCH(int, behavior);
        QFETCH(int, childBehavior);
        QFETCH(int, requests);
        serve("all/flash.xml", flashXmlNaming({"one.img", "two.img"}));
        serve("all/one.img", imageBytes('1'));
        serve("all/two.img", imageBytes('2'));
        m_cache->setState(CacheManager::InCache);
        m_cache->setStateFor("flash.xml", CacheManager::NotInCache);
        // Both named files are in the cache, so the first file raises a question under either
        // asking behavior.
        m_cache->setInCache(true);
        m_manager->setCacheManager(m_cache.get());
        // The answerer returns the row's "to all" answer.
        QuestionAnswerer answerer(m_manager.get(), answer);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr flash = startFlashFile("all/flash.xml", DownloadBehavior(behavior));
        QVERIFY(events.waitFinished(flash->getId()));
        QCOMPARE(flash->getStatus(), DownloadManager::Succeeded);
        // One question: the answer holds for the second file too.
        QCOMPARE(answerer.questions(), QStringList{"in cache one.img"});
        for (const DownloadItemPtr& child : childrenOf(flash))
            QCOMPARE(int(child->getBehavior()), childBehavior);
        // Downloading always fetches both files (2 requests), while using the cache for all
        // fetches none (0).
        QCOMPARE(requestsFor("all/one.img") + requestsFor("all/two.img"), requests);
    }

private:
    // build.zip holding flash.xml and boot.img, made with the real 7z.
    QByteArray makeArchive()
    {
        // The sources are written under "zipsource" in the temporary folder, outside the download
        // folder. The archive holds a flash.xml naming boot.img and a 3000-byte boot.img.
        return makeZipArchive(m_dir.filePath(QStringLiteral("zipsource")),
                              {{QStringLiteral("flash.xml"), flashXmlNaming({"boot.img"})},
                               {QStringLiteral("boot.img"), imageBytes('k', 3000)}});
    }
};

// A test main with a QCoreApplication and no GUI, which runs the private slots above as test
// functions.
QTEST_GUILESS_MAIN(TestFlashFileDownload)
#include "tst_flashfiledownload.moc"
