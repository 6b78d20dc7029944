/*
 * Carries out one Backup click as two jobs in order: Android data, then /factory, each awaited in
 * waitForSignal until its finished signal. The Android path arms the device's status property,
 * runs adb backup into the .partial file and may wait through statusWait. reportAndroidBackup then
 * judges the whole run and gives the partial file the chosen name only on success. The cancelled
 * flag, set by reject(), is checked after each blocking step so nothing new starts after a cancel.
 * steps, adbProcess and statusWait are the three jobs that reject() can stop.
 */
#include "DialogBackup.h"

#include "BackupBrowse.h"
#include "BackupWork.h"
#include "LocalWait.h"
#include "UserInteraction.h"
#include "ui_DialogBackup.h"

#include "AppSettings.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QtDebug>

#include <cstdio>

namespace {

// Limits of the short adb commands around a backup.
constexpr int STATUS_LIMIT_MS = 10000;
// Limit for each root step run before the factory pull.
constexpr int ROOT_LIMIT_MS = 10000;

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void log(LOGLEVEL level, const FlashDevicePtr& device, const QString& text)
{
    // Uses the device-bound overload when a device is set, so calls made before setDevice still
    // log.
    if (device)
        MessageHandler::instance()->logMessage(level, device, text);
    else
        MessageHandler::instance()->logMessage(level, text);
}

} // namespace

DialogBackup::DialogBackup(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_DialogBackup>())
{
    ui->setupUi(this);
    ui->progressBar->hide();
    setWindowTitle(tr("Device backup"));
    lastFolder = documentsFolder();
    connect(&statusWait, &BackupStatusWait::finished, this, &DialogBackup::afterStatusWait);
}

DialogBackup::~DialogBackup()
{
    // Children go before the form they report to.
    adbProcess.reset();
    ui.reset();
    device.clear();
}

QString DialogBackup::partialFile(const QString& archive)
{
    // For example, C:/b/backup.ab becomes C:/b/backup.ab.partial, in the same folder, so
    // keepArchive only has to change the name.
    return archive + QStringLiteral(".partial");
}

void DialogBackup::setBackupFile(const QString& path)
{
    ui->lineEdit_filename->setText(path);
}

void DialogBackup::setFactoryPath(const QString& path)
{
    ui->lineEdit_factorypath->setText(path);
}

void DialogBackup::setDevice(FlashDevicePtr newDevice)
{
    device = newDevice;
    ui->pushButton_Backup->setEnabled(true);
    ui->progressBar->hide();
}

QString DialogBackup::title() const
{
    return QCoreApplication::applicationName() + QStringLiteral(" - Device backup");
}

void DialogBackup::showBusy(const QString& info)
{
    // An empty info leaves the label as it is; the factory backup passes one.
    if (!info.isEmpty()) {
        ui->label_info->setText(info);
        ui->label_info->show();
    }
    setCursor(Qt::WaitCursor);
    // A 0..0 range turns the bar into a busy indicator; the report methods set the maximum back to
    // 100.
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();
}

void DialogBackup::showIdle()
{
    ui->progressBar->hide();
    setCursor(Qt::ArrowCursor);
}

void DialogBackup::on_pushButton_Backup_clicked()
{
    // working stays true for the whole click, including the local waits, and the rollback restores
    // false on every return path; isBusy() reads it.
    const QScopedValueRollback<bool> busy(working, true);
    // Each click starts uncancelled; only reject() sets the flag while a run is in progress.
    cancelled = false;
    if (ui->groupBox_androiddata->isChecked())
        backupAndroidData();
    // After Cancel / Close nothing more is started.
    if (!cancelled && ui->groupBox_factory->isChecked())
        backupFactoryData();
}

bool DialogBackup::askOverwrite()
{
    QMessageBox box(QMessageBox::Information, title(), tr("Backup file already exists.\nOverwrite it?"),
                    QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(tr("Overwrite"));
    box.setEscapeButton(QMessageBox::Cancel);
    // Only the Yes button counts as consent; Escape maps to Cancel.
    return UserInteraction::current().exec(box) == QMessageBox::Yes;
}

// Writes the done value to the status property and reads it back. The result is true only when the
// read succeeds and handshakeArmed accepts the output; the write's own outcome is not checked,
// because the read-back decides.
bool DialogBackup::armHandshake()
{
    const QString serial = device->getOsSerial();
    steps.run(BackupCommands::setStatusDoneArguments(serial), STATUS_LIMIT_MS, false);
    // A cancel during the write skips the read-back; the caller checks cancelled itself.
    if (cancelled)
        return false;
    const AdbOutcome readBack = steps.run(BackupCommands::readStatusArguments(serial), STATUS_LIMIT_MS, false);
    return readBack.succeeded() && BackupCommands::handshakeArmed(readBack.output);
}

void DialogBackup::backupAndroidData()
{
    if (!device) {
        MessageHandler::instance()->logMessage(WARNING, QStringLiteral("Invalid device"));
        ui->pushButton_Backup->setEnabled(true);
        return;
    }
    if (ui->lineEdit_filename->text().isEmpty())
        ui->lineEdit_filename->setText(documentsFolder() + QDir::separator() + QStringLiteral("backup.ab"));
    // Made absolute so that the partial name, the rename and the log messages all use the same
    // full path.
    archive = QFileInfo(ui->lineEdit_filename->text()).absoluteFilePath();
    // Declining leaves the old archive untouched and starts nothing.
    if (QFileInfo::exists(archive) && !askOverwrite()) {
        showIdle();
        log(INFO, device, QStringLiteral("Backup canceled by user"));
        return;
    }
    ui->pushButton_Backup->setEnabled(false);
    // A false result means no status wait later: the run is reported from adb's own result as
    // completed.
    checkBackupProp = armHandshake();
    if (cancelled) {
        ui->pushButton_Backup->setEnabled(true);
        return;
    }
    // adb writes beside the chosen name; the old archive stays until the new one is good.
    QFile::remove(partialFile(archive));
    const QStringList arguments = BackupCommands::backupArguments(
        device->getOsSerial(), partialFile(archive), ui->checkBox_apk->isChecked(), ui->checkBox_shared->isChecked());

    // Any earlier process is dropped before the new one is connected, so only one set of handlers
    // can report.
    discardProcess();
    adbProcess = std::make_unique<AdbCall>();
    const QString command = BackupCommands::commandText(Utils::getAdbPath(), arguments);
    MessageHandler::instance()->logMessage(DEBUG, command);
    // Shown only once adb has actually started; a launch failure goes straight to the done
    // handler.
    connect(adbProcess.get(), &AdbCall::started, this, [this] {
        showBusy(QStringLiteral("<b> Please press 'back up my data' on device side to start backup process </b>"));
        log(INFO, device, QStringLiteral("Backup in progress, please wait ..."));
    });
    connect(adbProcess.get(), &AdbCall::done, this, [this, command](const AdbOutcome& outcome) {
        lastOutcome = outcome;
        // A started run, whatever its exit code, goes on to the result check. A launch failure
        // ends here instead: the partial file is removed and no report box is shown.
        if (outcome.started) {
            do_backupAndroidDatafinished(outcome.exitCode);
            return;
        }
        log(ERROR, device, QStringLiteral("Failed to execute ") + command);
        QFile::remove(partialFile(archive));
        emit backupAndroidDatafinished();
    });
    // The wait returns on backupAndroidDatafinished. Each branch of the done handler emits it,
    // either directly or through reportAndroidBackup, which the status wait reaches through
    // afterStatusWait.
    waitForSignal(this, &DialogBackup::backupAndroidDatafinished, [&] {
        // NO_FINISH_LIMIT is used because the backup waits on the user confirming on the phone, so
        // no time limit ends it.
        adbProcess->start(arguments, AdbCall::NO_FINISH_LIMIT, true);
        qDebug() << "executing" << command;
    });
    ui->pushButton_Backup->setEnabled(true);
    ui->label_info->clear();
    ui->label_info->hide();
    // The process is dropped only now, after the wait has returned and its done handler is over.
    discardProcess();
}

// Three ends are possible. A cancel reports with an empty status. An armed handshake waits until
// the device stops reporting running. Without the handshake, adb's end is trusted and reported as
// completed.
void DialogBackup::do_backupAndroidDatafinished(int exitCode)
{
    qDebug() << "output bacckup process" << exitCode;
    qDebug() << "check backup prop" << checkBackupProp;
    if (cancelled)
        reportAndroidBackup(QString());
    else if (checkBackupProp)
        statusWait.start(device->getOsSerial()); // goes on in afterStatusWait
    else
        reportAndroidBackup(BackupCommands::STATUS_COMPLETED);
}

// The wait's own last value is not used; a fresh read below decides, and after a cancel that read
// is skipped, so the report gets an empty status.
void DialogBackup::afterStatusWait(const QString& /*lastReadDuringTheWait*/, bool deadlineReached)
{
    if (deadlineReached)
        log(WARNING, device,
            QStringLiteral("The device still reports its backup as running; stopped waiting after %1 s")
                .arg(BackupStatusWait::deadlineMs.load() / 1000));
    // Read even when the last read of the wait failed: one lost answer must
    // not turn a good backup into a failed one.
    QString finalStatus;
    if (!cancelled) {
        const AdbOutcome read =
            steps.run(BackupCommands::readStatusArguments(device->getOsSerial()), STATUS_LIMIT_MS, false);
        if (read.succeeded())
            finalStatus = BackupCommands::statusValue(read.output);
    }
    reportAndroidBackup(finalStatus);
}

bool DialogBackup::keepArchive()
{
    // rename() replaces an older archive in one step.
    if (std::rename(QFile::encodeName(partialFile(archive)).constData(), QFile::encodeName(archive).constData()) == 0)
        return true;
    log(ERROR, device, QStringLiteral("Cannot write the backup file %1").arg(archive));
    return false;
}

void DialogBackup::reportAndroidBackup(const QString& finalStatus)
{
    qDebug() << "check backup prop" << finalStatus;
    setCursor(Qt::ArrowCursor);
    ui->progressBar->setMaximum(100);
    log(DEBUG, device, QStringLiteral("Backup result: \n %1").arg(lastOutcome.output.trimmed()));

    // adb's result, the partial file's size and the device's final status are gathered into one
    // record for backupOutcome to judge. A timeout counts as a crash, and a cancel from either the
    // dialog or AdbCall counts as cancelled.
    BackupCommands::BackupEnd end;
    end.started = lastOutcome.started;
    end.crashed = lastOutcome.crashed || lastOutcome.timedOut;
    end.cancelled = cancelled || lastOutcome.cancelled;
    end.exitCode = lastOutcome.exitCode;
    // The partial file is measured, not the chosen name, because the rename has not happened yet.
    end.archiveSize = QFileInfo(partialFile(archive)).size();
    end.finalStatus = finalStatus;
    const BackupCommands::BackupOutcome outcome = BackupCommands::backupOutcome(end);
    ui->pushButton_Backup->setEnabled(true);
    // Succeeded renames the partial file. Unconfirmed tries the rename too but keeps the partial
    // file if it fails. Every other outcome deletes the partial file in reportFailure.
    if (outcome == BackupCommands::BackupOutcome::Succeeded) {
        if (keepArchive())
            reportSuccess();
        else
            reportUnplaced();
    } else if (outcome == BackupCommands::BackupOutcome::Unconfirmed)
        reportUnconfirmed();
    else
        reportFailure();
    // Every run that armed the property sets it back to the done value, whatever the outcome.
    if (checkBackupProp)
        steps.run(BackupCommands::setStatusDoneArguments(device->getOsSerial()), STATUS_LIMIT_MS, false);
    ui->progressBar->hide();
    // This emit ends the wait in backupAndroidData.
    emit backupAndroidDatafinished();
}

void DialogBackup::reportSuccess()
{
    log(INFO, device, QStringLiteral("Backup completed Successfully (%1)").arg(archive));
    // Remembered so that the restore dialog's setDevice offers this archive next time.
    AppSettings::setLatestBackupFile(archive);
    UserInteraction::information(this, title(), tr("Backup completed Successfully"));
}

// adb ended well and wrote an archive, but the device's last answer could not
// be read: the archive may be all the user has, so it is kept, never deleted.
void DialogBackup::reportUnconfirmed()
{
    // keepArchive is tried first, and the message names whichever file now holds the data:
    // backup.ab after a good rename, backup.ab.partial otherwise.
    const QString kept = keepArchive() ? archive : partialFile(archive);
    log(WARNING, device, QStringLiteral("The device did not confirm the backup; the file adb wrote is kept: %1").arg(kept));
    UserInteraction::warning(this, title(),
                             tr("The device did not confirm the backup.\nThe file adb wrote is kept:\n%1").arg(kept));
}

// A good backup whose final name could not be taken (a folder of that name,
// no write permission): the file adb wrote is the backup, so it stays where
// it is and the user is told where.
void DialogBackup::reportUnplaced()
{
    const QString kept = partialFile(archive);
    log(WARNING, device,
        QStringLiteral("The backup succeeded but could not be saved as %1; the file adb wrote is kept: %2")
            .arg(archive, kept));
    UserInteraction::warning(this, title(),
                             tr("The backup succeeded but could not be saved as:\n%1\nThe file adb wrote is kept:\n%2")
                                 .arg(archive, kept));
}

void DialogBackup::reportFailure()
{
    // Only this run's partial file is deleted; an older archive under the chosen name is never
    // touched.
    QFile::remove(partialFile(archive));
    log(INFO, device, QStringLiteral("Backup failed"));
    UserInteraction::warning(this, title(), tr("Backup failed"));
}

// Root steps run first, each under its own limit, and the pull starts only if no cancel came in
// between. Their results are not checked, so a failed root step still leads on to the pull.
void DialogBackup::backupFactoryData()
{
    if (!device) {
        MessageHandler::instance()->logMessage(WARNING, QStringLiteral("Invalid device"));
        return;
    }
    discardProcess();
    ui->pushButton_Backup->setEnabled(false);
    for (const QStringList& step : BackupCommands::rootSteps(device->getOsSerial())) {
        steps.run(step, ROOT_LIMIT_MS, true);
        if (cancelled) {
            ui->pushButton_Backup->setEnabled(true);
            return;
        }
    }
    if (ui->lineEdit_factorypath->text().isEmpty())
        ui->lineEdit_factorypath->setText(documentsFolder() + QDir::separator() + QStringLiteral("factory"));
    const QString folder = ui->lineEdit_factorypath->text();
    // mkdir on an existing folder just returns false; the pull then writes into that folder.
    QDir().mkdir(folder);
    const QStringList arguments = BackupCommands::factoryPullArguments(device->getOsSerial(), folder);
    const QString command = BackupCommands::commandText(Utils::getAdbPath(), arguments);
    MessageHandler::instance()->logMessage(INFO, command);

    adbProcess = std::make_unique<AdbCall>();
    connect(adbProcess.get(), &AdbCall::started, this, [this] {
        log(INFO, device, QStringLiteral("Factory backup in progress, please wait ..."));
        showBusy(QString());
    });
    connect(adbProcess.get(), &AdbCall::done, this, [this, command](const AdbOutcome& outcome) {
        lastOutcome = outcome;
        if (outcome.started) {
            do_backupFactoryDatafinished(outcome.exitCode);
            return;
        }
        log(ERROR, device, QStringLiteral("Failed to execute ") + command);
        emit backupFactoryDatafinished();
    });
    // Returns on backupFactoryDatafinished, emitted by do_backupFactoryDatafinished or by the
    // launch-failure branch.
    waitForSignal(this, &DialogBackup::backupFactoryDatafinished,
                  [&] { adbProcess->start(arguments, AdbCall::NO_FINISH_LIMIT, true); });
    ui->pushButton_Backup->setEnabled(true);
    ui->label_info->clear();
    ui->label_info->hide();
    discardProcess();
}

// Any started pull ends here, whatever its exit code, and the output is shown for the user to
// judge. A cancel skips the box and leaves the remembered factory folder unchanged.
void DialogBackup::do_backupFactoryDatafinished(int exitCode)
{
    setCursor(Qt::ArrowCursor);
    ui->progressBar->setMaximum(100);
    const QString output = lastOutcome.output.trimmed();
    log(DEBUG, device, QStringLiteral("Factory backup result: \n %1").arg(output));
    if (!cancelled) {
        UserInteraction::information(this, title(), tr("Factory backup finished with result:\n %1").arg(output));
        AppSettings::setLatestFactoryBackupDir(ui->lineEdit_factorypath->text());
    }
    ui->progressBar->hide();
    log(INFO, device, QStringLiteral("Factory backup finished"));
    emit backupFactoryDatafinished();
    qDebug() << "backup error code" << exitCode;
}

void DialogBackup::discardProcess()
{
    // Never from inside the process's own report: that runs in a local wait
    // which only returns after the report is over.
    adbProcess.reset();
}

void DialogBackup::on_pushButton_Cancel_clicked()
{
    reject();
}

// Cancel, Escape and the window's close button: a running backup is
// cancelled, so that none goes on behind a hidden dialog.
void DialogBackup::reject()
{
    // Only running work is cancelled and logged; a Close with nothing running just hides the
    // dialog.
    if (BackupWork::running(adbProcess.get(), steps, statusWait)) {
        // Set before cancelling, because each cancelled job reports its end at once and those
        // handlers read the flag.
        cancelled = true;
        log(INFO, device, QStringLiteral("Backup canceled by user"));
        BackupWork::cancel(adbProcess.get(), steps, statusWait);
    }
    showIdle();
    QDialog::reject();
}

void DialogBackup::on_pushButton_Browse_clicked()
{
    // Starts in the last used folder with the current file name, for example Documents/backup.ab.
    const QString start = lastFolder + QDir::separator() + QFileInfo(ui->lineEdit_filename->text()).fileName();
    const QString file =
        UserInteraction::current().getSaveFileName(this, tr("Save File"), start, tr("Backup file (*.ab)"));
    BackupBrowse::takeChosenFile(file, lastFolder, ui->lineEdit_filename);
}

void DialogBackup::on_pushButton_BrowseFactoryPath_clicked()
{
    BackupBrowse::chooseFactoryFolder(this, lastFolder, ui->lineEdit_factorypath);
}
