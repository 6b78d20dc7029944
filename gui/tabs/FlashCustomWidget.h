#pragma once

#include "CustomFlashFile.h"
#include "FlashTab.h"
#include "TabWorker.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class DialogXml;
class FileManager;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QTableWidgetItem;
class QToolButton;
class Ui_FlashCustomWidget;

// The custom flash-file editor tab: a template sets the flash type, check
// boxes pick image kinds and their files, a table holds the commands and a
// field the GP flag. The composed file (CustomFlashFile, the model) is
// regenerated as flash.xml after every change, shown in a preview window,
// registered as the tab's flash file, saved and loaded. The tab is the view:
// it copies the model into the widgets (updateUIFromData) and the table and
// GP flag field back into the model (updateDataFromUI).
//
// Every registered FileManager belongs to the tab's worker thread; it is
// loaded from the GUI thread.
class FlashCustomWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    static inline const QString FLASH_FILE_NAME = QStringLiteral("Custom flash file");
    static inline const QString GP_FLAG_MASK = QStringLiteral("\\0\\xHHHHHHHH;_");
    // Delay between a kind's check box and the refresh that shows (and
    // registers) the change.
    static constexpr int KIND_REFRESH_DELAY_MS = 200;

    explicit FlashCustomWidget(QWidget* parent = nullptr);
    ~FlashCustomWidget() override;

    // FlashTab
    QSharedPointer<FileManager> getFlashFile() override;
    QString getFlashFileName() override;
    void onClose() override;
    bool acceptDroppedFile(const QString& path) override;
    void openDroppedFile(const QString& path) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Replaces the model by a flash.xml file (a failure is logged as a
    // WARNING and changes nothing).
    void loadXmlFile(const QString& path);
    // The model (read-only for callers) and the preview window.
    const CustomFlashFile& model() const { return data; }
    DialogXml* previewDialog() const { return preview; }
    bool isInitialised() const { return initialised; }

signals:
    void flashFileChanged();

public slots:
    void onTableCmdItemChanged(QTableWidgetItem* item);
    void loadCustomFlashFile();
    void init();

private slots:
    void on_pushButton_SaveCustomFlashFile_clicked();
    void on_pushButton_RegisterCustomFlashFile_clicked();
    void on_chooseBoot_clicked();
    void on_chooseSystemOs_clicked();
    void on_chooseModem_clicked();
    void on_checkBox_Modem_clicked(bool checked);
    void on_chooseModemNvm_clicked();
    void on_checkBox_ModemNvm_clicked(bool checked);
    void on_checkBox_SystemOs_clicked(bool checked);
    void on_checkBox_Boot_clicked(bool checked);
    void on_checkBox_Recovery_clicked(bool checked);
    void on_checkBox_OSImage_clicked(bool checked);
    void on_checkBox_OSDnX_clicked(bool checked);
    void on_checkBox_IFWI_clicked(bool checked);
    void on_checkBox_FW_DNX_clicked(bool checked);
    void on_pushButton_LoadCustomFlashFile_clicked();
    void on_downCmd_clicked(bool checked = false);
    void on_upCmd_clicked(bool checked = false);
    void on_addCmd_clicked(bool checked = false);
    void on_removeCmd_clicked(bool checked = false);
    void onCmdSelectionChanged();
    void on_chooseOsimage_clicked();
    void on_chooseOsdnx_clicked();
    void on_chooseFwimage_clicked();
    void on_chooseFwdnx_clicked();
    void on_pushButton_ClearAll_clicked();
    void on_clearCmd_clicked();
    void on_txtGPFlag_returnPressed();
    void on_chooseRecovery_clicked();
    void on_checkBox_XXR_DNX_clicked(bool checked);
    void on_chooseXXRdnx_clicked();
    void on_checkBox_SOFT_FUSE_clicked(bool checked);
    void on_chooseSoftFuse_clicked();
    void setXmlDialogHided();
    void updateUIFromData();
    void updateDataFromUI();
    void on_txtGPFlag_textChanged(const QString& text);

private:
    // The widgets of one image kind.
    struct KindView
    {
        QString kind;
        QCheckBox* box;
        QLineEdit* field;
        QToolButton* picker;
    };

    // Bound explicitly to the combo's int signal (the QString form is gone),
    // with the item's text as the older signal passed it.
    void on_comboBoxFlashFileTemplate_currentIndexChanged(const QString& text);
    // Bound explicitly to the box's toggled(): a click, the keyboard, an
    // assistive technology's action and the program all change its state,
    // and only a click sends clicked().
    void on_checkBoxShowXmlFile_clicked(bool checked);

    // FlashCustomWidget.cpp: construction, templates, model <-> widgets
    void blockEditorSignals(bool block);
    void showDocument();
    QList<QWidget*> editorWidgets() const;

    // FlashCustomWidgetKinds.cpp: image kinds, choosers, drops
    const KindView* kindView(const QString& kind) const;
    const KindView* kindViewOfField(const QObject* field) const;
    void kindBoxClicked(const QString& kind, bool checked);
    bool setFileKindChecked(const KindView& view, bool checked);
    void useKindFile(const QString& kind, const QString& path);
    void pickKindFile(const QString& kind);
    QString chooseFile(const QString& filter);
    void setXxrSoftFuseEnabled(bool enable);
    void rememberFolderOf(const QString& path);
    bool handleDrop(QObject* watched, QEvent* event);

    // FlashCustomWidgetCommands.cpp: table, GP flag, registration, files
    QList<QTableWidgetItem*> selectedCommandItems(bool descending) const;
    QList<int> selectedRows(bool descending) const;
    void moveSelectedRows(int step);
    void appendRow(const QStringList& cells);
    void setGpFlagColour(const QColor& colour);
    void stopWorker();

    Ui_FlashCustomWidget* ui;
    QString lastDir;
    DialogXml* preview;
    QList<QLineEdit*> pathFields;
    QList<KindView> kindViews;
    CustomFlashFile data;
    bool initialised = false;
    TabWorker worker{QStringLiteral("custom flash files")};
};
