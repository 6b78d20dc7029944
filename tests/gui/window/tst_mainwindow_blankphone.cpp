// The main window with blank-phone flash files against a FlashManager over
// devsim: with no device, "Start to flash" arms a flash that waits for a
// board in SoC download mode and flashes it once it is plugged; the
// on-demand mode flashes each board as it appears, and closing during such
// a flash warns and keeps the window.

#include "GuiTestMain.h"
#include "MainWindowLab.h"
#include "MessageHandler.h"
#include "ScriptedInteraction.h"
#include "StartStopPushButton.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QSignalSpy>

using namespace MainWindowTest;

namespace {

// A board in SoC download mode on bus 1 at the port; after its firmware it
// comes up in fastboot.
QJsonObject board(const QString& serial, int port)
{
    QJsonObject fields = phone(serial, port);
    fields.insert(QStringLiteral("afterFirmware"), QStringLiteral("fastboot"));
    return fields;
}

// The serials of the devices whose flash ended with that result.
QStringList serialsEndedWith(const QSignalSpy& finished, int result)
{
    QStringList serials;
    for (const QList<QVariant>& arguments : finished) {
        if (arguments.at(2).toInt() == result)
            serials << arguments.at(0).value<FlashDevicePtr>()->getOsSerial();
    }
    serials.sort();
    return serials;
}

// Whether the engine writes a device's operating system now.
bool flashingOs(FlashManager* manager)
{
    const QList<FlashDevicePtr> devices = manager->devices();
    return std::any_of(devices.begin(), devices.end(), [](const FlashDevicePtr& device) {
        return device && device->getFlashState() == FlashDevice::OS_FLASHING;
    });
}

// The device of the engine's table with that Android serial that flashes.
FlashDevicePtr flashingDevice(FlashManager* manager, const QString& serial)
{
    for (const FlashDevicePtr& device : manager->devices()) {
        if (device && device->getOsSerial() == serial && device->isFlashing())
            return device;
    }
    return FlashDevicePtr();
}

StartStopPushButton* rowButton(QPhoneWidget* row)
{
    return row ? row->findChild<StartStopPushButton*>(QStringLiteral("pushButton_startStop")) : nullptr;
}

// The fastboot commands devsim ran on the device (its id), as argument lines.
QStringList fastbootCommands(const DeviceLab& lab, const QString& id)
{
    QStringList lines;
    for (const QJsonObject& call : lab.calls(QStringLiteral("fastboot"))) {
        if (call.value(QStringLiteral("device")).toString() == id)
            lines << call.value(QStringLiteral("argv")).toVariant().toStringList().join(QLatin1Char(' '));
    }
    return lines;
}

} // namespace

class TestMainWindowBlankPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blankPhoneFileFlashesABoardOnceItAppears();
    void endOfTheArmedFlashKeepsRowFlashesRunning();
    void onDemandFlashesDevicesAsTheyAppear();
    void closingDuringOnDemandBlankPhoneFlashWarns();

private:
    void startOnDemand(MainWindow& window, FlashManager* manager);

    std::unique_ptr<ScriptedInteraction> user;
    TestFolder folder;
};

void TestMainWindowBlankPhone::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.4.4"));
    FlashDevice::registerMetaTypes();
}

void TestMainWindowBlankPhone::init()
{
    user = std::make_unique<ScriptedInteraction>();
    QVERIFY(folder.renew());
}

void TestMainWindowBlankPhone::cleanup()
{
    user.reset();
    MessageHandler::instance()->setTextEdit(nullptr);
    singleSocDeviceMode = true;
    ifwiToolMode = true;
}

void TestMainWindowBlankPhone::startOnDemand(MainWindow& window, FlashManager* manager)
{
    QVERIFY(window.form()->useOnDemandMode->isEnabled());
    window.form()->useOnDemandMode->setChecked(true);
    window.form()->startFlashingMain->click();
    QTRY_COMPARE_WITH_TIMEOUT(manager->manualMode(), int(FlashManager::OnDemandMode), 30000);
    QVERIFY(!window.form()->useOnDemandMode->isEnabled());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QVERIFY(!singleSocDeviceMode.load());
}

void TestMainWindowBlankPhone::blankPhoneFileFlashesABoardOnceItAppears()
{
    Lab lab;
    QVERIFY(lab.start());
    MainWindow& window = *lab.window;
    QVERIFY(loadFile(window, folder.blankPhoneFile()));
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    window.form()->startFlashingMain->click();
    QCOMPARE(user->questions().size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->virtualDevice(), 30000);
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QVERIFY(lab.manager->isFlashInProgress());

    // The board is plugged once the flash waits for it, and flashed to the end.
    lab.devices.addDevice(QStringLiteral("board7"), QStringLiteral("soc"), board(QStringLiteral("BOARD7"), 4));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, FLOW_LIMIT_MS);
    QCOMPARE(serialsEndedWith(finished, FlashManager::ResultSuccess), QStringList{"BOARD7"});
    QCOMPARE(lab.devices.calls(QStringLiteral("vantixdldrapi")).size(), 1);
    QCOMPARE(fastbootCommands(lab.devices, QStringLiteral("board7")).filter(QStringLiteral("flash system")).size(), 1);
    QVERIFY(!lab.manager->virtualDevice());
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"), 30000);
    QVERIFY(!lab.manager->isFlashInProgress());
}

// Two phones are known, so "Start to flash" with a blank-phone file arms a
// flash for the next board. Meanwhile a phone's row starts a fastboot flash
// (held at its image write). The board comes and is flashed: the end of that
// armed flash leaves the phone's flash running.
void TestMainWindowBlankPhone::endOfTheArmedFlashKeepsRowFlashesRunning()
{
    QJsonObject held = phone(QStringLiteral("RHB7N18"), 2);
    held.insert(QStringLiteral("faults"), QJsonArray{QJsonObject{{"on", "fastboot flash system"}, {"do", "hang"}}});
    Lab lab;
    QVERIFY(lab.startWithTwoPhones(held));
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    QVERIFY(loadFile(window, folder.blankPhoneFile()));
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    QSignalSpy armedEnd(lab.manager, &FlashManager::virtual_device_finished);
    window.form()->startFlashingMain->click();
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->virtualDevice(), 30000);
    StartStopPushButton* start = rowButton(rowWithSerial(window, QStringLiteral("RHB7N18")));
    QVERIFY(start);
    // While the armed flash waits, no row starts another blank-phone flash.
    window.do_update_ui();
    QVERIFY(!start->isEnabled());

    QVERIFY(loadFile(window, folder.fastbootFile()));
    QVERIFY(start->isEnabled());
    start->click();
    QTRY_VERIFY_WITH_TIMEOUT(flashingOs(lab.manager), FLOW_LIMIT_MS);
    QVERIFY(flashingDevice(lab.manager, QStringLiteral("RHB7N18")));

    lab.devices.addDevice(QStringLiteral("board7"), QStringLiteral("soc"), board(QStringLiteral("BOARD7"), 4));
    QTRY_COMPARE_WITH_TIMEOUT(armedEnd.size(), 1, FLOW_LIMIT_MS);
    QCOMPARE(serialsEndedWith(finished, FlashManager::ResultSuccess), QStringList{"BOARD7"});
    // The window has taken the end of the armed flash (queued before the spy saw it).
    QCoreApplication::sendPostedEvents();
    const FlashDevicePtr phone = flashingDevice(lab.manager, QStringLiteral("RHB7N18"));
    QVERIFY2(phone, "the phone's flash was stopped with the armed flash");
    QCOMPARE(finished.size(), 1);
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));

    // Its own Stop ends it.
    QPhoneWidget* row = rowWithSerial(window, QStringLiteral("RHB7N18"));
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(rowButton(row)->isEnabled() && rowButton(row)->isStarted(), 30000);
    rowButton(row)->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, FLOW_LIMIT_MS);
    QVERIFY(!lab.manager->isFlashInProgress());
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"), 30000);
}

void TestMainWindowBlankPhone::onDemandFlashesDevicesAsTheyAppear()
{
    Lab lab;
    QVERIFY(lab.start());
    MainWindow& window = *lab.window;
    QVERIFY(loadFile(window, folder.blankPhoneFile()));
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    startOnDemand(window, lab.manager);

    // Each board is flashed as it appears, with no question asked.
    lab.devices.addDevice(QStringLiteral("board1"), QStringLiteral("soc"), board(QStringLiteral("BOARD1"), 4));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, FLOW_LIMIT_MS);
    lab.devices.addDevice(QStringLiteral("board2"), QStringLiteral("soc"), board(QStringLiteral("BOARD2"), 5));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, FLOW_LIMIT_MS);
    QCOMPARE(serialsEndedWith(finished, FlashManager::ResultSuccess), QStringList({"BOARD1", "BOARD2"}));
    QCOMPARE(lab.devices.calls(QStringLiteral("vantixdldrapi")).size(), 2);
    QCOMPARE(user->questions().size(), 0);
    QCOMPARE(lab.manager->manualMode(), int(FlashManager::OnDemandMode));
    QVERIFY(!lab.manager->virtualDevice());

    // Stop leaves the mode.
    window.form()->startFlashingMain->click();
    QTRY_COMPARE_WITH_TIMEOUT(lab.manager->manualMode(), int(FlashManager::ManualMode), 30000);
    QVERIFY(window.form()->useOnDemandMode->isEnabled());
    QVERIFY(!window.form()->useOnDemandMode->isChecked());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"));
    QVERIFY(singleSocDeviceMode.load());
}

void TestMainWindowBlankPhone::closingDuringOnDemandBlankPhoneFlashWarns()
{
    Lab lab;
    QVERIFY(lab.start());
    MainWindow& window = *lab.window;
    // The board's image write holds until it is stopped.
    QVERIFY(loadFile(window, folder.blankPhoneFile(FLOW_LIMIT_MS * 10)));
    startOnDemand(window, lab.manager);
    QJsonObject held = board(QStringLiteral("BOARD3"), 4);
    held.insert(QStringLiteral("faults"), QJsonArray{QJsonObject{{"on", "fastboot flash system"}, {"do", "hang"}}});
    lab.devices.addDevice(QStringLiteral("board3"), QStringLiteral("soc"), held);
    QTRY_VERIFY_WITH_TIMEOUT(flashingOs(lab.manager), FLOW_LIMIT_MS);

    // Closing warns, asks nothing, and keeps the window and the flash.
    QSignalSpy closing(&window, &MainWindow::closing);
    QVERIFY(!window.close());
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text,
             QStringLiteral("One or more devices are flashing blankphone using on-demand mode.\nWhen flashes are "
                            "running in this mode Vantix API cannot be stopped.\n\nPlease wait for blankphone "
                            "flashes to terminate."));
    QCOMPARE(closing.size(), 0);
    QVERIFY(window.isVisible());
    QVERIFY(lab.manager->isFlashInProgress());

    // Stop ends the held flash and the mode; closing then asks nothing.
    window.form()->startFlashingMain->click();
    QTRY_VERIFY_WITH_TIMEOUT(!lab.manager->isFlashInProgress(), FLOW_LIMIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(lab.manager->manualMode(), int(FlashManager::ManualMode), 30000);
    QVERIFY(window.close());
    QCOMPARE(closing.size(), 1);
    QCOMPARE(user->questions().size(), 1);
}

BNX_GUI_TEST_MAIN(TestMainWindowBlankPhone)
#include "tst_mainwindow_blankphone.moc"
