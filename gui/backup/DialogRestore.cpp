/*
 * Carries out one Restore click: Android data through adb restore, then the /factory steps, and
 * the dialog is closed at the end. The Android path arms the status property with two short steps
 * and waits in waitForSignal until restoreAndroidDatafinished. It may poll the device through
 * statusWait before endAndroidRestore. The factory path runs each step from factoryRestoreSteps
 * through runStep. reject() sets cancelled and stops whatever runs, and each later stage checks
 * that flag before it starts.
 */
#include "DialogRestore.h"

#include "BackupBrowse.h"
#include "BackupCommands.h"
#include "BackupWork.h"
#include "LocalWait.h"
#include "UserInteraction.h"
#include "ui_DialogRestore.h"

#include "AppSettings.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QtDebug>

namespace {

// Limit for each of the two status-property commands that arm the handshake.
constexpr int ARMING_LIMIT_MS = 5000;
constexpr int FACTORY_STEP_LIMIT_MS = 10000;

} // namespace

DialogRestore::DialogRestore(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_DialogRestore>())
{
    ui->setupUi(this);
    ui->progressBar->hide();
    connect(&statusWait, &BackupStatusWait::finished, this, &DialogRestore::afterStatusWait);
}

DialogRestore::~DialogRestore()
{
    adbProcess.reset();
    ui.reset();
    device.clear();
}

QString DialogRestore::title() const
{
    return QCoreApplication::applicationName() + QStringLiteral(" - Device restore");
}

void DialogRestore::setDevice(FlashDevicePtr newDevice)
{
    device = newDevice;
    ui->progressBar->hide();
    ui->label_info->hide();

    // With no remembered archive, the Android part is unticked. A remembered archive that no
    // longer exists also clears the field. In either non-empty case, the browse folder becomes
    // that archive's folder.
    const QString file = AppSettings::LatestBackupFile.load();
    if (file.isEmpty()) {
        ui->checkBox_androiddata->setChecked(false);
    } else {
        const QFileInfo info(file);
        if (info.exists()) {
            ui->lineEdit_filename->setText(file);
        } else {
            ui->lineEdit_filename->clear();
            ui->checkBox_androiddata->setChecked(false);
        }
        lastFolder = info.absolutePath();
    }

    const QString folder = AppSettings::LatestFactoryBackupDir.load();
    if (folder.isEmpty()) {
        ui->checkBox_factory->setChecked(false);
    } else {
        if (QFileInfo(folder).isDir())
            ui->lineEdit_factory->setText(folder);
        else
            ui->lineEdit_factory->clear();
        // The factory folder's parent, made absolute, becomes the browse start and overrides the
        // archive's folder: D:/b/factory gives D:/b.
        lastFolder = QFileInfo(QFileInfo(folder).absolutePath()).absoluteFilePath();
    }
}

void DialogRestore::showBusy()
{
    setCursor(Qt::WaitCursor);
    ui->progressBar->setRange(0, 0);
    ui->progressBar->show();
}

void DialogRestore::showIdle()
{
    ui->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    ui->progressBar->setMaximum(100);
    ui->label_info->hide();
}

void DialogRestore::on_pushButton_restore_clicked()
{
    // working stays true through the whole click, including the local waits; the rollback restores
    // false on every return, and isBusy() reads it.
    const QScopedValueRollback<bool> busy(working, true);
    cancelled = false;
    ui->pushButton_restore->setEnabled(false);
    if (ui->checkBox_androiddata->isChecked()) {
        const QString file = ui->lineEdit_filename->text();
        // A missing file only logs an error; the factory part still runs if it is ticked.
        if (!file.isEmpty() && QFileInfo::exists(file))
            restoreAndroidData();
        else
            MessageHandler::instance()->logMessage(ERROR, device, QStringLiteral("Restore error, ab file not found"));
    }
    // After Cancel nothing more is started.
    if (!cancelled && ui->checkBox_factory->isChecked()) {
        const QString folder = ui->lineEdit_factory->text();
        if (!folder.isEmpty() && QFileInfo::exists(folder))
            restoreFactoryData();
        else
            MessageHandler::instance()->logMessage(ERROR, device,
                                                   QStringLiteral("Restore error, factory directory not found"));
    }
    ui->pushButton_restore->setEnabled(true);
    showIdle();
    close();
}

void DialogRestore::restoreAndroidData()
{
    if (!device) {
        MessageHandler::instance()->logMessage(WARNING, QStringLiteral("Invalid device"));
        return;
    }
    const QString file = ui->lineEdit_filename->text();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        MessageHandler::instance()->logMessage(ERROR, device, QStringLiteral("Restore error, invalid file"));
        return;
    }
    const QString serial = device->getOsSerial();
    // The write's result is ignored, and the read-back decides. A cancel during the write skips
    // the read-back, and the function then returns before adb restore starts.
    steps.run(BackupCommands::setStatusDoneArguments(serial), ARMING_LIMIT_MS, false);
    const AdbOutcome readBack =
        cancelled ? AdbOutcome() : steps.run(BackupCommands::readStatusArguments(serial), ARMING_LIMIT_MS, false);
    checkBackupProp = readBack.succeeded() && BackupCommands::handshakeArmed(readBack.output);
    if (cancelled)
        return;

    const QStringList arguments = BackupCommands::restoreArguments(serial, file);
    const QString command = BackupCommands::commandText(Utils::getAdbPath(), arguments);
    MessageHandler::instance()->logMessage(DEBUG, command);
    showBusy();
    ui->label_info->setText(
        QStringLiteral("<b> Please press 'restore my data' on device side to start restore process </b>"));
    ui->label_info->show();

    adbProcess = std::make_unique<AdbCall>();
    // Unlike the backup, a launch failure also goes through do_restoreAndroidDatafinished. Every
    // path therefore emits restoreAndroidDatafinished, either through endAndroidRestore or after
    // the status wait.
    connect(adbProcess.get(), &AdbCall::done, this, [this, command](const AdbOutcome& outcome) {
        lastOutcome = outcome;
        if (!outcome.started)
            MessageHandler::instance()->logMessage(DEBUG, device,
                                                   QStringLiteral("Process TIMEOUT to execute ") + command);
        do_restoreAndroidDatafinished(outcome.exitCode);
    });
    waitForSignal(this, &DialogRestore::restoreAndroidDatafinished, [&] {
        // No time limit is set, because the restore waits on the user confirming on the phone.
        adbProcess->start(arguments, AdbCall::NO_FINISH_LIMIT, false);
        MessageHandler::instance()->logMessage(
            INFO, device,
            QStringLiteral("Restore initiated,  please press 'restore my data' on device side to start restore process"));
    });
    // The process is dropped only after the wait has returned and its done handler is over.
    adbProcess.reset();
}

void DialogRestore::do_restoreAndroidDatafinished(int exitCode)
{
    lastOutcome.exitCode = exitCode;
    // A restore that never ran, failed or was cancelled has nothing to wait for.
    if (checkBackupProp && lastOutcome.succeeded() && !cancelled)
        statusWait.start(device->getOsSerial()); // goes on in afterStatusWait
    else
        endAndroidRestore();
}

// A reached deadline only logs. An empty status, or one equal to STATUS_DONE, shows the reminder
// box unless the user cancelled. Any other status ends without a message.
void DialogRestore::afterStatusWait(const QString& status, bool deadlineReached)
{
    if (deadlineReached)
        MessageHandler::instance()->logMessage(
            WARNING, device,
            QStringLiteral("The device still reports its restore as running; stopped waiting after %1 s")
                .arg(BackupStatusWait::deadlineMs.load() / 1000));
    else if (!cancelled && (status.isEmpty() || status == BackupCommands::STATUS_DONE))
        UserInteraction::information(this, title(),
                                     tr("Restore initiated,  please press 'restore my data' on device side to start "
                                        "restore process and check your device"));
    endAndroidRestore();
}

void DialogRestore::endAndroidRestore()
{
    // A run is logged as failed only if it started, did not succeed and was not cancelled; a
    // launch failure was already logged in the done handler. The message names a crash, or else
    // the exit code, for example "adb exit code 1".
    if (lastOutcome.started && !lastOutcome.succeeded() && !cancelled)
        MessageHandler::instance()->logMessage(
            ERROR, device,
            QStringLiteral("Restore failed: %1").arg(lastOutcome.crashed ? QStringLiteral("adb crashed")
                                                                         : QStringLiteral("adb exit code %1")
                                                                               .arg(lastOutcome.exitCode)));
    showIdle();
    emit restoreAndroidDatafinished();
    qDebug() << "Restore finished with code" << lastOutcome.exitCode;
}

void DialogRestore::runStep(const QStringList& arguments)
{
    const QString command = BackupCommands::commandText(Utils::getAdbPath(), arguments);
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Executing %1").arg(command));
    const AdbOutcome outcome = steps.run(arguments, FACTORY_STEP_LIMIT_MS, true);
    // A cancelled step logs nothing here; reject() logs the cancel.
    if (outcome.cancelled)
        return;
    if (outcome.succeeded())
        MessageHandler::instance()->logMessage(INFO, QStringLiteral("%1 OK").arg(command));
    else
        MessageHandler::instance()->logMessage(
            ERROR, device, QStringLiteral("%1 failed: %2").arg(command, outcome.output.trimmed()));
}

void DialogRestore::restoreFactoryData()
{
    if (!device) {
        MessageHandler::instance()->logMessage(WARNING, QStringLiteral("Invalid device"));
        return;
    }
    showBusy();
    const QString serial = device->getOsSerial();
    const QStringList writable = BackupCommands::factoryWritableArguments(serial);
    const QStringList readOnly = BackupCommands::factoryReadOnlyArguments(serial);
    bool mayBeWritable = false;
    // Example: the steps are writable, push, read-only, and Cancel is pressed during push. Later
    // steps are skipped, but read-only still runs because mayBeWritable is true.
    for (const QStringList& step : BackupCommands::factoryRestoreSteps(serial, ui->lineEdit_factory->text())) {
        // After Cancel nothing more is started, except that /factory, once it
        // may have been made writable, is always made read-only again.
        if (cancelled && !(mayBeWritable && step == readOnly))
            continue;
        // Set before the step runs, because a cancel during the writable remount itself may still
        // leave /factory writable.
        mayBeWritable = mayBeWritable || step == writable;
        runStep(step);
    }
    showIdle();
}

void DialogRestore::logCancel()
{
    if (device)
        MessageHandler::instance()->logMessage(INFO, device, QStringLiteral("Restore canceled by user"));
    else
        MessageHandler::instance()->logMessage(INFO, QStringLiteral("Restore canceled by user"));
}

// Cancel is logged as the user's cancel even when nothing runs any more.
void DialogRestore::on_pushButton_Cancel_clicked()
{
    // Logged here only when nothing runs; when reject() stops something it logs the cancel itself,
    // so each Cancel click logs once.
    if (!BackupWork::running(adbProcess.get(), steps, statusWait))
        logCancel();
    reject();
}

// Cancel, Escape and the window's close button: a running restore is
// cancelled, so that nothing goes on behind a hidden dialog.
void DialogRestore::reject()
{
    if (BackupWork::running(adbProcess.get(), steps, statusWait)) {
        cancelled = true;
        // cancelled is set first, because each job reports its end at once and those handlers read
        // the flag.
        BackupWork::cancel(adbProcess.get(), steps, statusWait);
        logCancel();
    }
    showIdle();
    QDialog::reject();
}

void DialogRestore::on_pushButton_Browse_clicked()
{
    const QString file = UserInteraction::current().getOpenFileName(this, tr("Select backup file"), lastFolder,
                                                                     tr("Backup File (*.ab)"));
    BackupBrowse::takeChosenFile(file, lastFolder, ui->lineEdit_filename);
}

void DialogRestore::on_pushButton_Browse_factory_clicked()
{
    BackupBrowse::chooseFactoryFolder(this, lastFolder, ui->lineEdit_factory);
}
