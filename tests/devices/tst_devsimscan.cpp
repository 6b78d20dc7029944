// The Linux device scan against the simulated device world: devsim's adb,
// fastboot and ping, and the sysfs tree it renders.

#include "RunningTools.h"
#include "ScanRecorder.h"

#include "DeviceLab.h"
#include "DeviceLister.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include "../foundation/FakeToolHelpers.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Builds the "usb" object of a lab device: bus 1, the port chain in order and a speed defaulting
// to 480; the expected events show a chain {4, 1} as the port text "0/4/1".
QJsonObject usbAt(QList<int> ports, int speed = 480)
{
    QJsonArray chain;
    for (int port : ports)
        chain.append(port);
    return QJsonObject{{"usb", QJsonObject{{"bus", 1}, {"ports", chain}, {"speed", speed}}}};
}

// Takes the object by value, sets one key (replacing an earlier value of that key) and returns the
// copy, so calls nest to add several fields to one description.
QJsonObject with(QJsonObject fields, const QString& key, const QJsonValue& value)
{
    fields.insert(key, value);
    return fields;
}

// Finish limit given to the scan's queries where a test needs a tool to be
// still running when it stops the scan, however busy the machine.
constexpr int HELD_QUERY_MS = 600000;

} // namespace

// Each test builds a fresh DeviceLab in init(), adds its devices, then calls start() so the
// manager's first pass already sees them; cleanup() undoes everything a test may have changed.
class TestDevsimScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusesAndPortTexts();
    void unplugAndReplug();
    void downloadToolDevice();
    void refusedSerials_data();
    void refusedSerials();
    void fastbootEntriesWithoutAccess_data();
    void fastbootEntriesWithoutAccess();
    void adbOfflineAndUnauthorized();
    void ethernetProbe();
    void sixteenMainOsDevices();
    void stopKillsTheRunningTool_data();
    void stopKillsTheRunningTool();
    void shutDownKillsARunningRefresh();

private:
    // Creates the manager with no hotplug source and a long period, so passes come from the start
    // and from pass(), not from the period elapsing.
    void start();
    // Blocks until the manager has finished a scan pass, so the recorder holds that pass's events
    // when the caller compares them.
    void pass() { m_manager->waitForScan(); }
    // Argument lists of each call of the named tool that the lab recorded, used to check which
    // serials or addresses reached a tool.
    QList<QStringList> argvs(const QString& tool) const { return m_lab->argvs(tool); }
    // Calls of the tool (of every tool for an empty name) that were started.
    int startedCalls(const QString& tool) const
    {
        // Counts only records whose phase is "start", so a call counts once whether or not it
        // answered in time.
        int n = 0;
        for (const QJsonObject& call : m_lab->calls(tool, false))
            n += call.value("phase").toString() == QLatin1String("start") ? 1 : 0;
        return n;
    }

    // Owns the simulated tools and the rendered sysfs tree; reset last in cleanup() because the
    // manager runs its tools.
    std::unique_ptr<DeviceLab> m_lab;
    // Raw pointer: deleted in cleanup(), or earlier by the shut-down tests, which then set it to
    // null so cleanup() deletes nothing.
    QDeviceManagerLinux* m_manager = nullptr;
    // Collects the manager's new and lost device reports as text lines, plus the props and ports
    // it saw.
    std::unique_ptr<ScanRecorder> m_recorder;
    std::unique_ptr<LogCapture> m_log;
    // Atomic because the scan_done handler runs on whichever thread emits the signal, not on the
    // test thread.
    std::atomic<int> m_passesDone{0};
};

void TestDevsimScan::initTestCase()
{
    // TRACE level lets the DEBUG and TRACE lines the tests search for reach the log capture.
    MessageHandler::instance()->setLevel(TRACE);
}

void TestDevsimScan::init()
{
    m_lab = std::make_unique<DeviceLab>();
    QVERIFY(m_lab->isValid());
    // Points the scan at the lab's own adb and fastboot, so every call is recorded and can be
    // given faults.
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
    QVERIFY(Utils::setFastbootPath(DeviceLab::fastbootPath()));
    // Must be set before start() creates the manager, so its sysfs reads go to the lab's rendered
    // tree.
    qputenv("BNXUSB_SYSFS_ROOT", m_lab->usbRoot().toLocal8Bit());
    m_log = std::make_unique<LogCapture>();
    // Reset so a test's pass count starts at zero.
    m_passesDone.store(0);
}

void TestDevsimScan::cleanup()
{
    // The recorder goes before the manager it was built from; the globals the tests raise or
    // switch on are restored so the next test starts with defaults.
    m_recorder.reset();
    delete m_manager;
    m_manager = nullptr;
    SCAN_ETHERNET_DEVICES.store(false);
    QDeviceManager::queryTimeoutFloorMs.store(0);
    DeviceLister::networkFastbootTimeoutMs.store(DeviceLister::NETWORK_FASTBOOT_TIMEOUT_MS);
    m_log.reset();
    m_lab.reset();
    qunsetenv("BNXUSB_SYSFS_ROOT");
}

void TestDevsimScan::start()
{
    // Manager created only here, so each test chooses its devices and globals before the first
    // pass runs.
    m_manager = new QDeviceManagerLinux(QString(), std::make_unique<NoHotplugSource>());
    m_manager->setPeriod(600000);
    m_recorder = std::make_unique<ScanRecorder>(m_manager);
    // A direct connection counts passes on the emitting thread, without needing the test thread's
    // event loop to run.
    connect(m_manager, &QDeviceManager::scan_done, this, [this] { m_passesDone.fetch_add(1); },
            Qt::DirectConnection);
    m_manager->start();
}

void TestDevsimScan::statusesAndPortTexts()
{
    m_lab->addDevice("soc1", "soc", with(usbAt({1}), "socSerial", "SOC0001"));
    m_lab->addDevice("pos1", "fastboot", with(usbAt({2}), "serial", "POS0001"));
    m_lab->addDevice("dnx1", "fastboot", with(with(usbAt({3}), "serial", "DNX0001"), "dnx", true));
    m_lab->addDevice("mos1", "android", with(usbAt({4, 1}), "serial", "MOS0001"));
    m_lab->addDevice("cos1", "android",
                     with(with(usbAt({4, 2}), "serial", "COS0001"), "props", QJsonObject{{"ro.bootmode", "charger"}}));
    m_lab->addDevice("ros1", "android",
                     with(with(usbAt({4, 3}), "serial", "ROS0001"), "props", QJsonObject{{"ro.bootmode", "fota"}}));
    m_lab->addDevice("ss1", "android", with(usbAt({5}, 5000), "serial", "SS000001"));
    start();
    pass();
    // Modes map to statuses: soc gives SOC_STATUS, fastboot POS_STATUS, fastboot with dnx
    // DNX_STATUS, android MOS_STATUS unless ro.bootmode is charger (COS_STATUS) or fota
    // (ROS_STATUS).
    const QStringList expected = {
        "new soc 0/1 SOC0001 SOC_STATUS",       "new android 0/2 POS0001 POS_STATUS",
        "new android 0/3 DNX0001 DNX_STATUS",   "new android 0/5 SS000001 MOS_STATUS",
        "new android 0/4/1 MOS0001 MOS_STATUS", "new android 0/4/2 COS0001 COS_STATUS",
        "new android 0/4/3 ROS0001 ROS_STATUS",
    };
    QCOMPARE(m_recorder->events(), expected);
    // Only the device declared with speed 5000 must read "USB  3.0", with two blanks; every other
    // one must read "USB 2.0".
    for (const FlashDevice::DeviceProp& prop : m_recorder->props())
        QCOMPARE(prop.port.usbVersionText(), prop.serial == "SS000001" ? QString("USB  3.0") : QString("USB 2.0"));
    // The hub on port 4 is in the tree but no device.
    QVERIFY(QFile::exists(m_lab->usbRoot() + "/bus/usb/devices/1-4/maxchild"));
    // Seven entries for seven devices: the hub on port 4 adds none.
    QCOMPARE(m_manager->getDeviceLists().size(), 7);
    // A second pass over an unchanged world must add no event.
    pass();
    QCOMPARE(m_recorder->events(), expected);
}

void TestDevsimScan::unplugAndReplug()
{
    m_lab->addDevice("mos1", "android", with(usbAt({3, 2}), "serial", "MOS0001"));
    start();
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/3/2 MOS0001 MOS_STATUS"});
    // Kept before the unplug so the replugged device can be checked to get back the very same port
    // value.
    const FlashDevice::PortNumber port = m_recorder->ports().first();
    m_lab->removeDevice("mos1");
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"lost android 0/3/2"});
    m_lab->addDevice("mos1", "android", with(usbAt({3, 2}), "serial", "MOS0001"));
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"new android 0/3/2 MOS0001 MOS_STATUS"});
    QCOMPARE(m_recorder->ports().last(), port);
}

void TestDevsimScan::downloadToolDevice()
{
    // The download tool's mode shows no adb or fastboot interface; it is
    // known by its ids.
    m_lab->addDevice("dl1", "dltool", with(usbAt({6}), "serial", "DLT0001"));
    start();
    pass();
    // With no adb or fastboot interface it is still reported as android in POS_STATUS, marked by
    // downloadToolFlag 1 and its vid and pid.
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/6 DLT0001 POS_STATUS"});
    const FlashDevice::DeviceProp prop = m_recorder->props().first();
    QCOMPARE(prop.downloadToolFlag, 1);
    QCOMPARE(prop.vid, QString("04e8"));
    QCOMPARE(prop.pid, QString("685d"));
}

// Serials holding a blank, a semicolon or a newline, tried in adb mode and, for the first two, in
// fastboot mode.
void TestDevsimScan::refusedSerials_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("mode");
    QTest::newRow("blank, adb") << "AB CD" << "android";
    QTest::newRow("semicolon, adb") << "AB;reboot" << "android";
    QTest::newRow("newline, adb") << "AB\nCD" << "android";
    QTest::newRow("blank, fastboot") << "AB CD" << "fastboot";
    QTest::newRow("semicolon, fastboot") << "AB;reboot" << "fastboot";
}

// A device with such a serial must never be reported nor passed to a tool, while a good device
// beside it still is.
void TestDevsimScan::refusedSerials()
{
    QFETCH(QString, serial);
    QFETCH(QString, mode);
    m_lab->addDevice("bad", mode, with(usbAt({2}), "serial", serial));
    m_lab->addDevice("good", "android", with(usbAt({3}), "serial", "GOOD0001"));
    start();
    pass();
    // Two passes, yet exactly one warning below: the bad serial is warned about once, not at each
    // pass.
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/3 GOOD0001 MOS_STATUS"});
    QCOMPARE(m_log->texts(WARNING).filter("invalid serial").size(), 1);
    // "AB" occurs in every bad serial and not in GOOD0001, so any argument list containing it
    // carried a refused serial.
    for (const QStringList& argv : argvs("adb") + argvs("fastboot"))
        QVERIFY2(!argv.join(' ').contains("AB"), qPrintable(argv.join(' ')));
}

// Each fault makes "fastboot devices" list the locked device without usable access; the shown
// column is the text the warning must quote.
void TestDevsimScan::fastbootEntriesWithoutAccess_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no permissions") << "noperm" << "no permissions";
    QTest::newRow("hidden serial") << "hidden-serial" << "????????????";
}

// The locked entry is left out and only the readable fastboot device is reported, with one "udev
// rules" warning across two passes.
void TestDevsimScan::fastbootEntriesWithoutAccess()
{
    QFETCH(QString, fault);
    QFETCH(QString, shown);
    m_lab->addDevice("locked", "fastboot", with(usbAt({2}), "serial", "LOCKED01"));
    m_lab->fault("locked", QJsonObject{{"on", "fastboot devices"}, {"do", fault}});
    m_lab->addDevice("pos1", "fastboot", with(usbAt({3}), "serial", "POS0001"));
    start();
    pass();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/3 POS0001 POS_STATUS"});
    const QStringList udev = m_log->texts(WARNING).filter("udev rules");
    QCOMPARE(udev.size(), 1);
    QVERIFY2(udev.first().contains(shown), qPrintable(udev.first()));
}

// Offline and unauthorized adb entries are neither reported nor addressed with -s; only MOS0001 is
// in the recorder's last adb list.
void TestDevsimScan::adbOfflineAndUnauthorized()
{
    m_lab->addDevice("off", "android", with(with(usbAt({2}), "serial", "OFF0001"), "adbState", "offline"));
    m_lab->addDevice("una", "android", with(with(usbAt({3}), "serial", "UNA0001"), "adbState", "unauthorized"));
    m_lab->addDevice("mos", "android", with(usbAt({4}), "serial", "MOS0001"));
    start();
    pass();
    QCOMPARE(m_recorder->events(), QStringList{"new android 0/4 MOS0001 MOS_STATUS"});
    QCOMPARE(m_recorder->lastAdb(), QStringList{"MOS0001"});
    for (const QStringList& argv : argvs("adb"))
        QVERIFY2(!argv.contains("OFF0001") && !argv.contains("UNA0001"), qPrintable(argv.join(' ')));
}

void TestDevsimScan::ethernetProbe()
{
    QVERIFY(Utils::parseIpRange("127.0.0.2-3"));
    m_lab->addDevice(QJsonObject{{"id", "eth2"}, {"serial", "ETH0002"}, {"mode", "android"},
                                 {"ethernet", QJsonObject{{"ip", "127.0.0.2"}}}});
    m_lab->addDevice(QJsonObject{{"id", "eth3"}, {"serial", "ETH0003"}, {"mode", "android"},
                                 {"ethernet", QJsonObject{{"ip", "127.0.0.3"}}},
                                 {"props", QJsonObject{{"ro.bootmode", "charger"}}}});
    SCAN_ETHERNET_DEVICES.store(true);
    start();
    pass();
    // Network devices are reported with the address as their port and address:5555 as their
    // serial; the charger boot mode gives COS_STATUS.
    QCOMPARE(m_recorder->events(), (QStringList{"new android 127.0.0.2 127.0.0.2:5555 MOS_STATUS",
                                                "new android 127.0.0.3 127.0.0.3:5555 COS_STATUS"}));
    QVERIFY(argvs("adb").contains(QStringList({"connect", "127.0.0.2:5555"})));
    // At least one ping per address, from at least one pass.
    QVERIFY(argvs("ping").size() >= 2);
    // Unplugged from the network: lost at the next pass.
    m_lab->updateDevice("eth3", QJsonObject{{"ethernet", QJsonObject{{"ip", "127.0.0.3"}, {"pingable", false}}}});
    // Drops the earlier events so only the next pass's report is compared.
    m_recorder->takeEvents();
    pass();
    QCOMPARE(m_recorder->takeEvents(), QStringList{"lost android 127.0.0.3"});
}

void TestDevsimScan::sixteenMainOsDevices()
{
    // Four hubs of four ports each: sixteen devices, serials MOS11 to MOS44 matching their chain.
    for (int hub = 1; hub <= 4; ++hub) {
        for (int port = 1; port <= 4; ++port)
            m_lab->addDevice(QString("mos%1%2").arg(hub).arg(port), "android",
                             with(usbAt({hub, port}), "serial", QString("MOS%1%2").arg(hub).arg(port)));
    }
    start();
    // A tool listing that a busy machine leaves unanswered in time leaves
    // devices out of a pass; a later pass reports them.
    for (int round = 0; round < 10 && m_recorder->props().size() < 16; ++round)
        pass();
    // The start and the loop may make several passes, so the call counts below are scaled by the
    // completed pass count.
    const int passes = int(m_manager->completedPasses());
    QCOMPARE(m_recorder->props().size(), 16);
    // Per pass: one listing per tool, one boot-mode query per adb device
    // (calls made, whether they answered in time or not).
    QCOMPARE(startedCalls("fastboot"), passes);
    // Example: after two passes, fastboot has 2 started calls, adb 2 × 17 = 34, all tools together
    // 2 × 18 = 36.
    QCOMPARE(startedCalls("adb"), passes * (1 + 16));
    QCOMPARE(startedCalls(QString()), passes * 18);

    // Builds the flash manager's table from the recorded props: each entry an Android device in
    // MOS_STATUS keyed by its port.
    QDeviceManager::DeviceHash table;
    int index = 0;
    for (const FlashDevice::DeviceProp& prop : m_recorder->props()) {
        FlashDevicePtr device(new FlashDevice(prop, index++));
        device->setType(FlashDevice::Android);
        device->setStatus(FlashDevice::MOS_STATUS);
        device->setOsSerial(prop.serial);
        table.insert(prop.port, device);
    }
    // Baseline taken after the scan, so the difference below counts only calls made by the
    // refresh.
    const int before = startedCalls(QString());
    std::atomic<int> refreshed{0};
    // Counts device_info_updated on the emitting thread; exactly one is expected for the whole
    // table.
    connect(m_manager, &QDeviceManager::device_info_updated, this, [&] { refreshed.fetch_add(1); },
            Qt::DirectConnection);

    // The refresh is asked for from the flash manager's thread (a plain
    // object stands in for it); that thread keeps serving its queue.
    QThread flashManagerThread;
    // A plain object moved to its own thread stands in for the flash manager, so the refresh is
    // asked for from a thread other than the test's.
    QObject flashManager;
    flashManager.moveToThread(&flashManagerThread);
    flashManagerThread.start();
    std::atomic<bool> asked{false};
    // asked is set only after updateDeviceInfo returns, so the wait below fails if the call blocks
    // until the refresh is done.
    QMetaObject::invokeMethod(&flashManager, [&] {
        m_manager->updateDeviceInfo(table);
        asked.store(true);
    }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(asked.load(), 30000);
    // Its next queued call runs while the refresh is still going on (how
    // soon is measured in bench/).
    std::atomic<bool> served{false};
    std::atomic<bool> duringRefresh{false};
    // Queued after the request on the same thread, it runs only once that thread is free again;
    // isRefreshing() being true then shows the refresh goes on elsewhere.
    QMetaObject::invokeMethod(&flashManager, [&] {
        duringRefresh.store(m_manager->isRefreshing());
        served.store(true);
    }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(served.load(), 30000);
    QVERIFY(duringRefresh.load());

    QTRY_VERIFY_WITH_TIMEOUT(refreshed.load() == 1, 120000);
    // The thread is stopped and joined before its locals leave scope.
    flashManagerThread.quit();
    QVERIFY(flashManagerThread.wait(30000));
    // One battery report and five properties per device.
    QCOMPARE(startedCalls(QString()) - before, 16 * 6);
    // Every device must hold the battery value 85 read by the refresh.
    for (const FlashDevicePtr& device : table)
        QCOMPARE(device->getBattery(), 85);
}

// Each row names the call made to hang, the tool and words that identify the running process,
// whether the device is on the network, and whether the manager is deleted instead of stopped.
void TestDevsimScan::stopKillsTheRunningTool_data()
{
    QTest::addColumn<QString>("fault");    // the call that hangs
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("words");    // of its arguments
    QTest::addColumn<bool>("ethernet");    // the device is reached over the network
    QTest::addColumn<bool>("shutDown");    // deleted rather than stopped
    QTest::addColumn<QString>("killed");   // the DEBUG line of the kill by the stop
    // %1 is the tool and %2 its arguments; for example runner.arg("adb", "devices") matches a line
    // ending in "/adb" devices after the quoted path.
    const QString runner = QStringLiteral("^Process STOPPED \\(killed\\) while executing \"[^\"]*/%1\" %2$");
    QTest::newRow("adb devices, stop") << "adb devices" << "adb" << "devices" << false << false
                                       << runner.arg("adb", "devices");
    QTest::newRow("fastboot devices, shut-down") << "fastboot devices" << "fastboot" << "devices" << false << true
                                                 << runner.arg("fastboot", "devices");
    QTest::newRow("boot mode, stop") << "adb shell getprop ro.bootmode" << "adb" << "getprop ro.bootmode" << false
                                     << false << runner.arg("adb", "-s PHONE001 shell getprop ro.bootmode");
    QTest::newRow("network fastboot, shut-down") << "fastboot getvar product" << "fastboot" << "getvar product" << true
                                                 << true << runner.arg("fastboot", "-s tcp:127.0.0.2 getvar product");
    // The ping row expects the ping helper's own kill line instead of the process runner's.
    QTest::newRow("ping, stop") << "ping" << "ping" << "127.0.0.2" << true << false
                                << "^Utils::pingHosts\\(\\): stopped; 1 running ping\\(s\\) killed$";
}

// A tool of the scan hangs; the stop (or the manager's deletion) kills it
// at once instead of waiting for its limit, and the pass it hung in reports
// nothing: no device is lost, none is new, no pass is done.
void TestDevsimScan::stopKillsTheRunningTool()
{
    // Flow: one device found by a first pass, then every matching call hangs, a scan is asked for,
    // and once the hung tool is running the manager is stopped or deleted.
    QFETCH(QString, fault);
    QFETCH(QString, tool);
    QFETCH(QString, words);
    QFETCH(bool, ethernet);
    QFETCH(bool, shutDown);
    QFETCH(QString, killed);
    // Only the stop may end the hung call.
    QDeviceManager::queryTimeoutFloorMs.store(HELD_QUERY_MS);
    DeviceLister::networkFastbootTimeoutMs.store(HELD_QUERY_MS);
    if (ethernet) {
        QVERIFY(Utils::parseIpRange("127.0.0.2-2"));
        // In fastboot mode: its fastboot answers over the network.
        m_lab->addDevice(QJsonObject{{"id", "eth2"}, {"serial", "ETH0002"}, {"mode", "fastboot"},
                                     {"ethernet", QJsonObject{{"ip", "127.0.0.2"}}}});
        SCAN_ETHERNET_DEVICES.store(true);
    } else {
        m_lab->addDevice("phone1", "android", with(usbAt({2}), "serial", "PHONE001"));
    }
    start();
    pass();
    // Takes the one new-device event, so any event recorded after this point breaks the empty
    // comparison below.
    QCOMPARE(m_recorder->takeEvents().size(), 1);
    // One pass or two (the start's own and the one asked for).
    const int passesDone = m_passesDone.load();
    // Snapshot of the known devices; a stopped pass must leave these keys as they are, with no
    // device lost.
    const DeviceMap found = m_manager->getDeviceLists();

    m_lab->fault("*", QJsonObject{{"on", fault}, {"do", "hang"}});
    m_manager->scan();
    // Waits until the lab shows the hanging tool running and returns its process id; a value of
    // zero or less means it was never seen.
    const qint64 pid = RunningTools::waitFor(*m_lab, tool, words);
    QVERIFY(pid > 0);
    if (shutDown) {
        delete m_manager;
        m_manager = nullptr;
    } else {
        m_manager->stop();
        m_manager->waitForFinished();
        QVERIFY(!m_manager->isRunning());
        QCOMPARE(m_manager->getDeviceLists().keys(), found.keys());
    }
    QVERIFY2(RunningTools::ended(pid), qPrintable(QString("%1 %2 (%3) outlived the stop").arg(tool, words).arg(pid)));
    QVERIFY(!m_lab->runningPids().contains(pid));
    // No scan_done after the stop: the hung pass never completes.
    QCOMPARE(m_passesDone.load(), passesDone);
    QCOMPARE(m_recorder->events(), QStringList());
    // Killed by the stop, not ended by its limit.
    const QStringList debug = m_log->texts(DEBUG);
    // Exactly one kill line for the hung call, and no line of a call ended by its limit.
    QCOMPARE(debug.filter(QRegularExpression(killed)).size(), 1);
    QVERIFY(debug.filter("TIMEOUT").isEmpty());
    QVERIFY(debug.contains("Device scan stopped during a pass: nothing of that pass is reported"));
}

// The battery and property reads of the table run on the manager's own
// threads: deleting the manager kills a read that hangs, and the device
// keeps what it had.
void TestDevsimScan::shutDownKillsARunningRefresh()
{
    // Only the query floor is raised, so the hung property read cannot end on its own during the
    // test.
    QDeviceManager::queryTimeoutFloorMs.store(HELD_QUERY_MS);
    m_lab->addDevice("phone1", "android", with(usbAt({2}), "serial", "PHONE001"));
    // Every read of ro.build.date hangs, so the refresh started below stays running until the
    // manager is deleted.
    m_lab->fault("*", QJsonObject{{"on", "adb shell getprop ro.build.date"}, {"do", "hang"}});
    start();
    pass();
    // The first pass still finds the phone, since only the build date read hangs.
    QCOMPARE(m_recorder->props().size(), 1);
    FlashDevicePtr device(new FlashDevice(m_recorder->props().first(), 0));
    device->setType(FlashDevice::Android);
    device->setStatus(FlashDevice::MOS_STATUS);
    device->setOsSerial("PHONE001");
    // The value the device must still hold after the hung read is killed.
    device->setAndroidProperty("ro.build.date", "before");
    QDeviceManager::DeviceHash table;
    table.insert(device->getPortNumber(), device);
    m_manager->updateDeviceInfo(table);
    // Waits for the hanging adb read started by updateDeviceInfo before deleting the manager.
    const qint64 pid = RunningTools::waitFor(*m_lab, "adb", "getprop ro.build.date");
    QVERIFY(pid > 0);
    delete m_manager;
    m_manager = nullptr;
    // The manager's deletion must have ended the read at once, logged as a kill and not as a
    // timeout.
    QVERIFY2(RunningTools::ended(pid), qPrintable(QString("adb (%1) outlived the shut-down").arg(pid)));
    QVERIFY(m_log->contains(DEBUG, "Process STOPPED (killed) while executing"));
    QVERIFY(!m_log->contains(DEBUG, "Process TIMEOUT"));
    QCOMPARE(device->getAndroidProperty("ro.build.date"), QString("before"));
}

// Runs the test class with a core application and no GUI.
QTEST_GUILESS_MAIN(TestDevsimScan)
#include "tst_devsimscan.moc"
