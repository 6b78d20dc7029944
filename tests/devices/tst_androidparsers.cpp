// What Android devices answer: boot modes and battery reports.

#include "AndroidParsers.h"

#include <QtTest>

class TestAndroidParsers : public QObject
{
    Q_OBJECT

private slots:
    void usbBootMode_data();
    void usbBootMode();
    void ethernetBootMode_data();
    void ethernetBootMode();
    void battery_data();
    void battery();
};

void TestAndroidParsers::usbBootMode_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::newRow("charger") << "charger\n" << int(FlashDevice::COS_STATUS);
    QTest::newRow("charger upper case") << "CHARGER\r\n" << int(FlashDevice::COS_STATUS);
    QTest::newRow("fota") << "fota\n" << int(FlashDevice::ROS_STATUS);
    QTest::newRow("main") << "main\n" << int(FlashDevice::MOS_STATUS);
    QTest::newRow("unknown word") << "normal\n" << int(FlashDevice::MOS_STATUS);
    QTest::newRow("no answer") << "" << int(FlashDevice::MOS_STATUS);
    QTest::newRow("timed out") << QString() << int(FlashDevice::MOS_STATUS);
}

void TestAndroidParsers::usbBootMode()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QCOMPARE(int(AndroidParsers::statusFromBootMode(output)), status);
}

void TestAndroidParsers::ethernetBootMode_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::newRow("charger") << "charger\n" << int(FlashDevice::COS_STATUS);
    QTest::newRow("fota") << "fota\n" << int(FlashDevice::ROS_STATUS);
    QTest::newRow("fastboot") << "fastboot\n" << int(FlashDevice::POS_STATUS);
    QTest::newRow("main") << "main\n" << int(FlashDevice::MOS_STATUS);
    QTest::newRow("other") << "normal\n" << int(FlashDevice::UNKNOWN_STATUS);
    QTest::newRow("no answer") << "" << int(FlashDevice::UNKNOWN_STATUS);
    QTest::newRow("adb error") << "error: device '127.0.0.2:5555' not found\n" << int(FlashDevice::UNKNOWN_STATUS);
}

void TestAndroidParsers::ethernetBootMode()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QCOMPARE(int(AndroidParsers::ethernetStatusFromBootMode(output)), status);
}

void TestAndroidParsers::battery_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("level");
    const QString dumpsys = QStringLiteral(
        "Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  Wireless powered: false\n"
        "  Max charging current: 500000\n  status: 2\n  health: 2\n  present: true\n  level: 85\n  scale: 100\n"
        "  voltage: 4102\n  temperature: 275\n  technology: Li-ion\n");
    QTest::newRow("dumpsys battery") << dumpsys << true << 85;
    QTest::newRow("last line without line feed") << "x level: 42" << true << 42;
    QTest::newRow("carriage return") << "Battery:\r\n level: 7\r\n" << true << 7;
    QTest::newRow("at the very start") << "level: 85\n" << false << -1;
    QTest::newRow("no level") << "Can't find service: battery\n" << false << -1;
    QTest::newRow("letter after it") << " level: full\n" << true << 0;
    QTest::newRow("first one counts") << " level: 12\n level: 99\n" << true << 12;
    QTest::newRow("fastboot oem") << "(bootloader) level: 64\nOKAY [  0.004s]\nFinished. Total time: 0.004s\n"
                                  << true << 64;
    QTest::newRow("fastboot unknown command") << "FAILED (remote: 'unknown command')\n" << false << -1;
    QTest::newRow("timed out") << QString() << false << -1;
}

void TestAndroidParsers::battery()
{
    QFETCH(QString, output);
    QFETCH(bool, found);
    QFETCH(int, level);
    bool wasFound = !found;
    QCOMPARE(AndroidParsers::parseBatteryLevel(output, &wasFound), level);
    QCOMPARE(wasFound, found);
}

QTEST_GUILESS_MAIN(TestAndroidParsers)
#include "tst_androidparsers.moc"
