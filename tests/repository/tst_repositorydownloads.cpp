// Repository downloads from the fake server into the cache: plain files, an
// archive flash file (unpacked), a flash.xml with the files it names, and a
// build information file naming the flash file with its configuration. The
// server wants a login, as most do; the client has logged in.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "DownloadLimits.h"
#include "DownloadTestKit.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Tests the Artifactory client's downloads against an ArtifactorySim server, with the client
// living on its own QThread while the tests call its synchronous methods. initTestCase points the
// download folder into a temporary directory, logs in once and serves the fixture files; init then
// empties the cache, clears server behaviours and the request log and installs a fresh LogCapture,
// so every test starts from an empty cache and sees only its own requests and log lines. Results
// are checked in the cache folder that cache() maps each name to.
const QString REPO = QStringLiteral("pellam-absp/");
// Files are served under REPO in the repository but requested at this path, which the cache
// mirrors below "cache".
const QString ROOT = QStringLiteral("/artifactory/pellam-absp/");

// Puts the entry at hardwares.bx5.variants.user.flashfiles.fastboot, matching the board, variant
// and type set in initTestCase; %1 is raw JSON, a list or a single string.
QByteArray buildInfo(const QString& flashFiles)
{
    return QStringLiteral(R"({"hardwares": {"bx5": {"variants": {"user": {"flashfiles": {"fastboot": %1}}}}}})")
        .arg(flashFiles)
        .toUtf8();
}

} // namespace

class TestRepositoryDownloads : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    std::unique_ptr<QThread> m_thread;
    // Deleted in cleanupTestCase only after its thread has stopped.
    Artifactory* m_client = nullptr;
    std::unique_ptr<LogCapture> m_log;

    // "b1/notes.txt" maps to <temporary dir>/cache/artifactory/pellam-absp/b1/notes.txt.
    QString cache(const QString& name) const { return m_dir.filePath(QStringLiteral("cache") + ROOT + name); }
    // The repository path carries no "/artifactory/" prefix, unlike the paths clients request.
    void serve(const QString& name, const QByteArray& bytes) { m_server.repository().addFile(REPO + name, bytes); }
    QString url(const QString& name) const { return m_server.url(ROOT + name).toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::setDownloadDir(m_dir.filePath(QStringLiteral("cache")));
        AppSettings::setArtifactoryCheckIntegrity(false);
        QVERIFY(m_server.start());
        m_server.repository().addUser(QStringLiteral("alice"), QStringLiteral("TypedSecret42"),
                                      QStringLiteral("APissuedToken77"));
        m_client = new Artifactory();
        m_thread = std::make_unique<QThread>();
        // The client moves to its thread before the thread starts; the setters below are then
        // called on an object living in that thread.
        m_client->moveToThread(m_thread.get());
        m_thread->start();
        m_client->setDownloadServer(m_server.url().toString());
        m_client->setUserName(QStringLiteral("alice"));
        // Logs in with the typed password once, before any download.
        QCOMPARE(int(m_client->checkPasswordAuthentication(QStringLiteral("alice"),
                                                           QStringLiteral("TypedSecret42"), false)),
                 int(DownloadManager::Succeeded));
        m_client->setBoard(QStringLiteral("bx5"));
        m_client->setBuildVariant(QStringLiteral("user"));
        m_client->setFlashFileType(QStringLiteral("fastboot"));
        // The archive holds a flash.xml naming boot.img and boot.img itself; later rows read the
        // same bytes back from zipsource/archive.zip.
        const QByteArray archive = makeZipArchive(
            m_dir.filePath(QStringLiteral("zipsource")),
            {{QStringLiteral("flash.xml"), flashXmlNaming({"boot.img"})}, {QStringLiteral("boot.img"), "kernel"}});
        QVERIFY(!archive.isEmpty());
        serve("b1/flash.zip", archive);
        // The same bytes under a capital extension, expected to be kept as a plain file.
        serve("b1/flash.ZIP", archive);
        serve("b1/notes.txt", "release notes");
        serve("b2/flash.xml", flashXmlNaming({"boot.img", "sub/system.img"}));
        serve("b2/boot.img", "boot bytes");
        serve("b2/sub/system.img", "system bytes");
        // gone.img is never served, so this flash.xml cannot be completed.
        serve("b3/flash.xml", flashXmlNaming({"boot.img", "gone.img"}));
        serve("b3/boot.img", "boot bytes");
    }

    void init()
    {
        QDir(m_dir.filePath(QStringLiteral("cache"))).removeRecursively();
        m_server.repository().clearBehaviors();
        // Each test counts only its own requests.
        m_server.clearRequests();
        m_log = std::make_unique<LogCapture>();
    }

    void cleanupTestCase()
    {
        // Stops and joins the thread before deleting the client, so its deletion does not race its
        // own event loop.
        m_thread->quit();
        m_thread->wait();
        delete m_client;
        m_server.stop();
    }

    void plainFilesGoToTheCache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << "b1/notes.txt" << QByteArray("release notes");
        // Extensions are case-sensitive: this one is no flash file.
        QTest::newRow("capital ZIP") << "b1/flash.ZIP" << readTestFile(m_dir.filePath("zipsource/archive.zip"));
    }

    // A plain download keeps the file as it is: destination is set to its cache path and no
    // b1/flash folder appears, as unpacking would make.
    void plainFilesGoToTheCache()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QString destination;
        const Artifactory::DownloadResult result =
            m_client->downloadFlashFileSync(ROOT + name, destination, AlwaysDownload, false);
        QCOMPARE(int(result.status), int(DownloadManager::Succeeded));
        QCOMPARE(destination, cache(name));
        QCOMPARE(readTestFile(destination), bytes);
        QVERIFY(!QFile::exists(cache("b1/flash")));
        QVERIFY(m_log->has(INFO, "Artifactory download OK"));
    }

    // Kind 0 with a full URL: one entry whose remotePath is the URL as given, and the archive
    // unpacked into a folder named after it, b1/flash.
    void anArchiveIsDownloadedAndUnpacked()
    {
        QList<Artifactory::RemoteFlashFile> files;
        QVERIFY(m_client->downloadRemoteFlashFiles(0, url("b1/flash.zip"), files, false, AlwaysDownload));
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].remotePath, url("b1/flash.zip"));
        QVERIFY2(files[0].localPath.startsWith(cache("b1/")), qPrintable(files[0].localPath));
        QCOMPARE(readTestFile(cache("b1/flash/boot.img")), QByteArray("kernel"));
        QCOMPARE(m_client->getLastError(), 0);
    }

    // Kind 1 with a repository path: one entry for flash.xml alone, the files it names fetched
    // beside it with their subfolder kept.
    void aFlashXmlBringsItsFiles()
    {
        QList<Artifactory::RemoteFlashFile> files;
        QVERIFY(m_client->downloadRemoteFlashFiles(1, ROOT + "b2/flash.xml", files, false, AlwaysDownload));
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].localPath, cache("b2/flash.xml"));
        QCOMPARE(readTestFile(cache("b2/boot.img")), QByteArray("boot bytes"));
        QCOMPARE(readTestFile(cache("b2/sub/system.img")), QByteArray("system bytes"));
    }

    // boot.img is served but gone.img is not, and the whole call fails: no entry, NotFound as the
    // last error, and an error logged.
    void aMissingDependencyFailsTheFlashFile()
    {
        QList<Artifactory::RemoteFlashFile> files;
        QVERIFY(!m_client->downloadRemoteFlashFiles(1, ROOT + "b3/flash.xml", files, false, AlwaysDownload));
        QVERIFY(files.isEmpty());
        QCOMPARE(m_client->getLastError(), int(Artifactory::NotFound));
        QVERIFY(m_log->contains(ERROR, "Artifactory download failed ("));
    }

    // A caller that takes the first entry must not find one for an archive
    // that never arrived.
    void aFailedArchiveGivesNoFlashFile()
    {
        QList<Artifactory::RemoteFlashFile> files;
        QVERIFY(!m_client->downloadRemoteFlashFiles(Artifactory::ArchiveFile, url("b9/flash.zip"), files, false,
                                                    AlwaysDownload));
        QVERIFY(files.isEmpty());
        QCOMPARE(m_client->getLastError(), int(Artifactory::NotFound));
    }

    // A synchronous download ends on its job's end: with the fallback poll
    // too slow to ever fire, only that end can end the wait.
    void aSynchronousDownloadEndsWithItsJob_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        // A file that exists only once the whole job is done: the unpacked boot.img, or the last
        // file flash.xml names.
        QTest::addColumn<QString>("file");
        QTest::newRow("plain file") << 1 << "b1/notes.txt" << "b1/notes.txt";
        QTest::newRow("archive") << 0 << "b1/flash.zip" << "b1/flash/boot.img";
        QTest::newRow("flash.xml with its files") << 1 << "b2/flash.xml" << "b2/sub/system.img";
    }

    void aSynchronousDownloadEndsWithItsJob()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, file);
        // Raises the poll interval to INT_MAX; exchange returns the old value, which the scope
        // guard puts back at the end even when a check returns early.
        const int poll = SYNC_DOWNLOAD_POLL_MS.exchange(INT_MAX);
        const auto restore = qScopeGuard([poll] { SYNC_DOWNLOAD_POLL_MS = poll; });
        QList<Artifactory::RemoteFlashFile> files;
        const QString remote = kind == 0 ? url(name) : ROOT + name;
        QVERIFY(m_client->downloadRemoteFlashFiles(kind, remote, files, false, AlwaysDownload));
        QCOMPARE(files.size(), 1);
        QVERIFY(QFile::exists(cache(file)));
        QCOMPARE(m_client->getLastError(), 0);
    }

    void aBuildInformationFileNamesTheFlashFile_data()
    {
        // Each row serves its own folder, so rows never share files; an entry may carry a
        // configuration after one colon, and every failing row expects the same last error, 60.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("logged");
        QTest::newRow("archive with configuration")
            << "j1" << R"(["flash.zip:cfg"])" << true << "cfg" << 0 << QString();
        QTest::newRow("two entries: the first only")
            << "j2" << R"(["flash.zip", "flash.xml"])" << true << "" << 0
            << "Multiple flashfile flashes is not supported";
        // The file's name inside a folder name does not shorten the folder.
        QTest::newRow("name also in the folder")
            << "info.json.d" << R"("flash.zip:cfg")" << true << "cfg" << 0 << QString();
        QTest::newRow("two colons") << "j3" << R"("flash.zip:a:b")" << false << "" << 60
                                    << "ERROR invalid format of flashfile value in JSON file";
        QTest::newRow("no flash file") << "j4" << R"("flash.bin")" << false << "" << 60
                                       << "ERROR invalid flash file extension (not xml or zip) in JSON file";
        // A path leading out of the build's folder is refused; no log text is checked for it.
        QTest::newRow("leaves its folder") << "j5" << R"("../b1/flash.zip")" << false << "" << 60 << QString();
        QTest::newRow("empty list") << "j6" << R"([])" << false << "" << 60
                                    << "Cannot find flash files from json ";
    }

    void aBuildInformationFileNamesTheFlashFile()
    {
        QFETCH(QString, folder);
        QFETCH(QString, entries);
        QFETCH(bool, ok);
        QFETCH(QString, configuration);
        QFETCH(int, error);
        QFETCH(QString, logged);
        // Every row serves info.json and the same archive, flash.zip, beside it.
        serve(folder + "/info.json", buildInfo(entries));
        serve(folder + "/flash.zip", readTestFile(m_dir.filePath("zipsource/archive.zip")));
        QList<Artifactory::RemoteFlashFile> files;
        // Kind 2 reads the build information file; the call's result must equal the row's ok.
        QCOMPARE(m_client->downloadRemoteFlashFiles(2, ROOT + folder + "/info.json", files, false,
                                                    AlwaysDownload),
                 ok);
        QCOMPARE(m_client->getLastError(), error);
        if (!logged.isEmpty())
            QVERIFY(m_log->hasText(logged));
        if (!ok)
            return;
        QCOMPARE(files.size(), 1);
        // The entry names the flash.zip beside info.json, not the information file.
        QCOMPARE(files[0].remotePath, ROOT + folder + "/flash.zip");
        QCOMPARE(files[0].configuration, configuration);
        // On success the archive is unpacked under the row's folder as flash/.
        QCOMPARE(readTestFile(cache(folder + "/flash/boot.img")), QByteArray("kernel"));
    }

    // A second start of a flash file still running returns the first start's id and sends no
    // second request.
    void aRunningFlashFileIsNotStartedTwice()
    {
        SimBehavior stall;
        // The server holds its answer for 120000 ms, so the download is still running throughout
        // the test.
        stall.stallBeforeMs = 120000;
        m_server.repository().setBehavior(ROOT + "b2/flash.xml", stall);
        QString first;
        QString second;
        const DownloadManager::DownloadId id =
            m_client->startFlashFileDownload(ROOT + "b2/flash.xml", first, AlwaysDownload, false);
        QVERIFY(id != 0);
        // Unlike the synchronous call, the destination is the folder b2, not the flash.xml path.
        QCOMPARE(first, cache("b2"));
        // Waits until the server has seen the request, so the second start meets a download
        // already under way.
        QVERIFY(QTest::qWaitFor([&] { return !m_server.requests(ROOT + "b2/flash.xml").isEmpty(); }, EVENT_WAIT_MS));
        QCOMPARE(m_client->startFlashFileDownload(ROOT + "b2/flash.xml", second, AlwaysDownload, false), id);
        QCOMPARE(m_server.requests(ROOT + "b2/flash.xml").size(), 1);
        m_client->downloads()->releaseDownload(id);
        QVERIFY(!m_client->downloads()->hasDownload(id));
    }
};

QTEST_GUILESS_MAIN(TestRepositoryDownloads)
#include "tst_repositorydownloads.moc"
