// kadrel's repository flow against the fake server set up as servers
// usually are: authentication required on every request, a virtual
// repository in front of the local one that holds the files. Downloads by
// address (archive, flash.xml with its files, build information), property
// searches, password prompts fed through standard input, a locked user, a
// server without password encryption, a corrupt checksum, an archive that
// changed between two runs (also on a server without virtual repositories),
// --no-auth, an unreadable remote configuration, failures that must not end
// with 0, and a run killed in the middle of a file. No test ever finds a
// password it gave (with --auth, in an address, typed at a prompt) in any
// output of its runs.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "BasicAuthorization.h"
#include "CliRepositoryFlow.h"
#include "DebugCapture.h"
#include "Exceptions.h"
#include "HashManager.h"
#include "LogCapture.h"
#include "StdRedirect.h"
#include "TestFiles.h"
#include "UnpackRecord.h"
#include "Utils.h"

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
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace {

// The virtual repository users name, and the local one behind it.
const QString VIRTUAL = QStringLiteral("pellam-absp");
const QString LOCAL = QStringLiteral("pellam-absp-local");
const QString USER = QStringLiteral("alice");
const QString PASSWORD = QStringLiteral("secret");
const QString ISSUED = QStringLiteral("APissued");

// The first argument that makes this program run kadrel's repository flow
// in a process of its own (a run a test can kill), not the tests.
const char* const CHILD_FLOW = "--child-flow";

// The images of the flash.xml served as b2.
const QStringList B2_IMAGES{QStringLiteral("boot.img"), QStringLiteral("sub/system.img")};

// Standard input read from a pipe holding these lines and then its end, so
// that a prompt never waits; what the prompts left unread stays readable.
// Every line fed is a password typed at a prompt: none may be printed.
class StdinFeed
{
public:
    explicit StdinFeed(const QByteArray& lines) : m_read(pipeHolding(lines)), m_redirect(STDIN_FILENO, m_read)
    {
        for (const QByteArray& line : lines.split('\n'))
            if (!line.isEmpty())
                s_typed << QString::fromUtf8(line);
    }
    ~StdinFeed()
    {
        m_redirect.restore();
        ::close(m_read);
    }
    QByteArray unread() const { return readAvailable(m_read); }

    // The lines fed since the last call.
    static QStringList takeTyped() { return std::exchange(s_typed, {}); }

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
    static inline QStringList s_typed;
};

// What the program writes on standard output and error while it lives: kept
// in a file (a pipe could fill up and block the writer), handed over and
// passed on to the real output at its end.
class PrintedCapture
{
public:
    PrintedCapture()
        : m_file(temporaryFile()), m_out(STDOUT_FILENO, fileno(m_file)), m_err(STDERR_FILENO, fileno(m_file))
    {
    }
    ~PrintedCapture() { std::fclose(m_file); }
    PrintedCapture(const PrintedCapture&) = delete;
    PrintedCapture& operator=(const PrintedCapture&) = delete;

    QByteArray take()
    {
        m_err.restore();
        m_out.restore();
        QByteArray printed;
        char buffer[4096];
        ::lseek(fileno(m_file), 0, SEEK_SET);
        ssize_t n;
        while ((n = ::read(fileno(m_file), buffer, sizeof buffer)) > 0)
            printed.append(buffer, int(n));
        std::fwrite(printed.constData(), 1, size_t(printed.size()), stdout);
        std::fflush(stdout);
        return printed;
    }

private:
    static std::FILE* temporaryFile()
    {
        std::FILE* file = std::tmpfile();
        if (!file)
            qFatal("cannot capture standard output");
        return file;
    }

    std::FILE* m_file;
    StdRedirect m_out;
    StdRedirect m_err;
};

// A password as it may be written: as given, and as an address carries it.
QStringList formsOf(const QString& password)
{
    QStringList forms{password};
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(password));
    if (encoded != password)
        forms << encoded;
    return forms;
}

// The password in the user information of an address, in the forms it may
// be written.
QStringList passwordOf(const QString& address)
{
    const QUrl url(address);
    QStringList forms;
    for (const QUrl::ComponentFormattingOptions form :
         {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded), QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
          QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)})
        if (!url.password(form).isEmpty())
            forms << url.password(form);
    return forms;
}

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

// A zip archive of a flash.xml naming the images and those images, made
// with 7z in a folder of its own.
QByteArray flashArchive(const QString& folder, const QMap<QString, QByteArray>& images = {{"boot.img", "kernel"}})
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeTestFile(folder + QStringLiteral("/flash.xml"), flashXml(images.keys()));
    QStringList arguments{"a", "-tzip", "flash.zip", "flash.xml"};
    for (auto image = images.cbegin(); image != images.cend(); ++image) {
        writeTestFile(folder + QLatin1Char('/') + image.key(), image.value());
        arguments << image.key();
    }
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7z"), arguments);
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QByteArray();
    return readFile(folder + QStringLiteral("/flash.zip"));
}

// The files of a folder and their bytes.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        files.insert(name, readTestFile(folder + QLatin1Char('/') + name));
    return files;
}

} // namespace

class TestRepositoryFlow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ArtifactorySim m_server;
    // A server without virtual repositories: its files only under their
    // local repository.
    ArtifactorySim m_plainServer;
    std::unique_ptr<HashManager> m_hashes;
    QThread m_thread;
    Artifactory* m_client = nullptr;
    std::unique_ptr<CliRepositoryFlow> m_flow;
    std::unique_ptr<LogCapture> m_log;
    // The passwords a test gave (with --auth, in an address, at a prompt)
    // and all it printed: every log line (m_log may be cleared by the test),
    // the toolkit's messages, the runs' standard output and error and their
    // outcome messages. None of the passwords may be in any of it.
    QStringList m_passwords;
    std::unique_ptr<LogCapture> m_logged;
    std::unique_ptr<DebugCapture> m_debug;
    QStringList m_printed;

    QString cache(const QString& path) const { return m_dir.filePath(QStringLiteral("cache/artifactory/") + path); }
    QString url(const QString& path) const { return m_server.url(QStringLiteral("/artifactory/") + path).toString(); }
    // A file of the local repository, read through the virtual one.
    void serve(const QString& path, const QByteArray& bytes)
    {
        m_server.repository().addFile(LOCAL + QLatin1Char('/') + path, bytes);
    }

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
        const CliOptions& o = options();
        m_passwords << formsOf(o.password) << passwordOf(o.uri) << passwordOf(o.downloadServer);
        FlowOutcome outcome;
        PrintedCapture printed;
        try {
            if (!m_flow->flashFromArtifactory())
                outcome.code = -2;
        } catch (const MyException& error) {
            outcome.code = error.exitCode();
            outcome.message = QString::fromStdString(error.what());
        }
        m_printed << QString::fromUtf8(printed.take()).split(QLatin1Char('\n')) << outcome.message;
        return outcome;
    }

    // The lines of the test's output that hold one of its passwords.
    QStringList linesWithAPassword() const
    {
        QStringList passwords = m_passwords;
        passwords << formsOf(PASSWORD) << formsOf(ISSUED);
        passwords.removeAll(QString());
        passwords.removeDuplicates();
        QStringList found;
        for (const QString& line : m_logged->all() + m_debug->lines() + m_printed)
            for (const QString& password : std::as_const(passwords))
                if (line.contains(password))
                    found << QStringLiteral("\"%1\" in: %2").arg(password, line);
        return found;
    }

    // A property-searchable build: its information file names flash.zip.
    void addBuild(const QString& folder, const QString& number, const QDateTime& created)
    {
        const QString info = folder + QStringLiteral("/build_info.json");
        serve(info, buildInfo(QStringLiteral("flash.zip:config")));
        serve(folder + QStringLiteral("/flash.zip"), readFile(m_dir.filePath("zip/flash.zip")));
        QMultiMap<QString, QString> properties;
        properties.insert(QStringLiteral("build.name"), QStringLiteral("nightly"));
        properties.insert(QStringLiteral("build.number"), number);
        m_server.repository().setProperties(LOCAL + QLatin1Char('/') + info, properties, created);
    }

    // Its query server: the fake server, at the root or behind a path.
    void serveRemoteConfig(const QString& contextPath = QString())
    {
        const QJsonObject root{
            {"repo_property", "repos"},
            {"virtual_repository", QJsonArray{VIRTUAL}},
            {"results_table", QJsonArray{QJsonObject{{"column_title", "Build"}, {"property", "build.name"}},
                                         QJsonObject{{"column_title", "Number"}, {"property", "build.number"}}}},
            {"query_servers", QJsonArray{QJsonObject{{"name", "local"},
                                                     {"url", m_server.url(contextPath + QStringLiteral("/")).toString()},
                                                     {"repo", VIRTUAL}}}}};
        m_server.setRemoteConfig(QJsonDocument(root).toJson());
    }

    // The files of b2 in the cache, as a finished run left them.
    void cacheB2()
    {
        const QString folder = cache(QStringLiteral("pellam-absp/b2/"));
        QDir().mkpath(folder + QStringLiteral("sub"));
        writeTestFile(folder + QStringLiteral("flash.xml"), flashXml(B2_IMAGES));
        writeTestFile(folder + QStringLiteral("boot.img"), "boot bytes");
        writeTestFile(folder + QStringLiteral("sub/system.img"), "system bytes");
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

    // A run of kadrel: a client that reads the credentials file, and the flow.
    void startRun()
    {
        m_client = new Artifactory();
        m_client->moveToThread(&m_thread);
        m_thread.start();
        m_flow = std::make_unique<CliRepositoryFlow>();
    }

    void endRun()
    {
        m_flow.reset();
        m_thread.quit();
        m_thread.wait();
        delete m_client;
        m_client = nullptr;
    }

    QString storedPassword(const QUrl& server) const
    {
        return QSettings(AppSettings::artifactoryCredentialsFile(), QSettings::IniFormat)
            .value(PasswordManager::originKey(server))
            .toString();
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
        m_server.repository().addVirtualRepository(VIRTUAL, {LOCAL});
        // Anonymous access is off, as on most servers: every request needs the login.
        QVERIFY(m_server.start());
        m_plainServer.repository().addUser(USER, PASSWORD, ISSUED);
        QVERIFY(m_plainServer.start());
        const QByteArray archive = flashArchive(m_dir.filePath(QStringLiteral("zip")));
        QVERIFY(!archive.isEmpty());
        serve(QStringLiteral("b1/flash.zip"), archive);
        serve(QStringLiteral("b1/flash.ZIP"), archive);
        serve(QStringLiteral("b2/flash.xml"), flashXml(B2_IMAGES));
        serve(QStringLiteral("b2/boot.img"), "boot bytes");
        serve(QStringLiteral("b2/sub/system.img"), "system bytes");
        serve(QStringLiteral("b3/build_info.json"), buildInfo(QStringLiteral("flash.zip:config")));
        serve(QStringLiteral("b3/flash.zip"), archive);
        serve(QStringLiteral("b4/build_info.json"), buildInfo(QStringLiteral("flash.zip:a:b")));
        serve(QStringLiteral("b4/flash.zip"), archive);
        serve(QStringLiteral("b7/flash.xml"), "no flash file");
        serve(QStringLiteral("b8/build_info.json"), buildInfo(QStringLiteral("missing.zip")));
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
        m_server.repository().clearRoutes();
        m_server.repository().unlockUsers();
        m_server.clearRequests();
        m_server.repository().setPasswordEncryption(true);
        m_server.repository().setLockoutLimit(5);
        m_passwords.clear();
        m_printed.clear();
        StdinFeed::takeTyped();
        m_debug = std::make_unique<DebugCapture>();
        // As in the programs, the toolkit's messages reach it filtered.
        MessageHandler::filterToolkitMessages();
        m_logged = std::make_unique<LogCapture>();
        startRun();
        m_log = std::make_unique<LogCapture>();
    }

    // No output of a test ever holds a password it gave.
    void cleanup()
    {
        endRun();
        m_passwords << StdinFeed::takeTyped();
        const QStringList leaks = linesWithAPassword();
        m_debug.reset();
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        m_server.stop();
        m_plainServer.stop();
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
            m_server.repository().setProperties(LOCAL + QStringLiteral("/builds/%1/build_info.json").arg(folder), {});
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.code, code);
        if (code == 73)
            QVERIFY(m_log->hasStart(WARNING, QStringLiteral("Search returns 3 results.\nTry using "
                                                            "--use-latest-published option")));
        if (chosen.isEmpty())
            return;
        // The search names the file under its local repository.
        QVERIFY2(options().flashFile.startsWith(cache(LOCAL + QLatin1Char('/') + chosen + QLatin1Char('/'))),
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
        // The server's 409 is its answer, not an error; it is asked once.
        QCOMPARE(m_log->texts(ERROR), QStringList());
        QCOMPARE(m_server.requests(QStringLiteral("/artifactory/api/security/encryptedPassword")).size(), 1);
    }

    // A password a server issued goes to that server alone: a run against
    // another server on the same address (another port, or the same port
    // by another name) sends it nowhere and leaves it stored, and the next
    // run against its own server still logs in with it.
    void anIssuedPasswordStaysWithItsServer_data()
    {
        QTest::addColumn<bool>("byName"); // the first server's port, named "localhost"
        QTest::newRow("another port on the same address") << false;
        QTest::newRow("the same port by another name") << true;
    }

    void anIssuedPasswordStaysWithItsServer()
    {
        QFETCH(bool, byName);
        if (byName && Utils::resolveHost(QStringLiteral("localhost")).value(0) != QHostAddress(QHostAddress::LocalHost))
            QSKIP("localhost does not name 127.0.0.1 first on this machine");
        ArtifactorySim other;
        other.repository().addUser(USER, PASSWORD, QStringLiteral("APissuedByTheOther"));
        QVERIFY(other.start());
        m_client->setDownloadServer(m_server.url().toString());
        m_client->setUserName(USER);
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, PASSWORD, false)), int(DownloadManager::Succeeded));
        QCOMPARE(storedPassword(m_server.url()), ISSUED);

        endRun();
        startRun();
        QUrl second = other.url();
        if (byName) {
            second = m_server.url();
            second.setHost(QStringLiteral("localhost"));
        }
        ArtifactorySim& target = byName ? m_server : other;
        target.clearRequests();
        StdinFeed input("");
        prepare({});
        options().interactive = false;
        options().downloadServer = second.toString();
        options().uri = second.resolved(QUrl(QStringLiteral("/artifactory/pellam-absp/b2/flash.xml"))).toString();
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, 61);
        for (const SimRequest& request : target.requests())
            QVERIFY2(request.header("Authorization") != basicAuthorization(USER, ISSUED), request.target.constData());
        QCOMPARE(storedPassword(m_server.url()), ISSUED);

        endRun();
        startRun();
        m_server.clearRequests();
        prepare({});
        options().interactive = false;
        options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome again = run();
        QCOMPARE(again.message, QString());
        QCOMPARE(again.code, FlowOutcome::GOES_ON);
        QCOMPARE(m_server.requests(QStringLiteral("/artifactory/pellam-absp/b2/flash.xml")).last().header("Authorization"),
                 basicAuthorization(USER, ISSUED));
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
        QTest::addColumn<bool>("codeLost"); // the client's code is gone when the flow fails
        QTest::addColumn<int>("code");
        QTest::newRow("two colons in the flash file value") << "pellam-absp/b4/build_info.json" << false << 60;
        QTest::newRow("path that leaves the cache") << "pellam-absp/a%5Cb/flash.zip" << false << 72;
        QTest::newRow("a failure the client left without a code") << "pellam-absp/b9/flash.xml" << true << 60;
    }

    void failuresNeverEndWithZero()
    {
        QFETCH(QString, path);
        QFETCH(bool, codeLost);
        QFETCH(int, code);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(path);
        QMetaObject::Connection forget;
        if (codeLost) {
            // Once the client has reported the failed download, its code goes.
            forget = connect(
                MessageHandler::instance(), &MessageHandler::newLog, this,
                [this](LOGLEVEL, const QString&, const QString& text) {
                    if (text.startsWith(QLatin1String("Artifactory download failed")))
                        m_client->setLastError(DownloadManager::Succeeded, QString(), false);
                },
                Qt::DirectConnection);
        }
        const FlowOutcome outcome = run();
        disconnect(forget);
        QCOMPARE(outcome.code, code);
        QCOMPARE(m_client->getLastError(), codeLost ? 0 : code);
    }

    // A password in the file's address (--uri http://user:pw@host/...) is
    // never printed (the fixture checks every output): the failure names the
    // file without it.
    void passwordInTheAddress_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("redirected"); // answered by a 301 to the same file under another host name
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("logged"); // the ERROR line, %1 the address of the file it names
        QTest::addColumn<QString>("named");  // that file
        const QString failed = QStringLiteral("Artifactory download failed (%1)");
        QTest::newRow("an invalid flash.xml")
            << "pellam-absp/b7/flash.xml" << false << 14 << failed << "pellam-absp/b7/flash.xml";
        QTest::newRow("a flash.xml redirected to another host")
            << "pellam-absp/b2/flash.xml" << true << 60 << failed << "pellam-absp/b2/flash.xml";
        QTest::newRow("build information naming a missing file")
            << "pellam-absp/b8/build_info.json" << false << 63 << "Download failed (%1)"
            << "pellam-absp/b8/missing.zip";
    }

    void passwordInTheAddress()
    {
        QFETCH(QString, path);
        QFETCH(bool, redirected);
        QFETCH(int, code);
        QFETCH(QString, logged);
        QFETCH(QString, named);
        if (redirected) {
            QUrl elsewhere(url(path));
            elsewhere.setHost(QStringLiteral("localhost"));
            SimBehavior moved;
            moved.status = 301;
            moved.location = elsewhere.toEncoded();
            m_server.repository().setBehavior(QUrl(url(path)).path(), moved);
        }
        StdinFeed input("");
        prepare({USER, PASSWORD});
        QUrl address(url(path));
        address.setUserName(USER);
        address.setPassword(PASSWORD);
        options().uri = address.toString();
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, code);
        QVERIFY2(m_log->has(ERROR, logged.arg(url(named))), qPrintable(m_log->dump()));
    }

    // A password of an address that holds a blank, typed raw or as "%20",
    // in the file's address (--uri) or in the server's (--art-url, the build
    // found by a search), is in no output (the fixture checks every one) of a
    // run that downloads the files, finds them in the cache up to date, out
    // of date or unchecked (the storage API answers 503), fails on a file
    // the flash.xml names, or on a build information file that is not there.
    void passwordWithABlankInTheAddress_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<bool>("bySearch");
        QTest::addColumn<QString>("cached"); // the cache's copy of the files: "", "current", "stale"
        QTest::addColumn<bool>("storageDown");
        QTest::addColumn<QString>("build"); // its folder under builds/; 202 is on no server
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("logged"); // a line of the run, %1 the folder's address
        const struct
        {
            const char* name;
            const char* cached;
            bool storageDown;
            const char* build;
            int code;
            const char* logged;
        } runs[] = {
            {"a first download", "", false, "200", FlowOutcome::GOES_ON, "DEBUG File not in cache (File: %1flash.xml)"},
            {"a cached copy up to date", "current", false, "200", FlowOutcome::GOES_ON,
             "INFO File up to date (SHA1 compare) (File: %1flash.xml)"},
            {"a cached copy out of date", "stale", false, "200", FlowOutcome::GOES_ON,
             "WARNING File out of date (SHA1 compare) (File: %1boot.img)"},
            {"a cached copy the storage cannot check", "current", true, "200", FlowOutcome::GOES_ON,
             "WARNING Checksum of the cached file could not be checked on artifactory, the cached copy is used "
             "(File: %1flash.xml)"},
            {"a file the flash.xml names failing", "", false, "201", 63, "ERROR %1gone.img failed"},
            {"a missing build_info.json", "", false, "202", 63, "ERROR Download failed (%1build_info.json)"},
        };
        // The password is no part of a row's name: the test log prints it.
        const QList<QPair<const char*, const char*>> logins{{"a raw blank", "alice:my pass9911"},
                                                            {"a blank as %20", "alice:q%20r9966"}};
        for (const auto& [kind, userInfo] : logins)
            for (const bool bySearch : {false, true})
                for (const auto& run : runs)
                    QTest::addRow("%s, %s, %s", bySearch ? "--art-url" : "--uri", kind, run.name)
                        << QString::fromLatin1(userInfo) << bySearch << QString::fromLatin1(run.cached)
                        << run.storageDown << QString::fromLatin1(run.build) << run.code
                        << QString::fromLatin1(run.logged);
    }

    void passwordWithABlankInTheAddress()
    {
        QFETCH(QString, userInfo);
        QFETCH(bool, bySearch);
        QFETCH(QString, cached);
        QFETCH(bool, storageDown);
        QFETCH(QString, build);
        QFETCH(int, code);
        QFETCH(QString, logged);
        // The builds under the local repository, each found by a name of its own.
        const QString folder = QStringLiteral("builds/%1/").arg(build);
        const bool missing = build == QLatin1String("202");
        if (!missing) {
            serve(folder + QStringLiteral("build_info.json"), buildInfo(QStringLiteral("flash.xml")));
            const QStringList images = build == QLatin1String("201")
                ? QStringList{QStringLiteral("boot.img"), QStringLiteral("gone.img")}
                : B2_IMAGES;
            serve(folder + QStringLiteral("flash.xml"), flashXml(images));
            serve(folder + QStringLiteral("boot.img"), "boot bytes");
            serve(folder + QStringLiteral("sub/system.img"), "system bytes");
        }
        const QString info = LOCAL + QLatin1Char('/') + folder + QStringLiteral("build_info.json");
        QMultiMap<QString, QString> properties;
        properties.insert(QStringLiteral("build.name"), QStringLiteral("blank") + build);
        if (!missing) {
            m_server.repository().setProperties(info, properties);
        } else {
            // Found, then gone before its download.
            SimResponse found;
            found.addHeader("Content-Type", "application/json");
            found.body = QStringLiteral(R"({"results":[{"downloadUri":"%1","path":"/%2build_info.json",)"
                                        R"("properties":{"build.name":["blank%3"]}}]})")
                             .arg(url(info), folder, build)
                             .toUtf8();
            m_server.repository().setRoute(QStringLiteral("/artifactory/api/search/prop"), found);
        }
        // A search names the file under its local repository, an address
        // under the virtual one.
        const QString repository = bySearch ? LOCAL : VIRTUAL;
        if (!cached.isEmpty()) {
            AppSettings::setArtifactoryCheckIntegrity(true);
            const QString copy = cache(repository + QLatin1Char('/') + folder);
            QDir().mkpath(copy + QStringLiteral("sub"));
            writeTestFile(copy + QStringLiteral("flash.xml"), flashXml(B2_IMAGES));
            writeTestFile(copy + QStringLiteral("boot.img"), cached == QLatin1String("stale") ? "old boot" : "boot bytes");
            writeTestFile(copy + QStringLiteral("sub/system.img"), "system bytes");
        }
        if (storageDown) {
            SimBehavior unavailable;
            unavailable.status = 503;
            for (const QString& name : B2_IMAGES + QStringList{QStringLiteral("flash.xml")})
                for (const QString& under : {VIRTUAL, LOCAL})
                    m_server.repository().setBehavior(
                        QStringLiteral("/artifactory/api/storage/") + under + QLatin1Char('/') + folder + name,
                        unavailable);
        }
        StdinFeed input("");
        prepare({USER, PASSWORD});
        // The addresses as typed.
        const QString server = m_server.url(QStringLiteral("/")).toString().replace(
            QStringLiteral("://"), QStringLiteral("://") + userInfo + QLatin1Char('@'));
        if (bySearch) {
            options().downloadServer = server;
            options().search = true;
            options().properties = QStringList{QStringLiteral("build.name=blank") + build};
        } else {
            options().uri = server + QStringLiteral("artifactory/") + VIRTUAL + QLatin1Char('/') + folder
                + (missing ? QStringLiteral("build_info.json") : QStringLiteral("flash.xml"));
        }
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, code);
        const QString address = url(repository + QLatin1Char('/') + folder);
        QVERIFY2(m_log->all().contains(logged.arg(address)), qPrintable(m_log->all().join(QLatin1Char('\n'))));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QStringList>("auth");
        QTest::addColumn<QString>("knownUser"); // the user an earlier run left in the client
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged"); // part of an ERROR line
        const QStringList login{USER, PASSWORD};
        QTest::newRow("--uri and --search") << "pellam-absp/b1/flash.zip" << true << login << "" << 70
                                            << "Cannot download a specific file and search for another one" << "";
        QTest::newRow("endings are case-sensitive")
            << "pellam-absp/b1/flash.ZIP" << false << login << "" << 68
            << "Artifactory: invalid URI (must ends with .zip or .xml or .json)" << "";
        QTest::newRow("neither --uri nor --search") << "" << false << login << "" << 69
                                                    << "Artifactory request invoked without --uri nor --search" << "";
        QTest::newRow("--search without --property")
            << "" << true << login << "" << 69
            << "Nothing to search. Please use one (or more) --property option to specify the search" << "";
        QTest::newRow("no user") << "pellam-absp/b1/flash.zip" << false << QStringList() << "" << 61
                                 << "Please provide a valid USER_ID with the --auth [user_id]:[passwd] option" << "";
        QTest::newRow("a known user without a password")
            << "pellam-absp/b1/flash.zip" << false << QStringList() << USER << 61
            << "Artifactory: Password is empty (the password is given with the --auth [user_id]:[passwd] option)"
            << "";
        QTest::newRow("the server's own message of a 404")
            << "nowhere/b1/flash.zip" << false << login << "" << 63
            << "Artifactory: Failed to download archive flash file (.zip)"
            << "(Failed to find the repository 'nowhere' specified in the request.)";
    }

    void refusedRequests()
    {
        QFETCH(QString, uri);
        QFETCH(bool, search);
        QFETCH(QStringList, auth);
        QFETCH(QString, knownUser);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        StdinFeed input("");
        prepare(auth);
        m_client->setUserName(knownUser);
        options().interactive = false;
        options().uri = uri.isEmpty() ? QString() : url(uri);
        options().search = search;
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.message, message);
        if (!logged.isEmpty())
            QVERIFY2(m_log->contains(ERROR, logged), qPrintable(m_log->dump()));
    }

    // A build the search names without an address to fetch it from.
    void searchEntryWithoutAddress_data()
    {
        QTest::addColumn<QByteArray>("address"); // the entry's "downloadUri" member
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no downloadUri") << QByteArray() << 73
                                        << "Invalid build object returned by server (No downloadUri property)";
        QTest::newRow("empty downloadUri") << QByteArray(R"("downloadUri":"",)") << 68
                                           << "Empty download URI returned by server";
    }

    void searchEntryWithoutAddress()
    {
        QFETCH(QByteArray, address);
        QFETCH(int, code);
        QFETCH(QString, message);
        SimResponse answer;
        answer.addHeader("Content-Type", "application/json");
        answer.body = R"({"results":[{)" + address
            + R"("path":"/builds/7/build_info.json","properties":{"build.name":["nightly"],"build.number":["7"]}}]})";
        m_server.repository().setRoute(QStringLiteral("/artifactory/api/search/prop"), answer);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        search(false);
        const FlowOutcome outcome = run();
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.code, code);
    }

    // Without a readable remote configuration no server is searched: the
    // run says why, from which address, with the code of the failed
    // transfer, never "No build found".
    // A password in the server's address (--art-url http://user:pw@host/)
    // appears in no message and no line, though the toolkit's error text of
    // the transfer holds the whole address.
    void unreadableRemoteConfiguration_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("userInfo"); // in the server's address
        QTest::newRow("server unavailable") << 503 << 64 << "(HTTP 503)" << "";
        QTest::newRow("not found") << 404 << 63 << "(File not found.)" << "";
        QTest::newRow("a password in the address") << 503 << 64 << "(HTTP 503)" << "alice:InAddress9";
        QTest::newRow("a password with a blank in the address")
            << 503 << 64 << "(HTTP 503)" << "alice:In%20Address9";
    }

    void unreadableRemoteConfiguration()
    {
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(QString, userInfo);
        const QString address = url(ArtifactorySim::REMOTE_CONFIG_REPO_PATH);
        SimBehavior refused;
        refused.status = status;
        m_server.repository().setBehavior(QUrl(address).path(), refused);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        if (!userInfo.isEmpty()) {
            QUrl server = m_server.url();
            server.setUserInfo(userInfo);
            options().downloadServer = server.toString();
        }
        search(true);
        const FlowOutcome outcome = run();
        const QString start = QStringLiteral("Cannot read the remote configuration from %1: ").arg(address);
        QVERIFY2(outcome.message.startsWith(start) && outcome.message.endsWith(reason), qPrintable(outcome.message));
        QCOMPARE(outcome.code, code);
        QVERIFY(m_log->has(ERROR, QStringLiteral("Artifactory download failed: ") + address));
        QVERIFY(m_server.requests(QStringLiteral("/artifactory/api/search/prop")).isEmpty());
        for (const QString& line : m_log->all() + m_debug->lines() + QStringList{outcome.message})
            QVERIFY2(!line.contains(QLatin1String("Address9")), qPrintable(line));
    }

    // --no-auth: no request carries the credentials that an earlier login
    // left, none is prompted for, and a server that wants a login says so,
    // also of files in the cache, which it would never let be checked (be
    // its refusal a 401 or a 403).
    void noAuthenticationSendsNoCredentials_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("anonymous"); // the server lets anonymous requests read
        QTest::addColumn<bool>("forbidden"); // b2's files and their storage answers are 403
        QTest::addColumn<bool>("cached");    // the files are in the cache, their freshness checked
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // its start
        const QString components = QStringLiteral("Artifactory: Failed to retrieve some components of the flash file (.xml)");
        QTest::newRow("--uri") << false << false << false << false << 61 << components;
        QTest::newRow("--uri, files in the cache") << false << false << false << true << 61 << components;
        QTest::newRow("--uri, files in the cache, forbidden") << false << true << true << true << 64 << components;
        QTest::newRow("--search") << true << false << false << false << 61
                                  << "Cannot read the remote configuration from ";
        QTest::newRow("--search, anonymous reads") << true << true << false << false << 63 << "No build found";
    }

    void noAuthenticationSendsNoCredentials()
    {
        QFETCH(bool, search);
        QFETCH(bool, anonymous);
        QFETCH(bool, forbidden);
        QFETCH(bool, cached);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (cached) {
            AppSettings::setArtifactoryCheckIntegrity(true);
            cacheB2();
        }
        if (forbidden) {
            SimBehavior refused;
            refused.status = 403;
            for (const QString& name : B2_IMAGES + QStringList{QStringLiteral("flash.xml")})
                for (const QString& route : {QStringLiteral("/artifactory/"), QStringLiteral("/artifactory/api/storage/")})
                    m_server.repository().setBehavior(route + QStringLiteral("pellam-absp/b2/") + name, refused);
        }
        m_client->setDownloadServer(m_server.url().toString());
        m_client->setUserName(USER);
        QCOMPARE(int(m_client->checkPasswordAuthentication(USER, PASSWORD, false)), int(DownloadManager::Succeeded));
        m_server.clearRequests();
        m_server.repository().setAnonymousAccess(anonymous);
        StdinFeed input("secret\n");
        prepare({});
        options().useAuthentication = false;
        if (search)
            this->search(true);
        else
            options().uri = url(QStringLiteral("pellam-absp/b2/flash.xml"));
        const FlowOutcome outcome = run();
        m_server.repository().setAnonymousAccess(false);
        QCOMPARE(outcome.code, code);
        QVERIFY2(outcome.message.startsWith(message), qPrintable(outcome.message));
        if (code == 61)
            QVERIFY2(outcome.message.endsWith(QStringLiteral(
                         " (the server requires a login, and --no-auth sends no credentials)")),
                     qPrintable(outcome.message));
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory authentication disabled")));
        QCOMPARE(m_flow->passwordPrompts(), 0);
        QVERIFY(!m_server.requests().isEmpty());
        if (anonymous && search)
            QVERIFY(!m_server.requests(QStringLiteral("/artifactory/api/search/prop")).isEmpty());
        for (const SimRequest& request : m_server.requests())
            QVERIFY2(!request.hasHeader("Authorization"), request.target.constData());
        // A refused download leaves the cache as it was.
        if (cached)
            QCOMPARE(readFile(cache(QStringLiteral("pellam-absp/b2/sub/system.img"))), QByteArray("system bytes"));
    }

    // An archive that changed on the server between two runs is fetched
    // again, also from a server whose file is not in a virtual repository,
    // and unpacked without the old one's files; an unchanged one is taken
    // from the cache. When the server cannot tell, the cached copy is used
    // with a warning (as offline). A folder whose unpack did not end is
    // unpacked anew, clean. A file the virtual repository does not hold is
    // looked up under its own repository: the miss under the virtual one is
    // an answer, no error, in a run that succeeds. A file gone from the
    // server is unknown under both: its cached copy is used with the
    // warning, no error.
    void archiveChangedBetweenRuns_data()
    {
        QTest::addColumn<bool>("plain");       // the server without virtual repositories
        QTest::addColumn<QString>("local");    // the repository that holds the file
        QTest::addColumn<bool>("changed");     // the server's archive changed after the first run
        QTest::addColumn<bool>("removed");     // the server's archive removed after the first run
        QTest::addColumn<bool>("storageDown"); // the storage API fails in the second run
        QTest::addColumn<bool>("cutShort");    // the first run was killed while merging into the folder
        QTest::addColumn<bool>("fetchedAgain");
        const QString solo = QStringLiteral("pellam-absp-solo");
        QTest::newRow("changed, through the virtual repository")
            << false << LOCAL << true << false << false << false << true;
        QTest::newRow("changed, no virtual repository") << true << LOCAL << true << false << false << false << true;
        QTest::newRow("changed, its repository outside the virtual one")
            << false << solo << true << false << false << false << true;
        QTest::newRow("unchanged") << false << LOCAL << false << false << false << false << false;
        QTest::newRow("changed, the server cannot tell") << false << LOCAL << true << false << true << false << false;
        QTest::newRow("unchanged, its unpack cut short") << false << LOCAL << false << false << false << true << false;
        QTest::newRow("removed, its repository outside the virtual one")
            << false << solo << false << true << false << false << false;
    }

    void archiveChangedBetweenRuns()
    {
        QFETCH(bool, plain);
        QFETCH(QString, local);
        QFETCH(bool, changed);
        QFETCH(bool, removed);
        QFETCH(bool, storageDown);
        QFETCH(bool, cutShort);
        QFETCH(bool, fetchedAgain);
        AppSettings::setArtifactoryCheckIntegrity(true);
        const QMap<QString, QByteArray> before{{"boot.img", "kernel 1"}, {"old.img", "old"}};
        const QMap<QString, QByteArray> after{{"boot.img", "kernel 2"}, {"new.img", "new"}};
        const QByteArray first = flashArchive(m_dir.filePath(QStringLiteral("zip-before")), before);
        const QByteArray second = flashArchive(m_dir.filePath(QStringLiteral("zip-after")), after);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        ArtifactorySim& server = plain ? m_plainServer : m_server;
        // A file outside the virtual repository is at a path that none of
        // its repositories holds either (the earlier rows' file is at b5).
        const QString folder = local == LOCAL ? QStringLiteral("/b5") : QStringLiteral("/b6");
        const QString stored = local + folder + QStringLiteral("/flash.zip");
        // Where a user reads it: through the virtual repository where one holds it.
        const QString path = plain || local != LOCAL ? stored : VIRTUAL + folder + QStringLiteral("/flash.zip");
        server.repository().addFile(stored, first);
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = server.url(QStringLiteral("/artifactory/") + path).toString();
        QCOMPARE(run().message, QString());
        const QString unpacked = cache(path.chopped(4));
        QCOMPARE(filesIn(unpacked).value("old.img"), QByteArray("old"));
        if (cutShort) {
            writeTestFile(unpacked + QStringLiteral("/stray.img"), "of a merge cut short");
            QVERIFY(UnpackRecord::markHalf(unpacked));
        }

        if (changed)
            server.repository().addFile(stored, second);
        if (removed)
            server.repository().removeFile(stored);
        if (storageDown) {
            SimBehavior unavailable;
            unavailable.status = 503;
            server.repository().setBehavior(QStringLiteral("/artifactory/api/storage/") + path, unavailable);
        }
        server.clearRequests();
        m_log->clear();
        const FlowOutcome outcome = run();
        server.repository().clearBehaviors();
        QCOMPARE(outcome.message, QString());
        if (!storageDown)
            QCOMPARE(m_log->texts(ERROR), QStringList());
        QCOMPARE(server.requests(QStringLiteral("/artifactory/") + path).size(), fetchedAgain ? 1 : 0);
        QMap<QString, QByteArray> expected = fetchedAgain ? after : before;
        expected.insert(QStringLiteral("flash.xml"), flashXml(expected.keys()));
        QCOMPARE(filesIn(unpacked), expected);
        // Nothing of an earlier build or of the unpack's work stays beside
        // the archive and its folder.
        const QFileInfo archive(cache(path));
        QCOMPARE(QDir(archive.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot),
                 (QStringList{QFileInfo(unpacked).fileName(), archive.fileName()}));
        const QString warning = QStringLiteral("Checksum of the cached file could not be checked on artifactory, "
                                               "the cached copy is used (File: %1)")
                                    .arg(options().uri);
        QCOMPARE(m_log->has(WARNING, warning), storageDown || removed);
    }

    // kadrel killed in the middle of a file leaves a part of it beside its
    // name, never under it. The next run never takes that part for the
    // file, also when it cannot ask the server whether its cache is
    // current: it fetches the file again, or fails and says so.
    void killedRunIsNeverTakenForTheFile_data()
    {
        QTest::addColumn<bool>("integrity");     // ArtifactoryCheckIntegrity in the next run
        QTest::addColumn<bool>("storageDown");   // the storage API answers 503 in the next run
        QTest::addColumn<bool>("serverStopped"); // the next run finds no server (--no-auth)
        QTest::newRow("storage down") << true << true << false;
        QTest::newRow("integrity check off") << false << false << false;
        QTest::newRow("server stopped, --no-auth") << true << false << true;
    }

    void killedRunIsNeverTakenForTheFile()
    {
        QFETCH(bool, integrity);
        QFETCH(bool, storageDown);
        QFETCH(bool, serverStopped);
        const QString folder = QStringLiteral("pellam-absp/b2/");
        const QString image = cache(folder + QStringLiteral("sub/system.img"));
        const QString partial = image + QStringLiteral(".part");
        const QString imagePath = QStringLiteral("/artifactory/") + folder + QStringLiteral("sub/system.img");
        // The image's first bytes come, then the server holds the rest back.
        SimBehavior held;
        held.chunkBytes = 4;
        held.stallBetweenMs = 600000;
        held.times = 1;
        m_server.repository().setBehavior(imagePath, held);
        QProcess kadrel;
        kadrel.setProcessChannelMode(QProcess::MergedChannels);
        kadrel.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(CHILD_FLOW), m_dir.filePath(QStringLiteral("cache")),
                      url(folder + QStringLiteral("flash.xml")), USER, PASSWORD});
        QVERIFY(kadrel.waitForStarted());
        // Killed once the image's first bytes are on disk, under whatever name.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return QFileInfo(partial).size() + QFileInfo(image).size() > 0
                    || kadrel.state() == QProcess::NotRunning;
            },
            120000));
        QVERIFY2(kadrel.state() == QProcess::Running, kadrel.readAll().constData());
        kadrel.kill();
        QVERIFY(kadrel.waitForFinished());
        m_printed << QString::fromUtf8(kadrel.readAll()).split(QLatin1Char('\n'));
        QVERIFY(!QFile::exists(image));
        QCOMPARE(readFile(partial), QByteArray("syst"));
        QCOMPARE(readFile(cache(folder + QStringLiteral("flash.xml"))), flashXml(B2_IMAGES));

        AppSettings::setArtifactoryCheckIntegrity(integrity);
        StdinFeed input("");
        if (serverStopped) {
            ArtifactorySim gone;
            QVERIFY(gone.start());
            const QString address = gone.url(QStringLiteral("/artifactory/") + folder + QStringLiteral("flash.xml")).toString();
            gone.stop();
            prepare({});
            options().useAuthentication = false;
            options().uri = address;
        } else {
            prepare({USER, PASSWORD});
            options().uri = url(folder + QStringLiteral("flash.xml"));
        }
        if (storageDown) {
            SimBehavior unavailable;
            unavailable.status = 503;
            for (const QString& name : B2_IMAGES + QStringList{QStringLiteral("flash.xml")})
                m_server.repository().setBehavior(QStringLiteral("/artifactory/api/storage/") + folder + name, unavailable);
        }
        m_server.clearRequests();
        const FlowOutcome outcome = run();
        m_server.repository().clearBehaviors();
        if (serverStopped) {
            QVERIFY2(outcome.code > 0, qPrintable(outcome.message));
            QVERIFY2(outcome.message.startsWith(
                         QStringLiteral("Artifactory: Failed to retrieve some components of the flash file (.xml)")),
                     qPrintable(outcome.message));
            QVERIFY(!QFile::exists(image));
        } else {
            QCOMPARE(outcome.message, QString());
            QCOMPARE(outcome.code, FlowOutcome::GOES_ON);
            QCOMPARE(readFile(image), QByteArray("system bytes"));
            QCOMPARE(m_server.requests(imagePath).size(), 1);
        }
        QVERIFY(!QFile::exists(partial));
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
        serve(QStringLiteral("big/flash.zip"), readFile(folder + QStringLiteral("/flash.zip")));
        QDir(folder).removeRecursively();
        StdinFeed input("");
        prepare({USER, PASSWORD});
        options().uri = url(QStringLiteral("pellam-absp/big/flash.zip"));
        const FlowOutcome outcome = run();
        m_server.repository().removeFile(LOCAL + QStringLiteral("/big/flash.zip"));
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

    // With --real-time-download each report is written over the last; the
    // last line tells the end as the logged lines do: every file ended,
    // none remaining, written once.
    void realTimeProgressEnds_data()
    {
        using Reports = QList<QList<quint64>>; // done bytes, total bytes, done files, total files
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QByteArray>("last");
        QTest::newRow("bytes all in, then the file ended")
            << Reports{{600, 1000, 0, 1}, {1000, 1000, 0, 1}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}
            << QByteArray("Downloading 100.00% (0 files remaining on 1)");
        QTest::newRow("a file that failed half-way")
            << Reports{{400, 1000, 0, 1}, {0, 0, 1, 1}} << QByteArray("Downloading 40.00% (1 files remaining on 1)");
    }

    void realTimeProgressEnds()
    {
        using Reports = QList<QList<quint64>>;
        QFETCH(Reports, reports);
        QFETCH(QByteArray, last);
        options().realTimeDownload = true;
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        {
            StdRedirect out(STDOUT_FILENO, fds[1]);
            for (const QList<quint64>& report : reports)
                QMetaObject::invokeMethod(m_flow.get(), "onDownloadProgress", Q_ARG(quint64, report[0]),
                                          Q_ARG(quint64, report[1]), Q_ARG(quint64, report[2]),
                                          Q_ARG(quint64, report[3]));
        }
        ::close(fds[1]);
        const QByteArray printed = readAvailable(fds[0]);
        ::close(fds[0]);
        QVERIFY2(printed.endsWith('\r'), printed.constData());
        QList<QByteArray> lines = printed.split('\r');
        lines.removeLast();
        QCOMPARE(lines.last(), last);
        QCOMPARE(lines.count(last), 1);
        QCOMPARE(m_log->count(INFO), 0);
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
        const QString build = LOCAL + QStringLiteral("/builds/100/build_info.json");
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

namespace {

// kadrel's repository flow for one address, logged in, in this process,
// with the client on its own thread as in the programs (the hash manager
// made first). Arguments: the download folder, the address, the user and
// the password. Ends with the flow's exit code.
int runChildFlow(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    const QStringList args = QCoreApplication::arguments();
    AppSettings::setDownloadDir(args.value(2));
    HashManager hashes;
    QThread thread;
    auto* client = new Artifactory();
    client->moveToThread(&thread);
    thread.start();
    int code = 0;
    {
        CliRepositoryFlow flow;
        CliOptions& options = *flow.getOptions();
        options.uri = args.value(3);
        options.userName = args.value(4);
        options.password = args.value(5);
        options.interactive = false;
        try {
            flow.flashFromArtifactory();
        } catch (const MyException& error) {
            std::fprintf(stderr, "flow failed: %s (%d)\n", error.what(), error.exitCode());
            code = error.exitCode();
        }
    }
    thread.quit();
    thread.wait();
    delete client;
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], CHILD_FLOW) == 0)
        return runChildFlow(argc, argv);
    QCoreApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestRepositoryFlow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repositoryflow.moc"
