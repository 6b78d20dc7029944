// The Linux device scan against a sysfs USB tree and fake adb/fastboot:
// statuses and ports, ignored devices, loss and replug, mode changes
// between two passes, refused serials,
// tool entries that cannot be used, failed listings, the pause counter,
// waits for a fresh pass and hot-plug rescans.

#include "ScanTestCase.h"

#include "GlobalValues.h"
#include "QDeviceManagerLinux.h"
#include "UdevHotplugSource.h"
#include "UsbPortMap.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// No pass starts by itself during a test: passes come from waitForScan.
constexpr int LONG_PERIOD_MS = 600000;

// A machine where device notifications cannot be had.
class BrokenHotplugSource : public HotplugSource
{
public:
    bool start() override { return false; }
};

} // namespace

class TestDeviceScan : public ScanTestCase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingAttached();
    void statusesAndPorts();
    void unplugAndReplugOnTheSamePort();
    void socThatComesBackAsAndroid();
    void serialChangeOnAKnownPort();
    void modeChangeOnAKnownPort_data();
    void modeChangeOnAKnownPort();
    void refusedSerial_data();
    void refusedSerial();
    void socWithAnUnusableSerial_data();
    void socWithAnUnusableSerial();
    void unusableFastbootEntries();
    void adbOfflineAndUnauthorized();
    void hiddenSerialIsNotMatched();
    void bootModeQueryWithoutAnAnswer();
    void failedListingKeepsThePreviousList_data();
    void failedListingKeepsThePreviousList();
    void unencodableLocationIsRefused();
    void portMapRemapsTheLocation();
    void pauseCounterWithTwoOverlappingPauses();
    void stopWhilePaused();
    void waitForScanWaitsForAPassStartedAfterTheCall();
    void wakeDuringAPassRunsOneMorePass();
    void hotplugArrivalStartsAPass();
    void hotplugIgnoredWhenTheSettingIsOff();
    void withoutHotplugThePeriodicScanGoesOn();
    void udevSourceOrWarning();
    void setPeriod();
    void startTwiceAndRestart();

private:
    QDeviceManagerLinux* createManager();
    void pass() { m_manager->waitForScan(); }
    void putOnPortThree(const QString& mode, const QString& serial);
    QStringList warnings() const;

    FakeHotplugSource* m_hotplug = nullptr;
};

void TestDeviceScan::initTestCase()
{
    MessageHandler::instance()->setLevel(TRACE);
}

void TestDeviceScan::init()
{
    QVERIFY(setUpWorld());
}

void TestDeviceScan::cleanup()
{
    deleteManager();
    m_hotplug = nullptr;
    while (deviceScanPaused.isPaused())
        deviceScanPaused.resume();
    SCAN_USB_DEVICES_ON_PLUG.store(true);
    USB_MAP_ENABLED.store(false);
    tearDownWorld();
}

QDeviceManagerLinux* TestDeviceScan::createManager()
{
    auto hotplug = std::make_unique<FakeHotplugSource>();
    m_hotplug = hotplug.get();
    makeManager(std::move(hotplug), LONG_PERIOD_MS);
    m_manager->start();
    return m_manager;
}

QStringList TestDeviceScan::warnings() const
{
    return m_log->texts(WARNING);
}

void TestDeviceScan::nothingAttached()
{
    createManager();
    pass();
    pass();
    QVERIFY(m_recorder->events().isEmpty());
    QVERIFY(m_recorder->lastAdb().isEmpty());
    QVERIFY(m_recorder->lastFastboot().isEmpty());
    QVERIFY(m_manager->getDeviceLists().isEmpty());
    QVERIFY(m_manager->completedPasses() >= 2);
    QVERIFY(warnings().isEmpty());
}

void TestDeviceScan::statusesAndPorts()
{
    m_world->addHub("1-1", 4);
    m_world->plugSoc("1-2", "SOC0001");
    m_world->plugFastboot("1-3", "POS0001");
    m_world->plugFastboot("1-4", "DNX0001", "0a65");
    m_world->plugAdb("1-1.1", "MOS0001");
    m_world->plugAdb("1-1.2", "COS0001");
    m_world->plugAdb("1-1.3", "ROS0001");
    m_world->plugAdb("2-5", "USB30001", "5000");
    m_world->plug("1-6", "0781", "5583", "STICK0001", "08/06/50"); // a USB stick
    m_world->setFastboot("POS0001\tfastboot\nDNX0001\tfastboot\n");
    m_world->setAdb("MOS0001\tdevice\nCOS0001\tdevice\nROS0001\tdevice\nUSB30001\tdevice\nSTICK0001\tdevice");
    m_world->setShell("MOS0001", "getprop ro.bootmode", "main\n");
    m_world->setShell("COS0001", "getprop ro.bootmode", "charger\n");
    m_world->setShell("ROS0001", "getprop ro.bootmode", "fota\n");
    createManager();
    pass();

    QStringList events = m_recorder->events();
    const QStringList expected = {
        "new soc 0/2 SOC0001 SOC_STATUS",        "new android 0/3 POS0001 POS_STATUS",
        "new android 0/4 DNX0001 DNX_STATUS",    "new android 0/5 USB30001 MOS_STATUS",
        "new android 0/1/1 MOS0001 MOS_STATUS",  "new android 0/1/2 COS0001 COS_STATUS",
        "new android 0/1/3 ROS0001 ROS_STATUS",
    };
    QCOMPARE(events, expected); // SoC first, then Android in port order
    for (const FlashDevice::DeviceProp& prop : m_recorder->props()) {
        const int expectedVersion = prop.serial == "USB30001" ? 3 : 2;
        QCOMPARE(prop.port.usbVersion(), expectedVersion);
        QCOMPARE(prop.port.portId(), prop.port.toUInt64());
        QCOMPARE(prop.port.kind(), int(FlashDevice::PortNumber::USB_PATH));
        if (prop.status != FlashDevice::SOC_STATUS) {
            QCOMPARE(prop.vid, QString("8087"));
            QCOMPARE(prop.pid, prop.status == FlashDevice::DNX_STATUS   ? QString("0a65")
                               : prop.status == FlashDevice::POS_STATUS ? QString("09ef")
                                                                        : QString("0a16"));
        }
    }
    QCOMPARE(m_manager->getDeviceLists().size(), 7);
    // The hub and the stick were looked at but not taken; no boot-mode query
    // went to the stick.
    QCOMPARE(m_world->countCalls("adb -s STICK0001"), 0);
    QCOMPARE(m_world->countCalls("adb -s MOS0001 shell getprop ro.bootmode"), int(m_manager->completedPasses()));
    // A second pass with nothing changed reports nothing.
    pass();
    QCOMPARE(m_recorder->events(), expected);
}

void TestDeviceScan::unplugAndReplugOnTheSamePort()
{
    m_world->addHub("1-1", 4);
    m_world->plugAdb("1-1.4", "MOS0001");
    m_world->setAdb("MOS0001\tdevice");
    createManager();
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/1/4 MOS0001 MOS_STATUS"});
    const FlashDevice::PortNumber first = m_recorder->ports().first();

    m_world->unplug("1-1.4");
    m_world->setAdb("");
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"lost android 0/1/4"});
    QVERIFY(m_manager->getDeviceLists().isEmpty());

    m_world->plugAdb("1-1.4", "MOS0001");
    m_world->setAdb("MOS0001\tdevice");
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/1/4 MOS0001 MOS_STATUS"});
    QCOMPARE(m_recorder->ports().last(), first);
    QCOMPARE(qHash(m_recorder->ports().last()), qHash(first));
}

void TestDeviceScan::socThatComesBackAsAndroid()
{
    m_world->plugSoc("1-2", "SOC0001");
    createManager();
    pass();
    m_recorder->takeEvents();
    m_world->unplug("1-2");
    m_world->plugFastboot("1-2", "POS0001");
    m_world->setFastboot("POS0001\tfastboot");
    pass();
    QCOMPARE(m_recorder->takeEvents(), (QStringList{"lost soc 0/2", "new android 0/2 POS0001 POS_STATUS"}));
    // The Android entry wins at a shared port.
    QCOMPARE(m_manager->getDeviceLists().value(m_recorder->ports().last()).first, QString("POS0001"));
}

void TestDeviceScan::serialChangeOnAKnownPort()
{
    m_world->plugAdb("1-3", "FIRST01");
    m_world->setAdb("FIRST01\tdevice");
    createManager();
    pass();
    m_recorder->takeEvents();
    m_world->unplug("1-3");
    m_world->plugAdb("1-3", "SECOND02");
    m_world->setAdb("SECOND02\tdevice");
    pass();
    // Announced again, without a loss first.
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/3 SECOND02 MOS_STATUS"});
}

// Attaches a device at 1-3 in one mode: "mos", "cos", "pos", "dnx" or "soc".
void TestDeviceScan::putOnPortThree(const QString& mode, const QString& serial)
{
    const bool adb = mode == "mos" || mode == "cos";
    const bool fastboot = mode == "pos" || mode == "dnx";
    if (adb)
        m_world->plugAdb("1-3", serial);
    else if (fastboot)
        m_world->plugFastboot("1-3", serial, mode == "dnx" ? "0a65" : "09ef");
    else
        m_world->plugSoc("1-3", serial);
    m_world->setAdb(adb ? serial + "\tdevice" : QString());
    m_world->setFastboot(fastboot ? serial + "\tfastboot\n" : QString());
    m_world->setShell(serial, "getprop ro.bootmode", mode == "cos" ? "charger\n" : "main\n");
}

void TestDeviceScan::modeChangeOnAKnownPort_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("serialAfter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("MOS rebooted into fastboot")
        << "mos" << "pos" << "PHONE01" << QStringList{"lost android 0/3", "new android 0/3 PHONE01 POS_STATUS"};
    QTest::newRow("MOS rebooted into charging")
        << "mos" << "cos" << "PHONE01" << QStringList{"lost android 0/3", "new android 0/3 PHONE01 COS_STATUS"};
    QTest::newRow("fastboot rebooted into DnX")
        << "pos" << "dnx" << "PHONE01" << QStringList{"lost android 0/3", "new android 0/3 PHONE01 DNX_STATUS"};
    QTest::newRow("fastboot rebooted into MOS")
        << "pos" << "mos" << "PHONE01" << QStringList{"lost android 0/3", "new android 0/3 PHONE01 MOS_STATUS"};
    QTest::newRow("MOS rebooted into download mode")
        << "mos" << "soc" << "SOCPHONE01" << QStringList{"lost android 0/3", "new soc 0/3 SOCPHONE01 SOC_STATUS"};
    QTest::newRow("download mode ended in fastboot")
        << "soc" << "pos" << "PHONE01" << QStringList{"lost soc 0/3", "new android 0/3 PHONE01 POS_STATUS"};
}

// A device that re-enumerates in another mode faster than one scan period is
// never seen absent; it is still reported as the old device leaving, then the
// new one arriving, in one pass.
void TestDeviceScan::modeChangeOnAKnownPort()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, serialAfter);
    QFETCH(QStringList, expected);
    putOnPortThree(before, before == "soc" ? "SOCPHONE01" : "PHONE01");
    createManager();
    pass();
    QCOMPARE(m_recorder->takeEvents().size(), 1);
    m_world->unplug("1-3");
    putOnPortThree(after, serialAfter);
    pass();
    QCOMPARE(m_recorder->takeEvents(), expected);
    // Nothing more while the device stays in its new mode.
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList());
}

void TestDeviceScan::refusedSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("blank") << "AB CD";
    QTest::newRow("semicolon") << "AB;reboot";
    QTest::newRow("newline") << "AB\nCD";
}

void TestDeviceScan::refusedSerial()
{
    QFETCH(QString, serial);
    m_world->plugAdb("1-2", serial);
    m_world->plugAdb("1-3", "GOOD0001");
    // adb shows what the device reports (a newline splits the line).
    m_world->setAdb(serial + "\tdevice\nGOOD0001\tdevice");
    createManager();
    pass();
    pass();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/3 GOOD0001 MOS_STATUS"});
    const QStringList refused = warnings().filter("invalid serial");
    QCOMPARE(refused.size(), 1);
    QVERIFY2(!refused.first().contains('\n'), qPrintable(refused.first()));
    // No tool was run with the refused serial.
    for (const QString& call : m_world->calls())
        QVERIFY2(!call.contains("-s AB"), qPrintable(call));
}

// A blank board whose serial cannot be used is still offered for flashing,
// as "?": the firmware download then takes the single board attached.
void TestDeviceScan::socWithAnUnusableSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("withSerial");
    QTest::addColumn<QString>("shown");
    QTest::newRow("blank") << "SOC 01" << true << "SOC 01";
    QTest::newRow("newline") << "SOC\n01" << true << "SOC\\n01";
    QTest::newRow("ampersand") << "SOC&01" << true << "SOC&01";
    QTest::newRow("semicolon") << "SOC;reboot" << true << "SOC;reboot";
    QTest::newRow("too long") << QString(65, QLatin1Char('S')) << true << QString(65, QLatin1Char('S'));
    QTest::newRow("no serial") << "" << false << "";
}

void TestDeviceScan::socWithAnUnusableSerial()
{
    QFETCH(QString, serial);
    QFETCH(bool, withSerial);
    QFETCH(QString, shown);
    m_world->plug("1-2", "8086", "e005", serial, "ff/00/00", "480", withSerial);
    m_world->plugAdb("1-3", "GOOD0001");
    m_world->setAdb("GOOD0001\tdevice");
    createManager();
    pass();
    pass();
    QCOMPARE(m_recorder->events(), (QStringList{"new soc 0/2 ? SOC_STATUS", "new android 0/3 GOOD0001 MOS_STATUS"}));
    QCOMPARE(m_manager->getDeviceLists().size(), 2);
    // Said at every pass while the board is attached, on one line.
    const QStringList said = m_log->texts(DEBUG).filter("New soc device with an empty or invalid serial detected");
    QCOMPARE(said.size(), int(m_manager->completedPasses()));
    QCOMPARE(said.first(), "New soc device with an empty or invalid serial detected (\"" + shown + "\")");
    QVERIFY(warnings().filter("invalid serial").isEmpty());
    for (const QString& call : m_world->calls())
        QVERIFY2(!call.contains("SOC"), qPrintable(call));
}

void TestDeviceScan::unusableFastbootEntries()
{
    m_world->plugFastboot("1-3", "POS0001");
    m_world->setFastboot("????????????\tfastboot\n"
                         "no permissions (missing udev rules? user is in the plugdev group); see "
                         "[http://developer.android.com/tools/device.html]\tfastboot\n"
                         "POS0001\tfastboot\n");
    createManager();
    pass();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/3 POS0001 POS_STATUS"});
    QCOMPARE(m_recorder->lastFastboot(), QStringList{"POS0001"});
    const QStringList udev = warnings().filter("udev rules");
    QCOMPARE(udev.size(), 2); // one per entry, not one per pass
    QVERIFY(udev.at(0).contains("????????????"));
    QVERIFY(udev.at(1).contains("no permissions"));
}

void TestDeviceScan::adbOfflineAndUnauthorized()
{
    m_world->plugAdb("1-2", "OFF0001");
    m_world->plugAdb("1-3", "UNA0001");
    m_world->plugAdb("1-4", "MOS0001");
    m_world->setAdb("OFF0001\toffline\nUNA0001\tunauthorized\nMOS0001\tdevice");
    createManager();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/4 MOS0001 MOS_STATUS"});
    QCOMPARE(m_recorder->lastAdb(), QStringList{"MOS0001"});
    QCOMPARE(m_world->countCalls("adb -s OFF0001"), 0);
    QCOMPARE(m_world->countCalls("adb -s UNA0001"), 0);
    QCOMPARE(m_log->texts(INFO).filter("unauthorized").size(), 1);
}

void TestDeviceScan::hiddenSerialIsNotMatched()
{
    // A device without a serial file would match an empty list entry.
    m_world->plug("1-3", "8087", "09ef", "", "ff/42/03", "480", false);
    m_world->setFastboot("\tfastboot\n");
    createManager();
    pass();
    QVERIFY(m_recorder->events().isEmpty());
}

void TestDeviceScan::bootModeQueryWithoutAnAnswer()
{
    m_world->plugAdb("1-2", "COS0001");
    m_world->setAdb("COS0001\tdevice");
    m_world->setShell("COS0001", "getprop ro.bootmode", "charger\n");
    createManager();
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/2 COS0001 COS_STATUS"});
    // Beyond the query's limit: no answer, and the device keeps its status
    // (neither lost nor back in another one).
    m_world->setShellDelay("COS0001", "4");
    pass();
    QVERIFY(m_recorder->takeEvents().isEmpty());
    QVERIFY(!m_log->texts(DEBUG).filter("No boot mode from COS0001 within 2000 ms: keeping COS_STATUS").isEmpty());
    QCOMPARE(m_manager->getDeviceLists().value(m_recorder->ports().first()).second.status, FlashDevice::COS_STATUS);
}

void TestDeviceScan::failedListingKeepsThePreviousList_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("adb") << "adb";
    QTest::newRow("fastboot") << "fastboot";
}

void TestDeviceScan::failedListingKeepsThePreviousList()
{
    QFETCH(QString, tool);
    m_world->plugAdb("1-2", "MOS0001");
    m_world->plugFastboot("1-3", "POS0001");
    m_world->setAdb("MOS0001\tdevice");
    m_world->setFastboot("POS0001\tfastboot");
    createManager();
    pass();
    QCOMPARE(m_recorder->takeEvents().size(), 2);
    m_world->breakTool(tool, true);
    pass();
    pass();
    QVERIFY(m_recorder->takeEvents().isEmpty());
    QCOMPARE(m_manager->getDeviceLists().size(), 2);
    QVERIFY(!m_log->texts(DEBUG).filter(tool + " devices gave no answer").isEmpty());
    m_world->breakTool(tool, false);
    // A real answer without the device makes it lost.
    if (tool == "adb")
        m_world->setAdb("");
    else
        m_world->setFastboot("");
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{tool == "adb" ? "lost android 0/2" : "lost android 0/3"});
}

void TestDeviceScan::unencodableLocationIsRefused()
{
    // Port 17 of a root hub cannot be packed into 4 bits.
    m_world->tree().addRootHub(3, 17);
    m_world->plugAdb("3-17", "FAR0001");
    m_world->plugAdb("1-2", "NEAR0001");
    m_world->setAdb("FAR0001\tdevice\nNEAR0001\tdevice");
    createManager();
    pass();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/2 NEAR0001 MOS_STATUS"});
    QCOMPARE(warnings().filter("3-17").size(), 1);
}

void TestDeviceScan::portMapRemapsTheLocation()
{
    UsbPortMap map;
    const QString file = m_dir->filePath("map.ini");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // 0/2 -> 0/1/1
        out.write(QStringLiteral("[USB_MAP]\n%1=%2\n").arg(0x0100000000000001ull).arg(0x0200000000000000ull).toLatin1());
    }
    QVERIFY(map.load(file));
    USB_MAP_ENABLED.store(true);
    m_world->plugSoc("1-2", "SOC0001");
    createManager();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new soc 0/1/1 SOC0001 SOC_STATUS"});
    QCOMPARE(m_recorder->ports().first().portId(), 0x0200000000000000ull);
}

void TestDeviceScan::pauseCounterWithTwoOverlappingPauses()
{
    createManager();
    pass();
    auto first = std::make_unique<ScanPauseGuard>();
    auto second = std::make_unique<ScanPauseGuard>();
    QCOMPARE(deviceScanPaused.count(), 2);
    // A pass requested now may still start before the pause is seen; the
    // one after it must not.
    m_manager->scan();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->startedPasses(), m_manager->completedPasses(), 30000);
    const quint64 before = m_manager->startedPasses();
    // Woken with a short period, the thread finds the pause and waits.
    m_manager->setPeriod(20);
    m_manager->scan();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->pauseChecks() > 0, 30000);
    QCOMPARE(m_manager->startedPasses(), before);
    first.reset(); // one heimdall run ends, the other still runs
    QVERIFY(deviceScanPaused.isPaused());
    // The thread has looked at the pause again since, and still waits.
    const quint64 checks = m_manager->pauseChecks();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->pauseChecks() > checks + 1, 30000);
    QCOMPARE(m_manager->startedPasses(), before);
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() > before, 30000);
}

void TestDeviceScan::stopWhilePaused()
{
    createManager();
    pass();
    ScanPauseGuard pause;
    m_manager->scan();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->startedPasses(), m_manager->completedPasses(), 30000);
    const quint64 before = m_manager->startedPasses();
    m_manager->stop();
    QVERIFY(m_manager->wait(30000)); // ends although the pause goes on
    QVERIFY(!m_manager->isRunning());
    QCOMPARE(m_manager->startedPasses(), before);
}

void TestDeviceScan::waitForScanWaitsForAPassStartedAfterTheCall()
{
    m_world->setAdbDevicesDelay("0.8");
    createManager(); // its first pass is running now
    QTRY_VERIFY_WITH_TIMEOUT(m_world->countCalls("adb devices") >= 1, 30000);
    const quint64 runningPass = m_manager->startedPasses();
    QCOMPARE(m_manager->completedPasses(), runningPass - 1);
    m_manager->waitForScan();
    // The pass that was running when the call began does not count.
    QVERIFY(m_manager->completedPasses() >= runningPass + 1);
    QVERIFY(m_log->texts(DEBUG).contains("QDeviceManager::waitForScan() OK"));
}

void TestDeviceScan::wakeDuringAPassRunsOneMorePass()
{
    m_world->setAdbDevicesDelay("0.8");
    createManager();
    QTRY_VERIFY_WITH_TIMEOUT(m_world->countCalls("adb devices") >= 1, 30000);
    const quint64 runningPass = m_manager->startedPasses();
    m_manager->scan(); // while the pass runs
    // The long period would hold the next pass for minutes; the wake does not wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() >= runningPass + 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->startedPasses(), runningPass + 1, 30000);
}

void TestDeviceScan::hotplugArrivalStartsAPass()
{
    createManager();
    pass();
    const quint64 before = m_manager->completedPasses();
    m_world->plugAdb("1-2", "MOS0001");
    m_world->setAdb("MOS0001\tdevice");
    m_hotplug->plug("1-2");
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() > before, 30000);
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/2 MOS0001 MOS_STATUS"});
    const quint64 afterPlug = m_manager->completedPasses();
    m_world->unplug("1-2");
    m_world->setAdb("");
    m_hotplug->unplug("1-2");
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() > afterPlug, 30000);
    QCOMPARE(m_recorder->events().last(), QString("lost android 0/2"));
}

void TestDeviceScan::hotplugIgnoredWhenTheSettingIsOff()
{
    SCAN_USB_DEVICES_ON_PLUG.store(false);
    createManager();
    pass();
    // The scan thread's own first pass and the one asked for are over, and
    // nothing else is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->startedPasses() == m_manager->completedPasses() && !m_manager->isScanRequested(), 30000);
    const quint64 before = m_manager->startedPasses();
    m_hotplug->plug("1-2");
    m_hotplug->unplug("1-2");
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->hotplugEvents(), 2, 30000);
    // Neither notification asked for a pass, now or later.
    QVERIFY(!m_manager->isScanRequested());
    QCOMPARE(m_manager->pendingPlugRescans(), 0);
    QCOMPARE(m_manager->startedPasses(), before);
}

void TestDeviceScan::withoutHotplugThePeriodicScanGoesOn()
{
    m_manager = new QDeviceManagerLinux(m_world->sysfsRoot(), std::make_unique<BrokenHotplugSource>());
    QCOMPARE(warnings(), QStringList{"Not able to detect some devices."});
    m_recorder = std::make_unique<ScanRecorder>(m_manager);
    m_manager->setPeriod(20);
    m_manager->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() >= 1, 30000);
    const quint64 before = m_manager->completedPasses();
    m_world->plugAdb("1-2", "MOS0001");
    m_world->setAdb("MOS0001\tdevice");
    // Nobody wakes the thread: the period alone brings the device in.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->events(), QStringList{"new android 0/2 MOS0001 MOS_STATUS"}, 30000);
    // The pass reports its devices before it counts itself complete.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() > before, 30000);
}

void TestDeviceScan::udevSourceOrWarning()
{
    const std::unique_ptr<HotplugSource> source = createHotplugSource();
    QVERIFY(source);
    const bool watching = dynamic_cast<UdevHotplugSource*>(source.get()) != nullptr;
    // Either udev watches, or the user is told that plugging is not seen.
    QCOMPARE(warnings().contains("Not able to detect some devices."), !watching);
    if (!UdevHotplugSource::isAvailable())
        QVERIFY(!watching);
}

void TestDeviceScan::setPeriod()
{
    createManager();
    QVERIFY(!m_manager->setPeriod(0));
    QCOMPARE(m_manager->getPeriod(), LONG_PERIOD_MS);
    m_log->clear();
    QVERIFY(m_manager->setPeriod(LONG_PERIOD_MS));
    QVERIFY(m_log->texts(DEBUG).filter("period").isEmpty());
    QVERIFY(m_manager->setPeriod(2500));
    QCOMPARE(m_log->texts(DEBUG).filter("period"), QStringList{"Device manager period is set to 2500 ms"});
}

void TestDeviceScan::startTwiceAndRestart()
{
    createManager();
    m_manager->start();
    pass();
    QVERIFY(m_manager->isRunning());
    m_manager->stop();
    m_manager->waitForFinished();
    QVERIFY(!m_manager->isRunning());
    const quint64 before = m_manager->completedPasses();
    m_manager->start();
    QVERIFY(m_manager->isRunning());
    pass();
    QVERIFY(m_manager->completedPasses() > before);
}

QTEST_GUILESS_MAIN(TestDeviceScan)
#include "tst_devicescan.moc"
