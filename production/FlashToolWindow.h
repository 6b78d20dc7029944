#ifndef BNX_PRODUCTION_FLASHTOOLWINDOW_H
#define BNX_PRODUCTION_FLASHTOOLWINDOW_H

#include "FailureReasons.h"
#include "FileManager.h"
#include "FlashDevice.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

class FlashManager;
class MessageHandler;
class QCloseEvent;
class QLabel;
class QLayout;
class QMessageBox;
class SettingsDialog;

namespace bnxprod {
class QPhoneWidget;
}

namespace Ui {
class FlashToolWindow;
}

// bnxprod's one window: a fixed pool of device rows (one per USB port in
// use, THREAD_PARALLEL of them, built once), the result counters with the
// kind of the latest failure in bold, the log panel and the settings
// dialog. Every device the FlashManager announces takes the row of its
// port, or the first free one, and the row follows its progress and
// result. Opening a flash file puts the FlashManager into on-demand mode, so
// each fitting device is flashed the moment it is attached.
//
// The window owns the FlashManager it is given: an accepted close stops the
// scan and the flashes and shuts the FlashManager down in its own thread
// (which deletes its device manager), and the destructor deletes it. The
// close waits for what cannot be stopped (a firmware download in the
// library) with the window's events flowing, and so does Open while a file
// is unpacked and read in the flash-file thread. SIGINT and SIGTERM
// (do_interrupt) close the window in the same order without asking.
class FlashToolWindow : public QMainWindow
{
    Q_OBJECT

public:
    static inline const QString OPEN_CAPTION = QStringLiteral("Choose flash file");
    static inline const QString OPEN_FILTER = QStringLiteral(
        "Flash File (*.xml *.zip);;Flash config file (*.xml);;Flash zip file (*.zip);;All file(*.*)");
    static inline const QString SAVE_LOG_CAPTION = QStringLiteral("Set log file");
    static inline const QString SAVE_LOG_FILTER = QStringLiteral("*.log");
    static inline const QString USER_GUIDE = QStringLiteral("Brannox_Production_User_Guide.pdf");
    static inline const QString STOPPING_FLASHES = QStringLiteral("<b>Stopping ongoing flashes... </b>");
    // Added to the close question while firmware downloads run, and to the
    // log view while the close waits for them.
    static inline const QString DOWNLOADS_AWAITED =
        QStringLiteral("Running firmware downloads cannot be stopped: the window closes once they have ended.");
    static inline const QString WAITING_FOR_DOWNLOADS =
        QStringLiteral("<b>Waiting for the running firmware downloads to end... </b>");

    // The FlashManager's signals reach the window queued once it lives in
    // its own thread (setManagerThread).
    explicit FlashToolWindow(FlashManager* manager);
    ~FlashToolWindow() override;

    void setManagerThread(QThread* thread);
    // The look that needs the shown window (gradient, splitter sizes, fonts
    // of the log-level box); called once after construction.
    void applyStyle();

    // The statistics block of Save Log, from the value labels.
    QString statsSummary() const;
    QList<bnxprod::QPhoneWidget*> rows() const { return phoneWidgets; }
    QSharedPointer<FileManager> flashFile() const { return fileManager; }
    SettingsDialog* settings() const { return settingsDialog; }
    QThread* flashFileThread() { return &fileManagerThread; }
    // Open has handed a file to the flash-file thread and waits for it.
    bool isLoadingFlashFile() const { return !loading.isNull(); }
    // The signal that ended the window (0: none).
    int interruptSignal() const { return interruptedBy; }

signals:
    void closing();
    void resetStats();
    void actionRemove_Completed_devices();
    void actionPrint_flash_file_cmds();

public slots:
    void do_device_found(const QSharedPointer<FlashDevice>& device);
    void do_device_lost(const QSharedPointer<FlashDevice>& device);
    void do_reset_phone(const QSharedPointer<FlashDevice>& device);
    void do_flash_progress(const QSharedPointer<FlashDevice>& device, int step, int total, const QString& text);
    void do_status(const QSharedPointer<FlashDevice>& device, const QString& message, int result);
    void do_update_build_description(const QStringList& flashfilename);

    void setNbPhoneFalshed(int count);
    void setNbPhoneFlashSuccess(int count);
    void setNbPhoneFlashInterrupted(int count);
    void setNbPhoneFlashFail(int count);
    void setNbPhoneFlashIFWIFail(int count);
    void setNbPhoneFlashAbdEnumFail(int count);
    void setNbPhoneFlashModemFail(int count);
    void setNbPhoneFlashOsFail(int count);

    void updateLogLevel(int level);
    // SIGINT or SIGTERM: the close, in its order, without its question.
    void do_interrupt(int signalNumber);
    // The settings dialog's GP flag choice, for the flash file in use and
    // for every one opened later.
    void do_override_gp_flag(bool state, const QString& gpFlag);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_actionOpen_triggered();
    void on_actionSettings_triggered();
    void on_actionRemove_Completed_devices_triggered();
    void on_actionPrint_flash_file_cmds_triggered();
    void on_actionExit_triggered();
    void on_actionDocumentation_triggered();
    void on_actionAbout_triggered();
    void on_pushButtonResetStats_clicked();
    void on_pushButtonSaveLogs_clicked();
    void on_pushButtonClearLogs_clicked();

private:
    void setUpLogView();
    void setUpLogLevels();
    void buildRowPool();
    void connectFlashManager();
    void followFailureReasons();
    void connectSettings();
    void bindFileManager(const QSharedPointer<FileManager>& file);
    QSharedPointer<FileManager> newFlashFile();
    void startLoading(const QString& path);
    void takeLoadedFile(FileManager* file, bool valid, const QStringList& description, const QString& path);
    bnxprod::QPhoneWidget* rowOf(const QSharedPointer<FlashDevice>& device) const;

    void showFailureCount(QLabel* text, QLabel* value, int count);
    void resetFailureFonts();
    QList<QLabel*> failureKindLabels() const;
    bool writeLogFile(const QString& path, QString* error) const;

    bool confirmClose();
    QString closeQuestionText() const;
    int runningFirmwareDownloads() const;
    void rejectModalDialogs();
    void stopEverything();
    void shutDownFlashManager();

    Ui::FlashToolWindow* ui;
    QString startDirectory;
    QString fileName;
    QThread* managerThread = nullptr;
    SettingsDialog* settingsDialog = nullptr;
    QList<bnxprod::QPhoneWidget*> phoneWidgets;
    int phoneWidgetCount = 0;
    MessageHandler* messageHandler = nullptr;
    FlashManager* flashManager = nullptr;
    QSharedPointer<FileManager> fileManager;
    QThread fileManagerThread;
    QLayout* phoneLayout = nullptr;
    QString selectedToolStyle;
    // What the log says went wrong with each port's flash, for its row.
    FailureReasons failureReasons;
    bool overrideGpFlag = false;
    QString userGpFlag;
    // The file Open is loading, until the flash-file thread has read it.
    QSharedPointer<FileManager> loading;

    enum class CloseStage { Open, Stopping, Closed };
    CloseStage closeStage = CloseStage::Open;
    QPointer<QMessageBox> closeQuestion;
    int interruptedBy = 0;
};

#endif
