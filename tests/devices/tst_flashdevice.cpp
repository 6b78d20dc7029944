/*
 * Unit tests for FlashDevice: the status, type and state name tables, construction defaults,
 * accessors, phase transitions with their timestamps, attaching FileManager flash files, the
 * timeout check in detectIfwiStuck, and logging and adb helpers. Each test builds its own device
 * from socProp(), so no device state carries over between tests. Flash files are written as
 * fixtures into the temporary directory m_dir and loaded through loadFlashFile. Timeout tests
 * change the global limits IFW_FLASH_STUCK and OS_NO_ENUM through StuckLimits, which restores them
 * on scope exit. They then wait in real time until getElapsedSeconds reaches 1, so that a limit of
 * 0 is exceeded.
 */
#include "DeviceUtils.h"
#include "FlashDevice.h"
#include "GlobalValues.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every test device uses this port, and getPortText is expected to render it as the trailing text,
// so changing any of the three values changes those expectations.
const FlashDevice::PortNumber kHubPath(0x1013u, 0x02000000u, 2); // 1/4/2

// Fixed SOC serial, kHubPath and SOC_STATUS; constructionDefaults shows the status is kept in
// getDescription while getStatus still starts as UNKNOWN_STATUS.
FlashDevice::DeviceProp socProp()
{
    FlashDevice::DeviceProp prop;
    prop.serial = QStringLiteral("SOC00001");
    prop.port = kHubPath;
    prop.status = FlashDevice::SOC_STATUS;
    return prop;
}

// Holds the limits that the stuck check reads (set to the given ones, if
// any) and puts them back.
struct StuckLimits
{
    // Only records the current limits; the test sets the globals itself afterwards, and the
    // destructor puts the recorded values back.
    StuckLimits() = default;
    // The member initializers of ifw and noEnum run before this body, so they capture the old
    // limits before the body overwrites them.
    StuckLimits(int ifwLimit, int noEnumLimit)
    {
        IFW_FLASH_STUCK = ifwLimit;
        OS_NO_ENUM = noEnumLimit;
    }
    // Runs even when a failed QCOMPARE returns early from the test, so changed limits cannot leak
    // into later tests.
    ~StuckLimits()
    {
        IFW_FLASH_STUCK = ifw;
        OS_NO_ENUM = noEnum;
    }
    int ifw = IFW_FLASH_STUCK;
    int noEnum = OS_NO_ENUM;
};

// Starts both flash phases and waits until they began at least a second ago.
bool startedOverASecondAgo(FlashDevice& device)
{
    // Leaves the device in WAITING_OS_FLASH, one of the states where elapsed time counts; callers
    // then set whatever state they test.
    device.setIfwiFlashStarted();
    device.setOsFlashStarted();
    // Waiting counts from the later start, the OS phase's: the firmware
    // phase's second is then over too, however late the OS phase began.
    device.setFlashState(FlashDevice::WAITING_OS_FLASH);
    // Polls for up to 30 s and returns false on timeout, so every caller wraps the call in
    // QVERIFY.
    return QTest::qWaitFor([&] { return device.getElapsedSeconds() >= 1; }, 30000);
}

} // namespace

// QtTest runs the private slots in declaration order, and each *_data slot supplies the rows for
// the slot of the same name.
class TestFlashDevice : public QObject
{
    Q_OBJECT

private slots:
    // Meta types are registered once, before any test attaches a QSignalSpy to the device's
    // signals.
    void initTestCase();

    void statusNames_data();
    void statusNames();
    void typeNames_data();
    void typeNames();
    void stateTexts_data();
    void stateTexts();

    void constructionDefaults();
    void virtualDeviceKeepsIndexUntilBound();
    void accessorsRoundTrip();
    void phaseOperations();
    void elapsedSecondsOnlyInFirmwareAndWaitingStates();

    void attachValidFlashFile();
    void fileWithoutIfwiLeavesPathEmpty();
    void nullOrInvalidFileDetachesButKeepsData_data();
    void nullOrInvalidFileDetachesButKeepsData();
    void fileIsNotChangedWhileFlashing_data();
    void fileIsNotChangedWhileFlashing();

    void longFirmwareDownloadOnlyWarns();
    void deviceThatDoesNotEnumerateFails();
    void failedFirmwareFlashNeverTimesOut();
    void otherStatesAreNotChecked();

    void pendingLogsNotApplicable_data();
    void pendingLogsNotApplicable();

    void deviceLogLinesCarryThePort();
    void runAdbOnDevicePassesTheSerialAsOneArgument();
    void runAdbOnDeviceWithoutSerialRunsNothing();

private:
    // Writes system.img and fw_dnx.bin into m_dir/<folder>, plus ifwi.bin if asked. It aborts the
    // whole run with qFatal if the XML does not load.
    QSharedPointer<FileManager> loadFlashFile(const QString& folder, bool withIfwi, const QString& gpFlag);

    // Shared by all tests; calling loadFlashFile again with the same folder name overwrites that
    // folder's files.
    QTemporaryDir m_dir;
};

void TestFlashDevice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    FlashDevice::registerMetaTypes();
}

// Values 0 to 6 have names; anything outside, such as 7 or -1, falls back to UNKNOWN_STATUS.
void TestFlashDevice::statusNames_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "UNKNOWN_STATUS";
    QTest::newRow("1") << 1 << "SOC_STATUS";
    QTest::newRow("2") << 2 << "DNX_STATUS";
    QTest::newRow("3") << 3 << "COS_STATUS";
    QTest::newRow("4") << 4 << "POS_STATUS";
    QTest::newRow("5") << 5 << "ROS_STATUS";
    QTest::newRow("6") << 6 << "MOS_STATUS";
    QTest::newRow("7") << 7 << "UNKNOWN_STATUS";
    QTest::newRow("-1") << -1 << "UNKNOWN_STATUS";
}

void TestFlashDevice::statusNames()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    // The static lookup and the instance lookup must agree for every row.
    QCOMPARE(FlashDevice::statusName(status), name);
    FlashDevice device(socProp(), 0);
    device.setStatus(status);
    QCOMPARE(device.getStatusName(), name);
}

// Only 0 to 2 have names; both 3 and -1 read as "Unknown".
void TestFlashDevice::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Disconnected";
    QTest::newRow("1") << 1 << "SOC";
    QTest::newRow("2") << 2 << "Android";
    QTest::newRow("3") << 3 << "Unknown";
    QTest::newRow("-1") << -1 << "Unknown";
}

void TestFlashDevice::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    FlashDevice device(socProp(), 0);
    device.setType(type);
    QCOMPARE(device.getTypeName(), name);
}

// The third column is the expected isFlashing result: true only for states 1, 2, 3, 5, 6 and 7.
// Detection, the failure states and the final success state 11 are not in progress.
void TestFlashDevice::stateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inProgress");
    QTest::newRow("0") << 0 << "New device detected" << false;
    QTest::newRow("1") << 1 << "Device busy" << true;
    QTest::newRow("2") << 2 << "Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***" << true;
    QTest::newRow("3") << 3 << "IFWI successfully flashed... REBOOT" << true;
    QTest::newRow("4") << 4 << "[FAILURE] IFWI flash failure" << false;
    QTest::newRow("5") << 5 << "Waiting for OS flash" << true;
    QTest::newRow("6") << 6 << "Flashing OS" << true;
    QTest::newRow("7") << 7 << "OS successfully flashed" << true;
    QTest::newRow("8") << 8 << "[FAILURE] OS flash failure" << false;
    QTest::newRow("9") << 9 << "[FAILURE] IFWI stuck" << false;
    QTest::newRow("10") << 10 << "[FAILURE] Board did not enumerate properly" << false;
    QTest::newRow("11") << 11 << "Board successfully flashed" << false;
    QTest::newRow("12") << 12 << "Unknown state" << false;
    QTest::newRow("-1") << -1 << "Unknown state" << false;
}

void TestFlashDevice::stateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, inProgress);
    FlashDevice device(socProp(), 0);
    device.setFlashState(state);
    QCOMPARE(device.getFlashState(), state);
    QCOMPARE(device.getFlashStateText(), text);
    QCOMPARE(device.isFlashing(), inProgress);
    // fileIsNotChangedWhileFlashing_data derives its expectations from this static predicate, so
    // this row table drives both tests.
    QCOMPARE(FlashDevice::isFlashingState(state), inProgress);
}

// The vid, tool flag and status given in DeviceProp survive in getDescription, while the live
// fields start at defaults: Disconnected, UNKNOWN_STATUS and battery -1.
void TestFlashDevice::constructionDefaults()
{
    FlashDevice::DeviceProp prop = socProp();
    prop.vid = QStringLiteral("8086");
    prop.downloadToolFlag = 1;
    const QDateTime before = QDateTime::currentDateTime();
    FlashDevice device(prop, 3);

    QCOMPARE(device.getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(device.getType(), int(FlashDevice::Disconnected));
    QCOMPARE(device.getStatus(), int(FlashDevice::UNKNOWN_STATUS));
    QCOMPARE(device.getBattery(), -1);
    QCOMPARE(device.getSocSerial(), QStringLiteral("SOC00001"));
    QVERIFY(device.getOsSerial().isEmpty());
    QCOMPARE(device.getPortNumber(), kHubPath);
    QCOMPARE(device.getPortText(), QStringLiteral("1/4/2"));
    QCOMPARE(device.getDeviceIndex(), 3);
    // The default connection kind reads as 1; accessorsRoundTrip shows IPV4_ADDRESS reads as 2.
    QCOMPARE(device.getConnectionKind(), 1);
    QVERIFY(!device.isBusy());
    QVERIFY(device.getFlashFile().isNull());
    QCOMPARE(device.getSpidInfo(), SpidInfo());
    // The creation time is taken in the constructor, so it cannot be earlier than the timestamp
    // read just before construction.
    QVERIFY(device.getCreatedTime() >= before);
    QVERIFY(!device.getIfwiStartTime().isValid());
    QCOMPARE(device.getDescription().vid, QStringLiteral("8086"));
    QCOMPARE(device.getDescription().downloadToolFlag, 1);
    QCOMPARE(device.getDescription().status, FlashDevice::SOC_STATUS);
    QVERIFY(device.getIfwiFlashWorker() == nullptr);
    QVERIFY(device.getOsFlashWorker() == nullptr);
    // Both the order and the contents of the static property list are compared exactly.
    QCOMPARE(FlashDevice::androidPropertyNames,
             (QStringList{"gsm.version.baseband", "persist.radio.device.imei", "ro.build.date",
                          "ro.build.version.incremental", "ro.build.fingerprint"}));
}

// An index of -1 makes getPortText return "-1". A status change does not bind the device; only
// setPortNumber sets both the port and the index.
void TestFlashDevice::virtualDeviceKeepsIndexUntilBound()
{
    FlashDevice device(FlashDevice::DeviceProp(), -1);
    QCOMPARE(device.getDeviceIndex(), -1);
    QCOMPARE(device.getPortText(), QStringLiteral("-1"));
    device.setStatus(FlashDevice::MOS_STATUS);
    QCOMPARE(device.getDeviceIndex(), -1);
    device.setPortNumber(kHubPath, 4);
    QCOMPARE(device.getDeviceIndex(), 4);
    QCOMPARE(device.getPortText(), QStringLiteral("1/4/2"));
    QCOMPARE(device.getPortNumber(), kHubPath);
}

// Setting the same property twice keeps the last value. An unknown key reads as empty, and the
// out-parameter form of getSpidInfo matches the stored value.
void TestFlashDevice::accessorsRoundTrip()
{
    FlashDevice device(socProp(), 0);
    device.setSocSerial(QStringLiteral("SOC2"));
    device.setOsSerial(QStringLiteral("RHB7N18"));
    device.setBattery(77);
    device.setBusy();
    device.setConnectionKind(FlashDevice::PortNumber::IPV4_ADDRESS);
    device.setGpFlag(QStringLiteral("0x80000011"));
    SpidInfo spid;
    spid.vendor = QStringLiteral("Tolvex Corporation");
    spid.vendor_id = QStringLiteral("0x0001");
    device.setSpidInfo(spid);
    device.setAndroidProperty(QStringLiteral("ro.build.date"), QStringLiteral("today"));
    device.setAndroidProperty(QStringLiteral("ro.build.date"), QStringLiteral("tomorrow"));

    QCOMPARE(device.getSocSerial(), QStringLiteral("SOC2"));
    QCOMPARE(device.getOsSerial(), QStringLiteral("RHB7N18"));
    QCOMPARE(device.getBattery(), 77);
    QVERIFY(device.isBusy());
    device.clearBusy();
    QVERIFY(!device.isBusy());
    QCOMPARE(device.getConnectionKind(), 2);
    QCOMPARE(device.getGpFlag(), QStringLiteral("0x80000011"));
    SpidInfo out;
    device.getSpidInfo(out);
    QCOMPARE(out, spid);
    QCOMPARE(device.getAndroidProperty(QStringLiteral("ro.build.date")), QStringLiteral("tomorrow"));
    QVERIFY(device.getAndroidProperty(QStringLiteral("never.set")).isEmpty());
    device.clearAndroidProperties();
    QVERIFY(device.getAndroidProperty(QStringLiteral("ro.build.date")).isEmpty());
}

// Each phase call sets the state and a timestamp, and exactly one debug line is logged when the
// firmware phase starts.
void TestFlashDevice::phaseOperations()
{
    LogCapture log;
    FlashDevice device(socProp(), 0);

    device.setIfwiFlashStarted();
    QCOMPARE(device.getFlashState(), int(FlashDevice::IFWI_FLASHING));
    QVERIFY(device.getIfwiStartTime().isValid());
    const QString started = device.getIfwiStartTime().toString();
    QCOMPARE(log.texts(DEBUG),
             QStringList{QStringLiteral("IFWI flash started for device SOC00001 (%1)").arg(started)});

    // The bool is a failure flag: true gives IFWI_FLASH_FAILURE (4) and false gives IFWI_FLASHED
    // (3). A second call overwrites the state.
    device.setIfwiFlashFinished(true);
    QCOMPARE(device.getFlashState(), int(FlashDevice::IFWI_FLASH_FAILURE));
    QVERIFY(device.getIfwiEndTime().isValid());
    device.setIfwiFlashFinished(false);
    QCOMPARE(device.getFlashState(), int(FlashDevice::IFWI_FLASHED));

    device.setOsFlashStarted();
    QCOMPARE(device.getFlashState(), int(FlashDevice::OS_FLASHING));
    QVERIFY(device.getOsStartTime().isValid());
    // The final time stays invalid while the OS is flashing and becomes the OS end time once the
    // OS flash succeeds.
    QVERIFY(!device.getFinalTime().isValid());
    device.setOsFlashFinished(false);
    QCOMPARE(device.getFlashState(), int(FlashDevice::BOARD_FLASHED));
    QVERIFY(device.getOsEndTime().isValid());
    QCOMPARE(device.getFinalTime(), device.getOsEndTime());
    device.setOsFlashFinished(true);
    QCOMPARE(device.getFlashState(), int(FlashDevice::OS_FLASH_FAILURE));
}

// Elapsed time is counted only in states 2, 3, 5 and 7; in every other state getElapsedSeconds
// stays below 1 even though both phases started over a second ago.
void TestFlashDevice::elapsedSecondsOnlyInFirmwareAndWaitingStates()
{
    FlashDevice device(socProp(), 0);
    QVERIFY(startedOverASecondAgo(device));
    // The range 0 to 11 covers every state that has a name in stateTexts_data.
    for (int state = 0; state <= 11; ++state) {
        const bool counts = state == 2 || state == 3 || state == 5 || state == 7;
        device.setFlashState(state);
        QVERIFY2((device.getElapsedSeconds() >= 1) == counts, qPrintable(QString::number(state)));
    }
}

QSharedPointer<FileManager> TestFlashDevice::loadFlashFile(const QString& name, bool withIfwi, const QString& gpFlag)
{
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder);
    writeTestFile(folder + "/system.img", "system");
    writeTestFile(folder + "/fw_dnx.bin", "fw");
    QByteArray files = "<file TYPE=\"SYSTEM\"><name>system.img</name></file>"
                       "<file TYPE=\"FW_DNX\"><name>fw_dnx.bin</name></file>";
    if (withIfwi) {
        writeTestFile(folder + "/ifwi.bin", "ifwi");
        files += "<file TYPE=\"IFWI\"><name>ifwi.bin</name></file>";
    }
    // The device must replace $system_file with the quoted path of system.img, while $fru_value is
    // left literal, as attachValidFlashFile checks.
    const QByteArray xml = "<flashfile version=\"1.0\"><id>fastboot</id><platform>simboard</platform>"
                           "<gpflag><value>" + gpFlag.toUtf8() + "</value></gpflag>" + files +
                           "<command><string>fastboot flash system $system_file</string>"
                           "<timeout>60000</timeout><description>Flash system</description></command>"
                           "<command><string>fastboot oem fru set $fru_value</string></command>"
                           "<fru_config><name>cfg1</name><value>AB12</value><description>First</description></fru_config>"
                           "</flashfile>";
    writeTestFile(folder + "/flash.xml", xml);
    auto file = QSharedPointer<FileManager>::create();
    if (!file->loadFlashFile(folder + "/flash.xml", false))
        qFatal("fixture flash file does not load");
    // Selecting cfg1 is what makes getFruConfig return the AB12 value after the file is attached.
    file->selectFruConfig(QStringLiteral("cfg1"));
    return file;
}

// Attaching copies the gpflag, firmware paths, commands and fru config from the file. File types
// absent from the XML, such as OS DNX and softfuse, stay empty.
void TestFlashDevice::attachValidFlashFile()
{
    const auto file = loadFlashFile(QStringLiteral("valid"), true, QStringLiteral("0x80000011"));
    FlashDevice device(socProp(), 0);
    device.setFlashFile(file);

    QCOMPARE(device.getFlashFile(), file);
    QCOMPARE(device.getGpFlag(), QStringLiteral("0x80000011"));
    const FlashDevice::FirmwareFiles firmware = device.getFirmwareFiles();
    QCOMPARE(firmware.ifwi, file->getIfwiFile());
    QVERIFY(firmware.ifwi.endsWith(QStringLiteral("/valid/ifwi.bin")));
    QVERIFY(firmware.fwDnx.endsWith(QStringLiteral("/valid/fw_dnx.bin")));
    QVERIFY(firmware.osDnx.isEmpty());
    QVERIFY(firmware.softfuse.isEmpty());
    const QList<FlashCommand> commands = device.getCommands();
    QCOMPARE(commands.size(), 2);
    // The placeholder is replaced by a path that ends with a closing quote, so the path is quoted
    // in the command string.
    QVERIFY(commands.at(0).string.contains(QStringLiteral("/valid/system.img\"")));
    QVERIFY(!commands.at(0).string.contains(QStringLiteral("$system_file")));
    QCOMPARE(commands.at(0).timeout, 60000);
    QCOMPARE(commands.at(1).string, QStringLiteral("fastboot oem fru set $fru_value"));
    QCOMPARE(device.getFruConfig().value, QStringLiteral("AB12"));
    QCOMPARE(device.getFruConfig().name, QStringLiteral("cfg1"));
}

// A second attach replaces the data as a whole: the IFWI path becomes empty rather than keeping
// the first file's value.
void TestFlashDevice::fileWithoutIfwiLeavesPathEmpty()
{
    FlashDevice device(socProp(), 0);
    device.setFlashFile(loadFlashFile(QStringLiteral("with-ifwi"), true, QStringLiteral("0x1")));
    QVERIFY(!device.getFirmwareFiles().ifwi.isEmpty());
    device.setFlashFile(loadFlashFile(QStringLiteral("no-ifwi"), false, QStringLiteral("0x2")));
    QVERIFY(device.getFirmwareFiles().ifwi.isEmpty());
    QVERIFY(device.getFirmwareFiles().fwDnx.endsWith(QStringLiteral("/no-ifwi/fw_dnx.bin")));
    QCOMPARE(device.getGpFlag(), QStringLiteral("0x2"));
}

void TestFlashDevice::nullOrInvalidFileDetachesButKeepsData_data()
{
    QTest::addColumn<bool>("null");
    QTest::newRow("null file") << true;
    QTest::newRow("invalid file") << false;
}

// A null FileManager and a never-loaded one both detach the file, but the gpflag, firmware paths,
// commands and fru config copied earlier are kept.
void TestFlashDevice::nullOrInvalidFileDetachesButKeepsData()
{
    QFETCH(bool, null);
    FlashDevice device(socProp(), 0);
    device.setFlashFile(loadFlashFile(QStringLiteral("kept"), true, QStringLiteral("0x80000011")));
    const QList<FlashCommand> commands = device.getCommands();
    const QString ifwi = device.getFirmwareFiles().ifwi;

    QSharedPointer<FileManager> replacement;
    if (!null)
        replacement = QSharedPointer<FileManager>::create(); // never loaded: not valid
    device.setFlashFile(replacement);

    QVERIFY(device.getFlashFile().isNull());
    QCOMPARE(device.getGpFlag(), QStringLiteral("0x80000011"));
    QCOMPARE(device.getFirmwareFiles().ifwi, ifwi);
    QCOMPARE(device.getCommands(), commands);
    QCOMPARE(device.getFruConfig().value, QStringLiteral("AB12"));
}

// Expectations follow isFlashingState, so states 1, 2, 3, 5, 6 and 7 must refuse the change and
// every other state must accept it.
void TestFlashDevice::fileIsNotChangedWhileFlashing_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("changes");
    for (int state = 0; state <= 11; ++state)
        QTest::addRow("state %d", state) << state << !FlashDevice::isFlashingState(state);
}

void TestFlashDevice::fileIsNotChangedWhileFlashing()
{
    QFETCH(int, state);
    QFETCH(bool, changes);
    const auto first = loadFlashFile(QStringLiteral("first"), true, QStringLiteral("0x1"));
    const auto second = loadFlashFile(QStringLiteral("second"), false, QStringLiteral("0x2"));
    FlashDevice device(socProp(), 0);
    device.setFlashFile(first);
    device.setFlashState(state);

    device.setFlashFile(second);
    QCOMPARE(device.getFlashFile(), changes ? second : first);
    QCOMPARE(device.getGpFlag(), changes ? QStringLiteral("0x2") : QStringLiteral("0x1"));
    // The second file has no IFWI, so an empty IFWI path proves the second file's data was taken.
    QCOMPARE(device.getFirmwareFiles().ifwi.isEmpty(), changes);

    // In flashing states, detaching with a null pointer is refused just like the replacement.
    device.setFlashFile(QSharedPointer<FileManager>());
    QCOMPARE(device.getFlashFile().isNull(), changes);
}

// In IFWI_FLASHING the check only warns: the state and critical_error are untouched, and the limit
// value is quoted in the message.
void TestFlashDevice::longFirmwareDownloadOnlyWarns()
{
    StuckLimits limits(0, 0);
    LogCapture log;
    FlashDevice device(socProp(), 0);
    QSignalSpy critical(&device, &FlashDevice::critical_error);
    device.setIfwiFlashStarted();

    // With the limit at 0, one second of elapsed time is above it; the check fires only when
    // elapsed time is strictly greater than the limit.
    QTRY_VERIFY_WITH_TIMEOUT(device.getElapsedSeconds() >= 1, 30000);
    device.detectIfwiStuck();
    const QString expected =
        QStringLiteral("Port 1/4/2: Timeout flashing IFW (TIMEOUT = 0 sec), waiting for vantix process");
    QCOMPARE(log.texts(WARNING), QStringList{expected});
    QCOMPARE(device.getFlashState(), int(FlashDevice::IFWI_FLASHING));
    QCOMPARE(critical.count(), 0);

    device.detectIfwiStuck(); // repeats while the condition holds
    QCOMPARE(log.texts(WARNING), (QStringList{expected, expected}));

    IFW_FLASH_STUCK = 3600; // elapsed time not above the limit: nothing
    device.detectIfwiStuck();
    QCOMPARE(log.texts(WARNING).size(), 2);
}

// In IFWI_FLASHED the OS_NO_ENUM limit applies: below it nothing happens, and above it the state
// becomes ENUM_FAILURE with one critical_error.
void TestFlashDevice::deviceThatDoesNotEnumerateFails()
{
    StuckLimits limits;
    OS_NO_ENUM = 3600;
    FlashDevice device(socProp(), 0);
    QSignalSpy critical(&device, &FlashDevice::critical_error);
    device.setIfwiFlashStarted();
    device.setIfwiFlashFinished(false);
    QTRY_VERIFY_WITH_TIMEOUT(device.getElapsedSeconds() >= 1, 30000);
    device.detectIfwiStuck();
    QCOMPARE(critical.count(), 0);
    QCOMPARE(device.getFlashState(), int(FlashDevice::IFWI_FLASHED));

    // The same device and the same elapsed time now exceed the lowered limit, so only the limit
    // decides the outcome.
    OS_NO_ENUM = 0;
    device.detectIfwiStuck();
    QCOMPARE(device.getFlashState(), int(FlashDevice::ENUM_FAILURE));
    QCOMPARE(critical.count(), 1);
    QCOMPARE(critical.first().first().toString(),
             QStringLiteral("Device on port 1/4/2 timeout to enum adb (TIMEOUT = 0)"));

    device.detectIfwiStuck(); // state 10 is not checked again
    QCOMPARE(critical.count(), 1);
    QCOMPARE(device.getFlashState(), int(FlashDevice::ENUM_FAILURE));
}

// A device whose firmware flash failed (state 4) is never timed out, even with OS_NO_ENUM at 0.
void TestFlashDevice::failedFirmwareFlashNeverTimesOut()
{
    StuckLimits limits;
    OS_NO_ENUM = 0;
    FlashDevice failed(socProp(), 0);
    FlashDevice passed(socProp(), 1);
    QSignalSpy critical(&failed, &FlashDevice::critical_error);
    failed.setIfwiFlashStarted();
    passed.setIfwiFlashStarted();
    failed.setIfwiFlashFinished(true);
    passed.setIfwiFlashFinished(false);
    // Once the passed device times out, the failed one is as old.
    QVERIFY(QTest::qWaitFor(
        [&passed] {
            passed.detectIfwiStuck();
            return passed.getFlashState() == FlashDevice::ENUM_FAILURE;
        },
        30000));
    // By now the failed device has been in its state at least as long as the passed one took to
    // time out.
    failed.detectIfwiStuck();
    QCOMPARE(failed.getFlashState(), int(FlashDevice::IFWI_FLASH_FAILURE));
    QCOMPARE(critical.count(), 0);
}

// States 2, 3, 4 and 10 have their own tests above. State 7 counts elapsed time but is still not
// checked.
void TestFlashDevice::otherStatesAreNotChecked()
{
    StuckLimits limits(0, 0);
    LogCapture log;
    FlashDevice device(socProp(), 0);
    QSignalSpy critical(&device, &FlashDevice::critical_error);
    QVERIFY(startedOverASecondAgo(device));
    for (int state : {0, 1, 6, 7, 8, 9, 11}) {
        device.setFlashState(state);
        // Cleared after setFlashState so that only warnings from detectIfwiStuck are counted.
        log.clear();
        device.detectIfwiStuck();
        QCOMPARE(device.getFlashState(), state);
        QCOMPARE(critical.count(), 0);
        QVERIFY(log.texts(WARNING).isEmpty());
    }
}

// checkPendingLogs is expected to return 0, and startPendingLogsCheck to return null, for a
// provisioning OS, a charger OS, or a main OS with no serial.
void TestFlashDevice::pendingLogsNotApplicable_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("status");
    QTest::newRow("provisioning OS") << "RHB7N18" << int(FlashDevice::POS_STATUS);
    QTest::newRow("charger OS") << "RHB7N18" << int(FlashDevice::COS_STATUS);
    QTest::newRow("main OS without serial") << "" << int(FlashDevice::MOS_STATUS);
}

void TestFlashDevice::pendingLogsNotApplicable()
{
    QFETCH(QString, serial);
    QFETCH(int, status);
    // Any adb run would fail loudly: the path names nothing.
    Utils::setAdbPath(m_dir.filePath(QStringLiteral("no-adb-here")));
    FlashDevice device(socProp(), 0);
    device.setOsSerial(serial);
    device.setStatus(status);
    QCOMPARE(device.checkPendingLogs(), 0);
    QVERIFY(device.startPendingLogsCheck() == nullptr);
}

// A device prefixes "Port <port text>: " to the message, and a null device adds no prefix. The
// "%1" in the text is kept literally, not treated as an argument placeholder. Each call emits
// resetTextEditFont once.
void TestFlashDevice::deviceLogLinesCarryThePort()
{
    MessageHandler* hub = MessageHandler::instance();
    LogCapture log;
    QSignalSpy font(hub, &MessageHandler::resetTextEditFont);
    const FlashDevicePtr device = FlashDevicePtr::create(socProp(), 0);

    hub->logMessage(INFO, device, QStringLiteral("rebooting"));
    hub->logMessage(INFO, FlashDevicePtr(), QStringLiteral("rebooting"));
    hub->logMessage(INFO, device, QStringLiteral("100%1 done"));

    QCOMPARE(log.texts(INFO),
             (QStringList{"Port 1/4/2: rebooting", "rebooting", "Port 1/4/2: 100%1 done"}));
    QCOMPARE(font.count(), 3);
}

// The fake adb prints each argument it receives in brackets, so its output shows exactly how the
// arguments were split.
void TestFlashDevice::runAdbOnDevicePassesTheSerialAsOneArgument()
{
    const QString fake = m_dir.filePath(QStringLiteral("adb"));
    writeTestScript(fake, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
    QVERIFY(Utils::setAdbPath(fake));

    const FlashDevicePtr device = FlashDevicePtr::create(socProp(), 0);
    device->setOsSerial(QStringLiteral("-RHB 7N18"));
    bool ok = false;
    const QString out = Utils::runAdbOnDevice(device, QStringLiteral("shell getprop ro.bootmode"), 10000, true,
                                              false, &ok);
    QVERIFY(ok);
    // "-s" comes first, then the serial as one argument despite the space and the leading dash,
    // and then the command split on spaces.
    QCOMPARE(out, QStringLiteral("[-s]\n[-RHB 7N18]\n[shell]\n[getprop]\n[ro.bootmode]\n"));
}

// socProp sets only the SOC serial, so noSerial has an empty OS serial. Like a null device, it
// must return a null string, set ok to false, and never run the script, which the absent marker
// file proves.
void TestFlashDevice::runAdbOnDeviceWithoutSerialRunsNothing()
{
    const QString marker = m_dir.filePath(QStringLiteral("adb-ran"));
    const QString fake = m_dir.filePath(QStringLiteral("adb-marker"));
    writeTestScript(fake, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    QVERIFY(Utils::setAdbPath(fake));

    bool ok = true;
    QVERIFY(Utils::runAdbOnDevice(FlashDevicePtr(), QStringLiteral("reboot"), 1000, true, false, &ok).isNull());
    QVERIFY(!ok);
    const FlashDevicePtr noSerial = FlashDevicePtr::create(socProp(), 0);
    ok = true;
    QVERIFY(Utils::runAdbOnDevice(noSerial, QStringLiteral("reboot"), 1000, true, false, &ok).isNull());
    QVERIFY(!ok);
    QVERIFY(!QFile::exists(marker));
}

// Runs under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestFlashDevice)
#include "tst_flashdevice.moc"
