#pragma once

#include "FlashDevice.h"
#include "WindowFrontEnd.h"

#include <QList>
#include <QMainWindow>
#include <QSharedPointer>
#include <QThreadPool>
#include <QTimer>

class Configuration;
class FileManager;
class FlashManager;
class FlashTab;
class QPhoneWidget;
class StartStopPushButton;
class TableLog;
class Ui_MainWindow;

// brannox's one top-level window: the mode buttons and their panels, the
// eight device rows, the global Start / Stop, the log pane and the menus.
// It turns the user's actions into calls on the FlashManager and the
// FlashManager's device and flash signals into row updates.
//
// The FlashManager lives in its own thread. The window reads it only
// through its copy-returning queries and changes it through EngineCall
// (the window's events keep flowing meanwhile, so a worker's blocking
// information box is never stuck on a window that waits for the engine).
//
// Files: MainWindow.cpp (construction, panels, drops, closing),
// MainWindowRows.cpp (device rows), MainWindowFlash.cpp (refresh, start and
// stop), MainWindowMenus.cpp (menus, log pane, provisioning configuration).
class MainWindow : public QMainWindow, public WindowFrontEnd
{
    Q_OBJECT

public:
    static constexpr int ROW_COUNT = 8;
    static constexpr int REFRESH_PERIOD_MS = 3000;
    static constexpr int DRAG_SWITCH_MS = 500;
    static constexpr int LOG_PANE_HEIGHT = 145;
    static constexpr int REBOOT_POOL_SIZE = 16;
    static constexpr int REBOOT_TIMEOUT_MS = 20000;
    static inline const QString USER_GUIDE = QStringLiteral("Brannox_User_Guide.pdf");
    static inline const QString CONFIG_FILE = QStringLiteral(".config.ini");

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // WindowFrontEnd
    QObject* object() override { return this; }
    void setFlashManager(FlashManager* fm) override;
    void initFlashCustomTab() override;
    void reloadLocalTabSettings() override;
    void showAtStartSize() override;
    void detachLogView() override;

    void initArtifactoryTab();
    void setupStyleAndSplitter();
    void setToolButtonSelected(bool selected, QWidget* button);
    static QString toolButtonStyle(bool selected);

    Configuration buildConfiguration();
    void applyConfiguration(const Configuration& configuration);
    static QString configurationFilePath();

    // For tests and the screenshot: the form and the rows.
    Ui_MainWindow* form() const { return ui; }
    QList<QPhoneWidget*> rows() const { return phoneWidgets; }
    FlashTab* currentPanel() const { return currentTab; }
    TableLog* logModel() const { return tableLog; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void start_flash(QSharedPointer<FlashDevice> device);
    void closing(int code);

public slots:
    void switchToFlashBasic();
    void switchToFlashCustom();
    void switchToArtifactory();
    void switchToProvision();

    // Device rows
    void do_device_found(QSharedPointer<FlashDevice> device);
    void do_device_lost(QSharedPointer<FlashDevice> device);
    void do_update_phone(QSharedPointer<FlashDevice> device);
    void do_reset_phone(QSharedPointer<FlashDevice> device);
    void do_flash_progress(QSharedPointer<FlashDevice> device, int done, int total, QString text);
    void do_status(QSharedPointer<FlashDevice> device, QString message, int result);

    // Flash control
    void do_update_ui();
    void startFlashingMain();
    void stopFlashingMain();
    void virtualDeviceFinished();
    bool startFlashingOnDemand();
    void stopFlashingOnDemand();
    void prepareAndStartFlash(QSharedPointer<FlashDevice> device, QString filePath);
    // A row's Start: "Stop" at once when its flash starts now; a file
    // dropped on the row first goes through the one-device dialog, and the
    // button changes only once that dialog starts the flash.
    void setflashStartedInUI(QSharedPointer<FlashDevice> device, QString filePath);
    void startFlashDevice(QSharedPointer<FlashDevice> device, QSharedPointer<FileManager> flashFile);
    void displayInformationMessageBox(QString text);
    void do_batteryTooLowWhenFlashFW(QSharedPointer<FlashDevice> device);
    void onPendingLogsDetected(QSharedPointer<FlashDevice> device, bool& cancel);

    // SIGINT or SIGTERM: the window closes without asking (flashes are
    // stopped) and the program ends with ExitCode::Interrupted.
    void closeOnSignal(int signalNumber);

    // Menus and log pane
    void updateLogLevel(int level);
    void checkForUpdateInBackground();

    // Bound by name to the form
    void on_toolButtonFlasher_clicked(bool checked = false);
    void on_toolButtonFlasherCustom_clicked(bool checked = false);
    void on_toolButtonFlasherArtifactory_clicked(bool checked = false);
    void on_toolButtonProvision_clicked(bool checked = false);
    void on_pushButton_clearDisconnectedDevices_clicked(bool checked = false);
    void on_pushButton_editLogClear_clicked(bool checked = false);
    void on_pushButton_editLogSave_clicked(bool checked = false);
    void on_actionOptions_triggered();
    void on_actionOptionsToolbar_triggered();
    void on_actionAbout_triggered();
    void on_actionDocumentation_triggered();
    void on_actionDocumentationToolbar_triggered();
    void on_actionExportToFile_triggered();
    void on_actionExportToFileToolbar_triggered();
    void on_actionImportSavedFile_triggered();
    void on_actionImportSavedFileToolbar_triggered();
    void on_actionRebootPhones_triggered();
    void on_actionRebootPhonesToolbar_triggered();
    void on_actionCheckForUpdate_triggered();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createRows();
    void fillLogLevels();
    void createFolders();
    void showPanels(bool provision, bool basic, bool custom, bool artifactory, bool keepFlashPanels);
    void afterSwitch(QWidget* selectedButton, bool configurationEnabled);
    bool handleModeButtonDrag(QObject* watched, QEvent* event);
    bool onDemandBlankPhoneRuns() const;
    bool confirmStopForClose();
    QPhoneWidget* rowOf(const QSharedPointer<FlashDevice>& device) const;
    bool placeBySerial(const QSharedPointer<FlashDevice>& device);
    bool placeByPort(const QSharedPointer<FlashDevice>& device);
    void placeInFreeRow(const QSharedPointer<FlashDevice>& device);
    void flashAllRows(const QSharedPointer<FileManager>& file);
    void startBlankPhoneFlash(const QSharedPointer<FileManager>& file);
    StartStopPushButton* globalButton() const;
    void setManualModeInEngine(int mode, const QSharedPointer<FileManager>& file);
    static void log(int level, const QString& text);

    Ui_MainWindow* ui = nullptr;
    QThreadPool rebootPool;
    QList<QPhoneWidget*> phoneWidgets;
    FlashTab* currentTab = nullptr;
    QList<FlashTab*> tabs;
    FlashManager* flashManager = nullptr;
    QTimer refreshTimer;
    TableLog* tableLog = nullptr;
    QTimer dragTimer;
    bool shuttingDown = false;
    bool closingOnSignal = false;
};


