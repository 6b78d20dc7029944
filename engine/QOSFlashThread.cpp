/*
 * Runs one device's list of OS flash commands in a pool thread, one after another: fastboot, adb
 * and heimdall commands run as child processes with a timeout and retries, while commands with no
 * known tool, such as popup and sleep, are handled in-process. run() calls runCommands, which
 * builds a Step for each command (split, tool, selector, invocation), checks it in prepare, then
 * hands it to runCommand, runAttempts and execCommand. These steps share commandResult, each
 * setting it to 0 or -1, and share a QProcess that is reused across commands and released at the
 * end of run. The worker registers itself on the device at construction and reports progress and
 * the final result through signals, checking the stop flag between steps.
 */
#include "QOSFlashThread.h"

#include "FlashDevice.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "OsFlashOutput.h"
#include "ProcessWait.h"
#include "ScanPause.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <algorithm>

using OsFlashCommand::Tool;

namespace {

// Shared by every worker; it is read through attemptPauseMs and changed through setAttemptPauseMs.
std::atomic<int> attemptPause{QOSFlashThread::ATTEMPT_PAUSE_MS};

QMutex counterMutex;
// Callable that counts attached Android devices; it is set by setAndroidDeviceCounter, guarded by
// counterMutex, and empty until then.
QOSFlashThread::DeviceCounter androidDeviceCounter;

// Number of attached Android devices, or -1 when nobody can tell.
int attachedAndroidDevices()
{
    // The counter is copied under the lock and called outside it, so a slow count does not hold
    // the mutex and a concurrent replacement cannot change it mid-call.
    QOSFlashThread::DeviceCounter counter;
    {
        QMutexLocker locker(&counterMutex);
        counter = androidDeviceCounter;
    }
    return counter ? counter() : -1;
}

// Fastboot and adb paths are made absolute, while the heimdall path is used as given. Any other
// tool yields empty text, which runAttempts treats as a pseudo command.
QString executableFor(Tool tool)
{
    switch (tool) {
    case Tool::Fastboot:
        return QFileInfo(Utils::getFastbootPath()).absoluteFilePath();
    case Tool::Adb:
        return QFileInfo(Utils::getAdbPath()).absoluteFilePath();
    case Tool::Heimdall:
        return Utils::getHeimdallPath();
    default:
        return QString();
    }
}

} // namespace

// One command of the list, cut up and prepared for its device.
struct QOSFlashThread::Step
{
    FlashCommand command;
    OsFlashCommand::Parts parts;
    Tool tool = Tool::None;
    // Arguments that pick the device, such as "-s" and a serial; prepare and selectorAllowed
    // inspect them.
    OsFlashCommand::Selector selector;
    OsFlashCommand::Invocation invocation;
};

void QOSFlashThread::setAndroidDeviceCounter(DeviceCounter counter)
{
    QMutexLocker locker(&counterMutex);
    androidDeviceCounter = std::move(counter);
}

int QOSFlashThread::attemptPauseMs()
{
    return attemptPause.load();
}

void QOSFlashThread::setAttemptPauseMs(int ms)
{
    attemptPause.store(ms);
}

QOSFlashThread::QOSFlashThread(QObject* manager, QSharedPointer<FlashDevice> device)
    : device(std::move(device))
{
    FlashDevice::registerMetaTypes();
    // The device is dereferenced without a check, so a worker must be given a non-null device.
    // Without a manager, no signal is connected.
    flashGeneration = this->device->getFlashGeneration();
    this->device->setOsFlashWorker(this);
    if (manager) {
        connect(this, SIGNAL(os_flash_progress(QSharedPointer<FlashDevice>, int, int, QString)), manager,
                SLOT(do_os_flash_progress(QSharedPointer<FlashDevice>, int, int, QString)));
        connect(this, SIGNAL(flash_finished(QSharedPointer<FlashDevice>, QString, bool)), manager,
                SLOT(do_flash_finished(QSharedPointer<FlashDevice>, QString, bool)));
    }
    this->device->setOsFlashStarted();
}

QOSFlashThread::~QOSFlashThread()
{
    // A later worker of the same device may already have registered itself.
    if (device->getOsFlashWorker() == this)
        device->setOsFlashWorker(nullptr);
    // Does nothing when run already released the process.
    releaseProcess();
}

// The tool process belongs to the thread that ran it: it goes there, at the
// end of the run, so that whoever deletes the worker never waits for a child.
void QOSFlashThread::releaseProcess()
{
    if (!process)
        return;
    // The child is killed and reaped before the QProcess is deleted, so no child outlives its
    // object.
    ProcessWait::killAndReap(*process);
    delete process;
    process = nullptr;
}

void QOSFlashThread::requestStop()
{
    stopRequested.store(true);
}

bool QOSFlashThread::isStopRequested() const
{
    return stopRequested.load();
}

bool QOSFlashThread::isToolRunning() const
{
    return toolRunning.load();
}

void QOSFlashThread::run()
{
    QString message;
    const int result = runCommands(message);
    // Called in the running thread, before the result is emitted, so the child never outlives run.
    releaseProcess();
    // A stopped flash has already been reported by whoever stopped it.
    if (!stopRequested.load())
        emit flash_finished(device, message, result != 0);
}

OsFlashCommand::Target QOSFlashThread::target() const
{
    // Built fresh for every command, so the serial and sparsing settings are read at each prepare.
    OsFlashCommand::Target target;
    target.serial = device->getOsSerial();
    target.connectionKind = device->getConnectionKind();
    target.downloadToolFlag = device->getDescription().downloadToolFlag;
    target.forceSparsing = FORCE_FASTBOOT_SPARSING.load();
    target.sparsingSize = FASTBOOT_SPARSING_SIZE.load();
    return target;
}

int QOSFlashThread::runCommands(QString& message)
{
    // Starts at -1, so a list that ends early reports failure. Each command that succeeds sets it
    // to 0, and the last one leaves the value returned.
    commandResult = -1;
    const QList<FlashCommand> commands = device->getCommands();
    const QString fruValue = device->getFruConfig().value;
    // An empty list counts as success with an empty message.
    if (commands.isEmpty()) {
        commandResult = 0;
        MessageHandler::instance()->logMessage(INFO, QStringLiteral("There is no fastboot command to execute"));
        message = QStringLiteral("");
        return 0;
    }
    const int total = static_cast<int>(commands.size());
    // A stop before a command, a failed prepare or a failed command ends the list with -1; later
    // commands never run.
    for (int i = 0; i < total; ++i) {
        if (stopRequested.load())
            return -1;
        Step step;
        step.command = commands.at(i);
        step.parts = OsFlashCommand::split(step.command.string);
        step.tool = OsFlashCommand::toolOf(step.parts.toolWord);
        if (!prepare(step, fruValue))
            return -1;
        if (runCommand(step, i, total, message) != 0)
            return -1;
    }
    return commandResult;
}

// Builds the argument list and text; false (list ends) when the command
// cannot be run safely for this device.
bool QOSFlashThread::prepare(Step& step, const QString& fruValue)
{
    const OsFlashCommand::Target selected = target();
    step.selector = OsFlashCommand::selector(step.tool, selected);
    // Commands that need the FRU value are refused when it is empty, before the serial check.
    if (OsFlashCommand::needsFruValue(step.parts) && fruValue.isEmpty()) {
        MessageHandler::instance()->logMessage(ERROR, device, QStringLiteral("FRU value is empty"));
        commandResult = -1;
        return false;
    }
    // value(0) gives empty text when the selector has no arguments, so a selector without
    // arguments passes this check.
    if (step.selector.arguments.value(0) == QLatin1String("-s") && selected.serial.isEmpty()) {
        MessageHandler::instance()->logMessage(ERROR, device,
                                               QStringLiteral("No serial to select the device for \"%1\"")
                                                   .arg(step.command.string));
        commandResult = -1;
        return false;
    }
    step.invocation = OsFlashCommand::prepare(step.parts, step.selector, fruValue);
    return true;
}

// A tool given no device selector acts on whichever device it finds first,
// which is only right when no other device is attached.
bool QOSFlashThread::selectorAllowed(const Step& step)
{
    if (step.tool == Tool::None || step.selector.arguments.contains(QLatin1String("-s")))
        return true;
    // Example: a count of 0 or 1 allows the command; 2 refuses it; with no counter set, the -1
    // refuses it as well.
    const int attached = attachedAndroidDevices();
    if (attached >= 0 && attached <= 1)
        return true;
    const QString why = attached < 0 ? QStringLiteral("the number of attached devices is unknown")
                                     : QStringLiteral("%1 Android devices are attached").arg(attached);
    MessageHandler::instance()->logMessage(
        ERROR, device,
        QStringLiteral("Refusing to run \"%1\" without a device serial: %2 and the tool could reach any of them")
            .arg(step.parts.toolWord + step.invocation.argumentText, why));
    commandResult = -1;
    return false;
}

int QOSFlashThread::runCommand(const Step& step, int index, int total, QString& message)
{
    QString argumentText = step.invocation.argumentText;
    message = step.parts.toolWord + argumentText;
    // For popup and sleep, the shown text is replaced by the description or the delay; only real
    // commands are logged here.
    if (step.parts.toolWord.startsWith(QLatin1String("popup"))) {
        argumentText = QStringLiteral("User information") + step.command.description;
        message = argumentText;
    } else if (step.parts.toolWord.startsWith(QLatin1String("sleep"))) {
        argumentText = QStringLiteral(" %1 ms").arg(step.command.timeout);
        message = argumentText;
    } else {
        MessageHandler::instance()->logMessage(INFO, device, step.parts.toolWord + argumentText);
    }
    // The progress scale is offset by 3; e.g. the first of 4 commands reports 3 of 7.
    emit os_flash_progress(device, 3 + index, total + 3, step.parts.toolWord + argumentText);
    if (!selectorAllowed(step))
        return -1;
    return runAttempts(step, message);
}

int QOSFlashThread::runAttempts(const Step& step, QString& message)
{
    // A retry of 0 or less still gives one attempt; retry 3 gives up to 3 runs.
    int remaining = std::max(step.command.retry, 1);
    while (remaining > 0) {
        if (stopRequested.load())
            return -1;
        const QString program = executableFor(step.tool);
        if (program.isEmpty()) {
            // A pseudo command always counts as success and is never retried.
            runPseudoCommand(step);
            commandResult = 0;
            return 0;
        }
        if (step.tool == Tool::Heimdall) {
            ScanPauseGuard pause; // heimdall and the scan must not claim the device together
            execCommand(program, step);
        } else {
            execCommand(program, step);
        }
        // A stop seen after the run wins over its result, even if execCommand set commandResult to
        // 0.
        if (stopRequested.load())
            return -1;
        MessageHandler::instance()->logMessage(
            TRACE, device, QStringLiteral("Waiting %1 ms after the tool run").arg(attemptPauseMs()));
        // The pause follows every run, successful or not, before the result is checked; a stop
        // during the pause ends the command with -1.
        if (!ProcessWait::sleepUnlessStopped(attemptPauseMs(), stopRequested))
            return -1;
        --remaining;
        if (commandResult == 0)
            return 0;
        if (remaining > 0) {
            message = program + step.invocation.argumentText;
            MessageHandler::instance()->logMessage(
                WARNING, device, QStringLiteral("Retry to execute ") + step.parts.word + step.invocation.argumentText);
        }
    }
    // A mandatory command that failed every attempt ends the list; an optional one is logged and
    // counted as success.
    if (step.command.mandatory != 0)
        return -1;
    MessageHandler::instance()->logMessage(WARNING, device,
                                           QStringLiteral("Failed to execute non mandatory command ") +
                                               step.parts.word + step.invocation.argumentText +
                                               QStringLiteral(", ignoring error"));
    commandResult = 0;
    return 0;
}

void QOSFlashThread::runPseudoCommand(const Step& step)
{
    const QString& word = step.parts.toolWord;
    if (word.startsWith(QLatin1String("popup"))) {
        MessageHandler::instance()->logMessage(INFO, device,
                                               QStringLiteral("User information: ") + step.command.description);
        if (popupsEnabled.load())
            emit messageBoxInformation(step.command.description);
    } else if (word.startsWith(QLatin1String("sleep"))) {
        MessageHandler::instance()->logMessage(INFO, device,
                                               word + QStringLiteral(" %1 ms").arg(step.command.timeout));
        // The return value is not checked: a stop cuts the sleep short, and runCommands sees the
        // flag before the next command.
        ProcessWait::sleepUnlessStopped(step.command.timeout, stopRequested);
    } else {
        MessageHandler::instance()->logMessage(WARNING, device, QStringLiteral("Ignoring unknown command ") + word);
    }
}

bool QOSFlashThread::startTool(const QString& program, const QStringList& arguments, const QString& commandText)
{
    // The process is created again here after finishFailed has dropped one that would not end.
    if (!process)
        process = new QProcess();
    // The device stays busy until execCommand or finishFailed clears it on every path.
    device->setBusy();
    process->setProcessChannelMode(QProcess::MergedChannels);
    toolRunning.store(true);
    ToolProcess::start(*process, program, arguments);
    if (process->waitForStarted(START_TIMEOUT_MS)) {
        process->closeWriteChannel(); // a tool that reads its input gets an end, not a hang
        return true;
    }
    MessageHandler::instance()->logMessage(
        WARNING, device, QStringLiteral("Process TIMEOUT \"wait for started\" to execute \"%1\" ").arg(commandText));
    return false;
}

void QOSFlashThread::execCommand(const QString& program, const Step& step)
{
    const QString commandText = OsFlashCommand::commandText(program, step.invocation.argumentText);
    if (!startTool(program, step.invocation.arguments, commandText)) {
        finishFailed();
        return;
    }
    // A timeout of zero or less uses DEFAULT_COMMAND_TIMEOUT_MS.
    const int timeoutMs = step.command.timeout > 0 ? step.command.timeout : DEFAULT_COMMAND_TIMEOUT_MS;
    const ProcessWait::Outcome outcome = ProcessWait::waitForFinished(*process, timeoutMs, stopRequested);
    if (outcome == ProcessWait::Outcome::Stopped) {
        ProcessWait::killAndReap(*process);
        // The 0 set here never counts as success, because runAttempts checks stopRequested right
        // after and returns -1.
        commandResult = 0;
        toolRunning.store(false);
        device->clearBusy();
        return;
    }
    if (outcome == ProcessWait::Outcome::TimedOut) {
        MessageHandler::instance()->logMessage(
            WARNING, device, QStringLiteral("Process TIMEOUT Failed to execute \"%1\" ").arg(commandText));
        finishFailed();
        return;
    }
    MessageHandler::instance()->logMessage(TRACE, QStringLiteral("Process terminated, start reading output"));
    OsFlashOutput::Run run;
    run.tool = step.tool;
    run.commandText = commandText;
    run.arguments = step.invocation.arguments;
    run.argumentText = step.invocation.argumentText;
    // Exit code, status and output are all handed to judge, which decides success; a zero exit
    // code alone does not.
    run.exitCode = process->exitCode();
    run.exitStatus = process->exitStatus();
    run.output = Utils::outputText(process->readAll());
    MessageHandler::instance()->logMessage(TRACE, QStringLiteral("Output OK"));
    const OsFlashOutput::Verdict verdict = OsFlashOutput::judge(run);
    MessageHandler::instance()->logMessage(verdict.level, device, verdict.text);
    if (!verdict.success) {
        finishFailed();
        return;
    }
    process->close();
    commandResult = 0;
    toolRunning.store(false);
    device->clearBusy();
}

// Leaves no child behind: a process that does not end after its kill is
// dropped and replaced at the next command.
void QOSFlashThread::finishFailed()
{
    ProcessWait::killAndReap(*process);
    process->close();
    // A process still running after its kill is deleted and the pointer cleared, so startTool
    // makes a fresh one.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        delete process;
        process = nullptr;
    }
    // Marks the command failed for runAttempts, which may retry it.
    commandResult = -1;
    toolRunning.store(false);
    device->clearBusy();
}
