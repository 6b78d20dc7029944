// The production window's close and destruction: nothing may flash on, no
// thread is left running, the device scan goes exactly once.

#include "FlashToolWindow.h"

#include "ui_FlashToolWindow.h"

#include "Brannox.h"
#include "FlashManager.h"
#include "FlashStats.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "SettingsDialog.h"
#include "UserInteraction.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>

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
    box.setInformativeText(flashManager && flashManager->isFlashInProgress()
                               ? QStringLiteral("WARNING Flashing in progress, it will be stopped")
                               : QStringLiteral("Are you sure?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    UserInteraction::current().exec(box);
    return box.clickedButton() && box.standardButton(box.clickedButton()) == QMessageBox::Ok;
}

void FlashToolWindow::closeEvent(QCloseEvent* event)
{
    if (!shutDown && !confirmClose()) {
        event->ignore();
        return;
    }
    if (!shutDown)
        stopEverything();
    event->accept();
    emit closing();
}

// The scan first (no new device may start a flash), then the flashes, then
// the engine in its own thread.
void FlashToolWindow::stopEverything()
{
    shutDown = true;
    consoleLine(QStringLiteral(" Exiting %1\n").arg(QCoreApplication::applicationName()));
    if (flashManager)
        flashManager->stopDeviceManager();
    consoleLine(QStringLiteral(" Processing pending events ...\n"));
    QCoreApplication::processEvents();
    consoleLine(QStringLiteral(" Processing pending events OK\n"));
    if (flashManager && flashManager->isFlashInProgress()) {
        flashManager->do_stop_flash();
        ui->textEditLog->append(STOPPING_FLASHES);
    }
    consoleLine(QStringLiteral(" Device Manager terminated\n"));
    shutDownFlashManager();
    consoleLine(QStringLiteral(" Flash Manager terminated\n"));
}

// The FlashManager ends its workers and deletes its device manager in its
// own thread; then that thread is ended and waited for. A thread is never
// terminated: a slow end is logged and waited for.
void FlashToolWindow::shutDownFlashManager()
{
    if (!flashManager)
        return;
    flashManager->shutdown();
    if (!managerThread || managerThread == QThread::currentThread())
        return;
    managerThread->quit();
    const int limit = MANAGER_THREAD_KILL_WAIT.load();
    if (managerThread->wait(qMax(0, limit)))
        return;
    messageHandler->logMessage(
        WARNING, QStringLiteral("Flash Manager thread still running after %1 ms, waiting for its end").arg(limit));
    consoleLine(QStringLiteral(" Waiting for the Flash Manager thread ...\n"));
    managerThread->wait();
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
    fileManagerThread.quit();
    fileManagerThread.wait();
    delete settingsDialog;
    settingsDialog = nullptr;
    phoneWidgets.clear();
    delete ui;
}
