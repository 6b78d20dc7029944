// Blocking runners for short adb and fastboot commands.

#include "Utils.h"

#include "MessageHandler.h"
#include "ProcessWait.h"
#include "ToolProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

struct ToolCommand
{
    QString program;
    QStringList arguments;
    QString text; // the whole command line, as logged
};

ToolCommand buildCommand(const QString& path, const QString& serial, const QString& arguments)
{
    ToolCommand command;
    command.program = path;
    if (!serial.isEmpty())
        command.arguments << QStringLiteral("-s") << serial;
    command.arguments += QProcess::splitCommand(arguments);
    command.text = serial.isEmpty()
                       ? QStringLiteral("\"%1\" %2").arg(path, arguments)
                       : QStringLiteral("\"%1\" -s %2 %3").arg(path, serial, arguments);
    return command;
}

enum class Outcome { Finished, Enough, TimedOut, Stopped };

Outcome outcomeOf(ProcessWait::Outcome outcome)
{
    switch (outcome) {
    case ProcessWait::Outcome::Finished:
        return Outcome::Finished;
    case ProcessWait::Outcome::TimedOut:
        return Outcome::TimedOut;
    case ProcessWait::Outcome::Stopped:
        break;
    }
    return Outcome::Stopped;
}

// Waits for the end of a started child, reading what it prints as it comes
// so that `enough` can end the run early. The thread's stop ends the wait
// within a slice.
Outcome waitForEnd(QProcess& process, int finishMs, const Utils::OutputTest& enough, QByteArray& bytes)
{
    const std::atomic<bool>& stop = ProcessWait::threadStop();
    if (!enough)
        return outcomeOf(ProcessWait::waitForFinished(process, finishMs, stop));
    // A negative limit would wait for ever.
    QDeadlineTimer deadline(qMax(finishMs, 0));
    while (process.state() != QProcess::NotRunning) {
        if (stop.load())
            return Outcome::Stopped;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Outcome::TimedOut;
        const int slice = int(qMin<qint64>(left, ProcessWait::SLICE_MS));
        QDeadlineTimer sliceEnd(slice);
        if (!process.waitForReadyRead(slice) && process.state() != QProcess::NotRunning && !sliceEnd.hasExpired()) {
            // The output is closed: nothing more to read, wait for the end.
            process.waitForFinished(int(sliceEnd.remainingTime()));
        }
        // Only new output can change the judgement.
        const QByteArray chunk = process.readAll();
        if (chunk.isEmpty())
            continue;
        bytes += chunk;
        if (enough(Utils::outputText(bytes)))
            return Outcome::Enough;
    }
    return Outcome::Finished;
}

// Runs the command; a null result when it did not start, did not finish in
// time or was stopped, with the matching DEBUG line logged. A run that
// `enough` ended is killed and gives what it printed so far.
QString runTool(const ToolCommand& command, int finishMs, bool mergeChannels,
                const QString& finishTimeoutText, const Utils::OutputTest& enough = {})
{
    if (ProcessWait::threadStopRequested()) {
        logLine(DEBUG, QStringLiteral("Process STOPPED before it started: ") + command.text);
        return QString();
    }
    QProcess process;
    if (mergeChannels || enough)
        process.setProcessChannelMode(QProcess::MergedChannels);
    ToolProcess::start(process, command.program, command.arguments);
    if (!process.waitForStarted(Utils::TOOL_START_TIMEOUT_MS)) {
        logLine(DEBUG, QStringLiteral("Process TIMEOUT wait for started to execute ") + command.text);
        ProcessWait::killAndReap(process);
        return QString();
    }
    QByteArray bytes;
    switch (waitForEnd(process, finishMs, enough, bytes)) {
    case Outcome::TimedOut:
        logLine(DEBUG, finishTimeoutText + command.text);
        ProcessWait::killAndReap(process);
        return QString();
    case Outcome::Stopped:
        logLine(DEBUG, QStringLiteral("Process STOPPED (killed) while executing ") + command.text);
        ProcessWait::killAndReap(process);
        return QString();
    case Outcome::Enough:
        ProcessWait::killAndReap(process);
        return Utils::outputText(bytes);
    case Outcome::Finished:
        break;
    }
    bytes += mergeChannels || enough ? process.readAll() : process.readAllStandardOutput();
    return Utils::outputText(bytes);
}

} // namespace

namespace Utils {

QString runAdb(const QString& serial, const QString& arguments, int finishMs, bool mergeChannels,
               bool logIt, bool* ok)
{
    if (ok)
        *ok = false;
    const ToolCommand command = buildCommand(getAdbPath(), serial, arguments);
    if (logIt)
        logLine(INFO, QStringLiteral("Executing %1").arg(command.text));
    const QString timeoutText = QStringLiteral("Process TIMEOUT (%1ms) wait to execute ").arg(finishMs);
    const QString output = runTool(command, finishMs, mergeChannels, timeoutText);
    if (output.isNull())
        return output;
    if (logIt) {
        if (!output.isEmpty())
            logLine(TRACE, QStringLiteral("%1 return:\n").arg(command.text) + output.trimmed());
        else
            logLine(INFO, QStringLiteral("%1 OK").arg(command.text));
    }
    if (ok)
        *ok = true;
    return output;
}

QString runFastboot(const QString& serial, const QString& arguments, bool mergeChannels)
{
    const ToolCommand command = buildCommand(getFastbootPath(), serial, arguments);
    return runTool(command, FASTBOOT_FINISH_TIMEOUT_MS, mergeChannels,
                   QStringLiteral("Process TIMEOUT wait to execute "));
}

QString runFastbootUntil(const QString& serial, const QString& arguments, int finishMs,
                         const OutputTest& enough)
{
    const ToolCommand command = buildCommand(getFastbootPath(), serial, arguments);
    return runTool(command, finishMs, true, QStringLiteral("Process TIMEOUT (%1ms) wait to execute ").arg(finishMs),
                   enough);
}

QString outputText(QByteArray bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromLocal8Bit(bytes);
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace Utils
