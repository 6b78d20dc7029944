// Device listings of fastboot and adb as the tools print them, and the
// serial check that every listed serial goes through.

#include "DeviceListParsers.h"
#include "DeviceSerial.h"

#include <QtTest>

// Each *_data slot gives listing text and what the parser must return: the kept serials in order,
// plus the lines or counts it set aside.
class TestDeviceListParsers : public QObject
{
    Q_OBJECT

private slots:
    void fastboot_data();
    void fastboot();
    void adb_data();
    void adb();
    void serialCheck_data();
    void serialCheck();
    void printableSerial();
    void onceReporter();
};

namespace {
// The no-permission line fastboot prints in place of a serial; it must be counted, not refused.
const QString NO_PERMISSION_FASTBOOT = QStringLiteral(
    "no permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html]\tfastboot");
// adb's form puts the serial first and the no-permission text in the state column.
const QString NO_PERMISSION_ADB = QStringLiteral(
    "0123456789ABCDEF\tno permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html]");
} // namespace

void TestDeviceListParsers::fastboot_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("serials");
    // refused counts serials that fail the serial check; noPermission counts lines the tool could
    // not open.
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("noPermission");

    QTest::newRow("empty") << QString() << QStringList() << 0 << 0;
    QTest::newRow("one") << "0123456789ABCDEF\tfastboot\n" << QStringList{"0123456789ABCDEF"} << 0 << 0;
    QTest::newRow("carriage return") << "R3CN90ABCDE\tfastboot\r\n" << QStringList{"R3CN90ABCDE"} << 0 << 0;
    // Serials keep their printed order, and duplicates are not merged.
    QTest::newRow("two in order, duplicate kept")
        << "B2\tfastboot\nA1\tfastboot\nB2\tfastboot\n" << QStringList{"B2", "A1", "B2"} << 0 << 0;
    // A blank works as the separator when there is no tab.
    QTest::newRow("blank separator") << "SER1 fastboot\n" << QStringList{"SER1"} << 0 << 0;
    QTest::newRow("network form") << "tcp:192.168.42.1\tfastboot\n" << QStringList{"tcp:192.168.42.1"} << 0 << 0;
    // A serial made of question marks counts as no permission, not as a refused serial.
    QTest::newRow("question marks") << "????????????\tfastboot\n" << QStringList() << 0 << 1;
    QTest::newRow("no permissions") << NO_PERMISSION_FASTBOOT + "\n" << QStringList() << 0 << 1;
    // With a tab present, all text before it is the serial, so 'AB CD' is refused rather than read
    // as 'AB'.
    QTest::newRow("serial with a blank") << "AB CD\tfastboot\n" << QStringList() << 1 << 0;
    QTest::newRow("serial with a semicolon") << "AB;rm\tfastboot\n" << QStringList() << 1 << 0;
    QTest::newRow("leading tab (empty serial)") << "\tfastboot\n" << QStringList() << 1 << 0;
    // 64 characters is the longest serial kept; 65 is refused.
    QTest::newRow("serial of 65 characters") << QString(65, 'a') + "\tfastboot\n" << QStringList() << 1 << 0;
    QTest::newRow("serial of 64 characters")
        << QString(64, 'a') + "\tfastboot\n" << QStringList{QString(64, 'a')} << 0 << 0;
    // Lines that are not a listing are skipped without being counted.
    QTest::newRow("other text ignored") << "< waiting for any device >\n" << QStringList() << 0 << 0;
    // GOOD1 and GOOD2 are kept, the question marks add one no-permission and 'bad serial' one
    // refusal.
    QTest::newRow("mixed") << "GOOD1\tfastboot\n????????????\tfastboot\nbad serial\tfastboot\nGOOD2\tfastboot\n"
                           << QStringList{"GOOD1", "GOOD2"} << 1 << 1;
}

void TestDeviceListParsers::fastboot()
{
    QFETCH(QString, output);
    QFETCH(QStringList, serials);
    QFETCH(int, refused);
    QFETCH(int, noPermission);
    const DeviceListing listing = DeviceListParsers::parseFastbootDevices(output);
    QCOMPARE(listing.serials, serials);
    QCOMPARE(listing.refused.size(), refused);
    QCOMPARE(listing.noPermission.size(), noPermission);
}

void TestDeviceListParsers::adb_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("otherStates");
    QTest::addColumn<int>("noPermission");

    const QString heading = QStringLiteral("List of devices attached\n");
    QTest::newRow("nothing attached") << heading + "\n" << QStringList() << QStringList() << 0;
    // Only the device and recovery states give serials.
    QTest::newRow("device") << heading + "0123456789ABCDEF\tdevice\n\n" << QStringList{"0123456789ABCDEF"}
                            << QStringList() << 0;
    QTest::newRow("recovery") << heading + "SER2\trecovery\n" << QStringList{"SER2"} << QStringList() << 0;
    // Other states keep the whole line, serial, tab and state, in otherStates.
    QTest::newRow("offline and unauthorized")
        << heading + "SER1\tdevice\nSER2\toffline\nSER3\tunauthorized\n\n" << QStringList{"SER1"}
        << QStringList{"SER2\toffline", "SER3\tunauthorized"} << 0;
    QTest::newRow("sideload") << heading + "SER4\tsideload\n" << QStringList() << QStringList{"SER4\tsideload"} << 0;
    QTest::newRow("network device") << heading + "127.0.0.2:5555\tdevice\n" << QStringList{"127.0.0.2:5555"}
                                    << QStringList() << 0;
    // Daemon start-up notes before the heading are ignored.
    QTest::newRow("daemon notes") << "* daemon not running; starting now at tcp:5037\n* daemon started "
                                     "successfully\n"
                                         + heading + "SER1\tdevice\n"
                                  << QStringList{"SER1"} << QStringList() << 0;
    QTest::newRow("no permissions") << heading + NO_PERMISSION_ADB + "\n" << QStringList() << QStringList() << 1;
    QTest::newRow("crlf") << "List of devices attached\r\nSER1\tdevice\r\n\r\n" << QStringList{"SER1"}
                          << QStringList() << 0;
}

void TestDeviceListParsers::adb()
{
    QFETCH(QString, output);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, otherStates);
    QFETCH(int, noPermission);
    const DeviceListing listing = DeviceListParsers::parseAdbDevices(output);
    QCOMPARE(listing.serials, serials);
    QCOMPARE(listing.otherStates, otherStates);
    QCOMPARE(listing.noPermission.size(), noPermission);
    // Every adb row here has valid serials, so nothing is refused.
    QVERIFY(listing.refused.isEmpty());
}

void TestDeviceListParsers::serialCheck_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("valid");
    // Accepted: letters, digits and the . _ : - seen in these rows, from 1 to 64 characters.
    QTest::newRow("plain") << "0123456789ABCDEF" << true;
    QTest::newRow("punctuation") << "a.b_c:d-e" << true;
    QTest::newRow("tcp form") << "tcp:192.168.42.1" << true;
    QTest::newRow("usb form") << "usb:1-2.3" << true;
    QTest::newRow("adb network form") << "192.168.42.1:5555" << true;
    // Empty text, blanks, semicolons, line feeds, slashes, quotes and non-ASCII letters are all
    // rejected.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "AB CD" << false;
    QTest::newRow("semicolon") << "AB;CD" << false;
    QTest::newRow("newline") << "AB\nCD" << false;
    QTest::newRow("slash") << "../x" << false;
    QTest::newRow("quote") << "AB\"CD" << false;
    QTest::newRow("non-ascii letter") << QString::fromUtf8("AB\xc3\xa9") << false;
    QTest::newRow("64") << QString(64, 'Z') << true;
    QTest::newRow("65") << QString(65, 'Z') << false;
}

void TestDeviceListParsers::serialCheck()
{
    QFETCH(QString, serial);
    QFETCH(bool, valid);
    QCOMPARE(DeviceSerial::isValid(serial), valid);
}

void TestDeviceListParsers::printableSerial()
{
    // Control characters come back escaped: line feed as \n, tab as \t, byte 1 as \x01.
    QCOMPARE(DeviceSerial::printable("AB\nC\tD\x01"), QStringLiteral("AB\\nC\\tD\\x01"));
    // A 200-character serial is cut to 128 characters plus three more, 131 in all.
    QCOMPARE(DeviceSerial::printable(QString(200, 'x')).size(), 128 + 3);
}

void TestDeviceListParsers::onceReporter()
{
    // firstTime says whether a name is new since it was last forgotten; endPass closes one listing
    // pass.
    OnceReporter reporter;
    QVERIFY(reporter.firstTime("a"));
    QVERIFY(!reporter.firstTime("a"));
    reporter.endPass();
    QVERIFY(!reporter.firstTime("a")); // still in sight: no second report
    reporter.endPass();
    // 'a' was seen in the second pass, so the endPass after that pass keeps it; the third pass has
    // no 'a', and its endPass forgets it.
    reporter.endPass(); // a whole pass without "a": forgotten
    QVERIFY(reporter.firstTime("a"));
}

QTEST_GUILESS_MAIN(TestDeviceListParsers)
#include "tst_devicelistparsers.moc"
