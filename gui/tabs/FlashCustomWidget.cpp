// The custom flash-file editor: construction, templates, and the two
// synchronisation steps between the model and the widgets.

#include "FlashCustomWidget.h"

#include "AppSettings.h"
#include "DialogXml.h"
#include "FileManager.h"
#include "GuiStyles.h"
#include "MessageHandler.h"
#include "ui_FlashCustomWidget.h"

#include <QDebug>
#include <QTableWidgetItem>

// Builds the preview window, then the table tying each image kind to its check box, path field and
// chooser; kindView and kindViewOfField search that table.
FlashCustomWidget::FlashCustomWidget(QWidget* parent) : QWidget(parent), ui(new Ui_FlashCustomWidget)
{
    ui->setupUi(this);
    preview = new DialogXml(this, true);
    preview->setWindowTitle(QStringLiteral("Flash file preview"));

    // Every kind string here must match a kind in CustomFlashFile::kinds(), because
    // updateUIFromData dereferences kindView's result without checking it.
    kindViews = {
        {QStringLiteral("IFWI"), ui->checkBox_IFWI, ui->txtFwimage, ui->chooseFwimage},
        {QStringLiteral("FW_DNX"), ui->checkBox_FW_DNX, ui->txtFwdnx, ui->chooseFwdnx},
        {QStringLiteral("XXR_DNX"), ui->checkBox_XXR_DNX, ui->txtXXRdnx, ui->chooseXXRdnx},
        {QStringLiteral("SOFTFUSE"), ui->checkBox_SOFT_FUSE, ui->txtSoftFuse, ui->chooseSoftFuse},
        {QStringLiteral("OS_DNX"), ui->checkBox_OSDnX, ui->txtOsdnx, ui->chooseOsdnx},
        {QStringLiteral("KBOOT"), ui->checkBox_OSImage, ui->txtOsimage, ui->chooseOsimage},
        {QStringLiteral("MODEM"), ui->checkBox_Modem, ui->txtModem, ui->chooseModem},
        {QStringLiteral("MODEM_NVM"), ui->checkBox_ModemNvm, ui->txtModemNvm, ui->chooseModemNvm},
        {QStringLiteral("SYSTEM"), ui->checkBox_SystemOs, ui->txtSystemOS, ui->chooseSystemOs},
        {QStringLiteral("KERNEL"), ui->checkBox_Boot, ui->txtBoot, ui->chooseBoot},
        {QStringLiteral("RECOVERY"), ui->checkBox_Recovery, ui->txtRecovery, ui->chooseRecovery},
    };
    // The same eleven fields as in kindViews, kept as a flat list for clearing and for installing
    // the drop filter.
    pathFields = {ui->txtFwdnx,    ui->txtFwimage,  ui->txtOsdnx, ui->txtOsimage,   ui->txtXXRdnx, ui->txtSoftFuse,
                  ui->txtRecovery, ui->txtBoot,     ui->txtModem, ui->txtModemNvm, ui->txtSystemOS};

    // Drops: flash.xml files on the table, image files on the path fields.
    // An item view receives drags on its viewport.
    ui->tableCmd_fastboot->setAcceptDrops(true);
    ui->tableCmd_fastboot->viewport()->setAcceptDrops(true);
    // The filter sits on both the table and its viewport; handleDrop treats either as the table.
    ui->tableCmd_fastboot->installEventFilter(this);
    ui->tableCmd_fastboot->viewport()->installEventFilter(this);
    for (QLineEdit* field : pathFields) {
        field->setAcceptDrops(true);
        field->installEventFilter(this);
    }

    // Closing the preview unticks the box, so the box and the window stay in step.
    connect(preview, &DialogXml::closed, this, &FlashCustomWidget::setXmlDialogHided);
    connect(ui->checkBoxShowXmlFile, &QCheckBox::toggled, this, &FlashCustomWidget::on_checkBoxShowXmlFile_clicked);
    ui->tableCmd_fastboot->setColumnWidth(0, 350);
    ui->tableCmd_fastboot->setColumnWidth(1, 100);
    ui->tableCmd_fastboot->setColumnWidth(2, 60);
    connect(ui->tableCmd_fastboot, &QTableWidget::itemSelectionChanged, this,
            &FlashCustomWidget::onCmdSelectionChanged);
    // Queued: an edit reaches the model on a later turn, after the editor closed.
    connect(ui->tableCmd_fastboot, &QTableWidget::itemChanged, this, &FlashCustomWidget::onTableCmdItemChanged,
            Qt::QueuedConnection);
    connect(ui->comboBoxFlashFileTemplate, &QComboBox::currentIndexChanged, this, [this](int index) {
        on_comboBoxFlashFileTemplate_currentIndexChanged(ui->comboBoxFlashFileTemplate->itemText(index));
    });

    // lastDir starts from the saved folder; rememberFolderOf moves it on later.
    lastDir = AppSettings::defaultDirForCustomPanel.load();
    ui->pushButton_RegisterCustomFlashFile->setStyleSheet(ui->pushButton_RegisterCustomFlashFile->styleSheet() +
                                                          GuiStyles::pushButtonStyle);
}

FlashCustomWidget::~FlashCustomWidget()
{
    qDebug() << "destructor flash custom widget";
    // The worker stops before the registered files are released, since those files belong to its
    // thread.
    stopWorker();
    data.releaseRegistered();
    preview->close();
    delete preview;
    delete ui;
}

// The registered files only live in the worker; it runs nothing but its
// event loop, so it ends at once.
void FlashCustomWidget::stopWorker()
{
    worker.stop();
}

void FlashCustomWidget::init()
{
    // Whether or not the index changes, updateUIFromData runs next, and because initialised is
    // still false nothing is registered yet.
    ui->comboBoxFlashFileTemplate->setCurrentIndex(CustomFlashFile::FastbootTemplate);
    updateUIFromData();
    ui->txtGPFlag->setInputMask(GP_FLAG_MASK);
    // With the field's signals off, its return handler runs once on the flag the model put there:
    // it validates it, colours the field and registers the file.
    ui->txtGPFlag->blockSignals(true);
    on_txtGPFlag_returnPressed();
    ui->txtGPFlag->blockSignals(false);
    // Set last: from here on updateUIFromData registers the file and textChanged reacts to typing.
    initialised = true;
}

void FlashCustomWidget::on_comboBoxFlashFileTemplate_currentIndexChanged(const QString& text)
{
    // A negative result leaves the note and the XXR and soft-fuse widgets as they were; the
    // widgets are rebuilt from the model either way.
    const int applied = data.applyTemplate(text);
    // Only the system template shows its note and enables XXR DnX and soft fuse; the other
    // templates disable them, which also drops those two kinds from the model.
    if (applied == CustomFlashFile::SystemTemplate) {
        ui->label_userInfos->setText(CustomFlashFile::SYSTEM_NOTE);
        ui->label_userInfos->show();
        setXxrSoftFuseEnabled(true);
    } else if (applied >= 0) {
        ui->label_userInfos->hide();
        setXxrSoftFuseEnabled(false);
    }
    updateUIFromData();
}

void FlashCustomWidget::updateUIFromData()
{
    // Signals stay off for the whole rebuild, so setting boxes, text and cells does not run the
    // click, change or template handlers back into the model.
    blockEditorSignals(true);
    const int index = CustomFlashFile::templateIndexOfType(data.type());
    // Changed only when it differs; with signals off this does not apply the template a second
    // time.
    if (index >= 0 && ui->comboBoxFlashFileTemplate->currentIndex() != index)
        ui->comboBoxFlashFileTemplate->setCurrentIndex(index);
    for (const ImageKind& kind : CustomFlashFile::kinds()) {
        const KindView* view = kindView(kind.kind);
        const QString path = data.file(kind.kind);
        // A kind without a file unticks its box but keeps the field's old text, so ticking it
        // again can reuse that file without asking.
        view->box->setChecked(!path.isEmpty());
        if (!path.isEmpty())
            view->field->setText(path);
    }
    ui->txtGPFlag->setText(data.gpFlag());
    // The table is emptied and refilled from the model's commands; itemChanged is blocked, so this
    // does not travel back through updateDataFromUI.
    ui->tableCmd_fastboot->setRowCount(0);
    for (const FlashCommand& command : data.commands())
        appendRow(CustomFlashFile::cellsOfCommand(command));
    data.regenerate();
    showDocument();
    blockEditorSignals(false);
    // Once init has finished, every rebuild registers the composed file; before that, nothing is
    // registered.
    if (initialised)
        on_pushButton_RegisterCustomFlashFile_clicked();
}

void FlashCustomWidget::updateDataFromUI()
{
    QTableWidget* table = ui->tableCmd_fastboot;
    table->repaint();
    QList<FlashCommand> commands;
    // Each row becomes one command, in table order; a cell without an item counts as empty text.
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QString());
        }
        commands << CustomFlashFile::commandFromCells(cells);
    }
    // The table replaces the model's whole command list, not just the changed row.
    data.setCommands(commands);
    // A half-typed GP flag stays in the field (red) until it is whole; the
    // model keeps the last whole one.
    if (CustomFlashFile::isCompleteGpFlag(ui->txtGPFlag->text()))
        data.setGpFlagText(ui->txtGPFlag->text());
    data.regenerate();
    showDocument();
}

void FlashCustomWidget::showDocument()
{
    // The preview gets the text even while it is hidden, so opening it always shows the current
    // document.
    preview->setText(data.documentText());
}

QList<QWidget*> FlashCustomWidget::editorWidgets() const
{
    // Every widget through which the user edits the model, followed by the three widgets of each
    // kind.
    QList<QWidget*> widgets = {ui->comboBoxFlashFileTemplate,
                               ui->tab_file,
                               ui->txtGPFlag,
                               ui->tableCmd_fastboot,
                               ui->checkBoxShowXmlFile,
                               ui->addCmd,
                               ui->removeCmd,
                               ui->upCmd,
                               ui->downCmd,
                               ui->clearCmd,
                               ui->pushButton_RegisterCustomFlashFile,
                               ui->pushButton_ClearAll,
                               ui->pushButton_LoadCustomFlashFile,
                               ui->pushButton_SaveCustomFlashFile};
    for (const KindView& view : kindViews)
        widgets << view.box << view.field << view.picker;
    return widgets;
}

// Rebuilding the widgets from the model must not feed back into it.
void FlashCustomWidget::blockEditorSignals(bool block)
{
    for (QWidget* widget : editorWidgets())
        widget->blockSignals(block);
}

void FlashCustomWidget::on_checkBoxShowXmlFile_clicked(bool checked)
{
    // Reached through toggled, so the setChecked(false) in setXmlDialogHided also comes here and
    // hides the already closed preview.
    preview->setVisible(checked);
}

void FlashCustomWidget::setXmlDialogHided()
{
    ui->checkBoxShowXmlFile->setChecked(false);
}

// ---- FlashTab ----

QSharedPointer<FileManager> FlashCustomWidget::getFlashFile()
{
    // The tab's flash file is whatever the model registered last, not the document currently
    // shown.
    return data.registered();
}

QString FlashCustomWidget::getFlashFileName()
{
    return FLASH_FILE_NAME;
}

void FlashCustomWidget::onClose()
{
    // Only the worker stops here; the registered files are released in the destructor.
    stopWorker();
}

bool FlashCustomWidget::acceptDroppedFile(const QString& path)
{
    // Only names ending in .xml are accepted, case-sensitively, so .XML and an empty path are
    // refused.
    return path.endsWith(QLatin1String(".xml"));
}

void FlashCustomWidget::openDroppedFile(const QString& path)
{
    // A failed load logs a warning and leaves the model as it was.
    loadXmlFile(path);
}
