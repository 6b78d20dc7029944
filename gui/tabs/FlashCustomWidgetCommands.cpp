// The custom flash-file editor: command table, GP flag, registration,
// saving, loading and Clear All.

#include "FlashCustomWidget.h"

#include "DialogXml.h"
#include "MessageHandler.h"
#include "UserInteraction.h"
#include "ui_FlashCustomWidget.h"

#include <QPalette>
#include <QTableWidgetItem>

#include <algorithm>

// ---- Command table ----

void FlashCustomWidget::appendRow(const QStringList& cells)
{
    QTableWidget* table = ui->tableCmd_fastboot;
    const int row = table->rowCount();
    table->insertRow(row);
    // One item per given cell; columns beyond cells.size() get no item, which updateDataFromUI and
    // moveSelectedRows read as empty text.
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
}

QList<int> FlashCustomWidget::selectedRows(bool descending) const
{
    QList<int> rows;
    for (int row = 0; row < ui->tableCmd_fastboot->rowCount(); ++row) {
        // A row counts as selected when its first cell is; a row without a first item never
        // counts.
        const QTableWidgetItem* item = ui->tableCmd_fastboot->item(row, 0);
        if (item && item->isSelected())
            rows << row;
    }
    // Rows are collected in ascending order; descending reverses them, so selected rows 1 and 3
    // come back as 3, 1.
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

QList<QTableWidgetItem*> FlashCustomWidget::selectedCommandItems(bool descending) const
{
    QList<QTableWidgetItem*> items;
    // One item per selected row, taken from the first column, in the order selectedRows gives.
    for (int row : selectedRows(descending))
        items << ui->tableCmd_fastboot->item(row, 0);
    return items;
}

void FlashCustomWidget::on_addCmd_clicked(bool)
{
    // A new command starts from these default cells and reaches the model at once, without being
    // registered.
    appendRow({QStringLiteral("cmd"), QStringLiteral("5000"), QStringLiteral("2"), QStringLiteral("description")});
    updateDataFromUI();
}

void FlashCustomWidget::on_removeCmd_clicked(bool)
{
    // Highest row first, so that the rows still to go keep their indices.
    for (int row : selectedRows(true))
        ui->tableCmd_fastboot->removeRow(row);
    ui->tableCmd_fastboot->repaint();
    // The model takes the shortened table; removing rows does not register the file by itself.
    updateDataFromUI();
}

void FlashCustomWidget::on_downCmd_clicked(bool)
{
    moveSelectedRows(1);
}

void FlashCustomWidget::on_upCmd_clicked(bool)
{
    moveSelectedRows(-1);
}

// Moves the selected rows one place (step +1 down, -1 up) as a block; they
// stay selected. Nothing moves when a selected row is already at the end.
void FlashCustomWidget::moveSelectedRows(int step)
{
    QTableWidget* table = ui->tableCmd_fastboot;
    // Down moves take rows highest first and up moves lowest first, so each row moves into a place
    // its neighbour in the block has already left.
    const QList<int> rows = selectedRows(step > 0);
    // Only the leading row is checked; with 5 rows and rows 2 and 4 selected, moving down tests
    // 4+1=5, which is out of range, so nothing moves.
    if (rows.isEmpty() || rows.first() + step < 0 || rows.first() + step >= table->rowCount())
        return;
    for (int row : rows) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QString());
        }
        // The cells are copied as text before the row is removed, so only their text survives the
        // move.
        table->removeRow(row);
        table->insertRow(row + step);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            table->setItem(row + step, column, item);
            // Each recreated cell is selected again, so the block can be moved again straight
            // away.
            item->setSelected(true);
        }
    }
    table->repaint();
    updateDataFromUI();
    // Unlike adding and removing, a move registers the file at once.
    on_pushButton_RegisterCustomFlashFile_clicked();
}

void FlashCustomWidget::on_clearCmd_clicked()
{
    // The model is cleared first and the widgets are then rebuilt from it, the reverse of the
    // table edits.
    data.clearCommands();
    updateUIFromData();
}

void FlashCustomWidget::onCmdSelectionChanged()
{
    const QList<int> rows = selectedRows(false);
    const bool any = !rows.isEmpty();
    ui->removeCmd->setEnabled(any);
    // Down needs the last selected row above the final row, and up needs the first selected row
    // below row 0; with rows 0 and 2 of 3 selected, both are disabled, matching moveSelectedRows'
    // bounds.
    ui->downCmd->setEnabled(any && rows.last() < ui->tableCmd_fastboot->rowCount() - 1);
    ui->upCmd->setEnabled(any && rows.first() > 0);
}

void FlashCustomWidget::onTableCmdItemChanged(QTableWidgetItem*)
{
    // Through the queued connection, any edited cell rebuilds the whole command list on a later
    // turn of the event loop.
    updateDataFromUI();
}

// ---- GP flag ----

void FlashCustomWidget::setGpFlagColour(const QColor& colour)
{
    // Only the base colour changes; the other palette roles are kept.
    QPalette palette = ui->txtGPFlag->palette();
    palette.setColor(QPalette::All, QPalette::Base, colour);
    ui->txtGPFlag->setPalette(palette);
}

void FlashCustomWidget::on_txtGPFlag_textChanged(const QString& text)
{
    // Ignored until init has run, so text set during start-up neither colours the field nor
    // registers anything.
    if (!initialised)
        return;
    // The field is red while typing; the return handler turns it green once the value is whole.
    setGpFlagColour(QColor(255, 0, 0));
    // "0x" and eight digits: the value is complete.
    if (text.size() == 10)
        on_txtGPFlag_returnPressed();
}

void FlashCustomWidget::on_txtGPFlag_returnPressed()
{
    // Runs even for an invalid flag, so the table is still copied into the model.
    updateDataFromUI();
    if (!CustomFlashFile::isCompleteGpFlag(ui->txtGPFlag->text())) {
        setGpFlagColour(QColor(255, 0, 0));
        logLine(WARNING, QStringLiteral("The GP flag is not valid: it must be 0x followed by 8 hexadecimal digits"));
        return;
    }
    setGpFlagColour(QColor(0, 255, 0));
    // A whole flag registers the composed file straight away.
    on_pushButton_RegisterCustomFlashFile_clicked();
}

// ---- Registration ----

void FlashCustomWidget::on_pushButton_RegisterCustomFlashFile_clicked()
{
    // The earlier blocked state is restored rather than cleared, so a caller that had blocked the
    // button finds it still blocked.
    const bool wasBlocked = ui->pushButton_RegisterCustomFlashFile->blockSignals(true);
    // registerFile is given the worker's thread, and flashFileChanged goes out only when it
    // returns true.
    if (data.registerFile(worker.thread()))
        emit flashFileChanged();
    ui->pushButton_RegisterCustomFlashFile->blockSignals(wasBlocked);
}

void FlashCustomWidget::loadCustomFlashFile()
{
    // Public entry to the same registration.
    on_pushButton_RegisterCustomFlashFile_clicked();
}

// ---- Saving and loading ----

void FlashCustomWidget::on_pushButton_SaveCustomFlashFile_clicked()
{
    const QString chosen =
        UserInteraction::current().getSaveFileName(this, tr("Save File"), lastDir, tr("Flash file (*.xml)"));
    if (chosen.isEmpty())
        return;
    const QString path = CustomFlashFile::withXmlSuffix(chosen);
    QString reason;
    const bool saved = data.save(path, &reason);
    // The preview is refreshed whether or not the save worked.
    showDocument();
    if (!saved) {
        const QString text = QStringLiteral("Cannot save flash file %1: %2").arg(path, reason);
        logLine(ERROR, text);
        UserInteraction::critical(this, tr("Save File"), text);
        return;
    }
    // Only a successful save moves lastDir to the saved file's folder.
    rememberFolderOf(path);
}

void FlashCustomWidget::on_pushButton_LoadCustomFlashFile_clicked()
{
    const QString chosen = UserInteraction::current().getOpenFileName(
        this, tr("Select flash file"), lastDir,
        QStringLiteral("Flash File (*.xml);;Flash config file (*.xml);;All file(*.*)"));
    if (chosen.isEmpty())
        return;
    // The folder is remembered even when the file is then refused for not ending in .xml, a check
    // that is case-sensitive.
    rememberFolderOf(chosen);
    if (chosen.endsWith(QLatin1String(".xml")))
        loadXmlFile(chosen);
    else
        logLine(WARNING, QStringLiteral("Please select a valid xml file"));
}

void FlashCustomWidget::loadXmlFile(const QString& path)
{
    QString parsedText;
    QString reason;
    if (!data.load(path, &parsedText, &reason)) {
        logLine(WARNING, QStringLiteral("Cannot load flash file %1: %2").arg(path, reason));
        return;
    }
    // The parsed text is shown at once; updateUIFromData then replaces it with the regenerated
    // document.
    preview->setText(parsedText);
    // The model already holds the loaded file: the fields are cleared
    // without registering an empty file in between.
    for (QLineEdit* field : pathFields)
        field->clear();
    updateUIFromData();
}

void FlashCustomWidget::on_pushButton_ClearAll_clicked()
{
    const bool wasBlocked = ui->pushButton_ClearAll->blockSignals(true);
    data.clearAll();
    updateUIFromData();
    // Cleared after the rebuild, because updateUIFromData keeps the old text of fields whose kind
    // has no file.
    for (QLineEdit* field : pathFields)
        field->clear();
    // Announced here every time, even though the rebuild has already registered when initialised.
    emit flashFileChanged();
    ui->pushButton_ClearAll->blockSignals(wasBlocked);
}
