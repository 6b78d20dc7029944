// The fake Artifactory server itself: its routes, error bodies, logins and
// the program form. Requests log in as alice unless a test says otherwise
// (anonymous access is off, as on most servers). What the real server
// answers is pinned by tst_artifactorycontract.

#include "ArtifactorySim.h"
#include "BasicAuthorization.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The modification time of a file or folder.
bool setTimeOnDisk(const QString& path, const QDateTime& time)
{
    // Only whole seconds reach the disk because the nanosecond field is zero and toSecsSinceEpoch
    // drops any milliseconds, so 09:49:04.700 would be stored as 09:49:04.
    const timespec at{time_t(time.toSecsSinceEpoch()), 0};
    // utimensat takes the access time first and the modification time second, so both are set to
    // the same moment; AT_FDCWD resolves a relative path against the current folder, and flag 0
    // follows a symbolic link to its target.
    const timespec times[2]{at, at};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// What get() hands back: status stays 0 and body stays empty when the reply does not finish within
// the wait.
struct Answer
{
    int status = 0;
    QByteArray body;
    // The reply is kept, and deleted with the Answer, so a test can still read raw headers such as
    // the checksums or Location after get() has returned.
    std::unique_ptr<QNetworkReply> reply;
};

} // namespace

class TestArtifactorySim : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test function, so each test that changes a
    // switch on it sets the switch back before it ends.
    ArtifactorySim m_server;
    QNetworkAccessManager m_access;

    // Empty authorization: none is sent.
    Answer get(const QUrl& url, const QByteArray& authorization = basicAuthorization("alice", "typed"),
               const QByteArray& detail = QByteArray())
    {
        // Sends the request and blocks on the reply, so every test reads a finished answer in
        // sequence.
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!detail.isEmpty())
            request.setRawHeader("X-Result-Detail", detail);
        // Manual redirects make a scripted 302 come back as it is, with its Location header,
        // instead of being followed to the target file.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        Answer answer;
        answer.reply.reset(m_access.get(request));
        QSignalSpy finished(answer.reply.get(), &QNetworkReply::finished);
        // A reply that has already finished would never emit finished again, so the spy waits only
        // when it has not; after 30 s without an answer the empty Answer is returned.
        if (!answer.reply->isFinished() && !finished.wait(30000))
            return answer;
        // A reply without an HTTP status, such as a broken connection, gives an invalid attribute
        // and so a status of 0.
        answer.status = answer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Read for error statuses too, since the error tests compare the server's JSON error body
        // byte for byte.
        answer.body = answer.reply->readAll();
        return answer;
    }

    // A body that is not a JSON object gives an empty object, so a lookup on a missing key gives
    // an undefined value rather than a crash.
    QJsonObject json(const Answer& answer)
    {
        return QJsonDocument::fromJson(answer.body).object();
    }

private slots:
    void initTestCase()
    {
        // Two files in builds/r1, which is why the folder listing in storageChecksums counts two
        // children.
        m_server.repository().addFile(QStringLiteral("builds/r1/flash.zip"), "zip bytes");
        m_server.repository().addFile(QStringLiteral("builds/r1/info.json"), "{}");
        // alice can log in with the typed password or with the issued one, APissued.
        m_server.repository().addUser(QStringLiteral("alice"), QStringLiteral("typed"),
                                      QStringLiteral("APissued"));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void init()
    {
        // Runs before each test function: scripted answers, lockouts and the request log are
        // reset, so a test that counts requests, like fileWithChecksums, starts from zero.
        m_server.repository().clearBehaviors();
        m_server.repository().unlockUsers();
        m_server.clearRequests();
    }

    void fileWithChecksums()
    {
        const Answer answer = get(m_server.url("/artifactory/builds/r1/flash.zip"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray("zip bytes"));
        // Each checksum header carries the lowercase hex digest of the exact body bytes.
        QCOMPARE(answer.reply->rawHeader("X-Checksum-Sha1"),
                 QCryptographicHash::hash("zip bytes", QCryptographicHash::Sha1).toHex());
        QCOMPARE(answer.reply->rawHeader("X-Checksum-Md5"),
                 QCryptographicHash::hash("zip bytes", QCryptographicHash::Md5).toHex());
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().first().target, QByteArray("/artifactory/builds/r1/flash.zip"));
    }

    void errorsCarryTheServerBody_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Behaviour 0 scripts nothing, so the 404 and its body come from the path itself not being
        // in the repository.
        QTest::newRow("unknown file") << "/artifactory/builds/none.zip" << 0 << 404
                                      << QByteArray(R"({"errors":[{"status":404,"message":"File not found."}]})");
        QTest::newRow("scripted 500") << "/artifactory/builds/r1/flash.zip" << 500 << 500
                                      << QByteArray(R"({"errors":[{"status":500,"message":"Internal Server Error"}]})");
        QTest::newRow("scripted 503") << "/artifactory/builds/r1/flash.zip" << 503 << 503
                                      << QByteArray(R"({"errors":[{"status":503,"message":"Service Unavailable"}]})");
    }

    void errorsCarryTheServerBody()
    {
        QFETCH(QString, path);
        QFETCH(int, behaviour);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // A zero behaviour leaves the path unscripted.
        if (behaviour) {
            SimBehavior scripted;
            scripted.status = behaviour;
            m_server.repository().setBehavior(path, scripted);
        }
        const Answer answer = get(m_server.url(path));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
    }

    void behaviourForSomeRequestsOnly()
    {
        SimBehavior scripted;
        scripted.status = 503;
        // times = 1 lets the scripted 503 answer one request; the next request for the same path
        // gets the stored file and a 200.
        scripted.times = 1;
        m_server.repository().setBehavior("/artifactory/builds/r1/flash.zip", scripted);
        QCOMPARE(get(m_server.url("/artifactory/builds/r1/flash.zip")).status, 503);
        QCOMPARE(get(m_server.url("/artifactory/builds/r1/flash.zip")).status, 200);
    }

    // A request refused at login leaves the scripted answer, and its count,
    // to the request that logs in; a scripted 401 is the server's refusal.
    void scriptedStatusReachesOnlyALoggedInRequest_data()
    {
        QTest::addColumn<int>("scripted");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("503") << 503 << QByteArray(R"({"errors":[{"status":503,"message":"Service Unavailable"}]})");
        QTest::newRow("401") << 401
                             << QByteArray("{\n  \"errors\" : [ {\n    \"status\" : 401,\n"
                                           "    \"message\" : \"Bad Credentials\"\n  } ]\n}");
    }

    void scriptedStatusReachesOnlyALoggedInRequest()
    {
        QFETCH(int, scripted);
        QFETCH(QByteArray, body);
        const QUrl url = m_server.url("/artifactory/builds/r1/flash.zip");
        SimBehavior behaviour;
        behaviour.status = scripted;
        behaviour.times = 1;
        m_server.repository().setBehavior(url.path(), behaviour);
        // No Authorization header while anonymous access is off: refused at login with 401, and
        // the scripted answer with its count of one is not used up.
        const Answer refused = get(url, QByteArray());
        QCOMPARE(refused.status, 401);
        QVERIFY(refused.body.contains("Authentication is required"));
        // The first logged-in request gets the scripted status and body.
        const Answer answer = get(url);
        QCOMPARE(answer.status, scripted);
        QCOMPARE(answer.body, body);
        // A scripted 401 carries the same challenge header as a real login refusal.
        if (scripted == 401)
            QCOMPARE(answer.reply->rawHeader("WWW-Authenticate"), QByteArray("Basic realm=\"Artifactory Realm\""));
        // The count of one was spent by the logged-in request, so the file is served again.
        QCOMPARE(get(url).status, 200);
    }

    void redirect()
    {
        SimBehavior scripted;
        scripted.status = 302;
        scripted.location = "/artifactory/builds/r1/flash.zip";
        m_server.repository().setBehavior("/artifactory/builds/latest.zip", scripted);
        const Answer answer = get(m_server.url("/artifactory/builds/latest.zip"));
        QCOMPARE(answer.status, 302);
        QCOMPARE(answer.reply->rawHeader("Location"), scripted.location);
    }

    void issuedPassword()
    {
        // The endpoint answers with the issued password whether alice logs in with her typed
        // password or with the issued one; a wrong password or an unknown user gives 401.
        const QUrl url = m_server.url("/artifactory/api/security/encryptedPassword");
        const Answer anonymous = get(url, QByteArray());
        QCOMPARE(anonymous.status, 401);
        QCOMPARE(anonymous.reply->rawHeader("WWW-Authenticate"),
                 QByteArray("Basic realm=\"Artifactory Realm\""));
        const Answer typed = get(url, basicAuthorization("alice", "typed"));
        QCOMPARE(typed.status, 200);
        QCOMPARE(typed.body, QByteArray("APissued"));
        QCOMPARE(get(url, basicAuthorization("alice", "APissued")).body, QByteArray("APissued"));
        QCOMPARE(get(url, basicAuthorization("alice", "wrong")).status, 401);
        QCOMPARE(get(url, basicAuthorization("bob", "typed")).status, 401);

        // With encryption off the same valid login gives 409; it is switched back on because the
        // server is shared.
        m_server.repository().setPasswordEncryption(false);
        QCOMPARE(get(url, basicAuthorization("alice", "typed")).status, 409);
        m_server.repository().setPasswordEncryption(true);
    }

    void repeatedBadLoginsLockTheUserOut()
    {
        const QUrl url = m_server.url("/artifactory/api/security/encryptedPassword");
        // After three refused logins the user is locked: even the right password then gets 403
        // with a JSON error of status 403, until unlockUsers is called.
        m_server.repository().setLockoutLimit(3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(get(url, basicAuthorization("alice", "wrong")).status, 401);
        const Answer locked = get(url, basicAuthorization("alice", "typed"));
        QCOMPARE(locked.status, 403);
        QCOMPARE(json(locked)["errors"].toArray().first().toObject()["status"].toInt(), 403);
        m_server.repository().unlockUsers();
        QCOMPARE(get(url, basicAuthorization("alice", "typed")).status, 200);
        // The server is shared, so the limit is left at 5 rather than 3 for the tests that follow.
        m_server.repository().setLockoutLimit(5);
    }

    void requiredAuthentication()
    {
        SimBehavior scripted;
        // requireAuth marks this one path as needing credentials even while anonymous access is
        // on.
        scripted.requireAuth = true;
        m_server.repository().setBehavior("/artifactory/builds/r1/flash.zip", scripted);
        const QUrl url = m_server.url("/artifactory/builds/r1/flash.zip");
        m_server.repository().setAnonymousAccess(true);
        QCOMPARE(get(url, QByteArray()).status, 401);
        // Anonymous reads reach every other path.
        QCOMPARE(get(m_server.url("/artifactory/builds/r1/info.json"), QByteArray()).status, 200);
        // Anonymous access is turned off again for the shared server; the issued password is
        // accepted as a login here as well.
        m_server.repository().setAnonymousAccess(false);
        QCOMPARE(get(url, basicAuthorization("alice", "APissued")).status, 200);
    }

    void storageChecksums()
    {
        // Storage info for a file gives its path inside the repository, the repository name taken
        // from the first segment, the plain download URL and its checksums.
        const QString path = QStringLiteral("/artifactory/api/storage/builds/r1/flash.zip");
        QJsonObject info = json(get(m_server.url(path)));
        QCOMPARE(info["checksums"].toObject()["sha1"].toString(),
                 QString(QCryptographicHash::hash("zip bytes", QCryptographicHash::Sha1).toHex()));
        QCOMPARE(info["checksums"].toObject()["md5"].toString(),
                 QString(QCryptographicHash::hash("zip bytes", QCryptographicHash::Md5).toHex()));
        QCOMPARE(info["path"].toString(), QStringLiteral("/r1/flash.zip"));
        QCOMPARE(info["repo"].toString(), QStringLiteral("builds"));
        QCOMPARE(info["downloadUri"].toString(),
                 m_server.url("/artifactory/builds/r1/flash.zip").toString());

        SimBehavior md5Only;
        md5Only.sha1 = ChecksumMode::Absent;
        // The behaviour is set on the storage path, not the file path; ChecksumMode::Absent
        // removes only the sha1 key while md5 stays.
        m_server.repository().setBehavior(path, md5Only);
        info = json(get(m_server.url(path)));
        QVERIFY(!info["checksums"].toObject().contains("sha1"));
        QVERIFY(info["checksums"].toObject().contains("md5"));

        QCOMPARE(get(m_server.url("/artifactory/api/storage/builds/none.zip")).status, 404);
        // A folder's storage info lists its children; builds/r1 holds flash.zip and info.json.
        const QJsonObject folder = json(get(m_server.url("/artifactory/api/storage/builds/r1")));
        QCOMPARE(folder["children"].toArray().size(), 2);
    }

    void propertySearch()
    {
        SimRepository& repository = m_server.repository();
        // Properties go on a file with a fixed creation time, on the folder builds/r1, and on
        // builds/r2/info.json with another branch value.
        repository.setProperties(QStringLiteral("builds/r1/info.json"),
                                 {{"build.branch", "main"}, {"build.number", "1"}},
                                 QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        repository.setProperties(QStringLiteral("builds/r1"), {{"build.branch", "main"}});
        repository.setProperties(QStringLiteral("builds/r2/info.json"), {{"build.branch", "dev"}});

        const QUrl url = m_server.url("/artifactory/api/search/prop?build.branch=main");
        // Branch main matches the folder and the file; the detail header "info, properties" adds
        // their info and properties to each result.
        const QJsonArray results = json(get(url, basicAuthorization("alice", "typed"), "info, properties"))["results"].toArray();
        QCOMPARE(results.size(), 2);
        const QJsonObject folder = results.at(0).toObject();
        const QJsonObject file = results.at(1).toObject();
        // Results come folder first and then file; the folder result has no downloadUri.
        QVERIFY(!folder.contains("downloadUri"));
        QCOMPARE(file["downloadUri"].toString(),
                 m_server.url("/artifactory/builds/r1/info.json").toString());
        // Each property value is a JSON array of strings, since a key may hold several values.
        QCOMPARE(file["properties"].toObject()["build.number"].toArray(), QJsonArray{"1"});
        // The creation time is written as UTC with milliseconds and a Z suffix.
        QCOMPARE(file["created"].toString(), QStringLiteral("2024-05-01T10:00:00.000Z"));

        // Without the detail header, addresses only; a value with "&" stays one term.
        const QJsonArray bare = json(get(m_server.url("/artifactory/api/search/prop?build.branch=dev")))["results"].toArray();
        QCOMPARE(bare.size(), 1);
        QVERIFY(!bare.first().toObject().contains("properties"));
        // %26 is an encoded "&", so the term searched for is build.branch = "main&x", which no
        // item has.
        QCOMPARE(json(get(m_server.url("/artifactory/api/search/prop?build.branch=main%26x")))["results"].toArray().size(), 0);
    }

    void remoteConfiguration()
    {
        // The configuration body is served as it is from the config path below.
        m_server.setRemoteConfig(R"({"repo_property":"build.repo"})");
        const Answer answer = get(m_server.url("/artifactory/pellam-absp-tl/config/bnx/bnx.json"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(json(answer)["repo_property"].toString(), QStringLiteral("build.repo"));
    }

    void stalledAnswerEndsWithTheServer()
    {
        // Receives the server thread's signal queued in this thread.
        QObject context;
        int received = 0;
        auto server = std::make_unique<ArtifactorySim>();
        server->repository().addFile(QStringLiteral("a/b.bin"), "bytes");
        // A behaviour reaches only a request that gets past the login.
        server->repository().setAnonymousAccess(true);
        SimBehavior stall;
        // A stall of ten minutes keeps the answer pending far longer than the 30 s wait below, so
        // only the server's destruction can end the reply.
        stall.stallBeforeMs = 600000;
        server->repository().setBehavior("/artifactory/a/b.bin", stall);
        QVERIFY(server->start());
        // With a queued connection the counter is increased in this thread's event loop, which
        // QTRY_COMPARE_WITH_TIMEOUT keeps running while it polls.
        connect(server.get(), &ArtifactorySim::requestReceived, &context, [&received] { ++received; },
                Qt::QueuedConnection);
        std::unique_ptr<QNetworkReply> reply(m_access.get(QNetworkRequest(server->url("/artifactory/a/b.bin"))));
        // Waits until the server holds the request, so the reset below happens while the answer is
        // stalled.
        QTRY_COMPARE_WITH_TIMEOUT(received, 1, 30000);
        // The spy is made before the reset, so a finished signal sent during the server's
        // destruction is not missed.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        server.reset();
        QVERIFY(finished.wait(30000));
        // The stalled answer must end with an error, not with the file.
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    // The program: files of a folder, users, a virtual repository and the
    // switches of logins, as options.
    void program_data()
    {
        QTest::addColumn<QStringList>("options");
        // Both statuses are checked against the program started with that row's options.
        QTest::addColumn<int>("anonymous");  // status of a request without credentials
        QTest::addColumn<int>("encrypted");  // status of the issued password's request
        // No options: anonymous reads are refused and the issued password is returned.
        QTest::newRow("as most servers") << QStringList() << 401 << 200;
        QTest::newRow("anonymous reads, no encryption")
            << QStringList{"--anonymous", "--no-password-encryption"} << 200 << 409;
    }

    void program()
    {
        QFETCH(QStringList, options);
        QFETCH(int, anonymous);
        QFETCH(int, encrypted);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("builds-local/r9"));
        writeTestFile(root.filePath("builds-local/r9/flash.xml"), "<flash/>");
        // Items are created at their time on disk: a build's folder and its
        // file made now with other times, as copies keep them.
        const QDateTime fileTime(QDate(2015, 5, 15), QTime(9, 49, 4), Qt::UTC);
        // The folder is given a time one day before its file, 2015-05-14T09:49:04, so the two
        // creation times can be told apart below.
        const QDateTime folderTime = fileTime.addDays(-1);
        QVERIFY(setTimeOnDisk(root.filePath("builds-local/r9/flash.xml"), fileTime));
        QVERIFY(setTimeOnDisk(root.filePath("builds-local/r9"), folderTime));
        QProcess process;
        // --user takes name:typed:issued; --virtual lets builds serve the contents of
        // builds-local; --property puts build.name=nightly on the folder builds-local/r9.
        process.start(ARTIFACTORY_SIM_PATH, QStringList{"--root", root.path(), "--user", "alice:typed:APx",
                                                        "--virtual", "builds=builds-local", "--property",
                                                        "builds-local/r9 build.name=nightly"}
                                                + options);
        QVERIFY(process.waitForStarted(30000));
        QByteArray banner;
        // Reads standard output until a full line has arrived, or until 30 s pass without any
        // output.
        while (!banner.contains('\n') && process.waitForReadyRead(30000))
            banner += process.readAllStandardOutput();
        QVERIFY2(banner.startsWith("artifactory-sim: listening on http://127.0.0.1:"), banner.constData());
        // The base URL runs from "http" to the end of the banner; trimmed removes the line break.
        const QUrl base(QString::fromUtf8(banner.mid(banner.indexOf("http")).trimmed()));
        // The same file is served through the virtual name and through the local repository.
        QCOMPARE(get(base.resolved(QUrl("builds/r9/flash.xml"))).body, QByteArray("<flash/>"));
        QCOMPARE(get(base.resolved(QUrl("builds-local/r9/flash.xml"))).body, QByteArray("<flash/>"));
        QCOMPARE(get(base.resolved(QUrl("builds/r9/flash.xml")), QByteArray()).status, anonymous);
        const Answer issued = get(base.resolved(QUrl("api/security/encryptedPassword")), basicAuthorization("alice", "typed"));
        QCOMPARE(issued.status, encrypted);
        if (encrypted == 200)
            QCOMPARE(issued.body, QByteArray("APx"));
        const QJsonObject info = json(get(base.resolved(QUrl("api/storage/builds-local/r9/flash.xml"))));
        // The file's storage info reports its time on disk as its creation time.
        QCOMPARE(info.value("created").toString(), QStringLiteral("2015-05-15T09:49:04.000Z"));
        const QJsonObject found =
            json(get(base.resolved(QUrl("api/search/prop?build.name=nightly")), basicAuthorization("alice", "typed"),
                     "info"));
        // The search matches the folder, which carries the property, so the result shows the
        // folder's earlier time.
        QCOMPARE(found.value("results").toArray().at(0).toObject().value("created").toString(),
                 QStringLiteral("2015-05-14T09:49:04.000Z"));
        // Stopped within the test so the server process does not outlive it.
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestArtifactorySim)
#include "tst_artifactorysim.moc"
