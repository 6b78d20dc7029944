#include "QAPKThread.h"

#include "AdbTransfer.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QProcess>

#include <climits>

namespace {

// Installs and pushes have no time limit of their own; only a stop ends them.
constexpr int NO_TIME_LIMIT_MS = INT_MAX;

} // namespace

QAPKThread::QAPKThread(const QString& serial, const QStringList& apkFiles, const QStringList& dataFiles,
                       const QStringList& dataDestinations)
    : serial(serial)
    , apkFiles(apkFiles)
    , dataFiles(dataFiles)
    , dataDestinations(dataDestinations)
{
}

QAPKThread::~QAPKThread()
{
    // run() deletes its process; this is only for a job whose run was cut
    // short, so that no child outlives us.
    if (process) {
        ProcessWait::killAndReap(*process);
        delete process;
        process = nullptr;
    }
}

void QAPKThread::stop()
{
    stopFlag.store(true);
}

void QAPKThread::run()
{
    runCommands();
    // The process belongs to this thread: it goes with it.
    delete process;
    process = nullptr;
}

void QAPKThread::runCommands()
{
    const QString adb = Utils::getAdbPath();
    for (const QString& apk : apkFiles) {
        const AdbTransfer::Command command = AdbTransfer::install(adb, serial, apk);
        runAdb(command);
    }
    // Sources and destinations are paired by position; lists that do not
    // pair up copy nothing.
    if (dataFiles.size() != dataDestinations.size())
        return;
    for (qsizetype i = 0; i < dataFiles.size(); ++i) {
        const AdbTransfer::Command command = AdbTransfer::push(adb, serial, dataFiles.at(i), dataDestinations.at(i));
        runAdb(command);
    }
}

bool QAPKThread::runAdb(const AdbTransfer::Command& command)
{
    if (stopFlag.load())
        return false;
    if (!process)
        process = new QProcess();
    logLine(INFO, QStringLiteral("Executing ") + command.text + QStringLiteral(" ..."));
    ToolProcess::start(*process, command.program, command.arguments);
    if (!process->waitForStarted(Utils::TOOL_START_TIMEOUT_MS)) {
        logLine(ERROR, QStringLiteral("Executing ") + command.text + QLatin1Char(':') + process->errorString());
        ProcessWait::killAndReap(*process);
        return false;
    }
    // Nobody writes to adb: a command that asks for input sees its end.
    process->closeWriteChannel();
    const bool stopped =
        ProcessWait::waitForFinished(*process, NO_TIME_LIMIT_MS, stopFlag) != ProcessWait::Outcome::Finished;
    if (stopped)
        ProcessWait::killAndReap(*process);
    AdbTransfer::Run run;
    run.crashed = stopped || process->exitStatus() == QProcess::CrashExit;
    run.exitCode = process->exitCode();
    run.standardOutput = process->readAllStandardOutput();
    run.standardError = process->readAllStandardError();
    const AdbTransfer::Outcome outcome = AdbTransfer::judge(run);
    logLine(outcome.failed ? ERROR : INFO, AdbTransfer::outcomeLine(command.text, outcome));
    return !outcome.failed;
}
