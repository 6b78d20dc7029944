// The FlashManager's device table: arrivals and losses by flash state, index
// stability, queries, on-demand refusals, the refusals and stops that need no
// worker, critical errors, the firmware relay, the scan binding and the
// hand-over of calls from other threads.

#include "FlashManagerTestHelpers.h"

#include "GlobalValues.h"
#include "QIFWIFlashThread.h"
#include "TestFiles.h"
#include "Utils.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace FlashManagerTest;
using Port = FlashDevice::PortNumber;

// Drives a FlashManager straight through its do_ entry points and, in each test, checks three
// things: the device table, the signals that ManagerEvents records as strings, and the log lines
// that LogRecord captures. Before every test, init makes a new temporary directory, puts the
// shared global flags back to known values, and builds the manager with its event and log
// recorders; cleanup tears them down in dependency order. The data-driven tests pair a _data
// function of rows with a test that fetches them. Several tests swap adb and fastboot for small
// shell scripts in the temporary directory, so the commands the manager ran can be read back from
// files.
class TestFlashManagerTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void socArrivalCreatesADevice();
    void androidArrivalCreatesADevice();
    void malformedPortIsReportedAndKept();
    void indexStaysWithThePort();
    void flashingDeviceKeepsItsObjectAcrossModes();
    void idleSocReportedAgainIsReset();
    void socLoss_data();
    void socLoss();
    void androidLoss_data();
    void androidLoss();
    void lossOfAnUnknownPort();
    void queries();
    void removeCompletedDevices();
    void onDemandRefusals_data();
    void onDemandRefusals();
    void onDemandWithoutFlashFile();
    void startRefusals_data();
    void startRefusals();
    void fastbootDnxRefusalLeavesTheDeviceIdle();
    void fastbootOnAnUnknownStatusWaitsForAReboot();
    void alreadyFlashingIsRefused();
    void rebootCommands_data();
    void rebootCommands();
    void stopWithoutWorkers_data();
    void stopWithoutWorkers();
    void stopAllReportsRefusals();
    void criticalErrorEndsStuckDevicesOnly();
    void relayLinesAndBattery();
    void scanBinding();
    void propertyRefreshFollowsTheSwitch();
    void callsFromAnotherThreadRunInTheManagersThread();
    void checkTools();

private:
    FlashDevicePtr addSoc(int port, const QString& serial);
    FlashDevicePtr addAndroid(int port, const QString& serial, FlashDevice::DeviceStatus status);
    QSharedPointer<FileManager> file(int type, const QStringList& commands = {QStringLiteral("fastboot reboot")});
    void writeTool(const QString& name, const QByteArray& script);

    // Recreated for every test. It holds the flash files and fake tools and is deleted with its
    // contents in cleanup, so nothing written by one test is seen by the next.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FlashManager> manager;
    // Hooked to the manager's signals, so it must be destroyed before the manager.
    std::unique_ptr<ManagerEvents> events;
    std::unique_ptr<LogRecord> logs;
    // Counter behind the file names made by file(). init does not reset it, so names keep growing
    // across tests and never collide.
    int files = 0;
};

void TestFlashManagerTable::initTestCase()
{
    // Set once for the whole run, so the DEBUG lines that later tests count go through the message
    // handler.
    MessageHandler::instance()->setLevel(TRACE);
}

void TestFlashManagerTable::init()
{
    // The globals below outlive a single test. Each one is set back here because socLoss,
    // stopWithoutWorkers and stopAllReportsRefusals change them.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    ifwiToolMode.store(false);
    cleanEmmcOnly.store(false);
    OVERRIDE_GP_FLAG.store(false);
    // 300 matches the wait column of socLoss_data. Rows that need the stuck path override it with
    // -1.
    OS_FLASH_STUCK.store(300);
    manager = std::make_unique<FlashManager>();
    events = std::make_unique<ManagerEvents>(manager.get());
    logs = std::make_unique<LogRecord>();
}

void TestFlashManagerTable::cleanup()
{
    // events watches the manager, so it goes first. The directory goes last because the flash
    // files the manager may still hold live in it.
    events.reset();
    manager.reset();
    logs.reset();
    dir.reset();
}

QSharedPointer<FileManager> TestFlashManagerTable::file(int type, const QStringList& commands)
{
    // Each call writes a fresh file: when the counter is at 2, the next file is ff3. The default
    // command list is a single fastboot reboot.
    return flashFile(dir->path() + QStringLiteral("/ff%1").arg(++files), type, commands);
}

FlashDevicePtr TestFlashManagerTable::addSoc(int port, const QString& serial)
{
    // Returns whatever the table holds for the port after the report. That is null if the manager
    // did not keep the device, so tests see the exact object the manager stores.
    manager->do_new_soc_device(prop(port, serial, FlashDevice::SOC_STATUS));
    return manager->getDevice(usbPort(port));
}

FlashDevicePtr TestFlashManagerTable::addAndroid(int port, const QString& serial, FlashDevice::DeviceStatus status)
{
    manager->do_new_android_device(prop(port, serial, status));
    return manager->getDevice(usbPort(port));
}

void TestFlashManagerTable::writeTool(const QString& name, const QByteArray& script)
{
    const QString path = dir->path() + QLatin1Char('/') + name;
    writeFile(path, script);
    // Owner-only read, write and execute, enough for the manager to run the script as adb or
    // fastboot by its path.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestFlashManagerTable::socArrivalCreatesADevice()
{
    const FlashDevicePtr device = addSoc(1, QStringLiteral("SOC1"));
    QVERIFY(device);
    QCOMPARE(device->getType(), int(FlashDevice::SOC));
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC1"));
    // The first device in an empty table takes index 0.
    QCOMPARE(device->getDeviceIndex(), 0);
    const QString tag = device->getPortText();
    // A SOC arrival emits exactly two events, add and then soc_ready, with nothing in between.
    QCOMPARE(events->all(), QStringList({"add " + tag, "soc_ready " + tag}));
    QCOMPARE(manager->connectedDeviceCount(), 1);
    QCOMPARE(logs->count(DEBUG, QStringLiteral("Nb devices connected: 1")), 1);
}

void TestFlashManagerTable::androidArrivalCreatesADevice()
{
    const FlashDevicePtr device = addAndroid(2, QStringLiteral("ABC123"), FlashDevice::MOS_STATUS);
    QVERIFY(device);
    QCOMPARE(device->getType(), int(FlashDevice::Android));
    QCOMPARE(device->getStatus(), int(FlashDevice::MOS_STATUS));
    QCOMPARE(device->getOsSerial(), QStringLiteral("ABC123"));
    // An Android arrival fills only the OS serial and leaves the SOC serial empty.
    QVERIFY(device->getSocSerial().isEmpty());
    QCOMPARE(device->getConnectionKind(), int(Port::USB_PATH));
    const QString tag = device->getPortText();
    // Unlike a SOC arrival, an Android arrival also emits update between add and android_ready.
    QCOMPARE(events->all(), QStringList({"add " + tag, "update " + tag, "android_ready " + tag}));
}

void TestFlashManagerTable::malformedPortIsReportedAndKept()
{
    FlashDevice::DeviceProp p = prop(1, QStringLiteral("ABC"), FlashDevice::MOS_STATUS);
    // Replaces the port with one whose kind is MALFORMED. The manager still stores the device, but
    // it logs an error and holds back android_ready.
    p.port = Port(0x12345678u, 0x9ABCDEF0u, 2);
    QCOMPARE(p.port.kind(), int(Port::MALFORMED));
    manager->do_new_android_device(p);
    const FlashDevicePtr device = manager->getDevice(p.port);
    QVERIFY(device);
    QCOMPARE(device->getConnectionKind(), int(Port::MALFORMED));
    QCOMPARE(logs->count(ERROR, QStringLiteral("FlashManager cannot start flash, invalid device connection port")), 1);
    QCOMPARE(events->count(QStringLiteral("android_ready")), 0);
}

void TestFlashManagerTable::indexStaysWithThePort()
{
    const FlashDevicePtr first = addSoc(1, QStringLiteral("SOC1"));
    const FlashDevicePtr second = addAndroid(2, QStringLiteral("AND2"), FlashDevice::MOS_STATUS);
    // Indexes follow arrival order: 0 for the SOC, 1 for the Android device.
    QCOMPARE(first->getDeviceIndex(), 0);
    QCOMPARE(second->getDeviceIndex(), 1);

    manager->do_android_device_lost(usbPort(2));
    QVERIFY(!manager->getDevice(usbPort(2)));
    const FlashDevicePtr back = addAndroid(2, QStringLiteral("AND2"), FlashDevice::POS_STATUS);
    // The returning device on port 2 is a new object, yet it gets back index 1 from its port. A
    // never-seen port 3 takes the next index, 2.
    QVERIFY(back != second);
    QCOMPARE(back->getDeviceIndex(), 1);
    QCOMPARE(addAndroid(3, QStringLiteral("AND3"), FlashDevice::MOS_STATUS)->getDeviceIndex(), 2);
    // portList still lists three ports, so a port is remembered even after its device is lost.
    QCOMPARE(manager->portList().size(), 3);
}

void TestFlashManagerTable::flashingDeviceKeepsItsObjectAcrossModes()
{
    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS);
    // A device in IFWI_FLASHING is mid-flash, so the SOC report on the same port updates this
    // object instead of replacing it.
    device->setFlashState(FlashDevice::IFWI_FLASHING);
    events->clear();

    const FlashDevicePtr asSoc = addSoc(1, QStringLiteral("SOC1"));
    QCOMPARE(asSoc, device);
    QCOMPARE(device->getType(), int(FlashDevice::SOC));
    // Switching to SOC clears the status to UNKNOWN_STATUS but keeps the OS serial and the flash
    // state.
    QCOMPARE(device->getStatus(), int(FlashDevice::UNKNOWN_STATUS));
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASHING));
    QCOMPARE(device->getOsSerial(), QStringLiteral("AND1"));
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC1"));
    QCOMPARE(device->getDeviceIndex(), 0);
    QCOMPARE(logs->count(DEBUG, QStringLiteral("SOC device detected, updating data of the device being flashed")), 1);

    // After IFWI the board comes back as Android. The same object takes the new type and status,
    // keeps the SOC serial learned earlier, and emits neither add nor android_ready.
    device->setFlashState(FlashDevice::IFWI_FLASHED);
    const FlashDevicePtr asAndroid = addAndroid(1, QStringLiteral("AND1"), FlashDevice::COS_STATUS);
    QCOMPARE(asAndroid, device);
    QCOMPARE(device->getType(), int(FlashDevice::Android));
    QCOMPARE(device->getStatus(), int(FlashDevice::COS_STATUS));
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC1"));
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASHED));
    QCOMPARE(events->count(QStringLiteral("add")), 0);
    QCOMPARE(events->count(QStringLiteral("android_ready")), 0);
}

void TestFlashManagerTable::idleSocReportedAgainIsReset()
{
    // This device is never put into a flash state, so it stays NEW_DEVICE_DETECTED.
    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS);
    const FlashDevicePtr again = addSoc(1, QStringLiteral("SOC9"));
    QCOMPARE(again, device);
    // An idle device reported as SOC keeps its object, but its data is reset: the OS serial is
    // cleared and the SOC serial and type are replaced.
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QVERIFY(device->getOsSerial().isEmpty());
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC9"));
    QCOMPARE(device->getType(), int(FlashDevice::SOC));
    QCOMPARE(logs->count(DEBUG, QStringLiteral("New SOC device connected, replacing the existing device")), 1);
}

void TestFlashManagerTable::socLoss_data()
{
    // Columns: the flash state before the loss, the value stored in OS_FLASH_STUCK, whether the
    // entry leaves the table, the state afterwards, and whether an ADB enum failure is reported.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stuckLimit");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("adbEnumFailure");

    // With wait, the flashed and waiting-OS states keep their entry. With -1, the same states 3
    // and 5 count as stuck: they turn into state 8 with a finished event and an error log, yet
    // still stay in the table.
    const int wait = 300;
    QTest::newRow("0 idle") << 0 << wait << true << 0 << false;
    QTest::newRow("1 busy") << 1 << wait << false << 1 << false;
    QTest::newRow("2 ifwi flashing") << 2 << wait << false << 2 << false;
    QTest::newRow("3 ifwi flashed, in time") << 3 << wait << false << 3 << false;
    QTest::newRow("3 ifwi flashed, stuck") << 3 << -1 << false << 8 << true;
    QTest::newRow("4 ifwi failed") << 4 << wait << true << 4 << false;
    QTest::newRow("5 waiting os, in time") << 5 << wait << false << 5 << false;
    QTest::newRow("5 waiting os, stuck") << 5 << -1 << false << 8 << true;
    QTest::newRow("6 os flashing") << 6 << wait << false << 6 << false;
    QTest::newRow("7 os flashed") << 7 << wait << false << 7 << false;
    QTest::newRow("8 os failed") << 8 << wait << true << 8 << false;
    QTest::newRow("9 ifwi stuck") << 9 << wait << false << 9 << false;
    QTest::newRow("10 enum failure") << 10 << wait << true << 10 << false;
    QTest::newRow("11 flashed") << 11 << wait << true << 11 << false;
}

void TestFlashManagerTable::socLoss()
{
    QFETCH(int, state);
    QFETCH(int, stuckLimit);
    QFETCH(bool, removed);
    QFETCH(int, stateAfter);
    QFETCH(bool, adbEnumFailure);

    const FlashDevicePtr device = addSoc(1, QStringLiteral("SOC1"));
    // The state and the stuck limit are set after the arrival, so only the loss sees them.
    device->setFlashState(state);
    OS_FLASH_STUCK.store(stuckLimit);
    // Drops the arrival's events, so only the loss's events are compared.
    events->clear();
    manager->do_soc_device_lost(usbPort(1));

    const QString tag = device->getPortText();
    // Every row leaves the device Disconnected. The pointer held here stays usable even when the
    // table drops its entry.
    QCOMPARE(device->getType(), int(FlashDevice::Disconnected));
    QCOMPARE(device->getFlashState(), stateAfter);
    QCOMPARE(bool(manager->getDevice(usbPort(1))), !removed);
    // update always comes first, remove follows for removed rows, and stuck rows end with a
    // finished event.
    QStringList expected = {"update " + tag};
    if (removed)
        expected << "remove " + tag;
    if (adbEnumFailure)
        expected << "finished " + tag + " 4 ADB ENUM failed";
    QCOMPARE(events->all(), expected);
    QCOMPARE(logs->count(ERROR, QStringLiteral("Android adb enum Timeout")), adbEnumFailure ? 1 : 0);
    // Each loss logs the flash state it found once, with state_id set to that row's state.
    QCOMPARE(logs->count(DEBUG, QStringLiteral("SOC Device is disconnected - state_id:%1").arg(state)), 1);
}

void TestFlashManagerTable::androidLoss_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("removed");
    for (int state = 0; state <= 11; ++state) {
        // An Android loss removes states 0, 4, 7, 8 and 11. Compared with a SOC loss, 7 is removed
        // and 10 is kept.
        const bool removed = state == 0 || state == 4 || state == 7 || state == 8 || state == 11;
        QTest::addRow("state %d", state) << state << removed;
    }
}

void TestFlashManagerTable::androidLoss()
{
    QFETCH(int, state);
    QFETCH(bool, removed);

    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS);
    device->setFlashState(state);
    events->clear();
    manager->do_android_device_lost(usbPort(1));

    QCOMPARE(device->getType(), int(FlashDevice::Disconnected));
    // An Android loss never changes the flash state and emits no update, only remove when the
    // entry goes.
    QCOMPARE(device->getFlashState(), state);
    QCOMPARE(bool(manager->getDevice(usbPort(1))), !removed);
    QCOMPARE(events->all(), removed ? QStringList{"remove " + device->getPortText()} : QStringList{});
}

void TestFlashManagerTable::lossOfAnUnknownPort()
{
    // An Android loss on an unknown port emits nothing.
    manager->do_android_device_lost(usbPort(5));
    QVERIFY(events->all().isEmpty());
    // A SOC loss on the same unknown port still emits remove, recorded with null where a port
    // would be.
    manager->do_soc_device_lost(usbPort(5));
    QCOMPARE(events->all(), QStringList{"remove null"});
}

void TestFlashManagerTable::queries()
{
    // Preset to a real status so the test can see that a failed lookup overwrites it.
    FlashDevice::DeviceStatus status = FlashDevice::MOS_STATUS;
    QVERIFY(!manager->getDeviceStatusBySerial(QString(), &status));
    // A failed lookup returns false and writes UNKNOWN_STATUS into the out parameter.
    QCOMPARE(status, FlashDevice::UNKNOWN_STATUS);

    addSoc(1, QStringLiteral("SOC1"));
    const FlashDevicePtr pos = addAndroid(2, QStringLiteral("POS2"), FlashDevice::POS_STATUS);
    addAndroid(3, QStringLiteral("MOS3"), FlashDevice::MOS_STATUS);
    addAndroid(4, QStringLiteral("MOS4"), FlashDevice::MOS_STATUS);

    QVERIFY(manager->getDeviceStatusBySerial(QStringLiteral("POS2"), &status));
    QCOMPARE(status, FlashDevice::POS_STATUS);
    // A SOC device is found by its SOC serial and reports SOC_STATUS.
    QVERIFY(manager->getDeviceStatusBySerial(QStringLiteral("SOC1"), &status));
    QCOMPARE(status, FlashDevice::SOC_STATUS);
    // Exact matches only.
    QVERIFY(!manager->getDeviceStatusBySerial(QStringLiteral("POS"), &status));
    QCOMPARE(status, FlashDevice::UNKNOWN_STATUS);

    // Counts cover only devices with the exact status: two MOS devices, and no DNX device.
    QCOMPARE(manager->countDevicesWithStatus(FlashDevice::MOS_STATUS), 2);
    QCOMPARE(manager->countDevicesWithStatus(FlashDevice::DNX_STATUS), 0);
    QCOMPARE(manager->connectedDeviceCount(), 4);
    QVERIFY(!manager->isFlashInProgress());
    pos->setFlashState(FlashDevice::OS_FLASHING);
    // Flash progress is read from device states at call time, so changing one device's state to
    // OS_FLASHING is enough.
    QVERIFY(manager->isFlashInProgress());
}

void TestFlashManagerTable::removeCompletedDevices()
{
    const FlashDevicePtr idle = addAndroid(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS);
    const FlashDevicePtr flashing = addAndroid(2, QStringLiteral("AND2"), FlashDevice::MOS_STATUS);
    const FlashDevicePtr connected = addAndroid(3, QStringLiteral("AND3"), FlashDevice::MOS_STATUS);
    flashing->setFlashState(FlashDevice::OS_FLASHING);
    // Only the first two are marked Disconnected. The flashing one shows that a flash keeps a
    // disconnected device in the table.
    idle->setType(FlashDevice::Disconnected);
    flashing->setType(FlashDevice::Disconnected);
    events->clear();

    // Removes only devices that are both Disconnected and not flashing. Here that is just port 1,
    // and it emits one remove.
    manager->do_removeCompletedDevices();
    QVERIFY(!manager->getDevice(usbPort(1)));
    QCOMPARE(manager->getDevice(usbPort(2)), flashing);
    QCOMPARE(manager->getDevice(usbPort(3)), connected);
    QCOMPARE(events->all(), QStringList{"remove " + idle->getPortText()});
}

void TestFlashManagerTable::onDemandRefusals_data()
{
    // Columns: the file type given for on-demand mode, whether the arriving device is a SOC, the
    // Android status otherwise, and the expected INFO refusal.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("soc");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("soc, ota file") << int(FlashFileType::ota) << true << int(FlashDevice::SOC_STATUS)
                                   << "FlashManager cannot start on-demand flash, invalid flash file type";
    QTest::newRow("soc, fastboot_dnx file") << int(FlashFileType::fastboot_dnx) << true << int(FlashDevice::SOC_STATUS)
                                            << "FlashManager cannot start on-demand flash, invalid flash file type";
    // The three messages tell apart a bad file type, a bad device state, and the two together.
    QTest::newRow("dnx android, blankphone file")
        << int(FlashFileType::blankphone) << false << int(FlashDevice::DNX_STATUS)
        << "FlashManager cannot start on-demand flash, invalid flash file type or device state";
    QTest::newRow("pos android, fastboot_dnx file")
        << int(FlashFileType::fastboot_dnx) << false << int(FlashDevice::POS_STATUS)
        << "FlashManager cannot start on-demand flash, invalid device state";
}

void TestFlashManagerTable::onDemandRefusals()
{
    QFETCH(int, type);
    QFETCH(bool, soc);
    QFETCH(int, status);
    QFETCH(QString, text);

    // The mode is accepted even with a file that will be refused. The refusal comes only when a
    // device arrives.
    manager->setManualMode(FlashManager::OnDemandMode, file(type));
    QCOMPARE(manager->manualMode(), 0);
    const FlashDevicePtr device = soc ? addSoc(1, QStringLiteral("SOC1"))
                                      : addAndroid(1, QStringLiteral("AND1"), FlashDevice::DeviceStatus(status));
    // Each refusal is logged once. The device stays idle, nothing starts, and no flash file is
    // attached.
    QCOMPARE(logs->count(INFO, text), 1);
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(events->count(QStringLiteral("started")), 0);
    QVERIFY(!device->getFlashFile());
}

void TestFlashManagerTable::onDemandWithoutFlashFile()
{
    const QSharedPointer<FileManager> kept = file(FlashFileType::blankphone);
    manager->setManualMode(FlashManager::OnDemandMode, kept);
    // An empty file with ManualMode switches the mode but keeps the earlier on-demand file.
    manager->setManualMode(FlashManager::ManualMode, {});
    QCOMPARE(manager->manualMode(), 1);
    QCOMPARE(manager->onDemandFlashFile(), kept);

    // OnDemandMode with an empty file logs a warning, but the mode still changes.
    manager->setManualMode(FlashManager::OnDemandMode, {});
    QCOMPARE(logs->count(WARNING, QStringLiteral("Invalid flash file for On-Demand mode")), 1);
    QCOMPARE(manager->manualMode(), 0);
    addSoc(1, QStringLiteral("SOC1"));
    // The next SOC arrival is then refused with the invalid-type message, although the earlier
    // file was blankphone.
    QCOMPARE(logs->count(INFO, QStringLiteral("FlashManager cannot start on-demand flash, invalid flash file type")), 1);
}

void TestFlashManagerTable::startRefusals_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString ros = QStringLiteral("Flash from Recovery OS is disabled, please restart the device in POS or MOS");
    // Recovery OS refuses every type from 0 to 5 with the same message. typeId only names the row.
    for (int type = 0; type <= 5; ++type)
        QTest::addRow("ROS, %s", qPrintable(typeId(type))) << type << int(FlashDevice::ROS_STATUS) << ros;
    // The message carries the device's OS serial, AND1 in these rows.
    const QString ota = QStringLiteral("Device AND1 must be in MOS to flash OTA or ADB flash files");
    QTest::newRow("ota on POS") << int(FlashFileType::ota) << int(FlashDevice::POS_STATUS) << ota;
    QTest::newRow("adb on DNX") << int(FlashFileType::adb) << int(FlashDevice::DNX_STATUS) << ota;
    QTest::newRow("adb on COS") << int(FlashFileType::adb) << int(FlashDevice::COS_STATUS) << ota;
}

void TestFlashManagerTable::startRefusals()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QString, message);

    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::DeviceStatus(status));
    device->setFlashFile(file(type));
    events->clear();
    // The device carries its flash file itself, so do_start_flash needs nothing else.
    manager->do_start_flash(device);

    const QString tag = device->getPortText();
    // Only finished events are compared, so other events may come first. The refusal text is the
    // row's message.
    QCOMPARE(events->starting(QStringLiteral("finished")), QStringList{"finished " + tag + " 3 " + message});
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QVERIFY(!device->isFlashing());
    // No Executing debug line appears, so no tool command ran.
    QCOMPARE(logs->count(DEBUG, QStringLiteral("Executing")), 0);
}

void TestFlashManagerTable::fastbootDnxRefusalLeavesTheDeviceIdle()
{
    const FlashDevicePtr device = addSoc(1, QStringLiteral("SOC1"));
    device->setFlashFile(file(FlashFileType::fastboot_dnx));
    events->clear();
    manager->do_start_flash(device);

    const QString tag = device->getPortText();
    // A SOC cannot take a fastboot_dnx file. The start gets as far as reset and started before
    // finishing with the error.
    QCOMPARE(events->all(), QStringList({"reset " + tag, "started " + tag, "finished " + tag + " 3 Wrong device state"}));
    QCOMPARE(logs->count(ERROR, QStringLiteral("Wrong device state")), 1);
    // After the refusal the device is idle again and no flash counts as in progress.
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QVERIFY(!manager->isFlashInProgress());
}

void TestFlashManagerTable::fastbootOnAnUnknownStatusWaitsForAReboot()
{
    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::UNKNOWN_STATUS);
    // The file holds two commands. The progress total of 4 here and 3 in rebootCommands, with one
    // command, are both two more than the command count.
    device->setFlashFile(file(FlashFileType::fastboot, {"fastboot flash system $system_file", "fastboot reboot"}));
    events->clear();
    manager->do_start_flash(device);

    const QString tag = device->getPortText();
    QCOMPARE(events->all(), QStringList({"reset " + tag, "started " + tag,
                                         "progress " + tag + " 0/4 Rebooting in Provisionning OS ..."}));
    // With UNKNOWN_STATUS no reboot command can be chosen. The manager logs this but still moves
    // to IFWI_FLASHED to wait for the board to come back.
    QCOMPARE(logs->count(INFO, QStringLiteral("Cannot Reboot android device, status is ")), 1);
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASHED));
    QVERIFY(manager->isFlashInProgress());
}

void TestFlashManagerTable::alreadyFlashingIsRefused()
{
    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::POS_STATUS);
    device->setFlashFile(file(FlashFileType::fastboot));
    // A device already in OS_FLASHING is refused before any event is emitted.
    device->setFlashState(FlashDevice::OS_FLASHING);
    events->clear();
    manager->do_start_flash(device);
    QVERIFY(events->all().isEmpty());
    QCOMPARE(logs->count(ERROR, QStringLiteral("Cannot start flash, flash already in progress")), 1);

    const FlashDevicePtr bare = addAndroid(2, QStringLiteral("AND2"), FlashDevice::POS_STATUS);
    events->clear();
    // A device with no flash file gets through reset and stops there with an error.
    manager->do_start_flash(bare);
    QCOMPARE(events->all(), QStringList{"reset " + bare->getPortText()});
    QCOMPARE(logs->count(ERROR, QStringLiteral("Cannot start flash, no flash file")), 1);
}

void TestFlashManagerTable::rebootCommands_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    // Copied into the device properties before arrival. A value of 1 turns reboot bootloader into
    // reboot downloader.
    QTest::addColumn<int>("downloadToolFlag");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("progress");

    const QString pos = QStringLiteral("Rebooting in Provisionning OS ...");
    const QString dnx = QStringLiteral("Rebooting in IFWI DnX ...");
    const int fastboot = FlashFileType::fastboot;
    const int fastbootDnx = FlashFileType::fastboot_dnx;
    // From MOS or COS the reboot goes through adb. From POS a fastboot_dnx file uses fastboot oem
    // reboot dnx instead.
    QTest::newRow("fastboot from MOS") << fastboot << int(FlashDevice::MOS_STATUS) << 0 << "adb" << "-s AND1 reboot bootloader" << pos;
    QTest::newRow("fastboot from COS") << fastboot << int(FlashDevice::COS_STATUS) << 0 << "adb" << "-s AND1 reboot bootloader" << pos;
    QTest::newRow("fastboot, download tool") << fastboot << int(FlashDevice::MOS_STATUS) << 1 << "adb" << "-s AND1 reboot downloader" << pos;
    QTest::newRow("fastboot_dnx from POS") << fastbootDnx << int(FlashDevice::POS_STATUS) << 0 << "fastboot" << "-s AND1 oem reboot dnx" << dnx;
    QTest::newRow("fastboot_dnx from MOS") << fastbootDnx << int(FlashDevice::MOS_STATUS) << 0 << "adb" << "-s AND1 reboot dnx" << dnx;
    QTest::newRow("fastboot_dnx from COS") << fastbootDnx << int(FlashDevice::COS_STATUS) << 0 << "adb" << "-s AND1 reboot dnx" << dnx;
}

void TestFlashManagerTable::rebootCommands()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(int, downloadToolFlag);
    QFETCH(QString, tool);
    QFETCH(QString, arguments);
    QFETCH(QString, progress);

    for (const char* name : {"adb", "fastboot"}) {
        // Each fake tool appends its arguments to its own path plus .args, so the command that
        // really ran can be read back.
        writeTool(QString::fromLatin1(name), "#!/bin/sh\necho \"$@\" >> \"$0.args\"\n");
    }
    QVERIFY(Utils::setAdbPath(dir->path() + QStringLiteral("/adb")));
    QVERIFY(Utils::setFastbootPath(dir->path() + QStringLiteral("/fastboot")));
    FlashDevice::DeviceProp p = prop(1, QStringLiteral("AND1"), FlashDevice::DeviceStatus(status));
    p.downloadToolFlag = downloadToolFlag;
    // Reports the device by hand because the properties carry the download tool flag.
    manager->do_new_android_device(p);
    const FlashDevicePtr device = manager->getDevice(usbPort(1));
    device->setFlashFile(file(type));
    events->clear();
    manager->do_start_flash(device);

    const QString tag = device->getPortText();
    // After the reboot command the flash waits in IFWI_FLASHED, with progress at 0 of 3.
    QCOMPARE(events->all(), QStringList({"reset " + tag, "started " + tag, "progress " + tag + " 0/3 " + progress}));
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASHED));
    const QString recorded = dir->path() + QLatin1Char('/') + tool + QStringLiteral(".args");
    // Polled, because the test does not assume the tool has finished when do_start_flash returns.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recorded), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readTestFile(recorded)).trimmed(), arguments, 30000);
    // The other tool must never have run: exactly one reboot command is used per row.
    const QString other = dir->path() + (tool == QLatin1String("adb") ? QStringLiteral("/fastboot.args") : QStringLiteral("/adb.args"));
    QVERIFY(!QFile::exists(other));
}

void TestFlashManagerTable::stopWithoutWorkers_data()
{
    // Columns: the flash state, the value of ifwiToolMode, the return of do_stop_flash, and
    // whether a finished event is emitted and the device reset.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("toolMode");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("finished");

    QTest::newRow("idle") << 0 << true << true << false;
    QTest::newRow("waiting for a reboot") << 3 << false << true << true;
    // Only the library-driven IFWI states 1 and 2 refuse to stop and log a warning. In tool mode,
    // state 2 stops like the others.
    QTest::newRow("library download") << 2 << false << false << false;
    QTest::newRow("library, busy") << 1 << false << false << false;
    QTest::newRow("tool download") << 2 << true << true << true;
    // State 10 returns true but emits no finished, because the device is not flashing.
    QTest::newRow("enum failure (not flashing)") << 10 << false << true << false;
    QTest::newRow("os flashing") << 6 << false << true << true;
}

void TestFlashManagerTable::stopWithoutWorkers()
{
    QFETCH(int, state);
    QFETCH(bool, toolMode);
    QFETCH(bool, result);
    QFETCH(bool, finished);

    // A null device stops nothing, returns true and emits nothing.
    QVERIFY(manager->do_stop_flash(FlashDevicePtr()));
    QVERIFY(events->all().isEmpty());

    // Set before the device arrives, so the stop below sees the row's mode.
    ifwiToolMode.store(toolMode);
    const FlashDevicePtr device = addAndroid(1, QStringLiteral("AND1"), FlashDevice::POS_STATUS);
    device->setFlashState(state);
    events->clear();
    QCOMPARE(manager->do_stop_flash(device), result);

    const QString tag = device->getPortText();
    QStringList expected;
    if (finished)
        expected << "finished " + tag + " 0 Flash stopped";
    // stopped is emitted after any finished, and only when the call succeeds.
    if (result)
        expected << "stopped";
    QCOMPARE(events->all(), expected);
    // A stopped device goes back to state 0. A refused or idle device keeps its state.
    QCOMPARE(device->getFlashState(), finished ? 0 : state);
    QCOMPARE(logs->count(WARNING, QStringLiteral("IFWI flash cannot be stopped by user")), result ? 0 : 1);
}

void TestFlashManagerTable::stopAllReportsRefusals()
{
    const FlashDevicePtr downloading = addSoc(1, QStringLiteral("SOC1"));
    const FlashDevicePtr waiting = addAndroid(2, QStringLiteral("AND2"), FlashDevice::MOS_STATUS);
    downloading->setFlashState(FlashDevice::IFWI_FLASHING);
    waiting->setFlashState(FlashDevice::IFWI_FLASHED);
    events->clear();

    // Stopping everything continues past a refusal. The IFWI download keeps its state and makes
    // the call return false, while the device waiting for a reboot is finished and reset.
    QVERIFY(!manager->do_stop_flash());
    QCOMPARE(downloading->getFlashState(), int(FlashDevice::IFWI_FLASHING));
    QCOMPARE(waiting->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(events->count(QStringLiteral("finished")), 1);
    // stopped is still the last event even though one device refused.
    QCOMPARE(events->all().last(), QStringLiteral("stopped"));

    // In tool mode the same download can be stopped, so the call returns true and nothing remains
    // in progress.
    ifwiToolMode.store(true);
    QVERIFY(manager->do_stop_flash());
    QVERIFY(!manager->isFlashInProgress());
}

void TestFlashManagerTable::criticalErrorEndsStuckDevicesOnly()
{
    // Two SOC devices share one flash file and sit in ENUM_FAILURE. A third stays idle.
    const QSharedPointer<FileManager> flash = file(FlashFileType::blankphone);
    QList<FlashDevicePtr> stuck;
    for (int port = 1; port <= 2; ++port) {
        const FlashDevicePtr device = addSoc(port, QStringLiteral("SOC%1").arg(port));
        device->setFlashFile(flash);
        device->setFlashState(FlashDevice::ENUM_FAILURE);
        stuck << device;
    }
    const FlashDevicePtr idle = addSoc(3, QStringLiteral("SOC3"));
    events->clear();

    // The error is raised by one device, but it ends every device in ENUM_FAILURE. Each gets
    // finished, remove and OS_FLASH_FAILURE, and the message is logged once per ended device, 2
    // here.
    emit stuck.first()->critical_error(QStringLiteral("Board did not enumerate"));
    for (const FlashDevicePtr& device : stuck) {
        const QString tag = device->getPortText();
        QCOMPARE(events->starting("finished " + tag), QStringList{"finished " + tag + " 4 ADB ENUM failed"});
        QCOMPARE(events->count("remove " + tag), 1);
        QCOMPARE(device->getFlashState(), int(FlashDevice::OS_FLASH_FAILURE));
        QVERIFY(!manager->getDevice(device->getPortNumber()));
    }
    // The idle device is untouched: still in the table and still NEW_DEVICE_DETECTED.
    QCOMPARE(manager->getDevice(usbPort(3)), idle);
    QCOMPARE(idle->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(logs->count(ERROR, QStringLiteral("Board did not enumerate")), 2);
}

void TestFlashManagerTable::relayLinesAndBattery()
{
    const FlashDevicePtr device = addSoc(1, QStringLiteral("SOC1"));
    events->clear();
    // The relay's signals are emitted straight from the test to reach the manager's handlers.
    QIFWIFlashThread* relay = ifwiRelay();
    // An empty serial drops the SN part and trims the text, so '  no serial here ' is logged as
    // 'no serial here'.
    emit relay->ifwi_log_vantix(INFO, QString(), QStringLiteral("VANTIX-LOG"), QStringLiteral("  no serial here "));
    emit relay->ifwi_log_vantix(WARNING, QStringLiteral("SOC1"), QStringLiteral("VANTIX-STATUS"), QStringLiteral("halfway"));
    emit relay->ifwi_log_vantix(INFO, QStringLiteral("OTHER"), QStringLiteral("VANTIX-STATUS"), QStringLiteral("elsewhere"));
    emit relay->batteryTooLow(QStringLiteral("NOBODY"), QStringLiteral("battery low"));
    emit relay->batteryTooLow(QStringLiteral("SOC1"), QStringLiteral("battery low"));

    // Polled, because the test does not assume the relay's signals arrive before emit returns.
    QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("battery")), 1, 30000);
    // Only the battery report whose serial matches a device becomes an event. NOBODY produces
    // neither an event nor a warning.
    QCOMPARE(events->all(), QStringList{"battery " + device->getPortText()});
    QCOMPARE(logs->count(INFO, QStringLiteral("VANTIX-LOG no serial here")), 1);
    // A log line with a known serial is prefixed with the device's port. The unknown serial OTHER
    // keeps only the SN form.
    QCOMPARE(logs->count(WARNING, QStringLiteral("Port ") + device->getPortText()
                                      + QStringLiteral(": VANTIX-STATUS SN: SOC1 halfway")), 1);
    QCOMPARE(logs->count(INFO, QStringLiteral("VANTIX-STATUS SN: OTHER elsewhere")), 1);
    QCOMPARE(logs->count(WARNING, QStringLiteral("SN: SOC1 battery low")), 1);
    QCOMPARE(logs->count(WARNING, QStringLiteral("NOBODY")), 0);
}

void TestFlashManagerTable::scanBinding()
{
    // The fake adb lists no devices and the fake fastboot exits at once, so tool calls during
    // scans find nothing real.
    writeTool(QStringLiteral("adb"), "#!/bin/sh\necho 'List of devices attached'\necho\n");
    writeTool(QStringLiteral("fastboot"), "#!/bin/sh\nexit 0\n");
    QVERIFY(Utils::setAdbPath(dir->path() + QStringLiteral("/adb")));
    QVERIFY(Utils::setFastbootPath(dir->path() + QStringLiteral("/fastboot")));
    // Property refresh is off, so scanning alone drives the table.
    manager->setDevicePropertyRefresh(0);

    auto* scan = new ScriptedDeviceManager();
    // A long period, so rounds are driven by waitForScan rather than by the timer.
    scan->setPeriod(600000);
    scan->setDevices({prop(1, QStringLiteral("SOC1"), FlashDevice::SOC_STATUS)},
                     {prop(2, QStringLiteral("AND2"), FlashDevice::MOS_STATUS)});
    QSignalSpy updated(manager.get(), &FlashManager::device_updated);
    // Taking the scanner starts it, as isRunning shows right after.
    QVERIFY(manager->setDeviceManager(scan));
    QCOMPARE(manager->getDeviceManager(), scan);
    QVERIFY(scan->isRunning());
    manager->waitForScan();
    // Polled, since the scanned devices may reach the table only after waitForScan returns.
    QTRY_COMPARE_WITH_TIMEOUT(manager->connectedDeviceCount(), 2, 30000);
    QVERIFY(updated.count() >= 1);
    QCOMPARE(events->count(QStringLiteral("soc_ready")), 1);
    QCOMPARE(events->count(QStringLiteral("android_ready")), 1);

    // Lost in the scan: gone from the table.
    scan->setDevices({}, {prop(2, QStringLiteral("AND2"), FlashDevice::MOS_STATUS)});
    manager->waitForScan();
    QTRY_VERIFY_WITH_TIMEOUT(!manager->getDevice(usbPort(1)), 30000);
    QCOMPARE(events->count(QStringLiteral("remove")), 1);

    // Still seen by the scan but missing from the table: added again.
    const FlashDevicePtr before = manager->getDevice(usbPort(2));
    // removeDevice returns how many entries it dropped, 1 here.
    QCOMPARE(manager->removeDevice(usbPort(2)), 1);
    events->clear();
    // do_removeCompletedDevices also re-adds a device the scan still sees but the table lacks. It
    // becomes a new object with the old index, one add and one debug log.
    manager->do_removeCompletedDevices();
    const FlashDevicePtr again = manager->getDevice(usbPort(2));
    QVERIFY(again && again != before);
    QCOMPARE(again->getDeviceIndex(), before->getDeviceIndex());
    QCOMPARE(events->count(QStringLiteral("add")), 1);
    QCOMPARE(logs->count(DEBUG, QStringLiteral("add android device on port")), 1);

    // Replacing the device manager stops and deletes the old one.
    QPointer<QDeviceManager> old(scan);
    auto* second = new ScriptedDeviceManager();
    second->setPeriod(600000);
    QVERIFY(manager->setDeviceManager(second));
    // The old scanner is already gone when setDeviceManager returns.
    QVERIFY(old.isNull());
    QCOMPARE(manager->getDeviceManager(), second);
}

void TestFlashManagerTable::propertyRefreshFollowsTheSwitch()
{
    writeTool(QStringLiteral("adb"), "#!/bin/sh\necho 'List of devices attached'\necho\n");
    writeTool(QStringLiteral("fastboot"), "#!/bin/sh\nexit 0\n");
    QVERIFY(Utils::setAdbPath(dir->path() + QStringLiteral("/adb")));
    QVERIFY(Utils::setFastbootPath(dir->path() + QStringLiteral("/fastboot")));
    auto* scan = new ScriptedDeviceManager();
    scan->setPeriod(600000);
    QVERIFY(manager->setDeviceManager(scan));
    addAndroid(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS);
    // Spies on the scanner's info signal, so a refresh shows up as a count.
    QSignalSpy refreshed(scan, &QDeviceManager::device_info_updated);

    manager->setDevicePropertyRefresh(0);
    QVERIFY(!manager->devicePropertyRefresh());
    // With refresh off, the call starts nothing.
    manager->do_update_device_infos();
    // A refresh would be running now (it starts before the call returns).
    QVERIFY(!scan->isRefreshing());
    QCOMPARE(refreshed.count(), 0);

    manager->setDevicePropertyRefresh(1);
    QVERIFY(manager->devicePropertyRefresh());
    manager->do_update_device_infos();
    // With refresh on, the same call makes the scanner emit device_info_updated within 30 s.
    QVERIFY(refreshed.wait(30000));
}

void TestFlashManagerTable::callsFromAnotherThreadRunInTheManagersThread()
{
    // The per-test manager is dropped so that only the threaded one and its local recorder are
    // involved.
    events.reset();
    manager.reset();
    auto* threaded = new FlashManager();
    QThread thread;
    // After the move, calls from the test thread are handed to the worker thread instead of
    // running in place.
    threaded->moveToThread(&thread);
    thread.start();
    ManagerEvents seen(threaded);

    // Device reports and starts are handed over without waiting.
    threaded->do_new_android_device(prop(1, QStringLiteral("AND1"), FlashDevice::MOS_STATUS));
    // Polled, because the arrival is queued and the call returns before the device is added.
    QTRY_COMPARE_WITH_TIMEOUT(threaded->connectedDeviceCount(), 1, 30000);
    const FlashDevicePtr device = threaded->getDevice(usbPort(1));
    QVERIFY(device);
    // The device object is created in the manager's thread, not in the test thread.
    QCOMPARE(device->thread(), &thread);

    // Changes wait for their effect.
    threaded->setManualMode(FlashManager::OnDemandMode, file(FlashFileType::blankphone));
    QCOMPARE(threaded->manualMode(), 0);
    device->setFlashState(FlashDevice::IFWI_FLASHED);
    QVERIFY(threaded->do_stop_flash());
    // The stop ends the IFWI_FLASHED device and resets it, so both results can be checked at once.
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(seen.count(QStringLiteral("finished")), 1);
    QCOMPARE(threaded->removeDevice(usbPort(1)), 1);

    // The QThread lives on the stack and must not be running when it is destroyed at the end of
    // the test, hence the finished check.
    FlashManager::destroyInThread(threaded, &thread);
    QVERIFY(thread.isFinished());
}

void TestFlashManagerTable::checkTools()
{
    // Points the tools at system paths and expects both to pass with no warning.
    QVERIFY(Utils::setAdbPath(QStringLiteral("/usr/bin/adb")));
    QVERIFY(Utils::setFastbootPath(QStringLiteral("/usr/bin/fastboot")));
    QVERIFY(manager->checkTools());
    QCOMPARE(logs->count(WARNING, QStringLiteral("Cannot execute")), 0);

    // An executable that cannot be run.
    writeTool(QStringLiteral("fastboot"), "\x7f" "ELF garbage");
    QVERIFY(Utils::setFastbootPath(dir->path() + QStringLiteral("/fastboot")));
    writeTool(QStringLiteral("adb"), "#!/bin/sh\necho ran >> \"$0.ran\"\n");
    QVERIFY(Utils::setAdbPath(dir->path() + QStringLiteral("/adb")));
    // The unrunnable fastboot fails the check before adb is run, as the missing adb.ran file
    // shows.
    QVERIFY(!manager->checkTools());
    QVERIFY(!QFile::exists(dir->path() + QStringLiteral("/adb.ran")));

    // A tool that does not end in time is given up.
    FlashManager::checkToolTimeoutMs.store(300);
    writeTool(QStringLiteral("fastboot"), "#!/bin/sh\nexec sleep 30\n");
    QVERIFY(!manager->checkTools());
    // LogRecord is not cleared within a test, so the count takes in every matching line since
    // init.
    QCOMPARE(logs->count(WARNING, QStringLiteral("Cannot execute \"") + dir->path() + QStringLiteral("/fastboot\" help")), 2);
    // The timeout is static and init does not reset it, so it is restored here for later tests.
    FlashManager::checkToolTimeoutMs.store(FlashManager::CHECK_TOOL_TIMEOUT_MS);

    writeTool(QStringLiteral("fastboot"), "#!/bin/sh\nexit 1\n");
    // A tool that runs and exits non-zero still passes, and adb is run this time.
    QVERIFY(manager->checkTools());
    QVERIFY(QFile::exists(dir->path() + QStringLiteral("/adb.ran")));
}

// Runs the tests on a core application without a GUI. Its event loop serves the QTRY polls and the
// signal spy's wait.
QTEST_GUILESS_MAIN(TestFlashManagerTable)
#include "tst_flashmanager_table.moc"
