/*
 * A thread that runs one tool once against a given serial, with reboot as the default arguments.
 * run refuses an empty serial, starts the tool with "-s serial" first, and waits for a bounded
 * time. A run that overstays is only logged and left running; the destructor kills and reaps
 * whatever process remains.
 */
#include "QCustomThread.h"

#include "Constants.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "ToolProcess.h"

#include <QProcess>

QCustomThread::QCustomThread(const QString& serial, const QString& tool, int timeoutMs, const QStringList& args)
    : serial(serial)
    , tool(tool)
    , timeoutMs(timeoutMs)
    , args(args.isEmpty() ? QStringList{QStringLiteral(" reboot")} : args)
{
}

QCustomThread::~QCustomThread()
{
    if (!process)
        return;
    // A process still running after a timeout in run is killed and reaped here before it is
    // deleted.
    ProcessWait::killAndReap(*process);
    delete process;
}

QStringList QCustomThread::argumentList() const
{
    QStringList list{QStringLiteral("-s"), serial};
    for (const QString& argument : args) {
        // Arguments that are blank after trimming are left out, so they never reach the tool as
        // empty arguments.
        const QString trimmed = argument.trimmed();
        if (!trimmed.isEmpty())
            list << trimmed;
    }
    return list;
}

QString QCustomThread::commandText() const
{
    QString argumentText;
    for (const QString& argument : args)
        argumentText += QStringLiteral(" %1").arg(argument);
    return QStringLiteral("\"%1\" %2 %3").arg(tool, QStringLiteral(" -s %1").arg(serial), argumentText);
}

void QCustomThread::run()
{
    // Without a serial the tool would pick whichever device it finds.
    if (serial.isEmpty()) {
        MessageHandler::instance()->logMessage(
            WARNING, QStringLiteral("No device serial, not running %1").arg(commandText()));
        return;
    }
    // The QProcess is made on the thread running run and reused if run is called again.
    if (!process)
        process = new QProcess();
    ToolProcess::start(*process, tool, argumentList());
    // Every wait is bounded: a negative limit ("forever") gets the reboot limit.
    if (!process->waitForFinished(timeoutMs >= 0 ? timeoutMs : REBOOT_TIMEOUT_MS)) {
        // On a timeout the process is left running; only the destructor stops it.
        MessageHandler::instance()->logMessage(
            WARNING, QStringLiteral("Timeout (%1ms) %2").arg(QString::number(timeoutMs), commandText()));
    }
}
