#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// What the device backup and restore dialogs hand to adb, and how they read
// what comes back. Argument lists only: a serial or a path is always one
// argument, whatever characters it holds.
namespace BackupCommands {

// The Android property both sides use to tell each other where a backup or
// restore stands.
inline const QString STATUS_PROPERTY = QStringLiteral("sys.backup_status");
inline const QString STATUS_DONE = QStringLiteral("done");
inline const QString STATUS_RUNNING = QStringLiteral("running");
inline const QString STATUS_COMPLETED = QStringLiteral("completed");

// A serial made fit for a file name: every character but letters, digits,
// ".", "_" and "-" becomes "_" (so "/" cannot reach another folder).
QString fileNamePart(const QString& serial);

// <documents>/backup_<serial>_<dd.MM.yyyy>.ab and <documents>/factory_<serial>_<dd.MM.yyyy>.
QString defaultBackupFile(const QString& documents, const QString& serial, const QDate& date);
QString defaultFactoryFolder(const QString& documents, const QString& serial, const QDate& date);

// adb -s SERIAL backup -f FILE -all -apk|-noapk -shared|-noshared
QStringList backupArguments(const QString& serial, const QString& file, bool apk, bool shared);
// adb -s SERIAL pull /factory FOLDER
QStringList factoryPullArguments(const QString& serial, const QString& folder);
// adb -s SERIAL restore FILE
QStringList restoreArguments(const QString& serial, const QString& file);
// adb -s SERIAL root, then wait-for-device: makes /factory reachable.
QList<QStringList> rootSteps(const QString& serial);
// adb -s SERIAL shell mount -o remount,rw /factory (and remount,ro), push FOLDER /factory.
QStringList factoryWritableArguments(const QString& serial);
QStringList factoryPushArguments(const QString& serial, const QString& folder);
QStringList factoryReadOnlyArguments(const QString& serial);
// root, wait-for-device, /factory writable, push FOLDER /factory, /factory read-only.
QList<QStringList> factoryRestoreSteps(const QString& serial, const QString& folder);
QStringList setStatusDoneArguments(const QString& serial);
QStringList readStatusArguments(const QString& serial);

// The command as a log line shows it: arguments with blanks or quotes are
// put between double quotes.
QString commandText(const QString& program, const QStringList& arguments);

// A property read as the dialogs compare it: trimmed and in lower case.
QString statusValue(const QString& output);
// The device takes part in the status exchange when it gave back "done".
bool handshakeArmed(const QString& readBackOutput);
// Whether the wait for the device's side goes on after this value.
bool statusStillRunning(const QString& status);

// How the adb "backup" process ended.
struct BackupEnd
{
    bool started = false;
    bool crashed = false;   // killed by a signal or by us
    bool cancelled = false; // the user cancelled
    int exitCode = -1;
    qint64 archiveSize = 0;
    QString finalStatus; // property value after the wait ("completed" without the exchange)
};
enum class BackupOutcome {
    Succeeded,   // adb and the device both say the backup is good
    Unconfirmed, // adb wrote a good-looking archive, the device's last word is unknown
    Failed,
};
// A backup counts only when adb ended by itself with exit code 0, nobody
// cancelled it, the archive holds something and the device said "completed".
// When everything but the device's answer holds and no answer could be read
// (an empty final status), the archive may well be good: it is unconfirmed.
BackupOutcome backupOutcome(const BackupEnd& end);

} // namespace BackupCommands
