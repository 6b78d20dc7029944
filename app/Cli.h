#pragma once

#include "CliCommandLine.h"
#include "CliOptions.h"
#include "CliRepositoryFlow.h"
#include "ExitCodes.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>

class FileManager;
class FlashDevice;
class FlashManager;
class QProcess;
class StatusServer;

// kadrel's run: reads the command line, optionally starts its own status
// server, arms the CLI time-out, loads the flash file, hands exactly one
// device (or the waiting virtual SoC device) to the engine and ends with
// finished(exit code). Its repository flow and self-update operations are
// the base class's and CliSelfUpdate.cpp's. Owns the FlashManager and shuts it down in its own
// thread when destroyed.
class Cli : public CliRepositoryFlow, public CliCommandLine
{
    Q_OBJECT

public:
    // Length of one --timeout minute; a process-wide value (tests lower it).
    static constexpr int MINUTE_MS = 60000;
    static std::atomic<int> minuteMs;
    // How long a reboot command gets to start.
    static constexpr int REBOOT_START_TIMEOUT_MS = 5000;
    // How long a reboot command may run before it is ended; a process-wide
    // value.
    static constexpr int REBOOT_COMMAND_LIMIT_MS = 5000;
    static std::atomic<int> rebootCommandLimitMs;

    Cli(QObject* parent, FlashManager* flashManager);
    ~Cli() override;

    // The exit code once finished was emitted, else -1.
    int exitCode() const { return endCode; }

    // Self-update through the updater program (no option of this edition
    // starts them). runAutoUpdater installs the current or the given
    // version: false when the updater did not end in time or could not be
    // started; MyException (exit code 15) for an updater that failed.
    static bool runAutoUpdater(bool force, const QString& version);
    // Asks the updater for the latest setup file and downloads it into the
    // current folder; false when the updater did not end in time, or the
    // download was refused or failed.
    static bool getLatestVersion(QString& setupFile);

signals:
    void finished(int code);
    void startFlash(const QSharedPointer<FlashDevice>& device);
    void startFlashOfConnectedDevices();

public slots:
    void do_startFlash(QSharedPointer<FlashDevice> device);
    void flash_finished(QSharedPointer<FlashDevice> device, QString message, int result);
    // A termination signal: running flashes are stopped and end the run
    // with their result; without one the run ends at once.
    void do_interrupt(int signalNumber);

private slots:
    void execInMainEventLoop();
    void do_startFlashOfConnectedDevices();
    void doAdbRebootProcessFinished(int exitCode);
    void doFastbootRebootProcessFinished(int exitCode);
    void do_cliTimeout();

private:
    static constexpr int GO_ON = -1;
    // Exit code for an interrupted run that had nothing to stop (128 + SIGINT).
    static constexpr int INTERRUPTED_EXIT_CODE = ExitCode::Interrupted;

    void end(int code);
    int parseCommandLine();
    int startStatusServer();
    void armTimeout();
    int prepareFlashFile();
    void buildCleanEmmcFlashFile();
    int loadLocalFlashFile();
    int loadFromArchive();
    bool needsFruValue() const;
    void connectEngine();
    void stopRunningFlashes();

    // Reboot step before the waiting virtual device is armed.
    bool waitForScanRounds();
    void rebootOneDevice(const QString& serial);
    void rebootAllDevices();
    void startTrackedReboot(QProcess*& process, const QString& tool, const QStringList& arguments, bool adb);
    QString startRebootProcess(QProcess* process, const QString& tool, const QStringList& arguments);
    bool matchesSerialFilter(const QSharedPointer<FlashDevice>& device) const;
    void handOver(const QSharedPointer<FlashDevice>& device, const QString& message);

    FlashManager* flashManager;
    QSharedPointer<FileManager> fileManager;
    bool flashStarted = false;
    QProcess* adbRebootProcess = nullptr;
    QProcess* fastbootRebootProcess = nullptr;
    QTimer cliTimer;
    QThread fileThread;
    StatusServer* statusServer = nullptr;
    int endCode = -1;
};
