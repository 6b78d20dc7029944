// Each flash type on the device status it is meant for, flashed by kadrel
// as a process against devsim, from detection to exit code 0.

#include "E2eSupport.h"

#include <QTemporaryDir>
#include <QtTest>

class TestE2eFlashTypes : public QObject
{
    Q_OBJECT

private slots:
    void flashTypeOnItsDeviceStatus_data();
    void flashTypeOnItsDeviceStatus();
};

// One row per flash type; firmwareDownloads is 1 only for the types run on a blank "soc" board,
// and dnx marks the device JSON for the fastboot_dnx row.
void TestE2eFlashTypes::flashTypeOnItsDeviceStatus_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("dnx");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("expectedCall");
    QTest::addColumn<int>("firmwareDownloads");

    // fastboot types flash the system image; ota and adb run a harmless getprop, and each expected
    // call carries the "-s DEV1" that kadrel adds to target the device.
    const QString flash = QStringLiteral("fastboot flash system $system_file");
    const QString getprop = QStringLiteral("adb shell getprop ro.serialno");
    QTest::newRow("system, blank board") << "system" << "soc" << false << flash << "fastboot"
                                         << "-s DEV1 flash system" << 1;
    QTest::newRow("blankphone, blank board") << "blankphone" << "soc" << false << flash << "fastboot"
                                             << "-s DEV1 flash system" << 1;
    QTest::newRow("fastboot, fastboot mode") << "fastboot" << "fastboot" << false << flash << "fastboot"
                                             << "-s DEV1 flash system" << 0;
    QTest::newRow("fastboot_dnx, DnX mode") << "fastboot_dnx" << "fastboot" << true << flash << "fastboot"
                                            << "-s DEV1 flash system" << 0;
    QTest::newRow("ota, Android") << "ota" << "android" << false << getprop << "adb"
                                  << "-s DEV1 shell getprop ro.serialno" << 0;
    QTest::newRow("adb, Android") << "adb" << "android" << false << getprop << "adb"
                                  << "-s DEV1 shell getprop ro.serialno" << 0;
}

void TestE2eFlashTypes::flashTypeOnItsDeviceStatus()
{
    QFETCH(QString, type);
    QFETCH(QString, mode);
    QFETCH(bool, dnx);
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(QString, expectedCall);
    QFETCH(int, firmwareDownloads);

    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), type, {command});
    KadrelRun run;
    QJsonObject device = KadrelRun::phone(QStringLiteral("DEV1"), 2);
    // Only the DnX row sets "dnx" on the device.
    if (dnx)
        device.insert("dnx", true);
    run.lab.addDevice(QStringLiteral("dev1"), mode, device);

    QCOMPARE(run.run({"--non-interactive", "-f", file}), 0);
    QVERIFY2(run.text().contains(QStringLiteral("Brannox exited with code 0")), qPrintable(run.text()));
    // Exactly one matching call: the command ran once, on DEV1.
    QVERIFY2(run.commandsOf(tool).filter(expectedCall).size() == 1, qPrintable(run.commandsOf(tool).join('\n')));
    QCOMPARE(run.lab.calls(QStringLiteral("vantixdldrapi")).size(), firmwareDownloads);
    // Flashed where it was: no reboot into another mode first.
    if (firmwareDownloads == 0)
        QVERIFY2(run.commandsOf("adb").filter(QStringLiteral("reboot")).isEmpty(), qPrintable(run.commandsOf("adb").join('\n')));
    QVERIFY(E2e::noToolLeft(run));
}

QTEST_GUILESS_MAIN(TestE2eFlashTypes)
#include "tst_e2e_flashtypes.moc"
