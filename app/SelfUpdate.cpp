/*
 * Builds the updater's command lines and reads its output. The program path is shared state behind
 * one mutex: a configured path wins, otherwise the result of a single PATH search is kept, and the
 * bare name is the last fallback. The other functions only work on the strings they are given.
 */
#include "SelfUpdate.h"

#include "MessageHandler.h"
#include "PathGuard.h"
#include "UpdaterCommand.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Levels of 3 and above pass through checkArguments unchanged; any lower level is raised to this
// one.
constexpr int MIN_CHECK_LOG_LEVEL = 3; // INFO

QMutex programLock;
QString configuredProgram;
QString foundProgram;
bool searched = false;

} // namespace

namespace SelfUpdate {

QString updaterProgram()
{
    QMutexLocker locker(&programLock);
    if (!configuredProgram.isEmpty())
        return configuredProgram;
    // The search runs once per process even when it finds nothing, so a program installed later is
    // not picked up. Setting an empty path goes back to this kept result.
    if (!searched) {
        searched = true;
        const QString found = QStandardPaths::findExecutable(UPDATER_NAME);
        if (!found.isEmpty()) {
            foundProgram = QFileInfo(found).absoluteFilePath();
            logLine(INFO, QStringLiteral("Default %1 path: %2").arg(UPDATER_NAME, foundProgram));
        }
    }
    return foundProgram.isEmpty() ? UPDATER_NAME : foundProgram;
}

void setUpdaterProgram(const QString& path)
{
    QMutexLocker locker(&programLock);
    configuredProgram = path;
}

QString updateLocation(const QString& version, const QString& updateUrl)
{
    if (version.isEmpty())
        return updateUrl;
    if (version.startsWith(QLatin1String("http")))
        return version;
    // Greedy: from the first "/update" to the last "/" after it. The version
    // is put in as it is written (no replacement codes).
    static const QRegularExpression folder(QStringLiteral("/update.*/"));
    const QRegularExpressionMatch match = folder.match(updateUrl);
    // Without an "/update" folder the configured address is used unchanged and the version is
    // ignored.
    if (!match.hasMatch())
        return updateUrl;
    return updateUrl.left(match.capturedStart()) + QLatin1Char('/') + version + QLatin1Char('/')
        + updateUrl.mid(match.capturedEnd());
}

QStringList installArguments(bool force, const QString& version, const QString& updateUrl, int logLevel)
{
    QStringList arguments = UpdaterCommand::baseArguments(updateLocation(version, updateUrl));
    arguments << QStringLiteral("--log-level") << QString::number(logLevel);
    if (force)
        arguments << QStringLiteral("--force");
    return arguments;
}

QStringList checkArguments(const QString& updateUrl, int logLevel)
{
    // For example, a log level of 1 becomes 3, while 5 stays 5.
    const int level = logLevel > 2 ? logLevel : MIN_CHECK_LOG_LEVEL;
    return UpdaterCommand::baseArguments(updateUrl)
        + QStringList{QStringLiteral("--log-level"), QString::number(level), QStringLiteral("--check")};
}

QString commandText(const QStringList& arguments)
{
    return UpdaterCommand::commandText(UPDATER_NAME, arguments);
}

bool isAcceptedExitCode(int code)
{
    return code == UPDATED || code == NOTHING_TO_DO;
}

QString latestSetupFile(const QString& output)
{
    QString setupFile;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Each line is scanned, and a later match overwrites an earlier one, so the last line
        // holding the marker wins. The value is what follows the marker's first occurrence on that
        // line.
        const int marker = line.indexOf(SETUP_FILE_MARKER);
        if (marker >= 0)
            setupFile = line.mid(marker + SETUP_FILE_MARKER.size()).trimmed();
    }
    return setupFile;
}

QString localSetupFileName(const QString& setupFile)
{
    // Without a slash, lastIndexOf gives -1, so the whole string is the name. A trailing slash
    // leaves an empty name.
    const QString name = setupFile.mid(setupFile.lastIndexOf(QLatin1Char('/')) + 1);
    if (!PathGuard::isSafeRelativeName(name) || name == QLatin1String("."))
        return QString();
    return name;
}

} // namespace SelfUpdate
