// Battery, Android properties and SoC identifiers read from devices; the
// refresh of the device table off the caller's thread; the number of tool
// runs of a pass with sixteen devices in the main OS.

#include "ScanTestCase.h"

#include "QDeviceManagerLinux.h"

#include <QTemporaryDir>
#include <QThread>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

// Builds a shared device from a property set. The OS serial is copied from prop.serial so that
// getOsSerial() returns the same serial the fake world's shell answers are keyed by.
FlashDevicePtr makeDevice(const FlashDevice::DeviceProp& prop, int type, int status, int index = 0)
{
    FlashDevicePtr device(new FlashDevice(prop, index));
    device->setType(type);
    device->setStatus(status);
    device->setOsSerial(prop.serial);
    return device;
}

// Builds a device that has no scanned location. The port's first field is derived from last, so
// each index gives a distinct PortNumber: last 2 gives 0x03. The other two fields are the same for
// every device, and last also serves as the device index.
FlashDevicePtr makeDevice(const QString& serial, int type, int status, int last)
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.port = FlashDevice::PortNumber(0x01u + quint32(last), 0x01000000u, 2);
    return makeDevice(prop, type, status, last);
}

// Battery service answer with the level as %1. DUMPSYS.arg(85) yields a "level: 85" line, and the
// tests expect that number back from getBattery().
const QString DUMPSYS = QStringLiteral("Current Battery Service state:\n  AC powered: false\n  level: %1\n  scale: 100\n");

} // namespace

// Every test function gets a fresh fake world in init and loses both its manager and that world in
// cleanup, so no devices, answers or recorded calls carry over from one function to the next.
class TestDeviceRefresh : public ScanTestCase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passAndRefreshOfSixteenDevicesRunOnlyTheNeededTools();
    void refreshNeverBlocksTheCallersThread();
    void refreshTableByTypeAndStatus();
    void batteryFromFastboot_data();
    void batteryFromFastboot();
    void batteryFromAdbWithoutLevelKeepsTheOldValue();
    void readSpid();
    void readSpidOutsideTheMainOs();
    void failedSpidReadsLeaveTheIdsEmpty();
    void readSpidInBackground();
    void androidDeviceStatusBySerial_data();
    void androidDeviceStatusBySerial();

private:
    void createManager(bool start);
    void setUpMainOsDevice(const QString& serial, int battery);

};

// TRACE is set once for the whole run so that TRACE lines, such as the SPID line checked in
// readSpid, reach m_log.
void TestDeviceRefresh::initTestCase()
{
    MessageHandler::instance()->setLevel(TRACE);
}

void TestDeviceRefresh::init()
{
    // A failing QVERIFY here skips the test function, so no test runs on a half-built world.
    QVERIFY(setUpWorld());
}

void TestDeviceRefresh::cleanup()
{
    // The manager is deleted first, while the world it was built over still exists.
    deleteManager();
    tearDownWorld();
}

void TestDeviceRefresh::createManager(bool start)
{
    // Only passAndRefreshOfSixteenDevicesRunOnlyTheNeededTools passes true, because it needs a
    // scan pass. Every other test calls the manager's methods on a manager that was never started.
    makeManager(std::make_unique<NoHotplugSource>(), 600000);
    if (start)
        m_manager->start();
}

// For each property name the answer is "<name>-of-<serial>" followed by a newline. The checks
// expect it back without the newline, so for serial MOS11 a name n must read "n-of-MOS11".
void TestDeviceRefresh::setUpMainOsDevice(const QString& serial, int battery)
{
    m_world->setShell(serial, "getprop ro.bootmode", "main\n");
    m_world->setShell(serial, "dumpsys battery", DUMPSYS.arg(battery));
    for (const QString& name : FlashDevice::androidPropertyNames)
        m_world->setShell(serial, "getprop " + name, name + "-of-" + serial + "\n");
}

// Four hubs of four ports give sixteen serials MOS<hub><port> with battery 10 * hub + port. MOS23
// gets 23, which is why the battery is later compared with serial.mid(3).toInt().
void TestDeviceRefresh::passAndRefreshOfSixteenDevicesRunOnlyTheNeededTools()
{
    QString adb;
    for (int hub = 1; hub <= 4; ++hub) {
        m_world->addHub(QString("1-%1").arg(hub), 4);
        for (int port = 1; port <= 4; ++port) {
            const QString serial = QString("MOS%1%2").arg(hub).arg(port);
            m_world->plugAdb(QString("1-%1.%2").arg(hub).arg(port), serial);
            setUpMainOsDevice(serial, 10 * hub + port);
            adb += serial + "\tdevice\n";
        }
    }
    m_world->setAdb(adb);
    // Counting needs every query to run: none may be cut off by its limit.
    QDeviceManager::queryTimeoutFloorMs = 120000;
    // The guard puts the floor back to 0 when the function returns, on failure too, so later tests
    // do not inherit the raised floor.
    const auto restoreLimits = qScopeGuard([] { QDeviceManager::queryTimeoutFloorMs = 0; });
    createManager(true);
    m_manager->waitForScan();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->completedPasses() >= 1, 30000);
    const QList<FlashDevice::DeviceProp> found = m_recorder->props();
    QCOMPARE(found.size(), 16);

    // The first pass: one listing per tool and one boot-mode query per adb device.
    const QStringList calls = m_world->calls();
    // More than one pass may have completed by now, so each count is scaled by the passes. With 2
    // passes: 2 listings of each tool, 32 boot-mode queries and 36 calls in all, since 18 = 1 + 1
    // + 16.
    const int passes = int(m_manager->completedPasses());
    QCOMPARE(m_world->countCalls("fastboot devices"), passes);
    QCOMPARE(m_world->countCalls("adb devices"), passes);
    QCOMPARE(m_world->countCalls("adb -s MOS"), 16 * passes);
    QCOMPARE(calls.size(), 18 * passes);

    // The table's refresh: one battery query and five properties per device.
    QDeviceManager::DeviceHash table;
    // The table's keys are the ports the scan reported. Each device is Android in MOS_STATUS, the
    // case whose refresh issues the battery and property queries checked below.
    int index = 0;
    for (const FlashDevice::DeviceProp& prop : found)
        table.insert(prop.port, makeDevice(prop, FlashDevice::Android, FlashDevice::MOS_STATUS, index++));
    m_world->clearCalls();
    // Emitted on a refresh thread: counted there.
    std::atomic<int> refreshed{0};
    // An atomic is used because the test thread reads the count while the lambda runs on the
    // emitting thread.
    connect(m_manager, &QDeviceManager::device_info_updated, this, [&] { refreshed.fetch_add(1); },
            Qt::DirectConnection);
    m_manager->updateDeviceInfo(table);
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.load() >= 1, 120000);
    // One signal for the whole table, not one per device. The wait stops at the first signal, and
    // this check fails if more have arrived by then.
    QCOMPARE(refreshed.load(), 1);
    // With n property names this is 16 * (1 + n) calls; five names give 96.
    QCOMPARE(m_world->calls().size(), 16 * (1 + FlashDevice::androidPropertyNames.size()));
    // Exactly one battery query for MOS11, so no device was queried twice.
    QCOMPARE(m_world->countCalls("adb -s MOS11 shell dumpsys battery"), 1);
    for (const FlashDevicePtr& device : table) {
        const QString serial = device->getOsSerial();
        QCOMPARE(device->getBattery(), serial.mid(3).toInt());
        for (const QString& name : FlashDevice::androidPropertyNames)
            QCOMPARE(device->getAndroidProperty(name), name + "-of-" + serial);
    }
}

// Each of the four serials answers every shell command after a delay of "0.3", so the refresh is
// still running when the checks below look at it.
void TestDeviceRefresh::refreshNeverBlocksTheCallersThread()
{
    QDeviceManager::DeviceHash table;
    for (int i = 0; i < 4; ++i) {
        const QString serial = QString("SLOW%1").arg(i);
        setUpMainOsDevice(serial, 50 + i);
        m_world->setShellDelay(serial, "0.3");
        const FlashDevicePtr device = makeDevice(serial, FlashDevice::Android, FlashDevice::MOS_STATUS, i);
        // Keyed by the port makeDevice derives from i, so the four keys differ.
        table.insert(device->getPortNumber(), device);
    }
    createManager(false);

    // The flash manager's thread, with a plain object standing in for it.
    QThread flashManagerThread;
    QObject flashManager;
    // Moved to the started thread, the object makes each QueuedConnection lambda run on
    // flashManagerThread's event loop rather than on the test thread.
    flashManager.moveToThread(&flashManagerThread);
    flashManagerThread.start();

    std::atomic<bool> updateReturned{false};
    QMetaObject::invokeMethod(&flashManager, [&] {
        m_manager->updateDeviceInfo(table);
        m_manager->updateDeviceInfo(table); // a second timer tick: nothing queued twice
        updateReturned.store(true);
    }, Qt::QueuedConnection);
    // The flag is set only after both updateDeviceInfo calls have returned. This wait therefore
    // shows they return while the slow refresh still runs, as the next check confirms.
    QTRY_VERIFY_WITH_TIMEOUT(updateReturned.load(), 30000);
    QVERIFY(m_manager->isRefreshing());

    // Its next queued call runs while the refresh is still going on (how
    // soon is measured in bench/).
    std::atomic<bool> served{false};
    std::atomic<bool> servedDuringRefresh{false};
    // Queued after the first lambda, this one runs on the same thread only once that lambda has
    // returned. It records isRefreshing at that moment, and the check needs true.
    QMetaObject::invokeMethod(&flashManager, [&] {
        servedDuringRefresh.store(m_manager->isRefreshing());
        served.store(true);
    }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(served.load(), 30000);
    QVERIFY(servedDuringRefresh.load());

    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isRefreshing(), 120000);
    // This count is what shows the second updateDeviceInfo call added no queries: a second round
    // of queries would have doubled it.
    QCOMPARE(m_world->calls().size(), 4 * (1 + FlashDevice::androidPropertyNames.size()));
    for (const FlashDevicePtr& device : table)
        QCOMPARE(device->getBattery(), 50 + device->getOsSerial().mid(4).toInt());
    // The thread is stopped and joined before the local QThread is destroyed; destroying a QThread
    // that is still running aborts the program.
    flashManagerThread.quit();
    QVERIFY(flashManagerThread.wait(30000));
}

// For the five rows, updateDeviceInfo runs no tool and leaves no refresh running. It clears the
// old property, and it resets the battery to -1 in every row except POS_STATUS, where 77 stays.
void TestDeviceRefresh::refreshTableByTypeAndStatus()
{
    struct Row
    {
        int type;
        int status;
        // Whether the battery of 77 set below must survive the update; otherwise -1 is expected.
        bool keepsBattery;
    };
    const QList<Row> rows = {{FlashDevice::SOC, FlashDevice::SOC_STATUS, false},
                             {FlashDevice::Android, FlashDevice::POS_STATUS, true},
                             {FlashDevice::Android, FlashDevice::COS_STATUS, false},
                             {FlashDevice::Android, FlashDevice::DNX_STATUS, false},
                             {FlashDevice::Disconnected, FlashDevice::MOS_STATUS, false}};
    QDeviceManager::DeviceHash table;
    QList<FlashDevicePtr> devices;
    for (int i = 0; i < rows.size(); ++i) {
        const FlashDevicePtr device = makeDevice(QString("DEV%1").arg(i), rows[i].type, rows[i].status, i);
        device->setBattery(77);
        device->setAndroidProperty("ro.build.date", "old");
        table.insert(device->getPortNumber(), device);
        devices << device;
    }
    createManager(false);
    m_manager->updateDeviceInfo(table);
    // Checked right after the call returns: with nothing to query, no background refresh is left
    // running.
    QVERIFY(!m_manager->isRefreshing());
    QVERIFY(m_world->calls().isEmpty());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(devices[i]->getBattery(), rows[i].keepsBattery ? 77 : -1);
        QCOMPARE(devices[i]->getAndroidProperty("ro.build.date"), QString());
    }
}

// Only an answer with a "(bootloader) level:" line yields a value. A bare "level: 64" is not read,
// and the battery then becomes -1 instead of keeping its earlier 12.
void TestDeviceRefresh::batteryFromFastboot_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("battery");
    QTest::addColumn<QString>("line");
    QTest::newRow("level") << "(bootloader) level: 64\nOKAY [  0.004s]\n" << 64
                           << "Battery level of device POS0001 is 64%";
    QTest::newRow("not supported") << "FAILED (remote: 'unknown command')\n" << -1
                                   << "Battery level of device POS0001 is not available";
    QTest::newRow("level first") << "level: 64\n" << -1 << "Battery level of device POS0001 is not available";
}

void TestDeviceRefresh::batteryFromFastboot()
{
    QFETCH(QString, answer);
    QFETCH(int, battery);
    QFETCH(QString, line);
    m_world->setShell("POS0001", "oem get_batt_info", answer);
    // Starting at 12 lets the checks tell a read value or a reset apart from an untouched one.
    const FlashDevicePtr device = makeDevice("POS0001", FlashDevice::Android, FlashDevice::POS_STATUS, 1);
    device->setBattery(12);
    createManager(false);
    m_manager->updateBatteryFromFastboot(device);
    QCOMPARE(device->getBattery(), battery);
    // Exactly one INFO line, prefixed with the device's port text, and exactly one tool call: the
    // fastboot command addressed by serial.
    QCOMPARE(m_log->texts(INFO), QStringList{"Port " + device->getPortText() + ": " + line});
    QCOMPARE(m_world->calls(), QStringList{"fastboot -s POS0001 oem get_batt_info"});
}

// Unlike the fastboot path, an adb answer without a level leaves 33 unchanged. The second answer,
// with level 85, shows the same device is read once a level is present.
void TestDeviceRefresh::batteryFromAdbWithoutLevelKeepsTheOldValue()
{
    m_world->setShell("MOS0001", "dumpsys battery", "Can't find service: battery\n");
    const FlashDevicePtr device = makeDevice("MOS0001", FlashDevice::Android, FlashDevice::MOS_STATUS, 1);
    device->setBattery(33);
    createManager(false);
    m_manager->updateBatteryFromAdb(device);
    QCOMPARE(device->getBattery(), 33);
    m_world->setShell("MOS0001", "dumpsys battery", DUMPSYS.arg(85));
    m_manager->updateBatteryFromAdb(device);
    QCOMPARE(device->getBattery(), 85);
    // A device without a serial is never asked (adb would pick any device).
    const FlashDevicePtr anonymous = makeDevice("", FlashDevice::Android, FlashDevice::MOS_STATUS, 2);
    // Calls are cleared so that only calls made for the device without a serial would be counted.
    m_world->clearCalls();
    m_manager->updateBatteryFromAdb(anonymous);
    // The property read follows the same rule as the battery query.
    m_manager->readAndroidProperties(anonymous);
    QVERIFY(m_world->calls().isEmpty());
}

// Ids come back as "0x" plus the four digits in upper case, so "000a" becomes "0x000A". Names come
// from the loaded database; 0x000A has no hardware entry, so hardware stays empty while vendor and
// platform family are filled.
void TestDeviceRefresh::readSpid()
{
    m_world->setShell("MOS0001", "cat /sys/spid/vendor_id", "0001\n");
    m_world->setShell("MOS0001", "cat /sys/spid/platform_family_id", "0001\n");
    m_world->setShell("MOS0001", "cat /sys/spid/product_line_id", "0001\n");
    m_world->setShell("MOS0001", "cat /sys/spid/hardware_id", "000a\n"); // not in the database
    const FlashDevicePtr device = makeDevice("MOS0001", FlashDevice::Android, FlashDevice::MOS_STATUS, 1);
    createManager(false);
    QVERIFY(m_manager->loadSpidDatabase(XQuerySpid::defaultDatabasePath));
    m_manager->readSpid(device);
    const SpidInfo info = device->getSpidInfo();
    QCOMPARE(info.vendor_id, QString("0x0001"));
    QCOMPARE(info.platform_family_id, QString("0x0001"));
    QCOMPARE(info.product_line_id, QString("0x0001"));
    QCOMPARE(info.hardware_id, QString("0x000A"));
    QCOMPARE(info.vendor, QString("Tolvex Corporation"));
    QVERIFY(!info.platform_family.isEmpty());
    QVERIFY(info.hardware.isEmpty());
    // One adb call per id file.
    QCOMPARE(m_world->countCalls("adb -s MOS0001 shell cat /sys/spid/"), 4);
    QCOMPARE(m_log->texts(TRACE).filter("SPID device MOS0001 \t vendor=Tolvex Corporation (0x0001)").size(), 1);
}

// Outside the main OS, readSpid runs no tool, logs the reason at DEBUG level and leaves the
// SpidInfo default-constructed.
void TestDeviceRefresh::readSpidOutsideTheMainOs()
{
    const FlashDevicePtr device = makeDevice("POS0001", FlashDevice::Android, FlashDevice::POS_STATUS, 1);
    createManager(false);
    m_manager->readSpid(device);
    QVERIFY(m_world->calls().isEmpty());
    QCOMPARE(m_log->texts(DEBUG).filter("Cannot get the SPID, device is not in the MOS status").size(), 1);
    QCOMPARE(device->getSpidInfo(), SpidInfo());
}

// What older adb prints on standard output when the file is missing, and a
// read that gives nothing, are no ids (the status server would publish
// them).
void TestDeviceRefresh::failedSpidReadsLeaveTheIdsEmpty()
{
    // The two ids with no answer set and the id whose answer is an error text all stay empty,
    // while the plain answer is still read as 0x0001.
    m_world->setShell("MOS0001", "cat /sys/spid/vendor_id", "cat: /sys/spid/vendor_id: No such file or directory\n");
    m_world->setShell("MOS0001", "cat /sys/spid/platform_family_id", "0001\n");
    const FlashDevicePtr device = makeDevice("MOS0001", FlashDevice::Android, FlashDevice::MOS_STATUS, 1);
    createManager(false);
    m_manager->readSpid(device);
    const SpidInfo info = device->getSpidInfo();
    QCOMPARE(info.vendor_id, QString());
    QCOMPARE(info.platform_family_id, QString("0x0001"));
    QCOMPARE(info.product_line_id, QString());
    QCOMPARE(info.hardware_id, QString());
}

// The 0.2 delay keeps the reads slow, so the vendor id is still empty when readSpidInBackground
// returns. The list is locked because the direct connection runs the lambda on the emitting
// thread.
void TestDeviceRefresh::readSpidInBackground()
{
    m_world->setShell("MOS0001", "cat /sys/spid/vendor_id", "0001\n");
    m_world->setShellDelay("MOS0001", "0.2");
    const FlashDevicePtr device = makeDevice("MOS0001", FlashDevice::Android, FlashDevice::MOS_STATUS, 1);
    createManager(false);
    QMutex lock;
    QList<FlashDevicePtr> done;
    connect(m_manager, &QDeviceManager::spid_read, this, [&](const FlashDevicePtr& read) {
        QMutexLocker locker(&lock);
        done << read;
    }, Qt::DirectConnection);
    m_manager->readSpidInBackground(device);
    // Returned before the first identifier could be read.
    QCOMPARE(device->getSpidInfo().vendor_id, QString());
    // Takes the same lock, since QTRY polls this on the test thread while the lambda may append.
    const auto readCount = [&] {
        QMutexLocker locker(&lock);
        return done.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(readCount() == 1, 30000);
    // The signal carries the very device passed in, with the vendor id set by then. hardware_id
    // had no answer set and stays empty.
    QCOMPARE(done.first(), device);
    QCOMPARE(device->getSpidInfo().vendor_id, QString("0x0001"));
    QCOMPARE(device->getSpidInfo().hardware_id, QString());
}

// Status 0 is expected for any serial that does not match a listed one exactly: a prefix, another
// case, an empty serial or an absent one. The adb rows take their status from the boot mode answer
// set in the test.
void TestDeviceRefresh::androidDeviceStatusBySerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("status");
    QTest::newRow("fastboot") << "POS0001" << int(FlashDevice::POS_STATUS);
    QTest::newRow("adb charger") << "COS0001" << int(FlashDevice::COS_STATUS);
    QTest::newRow("adb fota") << "ROS0001" << int(FlashDevice::ROS_STATUS);
    QTest::newRow("adb main") << "MOS0001" << int(FlashDevice::MOS_STATUS);
    QTest::newRow("part of a listed serial") << "MOS000" << 0;
    QTest::newRow("other case") << "mos0001" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not listed") << "GONE0001" << 0;
}

void TestDeviceRefresh::androidDeviceStatusBySerial()
{
    QFETCH(QString, serial);
    QFETCH(int, status);
    m_world->setFastboot("POS0001\tfastboot\n");
    // The last adb line has no trailing newline, yet MOS0001 is still expected to be found.
    m_world->setAdb("COS0001\tdevice\nROS0001\trecovery\nMOS0001\tdevice");
    m_world->setShell("COS0001", "getprop ro.bootmode", "charger\n");
    m_world->setShell("ROS0001", "getprop ro.bootmode", "fota\n");
    m_world->setShell("MOS0001", "getprop ro.bootmode", "main\n");
    createManager(false);
    QCOMPARE(m_manager->getAndroidDeviceStatus(serial), status);
}

// Gives a QCoreApplication without a GUI, which is enough for the event loops that QTRY and the
// queued calls need.
QTEST_GUILESS_MAIN(TestDeviceRefresh)
#include "tst_devicerefresh.moc"
