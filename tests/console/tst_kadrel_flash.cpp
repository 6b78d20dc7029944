// Whole console flashes that succeed: kadrel as a process against devsim.

#include "KadrelRun.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
const QStringList OS_COMMANDS{QStringLiteral("fastboot flash system $system_file")};
}

class TestKadrelFlash : public QObject
{
    Q_OBJECT

private slots:
    void blankPhoneOnAMosPhone();
    void fastbootFileRebootsAMosPhone();
    void socSerialSelectsOneOfTwoBoards();
    void archiveWithFlashXml();
    void cleanEmmcOfOneBoard();
    void networkPhoneThroughTheBootloader();
};

void TestKadrelFlash::blankPhoneOnAMosPhone()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), KadrelRun::phone("PHONE1", 2));
    QCOMPARE(run.run({"-l", "4", "-f", file}), 0);
    QVERIFY(run.text().contains(QStringLiteral("INFO   : Brannox exited with code 0")));
    // The phone is rebooted into its SoC download mode (by the reboot step,
    // or by the engine when the scan offered it first), downloaded, then
    // flashed in fastboot.
    QCOMPARE(run.commandsOf("adb").filter(QRegularExpression(QStringLiteral("^(-s PHONE1 )?reboot$"))).size(), 1);
    QCOMPARE(run.lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s PHONE1 flash system")).size(), 1);
    QVERIFY(run.lab.runningPids().isEmpty());
}

void TestKadrelFlash::fastbootFileRebootsAMosPhone()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone2"), QStringLiteral("android"), KadrelRun::phone("PHONE2", 3));
    QCOMPARE(run.run({"-f", file}), 0);
    QVERIFY2(run.commandsOf("adb").contains(QStringLiteral("-s PHONE2 reboot bootloader")),
             qPrintable(run.commandsOf("adb").join('\n')));
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s PHONE2 flash system")).size(), 1);
    QVERIFY(run.text().contains(QStringLiteral("Start flashing ...")));
    QCOMPARE(run.lab.calls(QStringLiteral("vantixdldrapi")).size(), 0);
}

void TestKadrelFlash::socSerialSelectsOneOfTwoBoards()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", {});
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("board1"), QStringLiteral("soc"), KadrelRun::phone("BOARD1", 2));
    run.lab.addDevice(QStringLiteral("board2"), QStringLiteral("soc"), KadrelRun::phone("BOARD2", 3));
    QCOMPARE(run.run({"--soc-sn", "SOCBOARD2", "-f", file}), 0);
    const QList<QJsonObject> downloads = run.lab.calls(QStringLiteral("vantixdldrapi"));
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(downloads.first().value("device").toString(), QStringLiteral("board2"));
    QVERIFY(run.text().contains(QStringLiteral("Start flashing")));
}

void TestKadrelFlash::archiveWithFlashXml()
{
    QTemporaryDir dir;
    KadrelRun::writeFlashFile(dir.filePath("build"), "fastboot", OS_COMMANDS);
    KadrelRun::writeFlashFile(dir.filePath("build"), "fastboot", {"fastboot flash boot $kboot_file"}, "a.xml");
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("build"));
    zip.start(QStringLiteral("7z"), {"a", "-tzip", dir.filePath("build.zip"), "."});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    QVERIFY(QDir(dir.filePath("build")).removeRecursively());

    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone3"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE3", 2));
    QCOMPARE(run.run({"-f", dir.filePath("build.zip")}), 0);
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s PHONE3 flash system")).size(), 1);
    QVERIFY(run.commandsOf("fastboot").filter(QStringLiteral("flash boot")).isEmpty());
}

// A clean-eMMC run needs no flash file: the firmware images come from the
// command line and the download wipes the firmware; nothing else follows.
void TestKadrelFlash::cleanEmmcOfOneBoard()
{
    QTemporaryDir dir;
    KadrelRun::write(dir.filePath("dnx.bin"), "FW_DNX");
    KadrelRun::write(dir.filePath("ifwi.bin"), "IFWI");
    // The OS DnX and kernel images of a clean-eMMC download are named
    // "BLANK.bin", relative to the working directory.
    KadrelRun::write(dir.filePath("BLANK.bin"), "");
    KadrelRun run;
    run.process.setWorkingDirectory(dir.path());
    run.lab.addDevice(QStringLiteral("board1"), QStringLiteral("soc"), KadrelRun::phone("BOARD1", 2));
    run.lab.addDevice(QStringLiteral("board2"), QStringLiteral("soc"), KadrelRun::phone("BOARD2", 3));
    QCOMPARE(run.run({"--clean-emmc", "--soc-sn", "SOCBOARD1", "--fw-dnx", dir.filePath("dnx.bin"), "--fw-image",
                      dir.filePath("ifwi.bin")}),
             0);
    const QList<QJsonObject> downloads = run.lab.calls(QStringLiteral("vantixdldrapi"));
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(downloads.first().value("device").toString(), QStringLiteral("board1"));
    QVERIFY(run.commandsOf("fastboot").filter(QStringLiteral("flash")).isEmpty());
}

// A phone reached over the network only: found through adb in its main OS,
// sent to its bootloader, found again by fastboot's getvar over tcp: (the
// fastboot listing never shows it) and flashed there.
void TestKadrelFlash::networkPhoneThroughTheBootloader()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    KadrelRun run({"SCAN_ETHERNET_DEVICES=true", "DEVICE_IP=127.0.0.43"});
    run.lab.addDevice(QStringLiteral("net1"), QStringLiteral("android"),
                      {{"serial", "NET1"},
                       {"ethernet", QJsonObject{{"ip", "127.0.0.43"}}},
                       {"timing", QJsonObject{{"rebootMs", KadrelRun::REBOOT_MS}}}});
    QCOMPARE(run.run({"-l", "4", "-f", file}), 0);
    QVERIFY(run.commandsOf("adb").contains(QStringLiteral("-s 127.0.0.43:5555 reboot bootloader")));
    QVERIFY(run.commandsOf("fastboot").contains(QStringLiteral("-s tcp:127.0.0.43 getvar product")));
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s tcp:127.0.0.43 flash system")).size(), 1);
    QCOMPARE(run.lab.flashed(QStringLiteral("net1")).size(), 1);
    QVERIFY(run.lab.runningPids().isEmpty());
}

QTEST_GUILESS_MAIN(TestKadrelFlash)
#include "tst_kadrel_flash.moc"
