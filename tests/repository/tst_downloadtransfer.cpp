// Downloads against the fake Artifactory server on 127.0.0.1: real HTTP and
// real TLS, items run on pool threads as their manager runs them.

#include "AppSettings.h"
#include "ArtifactorySim.h"
#include "BasicAuthorization.h"
#include "Constants.h"
#include "DebugCapture.h"
#include "DownloadItem.h"
#include "DownloadLimits.h"
#include "DownloadTestKit.h"
#include "FileModesObeyed.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "RepositorySsl.h"
#include "SimCertificates.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// REPO_FILE is the file's path as the repository stores it. FILE_PATH is the same file as the item
// asks for it over HTTP, under "/artifactory/". Behaviors are set on FILE_PATH, so both must name
// one file.
const QString REPO_FILE = QStringLiteral("builds/r1/image.bin");
const QString FILE_PATH = QStringLiteral("/artifactory/builds/r1/image.bin");

// Whether the program obeys files' modes (main gives up what root passes
// over them with).
bool fileModesObeyed = false;

// Byte i is 'a' + (i * 7) % 26, so the bytes run 'a', 'h', 'o', … and repeat every 26. Any size
// gives the same prefix, so m_bytes.left(5000) equals fileBytes(5000).
QByteArray fileBytes(int size)
{
    QByteArray bytes;
    // One allocation even for the 16 MiB file of progressAtEachStep.
    bytes.reserve(size);
    for (int i = 0; i < size; ++i)
        bytes.append(char('a' + (i * 7) % 26));
    return bytes;
}

// Lower-case hex digest of the whole buffer, the form getMd5() and getSha1() are compared against.
QString hex(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

} // namespace

// One server, manager and temporary folder serve every test function. initTestCase sets them up
// once. init puts back, before each function and each data row, whatever a test may have changed.
class TestDownloadTransfer : public QObject
{
    Q_OBJECT

private:
    // Every destination lies under this folder, which goes away with the test object.
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    // Made after the application name is set. The User-Agent that requestHeaders expects begins
    // with that name.
    std::unique_ptr<DownloadManager> m_manager;
    ItemRunner m_runner;
    LogCapture m_log;
    // Made after the server starts and dropped before it stops.
    std::unique_ptr<DebugCapture> m_debug; // where the item writes its authentication lines
    // 200000 bytes, that is 195.3125 KiB. This is the "195.31 KB" in the progress line checked by
    // fileArrivesWhole.
    const QByteArray m_bytes = fileBytes(200000);

    // Defaults to cache/image.bin. Every item from fileItem writes there, so all those items share
    // one destination and one partial file.
    QString destination(const QString& name = QStringLiteral("cache/image.bin")) const
    {
        return m_dir.filePath(name);
    }
    // Where the bytes go until the file passed.
    QString partial() const { return destination() + QStringLiteral(".part"); }

    // The file URL names the host "localhost"; the request goes to 127.0.0.1.
    QUrl sourceUrl(const ArtifactorySim& server, const QString& path = FILE_PATH) const
    {
        // The URL's host is "localhost" while the port is the sim server's own. This is why the
        // Host header carries a port.
        return server.url(QStringLiteral("localhost"), path);
    }

    // Builds a File item for this server's URL, with the default destination and AlwaysDownload.
    // Empty user and password mean the request carries no credentials.
    std::unique_ptr<DownloadItem> fileItem(const ArtifactorySim& server,
                                           const QString& path = FILE_PATH,
                                           const QString& user = QString(),
                                           const QString& password = QString())
    {
        // Shared by every call across all tests, so each item made here gets an id one above the
        // last.
        static DownloadManager::DownloadId nextId = 1;
        return std::make_unique<DownloadItem>(m_manager.get(), DownloadItem::File,
                                              QHostAddress(QHostAddress::LocalHost),
                                              sourceUrl(server, path), destination(), user,
                                              password, nextId++, AlwaysDownload);
    }

    // The file's first piece comes, then the transfer waits for the test;
    // once only, or for every request.
    void holdBackAfterFirstPiece(bool once)
    {
        // The server sends 1000 bytes and then waits 600000 ms, ten minutes, far longer than any
        // wait in these tests. The partial file then stays at exactly 1000 bytes until the test
        // aborts the item.
        SimBehavior behavior;
        behavior.chunkBytes = 1000;
        behavior.stallBetweenMs = 600000;
        // With times = 1 only the first request is held. A later request gets the answer set by
        // the next setBehavior, or the normal one.
        if (once)
            behavior.times = 1;
        m_server.repository().setBehavior(FILE_PATH, behavior);
    }

    // Runs the item to its end; its final status.
    DownloadManager::DownloadStatus runToEnd(DownloadItem* item, ItemEvents& events)
    {
        // Starts the item on the runner, as its manager would, then waits for its finished signal.
        m_runner.start(item);
        // When waitFinished reports false, -1 is returned in place of a status, so the caller's
        // comparison fails instead of reading an empty list.
        if (!events.waitFinished())
            return DownloadManager::DownloadStatus(-1);
        // The first finished status. Tests that care check separately that only one came.
        return events.finished.first();
    }

private slots:
    void initTestCase()
    {
        // A failure here ends the whole run, since every destination needs this folder.
        QVERIFY(m_dir.isValid());
        QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
        m_manager = std::make_unique<DownloadManager>();
        m_manager->setObjectName(QStringLiteral("D"));
        // Added before the server starts, so the first request already finds it.
        m_server.repository().addFile(REPO_FILE, m_bytes);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // About transfers, not logins: the server lets anonymous requests read.
        m_server.repository().setAnonymousAccess(true);
        m_debug = std::make_unique<DebugCapture>();
    }

    void init()
    {
        // The users whose credentials the requests carry.
        m_server.repository().addUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("AP-issued-pw"));
        // The name has a non-ASCII letter and the password a colon. Both must survive Basic
        // encoding in requestHeaders. Both users are added again before every test, after
        // authenticationRetriedThroughTheSignal adds another password for the first user.
        m_server.repository().addUser(QString::fromUtf8("jürgen"), QStringLiteral("p:w"), QStringLiteral("AP-j"));
        // A stall, error status or checksum mode set by one test would otherwise hold for the next
        // one on FILE_PATH.
        m_server.repository().clearBehaviors();
        // Tests count requests from zero.
        m_server.clearRequests();
        m_log.clear();
        // The "check off" row of checksums turns the check off.
        AppSettings::ArtifactoryCheckIntegrity = true;
        // noDataWithinTheLimit sets 1000.
        DOWNLOAD_TIMEOUT_DIVISOR = 1;
        // Each test starts with neither the destination nor its partial file, nor anything an
        // earlier test made under cache.
        QDir(destination(QStringLiteral("cache"))).removeRecursively();
    }

    void cleanupTestCase()
    {
        // The debug capture goes first, while the server still runs.
        m_debug.reset();
        m_server.stop();
    }

    void requestHeaders_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("authorization");
        // Only a user makes the header. A password alone is not sent.
        QTest::newRow("no user") << QString() << QString() << QByteArray();
        QTest::newRow("password without user") << QString() << "secret" << QByteArray();
        QTest::newRow("user") << QString::fromUtf8("jürgen") << "p:w"
                              << basicAuthorization(QString::fromUtf8("jürgen"), "p:w");
    }

    void requestHeaders()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, authorization);
        // Anonymous access is on, so every row succeeds whether or not it carries credentials.
        auto item = fileItem(m_server, FILE_PATH, user, password);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);

        const QList<SimRequest> requests = m_server.requests(FILE_PATH);
        // Exactly one request: no preliminary probe and no retry, even with credentials.
        QCOMPARE(requests.size(), 1);
        const SimRequest& request = requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        // A single Host header, not one added twice.
        QCOMPARE(request.headerCount("Host"), 1);
        // The server's port is not the scheme's: the Host header names it.
        QCOMPARE(request.header("Host"), "localhost:" + QByteArray::number(m_server.port()));
        QCOMPARE(request.header("User-Agent"), QByteArray("Brannox 4.4.4-0"));
        // One connection per request, closed after the answer.
        QCOMPARE(request.header("Connection"), QByteArray("close"));
        QCOMPARE(request.header("X-Result-Detail"), QByteArray("info, properties"));
        // header() of a missing header equals an empty array. The hasHeader check tells an absent
        // header from an empty one.
        QCOMPARE(request.hasHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("Authorization"), authorization);
        // This server speaks plain HTTP. The tls test covers the encrypted case.
        QVERIFY(!request.tls);
    }

    // Listeners hear of the progress at each 5 % of the file, whatever the
    // speed: a transfer faster than the 500 ms reports passes no step
    // unreported (kadrel logs its lines from these reports).
    void progressAtEachStep()
    {
        const QString path = QStringLiteral("builds/r1/big.bin");
        // 16777216 bytes. A 5 % step is 838860.8 bytes, and the check below lets at most size / 10
        // = 1677721 pass between two reports, so no two steps are skipped.
        const quint64 size = 16 * 1024 * 1024;
        m_server.repository().addFile(path, fileBytes(int(size)));
        auto item = fileItem(m_server, QStringLiteral("/artifactory/") + path);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        // Removed here so the repository again holds only the shared file. A failed QCOMPARE above
        // returns first and leaves it in place.
        m_server.repository().removeFile(path);
        quint64 last = 0;
        for (const auto& [done, total] : std::as_const(events.progress)) {
            // Reports before the answer's head have no total yet.
            if (total == 0)
                continue; // before the answer's head
            QCOMPARE(total, size);
            // done never goes back, and no gap between two reports exceeds a tenth of the file.
            QVERIFY2(done >= last && done - last <= size / 10,
                     qPrintable(QStringLiteral("%1 after %2").arg(done).arg(last)));
            last = done;
        }
        // The last report names the whole file.
        QCOMPARE(last, size);
    }

    // The server builds the addresses of its answers from the Host header:
    // they name the port the request went to.
    void answersNameThePortAsked()
    {
        // The storage API answers with JSON about the file, and the item saves that JSON as the
        // destination.
        auto item = fileItem(m_server, QStringLiteral("/artifactory/api/storage/") + REPO_FILE);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        QFile info(destination());
        QVERIFY(info.open(QIODevice::ReadOnly));
        // Text that is not JSON yields an empty object, and then the comparison below fails on an
        // empty downloadUri.
        const QJsonObject answer = QJsonDocument::fromJson(info.readAll()).object();
        QCOMPARE(answer.value(QStringLiteral("downloadUri")).toString(),
                 sourceUrl(m_server, FILE_PATH).toString());
    }

    void fileArrivesWhole()
    {
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        QFile file(destination());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds exactly the sent bytes, and the hashes the item reports are those of
        // these bytes.
        QCOMPARE(file.readAll(), m_bytes);
        QCOMPARE(item->getMd5(), hex(m_bytes, QCryptographicHash::Md5));
        QCOMPARE(item->getSha1(), hex(m_bytes, QCryptographicHash::Sha1));
        quint64 done = 0;
        quint64 total = 0;
        item->getProgress(&done, &total);
        QCOMPARE(done, quint64(m_bytes.size()));
        QCOMPARE(total, quint64(m_bytes.size()));
        QCOMPARE(events.started, 1);
        QCOMPARE(events.finished.size(), 1);
        // Each status change announced once, queued, in order.
        QVERIFY(ItemEvents::waitFor([&] { return events.changes.size() >= 3; }));
        QCOMPARE(events.changes.at(1), qMakePair(503, 502));
        QCOMPARE(events.changes.at(2), qMakePair(504, 503));
        QVERIFY(m_log.has(INFO, "Downloading " + sourceUrl(m_server).toString() + " in " + destination()));
        QVERIFY(m_log.hasStart(DEBUG, "Downloading image.bin (localhost) ["));
        // 200000 / 1024 rounds to 195.31, shown for both done and total.
        QVERIFY(m_log.hasStart(DEBUG, "Downloading image.bin (localhost) [100% 195.31 KB/195.31 KB]"));
        QVERIFY(m_log.has(TRACE, "Status changed of " + item->objectName() + " to 504"));
    }

    void checksums_data()
    {
        QTest::addColumn<int>("sha1");
        QTest::addColumn<int>("md5");
        QTest::addColumn<bool>("integrity");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The columns are int, so each ChecksumMode is stored as a number and cast back in
        // checksums.
        const int ok = int(ChecksumMode::Correct);
        const int wrong = int(ChecksumMode::Wrong);
        const int absent = int(ChecksumMode::Absent);
        const int upper = int(ChecksumMode::UpperCase);
        // Each row gives the server's SHA-1 mode, its MD5 mode, whether the check is on, and the
        // expected status and message. Upper-case hex must pass like lower-case. A checksum that
        // is absent is not checked. "check off" succeeds with both checksums wrong.
        QTest::newRow("both match") << ok << ok << true << 504
                                    << "Success (Integrity checked with Sha-1 and MD5)";
        QTest::newRow("upper case") << upper << upper << true << 504
                                    << "Success (Integrity checked with Sha-1 and MD5)";
        QTest::newRow("none") << absent << absent << true << 504
                              << "Success (No integrity check available)";
        QTest::newRow("md5 only") << absent << ok << true << 504
                                  << "Success (Integrity checked with MD5)";
        QTest::newRow("sha1 wrong") << wrong << ok << true << 405
                                    << "Integrity check failed with Sha-1 (Integrity tested with Sha-1 and MD5)";
        QTest::newRow("both wrong") << wrong << wrong << true << 405
                                    << "Integrity check failed with Sha-1 and MD5 (Integrity tested with Sha-1 and MD5)";
        QTest::newRow("md5 only wrong") << absent << wrong << true << 405
                                        << "Integrity check failed with MD5 (Integrity tested with MD5)";
        QTest::newRow("check off") << wrong << wrong << false << 504
                                   << "Success (Integrity check disabled)";
    }

    void checksums()
    {
        QFETCH(int, sha1);
        QFETCH(int, md5);
        QFETCH(bool, integrity);
        QFETCH(int, status);
        QFETCH(QString, message);
        SimBehavior behavior;
        behavior.sha1 = ChecksumMode(sha1);
        behavior.md5 = ChecksumMode(md5);
        m_server.repository().setBehavior(FILE_PATH, behavior);
        AppSettings::ArtifactoryCheckIntegrity = integrity;

        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        // The status runToEnd returns and the one the item keeps must agree.
        QCOMPARE(int(runToEnd(item.get(), events)), status);
        QCOMPARE(int(item->getStatus()), status);
        QCOMPARE(item->getStatusMessage(), message);
        // Only a file that passed stays, and nothing beside it.
        QCOMPARE(QFile::exists(destination()), status == 504);
        // The partial file never stays, whether the file passed or failed.
        QVERIFY(!QFile::exists(partial()));
    }

    void serverErrors_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("messageEnd");
        // The server's own message where it says more than the status.
        QTest::newRow("404") << 404 << int(QNetworkReply::ContentNotFoundError) << "Not Found (File not found.)";
        QTest::newRow("403") << 403 << int(QNetworkReply::ContentAccessDenied) << "Forbidden";
        QTest::newRow("500") << 500 << int(QNetworkReply::UnknownContentError) << "(HTTP 500)";
        QTest::newRow("501") << 501 << int(QNetworkReply::UnknownContentError) << "(HTTP 501)";
        QTest::newRow("502") << 502 << int(QNetworkReply::UnknownContentError) << "(HTTP 502)";
        QTest::newRow("503") << 503 << int(QNetworkReply::UnknownContentError) << "(HTTP 503)";
    }

    // The error page is never kept as the file; server errors never read as
    // one of the download statuses.
    void serverErrors()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(QString, messageEnd);
        SimBehavior behavior;
        behavior.status = httpStatus;
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        QCOMPARE(int(runToEnd(item.get(), events)), status);
        // Only the ending is fixed. VERIFY2 prints the whole message when it differs.
        QVERIFY2(item->getStatusMessage().endsWith(messageEnd), qPrintable(item->getStatusMessage()));
        QVERIFY(item->hasFailed());
        QVERIFY(!QFile::exists(destination()));
        QVERIFY(!QFile::exists(partial()));
        // No MD5 is reported for an error body.
        QVERIFY(item->getMd5().isEmpty());
    }

    void errorBodyReachesADevice()
    {
        QBuffer buffer;
        // The device form of the item writes into the buffer. none.bin is not in the repository,
        // so the server answers 404.
        DownloadItem item(m_manager.get(), QHostAddress(QHostAddress::LocalHost),
                          sourceUrl(m_server, QStringLiteral("/artifactory/builds/none.bin")),
                          &buffer, QString(), QString(), 90);
        ItemEvents events(&item);
        QCOMPARE(int(runToEnd(&item, events)), int(QNetworkReply::ContentNotFoundError));
        // Unlike a file destination, a device receives the error body as the server sent it.
        QCOMPARE(buffer.data(), QByteArray(R"({"errors":[{"status":404,"message":"File not found."}]})"));
        // The item closes the device it opened.
        QVERIFY(!buffer.isOpen());
    }

    void redirectToSameServerIsFollowed()
    {
        SimBehavior behavior;
        behavior.status = 302;
        // A relative Location on the same server leads to the real file.
        behavior.location = FILE_PATH.toUtf8();
        const QString moved = QStringLiteral("/artifactory/builds/moved.bin");
        m_server.repository().setBehavior(moved, behavior);
        // Credentials go along. The followed request must still reach this server.
        auto item = fileItem(m_server, moved, QStringLiteral("alice"), QStringLiteral("pw"));
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        const QList<SimRequest> followed = m_server.requests(FILE_PATH);
        // The followed address is asked once, with this server's host and port.
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed.first().header("Host"), "localhost:" + QByteArray::number(m_server.port()));
    }

    void redirectToAnotherServerIsRefused_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<int>("status"); // 0: any failure
        // "another port" points at a second server and must fail with InsecureRedirectError. "no
        // location" gives a 302 without a Location and may fail any way. "not modified" answers
        // 304 to a plain GET and must fail with ProtocolFailure.
        QTest::newRow("another port") << 302 << true << int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("no location") << 302 << false << 0;
        QTest::newRow("not modified") << 304 << false << int(QNetworkReply::ProtocolFailure);
    }

    // Credentials never follow a redirect elsewhere, and the redirect answer
    // is never the file.
    void redirectToAnotherServerIsRefused()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, absolute);
        QFETCH(int, status);
        // The other server holds the same file, so following the redirect would succeed there.
        // Only its zero request count shows that nothing went to it.
        ArtifactorySim other;
        other.repository().addFile(REPO_FILE, m_bytes);
        QVERIFY(other.start());
        SimBehavior behavior;
        behavior.status = httpStatus;
        if (absolute)
            behavior.location = other.url(FILE_PATH).toEncoded();
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server, FILE_PATH, QStringLiteral("alice"), QStringLiteral("pw"));
        ItemEvents events(item.get());
        const DownloadManager::DownloadStatus ended = runToEnd(item.get(), events);
        QVERIFY2(item->hasFailed(), qPrintable(item->getStatusMessage()));
        // The "no location" row has status 0 and checks only that the item failed.
        if (status != 0)
            QCOMPARE(int(ended), status);
        QVERIFY(!QFile::exists(destination()));
        // No request at all reached the other server, so the credentials never left for it.
        QCOMPARE(other.requests().size(), 0);
    }

    void noDataWithinTheLimit_data()
    {
        QTest::addColumn<quint64>("startTimeout");
        QTest::addColumn<quint64>("packetTimeout");
        QTest::addColumn<bool>("stallBefore");
        QTest::addColumn<QString>("message");
        // The first row stalls before any byte and the second after 1000 bytes. 120000 shows as "2
        // minutes". 90000 is 1.5 minutes and shows as "1 minutes", because the figure drops the
        // fraction.
        QTest::newRow("no first byte") << quint64(120000) << quint64(0) << true
                                       << "No data retrieved in 2 minutes";
        QTest::newRow("stalls midway") << quint64(0) << quint64(90000) << false
                                       << "No data retrieved in 1 minutes";
    }

    void noDataWithinTheLimit()
    {
        QFETCH(quint64, startTimeout);
        QFETCH(quint64, packetTimeout);
        QFETCH(bool, stallBefore);
        QFETCH(QString, message);
        // Limits in minutes, ended in milliseconds.
        DOWNLOAD_TIMEOUT_DIVISOR = 1000;
        SimBehavior behavior;
        if (stallBefore) {
            // Ten minutes of silence before the first byte.
            behavior.stallBeforeMs = 600000;
        } else {
            behavior.chunkBytes = 1000;
            behavior.stallBetweenMs = 600000;
        }
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server);
        // A zero for the limit a row does not test, so only the other limit can end the transfer.
        item->setTimeouts(startTimeout, packetTimeout);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::NoDataTimeout);
        QCOMPARE(item->getStatusMessage(), message);
        // A timed-out transfer leaves no destination.
        QVERIFY(!QFile::exists(destination()));
    }

    // Without limits a slow transfer is never cut, and listeners follow it.
    void slowTransferWithoutLimits()
    {
        SimBehavior behavior;
        // Ten chunks of 20000 bytes, 30 ms apart, make about 300 ms of pauses. No timeouts are set
        // on the item.
        behavior.chunkBytes = 20000;
        behavior.stallBetweenMs = 30;
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        QFile file(destination());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_bytes);
        // Progress is delivered queued and may still be on its way when finished has arrived.
        QVERIFY(ItemEvents::waitFor([&] { return !events.progress.isEmpty(); }));
        QCOMPARE(events.progress.last(), qMakePair(quint64(m_bytes.size()), quint64(m_bytes.size())));
    }

    void abortWhileRunning()
    {
        // Every request is held, so nothing but the abort can end this transfer.
        holdBackAfterFirstPiece(false);
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        m_runner.start(item.get());
        // The first bytes are on disk (each write is flushed), beside the
        // destination, which holds nothing yet.
        QVERIFY(ItemEvents::waitFor([&] { return QFileInfo(partial()).size() > 0; }));
        QVERIFY(!QFile::exists(destination()));
        // Called from the test's thread while the run waits on the pool thread.
        item->abort();
        QVERIFY(events.waitFinished());
        // One finished signal, with Canceled and no other status.
        QCOMPARE(events.finished, QList<DownloadManager::DownloadStatus>{DownloadManager::Canceled});
        QCOMPARE(item->getStatusMessage(), QStringLiteral("Download aborted"));
        QVERIFY(!QFile::exists(destination()));
        // Aborting removes the partial file as well.
        QVERIFY(!QFile::exists(partial()));
        // A finished item ignores a further abort.
        item->abort();
        QCOMPARE(item->getStatus(), DownloadManager::Canceled);
    }

    // Without checksums to catch it, a cut body still never counts as the file.
    void serverClosesMidBody()
    {
        SimBehavior behavior;
        // 100000 bytes, half the file. With both checksums absent, only the cut connection can
        // show that the body is short.
        behavior.closeAfterBytes = m_bytes.size() / 2;
        behavior.sha1 = ChecksumMode::Absent;
        behavior.md5 = ChecksumMode::Absent;
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        QCOMPARE(int(runToEnd(item.get(), events)), int(QNetworkReply::RemoteHostClosedError));
        QVERIFY(!QFile::exists(destination()));
    }

    // The destination holds the file of before until a new one has come
    // whole and passed its checks: a failed or stalled transfer never
    // leaves a part of a file under its name.
    void fileOfBeforeStaysUntilTheNewOnePassed_data()
    {
        // 0 gives the normal answer, 1 cuts the body at half, 2 sends a wrong SHA-1 while init
        // keeps the check on.
        QTest::addColumn<int>("failure"); // 0: none, 1: connection closed mid-body, 2: wrong checksum
        QTest::newRow("passed") << 0;
        QTest::newRow("connection closed mid-body") << 1;
        QTest::newRow("wrong checksum") << 2;
    }

    void fileOfBeforeStaysUntilTheNewOnePassed()
    {
        QFETCH(int, failure);
        // init removed cache, and the file of before needs its folder.
        QVERIFY(QDir().mkpath(destination(QStringLiteral("cache"))));
        writeTestFile(destination(), "the file of before");
        // Only the stalled item's request is held. The second item's request gets the answer
        // chosen below.
        holdBackAfterFirstPiece(true);
        auto stalled = fileItem(m_server);
        ItemEvents stalledEvents(stalled.get());
        m_runner.start(stalled.get());
        QVERIFY(ItemEvents::waitFor([&] { return QFileInfo(partial()).size() > 0; }));
        // While the stalled item writes its partial file, the old file keeps its content.
        QCOMPARE(readTestFile(destination()), QByteArray("the file of before"));
        stalled->abort();
        QVERIFY(stalledEvents.waitFinished());
        // An aborted transfer leaves the old file as it was.
        QCOMPARE(readTestFile(destination()), QByteArray("the file of before"));

        SimBehavior answer;
        if (failure == 1)
            answer.closeAfterBytes = m_bytes.size() / 2;
        else if (failure == 2)
            answer.sha1 = ChecksumMode::Wrong;
        m_server.repository().setBehavior(FILE_PATH, answer);
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        const DownloadManager::DownloadStatus status = runToEnd(item.get(), events);
        QCOMPARE(status == DownloadManager::Succeeded, failure == 0);
        // The old content is replaced only when the new file passed.
        QCOMPARE(readTestFile(destination()), failure == 0 ? m_bytes : QByteArray("the file of before"));
        QVERIFY(!QFile::exists(partial()));
    }

    // What a killed run left beside the destination is started over, never
    // kept.
    void leftoverOfAKilledRunIsStartedOver()
    {
        QVERIFY(QDir().mkpath(destination(QStringLiteral("cache"))));
        // The leftover has the file's true first 5000 bytes, then 200000 'x' bytes, so it is
        // longer than the file. Resuming after the prefix or keeping the tail would both fail the
        // comparison below.
        writeTestFile(partial(), m_bytes.left(5000) + QByteArray(m_bytes.size(), 'x'));
        auto item = fileItem(m_server);
        ItemEvents events(item.get());
        QCOMPARE(runToEnd(item.get(), events), DownloadManager::Succeeded);
        QCOMPARE(readTestFile(destination()), m_bytes);
        QVERIFY(!QFile::exists(partial()));
    }

    // Two downloads of one file (two programs sharing the download folder)
    // never mix their bytes: the second is refused before it asks anything.
    void secondWriterOfTheSameFileIsRefused()
    {
        // The first item stays with 1000 bytes in the partial file until it is aborted.
        holdBackAfterFirstPiece(true);
        auto first = fileItem(m_server);
        ItemEvents firstEvents(first.get());
        m_runner.start(first.get());
        QVERIFY(ItemEvents::waitFor([&] { return QFileInfo(partial()).size() > 0; }));
        auto second = fileItem(m_server);
        ItemEvents secondEvents(second.get());
        // The second item has the same destination and therefore the same partial file.
        QCOMPARE(runToEnd(second.get(), secondEvents), DownloadManager::OutputError);
        QCOMPARE(second->getStatusMessage(), partial() + QStringLiteral(" is being written by another download"));
        // The one request is the first item's, so the second was refused before it connected.
        QCOMPARE(m_server.requests(FILE_PATH).size(), 1);
        // Still exactly the 1000 bytes of the first item, so the second wrote nothing.
        QCOMPARE(QFileInfo(partial()).size(), qint64(1000));
        first->abort();
        QVERIFY(firstEvents.waitFinished());
        QVERIFY(!QFile::exists(partial()));
    }

    void authenticationRetriedThroughTheSignal_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("answered") << true;
        QTest::newRow("not answered") << false;
    }

    void authenticationRetriedThroughTheSignal()
    {
        QFETCH(bool, answer);
        // The third argument is the password the handler below supplies. The password the user
        // typed contains "s3cret", the string searched for at the end.
        m_server.repository().addUser(QStringLiteral("alice"), QStringLiteral("s3cret-typed"),
                                      QStringLiteral("AP-issued-s3cret"));
        SimBehavior behavior;
        // This path refuses anonymous reads, so the first request, made without credentials, is
        // refused.
        behavior.requireAuth = true;
        m_server.repository().setBehavior(FILE_PATH, behavior);
        auto item = fileItem(m_server);
        int asked = 0;
        DownloadItem* asking = nullptr;
        // Answered on the run's thread, before the emission returns.
        connect(
            item.get(), &DownloadItem::authentificationFailed, item.get(),
            [&](DownloadItemPtr failed, QString* user, QString* password, bool* failure) {
                ++asked;
                asking = failed.data();
                // Leaving the strings and the failure flag untouched makes the item give up after
                // the one refused request.
                if (!answer)
                    return;
                *user = QStringLiteral("alice");
                *password = QStringLiteral("AP-issued-s3cret");
                *failure = false;
            },
            Qt::DirectConnection);
        // Only this run's debug lines are searched.
        m_debug->clear();
        ItemEvents events(item.get());
        const DownloadManager::DownloadStatus status = runToEnd(item.get(), events);
        QCOMPARE(asked, 1);
        QCOMPARE(asking, item.get());
        const QList<SimRequest> requests = m_server.requests(FILE_PATH);
        // The first request carries no credentials. Only the answered retry carries them.
        QCOMPARE(requests.first().hasHeader("Authorization"), false);
        if (answer) {
            QCOMPARE(status, DownloadManager::Succeeded);
            // The user given in the answer becomes the item's user.
            QCOMPARE(item->getUser(), QStringLiteral("alice"));
            QCOMPARE(requests.size(), 2);
            QCOMPARE(requests.last().header("Authorization"),
                     basicAuthorization("alice", "AP-issued-s3cret"));
            QVERIFY(QFile::exists(destination()));
        } else {
            QCOMPARE(int(status), int(QNetworkReply::AuthenticationRequiredError));
            QCOMPARE(requests.size(), 1);
            QVERIFY(!QFile::exists(destination()));
        }
        // No password in any log line or debug line.
        const QStringList lines = m_log.all() + m_debug->lines();
        QVERIFY(!lines.join('\n').contains(QStringLiteral("s3cret")));
    }

    // The folder that cannot be made is named with the system's reason.
    void unwritableDestination_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // empty: any message
        // cache/plain is a regular file, so no folder can be made under it. cache/folder exists as
        // a folder, so a file cannot take its name. The read-only cache refuses the new builds/100
        // folders.
        QTest::newRow("folder under a file") << "cache/plain/image.bin"
                                             << "Fail to create folder " + destination("cache/plain")
                + ": Not a directory";
        QTest::newRow("destination is a folder") << "cache/folder" << QString();
        QTest::newRow("a read-only cache") << "cache/read-only/builds/100/image.bin"
                                           << "Fail to create folder " + destination("cache/read-only/builds/100")
                + ": Permission denied";
    }

    void unwritableDestination()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Fails instead of skipping. When modes are not obeyed, the read-only row cannot fail as
        // expected.
        QVERIFY(fileModesObeyed);
        QVERIFY(QDir().mkpath(destination(QStringLiteral("cache/folder"))));
        writeTestFile(destination(QStringLiteral("cache/plain")), "a file");
        const QString readOnly = destination(QStringLiteral("cache/read-only"));
        QVERIFY(QDir().mkpath(readOnly));
        // Owner may read and enter but not create, so making builds inside it is refused.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        // Restores write permission on every way out, so init and QTemporaryDir can remove the
        // folder.
        const auto writable = qScopeGuard([&] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        DownloadItem item(m_manager.get(), DownloadItem::File, QHostAddress(QHostAddress::LocalHost),
                          sourceUrl(m_server), destination(name), QString(), QString(), 91,
                          AlwaysDownload);
        ItemEvents events(&item);
        QCOMPARE(runToEnd(&item, events), DownloadManager::OutputError);
        QVERIFY(!item.getStatusMessage().isEmpty());
        if (!message.isEmpty())
            QCOMPARE(item.getStatusMessage(), message);
        // Refused before starting: no started signal and no request.
        QCOMPARE(events.started, 0);
        QVERIFY(m_server.requests().isEmpty());
        // The failed run leaves the existing folder and file as they were.
        QVERIFY(QFileInfo(destination(QStringLiteral("cache/folder"))).isDir());
        QVERIFY(QFileInfo(destination(QStringLiteral("cache/plain"))).isFile());
    }

    // Bytes the output refuses end the transfer with the system's reason:
    // a device that takes none, a file that the disk cuts short.
    void writeErrorEndsTheTransfer_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("reason");
        // /dev/full refuses every write with ENOSPC. The file row instead hits the size limit set
        // in writeErrorEndsTheTransfer.
        QTest::newRow("a device that takes no byte") << true << "No space left on device";
        QTest::newRow("a file past the disk's limit") << false << QString::fromLatin1(FileSizeLimit::REASON);
    }

    void writeErrorEndsTheTransfer()
    {
        QFETCH(bool, device);
        QFETCH(QString, reason);
        if (device && !QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("/dev/full is not writable here");
        // Opened only by the device row. For the file row it stays closed, and its name is not
        // used.
        QFile full(QStringLiteral("/dev/full"));
        std::unique_ptr<DownloadItem> item;
        if (device)
            item = std::make_unique<DownloadItem>(m_manager.get(), QHostAddress(QHostAddress::LocalHost),
                                                  sourceUrl(m_server), &full, QString(), QString(), 92);
        else
            item = fileItem(m_server);
        ItemEvents events(item.get());
        DownloadManager::DownloadStatus status;
        {
            // 100001 bytes, just over half the file, so the write that crosses it fails partway
            // through. The limit holds only inside these braces, and the later checks and tests
            // run without it.
            const FileSizeLimit limit(m_bytes.size() / 2 + 1);
            QVERIFY(limit.isValid());
            status = runToEnd(item.get(), events);
        }
        QCOMPARE(status, DownloadManager::OutputError);
        // The message names the file that refused the bytes: the device, or the partial file.
        const QString written = device ? full.fileName() : partial();
        QCOMPARE(item->getStatusMessage(), QStringLiteral("Fail to write %1: %2").arg(written, reason));
        // The item closes the device after the error.
        QVERIFY(!full.isOpen());
        if (!device)
            QVERIFY(!QFile::exists(destination()) && !QFile::exists(partial()));
    }

    void outputAlreadyOpenIsRefused()
    {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // The buffer is already open, so the item refuses it.
        DownloadItem item(m_manager.get(), QHostAddress(QHostAddress::LocalHost),
                          sourceUrl(m_server), &buffer, QString(), QString(), 93);
        ItemEvents events(&item);
        QCOMPARE(runToEnd(&item, events), DownloadManager::OutputError);
        QCOMPARE(item.getStatusMessage(), QStringLiteral("File already open"));
        // The item neither closes the buffer nor sends a request.
        QVERIFY(buffer.isOpen());
        QVERIFY(m_server.requests().isEmpty());
    }

    // A run only starts a pending item.
    void runIgnoresAnItemThatIsNotPending()
    {
        // Made here and never handed to the manager, so it is not pending. run() called directly
        // sends nothing and leaves the status as it was.
        auto item = fileItem(m_server);
        item->run();
        QCOMPARE(item->getStatus(), DownloadManager::NotStarted);
        QVERIFY(m_server.requests().isEmpty());
    }

    void flashFileGoesThroughPostProcessing()
    {
        // A flash.xml that names no file completes once read.
        const QString path = QStringLiteral("/artifactory/builds/r1/empty/flash.xml");
        // A flashfile element with no entries, so the post-processing has no child downloads to
        // start.
        m_server.repository().addFile(QStringLiteral("builds/r1/empty/flash.xml"),
                                      "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"/>\n");
        DownloadItem item(m_manager.get(), DownloadItem::FlashFile,
                          QHostAddress(QHostAddress::LocalHost), sourceUrl(m_server, path),
                          destination(QStringLiteral("cache/flash.xml")), QString(), QString(), 94,
                          AlwaysDownload);
        ItemEvents events(&item);
        bool childrenDone = false;
        // Queued, so the flag is set on the test's thread. waitFor then sees it.
        connect(&item, &DownloadItem::childDownloadsFinished, &item, [&] { childrenDone = true; },
                Qt::QueuedConnection);
        QCOMPARE(runToEnd(&item, events), DownloadManager::Succeeded);
        // The children's signal and the fourth and fifth status changes may come after finished.
        QVERIFY(ItemEvents::waitFor([&] { return childrenDone && events.changes.size() >= 5; }));
        QCOMPARE(events.finished.size(), 1);
        // After the change of fileArrivesWhole the status moves to 505 and then back to 504.
        QCOMPARE(events.changes.at(3), qMakePair(505, 504));
        QCOMPARE(events.changes.at(4), qMakePair(504, 505));
        QVERIFY(QFile::exists(destination(QStringLiteral("cache/flash.xml"))));
    }

    void tls_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorLine");
        // The first column picks a certificate and key pair from SimCertificates, and trustCa says
        // whether its authority is configured. "trusted" must succeed. The other rows must fail
        // with status 6, each logging its own SSL error line.
        QTest::newRow("trusted") << "localhost" << true << 504 << QString();
        QTest::newRow("authority unknown") << "localhost" << false << 6
                                           << "SSL error: Unable to get local issuer certificate";
        QTest::newRow("self-signed") << "untrusted" << true << 6
                                     << "SSL error: Self signed certificate";
        QTest::newRow("other host") << "otherhost" << true << 6
                                    << "SSL error: Host name mismatch";
    }

    void tls()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, trustCa);
        QFETCH(int, status);
        QFETCH(QString, errorLine);
        const QString folder = m_dir.filePath(QStringLiteral("certs"));
        const SimCertificates certificates(folder);
        // The certificates are made once under m_dir/certs. Later rows find the CA file and reuse
        // them.
        if (!QFile::exists(certificates.caCertificate())) {
            QVERIFY(QDir().mkpath(folder));
            QString error;
            QVERIFY2(SimCertificates::make(folder, &error), qPrintable(error));
        }
        // A separate TLS server. It needs its own file and its own anonymous access.
        ArtifactorySim secure;
        secure.repository().addFile(REPO_FILE, m_bytes);
        QVERIFY(secure.setTlsFiles(certificates.certificate(certificate), certificates.key(certificate)));
        secure.repository().setAnonymousAccess(true);
        QVERIFY(secure.start());
        // Set before RepositorySsl::configuration() is taken for the item below, so this row's
        // trust is the one used.
        AppSettings::setArtifactoryCaFiles(trustCa ? QStringList{certificates.caCertificate()} : QStringList());

        auto item = fileItem(secure);
        item->setSslConfiguration(RepositorySsl::configuration());
        ItemEvents events(item.get());
        QCOMPARE(int(runToEnd(item.get(), events)), status);
        QCOMPARE(QFile::exists(destination()), status == 504);
        if (status == 504) {
            QCOMPARE(secure.requests().size(), 1);
            QVERIFY(secure.requests().first().tls);
            // Over TLS the Host header still names localhost and this server's port.
            QCOMPARE(secure.requests().first().header("Host"), "localhost:" + QByteArray::number(secure.port()));
        } else {
            // A failed handshake reaches no request on the server.
            QVERIFY(secure.requests().isEmpty());
            QVERIFY2(m_log.has(ERROR, errorLine), qPrintable(m_log.dump()));
        }
        // The next row and later tests start with no CA files. A failed check above returns first
        // and skips this reset.
        AppSettings::setArtifactoryCaFiles({});
    }
};

int main(int argc, char** argv)
{
    // Runs before the application object and before the test object whose members start servers.
    // Its result is read only by unwritableDestination.
    fileModesObeyed = obeyFileModes();
    QCoreApplication app(argc, argv);
    // Constructing the test makes the temporary folder, the server object, the runner and the log
    // capture, after the application exists.
    TestDownloadTransfer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_downloadtransfer.moc"
