#pragma once

#include "AdbCall.h"
#include "BackupCommands.h"
#include "BackupStatusWait.h"

#include "FlashDevice.h"

#include <QDialog>
#include <QString>

#include <memory>

class Ui_DialogBackup;

// Saves what is on an Android phone in Main OS: its Android data into an
// .ab archive (adb backup, with the backup-status exchange around it) and
// its /factory folder into a local folder (adb pull). The device row keeps
// one dialog, fills in the defaults and the device, and runs it modally.
//
// The adb runs keep the window alive; Cancel / Close (also Escape or the
// window's close button while adb runs) ends the running one and skips what
// was still to come. The archive is written beside the chosen
// name first and takes that name only when the backup succeeded, so a
// failed run never costs the user an older archive.
class DialogBackup : public QDialog
{
    Q_OBJECT

public:
    explicit DialogBackup(QWidget* parent = nullptr);
    ~DialogBackup() override;

    void setBackupFile(const QString& path);
    void setFactoryPath(const QString& path);
    void setDevice(FlashDevicePtr device);
    void backupAndroidData();
    void backupFactoryData();
    // A Backup click is being carried out (the dialog may already be hidden
    // by Cancel / Close while its report ends).
    bool isBusy() const { return working; }

    // The archive name adb writes to while a backup runs.
    static QString partialFile(const QString& archive);

public slots:
    void reject() override;

signals:
    void backupAndroidDatafinished();
    void backupFactoryDatafinished();

private slots:
    void on_pushButton_Cancel_clicked();
    void on_pushButton_Backup_clicked();
    void do_backupFactoryDatafinished(int exitCode);
    void do_backupAndroidDatafinished(int exitCode);
    void on_pushButton_Browse_clicked();
    void on_pushButton_BrowseFactoryPath_clicked();

private:
    QString title() const;
    bool askOverwrite();
    bool armHandshake();
    void showBusy(const QString& info);
    void showIdle();
    void afterStatusWait(const QString& status, bool deadlineReached);
    void reportAndroidBackup(const QString& finalStatus);
    bool keepArchive();
    void reportSuccess();
    void reportUnconfirmed();
    void reportUnplaced();
    void reportFailure();
    void startFactoryPull();
    void discardProcess();

    std::unique_ptr<Ui_DialogBackup> ui;
    std::unique_ptr<AdbCall> adbProcess;
    AdbCall steps; // short commands: status exchange, root
    BackupStatusWait statusWait;
    FlashDevicePtr device;
    QString lastFolder;
    bool checkBackupProp = false;
    bool cancelled = false;
    bool working = false;
    AdbOutcome lastOutcome;
    QString archive; // the chosen name of the running backup
};
