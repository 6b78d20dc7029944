// The production window's close and destruction: nothing may flash on, no
// thread is left running, the device scan goes exactly once; SIGINT and
// SIGTERM close it the same way.

#include "FlashToolWindow.h"

#include "ui_FlashToolWindow.h"

#include "Brannox.h"
#include "EngineCall.h"
#include "FlashManager.h"
#include "FlashStats.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "SettingsDialog.h"
#include "UserInteraction.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

namespace {

// bnxprod's close-down lines go straight to standard output: the log view
// and the log file may already be going away.
void consoleLine(const QString& text)
{
    Brannox::writeConsoleLine("INFO   :", text);
}

} // namespace

bool FlashToolWindow::confirmClose()
{
    QMessageBox box(this);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setText(QStringLiteral("Closing application"));
    box.setInformativeText(closeQuestionText());
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    closeQuestion = &box;
    UserInteraction::current().exec(box);
    closeQuestion = nullptr;
    return box.clickedButton() && box.standardButton(box.clickedButton()) == QMessageBox::Ok;
}

// A firmware download in the library cannot be stopped: the operator is
// told that the close waits for it.
QString FlashToolWindow::closeQuestionText() const
{
    if (!flashManager || !flashManager->isFlashInProgress())
        return QStringLiteral("Are you sure?");
    QString text = QStringLiteral("WARNING Flashing in progress, it will be stopped");
    if (runningFirmwareDownloads() > 0)
        text += QLatin1Char('\n') + DOWNLOADS_AWAITED;
    return text;
}

// Downloads the engine's stop leaves running: in the library (the flash
// tool, when used, is ended).
int FlashToolWindow::runningFirmwareDownloads() const
{
    if (!flashManager || ifwiToolMode.load())
        return 0;
    QList<FlashDevicePtr> devices = flashManager->devices();
    devices << flashManager->virtualDevice();
    int running = 0;
    for (const FlashDevicePtr& device : std::as_const(devices)) {
        const int state = device ? device->getFlashState() : FlashDevice::NEW_DEVICE_DETECTED;
        if (state == FlashDevice::DEVICE_BUSY || state == FlashDevice::IFWI_FLASHING)
            ++running;
    }
    return running;
}

void FlashToolWindow::closeEvent(QCloseEvent* event)
{
    if (closeStage == CloseStage::Closed) {
        event->accept();
        return;
    }
    // The close under way ends with the window.
    if (closeStage == CloseStage::Stopping) {
        event->ignore();
        return;
    }
    // A signal closes without asking; one that comes while the question is
    // open answers it.
    if (!interruptedBy && !confirmClose() && !interruptedBy) {
        event->ignore();
        return;
    }
    stopEverything();
    event->accept();
    emit closing();
}

void FlashToolWindow::do_interrupt(int signalNumber)
{
    if (interruptedBy)
        return;
    interruptedBy = signalNumber;
    messageHandler->logMessage(WARNING, QStringLiteral("Interrupted by signal %1: closing").arg(signalNumber));
    consoleLine(QStringLiteral(" Interrupted by signal %1\n").arg(signalNumber));
    if (closeStage != CloseStage::Open)
        return;
    if (closeQuestion) {
        closeQuestion->reject();
        return;
    }
    rejectModalDialogs();
    close();
}

// Choosers and boxes the operator left open give way to the close.
void FlashToolWindow::rejectModalDialogs()
{
    constexpr int MOST_DIALOGS = 16;
    for (int count = 0; count < MOST_DIALOGS; ++count) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->reject();
    }
}

// The scan first (no new device may start a flash), then the flashes, then
// the engine in its own thread. The window takes no more input meanwhile.
void FlashToolWindow::stopEverything()
{
    closeStage = CloseStage::Stopping;
    setEnabled(false);
    consoleLine(QStringLiteral(" Exiting %1\n").arg(QCoreApplication::applicationName()));
    if (loading)
        loading->requestStopUnpacking();
    if (flashManager)
        flashManager->stopDeviceManager();
    consoleLine(QStringLiteral(" Processing pending events ...\n"));
    QCoreApplication::processEvents();
    consoleLine(QStringLiteral(" Processing pending events OK\n"));
    if (flashManager && flashManager->isFlashInProgress()) {
        const bool downloads = runningFirmwareDownloads() > 0;
        FlashManager* manager = flashManager;
        EngineCall::run(manager, [manager] { manager->do_stop_flash(); });
        ui->textEditLog->append(STOPPING_FLASHES);
        if (downloads)
            ui->textEditLog->append(WAITING_FOR_DOWNLOADS);
    }
    consoleLine(QStringLiteral(" Device Manager terminated\n"));
    shutDownFlashManager();
    consoleLine(QStringLiteral(" Flash Manager terminated\n"));
    closeStage = CloseStage::Closed;
}

// The FlashManager ends its workers and deletes its device manager in its
// own thread, which then ends. A firmware download cannot be interrupted:
// the window's events flow while it is waited for, so its rows and log go
// on. A thread is never terminated: a slow end is logged and waited for.
void FlashToolWindow::shutDownFlashManager()
{
    if (!flashManager)
        return;
    QTimer slow;
    slow.setSingleShot(true);
    connect(&slow, &QTimer::timeout, this, [this] {
        messageHandler->logMessage(WARNING, QStringLiteral("Flash Manager thread still running after %1 ms, waiting for its end")
                                                .arg(MANAGER_THREAD_KILL_WAIT.load()));
        consoleLine(QStringLiteral(" Waiting for the Flash Manager thread ...\n"));
    });
    slow.start(qMax(0, MANAGER_THREAD_KILL_WAIT.load()));
    FlashManager* manager = flashManager;
    EngineCall::run(manager, [manager] { manager->shutdown(); });
    QThread* thread = managerThread;
    if (thread && thread != QThread::currentThread()) {
        thread->quit();
        thread->wait();
    }
}

FlashToolWindow::~FlashToolWindow()
{
    messageHandler->setTextEdit(nullptr);
    if (flashManager) {
        disconnect(this, nullptr, flashManager, nullptr);
        disconnect(flashManager, nullptr, this, nullptr);
        disconnect(FlashStats::instance(), nullptr, this, nullptr);
        // Shut down in its thread unless the close did it already.
        FlashManager::destroyInThread(flashManager, managerThread);
        flashManager = nullptr;
    }
    if (loading)
        loading->requestStopUnpacking();
    fileManagerThread.quit();
    fileManagerThread.wait();
    loading.reset();
    delete settingsDialog;
    settingsDialog = nullptr;
    phoneWidgets.clear();
    delete ui;
}
