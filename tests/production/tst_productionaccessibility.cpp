// bnxprod as a screen reader meets it: the window with rows in each of their
// looks, the settings dialog and the About box, shown offscreen, have a
// name for each shown control and no name twice, and no tool tip that reads
// as markup (see AccessibleControls.h); each control's name holds the text
// the control shows (see LabelInName.h).

#include "WindowRig.h"

#include "AccessibleControls.h"
#include "GuiTestMain.h"
#include "LabelInName.h"
#include "ScriptedInteraction.h"
#include "TestDevices.h"

#include "ProductionAboutDialog.h"
#include "SettingsDialog.h"

#include <functional>
#include <memory>

// Shows a window of the rig's program; it belongs to the rig's window.
using WindowMaker = std::function<QWidget*(WindowRig&)>;
Q_DECLARE_METATYPE(WindowMaker)

namespace {

FlashDevicePtr board(int port)
{
    return TestDevice(usbPort({0, port}))
        .android(FlashDevice::POS_STATUS, QStringLiteral("BOARD%1").arg(port))
        .flashState(FlashDevice::OS_FLASHING)
        .build();
}

// The window with a row in each look: running, failed, stopped, flashed.
QWidget* windowWithRows(WindowRig& rig)
{
    FlashToolWindow* window = rig.window;
    const QString command = QStringLiteral("fastboot flash system system.img");
    const FlashDevicePtr running = board(2);
    window->do_device_found(running);
    window->do_flash_progress(running, 3, 7, command);
    const FlashDevicePtr failed = board(3);
    window->do_device_found(failed);
    window->do_flash_progress(failed, 2, 3, command);
    failed->setFlashState(FlashDevice::OS_FLASH_FAILURE);
    window->do_status(failed, command, 2);
    const FlashDevicePtr stopped = board(4);
    window->do_device_found(stopped);
    window->do_flash_progress(stopped, 1, 3, command);
    window->do_status(stopped, QStringLiteral("Flash stopped"), 0);
    const FlashDevicePtr flashed = board(5);
    window->do_device_found(flashed);
    window->do_status(flashed, QStringLiteral("Flash success"), 0);
    return window;
}

} // namespace

class TestProductionAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyControlHasItsOwnName_data();
    void everyControlHasItsOwnName();
    void namesSayWhatControlsShow_data() { everyControlHasItsOwnName_data(); }
    void namesSayWhatControlsShow();

private:
    QWidget* shownWindow();

    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<WindowRig> rig;
};

void TestProductionAccessibility::initTestCase()
{
    QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
    FlashDevice::registerMetaTypes();
}

void TestProductionAccessibility::cleanup()
{
    rig.reset();
    user.reset();
}

void TestProductionAccessibility::everyControlHasItsOwnName_data()
{
    QTest::addColumn<WindowMaker>("make");
    QTest::newRow("window with rows") << WindowMaker(&windowWithRows);
    QTest::newRow("settings") << WindowMaker([](WindowRig& rig) -> QWidget* { return rig.window->settings(); });
    QTest::newRow("about box") << WindowMaker([](WindowRig& rig) -> QWidget* {
        return new bnxprod::AboutDialog(rig.window);
    });
}

// The window of the row, shown; null when it could not be shown.
QWidget* TestProductionAccessibility::shownWindow()
{
    QFETCH(WindowMaker, make);
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    QWidget* window = make(*rig);
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

void TestProductionAccessibility::everyControlHasItsOwnName()
{
    QWidget* window = shownWindow();
    QVERIFY(window);
    const QStringList faults = AccessibleControls::faultsOnEveryPage(window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The settings' "Log file" check box sits in the group "Log": without a
// name of its own it would be read as "Log".
void TestProductionAccessibility::namesSayWhatControlsShow()
{
    QWidget* window = shownWindow();
    QVERIFY(window);
    const QStringList faults = LabelInName::faults(window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

BNX_GUI_TEST_MAIN(TestProductionAccessibility)
#include "tst_productionaccessibility.moc"
