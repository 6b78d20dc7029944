// The console's self-update operations: the updater program installs a
// version, or names the latest setup file, which is then downloaded.

#include "Cli.h"

#include "AddressText.h"
#include "AppSettings.h"
#include "Downloader.h"
#include "Exceptions.h"
#include "ExitCodes.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "SelfUpdate.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// Starts the updater and waits for its end; false when it did not end in
// time (it is killed then) or could not be started, which is told as a
// time-out as well.
bool runUpdater(QProcess& process, const QStringList& arguments, int timeoutMs)
{
    const QString command = SelfUpdate::commandText(arguments);
    logLine(INFO, QStringLiteral("Starting ") + command);
    ToolProcess::start(process, SelfUpdate::updaterProgram(), arguments);
    const ProcessWait::Outcome outcome = ProcessWait::waitForFinished(process, timeoutMs, ProcessWait::threadStop());
    if (outcome == ProcessWait::Outcome::Finished && process.error() != QProcess::FailedToStart)
        return true;
    logLine(DEBUG, QStringLiteral("Process TIMEOUT Failed to execute ") + command);
    ProcessWait::killAndReap(process);
    return false;
}

} // namespace

bool Cli::runAutoUpdater(bool force, const QString& version)
{
    const QStringList arguments = SelfUpdate::installArguments(
        force, version, AppSettings::remoteAutoUpdateFile.load(), MessageHandler::instance()->logLevel());
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!runUpdater(process, arguments, SelfUpdate::INSTALL_TIMEOUT_MS))
        return false;
    const int code = process.exitCode();
    logLine(DEBUG, QStringLiteral("AutoUpdater returned with code %1").arg(code));
    // A crashed updater has no exit code to go by: it failed.
    if (process.exitStatus() != QProcess::NormalExit || !SelfUpdate::isAcceptedExitCode(code))
        throw MyException("Brannox AutoUpdater failed", ExitCode::UpdateFailed);
    return true;
}

bool Cli::getLatestVersion(QString& setupFile)
{
    setupFile.clear();
    const QStringList arguments =
        SelfUpdate::checkArguments(AppSettings::remoteAutoUpdateFile.load(), MessageHandler::instance()->logLevel());
    const QString command = SelfUpdate::commandText(arguments);
    QProcess process;
    if (!runUpdater(process, arguments, SelfUpdate::CHECK_TIMEOUT_MS))
        return false;
    const QString output = Utils::outputText(process.readAllStandardOutput());
    setupFile = SelfUpdate::latestSetupFile(output);
    // The setup file's address may hold a login: its password is never
    // shown, the updater's output included.
    AddressText::registerLogin(setupFile);
    logLine(TRACE, QStringLiteral("AutoUpdater returns:\n") + AddressText::withoutUserInfo(output));
    const QString shownSetupFile = AddressText::withoutUserInfo(setupFile);
    logLine(INFO, QStringLiteral("Latest available version: %1").arg(shownSetupFile));
    const QString localFile = SelfUpdate::localSetupFileName(setupFile);
    const QFileInfo local(localFile);
    if (!localFile.isEmpty() && local.exists() && !local.isWritable()) {
        logLine(ERROR, QStringLiteral("Cannot download package in ") + local.absoluteFilePath()
                           + QStringLiteral(", check your permissions"));
        return false;
    }
    if (setupFile.isEmpty()) {
        logLine(ERROR, QStringLiteral("Command ") + command + QStringLiteral(" failed:"));
        if (!output.isEmpty())
            logLine(ERROR, output);
        return true;
    }
    // The name comes from the updater's output: it must stay in this folder.
    if (localFile.isEmpty()) {
        logLine(ERROR, QStringLiteral("Cannot download package %1: its name would leave the current folder")
                           .arg(shownSetupFile));
        return false;
    }
    logLine(INFO, QStringLiteral("Downloading ") + shownSetupFile + QStringLiteral(" in ") + localFile);
    Downloader downloader;
    if (downloader.download(setupFile, localFile, false, false, SelfUpdate::SETUP_DOWNLOAD_TIMEOUT_MS)
        != Downloader::Done) {
        logLine(ERROR, QStringLiteral("Failed to download latest available version: ") + shownSetupFile);
        return false;
    }
    return true;
}
