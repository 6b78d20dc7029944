// Firmware flash worker: the tool mode (vantixFlashTool as a child process).

#include "QIFWIFlashThread.h"

#include "Constants.h"
#include "GlobalValues.h"
#include "ProcessWait.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QDebug>
#include <QMutexLocker>
#include <QProcess>

namespace {

const QString NO_FILE_ARGUMENT = QStringLiteral("none");

QString optionalFile(const QString& path)
{
    return path.isEmpty() ? NO_FILE_ARGUMENT : path;
}

// Paths and serials travel as 8-bit text.
QString local8Bit(const QString& text)
{
    return QString::fromLocal8Bit(text.toLocal8Bit());
}

void logToolPathOnce(const QString& path)
{
    static QMutex lock;
    static QString lastLogged;
    QMutexLocker locker(&lock);
    if (path == lastLogged)
        return;
    lastLogged = path;
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Flash tool path: %1").arg(path));
}

} // namespace

QString QIFWIFlashThread::flashToolPath()
{
    const QString path = Utils::getFlashToolPath();
    logToolPathOnce(path);
    return path;
}

QStringList QIFWIFlashThread::toolArguments(const QString& serial, const FlashDevice::FirmwareFiles& files,
                                            const QString& gpFlag, bool wipeIfwi)
{
    return {local8Bit(serial),
            local8Bit(files.fwDnx),
            local8Bit(files.ifwi),
            local8Bit(files.osDnx),
            local8Bit(files.kboot),
            gpFlag,
            local8Bit(optionalFile(files.xxrDnx)),
            local8Bit(optionalFile(files.softfuse)),
            wipeIfwi ? QStringLiteral("1") : QStringLiteral("0")};
}

void QIFWIFlashThread::flashWithTool()
{
    const QString gpFlag = device ? device->getGpFlag() : QString();
    const FlashDevice::FirmwareFiles files = device ? device->getFirmwareFiles() : FlashDevice::FirmwareFiles();
    const QString serial = downloadSerial(socSerial, true, singleSocDeviceMode.load());
    const QStringList arguments = toolArguments(serial, files, gpFlag, ifwiWipeOption.load());
    const QString program = flashToolPath();
    {
        QMutexLocker locker(&bufferMutex);
        outputBuffer.clear();
    }
    emit ifwi_flash_started(device);
    const bool ok = !stopRequested.load() && runTool(program, arguments);
    // The tool (still running after a time-out) ends here, in the thread
    // that started it, before anyone hears of the result.
    finishProcess();
    if (device && device->getIfwiFlashWorker() == this)
        device->setIfwiFlashWorker(nullptr);
    emit ifwi_flash_finished(device, stopRequested.load(), !ok);
}

// True when the tool ended by itself with exit code 0.
bool QIFWIFlashThread::runTool(const QString& program, const QStringList& arguments)
{
    {
        QMutexLocker locker(&bufferMutex);
        process = new QProcess();
        process->setProcessChannelMode(QProcess::MergedChannels);
        connect(process, &QProcess::readyReadStandardOutput, this, &QIFWIFlashThread::readProcOutput,
                Qt::DirectConnection);
    }
    qDebug() << "starting" << program << arguments;
    ToolProcess::start(*process, program, arguments);
    if (!process->waitForStarted(TOOL_START_WAIT_MS))
        return false;
    const bool ended = waitForTool();
    // What the tool printed last, complete line or not, is often the reason it failed.
    appendOutput(process->readAllStandardOutput());
    parseToolLines(takeCompleteLines(true));
    return ended && !stopRequested.load() && process->exitStatus() == QProcess::NormalExit &&
           process->exitCode() == 0;
}

// Waits for the tool, seeing a stop within a slice; kills the tool on a
// stop. False when the tool did not end within the limit.
bool QIFWIFlashThread::waitForTool()
{
    const ProcessWait::Outcome outcome = ProcessWait::waitForFinished(*process, toolTimeoutMs.load(), stopRequested);
    if (outcome == ProcessWait::Outcome::Stopped)
        ProcessWait::killAndReap(*process);
    return outcome != ProcessWait::Outcome::TimedOut;
}

void QIFWIFlashThread::readProcOutput()
{
    QByteArray chunk;
    {
        QMutexLocker locker(&bufferMutex);
        if (!process || process->state() != QProcess::Running)
            return;
        chunk = process->readAllStandardOutput();
    }
    appendOutput(chunk);
    parseToolLines(takeCompleteLines(false));
}

// Output is 8-bit text; a NUL byte ends what a read delivered.
void QIFWIFlashThread::appendOutput(QByteArray chunk)
{
    const qsizetype nul = chunk.indexOf('\0');
    if (nul >= 0)
        chunk.truncate(nul);
    QMutexLocker locker(&bufferMutex);
    outputBuffer.append(chunk);
}

// Takes the complete lines out of the buffer; once the tool has ended the
// unterminated rest counts as a line too.
QStringList QIFWIFlashThread::takeCompleteLines(bool toolEnded)
{
    QMutexLocker locker(&bufferMutex);
    QStringList lines;
    qsizetype end = outputBuffer.indexOf('\n');
    while (end >= 0) {
        lines.append(QString::fromLocal8Bit(outputBuffer.left(end)));
        outputBuffer.remove(0, end + 1);
        end = outputBuffer.indexOf('\n');
    }
    if (toolEnded && !outputBuffer.isEmpty()) {
        lines.append(QString::fromLocal8Bit(outputBuffer));
        outputBuffer.clear();
    }
    return lines;
}

void QIFWIFlashThread::parseToolLines(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (!line.isEmpty())
            parseVantixLine(line);
    }
}

// Kills and reaps a tool that still runs; the process object goes with it.
void QIFWIFlashThread::finishProcess()
{
    QProcess* owned = nullptr;
    {
        QMutexLocker locker(&bufferMutex);
        owned = process;
        process = nullptr;
    }
    if (!owned)
        return;
    owned->disconnect(this);
    ProcessWait::killAndReap(*owned);
    delete owned;
}
