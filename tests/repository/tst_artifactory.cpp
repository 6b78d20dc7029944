// The repository client against the fake server, which wants a login as
// most servers do: authentication and the credentials file, the retry of
// refused downloads, the last error of a status, thread quantities, the
// remote configuration, server selection among loopback servers and the
// cache check (through the virtual repository in front of the local one).

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "BasicAuthorization.h"
#include "DebugCapture.h"
#include "DownloadLimits.h"
#include "HashManager.h"
#include "LogCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace {

// The one user registered on the fake server and used by every login.
const QString USER = QStringLiteral("alice");
// The password the user types. cleanup checks that it never appears in a log line.
const QString TYPED = QStringLiteral("TypedSecret42");
// The password the fake server hands out in exchange for the typed one, as registered in
// initTestCase.
const QString ISSUED = QStringLiteral("APissuedToken77");
// Named under the virtual repository pellam-absp, while the file itself is added under
// pellam-absp-local. It is therefore served through the virtual repository.
const QString FILE_PATH = QStringLiteral("/artifactory/pellam-absp/r1/a.bin");
// The storage request for the same file, which a cache check with integrity checking on sends.
const QString STORAGE_PATH = QStringLiteral("/artifactory/api/storage/pellam-absp/r1/a.bin");
// The same file under the key of the local repository (as search results
// name files): its storage is asked through the virtual repository.
const QString LOCAL_FILE_PATH = QStringLiteral("/artifactory/pellam-absp-local/r1/a.bin");
// Where the client fetches bnx.json. Tests set its answer with setRemoteConfig.
const QString CONFIG_PATH = QStringLiteral("/artifactory/pellam-absp-tl/config/bnx/bnx.json");
const QByteArray FILE_BYTES("cached file bytes");

// Returns only the permission bits, for example 0600 for owner read and write, or -1 when stat
// fails, such as for a missing file.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Returns empty for a missing or unreadable file, so a comparison with FILE_BYTES then fails.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. A failing QVERIFY returns from this helper only: the test is
// marked failed, but the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestArtifactory : public QObject
{
    Q_OBJECT

private:
    // One fake server for the whole run. init clears its behaviours, routes, recorded requests and
    // lockouts before each test.
    ArtifactorySim m_server;
    // The download folder. A cached copy of a remote file lies at this folder's path followed by
    // the remote path.
    QTemporaryDir m_downloads;
    // Created once in initTestCase and kept for the whole run. Tests use it to start hashing and
    // to check whether a digest is known.
    std::unique_ptr<HashManager> m_hashes;
    std::unique_ptr<QThread> m_thread;
    // Owned by the test and deleted in deleteClient, only after its thread has stopped.
    Artifactory* m_client = nullptr;
    // Made anew in init, before the client, so the lines the client logs from its creation onwards
    // are captured too.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<DebugCapture> m_debug;

    // The client on a thread of its own, as the application runs it.
    void createClient()
    {
        // The client is moved before its thread starts. The setters below are then called from the
        // test thread.
        m_thread = std::make_unique<QThread>();
        m_client = new Artifactory();
        m_client->moveToThread(m_thread.get());
        m_thread->start();
        // Every new client starts with the fake server, the user and the typed password. Tests
        // that need no typed password clear it afterwards.
        m_client->setDownloadServer(m_server.url().toString());
        m_client->setUserName(USER);
        m_client->setPlainPassword(TYPED);
    }

    // The thread is quit and joined before the client is deleted, so none of the client's events
    // run during deletion. A second call finds no thread and deletes a null pointer.
    void deleteClient()
    {
        if (m_thread) {
            m_thread->quit();
            m_thread->wait();
        }
        delete m_client;
        m_client = nullptr;
        m_thread.reset();
    }

    QString credentials() const { return AppSettings::artifactoryCredentialsFile(); }

    // The key of the fake server's issued password in the credentials file.
    QString serverKey() const { return PasswordManager::originKey(m_server.url()); }

    // The file a client of an earlier run left: the user and the password
    // the server issued then, under the server's origin (or the key an
    // older version wrote).
    void writeCredentials(const QString& issued, const QString& key = QString())
    {
        // The folder is made first so that QSettings can create the file. The values are written
        // when the settings object is destroyed, at the end of this function, so they are on disk
        // before the next createClient reads them.
        QDir().mkpath(AppSettings::flasherDir());
        QSettings file(credentials(), QSettings::IniFormat);
        file.setValue(QStringLiteral("USER"), USER);
        file.setValue(key.isEmpty() ? serverKey() : key, issued);
    }

    // Returns the destination on success, and otherwise the result's message. The message names no
    // readable file, so the content check that follows then fails.
    QString downloadedFile(const QString& name)
    {
        QString destination = m_downloads.filePath(name);
        const Artifactory::DownloadResult result =
            m_client->downloadFile(FILE_PATH, destination, AlwaysDownload, true, true, false);
        return result.status == DownloadManager::Succeeded ? destination : result.message;
    }
    // For example, the downloads folder followed by /artifactory/pellam-absp/r1/a.bin.
    QString cachedFile() const { return m_downloads.path() + FILE_PATH; }
    QString fileUrl() const { return m_server.url(FILE_PATH).toString(); }

private slots:
    // Runs once: the download folder is set, the fake server is started, the user is registered
    // and the file is published before any test.
    void initTestCase()
    {
        QVERIFY(m_downloads.isValid());
        AppSettings::setDownloadDir(m_downloads.path());
        QVERIFY(m_server.start());
        m_server.repository().addUser(USER, TYPED, ISSUED);
        m_server.repository().addFile(QStringLiteral("pellam-absp-local/r1/a.bin"), FILE_BYTES);
        // Places pellam-absp in front of pellam-absp-local, so that FILE_PATH and STORAGE_PATH
        // reach the local file.
        m_server.repository().addVirtualRepository(QStringLiteral("pellam-absp"),
                                                   {QStringLiteral("pellam-absp-local")});
        m_hashes = std::make_unique<HashManager>();
    }

    // Each test starts without credentials or cached copies, with integrity checking on, password
    // encryption on and no user locked out by an earlier test's wrong passwords.
    void init()
    {
        QFile::remove(credentials());
        QFile::remove(cachedFile());
        QFile::remove(m_downloads.path() + LOCAL_FILE_PATH);
        AppSettings::setArtifactoryCheckIntegrity(true);
        m_server.repository().clearBehaviors();
        m_server.repository().clearRoutes();
        m_server.repository().setPasswordEncryption(true);
        m_server.repository().unlockUsers();
        m_log = std::make_unique<LogCapture>();
        m_debug = std::make_unique<DebugCapture>();
        createClient();
        // Cleared last, so that the counts a test checks hold only that test's own requests.
        m_server.clearRequests();
    }

    void cleanup()
    {
        // The client is deleted first, so that its thread has stopped logging before the captured
        // lines are read.
        deleteClient();
        // No password of any kind ever reaches a log line.
        const QStringList lines = m_log->all() + m_debug->lines();
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(TYPED), qPrintable(line));
            QVERIFY2(!line.contains(ISSUED), qPrintable(line));
            // stale-token is the stored password the tests write themselves, and it must not be
            // logged either.
            QVERIFY2(!line.contains(QStringLiteral("stale-token")), qPrintable(line));
        }
        m_debug.reset();
        m_log.reset();
    }

    // Releases the hash manager after the last test.
    void cleanupTestCase() { m_hashes.reset(); }

    void issuedPasswordIsStoredUnderServerOrigin()
    {
        // With remember on, the typed password is exchanged for the issued one, in a single
        // request sent with a Basic login.
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, TYPED, true)),
                 int(DownloadManager::Succeeded));
        const QList<SimRequest> sent =
            m_server.requests(QStringLiteral("/artifactory/api/security/encryptedPassword"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().header("Authorization").startsWith("Basic "));
        // Plain http: the warning names the server.
        QVERIFY(m_log->contains(WARNING, m_server.url().authority()));

        // Answered from memory: the total request count stays at the one exchange.
        QCOMPARE(m_client->getHostPassword(m_server.url(), m_server.address()), ISSUED);
        QCOMPARE(m_server.requests().size(), 1); // a stored password needs no request
        // The credentials file is readable and writable by its owner only.
        QCOMPARE(modeOf(credentials()), 0600);
        QSettings file(credentials(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("USER")).toString(), USER);
        QCOMPARE(file.value(serverKey()).toString(), ISSUED);
        // The password is stored under the server's origin key, never under its bare address.
        QVERIFY(!file.contains(m_server.address().toString()));
        QVERIFY(!contentOf(credentials()).contains(TYPED.toUtf8()));

        // Read back by the next client.
        deleteClient();
        // A fresh client with no typed password still gets the issued password, read from the
        // file.
        createClient();
        m_client->setPlainPassword(QString());
        QCOMPARE(m_client->getDownloadServerPassword(), ISSUED);
    }

    void rememberCredentialsOffRemovesTheFile()
    {
        QVERIFY(m_client->checkPasswordAuthentication(USER, TYPED, false)
                == DownloadManager::Succeeded);
        QVERIFY(QFile::exists(credentials()));
        // After this, the next successful check removes the file instead of writing it.
        m_client->setRememberCredentials(false);
        QVERIFY(m_client->checkPasswordAuthentication(USER, TYPED, false)
                == DownloadManager::Succeeded);
        QVERIFY(!QFile::exists(credentials()));
        QCOMPARE(m_client->getDownloadServerPassword(), ISSUED); // still in memory
    }

    void refusedStoredPasswordIsForgotten()
    {
        deleteClient();
        writeCredentials(QStringLiteral("stale-token"));
        // The file starts readable by others (0604). The check below shows that creating a client
        // tightens it back to 0600.
        QFile::setPermissions(credentials(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        createClient();
        QCOMPARE(modeOf(credentials()), 0600);
        // With the typed password cleared, only the stored one can be sent.
        m_client->setPlainPassword(QString());
        QCOMPARE(int(m_client->checkStoredAuthentication()),
                 int(QNetworkReply::AuthenticationRequiredError));
        QCOMPARE(m_client->getLastError(), int(Artifactory::AuthenticationRequired));
        // The refused password is removed from the file.
        QVERIFY(!QSettings(credentials(), QSettings::IniFormat).contains(serverKey()));
    }

    // A file of an older version keeps the issued password under the
    // server's address alone: it stands for a server at the default port of
    // that address, never for one at another port (here the fake server),
    // and stays in the file for the server it stands for.
    void anOlderAddressEntryIsNotSentToAnotherPort()
    {
        deleteClient();
        // The issued password is stored under the fake server's bare address, as an older file
        // would have it.
        writeCredentials(ISSUED, m_server.address().toString());
        createClient();
        m_client->setPlainPassword(QString());
        QCOMPARE(int(m_client->checkStoredAuthentication()), int(QNetworkReply::AuthenticationRequiredError));
        // No request may carry the old entry's password, because the fake server listens on a port
        // other than the address's default.
        for (const SimRequest& request : m_server.requests())
            QVERIFY2(request.header("Authorization") != basicAuthorization(USER, ISSUED), request.target.constData());
        // The old entry is left untouched for the server it belongs to.
        QCOMPARE(QSettings(credentials(), QSettings::IniFormat).value(m_server.address().toString()).toString(),
                 ISSUED);
    }

    void emptyUserOrPasswordSendsNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Each row leaves one field empty. The message names which one.
        QTest::newRow("user") << QString() << TYPED << QStringLiteral("User name is empty");
        QTest::newRow("password") << USER << QString() << QStringLiteral("Password is empty");
    }

    void emptyUserOrPasswordSendsNothing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        // The check is refused locally: the server receives no request, and the error code and
        // message are set from the empty field.
        QCOMPARE(int(m_client->checkPasswordAuthentication(user, password, true)),
                 int(QNetworkReply::AuthenticationRequiredError));
        QCOMPARE(m_client->getLastError(), 61);
        QCOMPARE(m_client->getLastErrorMessage(), message);
        QVERIFY(m_server.requests().isEmpty());
    }

    void encryptionOffKeepsTheTypedPassword()
    {
        m_server.repository().setPasswordEncryption(false);
        // The server issues no password here, so there is nothing to store under the server's key.
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, TYPED, true)),
                 int(DownloadManager::Succeeded));
        QCOMPARE(m_client->getLastError(), 0);
        QVERIFY(!QSettings(credentials(), QSettings::IniFormat).contains(serverKey()));
    }

    // Without password encryption the server takes the typed password only:
    // after the check (which does not make it the typed password by itself,
    // as the console flow checks it) every download sends it.
    void encryptionOffDownloadsWithTheTypedPassword()
    {
        m_server.repository().setPasswordEncryption(false);
        // The typed password is cleared, so that it comes back only through the check below.
        m_client->setPlainPassword(QString());
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, TYPED, true)),
                 int(DownloadManager::Succeeded));
        const QString file = downloadedFile(QStringLiteral("typed.bin"));
        QCOMPARE(contentOf(file), FILE_BYTES);
        QCOMPARE(m_client->getLastError(), 0);
        const QList<SimRequest> sent = m_server.requests(FILE_PATH);
        QVERIFY(!sent.isEmpty());
        // The download's last request carries the typed password, because the server issues none.
        QCOMPARE(sent.last().header("Authorization"),
                 basicAuthorization(USER, TYPED));
        QVERIFY(!contentOf(credentials()).contains(TYPED.toUtf8()));
        // The server said once that it issues none: it is not asked again.
        QCOMPARE(m_server.requests(QStringLiteral("/artifactory/api/security/encryptedPassword")).size(), 1);
    }

    // The password a server issues is asked for where that server is: at
    // the root of its host or behind a path, named by its own address or by
    // the address of one of its requests (a search).
    void hostPasswordIsAskedWhereTheServerIs_data()
    {
        QTest::addColumn<QString>("context");
        // The server's context path, and the address getHostPassword is given for that server.
        QTest::addColumn<QString>("server");
        QTest::newRow("at the root") << QString() << "/";
        QTest::newRow("behind a path") << "/jfrog" << "/jfrog/";
        // For example, the exchange for this address goes to
        // /jfrog/artifactory/api/security/encryptedPassword.
        QTest::newRow("behind a path, by a search") << "/jfrog" << "/jfrog/artifactory/api/search/prop?build.name=x";
    }

    void hostPasswordIsAskedWhereTheServerIs()
    {
        QFETCH(QString, context);
        QFETCH(QString, server);
        m_server.repository().setContextPath(context);
        // Puts the server back at the root even if a comparison below fails and returns early.
        const auto atTheRoot = qScopeGuard([this] { m_server.repository().setContextPath(QString()); });
        // Exactly one request is made, the exchange, at the context path followed by the
        // encryptedPassword path.
        QCOMPARE(m_client->getHostPassword(m_server.url(server), m_server.address()), ISSUED);
        QCOMPARE(m_server.requests(context + QStringLiteral("/artifactory/api/security/encryptedPassword")).size(), 1);
        QCOMPARE(m_server.requests().size(), 1);
    }

    // A stored issued password that the server no longer takes is renewed
    // with the typed password, where the server is (also behind a path of a
    // reverse proxy), and the download goes on with the new one.
    void staleIssuedPasswordIsRenewedWithTheTypedOne_data()
    {
        QTest::addColumn<QString>("context");
        QTest::newRow("server at the root") << QString();
        QTest::newRow("server behind a path") << QStringLiteral("/jfrog");
    }

    void staleIssuedPasswordIsRenewedWithTheTypedOne()
    {
        QFETCH(QString, context);
        m_server.repository().setContextPath(context);
        const auto atTheRoot = qScopeGuard([this] { m_server.repository().setContextPath(QString()); });
        // The stale password is written between clients, so that the new client reads it at
        // creation.
        deleteClient();
        writeCredentials(QStringLiteral("stale-token"));
        createClient();
        // The server address now includes the context, for example ending in /jfrog/.
        m_client->setDownloadServer(m_server.url(context + QStringLiteral("/")).toString());
        const QString file = downloadedFile(QStringLiteral("renewed.bin"));
        QCOMPARE(contentOf(file), FILE_BYTES);
        QCOMPARE(m_client->getLastError(), 0);
        // The renewed issued password has replaced stale-token in the file.
        QCOMPARE(QSettings(credentials(), QSettings::IniFormat).value(serverKey()).toString(), ISSUED);
        QCOMPARE(m_server.requests(context + FILE_PATH).last().header("Authorization"),
                 basicAuthorization(USER, ISSUED));
        // A single renewal request, sent where the server is.
        QCOMPARE(m_server.requests(context + QStringLiteral("/artifactory/api/security/encryptedPassword")).size(), 1);
    }

    void typedPasswordGoesToKnownServersOnly()
    {
        // A second server on the default address, which the client was never told about.
        ArtifactorySim other;
        QVERIFY(other.start());
        other.repository().addUser(USER, TYPED, ISSUED);
        // Refused before anything is sent: the unknown server records no request, and the client's
        // last error becomes Refused.
        const auto status = m_client->requestEncryptedPassword(other.url().toString(), other.address(),
                                                               USER, TYPED, true);
        QCOMPARE(int(status), int(QNetworkReply::ContentAccessDenied));
        QVERIFY(other.requests().isEmpty());
        QCOMPARE(m_client->getLastError(), int(Artifactory::Refused));
    }

    void refusedDownloadGetsAtMostThreeRounds()
    {
        // A cached copy makes checkCache ask the storage API about the file.
        writeFile(cachedFile(), FILE_BYTES);
        SimBehavior locked;
        locked.requireAuth = true;
        // The storage request now needs a login. The high lockout limit keeps the wrong passwords
        // from locking the user out.
        m_server.repository().setBehavior(STORAGE_PATH, locked);
        m_server.repository().setLockoutLimit(1000);
        QAtomicInt asked = 0;
        // Runs in the thread that emits the signal, hence the atomic counter. Each round gives a
        // different wrong password: wrong-1, wrong-2 and so on.
        connect(m_client, &Artifactory::authentificationFailed, this,
                [&asked](DownloadItemPtr, QString* user, QString* password, bool* fail) {
                    ++asked;
                    *user = USER;
                    *password = QStringLiteral("wrong-%1").arg(int(asked));
                    *fail = false;
                },
                Qt::DirectConnection);
        // Without a typed password, the first storage request already fails its login.
        m_client->setPlainPassword(QString());
        QString local;
        // The cached copy is still reported InCache once the rounds run out.
        QCOMPARE(m_client->checkCache(fileUrl(), true, &local), CacheManager::InCache);
        QVERIFY(int(asked) >= 1);
        QVERIFY(int(asked) <= int(Artifactory::MAX_AUTHENTICATION_ROUNDS));
        // At most the first request plus one per authentication round.
        QVERIFY(m_server.requests(STORAGE_PATH).size() <= 1 + Artifactory::MAX_AUTHENTICATION_ROUNDS);
    }

    // A download's authentication rounds count from its start: retried with
    // the right password after it ran out of rounds, it gets them anew.
    void aRetriedDownloadGetsItsRoundsAnew()
    {
        // A file of its own: a synchronous download puts its file on the
        // hash manager's ignore list.
        const QString path = QStringLiteral("/artifactory/pellam-absp/r2/locked.bin");
        // The file is published under the local repository but asked for through the virtual one.
        m_server.repository().addFile(QStringLiteral("pellam-absp-local/r2/locked.bin"), FILE_BYTES);
        SimBehavior locked;
        locked.requireAuth = true;
        m_server.repository().setBehavior(path, locked);
        m_server.repository().setLockoutLimit(1000);
        // Atomics, because the handler runs in the download's thread while the test thread writes
        // and reads these.
        std::atomic<bool> right{false};
        std::atomic<int> asked{0};
        connect(m_client, &Artifactory::authentificationFailed, this,
                [&](DownloadItemPtr, QString* user, QString* password, bool* fail) {
                    *user = USER;
                    *password = right ? TYPED : QStringLiteral("wrong-%1").arg(++asked);
                    *fail = false;
                },
                Qt::DirectConnection);
        m_client->setPlainPassword(QString());
        QString destination;
        const Artifactory::DownloadResult refused =
            m_client->downloadFile(path, destination, AlwaysDownload, true, false, false);
        // Every round was refused, so the download ends with the authentication error after
        // exactly the maximum number of rounds.
        QCOMPARE(int(refused.status), int(QNetworkReply::AuthenticationRequiredError));
        QCOMPARE(asked.load(), int(Artifactory::MAX_AUTHENTICATION_ROUNDS));
        // The refused download stays known to the manager under its URL, so it can be retried by
        // id.
        const DownloadManager::DownloadId id =
            m_client->downloads()->getDownloadId(m_server.url(path));
        QVERIFY(id != 0);
        // Set before the retry, so the handler now answers with the typed password.
        right = true;
        QVERIFY(m_client->downloads()->retryDownload(id));
        const DownloadItemPtr job = m_client->downloads()->getDownload(id);
        // Polls the job for up to 30 seconds, processing events while it waits.
        QVERIFY(QTest::qWaitFor([&] { return job->isFinished(); }, 30000));
        QCOMPARE(job->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(contentOf(destination), FILE_BYTES);
        m_client->downloads()->releaseDownload(job);
    }

    // An answer the server refuses is asked for again and never sent with
    // the download: each refusal counts towards the server's lockout.
    void aRefusedAnswerIsAskedForAgainNotSent()
    {
        const QString path = QStringLiteral("/artifactory/pellam-absp/r3/locked.bin");
        m_server.repository().addFile(QStringLiteral("pellam-absp-local/r3/locked.bin"), FILE_BYTES);
        SimBehavior locked;
        locked.requireAuth = true;
        m_server.repository().setBehavior(path, locked);
        m_server.repository().setLockoutLimit(1000);
        std::atomic<int> asked{0};
        connect(m_client, &Artifactory::authentificationFailed, this,
                [&](DownloadItemPtr, QString* user, QString* password, bool* fail) {
                    // Rounds below the maximum give wrong passwords, and the last round gives the
                    // typed one. With a maximum of three, the rounds are wrong-1, wrong-2, then
                    // the typed password.
                    const int round = ++asked;
                    *user = USER;
                    *password = round < int(Artifactory::MAX_AUTHENTICATION_ROUNDS)
                                    ? QStringLiteral("wrong-%1").arg(round)
                                    : TYPED;
                    *fail = false;
                },
                Qt::DirectConnection);
        m_client->setPlainPassword(QString());
        QString destination;
        const Artifactory::DownloadResult result =
            m_client->downloadFile(path, destination, AlwaysDownload, true, true, false);
        QCOMPARE(result.status, DownloadManager::Succeeded);
        QCOMPARE(asked.load(), int(Artifactory::MAX_AUTHENTICATION_ROUNDS));
        QCOMPARE(contentOf(destination), FILE_BYTES);
        // Refused once, then sent with the login the server took.
        const QList<SimRequest> sent = m_server.requests(path);
        // The file received only two requests: the first, refused, and the final one with the
        // login the server took. The wrong answers never reached it.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().header("Authorization"), basicAuthorization(USER, TYPED));
    }

    // The DownloadThreadQuantity setting is the number of downloads that run
    // at once.
    void downloadThreadQuantityIsThePoolSize()
    {
        SimBehavior stall;
        // Each request is held open for two minutes, so a running download keeps its pool slot.
        stall.stallBeforeMs = 120000;
        const QStringList names{QStringLiteral("r1/a.bin"), QStringLiteral("r1/b.bin")};
        m_server.repository().addFile(QStringLiteral("pellam-absp-local/r1/b.bin"), FILE_BYTES);
        for (const QString& name : names)
            m_server.repository().setBehavior(QStringLiteral("/artifactory/pellam-absp/") + name, stall);
        // Counts the requests for either file that have reached the server.
        const auto requested = [this, &names] {
            int count = 0;
            for (const QString& name : names)
                count += int(m_server.requests(QStringLiteral("/artifactory/pellam-absp/") + name).size());
            return count;
        };
        AppSettings::setDownloadThreadQuantity(1);
        // Sets the quantity back to 1, not to its value before the test, even if a check fails.
        const auto restore = qScopeGuard([] { AppSettings::setDownloadThreadQuantity(1); });
        DownloadManager* downloads = m_client->downloads();
        QList<DownloadItemPtr> jobs;
        for (const QString& name : names) {
            jobs << downloads->downloadSimpleFile(
                m_server.url(QStringLiteral("/artifactory/pellam-absp/") + name), m_server.address(),
                QFile(m_downloads.filePath(name)), USER, TYPED, AlwaysDownload);
            QVERIFY(downloads->startDownload(jobs.last()));
        }
        QVERIFY(QTest::qWaitFor([&] { return requested() >= 1; }, 30000));
        // Exactly one request, because the single slot is held by the stalled download.
        QCOMPARE(requested(), 1);
        // The second download starts without waiting for the first to end, once the setting allows
        // two at once.
        AppSettings::setDownloadThreadQuantity(2);
        QVERIFY(QTest::qWaitFor([&] { return requested() == 2; }, 30000));
        for (const DownloadItemPtr& job : std::as_const(jobs))
            downloads->releaseDownload(job);
    }

    void lastErrorOfStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("integrity");
        QTest::addColumn<int>("code");
        // Pairs of a status and the last error the client is expected to set for it, with
        // integrity checking on.
        const QList<QPair<int, int>> table{
            {501, 0}, {504, 0}, {505, 0}, {402, 14}, {404, 17}, {204, 61}, {2, 62},
            {3, 62},  {7, 62},  {99, 62}, {101, 62}, {105, 62}, {199, 62}, {203, 63},
            {1, 64},  {6, 64},  {201, 64}, {202, 64}, {205, 64}, {299, 64}, {5, 65},
            {4, 66},  {506, 66}, {301, 68}, {302, 68}, {399, 68}, {401, 68}, {403, 72},
            {206, 60}, {499, 60}};
        // Each row is named after its status number.
        for (const auto& [status, code] : table)
            QTest::addRow("%d", status) << status << true << code;
        QTest::newRow("405 checked") << 405 << true << 71;
        // Status 405 depends on the setting. It still counts as a failure without integrity
        // checking, so it is logged even though the code stays 0.
        QTest::newRow("405 unchecked") << 405 << false << 0;
    }

    void lastErrorOfStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, integrity);
        QFETCH(int, code);
        AppSettings::setArtifactoryCheckIntegrity(integrity);
        // Returns whether the status counts as a failure, and sets the last error and its message.
        const bool failed = m_client->setLastError(DownloadManager::DownloadStatus(status),
                                                   QStringLiteral("why"), true);
        QCOMPARE(m_client->getLastError(), code);
        QCOMPARE(m_client->getLastErrorMessage(), QStringLiteral("why"));
        // Only 501 to 505 are not failures. For example, 504 returns false and logs nothing, while
        // 506 returns true.
        QCOMPARE(failed, status < 501 || status > 505);
        QCOMPARE(m_log->contains(ERROR, QStringLiteral("Artifactory NetworkError %1, why").arg(status)),
                 failed);
    }

    void threadQuantityRules()
    {
        // A quantity of 0 is raised to 1.
        m_client->setDownloadThreadQuantity(0);
        QVERIFY(m_log->has(DEBUG, QStringLiteral("Applying user download setting: 1 simultaneous download(s)")));
        m_client->setDownloadThreadQuantity(5);
        // A server limit of 2 below the user's 5 wins, and is logged at INFO.
        m_client->setServerDownloadLimit(2);
        QVERIFY(m_log->has(INFO, QStringLiteral("Applying server download restriction: 2 simultaneous download(s)")));
        // Lifting the server limit brings back the user's 5.
        m_client->setServerDownloadLimit(0);
        QVERIFY(m_log->has(DEBUG, QStringLiteral("Applying user download setting: 5 simultaneous download(s)")));
        // Cleared so that the check below can only match the line logged for the new quantity.
        m_log->clear();
        // The settings store passes every new quantity to the client.
        AppSettings::setDownloadThreadQuantity(3);
        QVERIFY(m_log->has(DEBUG, QStringLiteral("Applying user download setting: 3 simultaneous download(s)")));
    }

    void joinUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        // The base's trailing slash and the path's leading slash join into one.
        QTest::newRow("slashes") << "http://h:8081/" << "/artifactory/x" << "http://h:8081/artifactory/x";
        // Repeated slashes are collapsed in both parts.
        QTest::newRow("base path") << "http://h/a//" << "b//c" << "http://h/a/b/c";
        // The path's host is replaced by the base's host. Its path and query are kept.
        QTest::newRow("foreign host") << "http://h:1/" << "https://other/p/q?x=1"
                                      << "http://h:1/p/q?x=1";
        // An empty base keeps the path's own host, with its slashes collapsed.
        QTest::newRow("invalid base") << "" << "http://o//p" << "http://o/p";
        // A server behind a path: its own addresses hold that path once.
        QTest::newRow("server's address, behind a path") << "http://h:8081/jfrog/"
                                                         << "http://h:8081/jfrog/artifactory/r/b/x.zip"
                                                         << "http://h:8081/jfrog/artifactory/r/b/x.zip";
        // Joining to a base at the root drops the path's /jfrog before /artifactory.
        QTest::newRow("server's address, mirror at the root") << "http://m:8081/"
                                                              << "http://h/jfrog/artifactory/r/x.zip"
                                                              << "http://m:8081/artifactory/r/x.zip";
        // A foreign host's address gains the base's /jfrog context.
        QTest::newRow("server's address, at the root") << "http://h:8081/jfrog/" << "http://q/artifactory/r/x.zip"
                                                       << "http://h:8081/jfrog/artifactory/r/x.zip";
        QTest::newRow("path of the server's requests") << "http://h:8081/jfrog/" << "/artifactory/api/x"
                                                       << "http://h:8081/jfrog/artifactory/api/x";
    }

    void joinUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QCOMPARE(Artifactory::joinUrl(base, path), joined);
    }

    void remoteConfigurationWithEveryKey()
    {
        // Every key the configuration has, plus an unknown one that loading ignores.
        const QByteArray json = "{ \"flash_info_property\": \"flash.info\", \"repo_property\": \"build.repo\", \"owner_property\": \"build.owner\", \"branches\": [{\"name\": \"main\", \"query\": {\"a\": 1}}, {\"name\": \"dev\", \"query\": \"x\"}], \"buildtype\": [{\"name\": \"user\", \"k\": 1}], \"custom_properties\": [{\"name\": \"cp\", \"v\": 2}], \"results_table\": [{\"column_title\": \"Build\", \"property\": \"build.number\"}], \"virtual_repository\": [\"pellam-absp\", \"pellam-x\"], \"download_servers\": [{\"name\": \"d1\", \"url\": \"http://127.0.0.1:1/\", \"download-limit\": 70000}, {\"name\": \"d2\", \"url\": \"http://127.0.0.1:2/\"}], \"query_servers\": [{\"name\": \"q1\", \"url\": \"http://127.0.0.1:3/\", \"repo\": \"r\"}], \"unknown\": 1}";
        m_server.setRemoteConfig(json);
        const Artifactory::RemoteConfig config = m_client->loadRemoteConfiguration(false);
        QCOMPARE(config.flashInfoProperty, QStringLiteral("flash.info"));
        QCOMPARE(config.repoProperty, QStringLiteral("build.repo"));
        QCOMPARE(config.ownerProperty, QStringLiteral("build.owner"));
        // Branches are keyed by their name. A branch's query may be a string or an object.
        QCOMPARE(config.branches.value(QStringLiteral("dev")).toString(), QStringLiteral("x"));
        QCOMPARE(config.branches.value(QStringLiteral("main")).toMap().value("a").toInt(), 1);
        QCOMPARE(config.buildTypes.value(QStringLiteral("user")).toMap().value("k").toInt(), 1);
        QCOMPARE(config.customProperties.value(QStringLiteral("cp")).toMap().value("v").toInt(), 2);
        QCOMPARE(config.resultsTable.size(), 1);
        QCOMPARE(config.resultsTable.first().second, QStringLiteral("build.number"));
        QCOMPARE(config.virtualRepositories, QStringList({"pellam-absp", "pellam-x"}));
        QCOMPARE(config.downloadServers.size(), 2);
        // 70000 does not fit a quint16: it is clamped to 65535 instead of wrapping to 4464.
        QCOMPARE(config.downloadServers[0].limit, quint16(65535)); // clamped, not wrapped
        // A missing limit gives 0 for a download server, while the query server below gets 1.
        QCOMPARE(config.downloadServers[1].limit, quint16(0));
        QCOMPARE(config.queryServers.size(), 1);
        QCOMPARE(config.queryServers[0].repo, QStringLiteral("r"));
        QCOMPARE(config.queryServers[0].limit, quint16(1));
        // The fetched bytes are saved unchanged as bnx.json in the download folder.
        QCOMPARE(contentOf(m_downloads.filePath(QStringLiteral("bnx.json"))), json);

        // A second load without custom properties keeps those of the first.
        m_server.setRemoteConfig("{\"download_servers\": {\"name\": \"d\", \"url\": \"http://127.0.0.1:1/\"}}");
        const Artifactory::RemoteConfig second = m_client->loadRemoteConfiguration(false);
        QVERIFY(second.downloadServers.isEmpty()); // a single object is no list
        // Branches come from the latest load alone, while custom properties persist from the
        // earlier one.
        QVERIFY(second.branches.isEmpty());
        QVERIFY(second.customProperties.contains(QStringLiteral("cp")));
    }

    // bnx.json is asked for without credentials; the server wants a login
    // and the retry sends the user's typed or stored password.
    void remoteConfigurationNeedsTheLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("error");
        QTest::newRow("typed password") << USER << TYPED << QString() << true << 0;
        QTest::newRow("stored issued password only") << USER << QString() << ISSUED << true << 0;
        QTest::newRow("no user") << QString() << QString() << QString() << false
                                 << int(Artifactory::AuthenticationRequired);
    }

    void remoteConfigurationNeedsTheLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, loaded);
        QFETCH(int, error);
        // Stored credentials, when any, are written before the new client can read them.
        deleteClient();
        if (!stored.isEmpty())
            writeCredentials(stored);
        createClient();
        // The row's user and typed password replace the ones createClient set.
        m_client->setUserName(user);
        m_client->setPlainPassword(typed);
        m_server.setRemoteConfig(R"({"repo_property": "build.repo"})");
        m_server.clearRequests();
        const Artifactory::RemoteConfig config = m_client->loadRemoteConfiguration(false);
        QCOMPARE(config.repoProperty, loaded ? QStringLiteral("build.repo") : QString());
        QCOMPARE(m_client->getLastError(), error);
        const QList<SimRequest> sent = m_server.requests(CONFIG_PATH);
        QVERIFY(!sent.isEmpty());
        // The first request for bnx.json carries no login.
        QVERIFY(!sent.first().hasHeader("Authorization"));
        // Only a loaded configuration ends with a request that carries a login. With no user, the
        // retry is sent without one.
        QCOMPARE(sent.last().hasHeader("Authorization"), loaded);
    }

    void failedConfigurationDownloadSetsTheError()
    {
        SimBehavior missing;
        missing.status = 404;
        // Both configuration paths answer 404, so no location succeeds.
        m_server.repository().setBehavior(ArtifactorySim::REMOTE_CONFIG_REPO_PATH, missing);
        m_server.repository().setBehavior(QStringLiteral("/artifactory/pellam-absp-tl/config/bnx/bnx.json"),
                                          missing);
        const Artifactory::RemoteConfig config = m_client->loadRemoteConfiguration(true);
        QVERIFY(config.downloadServers.isEmpty());
        // The failure sets NotFound and logs an ERROR line with this prefix.
        QCOMPARE(m_client->getLastError(), int(Artifactory::NotFound));
        QVERIFY(m_log->hasStart(ERROR, QStringLiteral("Artifactory download failed: ")));
    }

    void serverSelectionAmongLoopbackServers()
    {
        ArtifactorySim second;
        // A second loopback address, so the two servers differ by address as well as by port.
        QVERIFY(second.start(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QString first = m_server.url().toString();
        const QString other = second.url().toString();
        // The first entry's host is not valid. It is skipped with a warning that names its
        // address.
        m_server.setRemoteConfig(QStringLiteral("{\"download_servers\": [ {\"name\": \"bad\", \"url\": \"http://-bad;host/\"}, {\"name\": \"a\", \"url\": \"%1\"}, {\"name\": \"b\", \"url\": \"%2\"}]}")
                                     .arg(first, other)
                                     .toUtf8());
        QSignalSpy selected(m_client, &Artifactory::downloadServerSelected);
        m_client->loadRemoteConfiguration(true);
        // Selection ends in a signal, so the test waits up to 30 seconds for it.
        QVERIFY(selected.wait(30000));
        const QString chosen = selected.first().first().toString();
        // Either valid server may be picked, so the test accepts both.
        QVERIFY2(chosen == first || chosen == other, qPrintable(chosen));
        QCOMPARE(m_client->getDownloadServerUrl(), chosen);
        QVERIFY(m_log->contains(WARNING, QStringLiteral("http://-bad;host/")));

        // The favourite wins without any ping.
        m_client->setDownloadServer(first);
        AppSettings::favoriteDownloadServer.store(other);
        selected.clear();
        m_client->loadRemoteConfiguration(true);
        QVERIFY(selected.wait(30000));
        AppSettings::favoriteDownloadServer.store(QString());
        QCOMPARE(selected.first().first().toString(), other);
        QCOMPARE(m_client->getDownloadServerAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    }

    void noDownloadServerKeepsTheSelection()
    {
        m_server.setRemoteConfig("{}");
        QSignalSpy selected(m_client, &Artifactory::downloadServerSelected);
        m_client->loadRemoteConfiguration(true);
        QVERIFY(selected.wait(30000));
        // With no download server listed, the signal carries an empty address and the current
        // server stays selected.
        QCOMPARE(selected.first().first().toString(), QString());
        QCOMPARE(m_client->getDownloadServerUrl(), m_server.url().toString());
    }

    void hostsAndFileNames()
    {
        QVERIFY(Artifactory::isPingableHost(QStringLiteral("127.0.0.1")));
        QVERIFY(Artifactory::isPingableHost(QStringLiteral("::1")));
        QVERIFY(Artifactory::isPingableHost(QStringLiteral("repo.example.invalid")));
        // A leading dash, an embedded space and an empty string are all refused.
        QVERIFY(!Artifactory::isPingableHost(QStringLiteral("-c1")));
        QVERIFY(!Artifactory::isPingableHost(QStringLiteral("a b")));
        QVERIFY(!Artifactory::isPingableHost(QString()));
        // Slashes and spaces become '_', dots, dashes and underscores are kept, and the result is
        // wrapped in "results_" and ".json".
        QCOMPARE(Artifactory::resultsFileName(QStringLiteral("../Lab 1/x.y-z_")),
                 QStringLiteral("results_.._Lab_1_x.y-z_.json"));
    }

    void cacheCheck_data()
    {
        QTest::addColumn<int>("sha1");
        QTest::addColumn<int>("md5");
        // When set, this fixed body replaces the storage answer the behaviour would give.
        QTest::addColumn<QByteArray>("route"); // a fixed storage answer instead
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("integrity");
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("state");
        const int ok = int(ChecksumMode::Correct);
        const int wrong = int(ChecksumMode::Wrong);
        const int absent = int(ChecksumMode::Absent);
        const int upper = int(ChecksumMode::UpperCase);
        // Both checksums are correct.
        QTest::newRow("up to date") << ok << ok << QByteArray() << 0 << true << true << int(CacheManager::UpToDate);
        QTest::newRow("upper case") << upper << ok << QByteArray() << 0 << true << true << int(CacheManager::UpToDate);
        QTest::newRow("out of date") << wrong << ok << QByteArray() << 0 << true << true << int(CacheManager::OutToDate);
        // A correct SHA-1 gives UpToDate even though the MD5 is wrong.
        QTest::newRow("sha1 decides") << ok << wrong << QByteArray() << 0 << true << true << int(CacheManager::UpToDate);
        // Without a SHA-1, the MD5 decides.
        QTest::newRow("md5 only") << absent << ok << QByteArray() << 0 << true << true << int(CacheManager::UpToDate);
        QTest::newRow("md5 only wrong") << absent << wrong << QByteArray() << 0 << true << true << int(CacheManager::OutToDate);
        // An answer with no SHA-1 or MD5, or one that is not JSON, leaves the file InCache with
        // its freshness unknown.
        QTest::newRow("no checksums") << ok << ok << QByteArray("{\"repo\":\"x\"}") << 0 << true << true << int(CacheManager::InCache);
        QTest::newRow("unknown checksums") << ok << ok << QByteArray("{\"checksums\":{\"sha256\":\"0\"}}") << 0 << true << true << int(CacheManager::InCache);
        QTest::newRow("not json") << ok << ok << QByteArray("<html>") << 0 << true << true << int(CacheManager::InCache);
        QTest::newRow("404") << ok << ok << QByteArray() << 404 << true << true << int(CacheManager::InCache);
        // Without integrity checking, no storage request is made and the copy stays InCache.
        QTest::newRow("integrity off") << ok << ok << QByteArray() << 0 << false << true << int(CacheManager::InCache);
        // Without a cached copy, NotInCache, and nothing is asked.
        QTest::newRow("not cached") << ok << ok << QByteArray() << 0 << true << false << int(CacheManager::NotInCache);
    }

    void cacheCheck()
    {
        QFETCH(int, sha1);
        QFETCH(int, md5);
        QFETCH(QByteArray, route);
        QFETCH(int, httpStatus);
        QFETCH(bool, integrity);
        QFETCH(bool, local);
        QFETCH(int, state);
        AppSettings::setArtifactoryCheckIntegrity(integrity);
        if (local)
            writeFile(cachedFile(), FILE_BYTES);
        SimBehavior behavior;
        behavior.sha1 = ChecksumMode(sha1);
        behavior.md5 = ChecksumMode(md5);
        behavior.status = httpStatus;
        // Shapes the checksums or status of the storage answer for this row.
        m_server.repository().setBehavior(STORAGE_PATH, behavior);
        if (!route.isEmpty()) {
            SimResponse fixed;
            fixed.body = route;
            m_server.repository().setRoute(STORAGE_PATH, fixed);
        }
        QString path;
        QCOMPARE(int(m_client->checkCache(fileUrl(), true, &path)), state);
        // The cleaned cache path is reported in every row, even when nothing is cached.
        QCOMPARE(path, QDir::cleanPath(cachedFile()));
        // Storage is asked only when a cached copy exists and integrity checking is on.
        const bool asked = local && integrity;
        QCOMPARE(m_server.requests(STORAGE_PATH).size(), asked ? 1 : 0);
        // A fixed answer is saved unchanged to file_info.json in the download folder.
        if (asked && !route.isEmpty())
            QCOMPARE(contentOf(m_downloads.filePath(QStringLiteral("file_info.json"))), route);
    }

    // A file named under the local repository's key is checked through the
    // virtual repository in front of it.
    void cacheCheckAsksTheVirtualRepository()
    {
        // The copy lies under the local repository's key, as a search result would name it.
        const QString local = m_downloads.path() + LOCAL_FILE_PATH;
        writeFile(local, FILE_BYTES);
        QString path;
        QCOMPARE(m_client->checkCache(m_server.url(LOCAL_FILE_PATH).toString(), true, &path),
                 CacheManager::UpToDate);
        QCOMPARE(path, QDir::cleanPath(local));
        // The storage request went to the virtual repository's path, not to the local one's.
        QCOMPARE(m_server.requests(STORAGE_PATH).size(), 1);
        const QJsonObject info =
            QJsonDocument::fromJson(contentOf(m_downloads.filePath(QStringLiteral("file_info.json")))).object();
        // The saved storage answer names the virtual repository.
        QCOMPARE(info.value(QStringLiteral("repo")).toString(), QStringLiteral("pellam-absp"));
    }

    // Every wait of a cache check ends: a cached path that cannot be hashed,
    // digests that take too long and a storage answer that does not come all
    // leave the file in the cache with its freshness unknown.
    void cacheCheckWaitsEnd_data()
    {
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QString>("logged");
        const QString unknown = QStringLiteral("File in cache but its digests are unknown (File: %1)");
        QTest::newRow("a folder in its place") << "folder" << unknown;
        QTest::newRow("a read error") << "unreadable" << unknown;
        QTest::newRow("digests too slow") << "slow hash" << unknown;
        QTest::newRow("storage answer stalls")
            << "stalled storage"
            << QStringLiteral("File in cache but no information found on artifactory storage (File: %1)");
    }

    void cacheCheckWaitsEnd()
    {
        QFETCH(QString, cached);
        QFETCH(QString, logged);
        // The issued password first: only the cache check's own requests
        // meet the lowered limits.
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, TYPED, false)),
                 int(DownloadManager::Succeeded));
        // Both limits are global and are lowered by some rows, so they are restored after every
        // row.
        const auto restore = qScopeGuard([] {
            CACHE_HASH_WAIT_MS = 600000;
            REQUEST_WAIT_MS = 600000;
        });
        if (cached == QLatin1String("folder")) {
            // A folder at the cached file's place, so hashing it cannot succeed.
            QVERIFY(QDir().mkpath(cachedFile()));
        } else if (cached == QLatin1String("unreadable")) {
            QDir().mkpath(QFileInfo(cachedFile()).absolutePath());
            // A regular file whose every read fails (EIO), for root as well.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), cachedFile()));
        } else {
            writeFile(cachedFile(), FILE_BYTES);
        }
        const auto removeCached = qScopeGuard([this] {
            if (!QDir(cachedFile()).removeRecursively())
                QFile::remove(cachedFile());
        });
        if (cached == QLatin1String("slow hash")) {
            // The hash manager's one worker is busy for seconds with another file.
            const QString big = m_downloads.filePath(QStringLiteral("big.bin"));
            QFile sparse(big);
            // A sparse file of 1 << 28 bytes (256 MiB) that takes the hash worker seconds to hash.
            QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 28));
            sparse.close();
            // Asking starts the hashing of the big file on the worker.
            m_hashes->isHashKnown(big);
            // Waits until the worker is actually busy with the big file before lowering the wait
            // to 50 ms.
            QVERIFY(QTest::qWaitFor([&] { return m_log->has(TRACE, "Computing hash of " + big); }, 30000));
            CACHE_HASH_WAIT_MS = 50;
        }
        if (cached == QLatin1String("stalled storage")) {
            SimBehavior stall;
            stall.stallBeforeMs = 120000;
            m_server.repository().setBehavior(STORAGE_PATH, stall);
            // The storage request waits 50 ms, far less than the server's two-minute stall.
            REQUEST_WAIT_MS = 50;
        }
        QString path;
        // Each row ends with the copy in the cache and its freshness unknown.
        QCOMPARE(m_client->checkCache(fileUrl(), true, &path), CacheManager::InCache);
        // The DEBUG line differs by row: unknown digests, or no storage information.
        QVERIFY2(m_log->has(DEBUG, logged.arg(fileUrl())), qPrintable(m_log->dump()));
        QVERIFY(m_log->has(WARNING, QStringLiteral("Checksum of the cached file could not be checked on "
                                                   "artifactory, the cached copy is used (File: %1)")
                                        .arg(fileUrl())));
        // One request, never asked again; a stalled one may be given up on
        // (its short limit) before it has even reached a busy server.
        if (cached == QLatin1String("stalled storage"))
            QVERIFY(m_server.requests(STORAGE_PATH).size() <= 1);
        else
            QCOMPARE(m_server.requests(STORAGE_PATH).size(), 1);
    }

    void cacheCheckOutsideTheServerSendsNothing()
    {
        writeFile(cachedFile(), FILE_BYTES);
        QString path;
        // An address other than the client's server, so the check sends nothing and keeps the
        // cached copy.
        const QString elsewhere = QStringLiteral("http://127.0.0.9:9") + FILE_PATH;
        QCOMPARE(m_client->checkCache(elsewhere, false, &path), CacheManager::InCache);
        QVERIFY(m_server.requests().isEmpty());
    }

    void cacheStatusWaitsForTheDigests()
    {
        writeFile(cachedFile(), FILE_BYTES);
        QSignalSpy changed(m_hashes.get(), &HashManager::fileChanged);
        int state = -1;
        // While the digests are not yet known, the call returns false and reports InCache. The
        // test then waits up to 30 seconds for the hash.
        if (!m_client->getCacheStatus(fileUrl(), true, &state, nullptr)) {
            QCOMPARE(state, int(CacheManager::InCache));
            QTRY_VERIFY_WITH_TIMEOUT(m_hashes->isHashKnown(cachedFile()), 30000);
        }
        // Once the digest is known, the same call returns true with UpToDate.
        QVERIFY(m_client->getCacheStatus(fileUrl(), true, &state, nullptr));
        QCOMPARE(state, int(CacheManager::UpToDate));
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestArtifactory)
#include "tst_artifactory.moc"
