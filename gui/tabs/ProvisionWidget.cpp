// The provisioning panel: construction, the device table that follows the
// scan, the buttons' enabling rules and the panel's FlashTab answers. List
// editing and drops are in ProvisionWidgetLists.cpp, the device actions and
// their jobs in ProvisionWidgetJobs.cpp.

#include "ProvisionWidget.h"
#include "ui_ProvisionWidget.h"

#include "AppSettings.h"
#include "Constants.h"
#include "FlashManager.h"
#include "QAPKThread.h"

#include <QHeaderView>

// Builds the panel in a fixed order: the tables are set up, the selection handlers are connected
// and run once, the two list views accept drops, and lastDir and the pool limit are set.
ProvisionWidget::ProvisionWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ProvisionWidget)
{
    ui->setupUi(this);

    ui->deviceList->verticalHeader()->hide();
    ui->deviceList->horizontalHeader()->setStretchLastSection(true);
    // The device table is never edited by hand; its cells change only through updateDevices.
    ui->deviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->deviceList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->deviceList->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

    ui->tableData->verticalHeader()->hide();
    ui->tableData->horizontalHeader()->setStretchLastSection(true);
    ui->tableData->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tableData->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

    connect(ui->listAPK, &QListWidget::itemSelectionChanged, this, &ProvisionWidget::onAPKSelectionChanged);
    connect(ui->tableData, &QTableWidget::itemSelectionChanged, this, &ProvisionWidget::onDataSelectionChanged);
    connect(ui->deviceList, &QTableWidget::itemSelectionChanged, this, &ProvisionWidget::onDeviceSelectionChanged);
    // Running each handler once sets the buttons for an empty panel: with nothing selected,
    // Remove, Up, Down, Reboot, Shut Down and Install all start disabled.
    onAPKSelectionChanged();
    onDataSelectionChanged();
    onDeviceSelectionChanged();

    // Drag events reach an item view through its viewport.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ui->listAPK),
                                    static_cast<QAbstractItemView*>(ui->tableData)}) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        // Both the view and its viewport are filtered; eventFilter maps the viewport back to its
        // view before handing the event to handleDrop.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

    // The first file chooser opens in the download directory setting; chooseFiles then moves
    // lastDir to the folder of each accepted choice.
    lastDir = AppSettings::StrOptDownloadDir;
    jobPool.setMaxThreadCount(GUI_POOL_MAX_THREADS);
}

ProvisionWidget::~ProvisionWidget()
{
    // Every install job, tracked or retired, is stopped and waited for here, because a QAPKThread
    // must not be deleted while it runs.
    reapAllJobs();
    delete ui;
    // jobPool's destruction waits for the reboot and shut-down jobs; each
    // ends by its own time limit.
}

void ProvisionWidget::followDeviceScan(FlashManager* manager)
{
    // The queued connection makes updateDevices run on the panel's thread, so the table is only
    // touched there.
    connect(manager, &FlashManager::device_updated, this, &ProvisionWidget::updateDevices, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- devices

QList<ProvisionWidget::DevicePair> ProvisionWidget::getAllDevices() const
{
    // One pair per row, in row order, so index i matches row i; a missing cell gives a null
    // string.
    QList<DevicePair> devices;
    for (int row = 0; row < ui->deviceList->rowCount(); ++row) {
        const QTableWidgetItem* serial = ui->deviceList->item(row, 0);
        const QTableWidgetItem* state = ui->deviceList->item(row, 1);
        devices.append({serial ? serial->text() : QString(), state ? state->text() : QString()});
    }
    return devices;
}

QList<ProvisionWidget::DevicePair> ProvisionWidget::getSelectedDevices() const
{
    QList<DevicePair> devices;
    const QList<DevicePair> all = getAllDevices();
    // A row counts as selected when its serial cell is; all.at(row) is valid because both loops
    // walk the same rows.
    for (int row = 0; row < ui->deviceList->rowCount(); ++row) {
        const QTableWidgetItem* serial = ui->deviceList->item(row, 0);
        if (serial && serial->isSelected())
            devices.append(all.at(row));
    }
    return devices;
}

void ProvisionWidget::updateDevices(QStringList fastbootDevices, QStringList adbDevices)
{
    // getAllDevices returns a copy, so removing rows does not disturb this loop; the row is looked
    // up again because earlier removals shift later rows up.
    for (const DevicePair& device : getAllDevices()) {
        if (!fastbootDevices.contains(device.first) && !adbDevices.contains(device.first))
            ui->deviceList->removeRow(findDeviceRow(device.first));
    }
    // A serial listed by both tools is first set to the Android state, then overwritten by the
    // fastboot loop below.
    for (const QString& serial : adbDevices)
        setDeviceState(serial, DEVICE_STATE_ANDROID);
    // Listed by both tools: the fastboot state wins.
    for (const QString& serial : fastbootDevices)
        setDeviceState(serial, DEVICE_STATE_FASTBOOT);
    // Rows and states may have changed, so the button rules are checked again.
    onDeviceSelectionChanged();
}

void ProvisionWidget::setDeviceState(const QString& serial, const QString& state)
{
    // A new serial is appended at the bottom; a known one keeps its row and only its state cell is
    // replaced.
    const int row = findDeviceRow(serial);
    if (row < 0)
        addDeviceRow(serial, state);
    else
        ui->deviceList->setItem(row, 1, new QTableWidgetItem(state));
}

void ProvisionWidget::addDeviceRow(const QString& serial, const QString& state)
{
    const int row = ui->deviceList->rowCount();
    ui->deviceList->insertRow(row);
    ui->deviceList->setItem(row, 0, new QTableWidgetItem(serial));
    ui->deviceList->setItem(row, 1, new QTableWidgetItem(state));
}

// Linear search on the serial column; returns the first matching row or -1.
int ProvisionWidget::findDeviceRow(const QString& serial) const
{
    for (int row = 0; row < ui->deviceList->rowCount(); ++row) {
        const QTableWidgetItem* item = ui->deviceList->item(row, 0);
        if (item && item->text() == serial)
            return row;
    }
    return -1;
}

// ---------------------------------------------------------------- enabling

void ProvisionWidget::onAPKSelectionChanged()
{
    // Items come sorted top first. For example, with rows 0 and 2 selected Up is disabled, which
    // matches moveApkItems, which does nothing when the topmost item sits at the edge.
    const QList<QListWidgetItem*> selected = selectedApkItems(false);
    const bool any = !selected.isEmpty();
    ui->removeAPK->setEnabled(any);
    ui->upAPK->setEnabled(any && ui->listAPK->row(selected.first()) > 0);
    ui->downAPK->setEnabled(any && ui->listAPK->row(selected.last()) < ui->listAPK->count() - 1);
}

void ProvisionWidget::onDataSelectionChanged()
{
    // Only source-column items are returned, one per row, sorted top first, so first() and last()
    // are the outermost selected rows.
    const QList<QTableWidgetItem*> selected = selectedDataItems(false);
    const bool any = !selected.isEmpty();
    ui->removeData->setEnabled(any);
    ui->upData->setEnabled(any && selected.first()->row() > 0);
    ui->downData->setEnabled(any && selected.last()->row() < ui->tableData->rowCount() - 1);
}

void ProvisionWidget::onDeviceSelectionChanged()
{
    const QList<DevicePair> selected = getSelectedDevices();
    // Reboot needs a selected device and no running install. Shut Down and Install also need at
    // least one selected Android device: a fastboot device alone enables only Reboot.
    const bool idle = !selected.isEmpty() && !hasRunningJobs();
    bool android = false;
    for (const DevicePair& device : selected)
        android = android || device.second == DEVICE_STATE_ANDROID;
    ui->pushButtonReboot->setEnabled(idle);
    ui->pushButtonShutDown->setEnabled(idle && android);
    ui->installData->setEnabled(idle && android);
}

bool ProvisionWidget::hasRunningJobs() const
{
    // Only tracked install jobs count; retired jobs and the pool's reboot and shut-down jobs do
    // not block the buttons.
    for (const QAPKThread* job : installJobs) {
        if (job->isRunning())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- FlashTab

QSharedPointer<FileManager> ProvisionWidget::getFlashFile()
{
    return {};
}

QString ProvisionWidget::getFlashFileName()
{
    return QString();
}

bool ProvisionWidget::acceptDroppedFile(const QString& path)
{
    // Any non-empty path is taken; openDroppedFile decides where it goes.
    return !path.isEmpty();
}

void ProvisionWidget::openDroppedFile(const QString& path)
{
    // The suffix test is case-sensitive, so "x.APK" goes to the data table, at its top, with the
    // default destination.
    if (path.endsWith(QLatin1String(".apk")))
        ui->listAPK->addItem(path);
    else
        addDataRow(path);
}
