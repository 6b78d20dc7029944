#pragma once

#include "OsFlashCommand.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>

class FlashDevice;
class QProcess;

// Runs the command list of a flash file on one device: fastboot, adb and
// heimdall commands plus the pseudo-commands "popup" and "sleep", with
// retries, time limits and one progress step per command. Runs once on a
// pool thread and is deleted by the pool.
class QOSFlashThread : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // Pause after every tool attempt, and how long a tool gets to start.
    static constexpr int ATTEMPT_PAUSE_MS = 2000;
    static constexpr int START_TIMEOUT_MS = 5000;
    // Limit of a command whose flash file gives none.
    static constexpr int DEFAULT_COMMAND_TIMEOUT_MS = 200000;

    // Counts the Android devices attached right now (set by whoever owns the
    // device table). A run without a device selector would reach whichever
    // device the tool picks, so it is refused unless exactly one is attached;
    // with no counter set such a run is refused too.
    using DeviceCounter = std::function<int()>;
    static void setAndroidDeviceCounter(DeviceCounter counter);

    // The pause after each tool attempt; a process-wide value (tests lower it).
    static int attemptPauseMs();
    static void setAttemptPauseMs(int ms);

    // With a manager: progress goes out as its signal flash_progress, the
    // result to its slot do_flash_finished. A message-box request goes out
    // as messageBoxInformation in the worker's thread; whoever shows the box
    // and makes the worker wait for it connects there (the FlashManager
    // hands it to its MessageBoxRelay). Marks the device as being
    // OS-flashed.
    QOSFlashThread(QObject* manager, QSharedPointer<FlashDevice> device);
    ~QOSFlashThread() override;

    void run() override;
    int runCommands(QString& message);

    // Safe from any thread: the worker sees the flag before each command,
    // each attempt and while it waits, and then kills its own tool.
    void requestStop();
    bool isStopRequested() const;
    // True while a tool process of this worker runs.
    bool isToolRunning() const;
    // The device's flash generation when the worker was made: its result
    // belongs to that flash.
    quint64 getFlashGeneration() const { return flashGeneration; }

signals:
    void os_flash_progress(QSharedPointer<FlashDevice>, int, int, QString);
    void flash_finished(QSharedPointer<FlashDevice>, QString, bool);
    void messageBoxInformation(QString);

private:
    struct Step;

    bool prepare(Step& step, const QString& fruValue);
    bool selectorAllowed(const Step& step);
    int runCommand(const Step& step, int index, int total, QString& message);
    int runAttempts(const Step& step, QString& message);
    void runPseudoCommand(const Step& step);
    void execCommand(const QString& program, const Step& step);
    bool startTool(const QString& program, const QStringList& arguments, const QString& commandText);
    void finishFailed();
    void releaseProcess();
    OsFlashCommand::Target target() const;

    QSharedPointer<FlashDevice> device;
    quint64 flashGeneration = 0;
    QProcess* process = nullptr;
    int commandResult = -1;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> toolRunning{false};
};
