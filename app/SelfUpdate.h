#pragma once

#include "Constants.h"

#include <QString>
#include <QStringList>

// The updater program's command lines and output, for the console's
// self-update operations (Cli::runAutoUpdater, Cli::getLatestVersion). The
// program is started with an argument list, never through a shell.
namespace SelfUpdate {

// How long an install and a check may take.
constexpr int INSTALL_TIMEOUT_MS = 600000;
constexpr int CHECK_TIMEOUT_MS = 120000;
// How long the setup file's download may stay without progress.
constexpr int SETUP_DOWNLOAD_TIMEOUT_MS = 600000;
// The updater's exit codes that count as success.
constexpr int UPDATED = 0;
constexpr int NOTHING_TO_DO = 6;

inline const QString UPDATER_NAME = AUTOUPDATER_TOOL_NAME;
inline const QString SETUP_FILE_MARKER = QStringLiteral("LATEST_SETUP_FILE=");

// The program to start: the one set, else the name found on PATH (looked
// for once, logged with its absolute path), else the bare name.
QString updaterProgram();
// An empty path goes back to the search on PATH.
void setUpdaterProgram(const QString& path);

// The update description's location for a version: the configured address
// when the version is empty, the version itself when it is an address
// ("http..."), else the configured address with its folder from "/update" on
// named after the version.
QString updateLocation(const QString& version, const QString& updateUrl);
QStringList installArguments(bool force, const QString& version, const QString& updateUrl, int logLevel);
// The level handed to a check: at least INFO.
QStringList checkArguments(const QString& updateUrl, int logLevel);
// The command as the log shows it: "AutoUpdater" "arg1" "arg2" ...
QString commandText(const QStringList& arguments);
bool isAcceptedExitCode(int code);
// The text after the marker on the last line that holds it, trimmed; empty
// when no line does.
QString latestSetupFile(const QString& output);
// The local file a setup file is downloaded into: its name after the last
// "/", in the current folder; empty when that name could leave the folder.
QString localSetupFileName(const QString& setupFile);

} // namespace SelfUpdate
