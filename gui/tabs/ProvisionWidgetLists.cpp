// The provisioning panel's APK list and data table: choosers, removal,
// moves, drops and the lists as the window saves and restores them.

#include "ProvisionWidget.h"
#include "ui_ProvisionWidget.h"

#include "UserInteraction.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace {

// Destination given to data rows that are added without one: from the chooser, from drops and from
// openDroppedFile.
const QString DEFAULT_DESTINATION = QStringLiteral("/sdcard/");

} // namespace

// ---------------------------------------------------------------- selections

QList<QListWidgetItem*> ProvisionWidget::selectedApkItems(bool bottomFirst) const
{
    // selectedItems() is not in row order, so the items are sorted by row. Bottom first serves
    // removal and downward moves, where handling a lower row first keeps the higher rows in place.
    QList<QListWidgetItem*> items = ui->listAPK->selectedItems();
    std::sort(items.begin(), items.end(), [this, bottomFirst](QListWidgetItem* a, QListWidgetItem* b) {
        const int rowA = ui->listAPK->row(a);
        const int rowB = ui->listAPK->row(b);
        return bottomFirst ? rowA > rowB : rowA < rowB;
    });
    return items;
}

QList<QTableWidgetItem*> ProvisionWidget::selectedDataItems(bool bottomFirst) const
{
    QList<QTableWidgetItem*> items;
    // A row is counted only when its source cell is selected; a row with only its destination cell
    // selected is ignored.
    for (QTableWidgetItem* item : ui->tableData->selectedItems()) {
        if (item->column() == 0)
            items.append(item);
    }
    std::sort(items.begin(), items.end(), [bottomFirst](QTableWidgetItem* a, QTableWidgetItem* b) {
        return bottomFirst ? a->row() > b->row() : a->row() < b->row();
    });
    return items;
}

// ---------------------------------------------------------------- choosers

QStringList ProvisionWidget::chooseFiles(const QString& filter)
{
    // Cancelling returns an empty list and leaves lastDir unchanged.
    const QStringList files =
        UserInteraction::current().getOpenFileNames(this, tr("Open File"), lastDir, filter);
    if (!files.isEmpty())
        lastDir = QFileInfo(files.first()).absolutePath();
    return files;
}

void ProvisionWidget::on_addAPK_clicked(bool)
{
    // APKs are appended at the bottom, in the chooser's order.
    for (const QString& file : chooseFiles(QStringLiteral("Binary file(*.apk)")))
        ui->listAPK->addItem(file);
}

void ProvisionWidget::on_addData_clicked(bool)
{
    // Each file is inserted at the top, so choosing A then B leaves B above A.
    for (const QString& file : chooseFiles(QStringLiteral("Binary file(*.*)")))
        addDataRow(file);
}

void ProvisionWidget::addDataRow(const QString& path, const QString& destination)
{
    // New rows always go to row 0; setProvisioningLists adds its pairs in reverse because of this.
    ui->tableData->insertRow(0);
    ui->tableData->setItem(0, 0, new QTableWidgetItem(path));
    // Only a null destination gets the default; an empty string passed in, such as a restored
    // empty cell, stays empty.
    ui->tableData->setItem(0, 1, new QTableWidgetItem(destination.isNull() ? DEFAULT_DESTINATION : destination));
}

// ---------------------------------------------------------------- removal and moves

void ProvisionWidget::on_removeAPK_clicked(bool)
{
    // takeItem only detaches an item, so it is deleted here; each row is looked up again for every
    // item.
    for (QListWidgetItem* item : selectedApkItems(true))
        delete ui->listAPK->takeItem(ui->listAPK->row(item));
    ui->listAPK->viewport()->update();
}

void ProvisionWidget::on_removeData_clicked(bool)
{
    QList<int> rows;
    // Rows are gathered bottom first: with rows 1 and 3 selected, row 3 is removed and then row 1,
    // so no removal shifts a row still to be removed.
    for (const QTableWidgetItem* item : selectedDataItems(true))
        rows.append(item->row());
    for (int row : rows)
        ui->tableData->removeRow(row);
    ui->tableData->viewport()->update();
}

void ProvisionWidget::on_upAPK_clicked(bool)
{
    moveApkItems(-1);
}

void ProvisionWidget::on_downAPK_clicked(bool)
{
    moveApkItems(+1);
}

void ProvisionWidget::on_upData_clicked(bool)
{
    moveDataRows(-1);
}

void ProvisionWidget::on_downData_clicked(bool)
{
    moveDataRows(+1);
}

// Moves the selected block one row up (step -1) or down (+1), keeping the
// gaps between selected entries; nothing when the block is at the edge.
void ProvisionWidget::moveApkItems(int step)
{
    // Order matters. Moving rows 2 and 3 down top first would put item 2 at row 3 and push item 3
    // to row 2, and then move item 3 back, leaving nothing changed; bottom first moves 3 to 4,
    // then 2 to 3.
    const QList<QListWidgetItem*> items = selectedApkItems(step > 0);
    if (items.isEmpty())
        return;
    const int edge = step < 0 ? 0 : ui->listAPK->count() - 1;
    // Only the leading item is checked: Up with rows 0 and 2 selected moves nothing, even though
    // row 2 could move.
    if (ui->listAPK->row(items.first()) == edge)
        return;
    for (QListWidgetItem* item : items) {
        const int row = ui->listAPK->row(item);
        ui->listAPK->takeItem(row);
        ui->listAPK->insertItem(row + step, item);
        // A taken and reinserted item loses its selection, so it is selected again to keep the
        // block selected for the next move.
        item->setSelected(true);
    }
    ui->listAPK->viewport()->update();
}

void ProvisionWidget::moveDataRows(int step)
{
    QList<int> rows;
    for (const QTableWidgetItem* item : selectedDataItems(step > 0))
        rows.append(item->row());
    if (rows.isEmpty())
        return;
    const int edge = step < 0 ? 0 : ui->tableData->rowCount() - 1;
    if (rows.first() == edge)
        return;
    for (int row : rows) {
        // The texts are copied first because removeRow deletes the row's items; the row is rebuilt
        // from new items at its new place.
        const QString source = ui->tableData->item(row, 0) ? ui->tableData->item(row, 0)->text() : QString();
        const QString destination = ui->tableData->item(row, 1) ? ui->tableData->item(row, 1)->text() : QString();
        ui->tableData->removeRow(row);
        ui->tableData->insertRow(row + step);
        auto* sourceItem = new QTableWidgetItem(source);
        auto* destinationItem = new QTableWidgetItem(destination);
        ui->tableData->setItem(row + step, 0, sourceItem);
        ui->tableData->setItem(row + step, 1, destinationItem);
        sourceItem->setSelected(true);
        destinationItem->setSelected(true);
    }
    ui->tableData->viewport()->update();
}

// ---------------------------------------------------------------- drops

bool ProvisionWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only drag-enter, drag-move and drop events are looked at; everything else takes the default
    // path.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QWidget::eventFilter(watched, event);
    // The viewport is mapped to its view so that the checks below and handleDrop compare against
    // the views themselves.
    if (watched == ui->listAPK->viewport())
        watched = ui->listAPK;
    else if (watched == ui->tableData->viewport())
        watched = ui->tableData;
    if (watched != ui->listAPK && watched != ui->tableData)
        return QWidget::eventFilter(watched, event);
    // When handleDrop declines, the default filter runs, which lets the view handle the event
    // itself.
    return handleDrop(watched, event) || QWidget::eventFilter(watched, event);
}

// True when the drag event was taken here; false leaves it to the view.
bool ProvisionWidget::handleDrop(QObject* watched, QEvent* event)
{
    auto* drop = static_cast<QDropEvent*>(event);
    // The proposed action is accepted before the URLs are checked.
    drop->acceptProposedAction();
    const QList<QUrl> urls = drop->mimeData() ? drop->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return false;
    if (event->type() != QEvent::Drop)
        return !urls.first().toLocalFile().isEmpty();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        // Only local files can be pushed or installed.
        if (path.isEmpty())
            continue;
        // The data table takes any local file, at its top; the APK list takes only paths ending in
        // ".apk" and drops the rest without notice, still returning true.
        if (watched == ui->tableData)
            addDataRow(path);
        else if (path.endsWith(QLatin1String(".apk")))
            ui->listAPK->addItem(path);
    }
    return true;
}

// ---------------------------------------------------------------- saved lists

void ProvisionWidget::getProvisioningLists(QStringList& apks, QStringList& sources, QStringList& destinations) const
{
    // Entries are read top to bottom, the order in which a QAPKThread installs and pushes them.
    for (int row = 0; row < ui->listAPK->count(); ++row)
        apks.append(ui->listAPK->item(row)->text());
    for (int row = 0; row < ui->tableData->rowCount(); ++row) {
        const QTableWidgetItem* source = ui->tableData->item(row, 0);
        const QTableWidgetItem* destination = ui->tableData->item(row, 1);
        // A missing cell adds a null string, so sources and destinations stay paired by position.
        sources.append(source ? source->text() : QString());
        destinations.append(destination ? destination->text() : QString());
    }
}

void ProvisionWidget::setProvisioningLists(const QStringList& apks, const QStringList& sources,
                                           const QStringList& destinations)
{
    // Both lists are cleared first, so mismatched lengths still leave the APK list replaced and
    // the data table empty.
    ui->listAPK->clear();
    for (const QString& apk : apks) {
        // APK paths that no longer exist are skipped.
        if (QFileInfo::exists(apk))
            ui->listAPK->addItem(apk);
    }
    ui->tableData->setRowCount(0);
    if (sources.size() != destinations.size())
        return;
    // New rows go to the top: adding the pairs from the last one keeps the
    // stored order, so saving and restoring never reverses the push order.
    for (qsizetype i = sources.size() - 1; i >= 0; --i) {
        // Only the source's existence is checked; a missing source drops its destination with it.
        if (QFileInfo::exists(sources.at(i)))
            addDataRow(sources.at(i), destinations.at(i));
    }
}
