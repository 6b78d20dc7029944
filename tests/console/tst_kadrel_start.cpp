// kadrel's own options and the errors that end a run before any device is
// touched: each as a real process in a private device world.

#include "KadrelRun.h"
#include "ListeningSockets.h"
#include "USBBnx.h"
#include "Utils.h"

#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class TestKadrelStart : public QObject
{
    Q_OBJECT

private slots:
    void versionAndHelp_data();
    void versionAndHelp();
    void errorsEndTheRunEarly_data();
    void errorsEndTheRunEarly();
    void startupBannerAndExitLine();
    void bannerWithoutAdbVersion_data();
    void bannerWithoutAdbVersion();
    void shutdownLinesByLevel_data();
    void shutdownLinesByLevel();
    void debugLogPrintsToolkitMessages();
    void repositoryClientAndHashManagerInOrder();
    void cliOptionHasNoEffect();
    void statusServerPortInUse();
    void statusServerAnswersDuringTheRun();
};

void TestKadrelStart::versionAndHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected"); // first line
    // The version row's first line has "Linux" in it and the usage line has not; versionAndHelp
    // relies on that difference to pick how the whole output is compared.
    const QString version = QStringLiteral("Brannox V 4.4.4-0 Linux External (build on Wed Apr 23 12:39:53 UTC 2014)");
    const QString usage = QStringLiteral("Brannox V 4.4.4-0 External (build on Wed Apr 23 12:39:53 UTC 2014)");
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h") << QStringList{"-h"} << usage;
    // With both options the usage text comes out, so help is decided before version whatever their
    // order.
    QTest::newRow("help wins over version") << QStringList{"--version", "-h"} << usage;
}

void TestKadrelStart::versionAndHelp()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    KadrelRun run;
    QCOMPARE(run.run(args), 0);
    QCOMPARE(run.text().section(QLatin1Char('\n'), 0, 0), expected);
    // Only the version row has "Linux": then the whole output must be that single line plus a
    // newline; otherwise the full text must match the golden usage file exactly.
    if (expected.contains(QStringLiteral("Linux"))) {
        QCOMPARE(run.text(), expected + QLatin1Char('\n'));
    } else {
        // BNX_SOURCE_DIR is a string macro joined to the literal, so the golden file is read from
        // the source tree, not the build folder.
        QFile golden(QStringLiteral(BNX_SOURCE_DIR "/tests/app/data/kadrel-usage.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(run.text(), QString::fromUtf8(golden.readAll()));
    }
    // The program ended before anything was read or run.
    QVERIFY(!QFileInfo::exists(run.lab.homePath() + QStringLiteral("/.flasher/.log")));
    // Not a single tool call of any kind is recorded by the lab.
    QVERIFY(run.lab.calls().isEmpty());
}

void TestKadrelStart::errorsEndTheRunEarly_data()
{
    QTest::addColumn<QStringList>("args");
    // code is the expected exit status; line only has to appear somewhere in the console text.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // Without a flash file the run prints the request and still exits with 0.
    QTest::newRow("no flash file") << QStringList{} << 0 << "Please specify a .zip or .xml file";
    // An option without its value gives 12, while values that are present but rejected give 11.
    QTest::newRow("missing argument") << QStringList{"-f"} << 12 << "Error Missing Argument";
    // The ending check is case-sensitive: ".ZIP" is not taken as a zip file.
    QTest::newRow("wrong ending") << QStringList{"-f", "image.ZIP"} << 11 << "unknown flash file type: image.ZIP";
    QTest::newRow("log level word") << QStringList{"-l", "high", "-f", "a.xml"} << 11 << "Error Invalid option for log level";
    QTest::newRow("missing file") << QStringList{"-f", "/nonexistent/flash.xml"} << 11 << "Error Invalid options";
    QTest::newRow("repository request") << QStringList{"--artifact"} << 11
                                        << "Error Only flash from local files are allowed in external Brannox versions";
    // The @DIR@ file exists but ends in ".txt", so it passes the option check and fails later with
    // 14.
    QTest::newRow("not xml nor zip") << QStringList{"-z", "@DIR@/flash.xml.txt"} << 14 << "Error Invalid flash file";
    // A serial with a blank in it is refused with 18, the same code as a negative expiration.
    QTest::newRow("bad soc serial") << QStringList{"--soc-sn", "a b", "-f", "a.xml"} << 18 << "Error Invalid serial number";
    QTest::newRow("purge -1") << QStringList{"--purge-cache", "-1"} << 18 << "Error Invalid expiration date";
    // A single settings action does its work and ends the run with 0, before any flash file is
    // asked for.
    QTest::newRow("single action") << QStringList{"--enable-ethernet", "0"} << 0
                                   << "Settings updated successfully (Ethernet scan mode)";
    // The expected line ends at the colon and blank, so the reason after it may be anything.
    QTest::newRow("status server on no address") << QStringList{"--status-server", "nowhere", "-f", "@DIR@/flash.xml"} << 50
                                                 << "Status server failed to initialise : ";
}

void TestKadrelStart::errorsEndTheRunEarly()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, line);
    KadrelRun run;
    // A phone is present so the checks below can prove that the early end left it alone.
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), KadrelRun::phone("PHONE1", 2));
    QTemporaryDir dir;
    // Writes a flash file and the one-byte flash.xml.txt that the "not xml nor zip" row names
    // through @DIR@.
    KadrelRun::writeFlashFile(dir.path(), "fastboot", {"fastboot flash system $system_file"});
    KadrelRun::write(dir.filePath("flash.xml.txt"), "x");
    // The data function cannot know the temporary folder, so @DIR@ in each argument is swapped
    // here for its path.
    for (QString& arg : args)
        arg.replace(QStringLiteral("@DIR@"), dir.path());
    QCOMPARE(run.run(args), code);
    QVERIFY2(run.text().contains(line), qPrintable(run.text()));
    // Every row, code 0 included, ends with the exit line naming its code.
    QVERIFY(run.text().contains(QStringLiteral(" Brannox exited with code %1\n").arg(code)));
    // The scan may have read the phone's properties; nothing rebooted or flashed it.
    for (const QString& tool : {QStringLiteral("adb"), QStringLiteral("fastboot")}) {
        const QStringList commands = run.commandsOf(tool);
        QVERIFY2(commands.filter(QStringLiteral("reboot")).isEmpty(), qPrintable(commands.join('\n')));
        QVERIFY2(commands.filter(QStringLiteral("flash")).isEmpty(), qPrintable(commands.join('\n')));
    }
    // The device is still in android mode, and no tool process is left running after kadrel ended.
    QCOMPARE(run.lab.mode(QStringLiteral("phone1")), QStringLiteral("android"));
    QVERIFY(run.lab.runningPids().isEmpty());
}

void TestKadrelStart::startupBannerAndExitLine()
{
    KadrelRun run;
    // A lone "-f" fails with 12 only after the full start-up, so every banner line is printed.
    QCOMPARE(run.run({"-f"}), 12);
    const QStringList lines = run.text().split(QLatin1Char('\n'));
    const QStringList expected{"  INFO   : Brannox V 4.4.4-0 Linux External (build on Wed Apr 23 12:39:53 UTC 2014)",
                               "  INFO   : Using Vantix version: ", "  INFO   : Using Android Debug Bridge",
                               // The port library's probe names the OS.
                               "  INFO   : OS version detected: " + Utils::formatOsName(getWinVersion()),
                               "  INFO   : Adb and fastboot binaries OK",
                               "  INFO   : Brannox initialized successfully", "  ERROR  : Missing argument for \"-f\"",
                               "  ERROR  : Error Missing Argument", "DEBUG  : Exiting Brannox",
                               "ERROR  : Brannox exited with code 12"};
    // Ordered search: at never goes back, so each part must be found on the same line as the
    // previous one or a later one; a part printed too early makes the loop run off the end and
    // fail.
    int at = 0;
    for (const QString& part : expected) {
        while (at < lines.size() && !lines.at(at).contains(part))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(part + QStringLiteral("\n---\n") + run.text()));
    }
    // adb's version comes on three lines: each is a log line of its own.
    for (const QString& part : {QStringLiteral("Using Android Debug Bridge version 1.0.41"),
                                QStringLiteral("Version 29.0.6-debian"), QStringLiteral("Installed as ")}) {
        // A line that starts with the date and time, e.g. "01/02/03 04:05:06.789", then two blanks
        // and the INFO tag; escape makes the dots in the version literal.
        const QRegularExpression logged(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  INFO   : ")
                                        + QRegularExpression::escape(part));
        QVERIFY2(!lines.filter(logged).isEmpty(), qPrintable(part + QStringLiteral("\n---\n") + run.text()));
    }
    // Console lines of the shut-down: date, two blanks, eight-character tag.
    const QRegularExpression exitLine(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ERROR  : Brannox exited with code 12$"));
    QVERIFY(!lines.filter(exitLine).isEmpty());
}

void TestKadrelStart::bannerWithoutAdbVersion_data()
{
    QTest::addColumn<bool>("adbOnPath");
    QTest::addColumn<QString>("line");
    // Both rows share this prefix and append the reason the version is unknown.
    const QString unknown = QStringLiteral("  WARNING: Using adb: unknown version (\"adb\" ");
    QTest::newRow("adb not found") << false << unknown + "could not be run or did not end within 1000 ms)";
    QTest::newRow("adb prints nothing") << true << unknown + "printed none)";
}

// The banner asks adb on PATH for its version: without one it says why
// instead of naming an empty version, and start-up goes on.
void TestKadrelStart::bannerWithoutAdbVersion()
{
    QFETCH(bool, adbOnPath);
    QFETCH(QString, line);
    KadrelRun run;
    QTemporaryDir noTools;
    // With adb present, a fault rule for every device makes "adb version" print nothing and exit
    // 0; without it, PATH holds only an empty folder, so adb cannot be found.
    if (adbOnPath)
        run.lab.fault(QStringLiteral("*"), R"({"on": "adb version", "do": "output", "stdout": "", "exit": 0})");
    else
        run.environmentChanges.insert(QStringLiteral("PATH"), noTools.path());
    // Start-up goes on either way: the run still ends with 12 from the lone "-f".
    QCOMPARE(run.run({"-f"}), 12);
    const QStringList lines = run.text().split(QLatin1Char('\n'));
    QCOMPARE(lines.filter(line).size(), 1);
    // No INFO line may end right after "Using", which would be an empty version.
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("INFO   : Using\\s*$"))).isEmpty(), qPrintable(run.text()));
    QVERIFY2(run.text().contains(QStringLiteral("  INFO   : Brannox initialized successfully")), qPrintable(run.text()));
}

void TestKadrelStart::shutdownLinesByLevel_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("detailed");
    // Level 4 is the only detailed row: level 5 prints fewer shut-down lines, so the extra lines
    // belong to level 4 itself, not to every level from 4 up.
    QTest::newRow("DEBUG") << "4" << true;
    QTest::newRow("TRACE") << "5" << false;
    QTest::newRow("INFO") << "3" << false;
}

// The shut-down's own console lines: two at every level, four more at DEBUG only.
void TestKadrelStart::shutdownLinesByLevel()
{
    QFETCH(QString, level);
    QFETCH(bool, detailed);
    KadrelRun run;
    QCOMPARE(run.run({"-l", level, "-f"}), 12);
    const QString out = run.text();
    // Even at level 3 the DEBUG-tagged "Exiting Brannox" line appears exactly once.
    QCOMPARE(out.count(QStringLiteral("  DEBUG  : Exiting Brannox\n")), 1);
    QCOMPARE(out.count(QStringLiteral("  ERROR  : Brannox exited with code 12\n")), 1);
    // Each of the four lines is counted: 1 at level 4, 0 at the two other levels.
    for (const char* line : {" Processing pending events ...", " Processing pending events OK", " Device Manager terminated",
                             " Flash Manager terminated"})
        QCOMPARE(out.count(QStringLiteral("DEBUG  :") + QLatin1String(line) + QLatin1Char('\n')), detailed ? 1 : 0);
}

void TestKadrelStart::debugLogPrintsToolkitMessages()
{
    KadrelRun run;
    // --debuglog alone ends the run with 0, and the toolkit's messages have their own "Bnx Debug
    // <date> : " form.
    QCOMPARE(run.run({"--debuglog"}), 0);
    const QRegularExpression line(QStringLiteral("^Bnx Debug \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : Deleting Brannox$"));
    QVERIFY2(!run.text().split(QLatin1Char('\n')).filter(line).isEmpty(), qPrintable(run.text()));

    // Options are case-sensitive: the upper-case word is an unknown option.
    KadrelRun quiet;
    // The unknown option ends the run with 11, and no toolkit message is printed.
    QCOMPARE(quiet.run({"--DEBUGLOG"}), 11);
    QVERIFY(!quiet.text().contains(QStringLiteral("Bnx Debug")));
}

// The repository client is made after the banner and before the tools are
// checked (a credentials file makes it say so), and goes with the Brannox
// object after the Cli that uses it; the hash manager is deleted after it,
// before the message hub.
void TestKadrelStart::repositoryClientAndHashManagerInOrder()
{
    KadrelRun run;
    // The credentials file in the lab's home makes the repository client log "Loading Artifactory
    // settings" when it is made.
    KadrelRun::write(run.lab.homePath() + QStringLiteral("/.flasher/.artifactory"), "[General]\nUSER=alice\n");
    QCOMPARE(run.run({"--debuglog"}), 0);
    const QStringList lines = run.text().split(QLatin1Char('\n'));
    const QStringList expected{"INFO   : OS version detected: ",   " : Loading Artifactory settings",
                               "INFO   : Adb and fastboot binaries OK", " : Deleting Brannox",
                               " : destructor Brannox ...",           " : destructor Cli OK",
                               " : destructor Artifactory OK",        " : destructor Brannox OK",
                               " : Deleting hash manager",            " : Destructor of HashManager...",
                               " : Destructor of HashManager OK",     " : Deleting message handler",
                               " : Delete done"};
    // Same ordered search as in startupBannerAndExitLine, here over the creation and deletion
    // steps.
    int at = 0;
    for (const QString& part : expected) {
        while (at < lines.size() && !lines.at(at).contains(part))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(part + QStringLiteral("\n---\n") + run.text()));
    }
    // Each destructor line appears once, so neither object is deleted twice.
    QCOMPARE(lines.filter(QStringLiteral(" : destructor Artifactory OK")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral(" : Destructor of HashManager OK")).size(), 1);
}

void TestKadrelStart::cliOptionHasNoEffect()
{
    KadrelRun run;
    // "--cli" is accepted and ignored: the run fails only because "-f" has no value.
    QCOMPARE(run.run({"--cli", "-f"}), 12);
    QVERIFY(!run.text().contains(QStringLiteral("Invalid option")));
}

void TestKadrelStart::statusServerPortInUse()
{
    // Listening on localhost with no port given takes a free port, which stays busy while busy
    // lives.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", {"fastboot flash system $system_file"});
    KadrelRun run;
    const int code = run.run({"--status-server", "--status-server-port", QString::number(busy.serverPort()), "-f", file});
    // A port already in use gives 50, the same code as a status server that cannot initialise for
    // other reasons.
    QCOMPARE(code, 50);
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : Status server failed to initialise : ")));
    // Ended before the flash file was read.
    QVERIFY(!run.text().contains(QStringLiteral("Waiting for devices")));
}

void TestKadrelStart::statusServerAnswersDuringTheRun()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", {"fastboot flash system $system_file"});
    // Held until kadrel listens on it.
    const ListeningSockets::PortReservation reserved;
    const quint16 port = reserved.port();
    // Port 0 would mean no port could be reserved.
    QVERIFY(port != 0);
    KadrelRun run;
    run.start({"--status-server", "--status-server-port", QString::number(port), "--timeout", "0", "-f", file});
    // The client connects only once kadrel is waiting for devices, so the status server is already
    // listening.
    QVERIFY2(run.waitForOutput(QStringLiteral("Waiting for devices ...")), qPrintable(run.text()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // Allows up to 30 s for the connection.
    QVERIFY(client.waitForConnected(30000));
    // The phone appears only after the client is connected, so the phoneDetected message can reach
    // it.
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE1", 2));
    QByteArray received;
    // Reads in 100 ms slices and keeps all bytes, since one message may arrive split; RUN_LIMIT_MS
    // bounds the whole wait.
    QVERIFY(QTest::qWaitFor(
        [&] {
            client.waitForReadyRead(100);
            received += client.readAll();
            // The wait also stops when kadrel has ended, so a failed run does not use up the full
            // limit; the checks below tell the two cases apart.
            return received.contains("\"flashFinished\"") || run.process.state() == QProcess::NotRunning;
        },
        KadrelRun::RUN_LIMIT_MS));
    // The run ends with 0 after the flash, and only then is the received text checked.
    QCOMPARE(run.finish(), 0);
    QVERIFY2(received.contains("\"flashFinished\""), received.constData());
    QVERIFY(received.contains("\"phoneDetected\""));
}

QTEST_GUILESS_MAIN(TestKadrelStart)
#include "tst_kadrel_start.moc"
