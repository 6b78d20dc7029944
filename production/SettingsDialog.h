#ifndef BNX_PRODUCTION_SETTINGSDIALOG_H
#define BNX_PRODUCTION_SETTINGSDIALOG_H

#include "ProductionSettings.h"

#include <QDialog>
#include <QString>

namespace Ui {
class SettingsDialog;
}

// bnxprod's settings dialog: shows the settings file in two tabs ("General
// properties", "Flash params"), saves the operator's changes into the file
// and the process-wide values, and passes some on at once through its
// signals (statistics file, GP flag override, scan period). Built once by
// the production window, which connects the signals; its constructor loads
// the file. Non-modal; OK, Cancel and the title bar hide it.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The load of the settings file (constructor only).
    void loadSettings();
    // LOGLEVEL for the window's selector (written as INFO when missing).
    int loadLogLevel();
    void saveLogLevel(int level);
    // The last write of the settings file failed: the dialog says so (the
    // text naming the file) until a write succeeds.
    bool showsWriteFailure() const;
    // The statistics and GP flag choices of the form, emitted again.
    void emitSaveStatisticFile();
    void emitOverrideGpFlag();
    // The directory chooser, opened in the last directory; an empty text
    // when cancelled.
    QString chooseDirectory();
    QString lastDirectory() const { return m_lastDirectory; }

signals:
    void fileStatsChanged(bool state, QString file);
    void saveStatisticFile(bool state, QString file);
    void overrideGpFlag(bool state, QString gpFlag);
    void deviceScanPeriodChanged(int ms);

public slots:
    // Shows file as the statistics file; saves and emits nothing.
    void setStatsLogFile(QString file);

private slots:
    void on_okbutton_clicked();
    void on_cancelbutton_clicked();
    void on_applybutton_clicked();
    void on_general_restore_default_clicked();
    void on_pushButton_statsFile_clicked();
    void on_checkBoxSaveStatistics_stateChanged(int status);
    void on_pushButtonRestoreTimeoutParams_clicked();
    void on_pushButton_browse_usbmap_clicked();
    void updateSaveButtons();

private:
    // Bound to browseApplicationLogDirectory by hand (its name is not the
    // button's, so it must not be a slot the form would look for).
    void on_browseFlashLogDirectory_clicked();

    void limitInput();
    ProductionSettingsForm form() const;
    void showForm(const ProductionSettingsForm& form);
    bool saveUsbMapFields();
    void showWriteResult(bool written);

    Ui::SettingsDialog* ui;
    QString m_lastDirectory;
};

#endif
