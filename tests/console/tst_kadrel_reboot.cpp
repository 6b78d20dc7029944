// The console run's reboot step before the waiting SoC device is armed
// (blank-phone flash files): kadrel as a process against devsim.

#include "KadrelRun.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestKadrelReboot : public QObject
{
    Q_OBJECT

private slots:
    void forcedRebootOfOneDevice();
    void rebootDeactivated_data();
    void rebootDeactivated();
};

void TestKadrelReboot::forcedRebootOfOneDevice()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", {"fastboot flash system $system_file"});
    KadrelRun run;
    // The download mode is far shorter than a scan period: most often no
    // pass sees it, and the phone that comes back continues the flash.
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), KadrelRun::phone("PHONE1", 2));
    QCOMPARE(run.run({"-l", "4", "--reboot", "1", "--os-sn", "PHONE1", "-f", file}), 0);
    const QString out = run.text();
    QVERIFY2(out.contains(QStringLiteral("Rebooting connected device PHONE1 (mode=1 force) with adb and fastboot")),
             qPrintable(out));
    QVERIFY(run.commandsOf("adb").contains(QStringLiteral("-s PHONE1 reboot")));
    // fastboot found no device in fastboot mode and waited for one: it was
    // ended before the flash brought the phone there.
    QVERIFY(run.startedCommandsOf("fastboot").contains(QStringLiteral("-s PHONE1 reboot")));
    QVERIFY(!run.commandsOf("fastboot").contains(QStringLiteral("-s PHONE1 reboot")));
    QVERIFY(out.contains(QStringLiteral("did not end in time, stopped")));
    // The waiting download took the phone in its SoC mode, and the phone
    // went on with the flash when it came back.
    QCOMPARE(run.lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s PHONE1 flash system")).size(), 1);
}

void TestKadrelReboot::rebootDeactivated_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    QTest::newRow("0, all devices") << QStringList{"--reboot", "0"} << "Reboot of connected devices is deactivated (mode=0)";
    QTest::newRow("2 behaves as 0") << QStringList{"--reboot", "2"} << "Reboot of connected devices is deactivated (mode=0)";
    QTest::newRow("0, one device") << QStringList{"--reboot", "0", "--os-sn", "PHONE9"}
                                   << "Reboot of connected device PHONE9 is deactivated (mode=0)";
}

void TestKadrelReboot::rebootDeactivated()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", {});
    KadrelRun run;
    // The firmware library cannot be stopped while it waits for a device;
    // the program's end waits until it gives up.
    run.lab.setConfig(QStringLiteral("waitForSocMs"), 1000);
    run.start(QStringList{"-l", "4"} + args + QStringList{"-f", file});
    QVERIFY2(run.waitForOutput(QStringLiteral("Waiting for device ...")), qPrintable(run.text()));
    QVERIFY(run.text().contains(line));
    ::kill(pid_t(run.process.processId()), SIGTERM);
    QCOMPARE(run.finish(), 130);
    QVERIFY(run.text().contains(QStringLiteral("Interrupted by signal 15")));
    QVERIFY(run.startedCommandsOf("adb").filter(QStringLiteral("reboot")).isEmpty());
    QVERIFY(run.startedCommandsOf("fastboot").filter(QStringLiteral("reboot")).isEmpty());
}

QTEST_GUILESS_MAIN(TestKadrelReboot)
#include "tst_kadrel_reboot.moc"
