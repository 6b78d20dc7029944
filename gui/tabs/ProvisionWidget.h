#pragma once

#include "FlashTab.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

class FlashManager;
class QAPKThread;
class QTableWidgetItem;
class QListWidgetItem;

namespace Ui {
class ProvisionWidget;
}

// The "Provision" panel of the main window: a table of the devices the
// device scan sees through adb and fastboot, an ordered list of APK files and
// an ordered table of data files with their destinations on the device.
// Install puts the APKs and data files on every selected Android device (one
// QAPKThread per device, in parallel); Reboot and Shut Down send their
// commands through a pool of at most 16 jobs. The panel has no flash file.
//
// The window builds it with its parent, connects it to the FlashManager's
// scan (followDeviceScan), calls onClose() before it closes and deletes it
// with the window; the destructor waits for every job it started.
class ProvisionWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    // A device as the panel shows it: serial and state text
    // ("In Android System" or "In Fastboot State").
    using DevicePair = QPair<QString, QString>;

    explicit ProvisionWidget(QWidget* parent = nullptr);
    ~ProvisionWidget() override;

    // Connects the manager's device_updated (emitted by the scan thread) to
    // updateDevices, queued to this panel's thread.
    void followDeviceScan(FlashManager* manager);

    QList<DevicePair> getAllDevices() const;
    QList<DevicePair> getSelectedDevices() const;
    // Appends (without clearing) the APK entries and the data rows, top to bottom.
    void getProvisioningLists(QStringList& apks, QStringList& sources, QStringList& destinations) const;
    // Replaces both lists; files that no longer exist are skipped, and
    // sources and destinations of different lengths leave the data table empty.
    void setProvisioningLists(const QStringList& apks, const QStringList& sources, const QStringList& destinations);

    // Whether an install job still runs.
    bool hasRunningJobs() const;

    // FlashTab
    QSharedPointer<FileManager> getFlashFile() override;
    QString getFlashFileName() override;
    // Stops the install jobs; a job that does not end within 1 s is waited
    // for by the destructor.
    void onClose() override;
    bool acceptDroppedFile(const QString& path) override;
    void openDroppedFile(const QString& path) override;

public slots:
    // After every scan: the serials in fastboot, then those in adb.
    void updateDevices(QStringList fastbootDevices, QStringList adbDevices);

private slots:
    void on_addAPK_clicked(bool checked = false);
    void on_removeAPK_clicked(bool checked = false);
    void on_upAPK_clicked(bool checked = false);
    void on_downAPK_clicked(bool checked = false);
    void on_addData_clicked(bool checked = false);
    void on_removeData_clicked(bool checked = false);
    void on_upData_clicked(bool checked = false);
    void on_downData_clicked(bool checked = false);
    void on_installData_clicked(bool checked = false);
    void on_pushButtonReboot_clicked(bool checked = false);
    void on_pushButtonShutDown_clicked(bool checked = false);
    void onAPKSelectionChanged();
    void onDataSelectionChanged();
    void onDeviceSelectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addDeviceRow(const QString& serial, const QString& state);
    int findDeviceRow(const QString& serial) const;
    void setDeviceState(const QString& serial, const QString& state);
    void addDataRow(const QString& path, const QString& destination = QString());
    QList<QListWidgetItem*> selectedApkItems(bool bottomFirst) const;
    QList<QTableWidgetItem*> selectedDataItems(bool bottomFirst) const;
    QStringList chooseFiles(const QString& filter);
    void moveApkItems(int step);
    void moveDataRows(int step);
    bool handleDrop(QObject* watched, QEvent* event);
    // Forgets the jobs of an earlier Install: finished ones are deleted,
    // others kept for the destructor.
    void releaseJobs();
    // Waits for every job (stopped first) and deletes it.
    void reapAllJobs();

    Ui::ProvisionWidget* ui;
    QString lastDir;
    QHash<QString, QAPKThread*> installJobs;
    // Jobs no longer tracked that had not ended yet; deleted once they have.
    QList<QAPKThread*> retiredJobs;
    QThreadPool jobPool;
};
