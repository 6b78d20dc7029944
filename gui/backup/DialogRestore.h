#pragma once

#include "AdbCall.h"
#include "BackupStatusWait.h"

#include "FlashDevice.h"

#include <QDialog>
#include <QString>

#include <memory>

class Ui_DialogRestore;

// Puts back on an Android phone in Main OS what the backup dialog saved:
// Android data from an .ab archive (adb restore, with the backup-status
// exchange) and a local folder onto /factory (adb push between a writable
// and a read-only remount). setDevice fills the fields from the last
// backup; every Restore click ends with the dialog closed.
//
// The adb runs keep the window alive; Cancel (also Escape or the window's
// close button while adb runs) ends the running one and skips the remaining
// steps, except the read-only remount of /factory once it may be writable.
class DialogRestore : public QDialog
{
    Q_OBJECT

public:
    explicit DialogRestore(QWidget* parent = nullptr);
    ~DialogRestore() override;

    void setDevice(FlashDevicePtr device);
    void restoreAndroidData();
    void restoreFactoryData();
    // A Restore click is being carried out (the dialog may already be hidden
    // by Cancel while its last steps end).
    bool isBusy() const { return working; }

public slots:
    void reject() override;

signals:
    void restoreAndroidDatafinished();

private slots:
    void on_pushButton_restore_clicked();
    void on_pushButton_Browse_clicked();
    void on_pushButton_Cancel_clicked();
    void do_restoreAndroidDatafinished(int exitCode);
    void on_pushButton_Browse_factory_clicked();

private:
    QString title() const;
    void showBusy();
    void showIdle();
    void afterStatusWait(const QString& status, bool deadlineReached);
    void endAndroidRestore();
    void runStep(const QStringList& arguments);
    void logCancel();

    std::unique_ptr<Ui_DialogRestore> ui;
    std::unique_ptr<AdbCall> adbProcess;
    AdbCall steps; // short commands: status exchange, factory steps
    BackupStatusWait statusWait;
    FlashDevicePtr device;
    QString lastFolder;
    bool checkBackupProp = false;
    bool cancelled = false;
    bool working = false;
    AdbOutcome lastOutcome;
};
