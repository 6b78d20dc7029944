// kadrel's repository flow against the fake server with authentication
// required on every request, as servers are usually set up: downloads by
// address (archive, flash.xml with its files, build information), property
// searches, password prompts fed through standard input, a locked user, a
// server without password encryption, a corrupt checksum, and failures that
// must not end with 0.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "CliRepositoryFlow.h"
#include "Exceptions.h"
#include "HashManager.h"
#include "LogCapture.h"
#include "StdRedirect.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

const QString REPO = QStringLiteral("pellam-absp");
const QString USER = QStringLiteral("alice");
const QString PASSWORD = QStringLiteral("secret");
const QString ISSUED = QStringLiteral("APissued");

// Standard input read from a pipe holding these lines and then its end, so
// that a prompt never waits; what the prompts left unread stays readable.
class StdinFeed
{
public:
    explicit StdinFeed(const QByteArray& lines) : m_read(pipeHolding(lines)), m_redirect(STDIN_FILENO, m_read) {}
    ~StdinFeed()
    {
        m_redirect.restore();
        ::close(m_read);
    }
    QByteArray unread() const { return readAvailable(m_read); }

private:
    // The read end of a pipe that holds the lines and then its end.
    static int pipeHolding(const QByteArray& lines)
    {
        int fds[2];
        if (::pipe(fds) != 0 || ::write(fds[1], lines.constData(), size_t(lines.size())) != lines.size())
            qFatal("cannot feed standard input");
        ::close(fds[1]);
        return fds[0];
    }

    int m_read;
    StdRedirect m_redirect;
};

struct FlowOutcome
{
    static constexpr int GOES_ON = -1;
    int code = GOES_ON;
    QString message;
};

QByteArray flashXml(const QStringList& images)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n  <id>fastboot</id>\n";
    for (const QString& name : images)
        xml += "  <file TYPE=\"SYSTEM\"><name>" + name.toUtf8() + "</name></file>\n";
    return xml + "</flashfile>\n";
}

QByteArray buildInfo(const QString& flashFile)
{
    return QStringLiteral(R"({"hardwares": {"bx5": {"variants": {"user": {"flashfiles": {"fastboot": ["%1"]}}}}}})")
        .arg(flashFile)
        .toUtf8();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A zip archive of a flash.xml naming boot.img and that image, made with 7z.
QByteArray flashArchive(const QString& folder)
{
    QDir().mkpath(folder);
    writeTestFile(folder + QStringLiteral("/flash.xml"), flashXml({QStringLiteral("boot.img")}));
    writeTestFile(folder + QStringLiteral("/boot.img"), "kernel");
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7z"), {"a", "-tzip", "flash.zip", "flash.xml", "boot.img"});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QByteArray();
    return readFile(folder + QStringLiteral("/flash.zip"));
}

} // namespace

class TestRepositoryFlow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    std::unique_ptr<HashManager> m_hashes;
    QThread m_thread;
    Artifactory* m_client = nullptr;
    std::unique_ptr<CliRepositoryFlow> m_flow;
    std::unique_ptr<LogCapture> m_log;

    QString cache(const QString& path) const { return m_dir.filePath(QStringLiteral("cache/artifactory/") + path); }
    QString url(const QString& path) const { return m_server.url(QStringLiteral("/artifactory/") + path).toString(); }
    void serve(const QString& path, const QByteArray& bytes) { m_server.repository().addFile(path, bytes); }

    CliOptions& options() { return *m_flow->getOptions(); }

    // The options as the parse leaves them for a repository request.
    void prepare(const QStringList& auth)
    {
        CliOptions& o = options();
        o.downloadServer = m_server.url().toString();
        o.board = QStringLiteral("bx5");
        o.buildVariant = QStringLiteral("user");
        o.flashFileTypeName = QStringLiteral("fastboot");
        o.userName = auth.value(0);
        o.password = auth.value(1);
    }

    FlowOutcome run()
    {
        FlowOutcome outcome;
        try {
            if (!m_flow->flashFromArtifactory())
                outcome.code = -2;
        } catch (const MyException& error) {
            outcome.code = error.exitCode();
            outcome.message = QString::fromStdString(error.what());
        }
        return outcome;
    }

    // A property-searchable build: its information file names flash.zip.
    void addBuild(const QString& folder, const QString& number, const QDateTime& created)
    {
        const QString info = REPO + QLatin1Char('/') + folder + QStringLiteral("/build_info.json");
        serve(info, buildInfo(QStringLiteral("flash.zip:config")));
        serve(REPO + QLatin1Char('/') + folder + QStringLiteral("/flash.zip"), readFile(m_dir.filePath("zip/flash.zip")));
        QMultiMap<QString, QString> properties;
        properties.insert(QStringLiteral("build.name"), QStringLiteral("nightly"));
        properties.insert(QStringLiteral("build.number"), number);
        m_server.repository().setProperties(info, properties, created);
    }

    // Its query server: the fake server, at the root or behind a path.
    void serveRemoteConfig(const QString& contextPath = QString())
    {
        const QJsonObject root{
            {"repo_property", "repos"},
            {"results_table", QJsonArray{QJsonObject{{"column_title", "Build"}, {"property", "build.name"}},
                                         QJsonObject{{"column_title", "Number"}, {"property", "build.number"}}}},
            {"query_servers", QJsonArray{QJsonObject{{"name", "local"},
                                                     {"url", m_server.url(contextPath + QStringLiteral("/")).toString()},
                                                     {"repo", REPO}}}}};
        m_server.setRemoteConfig(QJsonDocument(root).toJson());
    }

    // What the flow answers a download's request for credentials, asked
    // from another thread as the download threads do; true when the
    // download is to try again.
    bool askFromADownload(QString* password)
    {
        QString user = USER;
        bool fail = true;
        std::thread asker([&] {
            QMetaObject::invokeMethod(m_flow.get(), "onAuthentificationFailed", Qt::DirectConnection,
                                      Q_ARG(DownloadItemPtr, DownloadItemPtr()), Q_ARG(QString*, &user),
                                      Q_ARG(QString*, password), Q_ARG(bool*, &fail));
        });
        asker.join();
        return !fail;
    }

    void search(bool latest)
    {
        options().search = true;
        options().useLatestPublished = latest;
        options().properties = QStringList{QStringLiteral("build.name=nightly")};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::setDownloadDir(m_dir.filePath(QStringLiteral("cache")));
        m_server.repository().addUser(USER, PASSWORD, ISSUED);
        // Anonymous access is off, as on most servers: every request needs the login.
        QVERIFY(m_server.start());
        const QByteArray archive = flashArchive(m_dir.filePath(QStringLiteral("zip")));
        QVERIFY(!archive.isEmpty());
        serve(REPO + QStringLiteral("/b1/flash.zip"), archive);
        serve(REPO + QStringLiteral("/b1/flash.ZIP"), archive);
        serve(REPO + QStringLiteral("/b2/flash.xml"), flashXml({"boot.img", "sub/system.img"}));
        serve(REPO + QStringLiteral("/b2/boot.img"), "boot bytes");
        serve(REPO + QStringLiteral("/b2/sub/system.img"), "system bytes");
        serve(REPO + QStringLiteral("/b3/build_info.json"), buildInfo(QStringLiteral("flash.zip:config")));
        serve(REPO + QStringLiteral("/b3/flash.zip"), archive);
        serve(REPO + QStringLiteral("/b4/build_info.json"), buildInfo(QStringLiteral("flash.zip:a:b")));
        serve(REPO + QStringLiteral("/b4/flash.zip"), archive);
        serveRemoteConfig();
        // The programs make the hash manager before the client.
        m_hashes = std::make_unique<HashManager>();
        m_thread.setObjectName(QStringLiteral("Artifactory thread"));
    }

    // A fresh client per test (no password of an earlier test), on its own
    // thread as in the programs.
    void init()
    {
        QFile::remove(AppSettings::artifactoryCredentialsFile());
        QDir(m_dir.filePath(QStringLiteral("cache"))).removeRecursively();
        AppSettings::setArtifactoryCheckIntegrity(false);
        m_server.repository().clearBehaviors();
        m_server.repository().unlockUsers();
        m_server.repository().setPasswordEncryption(true);
        m_server.repository().setLockoutLimit(5);
        m_client = new Artifactory();
        m_client->moveToThread(&m_thread);
        m_thread.start();
        m_flow = std::make_unique<CliRepositoryFlow>();
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        m_flow.reset();
        m_thread.quit();
        m_thread.wait();
        delete m_client;
        m_client = nullptr;
    }

    void cleanupTestCase()
    {
        m_server.stop();
        m_hashes.reset();
    }

    void uriDownloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("flashFile");
        QTest::addColumn<QString>("xmlFileName");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("archive") << "pellam-absp/b1/flash.zip" << "pellam-absp/b1/" << "flash.xml"
                                 << "pellam-absp/b1/flash/boot.img" << QByteArray("kernel");
        QTest::newRow("flash.xml with its images")
            << "pellam-absp/b2/flash.xml" << "pellam-absp/b2/flash.xml" << "flash.xml"
            << "pellam-absp/b2/sub/system.img" << QByteArray("system bytes");
        QTest::newRow("build information with a configuration")
            << "pellam-absp/b3/build_info.json" << "pellam-absp/b3/" << "config" << "pellam-absp/b3/flash/boot.img"
            << QByteArray("kernel");
    }

    void uriDownloads()
    {
        QFETCH(QString, path);
        QFETCH(QString, flashFile);
        QFETCH(QString, xmlFileName);
        QFETCH(QString, image);
        QFETCH(QByteArray, bytes);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(path);
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.code, FlowOutcome::GOES_ON);
        QVERIFY2(options().flashFile.startsWith(cache(flashFile)), qPrintable(options().flashFile));
        QVERIFY(QFile::exists(options().flashFile));
        QCOMPARE(options().xmlFileName, xmlFileName);
        QCOMPARE(readFile(cache(image)), bytes);
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory authentication OK")));
        const QString local = xmlFileName == QLatin1String("config") ? options().flashFile + QStringLiteral(":config")
                                                                     : options().flashFile;
        QVERIFY(m_log->has(INFO, QStringLiteral("LOCAL_FLASH_FILE: ") + local));
        QCOMPARE(m_flow->passwordPrompts(), 0);
        // Every request carried the user's credentials.
        for (const SimRequest& request : m_server.requests())
            QVERIFY2(request.header("Authorization").startsWith("Basic "), request.target.constData());
    }

    void searches_data()
    {
        QTest::addColumn<int>("builds");
        QTest::addColumn<bool>("latest");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("one build") << 1 << false << -1 << QString() << "builds/100";
        QTest::newRow("several builds") << 3 << false << 73 << "More than one build found." << QString();
        QTest::newRow("several builds, the newest") << 3 << true << -1 << QString() << "builds/101";
        QTest::newRow("none") << 0 << false << 63 << "No build found" << QString();
    }

    void searches()
    {
        QFETCH(int, builds);
        QFETCH(bool, latest);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, chosen);
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-2);
        // The server lists them by path: the newest is neither the first
        // nor the last.
        if (builds >= 1)
            addBuild(QStringLiteral("builds/100"), QStringLiteral("100"), base.addSecs(200));
        if (builds >= 3) {
            addBuild(QStringLiteral("builds/101"), QStringLiteral("101"), base.addSecs(300));
            addBuild(QStringLiteral("builds/99"), QStringLiteral("99"), base.addSecs(100));
        }
        // What the server also keeps under "Latest" is no build of its own.
        if (builds >= 1)
            addBuild(QStringLiteral("builds/Latest"), QStringLiteral("101"), base.addSecs(400));
        StdinFeed input("");
        prepare({USER, PASSWORD});
        search(latest);
        const FlowOutcome outcome = run();
        for (const char* folder : {"100", "101", "99", "Latest"})
            m_server.repository().setProperties(REPO + QStringLiteral("/builds/%1/build_info.json").arg(folder), {});
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.code, code);
        if (code == 73)
            QVERIFY(m_log->hasStart(WARNING, QStringLiteral("Search returns 3 results.\nTry using "
                                                            "--search-use-latest-published option")));
        if (chosen.isEmpty())
            return;
        QVERIFY2(options().flashFile.startsWith(cache(REPO + QLatin1Char('/') + chosen + QLatin1Char('/'))),
                 qPrintable(options().flashFile));
        QCOMPARE(options().xmlFileName, QStringLiteral("config"));
        QVERIFY(m_log->has(INFO, builds == 1 ? QStringLiteral("1 build found")
                                             : QStringLiteral("3 builds found... Using latest one.")));
    }

    void wrongPasswords_data()
    {
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<int>("prompts");
        QTest::newRow("three prompts, no fourth") << true << 3;
        QTest::newRow("non-interactive: none") << false << 0;
    }

    void wrongPasswords()
    {
        QFETCH(bool, interactive);
        QFETCH(int, prompts);
        StdinFeed input("wrong1\nwrong2\nwrong3\nsecret\n");
        prepare({USER});
        options().interactive = interactive;
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, 61);
        if (interactive)
            QVERIFY2(outcome.message.startsWith(QStringLiteral("Artifactory: ")), qPrintable(outcome.message));
        QCOMPARE(m_flow->passwordPrompts(), prompts);
        QCOMPARE(m_log->count(INFO, QStringLiteral("please enter your password for user \"alice\"")), prompts);
        QVERIFY(!QFile::exists(cache(QStringLiteral("pellam-absp/b2/flash.xml"))));
        // Nor does a download that asks for credentials get a prompt.
        QString password = QStringLiteral("kept");
        QVERIFY(!askFromADownload(&password));
        QCOMPARE(password, QStringLiteral("kept"));
        QCOMPARE(m_flow->passwordPrompts(), prompts);
        QVERIFY(input.unread().endsWith("secret\n"));
    }

    // A download refused for lack of credentials asks on its own thread.
    void aDownloadAsksForThePassword()
    {
        StdinFeed input("typed\n");
        QString password;
        QVERIFY(askFromADownload(&password));
        QCOMPARE(password, QStringLiteral("typed"));
        QCOMPARE(m_flow->passwordPrompts(), 1);
    }

    void aPromptedPasswordIsUsed()
    {
        StdinFeed input("wrong\nsecret\n");
        prepare({USER});
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(m_flow->passwordPrompts(), 2);
        QCOMPARE(readFile(cache(QStringLiteral("pellam-absp/b2/boot.img"))), QByteArray("boot bytes"));
    }

    // A server with password encryption off issues none: the password the
    // user gave is the one its downloads carry.
    void serverWithoutPasswordEncryption_data()
    {
        QTest::addColumn<QStringList>("auth");
        QTest::addColumn<QByteArray>("typed");
        QTest::newRow("given with --auth") << QStringList{USER, PASSWORD} << QByteArray();
        QTest::newRow("typed at the prompt") << QStringList{USER} << QByteArray("secret\n");
    }

    void serverWithoutPasswordEncryption()
    {
        QFETCH(QStringList, auth);
        QFETCH(QByteArray, typed);
        m_server.repository().setPasswordEncryption(false);
        StdinFeed input(typed);
        prepare(auth);
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.code, FlowOutcome::GOES_ON);
        QCOMPARE(readFile(cache(QStringLiteral("pellam-absp/b2/sub/system.img"))), QByteArray("system bytes"));
        QVERIFY(!m_log->contains(ERROR, QStringLiteral("Artifactory NetworkError")));
    }

    // After too many bad logins the server blocks the user: the run ends
    // with 64 and shows what the server said (how long to wait).
    void blockedLogin()
    {
        m_server.repository().setLockoutLimit(1);
        StdinFeed input("secret\n");
        prepare({USER, QStringLiteral("wrong")});
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, 64);
        QCOMPARE(m_flow->passwordPrompts(), 1);
        // What the server answers the blocked user.
        QNetworkAccessManager network;
        QNetworkRequest request(m_server.url(QStringLiteral("/artifactory/api/security/encryptedPassword")));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
        const QString said = QJsonDocument::fromJson(reply->readAll())
                                 .object()
                                 .value("errors")
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value("message")
                                 .toString();
        QVERIFY(!said.isEmpty());
        QVERIFY2(outcome.message.contains(said), qPrintable(outcome.message + QStringLiteral(" / ") + said));
    }

    void corruptChecksumKeepsNothing()
    {
        AppSettings::setArtifactoryCheckIntegrity(true);
        SimBehavior corrupt;
        corrupt.sha1 = ChecksumMode::Wrong;
        corrupt.md5 = ChecksumMode::Wrong;
        m_server.repository().setBehavior(QStringLiteral("/artifactory/pellam-absp/b2/sub/system.img"), corrupt);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, 71);
        QCOMPARE(outcome.message,
                 QStringLiteral("Artifactory: Failed to retrieve some components of the flash file (.xml)"));
        QVERIFY(!QFile::exists(cache(QStringLiteral("pellam-absp/b2/sub/system.img"))));
        QVERIFY(QDir(cache(QStringLiteral("pellam-absp/b2/sub"))).entryList(QDir::Files).isEmpty());
    }

    // Failures the client once left without a code ended the run with 0.
    void failuresNeverEndWithZero_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::newRow("two colons in the flash file value") << "pellam-absp/b4/build_info.json" << 60;
        QTest::newRow("path that leaves the cache") << "pellam-absp/a%5Cb/flash.zip" << 72;
    }

    void failuresNeverEndWithZero()
    {
        QFETCH(QString, path);
        QFETCH(int, code);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(path);
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, code);
        QCOMPARE(m_client->getLastError(), code);
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("search");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("--uri and --search") << "pellam-absp/b1/flash.zip" << true << 70
                                            << "Cannot download a specific file and search for another one";
        QTest::newRow("endings are case-sensitive") << "pellam-absp/b1/flash.ZIP" << false << 68
                                                    << "Artifactory: invalid URI (must ends with .zip or .xml or .json)";
        QTest::newRow("neither --uri nor --search") << "" << false << 69
                                                    << "Artifactory request invoked without --uri nor --search";
    }

    void refusedRequests()
    {
        QFETCH(QString, uri);
        QFETCH(bool, search);
        QFETCH(int, code);
        QFETCH(QString, message);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = uri.isEmpty() ? QString() : url(uri);
        options().search = search;
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.message, message);
    }

    // A download of some size as the user meets it: a line at each 5 % of
    // the bytes and one at the end, once, when the file has ended.
    void progressLinesOfADownload()
    {
        const QString folder = m_dir.filePath(QStringLiteral("big"));
        QDir().mkpath(folder);
        writeTestFile(folder + QStringLiteral("/flash.xml"), flashXml({QStringLiteral("big.img")}));
        QByteArray image(40 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(46).fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
        writeTestFile(folder + QStringLiteral("/big.img"), image);
        image.clear();
        QProcess zip;
        zip.setWorkingDirectory(folder);
        zip.start(QStringLiteral("7z"), {"a", "-tzip", "-mx0", "flash.zip", "flash.xml", "big.img"});
        QVERIFY(zip.waitForFinished(120000) && zip.exitCode() == 0);
        serve(REPO + QStringLiteral("/big/flash.zip"), readFile(folder + QStringLiteral("/flash.zip")));
        QDir(folder).removeRecursively();
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(QStringLiteral("pellam-absp/big/flash.zip"));
        const FlowOutcome outcome = run();
        m_server.repository().removeFile(REPO + QStringLiteral("/big/flash.zip"));
        QCOMPARE(outcome.message, QString());

        static const QRegularExpression progress(QStringLiteral(R"(^Downloading (\d+)% \((\d+) files remaining on 1\)$)"));
        QStringList lines;
        QList<int> steps;
        for (const QString& line : m_log->texts(INFO)) {
            const QRegularExpressionMatch match = progress.match(line);
            if (!match.hasMatch())
                continue;
            lines << line;
            if (match.captured(2) == QLatin1String("1"))
                steps << match.captured(1).toInt();
        }
        const QString seen = lines.join(QStringLiteral(" / "));
        // The end once, and only when the file has ended.
        QVERIFY2(!lines.isEmpty() && lines.last() == QStringLiteral("Downloading 100% (0 files remaining on 1)"),
                 qPrintable(seen));
        QCOMPARE(lines.size(), steps.size() + 1);
        // Before it, a line at each step of at least 5 % (a 500 ms report
        // between two steps may put one line up to a step later).
        QVERIFY2(steps.size() >= 7 && steps.first() <= 15 && steps.last() >= 85 && steps.last() < 100,
                 qPrintable(seen));
        for (int i = 1; i < steps.size(); ++i)
            QVERIFY2(steps[i] - steps[i - 1] >= 4 && steps[i] - steps[i - 1] <= 15, qPrintable(seen));
    }

    // What kadrel tells of the reports it gets: the end only when every
    // file has ended with all its bytes; a file in the count for the first
    // time counts its steps from nothing.
    void progressReports_data()
    {
        using Reports = QList<QList<quint64>>; // done bytes, total bytes, done files, total files
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("bytes all in, the file not yet ended")
            << Reports{{600, 1000, 0, 1}, {1000, 1000, 0, 1}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}
            << QStringList{"Downloading 60% (1 files remaining on 1)", "Downloading 100% (0 files remaining on 1)"};
        QTest::newRow("a file that failed half-way")
            << Reports{{400, 1000, 0, 1}, {0, 0, 1, 1}} << QStringList{"Downloading 40% (1 files remaining on 1)"};
        QTest::newRow("the next file")
            << Reports{{900, 1000, 0, 2}, {100, 200, 1, 2}, {200, 200, 1, 2}, {0, 0, 2, 2}}
            << QStringList{"Downloading 90% (2 files remaining on 2)", "Downloading 50% (1 files remaining on 2)",
                           "Downloading 100% (0 files remaining on 2)"};
        QTest::newRow("bytes still to come are never 100 %")
            << Reports{{998, 1000, 0, 1}} << QStringList{"Downloading 99% (1 files remaining on 1)"};
    }

    void progressReports()
    {
        using Reports = QList<QList<quint64>>;
        QFETCH(Reports, reports);
        QFETCH(QStringList, lines);
        for (const QList<quint64>& report : reports)
            QMetaObject::invokeMethod(m_flow.get(), "onDownloadProgress", Q_ARG(quint64, report[0]),
                                      Q_ARG(quint64, report[1]), Q_ARG(quint64, report[2]), Q_ARG(quint64, report[3]));
        QCOMPARE(m_log->texts(INFO), lines);
    }

    // A server behind a path of a reverse proxy (--art-url
    // http://host/jfrog/, the server at /jfrog/artifactory/): every request
    // goes under that path, once; a server at the root is asked as before.
    void serverBehindAPath_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<bool>("bySearch");
        QTest::newRow("at the root, by address") << "" << false;
        QTest::newRow("at the root, by search") << "" << true;
        QTest::newRow("behind a path, by address") << "/jfrog" << false;
        QTest::newRow("behind a path, by search") << "/jfrog" << true;
    }

    void serverBehindAPath()
    {
        QFETCH(QString, context);
        QFETCH(bool, bySearch);
        m_server.repository().setContextPath(context);
        serveRemoteConfig(context);
        const QString build = REPO + QStringLiteral("/builds/100/build_info.json");
        const auto restore = qScopeGuard([&] {
            m_server.repository().setContextPath(QString());
            m_server.repository().setProperties(build, {});
            serveRemoteConfig();
        });
        addBuild(QStringLiteral("builds/100"), QStringLiteral("100"), QDateTime::currentDateTimeUtc());
        m_server.clearRequests();
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().downloadServer = m_server.url(context + QStringLiteral("/")).toString();
        if (bySearch)
            search(false);
        else
            options().uri = m_server.url(context + QStringLiteral("/artifactory/pellam-absp/b1/flash.zip")).toString();
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.code, FlowOutcome::GOES_ON);
        QVERIFY(QFile::exists(options().flashFile));
        QVERIFY(!m_server.requests(context + QStringLiteral("/artifactory/api/security/encryptedPassword")).isEmpty());
        const QString under = context + QStringLiteral("/artifactory/");
        for (const SimRequest& request : m_server.requests()) {
            QVERIFY2(request.path().startsWith(under), request.target.constData());
            QVERIFY2(!request.path().mid(under.size()).contains(QLatin1String("artifactory/")),
                     request.target.constData());
        }
    }

    // Logged at steps of 5 % and at the end; written over itself on the
    // console with --real-time-download.
    void downloadProgress()
    {
        const auto report = [this](quint64 done, quint64 doneFiles) {
            QMetaObject::invokeMethod(m_flow.get(), "onDownloadProgress", Q_ARG(quint64, done), Q_ARG(quint64, 1000),
                                      Q_ARG(quint64, doneFiles), Q_ARG(quint64, 10));
        };
        for (quint64 done : {30, 60, 80, 100, 149, 426})
            report(done, 3);
        report(1000, 10);
        QCOMPARE(m_log->texts(INFO), (QStringList{"Downloading 6% (7 files remaining on 10)",
                                                  "Downloading 15% (7 files remaining on 10)",
                                                  "Downloading 43% (7 files remaining on 10)",
                                                  "Downloading 100% (0 files remaining on 10)"}));
        options().realTimeDownload = true;
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        {
            StdRedirect out(STDOUT_FILENO, fds[1]);
            report(425, 3);
        }
        ::close(fds[1]);
        const QByteArray printed = readAvailable(fds[0]);
        ::close(fds[0]);
        QCOMPARE(printed, QByteArray("Downloading 42.50% (7 files remaining on 10)\r"));
        QCOMPARE(m_log->count(INFO), 4);
    }
};

QTEST_GUILESS_MAIN(TestRepositoryFlow)
#include "tst_repositoryflow.moc"
