// The Ethernet probe on loopback addresses: pings through a fake ping,
// fastboot asked about the address (its getvar over tcp: answers for a
// network phone in fastboot mode; "fastboot devices" lists USB devices
// only, as the real one does), then adb connect and the boot mode.

#include "ScanTestCase.h"

#include "DeviceLister.h"
#include "GlobalValues.h"
#include "QDeviceManagerLinux.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestEthernetProbe : public ScanTestCase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offByDefault();
    void findsAdbAndFastbootDevices();
    void unreachableAddressIsLost();
    void busyDeviceKeepsItsEntry();
    void unknownBootModeKeepsThePreviousEntry();
    void ownAddressIsNotProbed();
    void reversedRangeProbesTheSameAddresses();
    void absentFastbootIsNotWaitedFor();
    void silentFastbootPortIsGivenUp();

private:
    void createManager();
    void pass() { m_manager->waitForScan(); }

};

void TestEthernetProbe::initTestCase()
{
    MessageHandler::instance()->setLevel(TRACE);
}

void TestEthernetProbe::init()
{
    QVERIFY(setUpWorld());
    QVERIFY(Utils::parseIpRange("127.0.0.2-3"));
    m_world->setPingable({"127.0.0.2", "127.0.0.3"});
    m_world->setShell("127.0.0.2:5555", "getprop ro.bootmode", "main\n");
    m_world->setFastbootNetwork("127.0.0.3", "ethboard");
}

void TestEthernetProbe::cleanup()
{
    deleteManager();
    SCAN_ETHERNET_DEVICES.store(false);
    DeviceLister::networkFastbootTimeoutMs.store(DeviceLister::NETWORK_FASTBOOT_TIMEOUT_MS);
    tearDownWorld();
}

void TestEthernetProbe::createManager()
{
    makeManager(std::make_unique<NoHotplugSource>(), 600000);
    m_manager->start();
}

void TestEthernetProbe::offByDefault()
{
    QCOMPARE(SCAN_ETHERNET_DEVICES.load(), false);
    createManager();
    pass();
    QVERIFY(m_recorder->events().isEmpty());
    QCOMPARE(m_world->countCalls("ping"), 0);
    QCOMPARE(m_world->countCalls("adb connect"), 0);
}

void TestEthernetProbe::findsAdbAndFastbootDevices()
{
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    QCOMPARE(m_recorder->events(), (QStringList{"new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS",
                                                "new android 127.0.0.3 127.0.0.3 POS_STATUS"}));
    for (const FlashDevice::PortNumber& port : m_recorder->ports())
        QCOMPARE(port.kind(), int(FlashDevice::PortNumber::IPV4_ADDRESS));
    // The start and the wait may make one pass or two.
    const int passes = int(m_manager->completedPasses());
    QCOMPARE(m_world->countCalls("ping -n -c 2 -W"), 2 * passes);
    QCOMPARE(m_world->countCalls("fastboot -s tcp:127.0.0.2 getvar product"), passes);
    QCOMPARE(m_world->countCalls("fastboot -s tcp:127.0.0.3 getvar product"), passes);
    QCOMPARE(m_world->countCalls("fastboot -s tcp:127.0.0.3 devices"), 0);
    QCOMPARE(m_world->countCalls("adb connect 127.0.0.2:5555"), passes);
    QCOMPARE(m_world->countCalls("adb -s 127.0.0.2:5555 shell getprop ro.bootmode"), passes);
    // A device found by fastboot is not asked through adb.
    QCOMPARE(m_world->countCalls("adb connect 127.0.0.3"), 0);
}

void TestEthernetProbe::unreachableAddressIsLost()
{
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    m_recorder->takeEvents();
    m_world->setPingable({"127.0.0.3"});
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"lost android 127.0.0.2"});
}

void TestEthernetProbe::busyDeviceKeepsItsEntry()
{
    SCAN_ETHERNET_DEVICES.store(true);
    const FlashDevice::PortNumber busyPort(127, 0, 0, 2);
    std::atomic<bool> busy{true};
    createManager();
    m_manager->setDeviceBusyQuery([&](const FlashDevice::PortNumber& port) { return busy.load() && port == busyPort; });
    pass();
    // Busy without an earlier entry: not reported, not asked.
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 127.0.0.3 127.0.0.3 POS_STATUS"});
    QCOMPARE(m_world->countCalls("adb connect 127.0.0.2"), 0);
    busy.store(false);
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS"});
    busy.store(true);
    m_world->clearCalls();
    m_world->setShell("127.0.0.2:5555", "getprop ro.bootmode", ""); // rebooting under a flash
    pass();
    QVERIFY(m_recorder->takeEvents().isEmpty());
    QCOMPARE(m_world->countCalls("adb -s 127.0.0.2:5555"), 0);
    QCOMPARE(m_world->countCalls("fastboot -s tcp:127.0.0.3 getvar"), 1); // the next address is probed as usual
    QVERIFY(m_log->has(TRACE, "Ignoring status change for device 127.0.0.2 (device busy)"));
}

void TestEthernetProbe::unknownBootModeKeepsThePreviousEntry()
{
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    m_recorder->takeEvents();
    m_world->setShell("127.0.0.2:5555", "getprop ro.bootmode", "error: closed\n");
    pass();
    QVERIFY(m_recorder->takeEvents().isEmpty());
    QVERIFY(m_log->has(TRACE, "Unknown ro.bootmode value for device 127.0.0.2 (device busy, ignoring status change)"));
    QCOMPARE(m_manager->getDeviceLists().size(), 2);
}

void TestEthernetProbe::ownAddressIsNotProbed()
{
    if (!Utils::getLocalAddresses().contains("127.0.0.1"))
        QSKIP("this machine does not list 127.0.0.1 among its addresses");
    QVERIFY(Utils::parseIpRange("127.0.0.1-2"));
    m_world->setPingable({"127.0.0.1", "127.0.0.2"});
    m_world->setShell("127.0.0.1:5555", "getprop ro.bootmode", "main\n");
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS"});
    QCOMPARE(m_world->countCalls("fastboot -s tcp:127.0.0.1"), 0);
    QCOMPARE(m_world->countCalls("adb connect 127.0.0.1"), 0);
}

void TestEthernetProbe::reversedRangeProbesTheSameAddresses()
{
    QVERIFY(Utils::parseIpRange("127.0.0.3-2"));
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    QCOMPARE(m_recorder->events().size(), 2);
    QCOMPARE(m_world->countCalls("ping"), 2 * int(m_manager->completedPasses()));
}

// No phone in fastboot mode at 127.0.0.2: fastboot says it cannot connect
// and would wait for ever. The probe ends it at once, even with a limit far
// beyond the test's own, and goes on through adb.
void TestEthernetProbe::absentFastbootIsNotWaitedFor()
{
    DeviceLister::networkFastbootTimeoutMs.store(300000);
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->events(),
                              (QStringList{"new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS",
                                           "new android 127.0.0.3 127.0.0.3 POS_STATUS"}),
                              60000);
    QVERIFY(!m_log->hasStart(DEBUG, "Process TIMEOUT"));
}

// A port that accepts and never answers: fastboot is killed at the limit,
// and the address is then asked through adb.
void TestEthernetProbe::silentFastbootPortIsGivenUp()
{
    DeviceLister::networkFastbootTimeoutMs.store(300);
    m_world->setFastbootNetworkSilent("127.0.0.2");
    SCAN_ETHERNET_DEVICES.store(true);
    createManager();
    pass();
    QVERIFY(m_recorder->events().contains("new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS"));
    QVERIFY(m_log->has(DEBUG, "Process TIMEOUT (300ms) wait to execute \"" + m_world->binDir()
                                  + "/fastboot\" -s tcp:127.0.0.2 getvar product"));
}

QTEST_GUILESS_MAIN(TestEthernetProbe)
#include "tst_ethernetprobe.moc"
