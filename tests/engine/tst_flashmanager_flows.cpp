// Whole flashes through the FlashManager on simulated devices: each flash
// type from the device status it needs or has to leave, failures of each
// kind, stops, a device pulled out mid-flash, the virtual device and
// on-demand mode.

#include "FlashManagerLab.h"
#include "QOSFlashThread.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace FlashManagerTest;

namespace {

// The bound for a whole flash, twice the 30000 ms used for single steps.
constexpr int FLOW_TIMEOUT_MS = 60000;

// Default OS commands for file(): flash the system image, then reboot.
const QStringList osCommands = {QStringLiteral("fastboot flash system $system_file"),
                                QStringLiteral("fastboot reboot")};

// Reboot timing of a phone: with 0 it is back in its new mode before the
// next scan pass, which therefore never sees it absent. socWindowMs: how long
// a plain reboot keeps it in SoC download mode for a download that starts
// only afterwards (0: only a download already waiting catches it).
QJsonObject rebootingIn(int rebootMs, int socWindowMs = 0)
{
    // firmwareMs stays at 200 here. Only the reboot time and the SoC window vary.
    return {{"timing", QJsonObject{{"rebootMs", rebootMs}, {"firmwareMs", 200}, {"socWindowMs", socWindowMs}}}};
}

// Base description of a simulated phone. socSerial is "SOC" plus the serial, for example BOARD2
// becomes SOCBOARD2, and it sits on bus 1 at the given single port. Each key in extra replaces the
// base key whole. An extra "timing" object with only rebootMs and cmdMs therefore drops the base
// firmwareMs.
QJsonObject phone(const QString& serial, int port, const QJsonObject& extra = {})
{
    QJsonObject fields{{"serial", serial},
                       {"socSerial", "SOC" + serial},
                       {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
                       {"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 200}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    return fields;
}

} // namespace

class TestFlashManagerFlows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firmwareAndOsFromMos_data();
    void firmwareAndOsFromMos();
    void blankphoneOnASocDevice_data();
    void blankphoneOnASocDevice();
    void fastbootFromMos_data();
    void fastbootFromMos();
    void fastbootDnx_data();
    void fastbootDnx();
    void otaAndAdbOnMos_data();
    void otaAndAdbOnMos();
    void firmwareFailure();
    void osFailure();
    void firmwareSuccessWithoutCommands();
    void cleanEmmcEndsAfterTheFirmware();
    void deviceThatNeverComesBack();
    void stopInToolMode();
    void stopRefusedInLibraryMode();
    void stopDuringTheOsFlash();
    void deviceUnpluggedMidFlash();
    void virtualDevice();
    void virtualDeviceWhoseBoardTheScanNeverSaw_data();
    void virtualDeviceWhoseBoardTheScanNeverSaw();
    void virtualDeviceTakesOnlyTheArmedSerial();
    void virtualDeviceWhoseBoardNeverComesBack();
    void virtualDeviceWithADownloadShorterThanAScanPeriod();
    void replacedVirtualDeviceLeavesTheNewOneArmed();
    void onDemandSocStartsTheFirmwareFlash();
    void onDemandDnxStartsTheOsFlash();

private:
    // Each call writes into a fresh subfolder ff1, ff2 and so on under dir, so flash files of one
    // test never overwrite one another.
    QSharedPointer<FileManager> file(int type, const QStringList& commands = osCommands);
    // Swaps the rig for one whose device reports come only from rig->report and rig->scripted,
    // never from a real scan pass.
    void useScriptedScan();
    // Arms the virtual device and puts board7 in the world in SoC mode;
    // returns the armed device.
    FlashDevicePtr armForBoard7(const QString& osSerial = QString(), const QJsonObject& extra = {});
    void expectBoard7Flashed(const FlashDevicePtr& pending);
    // Adds a simulated device and waits until the manager reports it under its serial, or under
    // its SoC serial when it starts in soc mode.
    FlashDevicePtr attach(const QString& serial, const QString& mode, int port, const QJsonObject& extra = {});
    // Waits for exactly one success result and for the manager to be idle, then checks again that
    // no second result followed.
    void expectSuccess(const FlashDevicePtr& device);

    std::unique_ptr<QTemporaryDir> dir;
    // Built per test by openLab together with dir, and torn down by closeLab.
    std::unique_ptr<FlashManagerLab> rig;
    // Not reset between tests. Because dir is new for each test, the folder names only need to be
    // unique within it.
    int files = 0;
};

void TestFlashManagerFlows::initTestCase()
{
    MessageHandler::instance()->setLevel(TRACE);
}

void TestFlashManagerFlows::init()
{
    openLab(dir, rig);
}

void TestFlashManagerFlows::cleanup()
{
    // The global mode flags are cleared after the lab is closed, so one test's tool mode,
    // eMMC-only mode or GP flag override cannot leak into the next.
    closeLab(dir, rig);
    ifwiToolMode.store(false);
    cleanEmmcOnly.store(false);
    OVERRIDE_GP_FLAG.store(false);
}

QSharedPointer<FileManager> TestFlashManagerFlows::file(int type, const QStringList& commands)
{
    // The counter is incremented first, so the first file of a test lands in ff1.
    return flashFile(dir->path() + QStringLiteral("/ff%1").arg(++files), type, commands);
}

void TestFlashManagerFlows::useScriptedScan()
{
    // The old rig is destroyed before the new one is built, so the two never exist together.
    rig.reset();
    rig = std::make_unique<FlashManagerLab>(FlashManagerLab::ScriptedScan);
}

FlashDevicePtr TestFlashManagerFlows::armForBoard7(const QString& osSerial, const QJsonObject& extra)
{
    // Arming creates the waiting virtual device. osSerial restricts which board may continue it,
    // as virtualDeviceTakesOnlyTheArmedSerial shows.
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone), osSerial);
    const FlashDevicePtr pending = rig->manager->virtualDevice();
    // The board joins the world only when arming produced a device. A null return leaves the world
    // empty, and the caller's QVERIFY fails.
    if (pending)
        rig->lab.addDevice(QStringLiteral("board7"), QStringLiteral("soc"), phone(QStringLiteral("BOARD7"), 3, extra));
    return pending;
}

void TestFlashManagerFlows::expectBoard7Flashed(const FlashDevicePtr& pending)
{
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count(QStringLiteral("virtual_finished")), 1, FLOW_TIMEOUT_MS);
    // One success result for the armed device, after which it holds the board's port 3 and is the
    // manager's device there.
    QCOMPARE(rig->finished(pending), QStringList{"finished " + pending->getPortText() + " 0 Flash success"});
    QCOMPARE(pending->getPortNumber(), usbPort(3));
    QCOMPARE(rig->manager->getDevice(usbPort(3)), pending);
    QCOMPARE(pending->getSocSerial(), QStringLiteral("SOCBOARD7"));
    QVERIFY(!rig->manager->virtualDevice());
    // Exactly one download call and one system flash addressed to BOARD7's OS serial. No soc_ready
    // event shows the board was never handed out as a separate SoC device.
    QCOMPARE(rig->lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
    QCOMPARE(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("-s BOARD7 flash system")).size(), 1);
    QCOMPARE(rig->events->count(QStringLiteral("soc_ready")), 0);
}

FlashDevicePtr TestFlashManagerFlows::attach(const QString& serial, const QString& mode, int port, const QJsonObject& extra)
{
    // The lab names a device by its lowercase serial (PHONE1 becomes phone1), which is the name
    // the fault calls use. A device in soc mode is awaited under "SOC" plus the serial, the
    // socSerial that phone() gives it.
    rig->lab.addDevice(serial.toLower(), mode, phone(serial, port, extra));
    return rig->waitForDevice(mode == QLatin1String("soc") ? "SOC" + serial : serial);
}

void TestFlashManagerFlows::expectSuccess(const FlashDevicePtr& device)
{
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(device).size(), 1, FLOW_TIMEOUT_MS);
    QCOMPARE(rig->finished(device).first(), "finished " + device->getPortText() + " 0 Flash success");
    // The manager must go idle before the final count, so a late second result would still be
    // seen.
    QTRY_VERIFY_WITH_TIMEOUT(!rig->manager->isFlashInProgress(), 30000);
    QCOMPARE(rig->finished(device).size(), 1);
}

void TestFlashManagerFlows::firmwareAndOsFromMos_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("toolMode");
    QTest::addColumn<bool>("gpOverride");
    QTest::addColumn<int>("rebootMs");
    QTest::addColumn<int>("socWindowMs");
    // Columns: flash type, flash tool instead of library, GP flag override, and the phone's reboot
    // timing.
    QTest::newRow("blankphone, library") << int(FlashFileType::blankphone) << false << false << 200 << 0;
    QTest::newRow("system, library, GP flag override") << int(FlashFileType::system) << false << true << 200 << 0;
    QTest::newRow("blankphone, flash tool") << int(FlashFileType::blankphone) << true << false << 200 << 0;
    // The download starts waiting only after the reboot was sent (its worker
    // first reports its start to the manager), as on a line, where a phone
    // takes far longer to reach its download mode. A phone back at once must
    // therefore stay in download mode for a while, as a real one does: with
    // no window its reboot would end before any download could wait for it.
    QTest::newRow("blankphone, back within one scan period")
        << int(FlashFileType::blankphone) << false << false << 0 << FLOW_TIMEOUT_MS;
}

void TestFlashManagerFlows::firmwareAndOsFromMos()
{
    QFETCH(int, type);
    QFETCH(bool, toolMode);
    QFETCH(bool, gpOverride);
    QFETCH(int, rebootMs);
    QFETCH(int, socWindowMs);
    // Both globals are read during the flash and cleared again in cleanup.
    ifwiToolMode.store(toolMode);
    OVERRIDE_GP_FLAG.store(gpOverride);
    // GP_FLAG is set in every row, but it must reach the tool only when OVERRIDE_GP_FLAG is on.
    GP_FLAG.store(QStringLiteral("0x12345678"));

    const FlashDevicePtr device =
        attach(QStringLiteral("PHONE1"), QStringLiteral("android"), 2, rebootingIn(rebootMs, socWindowMs));
    QVERIFY(device);
    // The flash starts from android mode, so the test waits until the manager has seen MOS status.
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::MOS_STATUS), 30000);
    device->setFlashFile(file(type));
    rig->manager->do_start_flash(device);
    expectSuccess(device);

    // The phone is first sent from android into its download mode with a plain adb reboot.
    QVERIFY(rig->commandsOf(QStringLiteral("adb")).contains(QStringLiteral("-s PHONE1 reboot")));
    const QString firmwareTool = toolMode ? QStringLiteral("vantixFlashTool") : QStringLiteral("vantixdldrapi");
    QCOMPARE(rig->lab.calls(firmwareTool).size(), 1);
    // The sixth argument of the first firmware tool call. value() yields an empty string when the
    // argument is missing, so the compare fails instead of crashing.
    const QString gpFlag = rig->lab.argvs(firmwareTool).value(0).value(5);
    QCOMPARE(gpFlag, gpOverride ? QStringLiteral("0x12345678") : QStringLiteral("0x80000045"));
    // The override warning appears exactly when the override is on.
    QCOMPARE(rig->logs.count(WARNING, QStringLiteral("Override GP Flag to 0x12345678 enabled")) > 0, gpOverride);
    const QStringList fastboot = rig->commandsOf(QStringLiteral("fastboot"));
    QVERIFY2(fastboot.filter(QStringLiteral("-s PHONE1 flash system")).size() == 1, qPrintable(fastboot.join('\n')));
    const QString tag = device->getPortText();
    const QStringList order = rig->events->all();
    // The started event comes before the first of the four progress steps.
    QVERIFY(order.indexOf("started " + tag) < order.indexOf("progress " + tag + " 1/4 " + FlashDevice::flashStateText(2)));
    QCOMPARE(rig->events->count("progress " + tag + " 2/4 Flashing OS"), 1);
    QCOMPARE(device->getDeviceIndex(), 0);
}

void TestFlashManagerFlows::blankphoneOnASocDevice_data()
{
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<bool>("toolMode");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("downloadSerial");
    // Columns: the board's SoC serial, tool mode, the name the scan reports, and the first
    // argument the download receives.
    QTest::newRow("its own serial") << "SOCBOARD1" << false << "SOCBOARD1" << "SOCBOARD1";
    // A serial outside the accepted characters never reaches a tool: the scan
    // reports the board as "?" and the download takes the single board there.
    QTest::newRow("unusable serial") << "SOC&BOARD1;reboot" << false << "?" << "-1";
    // A blank is also outside the accepted characters, so this row checks the flash tool path in
    // the same way.
    QTest::newRow("unusable serial, flash tool") << "SOC BOARD1" << true << "?" << "-1";
}

void TestFlashManagerFlows::blankphoneOnASocDevice()
{
    QFETCH(QString, socSerial);
    QFETCH(bool, toolMode);
    QFETCH(QString, reported);
    QFETCH(QString, downloadSerial);
    ifwiToolMode.store(toolMode);
    rig->lab.addDevice(QStringLiteral("board1"), QStringLiteral("soc"),
                       phone(QStringLiteral("BOARD1"), 3, {{"socSerial", socSerial}}));
    // Awaited under the reported name, so "?" for the unusable rows.
    const FlashDevicePtr device = rig->waitForDevice(reported);
    QVERIFY(device);
    QCOMPARE(device->getType(), int(FlashDevice::SOC));
    device->setFlashFile(file(FlashFileType::blankphone));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    // The board is already in SoC mode, so no adb reboot is sent.
    QVERIFY(rig->commandsOf(QStringLiteral("adb")).filter(QStringLiteral("reboot")).isEmpty());
    const QString firmwareTool = toolMode ? QStringLiteral("vantixFlashTool") : QStringLiteral("vantixdldrapi");
    QCOMPARE(rig->lab.calls(firmwareTool).size(), 1);
    QCOMPARE(rig->lab.argvs(firmwareTool).value(0).value(0), downloadSerial);
    // The success log names the reported serial, for example "?" rather than the raw one.
    QCOMPARE(rig->logs.count(INFO, "IFW flash success - SN : " + reported), 1);
    QCOMPARE(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("-s BOARD1 flash system")).size(), 1);
    // Each argv is joined with newlines so that contains searches every argument of one call. When
    // the serial was unusable, no call may carry it.
    for (const QStringList& argv : rig->lab.argvs(QString())) {
        const QString call = argv.join(QLatin1Char('\n'));
        QVERIFY2(reported == socSerial || !call.contains(socSerial), qPrintable(call));
    }
}

void TestFlashManagerFlows::fastbootFromMos_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<int>("rebootMs");
    // Columns: starting mode, the reboot command expected from adb (empty for none), and the
    // reboot time.
    QTest::newRow("from MOS") << "android" << "adb -s PHONE2 reboot bootloader" << 200;
    QTest::newRow("from MOS, back within one scan period") << "android" << "adb -s PHONE2 reboot bootloader" << 0;
    QTest::newRow("already in POS") << "fastboot" << "" << 200;
}

void TestFlashManagerFlows::fastbootFromMos()
{
    QFETCH(QString, mode);
    QFETCH(QString, reboot);
    QFETCH(int, rebootMs);

    const FlashDevicePtr device = attach(QStringLiteral("PHONE2"), mode, 2, rebootingIn(rebootMs));
    QVERIFY(device);
    // Any known status is enough here, since the starting mode differs between rows.
    QTRY_VERIFY_WITH_TIMEOUT(device->getStatus() != FlashDevice::UNKNOWN_STATUS, 30000);
    device->setFlashFile(file(FlashFileType::fastboot));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    const QStringList adb = rig->commandsOf(QStringLiteral("adb"));
    if (reboot.isEmpty())
        QVERIFY(adb.filter(QStringLiteral("reboot")).isEmpty());
    else
        QVERIFY2(adb.contains(reboot.mid(4)), qPrintable(adb.join('\n')));
    // A fastboot flash never calls the download library.
    QCOMPARE(rig->lab.calls(QStringLiteral("vantixdldrapi")).size(), 0);
}

void TestFlashManagerFlows::fastbootDnx_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<int>("rebootMs");
    // From MOS the device is sent to DNX with adb reboot dnx, and from POS with fastboot oem
    // reboot dnx.
    QTest::newRow("from MOS") << "android" << "adb" << "-s PHONE3 reboot dnx" << 200;
    QTest::newRow("from POS") << "fastboot" << "fastboot" << "-s PHONE3 oem reboot dnx" << 200;
    QTest::newRow("from POS, back within one scan period") << "fastboot" << "fastboot" << "-s PHONE3 oem reboot dnx" << 0;
}

void TestFlashManagerFlows::fastbootDnx()
{
    QFETCH(QString, mode);
    QFETCH(QString, tool);
    QFETCH(QString, reboot);
    QFETCH(int, rebootMs);

    const FlashDevicePtr device = attach(QStringLiteral("PHONE3"), mode, 4, rebootingIn(rebootMs));
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(device->getStatus() != FlashDevice::UNKNOWN_STATUS, 30000);
    // A single command with no closing reboot, so the device is still in DNX status when the flash
    // ends.
    device->setFlashFile(file(FlashFileType::fastboot_dnx, {QStringLiteral("fastboot flash system $system_file")}));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    QVERIFY2(rig->commandsOf(tool).contains(reboot), qPrintable(rig->commandsOf(tool).join('\n')));
    QCOMPARE(device->getStatus(), int(FlashDevice::DNX_STATUS));
}

void TestFlashManagerFlows::otaAndAdbOnMos_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("ota") << int(FlashFileType::ota);
    QTest::newRow("adb") << int(FlashFileType::adb);
}

void TestFlashManagerFlows::otaAndAdbOnMos()
{
    QFETCH(int, type);
    const FlashDevicePtr device = attach(QStringLiteral("PHONE4"), QStringLiteral("android"), 5);
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::MOS_STATUS), 30000);
    // One adb shell command as the whole OTA or adb flash, run while the phone stays in android
    // mode.
    device->setFlashFile(file(type, {QStringLiteral("adb shell getprop ro.serialno")}));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    QVERIFY(rig->commandsOf(QStringLiteral("adb")).contains(QStringLiteral("-s PHONE4 shell getprop ro.serialno")));
    QVERIFY(rig->commandsOf(QStringLiteral("adb")).filter(QStringLiteral("reboot")).isEmpty());
}

void TestFlashManagerFlows::firmwareFailure()
{
    const FlashDevicePtr device = attach(QStringLiteral("BOARD2"), QStringLiteral("soc"), 3);
    QVERIFY(device);
    // A fault rule on the lab's board2 that makes matching tool calls fail.
    rig->lab.fault(QStringLiteral("board2"), R"({"on": "vantixFlashTool*", "do": "fail"})");
    device->setFlashFile(file(FlashFileType::blankphone));
    rig->manager->do_start_flash(device);
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(device).size(), 1, FLOW_TIMEOUT_MS);
    // Result code 1 with "IFWI failed", and the device is left in IFWI_FLASH_FAILURE.
    QCOMPARE(rig->finished(device).first(), "finished " + device->getPortText() + " 1 IFWI failed");
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASH_FAILURE));
    QCOMPARE(rig->logs.count(ERROR, QStringLiteral("IFW flash failed - SN : SOCBOARD2")), 1);
    // After settling there is still one result, so the failure is reported only once.
    QVERIFY(rig->settle());
    QCOMPARE(rig->finished(device).size(), 1);
}

void TestFlashManagerFlows::osFailure()
{
    const FlashDevicePtr device = attach(QStringLiteral("PHONE5"), QStringLiteral("fastboot"), 2);
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::POS_STATUS), 30000);
    // The fault makes only the system flash command fail, after the device is already in POS.
    rig->lab.fault(QStringLiteral("phone5"), R"({"on": "fastboot flash system", "do": "fail"})");
    device->setFlashFile(file(FlashFileType::fastboot));
    rig->manager->do_start_flash(device);
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(device).size(), 1, FLOW_TIMEOUT_MS);
    // Code 2 is fixed, but the message text after it is not checked.
    QVERIFY2(rig->finished(device).first().startsWith("finished " + device->getPortText() + " 2 "),
             qPrintable(rig->finished(device).first()));
    QCOMPARE(device->getFlashState(), int(FlashDevice::OS_FLASH_FAILURE));
    QCOMPARE(rig->logs.count(ERROR, QStringLiteral("Flash failure")), 1);
}

void TestFlashManagerFlows::firmwareSuccessWithoutCommands()
{
    const FlashDevicePtr device = attach(QStringLiteral("BOARD3"), QStringLiteral("soc"), 3);
    QVERIFY(device);
    // An empty command list makes the firmware download the only step, reported as "1/1", and the
    // flash ends once the board is flashed.
    device->setFlashFile(file(FlashFileType::blankphone, {}));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    QCOMPARE(device->getFlashState(), int(FlashDevice::BOARD_FLASHED));
    QCOMPARE(rig->events->count("progress " + device->getPortText() + " 1/1 "), 1);
}

void TestFlashManagerFlows::cleanEmmcEndsAfterTheFirmware()
{
    // With cleanEmmcOnly set, a blankphone flash stops after the firmware download and never
    // starts an OS flash.
    cleanEmmcOnly.store(true);
    const FlashDevicePtr device = attach(QStringLiteral("BOARD4"), QStringLiteral("soc"), 3);
    QVERIFY(device);
    device->setFlashFile(file(FlashFileType::blankphone));
    rig->manager->do_start_flash(device);
    expectSuccess(device);
    QCOMPARE(device->getFlashState(), int(FlashDevice::BOARD_FLASHED));
    // The board is lost as SoC and comes back in fastboot as an idle device:
    // no second result, no OS flash. It is a new device object when the scan
    // saw it leave after the download's result, the same one when it saw that
    // before (a SoC loss during the download is ignored).
    const FlashDevicePtr back = rig->waitForDevice(QStringLiteral("BOARD4"));
    QVERIFY(back);
    QCOMPARE(back->getStatus(), int(FlashDevice::POS_STATUS));
    QVERIFY(rig->settle());
    // The board that came back stays idle in NEW_DEVICE_DETECTED even after settling.
    QCOMPARE(back->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    QCOMPARE(rig->finished(device).size(), 1);
    QVERIFY(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("flash system")).isEmpty());
}

void TestFlashManagerFlows::deviceThatNeverComesBack()
{
    const FlashDevicePtr device = attach(QStringLiteral("PHONE6"), QStringLiteral("android"), 2);
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::MOS_STATUS), 30000);
    // The phone vanishes on adb reboot bootloader and never comes back in fastboot.
    rig->lab.fault(QStringLiteral("phone6"), R"({"on": "adb reboot bootloader", "do": "disappear-on-reboot"})");
    device->setFlashFile(file(FlashFileType::fastboot));
    rig->manager->do_start_flash(device);
    // While the device is disconnected, its flash state stays at IFWI_FLASHED and no result is
    // reported yet.
    QTRY_COMPARE_WITH_TIMEOUT(device->getType(), int(FlashDevice::Disconnected), 30000);
    QCOMPARE(device->getFlashState(), int(FlashDevice::IFWI_FLASHED));

    // The device's own check finds it overdue at the next stuck tick.
    OS_NO_ENUM.store(0);
    QTRY_VERIFY_WITH_TIMEOUT(device->getElapsedSeconds() > 0, 30000);
    // Emitted by hand so the stuck check runs at once.
    emit rig->manager->detect_ifwi_stuck();
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(device).size(), 1, 30000);
    // Code 4, "ADB ENUM failed". The device is then removed from the table, with one remove event.
    QCOMPARE(rig->finished(device).first(), "finished " + device->getPortText() + " 4 ADB ENUM failed");
    QCOMPARE(rig->events->count("remove " + device->getPortText()), 1);
    QVERIFY(!rig->manager->getDevice(device->getPortNumber()));
}

void TestFlashManagerFlows::stopInToolMode()
{
    ifwiToolMode.store(true);
    // firmwareMs of 60000 keeps the download running while the stop is sent. The timing object
    // replaces the base one whole.
    const FlashDevicePtr device =
        attach(QStringLiteral("BOARD5"), QStringLiteral("soc"), 3,
               {{"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 60000}}}});
    QVERIFY(device);
    device->setFlashFile(file(FlashFileType::blankphone));
    rig->manager->do_start_flash(device);
    // Waits until one flash tool call for SOCBOARD5 is actually running, so the stop hits a live
    // tool.
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("vantixFlashTool"), QStringLiteral("SOCBOARD5")), 1, 30000);
    QCOMPARE(rig->events->count("progress " + device->getPortText() + " 1/"), 1);

    // In tool mode the stop is accepted, and its "Flash stopped" result is already recorded when
    // do_stop_flash returns.
    QVERIFY(rig->manager->do_stop_flash(device));
    QCOMPARE(rig->finished(device), QStringList{"finished " + device->getPortText() + " 0 Flash stopped"});
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    // The worker's own report of the stop ends nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(rig->logs.count(INFO, QStringLiteral("IFW flash stopped - SN : SOCBOARD5")), 1, 30000);
    // The flash tool has ended (the scan's own short calls go on meanwhile).
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("vantixFlashTool"), QString()), 0, 30000);
    QVERIFY(rig->settle());
    QCOMPARE(rig->finished(device).size(), 1);
    QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
}

void TestFlashManagerFlows::stopRefusedInLibraryMode()
{
    // firmwareMs of 1500 is long enough for the refused stop to land during the download.
    const FlashDevicePtr device =
        attach(QStringLiteral("BOARD6"), QStringLiteral("soc"), 3,
               {{"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 1500}}}});
    QVERIFY(device);
    device->setFlashFile(file(FlashFileType::blankphone, {}));
    rig->manager->do_start_flash(device);
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count("progress " + device->getPortText() + " 1/"), 1, 30000);
    // In library mode the stop is refused with a warning, no result is reported, and the download
    // later finishes with success.
    QVERIFY(!rig->manager->do_stop_flash(device));
    QCOMPARE(rig->logs.count(WARNING, QStringLiteral("IFWI flash cannot be stopped by user")), 1);
    QVERIFY(rig->finished(device).isEmpty());
    expectSuccess(device);
}

void TestFlashManagerFlows::stopDuringTheOsFlash()
{
    const FlashDevicePtr device = attach(QStringLiteral("PHONE7"), QStringLiteral("fastboot"), 2);
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::POS_STATUS), 30000);
    // The delay keeps the system flash command running for 60 s, so the stop lands during the OS
    // flash.
    rig->lab.fault(QStringLiteral("phone7"), R"({"on": "fastboot flash system", "do": "delay", "ms": 60000})");
    device->setFlashFile(file(FlashFileType::fastboot));
    rig->manager->do_start_flash(device);
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("fastboot"), QStringLiteral("flash")), 1, 30000);
    // The stop is accepted, the stopped result is recorded at once, and "OS Flash stopped" is
    // logged once.
    QVERIFY(rig->manager->do_stop_flash(device));
    QCOMPARE(rig->finished(device), QStringList{"finished " + device->getPortText() + " 0 Flash stopped"});
    QCOMPARE(rig->logs.count(INFO, QStringLiteral("OS Flash stopped")), 1);
    // The flash command has ended (the scan's own short calls go on meanwhile).
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("fastboot"), QStringLiteral("flash")), 0, 30000);
    // The stopped worker has ended and reports nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!device->getOsFlashWorker(), 30000);
    QVERIFY(rig->settle());
    QCOMPARE(rig->finished(device).size(), 1);
    // A progress report the worker queued just before the stop arrives late:
    // the stopped result stays the last word.
    {
        // The state the stop left behind, restored after the worker object below is built.
        const auto stopped = FlashDevice::FlashState(device->getFlashState());
        // Built on the manager and the device only so that it can emit a progress signal. It is
        // never started.
        QOSFlashThread late(rig->manager.get(), device);
        device->setFlashState(stopped); // as the stop left it, before the late report
        // A progress report arriving after the stopped result.
        emit late.os_flash_progress(device, 3, 5, QStringLiteral("fastboot flash system"));
        QVERIFY(rig->settle());
    }
    const QStringList events = rig->events->all();
    // Scans back from the newest event to the last "finished " one. end stays -1 when there is
    // none.
    qsizetype end = events.size() - 1;
    while (end >= 0 && !events.at(end).startsWith(QStringLiteral("finished ")))
        --end;
    QVERIFY(end >= 0);
    // No progress event may follow the last result.
    QVERIFY2(events.mid(end).filter(QRegularExpression(QStringLiteral("^progress "))).isEmpty(),
             qPrintable(events.mid(end).join(QLatin1Char('\n'))));
}

void TestFlashManagerFlows::deviceUnpluggedMidFlash()
{
    const FlashDevicePtr device =
        attach(QStringLiteral("PHONE8"), QStringLiteral("fastboot"), 2,
               {{"timing", QJsonObject{{"rebootMs", 200}, {"cmdMs", 1500}}}});
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getStatus(), int(FlashDevice::POS_STATUS), 30000);
    device->setFlashFile(file(FlashFileType::fastboot));
    rig->manager->do_start_flash(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->getFlashState(), int(FlashDevice::OS_FLASHING), 30000);
    rig->lab.removeDevice(QStringLiteral("phone8"));
    QTRY_COMPARE_WITH_TIMEOUT(device->getType(), int(FlashDevice::Disconnected), 30000);
    // The disconnected device stays in the table until its result is given. Only then does a
    // remove event take it out.
    QCOMPARE(rig->manager->getDevice(device->getPortNumber()), device);
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(device).size(), 1, FLOW_TIMEOUT_MS);
    // An unplug during the OS flash ends with result code 2.
    QVERIFY(rig->finished(device).first().startsWith("finished " + device->getPortText() + " 2 "));
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count("remove " + device->getPortText()), 1, 30000);
    QVERIFY(!rig->manager->getDevice(device->getPortNumber()));
}

void TestFlashManagerFlows::virtualDevice()
{
    // The scan reports the board in its SoC mode before the download can
    // take it: that report binds the waiting device.
    useScriptedScan();
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone));
    const FlashDevicePtr pending = rig->manager->virtualDevice();
    // The armed device is already in IFWI_FLASHING and counts as a flash in progress, but not as a
    // connected device until a report binds it.
    QVERIFY(pending);
    QCOMPARE(pending->getFlashState(), int(FlashDevice::IFWI_FLASHING));
    QVERIFY(rig->manager->isFlashInProgress());
    QCOMPARE(rig->manager->connectedDeviceCount(), 0);

    // The first list carries SoC-mode boards and the second the other devices, as these calls use
    // them. Port 3 with SOCBOARD7 binds the pending device.
    rig->report({prop(3, QStringLiteral("SOCBOARD7"), FlashDevice::SOC_STATUS)}, {});
    QCOMPARE(rig->manager->connectedDeviceCount(), 1);
    QCOMPARE(rig->manager->devices().first(), pending);
    QCOMPARE(pending->getSocSerial(), QStringLiteral("SOCBOARD7"));
    QCOMPARE(rig->events->count("add " + pending->getPortText()), 1);
    QCOMPARE(rig->events->count(QStringLiteral("soc_ready")), 0);

    // The board joins the world only after binding, so the download finds it in SoC mode.
    rig->lab.addDevice(QStringLiteral("board7"), QStringLiteral("soc"), phone(QStringLiteral("BOARD7"), 3));
    QVERIFY(rig->waitForState(pending, {FlashDevice::IFWI_FLASHED}, FLOW_TIMEOUT_MS));
    QVERIFY(rig->lab.waitForMode(QStringLiteral("board7"), QStringLiteral("fastboot"), FLOW_TIMEOUT_MS));
    // The board reported back in POS lets the bound device go on to its OS flash.
    rig->report({}, {prop(3, QStringLiteral("BOARD7"), FlashDevice::POS_STATUS)});
    expectBoard7Flashed(pending);
    // Still one add event, so the same device object carried the flash to the end.
    QCOMPARE(rig->events->count("add " + pending->getPortText()), 1);

    // Armed again: a second arm stops and replaces the first.
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone));
    const FlashDevicePtr first = rig->manager->virtualDevice();
    // Tool mode for the second arm, so its download can be stopped by do_stop_flash below.
    ifwiToolMode.store(true);
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone));
    QVERIFY(rig->manager->virtualDevice() != first);
    // The replaced device is left idle in NEW_DEVICE_DETECTED.
    QCOMPARE(first->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    // Without a device argument, the stop ends the armed virtual flash and clears it.
    QVERIFY(rig->manager->do_stop_flash());
    QVERIFY(!rig->manager->virtualDevice());
    QVERIFY(!rig->manager->isFlashInProgress());
}

void TestFlashManagerFlows::virtualDeviceWhoseBoardTheScanNeverSaw_data()
{
    QTest::addColumn<bool>("backBeforeTheResult");
    QTest::newRow("back after the download's result") << false;
    QTest::newRow("back before the download's result") << true;
}

void TestFlashManagerFlows::virtualDeviceWhoseBoardTheScanNeverSaw()
{
    QFETCH(bool, backBeforeTheResult);
    useScriptedScan();
    const FlashDevicePtr pending = armForBoard7();
    QVERIFY(pending);
    const FlashDevice::DeviceProp back = prop(3, QStringLiteral("BOARD7"), FlashDevice::POS_STATUS);
    if (backBeforeTheResult) {
        // The download has begun; until its result is handled, this thread
        // serves no event, so the board's report is handled first.
        QTRY_COMPARE_WITH_TIMEOUT(rig->events->count("progress " + pending->getPortText() + " 1/"), 1, FLOW_TIMEOUT_MS);
        // Polls the lab, blocking this thread, until the board has reached fastboot. No queued
        // event is handled while it waits.
        QDeadlineTimer deadline(FLOW_TIMEOUT_MS);
        while (rig->lab.mode(QStringLiteral("board7")) != QLatin1String("fastboot") && !deadline.hasExpired())
            QThread::msleep(20);
        QCOMPARE(pending->getFlashState(), int(FlashDevice::IFWI_FLASHING));
        // The board's return is handled directly while the pending device is still flashing. It is
        // announced once as a separate android device.
        rig->manager->do_new_android_device(back);
        QCOMPARE(rig->events->count(QStringLiteral("android_ready")), 1);
        // Later scripted scans keep reporting the board in POS.
        rig->scripted->setDevices({}, {back});
    } else {
        QVERIFY(rig->waitForState(pending, {FlashDevice::IFWI_FLASHED}, FLOW_TIMEOUT_MS));
        // No scan ever saw the board in SoC mode, so the pending device still has no port.
        QCOMPARE(pending->getPortNumber().kind(), int(FlashDevice::PortNumber::UNSET));
        QVERIFY(rig->lab.waitForMode(QStringLiteral("board7"), QStringLiteral("fastboot"), FLOW_TIMEOUT_MS));
        rig->report({}, {back});
        QCOMPARE(rig->events->count(QStringLiteral("android_ready")), 0);
    }
    expectBoard7Flashed(pending);
    // One log line, naming the serial and status the flash goes on with.
    QCOMPARE(rig->logs.count(INFO, QStringLiteral("IFW flash done, the flash goes on with BOARD7 (POS_STATUS)")), 1);
    // The device that stood for the board while the download was reported
    // gave way to the flash.
    QCOMPARE(rig->events->count("remove " + pending->getPortText()), backBeforeTheResult ? 1 : 0);
    // Only one device is left in the table in both rows.
    QCOMPARE(rig->manager->connectedDeviceCount(), 1);
}

void TestFlashManagerFlows::virtualDeviceTakesOnlyTheArmedSerial()
{
    useScriptedScan();
    // Armed for BOARD7, so only a board with that OS serial may continue the flash.
    const FlashDevicePtr pending = armForBoard7(QStringLiteral("BOARD7"));
    QVERIFY(pending);
    QVERIFY(rig->waitForState(pending, {FlashDevice::IFWI_FLASHED}, FLOW_TIMEOUT_MS));
    QVERIFY(rig->lab.waitForMode(QStringLiteral("board7"), QStringLiteral("fastboot"), FLOW_TIMEOUT_MS));

    // Another device in the needed mode, and the board in the wrong one.
    const FlashDevice::DeviceProp other = prop(4, QStringLiteral("OTHER1"), FlashDevice::POS_STATUS);
    // OTHER1 has the wrong serial and BOARD7 the wrong status. Neither binds, and both are
    // announced as android devices, which gives 2.
    rig->report({}, {other, prop(3, QStringLiteral("BOARD7"), FlashDevice::MOS_STATUS)});
    QCOMPARE(rig->events->count(QStringLiteral("android_ready")), 2);
    QVERIFY(rig->manager->virtualDevice() == pending);
    QCOMPARE(pending->getPortNumber().kind(), int(FlashDevice::PortNumber::UNSET));

    // The same OTHER1 reported again raises no new announcement, and BOARD7 in POS binds.
    rig->report({}, {other, prop(3, QStringLiteral("BOARD7"), FlashDevice::POS_STATUS)});
    expectBoard7Flashed(pending);
    QCOMPARE(rig->events->count(QStringLiteral("android_ready")), 2);
    QVERIFY(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("OTHER1")).isEmpty());
}

void TestFlashManagerFlows::virtualDeviceWhoseBoardNeverComesBack()
{
    useScriptedScan();
    // "afterFirmware": "off" keeps the board from coming back after the download.
    const FlashDevicePtr pending = armForBoard7(QString(), {{"afterFirmware", "off"}});
    QVERIFY(pending);
    QVERIFY(rig->waitForState(pending, {FlashDevice::IFWI_FLASHED}, FLOW_TIMEOUT_MS));

    // The stuck check finds it overdue at its next tick.
    OS_NO_ENUM.store(0);
    QTRY_VERIFY_WITH_TIMEOUT(pending->getElapsedSeconds() > 0, 30000);
    emit rig->manager->detect_ifwi_stuck();
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(pending).size(), 1, 30000);
    QCOMPARE(rig->finished(pending).first(), "finished " + pending->getPortText() + " 4 ADB ENUM failed");
    QCOMPARE(rig->events->count(QStringLiteral("virtual_finished")), 1);
    // The pending device was never bound to a port, so no remove event is recorded.
    QCOMPARE(rig->events->count(QStringLiteral("remove")), 0);
    QVERIFY(!rig->manager->virtualDevice());
    QVERIFY(!rig->manager->isFlashInProgress());
}

void TestFlashManagerFlows::virtualDeviceWithADownloadShorterThanAScanPeriod()
{
    // Whether the finished device stood in the table at its port when its
    // flash ended: asked then, as a later scan may already have seen the
    // rebooted board go.
    QMutex lock;
    QList<bool> inTableAtTheEnd;
    // A direct connection runs the lambda in whatever thread emits the signal. The mutex guards
    // the list the test thread reads later.
    const QMetaObject::Connection connection = QObject::connect(
        rig->manager.get(), &FlashManager::flash_finished, rig->manager.get(),
        [&](FlashDevicePtr device, QString, int) {
            const bool there = rig->manager->getDevice(device->getPortNumber()) == device;
            QMutexLocker locker(&lock);
            inTableAtTheEnd << there;
        },
        Qt::DirectConnection);
    // The real scan: whether a pass sees the board's short SoC mode or not,
    // the flash goes on with the board.
    const FlashDevicePtr pending =
        armForBoard7(QString(), {{"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", FlashManagerLab::SCAN_PERIOD_MS / 3}}}});
    QVERIFY(pending);
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count(QStringLiteral("virtual_finished")), 1, FLOW_TIMEOUT_MS);
    // Disconnected before the checks, so no later signal adds to the list.
    QObject::disconnect(connection);
    QCOMPARE(rig->finished(pending), QStringList{"finished " + pending->getPortText() + " 0 Flash success"});
    // The board's port (bus 1, port 3).
    QCOMPARE(pending->getPortText(), QStringLiteral("0/3"));
    {
        QMutexLocker locker(&lock);
        // Exactly one finish, and at that moment the device stood in the table at its port.
        QCOMPARE(inTableAtTheEnd, QList<bool>{true});
    }
    QCOMPARE(pending->getSocSerial(), QStringLiteral("SOCBOARD7"));
    QCOMPARE(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("-s BOARD7 flash system")).size(), 1);
    QCOMPARE(rig->events->count(QStringLiteral("soc_ready")), 0);
}

void TestFlashManagerFlows::replacedVirtualDeviceLeavesTheNewOneArmed()
{
    // No board comes: both downloads give up, the replaced one first.
    rig->lab.setConfig(QStringLiteral("waitForSocMs"), 300);
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone));
    const FlashDevicePtr first = rig->manager->virtualDevice();
    // The second arm waits until the first download call has been made. The replaced download then
    // cannot be stopped, which is logged once at DEBUG.
    QTRY_VERIFY_WITH_TIMEOUT(!rig->lab.calls(QStringLiteral("vantixdldrapi"), false).isEmpty(), 30000);
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone));
    const FlashDevicePtr second = rig->manager->virtualDevice();
    QVERIFY(second && second != first);
    QCOMPARE(rig->logs.count(DEBUG, QStringLiteral("failed to stop flash on port")), 1);

    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count(QStringLiteral("finished")), 2, FLOW_TIMEOUT_MS);
    // Both downloads end with result code 1, "IFWI failed".
    QCOMPARE(rig->events->starting(QStringLiteral("finished")).filter(QStringLiteral(" 1 IFWI failed")).size(), 2);
    // Only the armed one ends the virtual flash.
    QCOMPARE(rig->events->count(QStringLiteral("virtual_finished")), 1);
    QVERIFY(!rig->manager->virtualDevice());
    QCOMPARE(rig->events->count(QStringLiteral("remove")), 0);
}

void TestFlashManagerFlows::onDemandSocStartsTheFirmwareFlash()
{
    // In OnDemandMode the given file is used as soon as a device arrives in a matching mode, with
    // no do_start_flash call.
    rig->manager->setManualMode(FlashManager::OnDemandMode, file(FlashFileType::blankphone));
    const FlashDevicePtr device = attach(QStringLiteral("BOARD8"), QStringLiteral("soc"), 3);
    QVERIFY(device);
    expectSuccess(device);
    QCOMPARE(rig->lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
}

void TestFlashManagerFlows::onDemandDnxStartsTheOsFlash()
{
    rig->manager->setManualMode(FlashManager::OnDemandMode,
                                file(FlashFileType::fastboot_dnx, {QStringLiteral("fastboot flash system $system_file")}));
    // The "dnx" key puts the simulated phone's fastboot mode in DNX status, which starts the
    // fastboot_dnx flash on demand.
    const FlashDevicePtr device = attach(QStringLiteral("PHONE9"), QStringLiteral("fastboot"), 2, {{"dnx", true}});
    QVERIFY(device);
    expectSuccess(device);
    QCOMPARE(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("flash system")).size(), 1);
}

QTEST_GUILESS_MAIN(TestFlashManagerFlows)
#include "tst_flashmanager_flows.moc"
