/*
 * Builds the adb argument lists for backup, the /factory pull and push, and restore, and reads
 * back the status property. Each builder prefixes "-s SERIAL" through onDevice, so every command
 * targets one device. The multi-step operations are plain lists of argument lists, meant to be run
 * in their given order. The reading helpers normalise property output with statusValue before
 * comparing it, and backupOutcome combines how the process ended with the device's final status.
 */
#include "BackupCommands.h"

#include <QDir>
#include <QRegularExpression>

namespace BackupCommands {

namespace {

QStringList onDevice(const QString& serial, const QStringList& arguments)
{
    // The serial stays a single list element, so a serial containing spaces is still one argument
    // to adb.
    return QStringList{QStringLiteral("-s"), serial} + arguments;
}

QString dated(const QString& pattern, const QString& serial, const QDate& date)
{
    // %1 takes the cleaned serial and %2 the date as two-digit day, two-digit month and four-digit
    // year; a serial "ab/c" appears as "ab_c".
    return pattern.arg(fileNamePart(serial), date.toString(QStringLiteral("dd.MM.yyyy")));
}

} // namespace

QString fileNamePart(const QString& serial)
{
    // Static, so the pattern is compiled once. Any character outside the class matches, including
    // spaces and non-ASCII letters: "ab:1 2" becomes "ab_1_2".
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString part = serial;
    part.replace(unsafe, QStringLiteral("_"));
    return part;
}

QString defaultBackupFile(const QString& documents, const QString& serial, const QDate& date)
{
    return documents + QDir::separator() + dated(QStringLiteral("backup_%1_%2.ab"), serial, date);
}

QString defaultFactoryFolder(const QString& documents, const QString& serial, const QDate& date)
{
    return documents + QDir::separator() + dated(QStringLiteral("factory_%1_%2"), serial, date);
}

QStringList backupArguments(const QString& serial, const QString& file, bool apk, bool shared)
{
    // "-all" is always passed; apk and shared only choose between each pair of switches.
    return onDevice(serial, {QStringLiteral("backup"), QStringLiteral("-f"), file, QStringLiteral("-all"),
                             apk ? QStringLiteral("-apk") : QStringLiteral("-noapk"),
                             shared ? QStringLiteral("-shared") : QStringLiteral("-noshared")});
}

QStringList factoryPullArguments(const QString& serial, const QString& folder)
{
    return onDevice(serial, {QStringLiteral("pull"), QStringLiteral("/factory"), folder});
}

QStringList restoreArguments(const QString& serial, const QString& file)
{
    return onDevice(serial, {QStringLiteral("restore"), file});
}

QList<QStringList> rootSteps(const QString& serial)
{
    // wait-for-device follows root because adb root restarts the device's adb daemon, which drops
    // the connection for a moment.
    return {onDevice(serial, {QStringLiteral("root")}), onDevice(serial, {QStringLiteral("wait-for-device")})};
}

QStringList factoryWritableArguments(const QString& serial)
{
    return onDevice(serial, {QStringLiteral("shell"), QStringLiteral("mount"), QStringLiteral("-o"),
                             QStringLiteral("remount,rw"), QStringLiteral("/factory")});
}

QStringList factoryPushArguments(const QString& serial, const QString& folder)
{
    return onDevice(serial, {QStringLiteral("push"), folder, QStringLiteral("/factory")});
}

QStringList factoryReadOnlyArguments(const QString& serial)
{
    return onDevice(serial, {QStringLiteral("shell"), QStringLiteral("mount"), QStringLiteral("-o"),
                             QStringLiteral("remount,ro"), QStringLiteral("/factory")});
}

QList<QStringList> factoryRestoreSteps(const QString& serial, const QString& folder)
{
    // The order matters: root access first, then /factory is remounted writable before the push
    // and made read-only again after it.
    return rootSteps(serial) + QList<QStringList>{factoryWritableArguments(serial),
                                                  factoryPushArguments(serial, folder),
                                                  factoryReadOnlyArguments(serial)};
}

QStringList setStatusDoneArguments(const QString& serial)
{
    // Writes "done" into the property. Reading it back with readStatusArguments shows, through
    // handshakeArmed, whether the device takes part in the exchange.
    return onDevice(serial, {QStringLiteral("shell"), QStringLiteral("setprop"), STATUS_PROPERTY, STATUS_DONE});
}

QStringList readStatusArguments(const QString& serial)
{
    return onDevice(serial, {QStringLiteral("shell"), QStringLiteral("getprop"), STATUS_PROPERTY});
}

QString commandText(const QString& program, const QStringList& arguments)
{
    QStringList parts;
    for (const QString& part : QStringList{program} + arguments) {
        // Example: program "adb" with the arguments "-s", "my dev" and "" gives: adb -s "my dev"
        // "". Inner quotes are kept as they are, since the text is only shown.
        const bool quote = part.isEmpty() || part.contains(QLatin1Char(' ')) || part.contains(QLatin1Char('"'));
        parts << (quote ? QLatin1Char('"') + part + QLatin1Char('"') : part);
    }
    return parts.join(QLatin1Char(' '));
}

QString statusValue(const QString& output)
{
    // Values such as " Completed\n" become "completed", so trailing newlines and letter case never
    // affect a comparison.
    return output.trimmed().toLower();
}

bool handshakeArmed(const QString& readBackOutput)
{
    return statusValue(readBackOutput) == STATUS_DONE;
}

bool statusStillRunning(const QString& status)
{
    return status == STATUS_RUNNING;
}

BackupOutcome backupOutcome(const BackupEnd& end)
{
    // Any failure at the process level, or an empty or missing archive, decides the outcome
    // whatever the device said.
    if (!end.started || end.crashed || end.cancelled || end.exitCode != 0 || end.archiveSize <= 0)
        return BackupOutcome::Failed;
    if (end.finalStatus == STATUS_COMPLETED)
        return BackupOutcome::Succeeded;
    // Example: adb exited with code 0 and wrote a 2048-byte archive. An empty final status gives
    // Unconfirmed, while "running" gives Failed.
    return end.finalStatus.isEmpty() ? BackupOutcome::Unconfirmed : BackupOutcome::Failed;
}

} // namespace BackupCommands
