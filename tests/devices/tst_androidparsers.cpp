// What Android devices answer: boot modes, battery reports and fastboot's
// getvar over the network (outputs of Debian's fastboot 29.0.6).

#include "AndroidParsers.h"

#include <QtTest>

// Data-driven tests: each *_data slot lists tool outputs as rows, and the slot of the same name
// fetches one row at a time and compares the parser's result with the expected column.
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
    void spidId_data();
    void spidId();
    void networkGetvar_data();
    void networkGetvar();
};

void TestAndroidParsers::usbBootMode_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    // Boot mode over USB is matched without regard to case or a trailing carriage return, as the
    // upper-case CRLF row below expects.
    QTest::newRow("charger") << "charger\n" << int(FlashDevice::COS_STATUS);
    QTest::newRow("charger upper case") << "CHARGER\r\n" << int(FlashDevice::COS_STATUS);
    QTest::newRow("fota") << "fota\n" << int(FlashDevice::ROS_STATUS);
    QTest::newRow("main") << "main\n" << int(FlashDevice::MOS_STATUS);
    // Over USB, anything unrecognised, including empty and null output, falls back to main OS
    // status rather than an unknown one.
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
    // Only the network form knows the fastboot word and maps it to POS status; the USB rows have
    // no such case.
    QTest::newRow("fastboot") << "fastboot\n" << int(FlashDevice::POS_STATUS);
    QTest::newRow("main") << "main\n" << int(FlashDevice::MOS_STATUS);
    // Unlike USB, an unknown word, no answer or an adb error line all give UNKNOWN_STATUS here.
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
    // Real dumpsys battery text: only the indented level line, 85, must be picked out, not the max
    // charging current or the scale.
    const QString dumpsys = QStringLiteral(
        "Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  Wireless powered: false\n"
        "  Max charging current: 500000\n  status: 2\n  health: 2\n  present: true\n  level: 85\n  scale: 100\n"
        "  voltage: 4102\n  temperature: 275\n  technology: Li-ion\n");
    QTest::newRow("dumpsys battery") << dumpsys << true << 85;
    // The value may end the text without a line feed, and a trailing carriage return must not
    // spoil it (the next row gives 7).
    QTest::newRow("last line without line feed") << "x level: 42" << true << 42;
    QTest::newRow("carriage return") << "Battery:\r\n level: 7\r\n" << true << 7;
    // A 'level:' at offset zero is expected not to count; every found row has some character
    // before the word.
    QTest::newRow("at the very start") << "level: 85\n" << false << -1;
    QTest::newRow("no level") << "Can't find service: battery\n" << false << -1;
    // A non-numeric value still reports found, with level 0; only a missing key gives -1.
    QTest::newRow("letter after it") << " level: full\n" << true << 0;
    // Only the first level line counts: 12, not 99.
    QTest::newRow("first one counts") << " level: 12\n level: 99\n" << true << 12;
    // The same parser serves fastboot's oem answer, where the line starts with '(bootloader)' and
    // timing lines follow.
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
    // Starting the flag at the opposite of the expectation proves the parser writes it on every
    // path, found or not.
    bool wasFound = !found;
    QCOMPARE(AndroidParsers::parseBatteryLevel(output, &wasFound), level);
    QCOMPARE(wasFound, found);
}


void TestAndroidParsers::spidId_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("id");
    // The id is trimmed, its hex digits upper-cased and '0x' put in front: '000a' becomes
    // '0x000A', '  8086\r\n' becomes '0x8086'.
    QTest::newRow("value") << "000a\n" << "0x000A";
    QTest::newRow("blanks") << "  8086\r\n" << "0x8086";
    // Error text, empty output and timed-out null output all yield a null id instead of a prefixed
    // string.
    QTest::newRow("missing file, older adb")
        << "cat: /sys/spid/vendor_id: No such file or directory\n" << QString();
    QTest::newRow("device gone") << "error: device 'X' not found\n" << QString();
    QTest::newRow("nothing") << "" << QString();
    QTest::newRow("timed out") << QString() << QString();
}

void TestAndroidParsers::spidId()
{
    QFETCH(QString, output);
    QFETCH(QString, id);
    QCOMPARE(AndroidParsers::spidId(output), id);
}

void TestAndroidParsers::networkGetvar_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("waits");
    // fastboot getvar over TCP: the value follows 'product: ', and the Finished timing line is
    // ignored.
    QTest::newRow("answered") << "product: simboard\nFinished. Total time: 0.000s\n" << "simboard" << false;
    // A failed connection followed by the waiting line sets the waits flag even when a value
    // arrives later; the error line alone, as in 'not yet waiting', does not.
    QTest::newRow("answered after a retry")
        << "error: Failed to connect to 127.0.0.9:5554\n< waiting for tcp:127.0.0.9 >\nproduct: simboard\n"
           "Finished. Total time: 0.001s\n"
        << "simboard" << true;
    QTest::newRow("nothing listening")
        << "error: Failed to connect to 127.0.0.7:5554\n< waiting for tcp:127.0.0.7 >\n" << QString() << true;
    QTest::newRow("not yet waiting") << "error: Failed to connect to 127.0.0.7:5554\n" << QString() << false;
    // A remote FAILED answer gives a null value and no waiting.
    QTest::newRow("unknown variable")
        << "getvar:product                                     FAILED (remote: 'Unknown variable')\n"
           "Finished. Total time: 0.002s\n"
        << QString() << false;
    QTest::newRow("windows line ends") << "product: simboard\r\nFinished. Total time: 0.000s\r\n" << "simboard" << false;
    QTest::newRow("timed out") << QString() << QString() << false;
}

void TestAndroidParsers::networkGetvar()
{
    QFETCH(QString, output);
    QFETCH(QString, product);
    QFETCH(bool, waits);
    const QString value = AndroidParsers::fastbootVariable(output, QStringLiteral("product"));
    // QString equality treats null and empty as equal, so this separate check is what proves a
    // missing answer gives null rather than an empty value.
    QCOMPARE(value.isNull(), product.isNull());
    QCOMPARE(value, product);
    QCOMPARE(AndroidParsers::fastbootWaitsForDevice(output), waits);
}

// Builds a main on QCoreApplication that runs every private slot, so no display is needed.
QTEST_GUILESS_MAIN(TestAndroidParsers)
#include "tst_androidparsers.moc"
