// Console flashes that fail, each with its exit code: kadrel as a process
// against devsim.

#include "KadrelRun.h"
#include "RunningTools.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// One fastboot command shared by several cases; writeFlashFile puts it in the flash file next to
// the five images it writes, system.img among them.
const QStringList OS_COMMANDS{QStringLiteral("fastboot flash system $system_file")};
}

// Each slot builds its own temporary folder and KadrelRun world, runs kadrel as a separate
// process, and checks the exit code and output lines, so no case depends on another's state.
class TestKadrelFailures : public QObject
{
    Q_OBJECT

private slots:
    void fruFileWithoutFruValue();
    void archiveWithoutFlashXmlLoadsTheFirstXml();
    void socDeviceRefusedByAFastbootFile();
    void archiveWithoutTheNamedXml();
    void failingFlashCommand();
    void failingFirmwareDownload();
    void otaFileOnAPosDevice();
    void interruptStopsTheFlash();
};

// No device is added: the run ends on the options alone. The file is already .xml, so -x is
// ignored, and its $FRU_VALUE placeholder without --fru-value gives 13.
void TestKadrelFailures::fruFileWithoutFruValue()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", {"fastboot oem fru set $FRU_VALUE"});
    KadrelRun run;
    QCOMPARE(run.run({"-f", file, "-x", "other.xml"}), 13);
    QVERIFY(run.text().contains(QStringLiteral("INFO   : Ignoring --xml-filename, input file is already a .xml file")));
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : The flash file require the FRU value, please set the --fru-value option")));
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : Error Missing options")));
}

void TestKadrelFailures::archiveWithoutTheNamedXml()
{
    QTemporaryDir dir;
    KadrelRun::writeFlashFile(dir.filePath("build"), "fastboot", OS_COMMANDS);
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("build"));
    // 7z runs inside the build folder and adds ".", so the files sit at the archive root.
    zip.start(QStringLiteral("7z"), {"a", "-tzip", dir.filePath("build.zip"), "."});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    // Removing the folder leaves the archive as the only copy of the flash files kadrel can read.
    QVERIFY(QDir(dir.filePath("build")).removeRecursively());
    KadrelRun run;
    // The archive holds flash.xml but not the requested other.xml, which gives 14.
    QCOMPARE(run.run({"-f", dir.filePath("build.zip"), "-x", "other.xml"}), 14);
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : Archive file does not contain \"other.xml\"")));
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : Error Invalid Flash File")));
}

void TestKadrelFailures::archiveWithoutFlashXmlLoadsTheFirstXml()
{
    QTemporaryDir dir;
    // Neither file is named flash.xml. Only a.xml has a FRU placeholder, so exit code 13 shows
    // which file was chosen.
    KadrelRun::writeFlashFile(dir.filePath("build"), "fastboot", {"fastboot oem fru $fru_value"}, "a.xml");
    KadrelRun::writeFlashFile(dir.filePath("build"), "fastboot", OS_COMMANDS, "b.xml");
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("build"));
    zip.start(QStringLiteral("7z"), {"a", "-tzip", dir.filePath("build.zip"), "."});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    QVERIFY(QDir(dir.filePath("build")).removeRecursively());
    KadrelRun run;
    // a.xml is loaded: its FRU placeholder ends the run with 13.
    QCOMPARE(run.run({"-f", dir.filePath("build.zip")}), 13);
    QVERIFY2(run.text().contains(QStringLiteral("/build/a.xml")), qPrintable(run.text()));
}

// A SoC-state board is refused by a fastboot flash file: kadrel logs the refusal and downloads
// nothing.
void TestKadrelFailures::socDeviceRefusedByAFastbootFile()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("board9"), QStringLiteral("soc"), KadrelRun::phone("BOARD9", 4));
    run.start({"-f", file});
    QVERIFY2(run.waitForOutput(QStringLiteral(": Ignoring device connection, WRONG state: SOC")), qPrintable(run.text()));
    QVERIFY(run.text().contains(QStringLiteral("INFO   : Port 0/4: Ignoring device connection, WRONG state: SOC")));
    ::kill(pid_t(run.process.processId()), SIGTERM);
    QCOMPARE(run.finish(), 130);
    QCOMPARE(run.lab.calls(QStringLiteral("vantixdldrapi")).size(), 0);
}

void TestKadrelFailures::failingFlashCommand()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone5"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE5", 2));
    // The fault makes the simulated fastboot fail on the system flash; kadrel passes that code on
    // as its own, 33.
    run.lab.fault(QStringLiteral("phone5"), R"({"on": "fastboot flash system", "do": "fail"})");
    QCOMPARE(run.run({"-f", file}), 33);
    QVERIFY(run.text().contains(QStringLiteral("ERROR  : Brannox exited with code 33")));
}

void TestKadrelFailures::failingFirmwareDownload()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("board2"), QStringLiteral("soc"), KadrelRun::phone("BOARD2", 3));
    // A failed firmware download on the SoC board gives 32, and the flash never reaches the system
    // image.
    run.lab.fault(QStringLiteral("board2"), R"({"on": "vantixFlashTool*", "do": "fail"})");
    QCOMPARE(run.run({"-f", file}), 32);
    QVERIFY(run.commandsOf("fastboot").filter(QStringLiteral("flash system")).isEmpty());
}

void TestKadrelFailures::otaFileOnAPosDevice()
{
    QTemporaryDir dir;
    // An ota file with only a fastboot-state phone present gives 34.
    const QString file = KadrelRun::writeFlashFile(dir.path(), "ota", {"adb shell getprop ro.serialno"});
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone6"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE6", 2));
    QCOMPARE(run.run({"-f", file}), 34);
}

void TestKadrelFailures::interruptStopsTheFlash()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    KadrelRun run;
    QJsonObject slow = KadrelRun::phone("PHONE8", 2);
    // Replaces phone()'s timing, keeping only the reboot time.
    slow.insert("timing", QJsonObject{{"rebootMs", KadrelRun::REBOOT_MS}});
    run.lab.addDevice(QStringLiteral("phone8"), QStringLiteral("fastboot"), slow);
    // The flash command outlasts the wait for it, however slow the machine.
    run.lab.fault(QStringLiteral("phone8"), R"({"on": "fastboot flash system", "do": "delay", "ms": 600000})");
    run.start({"-f", file});
    // The limits are generous so that a slow machine still reaches the flash step before the
    // interrupt.
    QVERIFY2(run.waitForOutput(QStringLiteral("Flashing OS"), 120000), qPrintable(run.text()));
    // Waiting until the flash command's process is listed as running makes sure the interrupt hits
    // during the command, not before it starts.
    QVERIFY2(RunningTools::waitFor(run.lab, QStringLiteral("fastboot"), QStringLiteral("flash system"), 120000) > 0,
             qPrintable(run.text()));
    ::kill(pid_t(run.process.processId()), SIGINT);
    // The stopped flash ends the run with its result (0: stopped).
    QCOMPARE(run.finish(), 0);
    QVERIFY2(run.text().contains(QStringLiteral("Interrupted by signal 2")), qPrintable(run.text()));
    QVERIFY(run.text().contains(QStringLiteral("Flash stopped")));
    // Polls for up to 30 s until no simulated tool is listed as running, so the stopped command's
    // process must have ended as well.
    QVERIFY(QTest::qWaitFor([&] { return run.lab.runningPids().isEmpty(); }, 30000));
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication and no GUI, like kadrel itself.
QTEST_GUILESS_MAIN(TestKadrelFailures)
#include "tst_kadrel_failures.moc"
