// The console's self-update operations against a stand-in updater program
// (a script in the test's folder that records its arguments, prints what it
// is given and ends with the code it is given, or kills itself with the
// signal it is given): the argument vectors, the exit codes that count, a
// crash, a missing updater, the latest setup file named in the updater's
// output and its download, also from an address that holds a login.

#include "AppSettings.h"
#include "ArtifactorySim.h"
#include "Cli.h"
#include "DebugCapture.h"
#include "Exceptions.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "SelfUpdate.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// An update description in a folder "update", as the build server keeps it.
const QString UPDATE_URL = QStringLiteral("https://builds.example/build/eng-builds/Tools/Brannox/update/update.xml");

} // namespace

// Each test function drives the console through the shared updater script in m_dir, so the
// functions rely on init resetting the updater path, the recorded arguments, the log level and the
// log capture before every row.
class TestSelfUpdate : public QObject
{
    Q_OBJECT

private:
    // Holds bin/AutoUpdater, the work folder, the served folder and the files code, output and
    // args that the script reads and writes; it is made once for the whole test case.
    QTemporaryDir m_dir;
    // The current folder before initTestCase moved into work, restored in cleanupTestCase.
    QString m_startFolder;
    // Replaced in init, so each test function and each data row checks its log lines against a new
    // capture.
    std::unique_ptr<LogCapture> m_log;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString updater() const { return path(QStringLiteral("bin/AutoUpdater")); }

    // What the next run of the updater prints and ends with: the exit code,
    // or with `crash` the signal of that number.
    void script(int exitCode, const QByteArray& output = QByteArray(), bool crash = false)
    {
        // The script splits this file into words: "7" makes it exit with 7, while "signal 6" makes
        // it kill itself with signal 6.
        writeTestFile(path(QStringLiteral("code")), (crash ? "signal " : "") + QByteArray::number(exitCode));
        writeTestFile(path(QStringLiteral("output")), output);
    }

    // The script writes each argument on its own line, so an argument holding blanks or quotes
    // comes back as one entry.
    QStringList recordedArguments() const { return readTestLines(path(QStringLiteral("args"))); }

    static QString defaultUrl() { return UPDATE_URL; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
        // The script prints each argument it gets into args, then the contents of output, then
        // exits with the code or kills itself; ulimit -c 0 keeps the killed shell from leaving a
        // core file.
        writeTestScript(updater(), "#!/bin/sh\n"
                                   "DIR='" + m_dir.path().toUtf8() + "'\n"
                                   "printf '%s\\n' \"$@\" > \"$DIR/args\"\n"
                                   "cat \"$DIR/output\"\n"
                                   "set -- $(cat \"$DIR/code\")\n"
                                   "if [ \"$1\" = signal ]; then ulimit -c 0; kill -\"$2\" $$; fi\n"
                                   "exit \"$1\"\n");
        // With no version given, both operations pass this address as --remote-xml, and the rows
        // below expect it.
        AppSettings::remoteAutoUpdateFile.store(defaultUrl());
        // Saved before the change of folder, so cleanupTestCase can return to it.
        m_startFolder = QDir::currentPath();
        // The setup file goes into the current folder.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("work"))));
    }

    void init()
    {
        // theUpdaterIsFoundOnPath and missingUpdater change the program, so every test starts from
        // the script again.
        SelfUpdate::setUpdaterProgram(updater());
        // Without this, a row whose updater never starts could still read the arguments of an
        // earlier run.
        QFile::remove(path(QStringLiteral("args")));
        MessageHandler::instance()->setLogLevel(INFO);
        m_log = std::make_unique<LogCapture>();
    }

    void cleanupTestCase() { QDir::setCurrent(m_startFolder); }

    // Found on PATH when no program is set, with its absolute path logged.
    void theUpdaterIsFoundOnPath()
    {
        const QByteArray savedPath = qgetenv("PATH");
        // The script's folder goes first on PATH, so it wins over any other AutoUpdater there.
        qputenv("PATH", path(QStringLiteral("bin")).toUtf8() + ':' + savedPath);
        // An empty program makes updaterProgram search PATH.
        SelfUpdate::setUpdaterProgram(QString());
        const QString found = SelfUpdate::updaterProgram();
        // PATH is restored before the comparisons, because a failing QCOMPARE returns at once and
        // would leave it changed.
        qputenv("PATH", savedPath);
        QCOMPARE(found, updater());
        QVERIFY(m_log->has(INFO, QStringLiteral("Default AutoUpdater path: ") + updater()));
    }

    void installArguments_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("tail");
        const QString folder = QStringLiteral("https://builds.example");
        // An empty version keeps the default address; --log-level repeats the level that is set,
        // and --force is only added when force is true.
        QTest::newRow("current version") << false << "" << 3 << defaultUrl() << QStringList{"--log-level", "3"};
        // A version takes the place of the folder "update" in the default address, e.g.
        // .../Brannox/update/update.xml becomes .../Brannox/4.4.5/update.xml.
        QTest::newRow("a version, forced") << true << "4.4.5" << 5
                                           << folder + "/build/eng-builds/Tools/Brannox/4.4.5/update.xml"
                                           << QStringList{"--log-level", "5", "--force"};
        // A version that is itself an https address is passed as it stands.
        QTest::newRow("an address, low level") << false << "https://updates.example/x/update/y.xml" << 1
                                               << "https://updates.example/x/update/y.xml"
                                               << QStringList{"--log-level", "1"};
        // A word of the version stays one argument, whatever it holds.
        QTest::newRow("blanks and quotes") << false << "4 \"5\" $(x)" << 3
                                           << folder + "/build/eng-builds/Tools/Brannox/4 \"5\" $(x)/update.xml"
                                           << QStringList{"--log-level", "3"};
    }

    void installArguments()
    {
        QFETCH(bool, force);
        QFETCH(QString, version);
        QFETCH(int, level);
        QFETCH(QString, location);
        QFETCH(QStringList, tail);
        script(0);
        // Set after init, so the level given in the row is the one the updater receives.
        MessageHandler::instance()->setLogLevel(level);
        QVERIFY(Cli::runAutoUpdater(force, version));
        const QStringList expected = QStringList{"--project-name", "Brannox", "--remote-xml", location} + tail;
        QCOMPARE(recordedArguments(), expected);
        // The Starting line is an INFO line, so it is only looked for when the level lets INFO
        // lines through; it quotes the program name and then each argument.
        if (level >= INFO)
            QVERIFY(m_log->has(INFO, QStringLiteral("Starting \"AutoUpdater\" \"") + expected.join("\" \"")
                                         + QLatin1Char('"')));
    }

    void exitCodes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0: installed") << 0 << false << true;
        QTest::newRow("6: also a success") << 6 << false << true;
        QTest::newRow("1: failed") << 1 << false << false;
        QTest::newRow("7: failed") << 7 << false << false;
        // The code read from a crashed process is its signal: 6 must not
        // pass for a success.
        QTest::newRow("SIGABRT: crashed") << int(SIGABRT) << true << false;
    }

    void exitCodes()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, crash);
        QFETCH(bool, accepted);
        script(exitCode, QByteArray(), crash);
        // The "returned with code" line is only logged at DEBUG.
        MessageHandler::instance()->setLogLevel(DEBUG);
        // Stays -1 when runAutoUpdater does not throw; a refused code throws MyException, with
        // exit code 15, before QVERIFY can check a result.
        int thrown = -1;
        QString message;
        try {
            QVERIFY(Cli::runAutoUpdater(false, QString()));
        } catch (const MyException& error) {
            thrown = error.exitCode();
            message = QString::fromLatin1(error.what());
        }
        QCOMPARE(thrown, accepted ? -1 : 15);
        QCOMPARE(message, accepted ? QString() : QStringLiteral("Brannox AutoUpdater failed"));
        // For the crash row the logged code is the signal number, here SIGABRT.
        QVERIFY(m_log->has(DEBUG, QStringLiteral("AutoUpdater returned with code %1").arg(exitCode)));
    }

    // A missing updater ends the wait at once: both operations give up.
    void missingUpdater()
    {
        // No file exists at this path, so the process cannot start.
        SelfUpdate::setUpdaterProgram(path(QStringLiteral("bin/none/AutoUpdater")));
        MessageHandler::instance()->setLogLevel(DEBUG);
        // A failed start makes the operation return false instead of throwing.
        QVERIFY(!Cli::runAutoUpdater(true, QString()));
        // Set beforehand to show that getLatestVersion empties the name when the updater does not
        // run.
        QString setupFile = QStringLiteral("left over");
        QVERIFY(!Cli::getLatestVersion(setupFile));
        QVERIFY(setupFile.isEmpty());
        // One line for each of the two operations; the text speaks of a timeout even though the
        // start failed.
        QCOMPARE(m_log->count(DEBUG, QStringLiteral("Process TIMEOUT Failed to execute \"AutoUpdater\"")), 2);
    }

    void latestVersion_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("setupFile");
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QStringList>("errors");
        // The updater prints file addresses, so the download reads from the served folder.
        const QString setup = QUrl::fromLocalFile(path(QStringLiteral("served/setup-4.4.6.bin"))).toString();
        const QString older = QUrl::fromLocalFile(path(QStringLiteral("served/setup-4.4.5.bin"))).toString();
        // Of two markers the later one counts, the blanks around the address are dropped, and the
        // file is saved under the last part of its path, here setup-4.4.6.bin.
        QTest::newRow("the last marker counts, also inside a line")
            << QByteArray("LATEST_SETUP_FILE=" + older.toUtf8() + "\nchecking... LATEST_SETUP_FILE=  "
                          + setup.toUtf8() + "  \ndone\n")
            << true << setup << "setup-4.4.6.bin" << QStringList();
        // Without a marker the check still returns true and names no file, but it logs the command
        // and, as a second error line, the updater's output.
        QTest::newRow("no marker: the output is shown")
            << QByteArray("no update\n") << true << "" << ""
            << QStringList{"Command \"AutoUpdater\" \"--project-name\" \"Brannox\" \"--remote-xml\" \"" + defaultUrl()
                               + "\" \"--log-level\" \"3\" \"--check\" failed:",
                           "no update\n"};
        // The name is refused and the operation returns false, yet the address is still handed
        // back.
        QTest::newRow("a name that leaves the folder")
            << QByteArray("LATEST_SETUP_FILE=http://updates.example/x/..\n") << false << "http://updates.example/x/.."
            << "" << QStringList{"Cannot download package http://updates.example/x/..: its name would leave the current folder"};
        // Qt's file classes would take ":name" for a resource path.
        QTest::newRow("a resource name")
            << QByteArray("LATEST_SETUP_FILE=http://updates.example/x/:setup.bin\n") << false
            << "http://updates.example/x/:setup.bin" << ""
            << QStringList{"Cannot download package http://updates.example/x/:setup.bin: its name would leave the current folder"};
        // The address names no file in served, so the download fails and only the address is
        // logged.
        QTest::newRow("a download that fails")
            << QByteArray("LATEST_SETUP_FILE=" + QUrl::fromLocalFile(path("served/gone.bin")).toString().toUtf8() + "\n")
            << false << QUrl::fromLocalFile(path("served/gone.bin")).toString() << ""
            << QStringList{"Failed to download latest available version: "
                           + QUrl::fromLocalFile(path("served/gone.bin")).toString()};
    }

    void latestVersion()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, result);
        QFETCH(QString, setupFile);
        QFETCH(QString, localFile);
        QFETCH(QStringList, errors);
        // Each row puts back the served file and a stale copy in work, so an earlier download
        // cannot decide the checks of a later row.
        QVERIFY(QDir().mkpath(path(QStringLiteral("served"))));
        writeTestFile(path(QStringLiteral("served/setup-4.4.6.bin")), "new setup");
        writeTestFile(path(QStringLiteral("work/setup-4.4.6.bin")), "old setup");
        script(0, output);
        // A low level is raised to INFO for the check.
        MessageHandler::instance()->setLogLevel(2);
        QString named;
        QCOMPARE(Cli::getLatestVersion(named), result);
        QCOMPARE(named, setupFile);
        QCOMPARE(recordedArguments(), (QStringList{"--project-name", "Brannox", "--remote-xml", defaultUrl(),
                                                   "--log-level", "3", "--check"}));
        QCOMPARE(m_log->texts(ERROR), errors);
        // A download overwrites the stale copy, and a refused or failed one leaves it as it was.
        if (!localFile.isEmpty())
            QCOMPARE(readTestLines(path(QStringLiteral("work/")) + localFile), QStringList{"new setup"});
        else
            QCOMPARE(readTestLines(path(QStringLiteral("work/setup-4.4.6.bin"))), QStringList{"old setup"});
    }

    // The setup file's address may hold a login: the file is fetched with
    // it, and no line of the hub or of the toolkit holds its password,
    // whatever the password holds, be the login taken or refused.
    void aSetupFileBehindALogin_data()
    {
        QTest::addColumn<QString>("userInfo"); // as the updater prints it
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a blank") << "alice:my pass7733" << true;
        // The %20 is decoded before the login is used, so it matches bob's password "q r7733".
        QTest::newRow("a blank written %20") << "bob:q%20r7733" << true;
        QTest::newRow("a blank, refused") << "alice:my wrong7733" << false;
        // Decoded, the password is p@ss/w7733, which is not alice's; encoded, the @ and / do not
        // split the address.
        QTest::newRow("an encoded @ and /, refused") << "alice:p%40ss%2Fw7733" << false;
    }

    void aSetupFileBehindALogin()
    {
        QFETCH(QString, userInfo);
        QFETCH(bool, accepted);
        ArtifactorySim server;
        server.repository().addUser(QStringLiteral("alice"), QStringLiteral("my pass7733"), QStringLiteral("APa"));
        server.repository().addUser(QStringLiteral("bob"), QStringLiteral("q r7733"), QStringLiteral("APb"));
        const QString served = QStringLiteral("tools-local/Brannox/setup-4.4.7.bin");
        server.repository().addFile(served, "setup behind a login");
        QVERIFY(server.start());
        // The same address without a login, which is the form the refused rows expect in the error
        // line.
        const QString address = server.url(QStringLiteral("/artifactory/") + served).toString();
        const QString withLogin =
            QString(address).replace(QStringLiteral("://"), QStringLiteral("://") + userInfo + QLatin1Char('@'));
        // An earlier row may have left the download here; with it removed, the refused rows must
        // find no lines.
        QFile::remove(path(QStringLiteral("work/setup-4.4.7.bin")));
        script(0, "LATEST_SETUP_FILE=" + withLogin.toUtf8() + "\n");
        // TRACE lets every log line through, so the password check covers as much output as
        // possible.
        MessageHandler::instance()->setLogLevel(TRACE);
        // Collects the toolkit's own messages, which are checked for the password along with the
        // log.
        DebugCapture debug;
        MessageHandler::filterToolkitMessages();
        QString named;
        QCOMPARE(Cli::getLatestVersion(named), accepted);
        // The name handed back keeps the login, while the error line logs only the address without
        // it.
        QCOMPARE(named, withLogin);
        QCOMPARE(m_log->texts(ERROR),
                 accepted ? QStringList()
                          : QStringList{QStringLiteral("Failed to download latest available version: ") + address});
        QCOMPARE(readTestLines(path(QStringLiteral("work/setup-4.4.7.bin"))),
                 accepted ? QStringList{"setup behind a login"} : QStringList());
        const QUrl login(withLogin);
        // The password is looked for both decoded and encoded, e.g. "q r7733" and "q%20r7733" for
        // bob, and a line that holds it is printed as the failure message.
        for (const QString& line : m_log->all() + debug.lines())
            for (const QUrl::ComponentFormattingOptions form : {QUrl::ComponentFormattingOptions(QUrl::FullyDecoded),
                                                                QUrl::ComponentFormattingOptions(QUrl::FullyEncoded)})
                QVERIFY2(!line.contains(login.password(form)), qPrintable(line));
    }
};

// Runs each private slot as a test without a GUI application, calling init before each test
// function and each data row.
QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
