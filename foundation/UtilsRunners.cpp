// Blocking runners for short adb and fastboot commands.

#include "Utils.h"

#include "MessageHandler.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

// How long a killed child gets to be reaped.
constexpr int KILL_REAP_TIMEOUT_MS = 5000;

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

void killAndReap(QProcess& process)
{
    process.kill();
    process.waitForFinished(KILL_REAP_TIMEOUT_MS);
}

enum class Outcome { Finished, Enough, TimedOut };

// Waits for the end of a started child, reading what it prints as it comes
// so that `enough` can end the run early.
Outcome waitForEnd(QProcess& process, int finishMs, const Utils::OutputTest& enough, QByteArray& bytes)
{
    // A negative limit would wait for ever.
    QDeadlineTimer deadline(qMax(finishMs, 0));
    if (!enough)
        return process.waitForFinished(qMax(finishMs, 0)) ? Outcome::Finished : Outcome::TimedOut;
    while (process.state() != QProcess::NotRunning) {
        const int left = int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        if (left <= 0)
            return Outcome::TimedOut;
        if (!process.waitForReadyRead(left) && process.state() != QProcess::NotRunning) {
            // Nothing more to read (the output may be closed): wait for the end.
            if (!process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 0))))
                return Outcome::TimedOut;
        }
        bytes += process.readAll();
        if (enough(Utils::outputText(bytes)))
            return Outcome::Enough;
    }
    return Outcome::Finished;
}

// Runs the command; a null result when it did not start or did not finish in
// time, with the matching DEBUG line logged. A run that `enough` ended is
// killed and gives what it printed so far.
QString runTool(const ToolCommand& command, int finishMs, bool mergeChannels,
                const QString& finishTimeoutText, const Utils::OutputTest& enough = {})
{
    QProcess process;
    if (mergeChannels || enough)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(Utils::TOOL_START_TIMEOUT_MS)) {
        logLine(DEBUG, QStringLiteral("Process TIMEOUT wait for started to execute ") + command.text);
        if (process.state() != QProcess::NotRunning)
            killAndReap(process);
        return QString();
    }
    QByteArray bytes;
    switch (waitForEnd(process, finishMs, enough, bytes)) {
    case Outcome::TimedOut:
        logLine(DEBUG, finishTimeoutText + command.text);
        killAndReap(process);
        return QString();
    case Outcome::Enough:
        killAndReap(process);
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
