// The simple downloader against the fake server: a download replaces the
// file only when it succeeded, a stall ends it, a cancel ends it, progress
// is reported and logged in steps; and its URL and text helpers.

#include "ArtifactorySim.h"
#include "BasicAuthorization.h"
#include "Downloader.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sys/file.h>

namespace {

// Server path of the 300000-byte file. init() resets the target to OLD_BYTES before each test, so
// a failed run can be shown to have left it intact.
const QString PATH = QStringLiteral("/artifactory/tools/setup.bin");
const QByteArray OLD_BYTES("the file that was there before");
const QString USER = QStringLiteral("alice");
const QString PASSWORD = QStringLiteral("pw");
// Authorization value expected for alice. It is compared with what the server received and set by
// hand on requests the tests build.
const QByteArray AUTHORIZATION = basicAuthorization(USER, PASSWORD);

} // namespace

// The server, its files and its user are set up once; behaviors, prompts, requests and the target
// file are reset in init().
class TestDownloader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    // Content of setup.bin, kept to compare against downloaded files.
    QByteArray m_bytes;

    // Local file each download replaces; its ".part" sibling is the temporary the downloader
    // writes first.
    QString target() const { return m_dir.filePath(QStringLiteral("out/setup.bin")); }
    QString url() const { return m_server.url(PATH).toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start());
        // About transfers, not logins: the server lets anonymous requests read.
        m_server.repository().setAnonymousAccess(true);
        m_bytes = QByteArray(300000, 'x');
        m_server.repository().addFile(QStringLiteral("tools/setup.bin"), m_bytes);
        m_server.repository().addFile(QStringLiteral("tools/small.bin"), QByteArray(1000, 's'));
        m_server.repository().addUser(USER, PASSWORD, QStringLiteral("APissued"));
    }

    // clearBehaviors undoes stalls, statuses and redirects. setUserPrompts({}, {}) removes any
    // prompt a previous test installed, so the "no way to ask" row really has none.
    void init()
    {
        m_server.repository().clearBehaviors();
        Downloader::setUserPrompts({}, {});
        m_server.clearRequests();
        QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
        writeTestFile(target(), OLD_BYTES);
    }

    void cleanupTestCase() { m_server.stop(); }

    // The file arrives whole and the .part is gone. The last progress signal's first argument
    // equals the full size, and the single request carried X-Result-Detail "info, properties".
    void aDownloadReplacesTheFile()
    {
        Downloader downloader;
        QSignalSpy progress(&downloader, &Downloader::downloadProgress);
        QCOMPARE(downloader.download(url(), target(), true, false, 600000), int(Downloader::Done));
        QCOMPARE(readTestFile(target()), m_bytes);
        QVERIFY(!QFile::exists(target() + ".part"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(m_bytes.size()));
        const QList<SimRequest> requests = m_server.requests(PATH);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header("X-Result-Detail"), QByteArray("info, properties"));
    }

    // Columns: status for the server behavior, the pause between 1000-byte chunks, whether to
    // cancel, and the expected result.
    void failuresKeepTheOldFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("stallBetweenMs");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("result");
        QTest::newRow("not found") << 404 << 0 << false << int(Downloader::Failed);
        // With a 120 s pause between chunks and a 1000 ms limit, the download fails on inactivity
        // after the first chunk, long before the pause ends.
        QTest::newRow("stall after the first bytes") << 0 << 120000 << false << int(Downloader::Failed);
        QTest::newRow("cancel while the answer stalls") << 0 << 120000 << true << int(Downloader::Cancelled);
    }

    void failuresKeepTheOldFile()
    {
        QFETCH(int, status);
        QFETCH(int, stallBetweenMs);
        QFETCH(bool, cancel);
        QFETCH(int, result);
        SimBehavior behavior;
        behavior.status = status;
        behavior.chunkBytes = 1000;
        behavior.stallBetweenMs = stallBetweenMs;
        m_server.repository().setBehavior(PATH, behavior);
        Downloader downloader;
        // Cancelled once the server has the request (while the answer stalls).
        if (cancel)
            connect(&m_server, &ArtifactorySim::requestReceived, &downloader, &Downloader::cancelCurrentDownload,
                    Qt::QueuedConnection);
        // The inactivity limit only ends the stall: a cancel comes first.
        const int timeout = cancel ? 600000 : 1000;
        // The cancel is queued, so it can reach the downloader only if download() serves events
        // while it waits.
        QCOMPARE(downloader.download(url(), target(), false, false, timeout), result);
        // Every failure row must leave the old bytes and no .part.
        QCOMPARE(readTestFile(target()), OLD_BYTES);
        QVERIFY(!QFile::exists(target() + ".part"));
    }

    // What a killed download left beside the file is started over, never
    // kept; a download of the same file that is still running elsewhere
    // makes this one fail, and both files stay as they were.
    void leftoversAndOtherWriters_data()
    {
        QTest::addColumn<bool>("held"); // another download holds the temporary
        QTest::newRow("left by a killed download") << false;
        QTest::newRow("written by another download") << true;
    }

    // A .part 1000 bytes longer than the file is written first. With held set, an exclusive
    // non-blocking flock on it plays the part of another running download.
    void leftoversAndOtherWriters()
    {
        QFETCH(bool, held);
        const QString partial = target() + QStringLiteral(".part");
        // Longer than the file: none of it may stay behind the new bytes.
        writeTestFile(partial, QByteArray(m_bytes.size() + 1000, 'y'));
        QFile other(partial);
        QVERIFY(other.open(QIODevice::ReadWrite));
        // flock must return 0 here, or the held row would test nothing.
        if (held)
            QCOMPARE(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
        Downloader downloader;
        const int result = downloader.download(url(), target(), false, false, 600000);
        other.close();
        // Not held: the download succeeds with exactly m_bytes, so none of the longer leftover may
        // remain. Held: the download fails before sending any request, and both files stay.
        QCOMPARE(result, int(held ? Downloader::Failed : Downloader::Done));
        QCOMPARE(readTestFile(target()), held ? OLD_BYTES : m_bytes);
        QCOMPARE(QFile::exists(partial), held);
        QCOMPARE(m_server.requests(PATH).size(), held ? 0 : 1);
        // Removes the held row's leftover so later tests start without it.
        QFile::remove(partial);
    }

    // A disk that takes no more bytes: the download fails with the
    // system's reason, the old file stays.
    void aWriteErrorFailsTheDownload()
    {
        // Uses downloadHttp with a request built here, so the Authorization header is set by hand.
        LogCapture log;
        Downloader downloader;
        QNetworkRequest request(url());
        request.setRawHeader("Authorization", AUTHORIZATION);
        int result = Downloader::Done;
        {
            // While `full` exists, writes of the .part fail past 100000 bytes. The scope ends
            // before the checks, so reading the files is not limited.
            const FileSizeLimit full(100000); // below the file's 300000 bytes
            QVERIFY(full.isValid());
            result = downloader.downloadHttp(request, target(), false, false, 600000);
        }
        QCOMPARE(result, int(Downloader::Failed));
        // The failure is the downloader's own, not a network error, and both its text and the
        // ERROR log line carry FileSizeLimit::REASON.
        QCOMPARE(downloader.errorCode(), Downloader::OWN_ERROR);
        QCOMPARE(downloader.errorText(), QStringLiteral("Cannot write local file: ") + FileSizeLimit::REASON);
        QVERIFY(log.has(ERROR, QStringLiteral("Fail to write %1.part: %2").arg(target(), FileSizeLimit::REASON)));
        QCOMPARE(readTestFile(target()), OLD_BYTES);
        QVERIFY(!QFile::exists(target() + ".part"));
    }

    // Credentials go to the server they were meant for: a redirect is
    // followed on that server only, into a file or into memory.
    void redirectsStayOnTheServer_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("same server: followed") << true << false;
        QTest::newRow("another server: not followed") << false << false;
        QTest::newRow("in memory, same server: followed") << true << true;
        QTest::newRow("in memory, another server: not followed") << false << true;
    }

    // A 302 on moved.bin points to setup.bin either on this server or on a second one with the
    // same file and user. Following it to the second server would show in that server's request
    // list, which must stay empty.
    void redirectsStayOnTheServer()
    {
        QFETCH(bool, sameServer);
        QFETCH(bool, inMemory);
        ArtifactorySim other;
        QVERIFY(other.start());
        other.repository().addFile(QStringLiteral("tools/setup.bin"), m_bytes);
        other.repository().addUser(USER, PASSWORD, QStringLiteral("APissued"));
        const QString moved = QStringLiteral("/artifactory/tools/moved.bin");
        SimBehavior redirect;
        redirect.status = 302;
        redirect.location = (sameServer ? m_server.url(PATH) : other.url(PATH)).toString().toUtf8();
        m_server.repository().setBehavior(moved, redirect);
        if (inMemory) {
            // The in-memory path runs a DownloaderRunnable on a private pool. autoDelete is off so
            // it survives waitForDone for getResult and replyData.
            DownloaderRunnable runnable;
            runnable.setAutoDelete(false);
            runnable.setUrl(m_server.url(moved).toString());
            runnable.setCredentials(USER, PASSWORD);
            QThreadPool pool;
            pool.start(&runnable);
            pool.waitForDone();
            QString text;
            // Not following means an error result and no body.
            QCOMPARE(runnable.getResult(text) == QNetworkReply::NoError, sameServer);
            QCOMPARE(runnable.replyData() == m_bytes, sameServer);
        } else {
            Downloader downloader;
            QNetworkRequest request(m_server.url(moved));
            request.setRawHeader("Authorization", AUTHORIZATION);
            const int result = downloader.downloadHttp(request, target(), false, false, 600000);
            QCOMPARE(result, int(sameServer ? Downloader::Done : Downloader::Failed));
            QCOMPARE(readTestFile(target()), sameServer ? m_bytes : OLD_BYTES);
            QVERIFY(!QFile::exists(target() + ".part"));
        }
        // This server's setup.bin is fetched only when the redirect stays here.
        QCOMPARE(m_server.requests(PATH).size(), sameServer ? 1 : 0);
        QVERIFY(other.requests().isEmpty());
        other.stop();
    }

    // stop() removes the partial file only: the file that was there before,
    // or the one a finished download left, stays.
    void runnableStopKeepsTheFile_data()
    {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("while the answer stalls") << true;
        QTest::newRow("after the end") << false;
    }

    // In "while the answer stalls", the server holds its answer for 120 s, and stop() comes once
    // the request arrived and the .part exists. In "after the end", stop() comes after the run
    // finished.
    void runnableStopKeepsTheFile()
    {
        QFETCH(bool, whileRunning);
        if (whileRunning) {
            SimBehavior stall;
            stall.stallBeforeMs = 120000;
            m_server.repository().setBehavior(PATH, stall);
        }
        DownloaderRunnable runnable;
        runnable.setAutoDelete(false);
        runnable.setUrl(url());
        runnable.setCredentials(USER, PASSWORD);
        runnable.setOutputFile(target());
        QSignalSpy finished(&runnable, qOverload<QNetworkReply::NetworkError, QString, QString>(
                                           &DownloaderRunnable::finished));
        QThreadPool pool;
        pool.start(&runnable);
        if (whileRunning) {
            QVERIFY(QTest::qWaitFor([&] { return !m_server.requests(PATH).isEmpty(); }, 30000));
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(target() + ".part"); }, 30000));
            runnable.stop();
        }
        // finished may already have fired before wait() begins, hence the second check.
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        pool.waitForDone();
        // A stop after completion must not remove the finished target.
        if (!whileRunning)
            runnable.stop();
        QString text;
        // A stop mid-run gives OperationCanceledError and the old file; after the end it gives
        // NoError and the new bytes. No .part remains either way.
        QCOMPARE(runnable.getResult(text),
                 whileRunning ? QNetworkReply::OperationCanceledError : QNetworkReply::NoError);
        QCOMPARE(readTestFile(target()), whileRunning ? OLD_BYTES : m_bytes);
        QVERIFY(!QFile::exists(target() + ".part"));
    }

    void overwriteNeedsAYes_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("result");
        QTest::newRow("no way to ask") << false << false << int(Downloader::Failed);
        QTest::newRow("no") << true << false << int(Downloader::Failed);
        QTest::newRow("yes") << true << true << int(Downloader::Done);
    }

    // The prompt records each file it is asked about and returns the row's answer; without prompt,
    // none is installed.
    void overwriteNeedsAYes()
    {
        QFETCH(bool, prompt);
        QFETCH(bool, answer);
        QFETCH(int, result);
        QStringList asked;
        if (prompt)
            Downloader::setUserPrompts([&](const QString& file) { asked << file; return answer; }, {});
        Downloader downloader;
        // Unlike aDownloadReplacesTheFile, the second flag is set here, so the existing target is
        // replaced only after a yes; with no prompt the download fails.
        QCOMPARE(downloader.download(url(), target(), true, true, 600000), result);
        QCOMPARE(readTestFile(target()), result == int(Downloader::Done) ? m_bytes : OLD_BYTES);
        QCOMPARE(asked, prompt ? QStringList{target()} : QStringList());
        // A refusal is decided before any request: the server saw setup.bin only when the answer
        // was yes.
        QCOMPARE(m_server.requests(PATH).isEmpty(), result != int(Downloader::Done));
        m_server.clearRequests();
    }

    // The 1000-byte small.bin must give one to three debug lines. The last reads 100 % with sizes
    // "1000.0 Bytes" and ends with the file-name tag.
    void progressIsLoggedInSteps()
    {
        LogCapture log;
        Downloader downloader;
        QSignalSpy progress(&downloader, &Downloader::downloadProgress);
        const QString small = m_dir.filePath(QStringLiteral("small.bin"));
        QCOMPARE(downloader.download(m_server.url(QStringLiteral("/artifactory/tools/small.bin")).toString(),
                                     small, false, false, 600000),
                 int(Downloader::Done));
        const QStringList lines = log.texts(DEBUG).filter(QStringLiteral("Download progress"));
        QVERIFY(!progress.isEmpty());
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.size() <= 3);
        QVERIFY2(lines.last().startsWith(QStringLiteral("Download progress 100 % (1000.0 Bytes / 1000.0 Bytes)")),
                 qPrintable(lines.last()));
        QVERIFY(lines.last().endsWith(QStringLiteral("(file:small.bin)")));
    }

    // A total of 0 or under 1 KiB gives 50, 50 KiB gives 10, and 101 KiB gives 5. small.bin, at
    // 1000 bytes, falls in the first case, which fits the at most three progress lines expected
    // above.
    void steps_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("step");
        QTest::newRow("no total") << qint64(0) << 50;
        QTest::newRow("below 1 KiB") << qint64(1023) << 50;
        QTest::newRow("small") << qint64(50 * 1024) << 10;
        QTest::newRow("large") << qint64(101 * 1024) << 5;
    }

    void steps()
    {
        QFETCH(qint64, total);
        QFETCH(int, step);
        QCOMPARE(Downloader::progressStep(total), step);
    }

    // One decimal per unit of 1024, and true appends "/s": 2048 gives "2.0 KB/s", 512 gives "512.0
    // Bytes", 3 * 1048576 gives "3.0 MB".
    void sizeTexts()
    {
        QCOMPARE(Downloader::sizeText(2048, true), QStringLiteral("2.0 KB/s"));
        QCOMPARE(Downloader::sizeText(512, false), QStringLiteral("512.0 Bytes"));
        QCOMPARE(Downloader::sizeText(3 * 1048576, false), QStringLiteral("3.0 MB"));
    }

    void joinUrl_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("joined");
        QTest::newRow("relative") << "../d.zip" << "http://h.invalid:8080/a/d.zip";
        QTest::newRow("absolute path") << "/x.zip" << "http://h.invalid:8080/x.zip";
        QTest::newRow("own scheme") << "https://o.invalid/y.zip" << "https://o.invalid/y.zip";
    }

    void joinUrl()
    {
        QFETCH(QString, target);
        QFETCH(QString, joined);
        QCOMPARE(Downloader::joinUrl(QUrl("http://h.invalid:8080/a/b/c.xml"), QUrl(target)), joined);
    }

    // The Host header names the port unless it is the scheme's default
    // (HTTP/1.1), also once the request goes to an address.
    void runnableHostHeader_data()
    {
        // Each row pairs a URL with its expected Host header; empty means none is set, as for a
        // URL that names an address. Only the scheme's own default port is dropped, so 80 on https
        // stays.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("address: none") << "http://127.0.0.1:1/x" << QByteArray();
        QTest::newRow("other port") << "http://repo.invalid:1/x" << QByteArray("repo.invalid:1");
        QTest::newRow("no port") << "http://repo.invalid/x" << QByteArray("repo.invalid");
        QTest::newRow("http's port") << "http://repo.invalid:80/x" << QByteArray("repo.invalid");
        QTest::newRow("https's port") << "https://repo.invalid:443/x" << QByteArray("repo.invalid");
        QTest::newRow("http's port on https") << "https://repo.invalid:80/x" << QByteArray("repo.invalid:80");
        // "::1:8081" would be no host and port: an IPv6 address is bracketed.
        QTest::newRow("IPv6 address, other port") << "http://[::1]:8081/x" << QByteArray("[::1]:8081");
        QTest::newRow("IPv6 address, no port") << "http://[::1]/x" << QByteArray("[::1]");
    }

    void runnableHostHeader()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, host);
        DownloaderRunnable runnable;
        runnable.setUrl(url);
        QCOMPARE(runnable.request().hasRawHeader("Host"), !host.isEmpty());
        QCOMPARE(runnable.request().rawHeader("Host"), host);
        runnable.replaceHostByAddress(QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(runnable.request().url().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(runnable.request().rawHeader("Host"), host);
    }

    // With no output file set, the body is kept in replyData, and the server must have received
    // alice's Authorization header.
    void runnableKeepsTheBodyInMemory()
    {
        DownloaderRunnable runnable;
        runnable.setAutoDelete(false);
        runnable.setUrl(m_server.url(QStringLiteral("/artifactory/tools/small.bin")).toString());
        runnable.setCredentials(QStringLiteral("alice"), QStringLiteral("pw"));
        QSignalSpy finished(&runnable, qOverload<QNetworkReply::NetworkError, QString, QString>(
                                           &DownloaderRunnable::finished));
        QThreadPool pool;
        pool.start(&runnable);
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        pool.waitForDone();
        QString text;
        QCOMPARE(runnable.getResult(text), QNetworkReply::NoError);
        QCOMPARE(runnable.replyData(), QByteArray(1000, 's'));
        const QList<SimRequest> requests = m_server.requests(QStringLiteral("/artifactory/tools/small.bin"));
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().header("Authorization"), AUTHORIZATION);
    }
};

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
