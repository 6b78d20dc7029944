#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QVariant>

#include <memory>

class QLineEdit;
class QShowEvent;
class QWidget;
class Ui_AppOptions;

namespace AppSettings {
class OptionsFile;
}

// The options dialog of brannox: shows the options file (~/.flasher/
// .brannox.opt) on three tabs, General, Log and Advanced, and writes it back
// on OK. Some keys it reads and writes through a settings object of its own,
// the others through the settings store's values and setters. Saving has the
// store reload every key, loads or clears the USB port map and switches the
// flashing engine's device-property refresh. OK keeps the dialog open while
// a value is invalid (GP flag, IP range, an empty directory); Restore puts
// the defaults back and saves them at once.
//
// The caller runs it modally and destroys it afterwards:
//     AppOptions options(this);
//     connect(&options, &AppOptions::showDocumentation, ...);
//     UserInteraction::current().exec(options);
class AppOptions : public QDialog
{
    Q_OBJECT

public:
    explicit AppOptions(QWidget* parent = nullptr);
    ~AppOptions() override;

signals:
    // Declared for the window's wiring; never emitted.
    void overrideGpFlag(bool enabled, QString gpFlag);
    // The link of the Log tab asks for the user guide.
    void showDocumentation();

public slots:
    // Saves every option when all are valid, then closes.
    void accept() override;

private slots:
    void on_deleteCacheDir_clicked(bool checked = false);
    void on_deleteDownloadDir_clicked(bool checked = false);
    void on_changeCacheDir_clicked(bool checked = false);
    void on_changeDownloadDir_clicked(bool checked = false);
    void on_buttonRestore_clicked(bool checked = false);
    void on_browseFastboot_clicked(bool checked = false);
    void on_browseAdb_clicked(bool checked = false);
    void on_browseFlashLogDirectory_clicked(bool checked = false);
    void on_checkFlashLogXML_clicked(bool checked = false);
    void on_checkFlashLogJSon_clicked(bool checked = false);
    void on_pushButton_browse_usbmap_clicked(bool checked = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // ---- Loading (AppOptions.cpp) ----
    void loadAllOptions();
    void loadToolsAndFolders();
    void loadGpFlag();
    void loadHousekeeping();
    void loadStoreOptions();
    void showIpRange();
    void showFlashLogOptions();
    // The key's value; a missing key gets `fallback`, written at once.
    QVariant ownValue(const QString& key, const QVariant& fallback);

    // ---- Saving and restoring (AppOptionsSave.cpp) ----
    // Reports the first invalid value in a box and shows it; false then.
    bool validateOptions();
    // Writes every option and reloads the store; false (after a box) when
    // the store refused the IP range, which it keeps as it was.
    bool saveAllOptions();
    void saveDirectory(QLineEdit* field, const QString& key, bool cache);
    void saveToolsAndHousekeeping();
    void saveBehaviour();
    void saveUsbPortMap();
    bool saveIpScan();
    void saveLogAndServer();
    void restoreOwnOptions();
    void restoreStoreOptions();

    // ---- Choosers, deletion, checks (AppOptionsActions.cpp) ----
    QString chooseDirectory(const QString& caption, const QString& current);
    void emptyDirectory(const QString& path, const QString& kind);
    // A box owned by the dialog, titled with the application's name, its
    // text shown as plain text; returns the button chosen.
    QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    // Reports an invalid value and brings its field to the front.
    void refuseValue(QWidget* field, const QString& text);

    std::unique_ptr<Ui_AppOptions> ui;
    QString lastDirectory;
    std::unique_ptr<AppSettings::OptionsFile> settings;
};
