#include "SevenZipRunner.h"

#include "AtomicText.h"
#include "Constants.h"
#include "FlashFileLog.h"
#include "ToolProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// How often a waiting run looks at its stop requests.
constexpr int STOP_POLL_MS = 50;
constexpr int KILL_WAIT_MS = 5000;

std::atomic<unsigned> abortGeneration{0};

QString findSevenZip()
{
    const QString found = QStandardPaths::findExecutable(SEVENZIP_TOOL_NAME);
    if (found.isEmpty()) {
        flashLog(WARNING, QStringLiteral("%1 not found on PATH").arg(SEVENZIP_TOOL_NAME));
        return SEVENZIP_TOOL_NAME;
    }
    const QString absolute = QFileInfo(found).absoluteFilePath();
    flashLog(INFO, QStringLiteral("Using %1").arg(absolute));
    return absolute;
}

AtomicText sevenZipPath(&findSevenZip);

} // namespace

QString SevenZipRunner::program()
{
    return sevenZipPath.load();
}

void SevenZipRunner::setProgram(const QString& path)
{
    sevenZipPath.store(path);
}

void SevenZipRunner::abortAll()
{
    abortGeneration.fetch_add(1);
}

SevenZipRunner::SevenZipRunner(const std::atomic<bool>* stop)
    : m_stop(stop)
{
}

bool SevenZipRunner::stopRequested(unsigned generation) const
{
    return (m_stop && m_stop->load()) || abortGeneration.load() != generation;
}

SevenZipRunner::Outcome SevenZipRunner::run(const QStringList& arguments, const QString& workingDirectory)
{
    const unsigned generation = abortGeneration.load();
    m_exitCode = -1;
    m_output.clear();

    std::atomic<bool> quitting{false};
    QObject quitGuard;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &quitGuard,
                         [&quitting] { quitting = true; }, Qt::DirectConnection);
    }

    // A stop that came first starts no child.
    if (stopRequested(generation))
        return Stopped;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    ToolProcess::start(process, program(), arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(START_TIMEOUT_MS))
        return NotStarted;

    while (process.state() != QProcess::NotRunning) {
        if (quitting || stopRequested(generation)) {
            process.kill();
            process.waitForFinished(KILL_WAIT_MS);
            return Stopped;
        }
        process.waitForFinished(STOP_POLL_MS);
    }
    m_output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit)
        return Finished; // crashed: exit code stays -1
    m_exitCode = process.exitCode();
    return Finished;
}
