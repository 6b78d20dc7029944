// The production window's Open: the file is unpacked and read in the
// flash-file thread while the window goes on serving its rows; the engine
// takes it for the devices to come once it has loaded.

#include "FlashToolWindow.h"

#include "ui_FlashToolWindow.h"

#include "DeleteInOwnThread.h"
#include "FlashManager.h"
#include "MessageHandler.h"
#include "UserInteraction.h"

#include <QDir>

// A flash file lives in the flash-file thread and goes there too: its last
// reference may drop in the engine's thread or a worker's while a queued
// call of its own still runs in its thread.
QSharedPointer<FileManager> FlashToolWindow::newFlashFile()
{
    return QSharedPointer<FileManager>(new FileManager(&fileManagerThread), &deleteInOwnThread);
}

void FlashToolWindow::on_actionOpen_triggered()
{
    if (loading || closeStage != CloseStage::Open)
        return;
    startDirectory = QStringLiteral(".");
    fileName = UserInteraction::current().getOpenFileName(this, OPEN_CAPTION, startDirectory, OPEN_FILTER);
    if (fileName.isEmpty() || closeStage != CloseStage::Open)
        return;
    startLoading(fileName);
}

// A new flash file object, so that a failed load leaves the one the engine
// uses untouched. Open stays disabled until the load has ended.
void FlashToolWindow::startLoading(const QString& path)
{
    ui->actionOpen->setEnabled(false);
    loading = newFlashFile();
    FileManager* file = loading.data();
    QMetaObject::invokeMethod(
        file,
        [this, file, path] {
            const bool valid = file->loadFlashFile(path, true) && file->isValid();
            const QStringList description{FileManager::flashTypeName(file->getFlashType()), file->getPlatform()};
            // The window outlives this thread (its destructor waits for it).
            QMetaObject::invokeMethod(
                this, [this, file, valid, description, path] { takeLoadedFile(file, valid, description, path); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void FlashToolWindow::takeLoadedFile(FileManager* file, bool valid, const QStringList& description,
                                     const QString& path)
{
    if (!loading || loading.data() != file)
        return;
    const QSharedPointer<FileManager> loaded = loading;
    loading.reset();
    if (closeStage != CloseStage::Open)
        return;
    ui->actionOpen->setEnabled(true);
    if (!valid) {
        // The engine goes on with the file it had: a refused file must never
        // reach the devices.
        messageHandler->logMessage(WARNING, QStringLiteral("Flash file %1 not loaded: the previous flash file stays in use")
                                                .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // The flash-file thread is done with it: the choice made meanwhile holds.
    if (overrideGpFlag)
        loaded->setGpFlagUser(true, userGpFlag);
    bindFileManager(loaded);
    flashManager->setManualMode(FlashManager::OnDemandMode, fileManager);
    do_update_build_description(description);
}
