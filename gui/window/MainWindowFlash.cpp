// Flash control: the refresh of the controls, the global Start and Stop,
// one device's start, on-demand mode.

#include "MainWindow.h"

#include "EngineCall.h"
#include "FileManager.h"
#include "FlashBasicDialog.h"
#include "FlashManager.h"
#include "FlashTab.h"
#include "GlobalValues.h"
#include "AppSettings.h"
#include "MessageHandler.h"
#include "QPhoneWidget.h"
#include "StartStopPushButton.h"
#include "UserInteraction.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>

namespace {

bool isBlankPhoneType(int type)
{
    return type == FlashFileType::system || type == FlashFileType::blankphone;
}

bool isOnDemandType(int type)
{
    return isBlankPhoneType(type) || type == FlashFileType::fastboot_dnx;
}

FlashManager* engine()
{
    return globalFlashManager.load();
}

bool inManualMode()
{
    FlashManager* manager = engine();
    return !manager || manager->manualMode() == FlashManager::ManualMode;
}

const QString INVALID_FILE = QStringLiteral("Please select a valid flash file");

} // namespace

// Does nothing when no engine is published. Otherwise the mode change goes through EngineCall
// because the FlashManager lives in its own thread. Going back to manual mode passes an empty
// file.
void MainWindow::setManualModeInEngine(int mode, const QSharedPointer<FileManager>& file)
{
    if (FlashManager* manager = engine())
        EngineCall::run(manager, [manager, mode, file] { manager->setManualMode(mode, file); });
}

// Recomputes every flash control from two sources: the current panel's file, and what the rows and
// the engine report as flashing. Each start, stop and row event calls it to bring the window back
// in line.
void MainWindow::do_update_ui()
{
    // Nothing to refresh before a panel is chosen or while the window goes down.
    if (!currentTab || shuttingDown)
        return;
    const bool manual = inManualMode();
    const QSharedPointer<FileManager> file = currentTab->getFlashFile();
    const int type = file ? file->getFlashType() : -1;
    const bool usable = file && file->isValid();
    // The loaded-file label changes only in manual mode. While on-demand is armed it keeps the
    // name it last showed.
    if (manual)
        ui->labelFlashFileLoaded->setText(file ? currentTab->getFlashFileName() : QString());
    bool flashing = false;
    bool blankPhoneRuns = false;
    // Refreshes each row and notes whether any row flashes, and whether one of those flashes is a
    // blank-phone file.
    for (QPhoneWidget* row : phoneWidgets) {
        row->do_update();
        const FlashDevicePtr device = row->getDevice();
        if (device && device->isFlashing()) {
            flashing = true;
            const QSharedPointer<FileManager> attached = device->getFlashFile();
            if (attached && isBlankPhoneType(attached->getFlashType()))
                blankPhoneRuns = true;
        }
    }
    // With no row flashing, the engine's own progress counts for both flags. This covers a flash
    // that has no row, such as the virtual SoC device started by startBlankPhoneFlash.
    if (!flashing && engine())
        flashing = blankPhoneRuns = engine()->isFlashInProgress();
    // Row Start buttons need a valid file and manual mode. While a blank-phone flash runs, they
    // also need a file that is not blank-phone. Example: a blankphone run plus a fastboot_dnx file
    // enables them; the same run plus a system file disables them.
    const bool rowStart = usable && manual && (!blankPhoneRuns || !isBlankPhoneType(type));
    for (QPhoneWidget* row : phoneWidgets)
        row->setFlashButtonEnabled(rowStart);
    // Without a file, the on-demand box is cleared as well as disabled, so no stale tick can arm a
    // later start.
    if (!file) {
        ui->useOnDemandMode->setEnabled(false);
        ui->useOnDemandMode->setChecked(false);
    } else {
        ui->useOnDemandMode->setEnabled(isOnDemandType(type) && !flashing && manual);
    }
    // Idle in manual mode, the global button shows Start and is enabled only for a usable file. A
    // flash or an armed on-demand mode puts it on an enabled Stop.
    if (manual && !flashing) {
        globalButton()->setEnabled(usable);
        globalButton()->setStarted(false);
    } else {
        globalButton()->setEnabled(true);
        globalButton()->setStarted(true);
    }
}

void MainWindow::startFlashingMain()
{
    if (!currentTab)
        return;
    // A press while the button already reports started starts nothing; the controls are only
    // resynced.
    if (globalButton()->isStarted()) {
        do_update_ui();
        return;
    }
    // The button switches to Stop and is repainted before the steps below. Those steps can open a
    // confirmation box or wait on the engine.
    globalButton()->setStarted(true);
    QCoreApplication::processEvents();
    repaint();
    const QSharedPointer<FileManager> file = currentTab->getFlashFile();
    // An invalid file is only logged. A missing file starts nothing, and the final do_update_ui
    // puts the button back on Start.
    if (file && !file->isValid()) {
        log(INFO, INVALID_FILE);
        globalButton()->setStarted(false);
    } else if (file) {
        // Devices left over from an earlier run are cleared from the engine first.
        if (FlashManager* manager = engine())
            EngineCall::run(manager, [manager] { manager->do_removeCompletedDevices(); });
        // The box counts only while it is enabled as well. It is disabled while anything flashes
        // or for a type that is not on-demand.
        const bool onDemand = ui->useOnDemandMode->isChecked() && ui->useOnDemandMode->isEnabled();
        const int type = file->getFlashType();
        if (onDemand && isOnDemandType(type))
            startFlashingOnDemand();
        else if (!isBlankPhoneType(type))
            flashAllRows(file);
        else
            startBlankPhoneFlash(file);
    }
    do_update_ui();
}

// With more than one connected device, the user must answer Yes first. Each visible row is then
// passed to startFlashDevice, which skips empty, disconnected and busy rows.
void MainWindow::flashAllRows(const QSharedPointer<FileManager>& file)
{
    if (engine() && engine()->connectedDeviceCount() > 1) {
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        tr("Are you sure to flash all devices ?"));
        QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::ActionRole);
        box.addButton(tr("No"), QMessageBox::ActionRole);
        UserInteraction::current().exec(box);
        if (box.clickedButton() != yes)
            return;
    }
    for (QPhoneWidget* row : phoneWidgets) {
        if (!row->isHidden())
            startFlashDevice(row->getDevice(), file);
    }
}

// Returns the engine to manual mode first. With exactly one connected device, the file is flashed
// on that row. With zero or several devices, the engine gets a virtual SoC device for the file
// instead. Without an engine nothing starts, and the caller's refresh puts the button back on
// Start.
void MainWindow::startBlankPhoneFlash(const QSharedPointer<FileManager>& file)
{
    setManualModeInEngine(FlashManager::ManualMode, QSharedPointer<FileManager>());
    globalButton()->setStarted(true);
    FlashManager* manager = engine();
    if (manager && manager->connectedDeviceCount() == 1) {
        for (QPhoneWidget* row : phoneWidgets) {
            const FlashDevicePtr device = row->getDevice();
            if (row->isHidden() || !device || device->getType() == FlashDevice::Disconnected)
                continue;
            if (device->isFlashing())
                log(DEBUG, QStringLiteral("One device is already being flashed"));
            else
                startFlashDevice(device, file);
        }
    } else if (manager) {
        EngineCall::run(manager, [manager, file] { manager->addAndStartVirtualSocDeviceFlash(file); });
    }
}

void MainWindow::startFlashDevice(QSharedPointer<FlashDevice> device, QSharedPointer<FileManager> flashFile)
{
    const bool fileUsable = flashFile && flashFile->isValid();
    if (flashFile && !flashFile->isValid())
        log(INFO, INVALID_FILE);
    // A missing or invalid file, a missing device or a disconnected device all put the global
    // button back on Start.
    if (!fileUsable || !device || device->getType() == FlashDevice::Disconnected) {
        globalButton()->setStarted(false);
        do_update_ui();
        return;
    }
    if (device->isFlashing()) {
        log(DEBUG, QStringLiteral("The device is already being flashed"));
        do_update_ui();
        return;
    }
    // The file is attached first. The state is then shown as 1 for one refresh and restored before
    // the second refresh, so start_flash sends the device with its previous state.
    const int state = device->getFlashState();
    device->setFlashFile(flashFile);
    device->setFlashState(1);
    do_update_ui();
    device->setFlashState(state);
    do_update_ui();
    emit start_flash(device);
}

// An empty path flashes the current panel's file directly. A dropped file goes through the
// one-device dialog, and cancelling that dialog starts nothing and leaves the button as it was.
void MainWindow::prepareAndStartFlash(QSharedPointer<FlashDevice> device, QString filePath)
{
    if (filePath.isEmpty()) {
        if (currentTab)
            startFlashDevice(device, currentTab->getFlashFile());
        return;
    }
    // The dialog is scoped so it is destroyed before the flash starts. Only the file it produced
    // is kept.
    QSharedPointer<FileManager> file;
    {
        // A plain modal dialog with a title and a close button.
        FlashBasicDialog dialog(this, device, filePath,
                                Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        if (UserInteraction::current().exec(dialog) != QDialog::Accepted)
            return;
        file = dialog.getFlashFile();
    }
    globalButton()->setStarted(true);
    startFlashDevice(device, file);
}

void MainWindow::setflashStartedInUI(QSharedPointer<FlashDevice> device, QString filePath)
{
    Q_UNUSED(device);
    // While the dialog only asks, "Stop" would stop nothing that runs.
    if (filePath.isEmpty())
        globalButton()->setStarted(true);
}

// Asks the engine to stop every flash. If a flash is still in progress afterwards, the button
// stays on Stop and later refreshes settle it.
void MainWindow::stopFlashingMain()
{
    FlashManager* manager = engine();
    if (manager) {
        EngineCall::run(manager, [manager] { manager->do_stop_flash(); });
        if (manager->isFlashInProgress())
            return;
    }
    globalButton()->setStarted(false);
    // An armed on-demand mode is disarmed too: the box is unticked, made available again, and the
    // engine is returned to manual mode.
    if (!inManualMode()) {
        ui->useOnDemandMode->setChecked(false);
        ui->useOnDemandMode->setEnabled(true);
        stopFlashingOnDemand();
    }
    do_update_ui();
}

void MainWindow::virtualDeviceFinished()
{
    // The global button was put on "Stop" for the armed flash: it follows
    // what still flashes.
    do_update_ui();
}

// Returns true only when on-demand mode is armed with the current panel's file. It clears
// singleSocDeviceMode and ifwiToolMode, which stopFlashingOnDemand sets back to true. Once armed,
// inManualMode is false, so do_update_ui keeps the global button on Stop.
bool MainWindow::startFlashingOnDemand()
{
    if (!currentTab)
        return false;
    const QSharedPointer<FileManager> file = currentTab->getFlashFile();
    if (!file) {
        do_update_ui();
        return false;
    }
    if (!isOnDemandType(file->getFlashType())) {
        log(WARNING, QStringLiteral("On-Demand flash is only available for blankphone or fastboot DnX flash files"));
        do_update_ui();
        return false;
    }
    setManualModeInEngine(FlashManager::OnDemandMode, file);
    singleSocDeviceMode = false;
    ifwiToolMode = false;
    ui->useOnDemandMode->setEnabled(false);
    log(INFO, QStringLiteral("On-Demand flash for blankphone or fastboot DnX is activated \n")
                  + QStringLiteral("\t Plug devices in DnX mode:\n")
                  + QStringLiteral("\t  -> For blankphone press and hold 2 seconds the camera button (or the Volume+ "
                                   "button), connect the device and release the button\n")
                  + QStringLiteral("\t  -> For fastboot DnX press and hold the Volume+ AND Volume- buttons, connect the "
                                   "device and release the buttons when flash is started"));
    do_update_ui();
    return true;
}

// Undoes startFlashingOnDemand: manual mode with an empty file, and both mode globals back to
// true.
void MainWindow::stopFlashingOnDemand()
{
    setManualModeInEngine(FlashManager::ManualMode, QSharedPointer<FileManager>());
    singleSocDeviceMode = true;
    ifwiToolMode = true;
    log(INFO, QStringLiteral("On-Demand flash mode for blankphone is stopped"));
    do_update_ui();
}

void MainWindow::displayInformationMessageBox(QString text)
{
    // While the window goes down the engine's question is answered at once.
    if (shuttingDown)
        return;
    // The text comes from a flash file: shown as it is written, never as
    // markup with live links.
    QMessageBox box(QMessageBox::Information, tr("Information"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    UserInteraction::current().exec(box);
}

// Yes, which is also the default, stops only this device through the engine. No lets the flash go
// on. The plain-text format keeps the serial and port from being read as markup.
void MainWindow::do_batteryTooLowWhenFlashFW(QSharedPointer<FlashDevice> device)
{
    if (!device)
        return;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName() + tr(" - Battery Warning"),
                    tr("Battery too low for device %1 connected on port %2")
                        .arg(device->getSocSerial(), device->getPortNumber().toString()),
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(tr("Do you want to stop the flash ?"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setTextFormat(Qt::PlainText);
    if (UserInteraction::current().exec(box) == QMessageBox::Yes) {
        if (FlashManager* manager = engine())
            EngineCall::run(manager, [manager, device] { manager->do_stop_flash(device); });
    }
}

// cancel is the answer given back to the caller. A remembered response of 1 lets the flash go on
// with a notice, 2 cancels it with a warning, and anything else asks the user.
void MainWindow::onPendingLogsDetected(QSharedPointer<FlashDevice> device, bool& cancel)
{
    const QString serial = device ? device->getOsSerial() : QString();
    const QString title = QCoreApplication::applicationName();
    switch (AppSettings::pendingLogResponse()) {
    case 1:
        cancel = false;
        UserInteraction::information(nullptr, title,
                                     tr("Pending events detected on ") + serial + tr(" but ignored due to user settings."));
        return;
    case 2:
        cancel = true;
        UserInteraction::warning(nullptr, title, tr("Flash of ") + serial + tr(" canceled due to events not sent."));
        return;
    default:
        break;
    }
    // Rich text here, so the serial is HTML-escaped before it goes into the message.
    QMessageBox box(QMessageBox::Warning, title,
                    QStringLiteral("<html><body><p>The device with Android serial &quot;") + serial.toHtmlEscaped()
                        + QStringLiteral("&quot; has pending log events.</p><p>You can use the crash log uploader"
                                         " to upload them.</p></body></html>"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::RichText);
    // Enter and Escape both pick Cancel flash, so an inattentive keypress never flashes a device
    // with pending events.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(tr("Flash anyway"));
    box.button(QMessageBox::No)->setText(tr("Cancel flash"));
    // The Remember checkbox is placed at row 1, column 1 of the box's layout when that layout is a
    // grid.
    auto* holder = new QWidget(&box);
    auto* remember = new QCheckBox(tr("Remember my choice"), holder);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->addWidget(remember);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addWidget(holder, 1, 1);
    // Any result other than Flash anyway cancels the flash, including closing the box.
    cancel = UserInteraction::current().exec(box) != QMessageBox::Yes;
    // Example: Cancel flash with Remember ticked stores 2. Later calls then cancel at once with a
    // warning and no question.
    if (remember->isChecked())
        AppSettings::setPendingLogResponse(cancel ? 2 : 1);
}
