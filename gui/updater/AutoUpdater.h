#pragma once

#include <QDialog>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>

class Ui_CheckForUpdate;

// Front end of the external updater program "AutoUpdater": starts it to
// check for a newer version of Brannox (shown while it runs, or silently in
// the background, opening only when there is something to install), shows
// its progress, messages and output, and on "Update" starts it again to
// download and install. The program answers through its exit code and
// through command lines on its error output (see UpdaterOutput.h).
//
// The program is started by an absolute path, by default "AutoUpdater" in
// this program's folder, never looked up through PATH.
class AutoUpdater : public QDialog
{
    Q_OBJECT

public:
    // Version text ("1.2.3") and build number.
    using Version = QPair<QString, QString>;

    static constexpr int CHECK_TIMEOUT_MS = 60000;
    static constexpr int START_WAIT_MS = 5000;
    static constexpr int STOP_WAIT_MS = 60000;
    static constexpr int OPEN_DELAY_MS = 200;
    static constexpr int EXIT_INSTALLER_STARTED = 6;

    explicit AutoUpdater(QWidget* parent = nullptr);
    ~AutoUpdater() override;

    // Queues a check; a silent one opens the dialog only for an update.
    void startCheck(bool silent);

    // The updater program: an absolute path (a relative one is not started).
    void setUpdaterProgram(const QString& path);
    QString updaterProgram() const { return program; }
    static QString defaultUpdaterProgram();
    // How long a check may take before the dialog reports a time-out.
    void setCheckTimeout(int milliseconds) { checkTimeoutMs = milliseconds; }

    static bool isNewerVersion(const Version& local, const Version& remote);
    // Shows a widget, lets pending events run once and fits its size.
    static void showAndAdjust(QWidget* widget);

public slots:
    void do_startCheck();
    void checkFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void checkTimeout();
    void do_update();
    void do_execDialog();

private slots:
    void on_close_clicked();
    void readProcOutput();
    void readProcMetadata();
    void procUpdateFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void on_checkBoxShowTerminal_toggled(bool checked);

private:
    QStringList checkArguments() const;
    QStringList updateArguments() const;
    QProcess* newProcess();
    void stopProcess();
    bool startProcess(const QStringList& arguments);
    void showFinishedProgress();
    void showCheckResult(int exitCode, QProcess::ExitStatus exitStatus);
    void flushBuffers();
    void showOutputLines(const QStringList& lines);
    void runCommands(const QStringList& lines);
    void appendTerminal(const QString& colour, const QString& line);

    std::unique_ptr<Ui_CheckForUpdate> ui;
    QPointer<QProcess> process;
    QTimer checkTimer;
    bool silent = false;
    QString outBuffer;
    QString errBuffer;
    QString program;
    int checkTimeoutMs = CHECK_TIMEOUT_MS;
};
