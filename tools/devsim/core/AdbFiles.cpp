/*
 * Simulates the file commands of adb (push, pull, install, backup and restore) against one device
 * held as a JSON object in the World. A pushed file is copied into the simulator state at
 * files/<device id>/<path>, and the device's "files" map gets the entry "/<path>" →
 * "@files/<device id>/<path>". Pull reads through AdbShell::readDeviceFile, which finds those
 * entries, and writes to the host. Each command that succeeds appends an entry to the device's
 * "transfers" array, stamped with the World's current time. Output lines copy adb's wording, and
 * errors set exitCode 1 on the ToolOutput.
 */
#include "AdbFiles.h"

#include "AdbShell.h"
#include "Console.h"
#include "SimDevice.h"
#include "World.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {
// backup and restore print these first, before any check; AdbPersona's noDevice prints the same
// text when no device is found.
const QByteArray kBackupWarning = "WARNING: adb backup is deprecated and may be removed in a future release\n";
const QByteArray kRestoreWarning = "WARNING: adb restore is deprecated and may be removed in a future release\n";

// Relative path without empty, "." or ".." parts; empty when nothing is left.
QString safeRelative(const QString& path)
{
    // Leading, doubled and trailing slashes give empty parts and are skipped, so "/sdcard//a.txt"
    // becomes "sdcard/a.txt". Any "." or ".." part rejects the whole path, so "/sdcard/../etc"
    // gives an empty string, which callers treat as unusable.
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

QString transferLine(const QString& what, int files, const QString& verb, qint64 bytes)
{
    // Example: ("a.txt", 1, "pushed", 12) gives "a.txt: 1 file pushed, 0 skipped. 0.0 MB/s (12
    // bytes in 0.001s)", and a count of 3 gives "files". The rate and the time are fixed text. The
    // two-argument arg fills %3 and %4 in one call.
    return QStringLiteral("%1: %2 file%3 %4, 0 skipped. 0.0 MB/s (%5 bytes in 0.001s)\n")
        .arg(what)
        .arg(files)
        .arg(files == 1 ? QString() : QStringLiteral("s"), verb)
        .arg(bytes);
}

void record(QJsonObject& dev, qint64 now, const QString& op, const QString& local, const QString& remote, qint64 bytes)
{
    // A QJsonObject hands out values by copy, so the array is read, appended to and written back.
    // A device without "transfers" starts with an empty array.
    QJsonArray transfers = dev.value(QLatin1String("transfers")).toArray();
    transfers.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("local"), local},
                                 {QStringLiteral("remote"), remote}, {QStringLiteral("bytes"), bytes},
                                 {QStringLiteral("t"), now}});
    dev.insert(QStringLiteral("transfers"), transfers);
}

// Stores one pushed file as device content; returns its size.
qint64 storeFile(World& w, QJsonObject& dev, const QString& local, const QString& remote)
{
    // Returns -1 for a remote path that safeRelative rejects, for a local file that can't be
    // opened, or when the copy fails. Example: remote "/sdcard/a.txt" on device "d1" is stored at
    // files/d1/sdcard/a.txt under the key "/sdcard/a.txt".
    const QString rel = safeRelative(remote);
    QFile in(local);
    if (rel.isEmpty() || !in.open(QIODevice::ReadOnly))
        return -1;
    const QString target = QStringLiteral("files/%1/%2").arg(SimDevice::id(dev), rel);
    QDir().mkpath(QFileInfo(w.state.path(target)).absolutePath());
    // QFile::copy does not overwrite an existing file, so the earlier copy is removed first; a
    // second push of the same path then replaces its content.
    QFile::remove(w.state.path(target));
    if (!in.copy(w.state.path(target)))
        return -1;
    QJsonObject files = dev.value(QLatin1String("files")).toObject();
    files.insert(QLatin1Char('/') + rel, QLatin1Char('@') + target);
    dev.insert(QStringLiteral("files"), files);
    return in.size();
}

bool remoteIsDir(const QJsonObject& dev, const QString& remote)
{
    // Any path ending in '/', any of these fixed folders, and any path that prefixes a stored file
    // count as folders. For example, "/sdcard/dir" counts as a folder once "/sdcard/dir/a" has
    // been pushed.
    static const QStringList known{QStringLiteral("/sdcard"), QStringLiteral("/data/local/tmp"), QStringLiteral("/factory"),
                                   QStringLiteral("/data"), QStringLiteral("/tmp")};
    if (remote.endsWith(QLatin1Char('/')) || known.contains(remote))
        return true;
    const QJsonObject files = dev.value(QLatin1String("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.key().startsWith(remote + QLatin1Char('/')))
            return true;
    return false;
}

bool pushOne(World& w, QJsonObject& dev, const QString& local, QString remote, bool many, ToolOutput& out, qint64* total)
{
    const QFileInfo info(local);
    if (!info.exists()) {
        out.err(QStringLiteral("adb: error: cannot stat '%1': No such file or directory\n").arg(local).toUtf8());
        return false;
    }
    // The trailing slash is dropped so that joining with "/name" doesn't double it; "/" alone is
    // kept, and the "//" that it then produces is collapsed by safeRelative.
    if (remote.endsWith(QLatin1Char('/')) && remote.size() > 1)
        remote.chop(1);
    // A folder push walks every file, hidden ones included, to remote/<relative path>. A file that
    // fails is skipped and not counted, so the folder push still succeeds with a count of 0.
    if (info.isDir()) {
        int count = 0;
        qint64 bytes = 0;
        QDirIterator it(local, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const qint64 n = storeFile(w, dev, file, remote + QLatin1Char('/') + QDir(local).relativeFilePath(file));
            if (n >= 0) {
                ++count;
                bytes += n;
            }
        }
        out.out(transferLine(local + QLatin1Char('/'), count, QStringLiteral("pushed"), bytes).toUtf8());
        *total += bytes;
        return true;
    }
    // With several sources, or a target that is a folder, the file keeps its own name: "a.txt" to
    // "/sdcard" is stored as "/sdcard/a.txt", while "a.txt" to "/sdcard/b.txt" is stored as
    // "/sdcard/b.txt".
    const QString target = (many || remoteIsDir(dev, remote)) ? remote + QLatin1Char('/') + info.fileName() : remote;
    const qint64 n = storeFile(w, dev, local, target);
    if (n < 0) {
        // Every storeFile failure (a bad path, an unreadable file or a failed copy) is reported
        // with this single message.
        out.err(QStringLiteral("adb: error: failed to copy '%1' to '%2': remote Read-only file system\n")
                    .arg(local, remote)
                    .toUtf8());
        return false;
    }
    out.out(transferLine(local, 1, QStringLiteral("pushed"), n).toUtf8());
    *total += n;
    return true;
}

bool writeLocal(const QString& file, const QByteArray& content)
{
    // Creates the missing parent folders first. The result is false when the open fails or fewer
    // bytes are written; empty content gives an empty file and true.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
}

void AdbFiles::push(World& w, QJsonObject& dev, const QStringList& allArgs, ToolOutput& out)
{
    // Arguments that start with "--" are dropped before counting. The last remaining argument is
    // the remote path and all earlier ones are local sources; more than one source makes every
    // source go inside the remote path.
    QStringList args;
    for (const QString& a : allArgs)
        if (!a.startsWith(QLatin1String("--")))
            args.append(a);
    if (args.size() < 2) {
        out.err("adb: usage: push requires an argument\n");
        out.exitCode = 1;
        return;
    }
    const QString remote = args.last();
    qint64 total = 0;
    // Stops at the first source that fails. Sources pushed before it stay stored, but no transfer
    // is recorded.
    for (const QString& local : args.mid(0, args.size() - 1)) {
        if (!pushOne(w, dev, local, remote, args.size() > 2, out, &total)) {
            out.exitCode = 1;
            return;
        }
    }
    record(dev, w.now, QStringLiteral("push"), args.mid(0, args.size() - 1).join(QLatin1Char(' ')), remote, total);
}

void AdbFiles::pull(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out)
{
    if (args.isEmpty()) {
        out.err("adb: usage: pull requires an argument\n");
        out.exitCode = 1;
        return;
    }
    // The trailing slash is dropped so that "/sdcard/dir/" gives the name "dir" and the prefix
    // "/sdcard/dir/" below.
    QString remote = args.first();
    if (remote.size() > 1 && remote.endsWith(QLatin1Char('/')))
        remote.chop(1);
    const QString local = args.value(1, QStringLiteral("."));
    const QString name = remote.section(QLatin1Char('/'), -1);
    QByteArray content;
    // The remote path is first tried as a single file. It goes to local, or to local/<name> when
    // local is an existing folder; with the default "." that is ./<name>.
    if (AdbShell::readDeviceFile(w, dev, remote, &content)) {
        const QString file = QFileInfo(local).isDir() ? local + QLatin1Char('/') + name : local;
        if (!writeLocal(file, content)) {
            out.err(QStringLiteral("adb: error: cannot create '%1': No such file or directory\n").arg(file).toUtf8());
            out.exitCode = 1;
            return;
        }
        out.out(transferLine(remote, 1, QStringLiteral("pulled"), content.size()).toUtf8());
        record(dev, w.now, QStringLiteral("pull"), file, remote, content.size());
        return;
    }
    // Otherwise the remote path is treated as a folder: every stored key under remote/ is written
    // below base with its relative path. Example: pulling /sdcard/dir to a missing "out" writes
    // out/a and out/sub/b, while an existing "out" gives out/dir/a. Only entries of the device's
    // "files" map are found this way.
    const QString base = QFileInfo(local).isDir() ? local + QLatin1Char('/') + name : local;
    const QJsonObject files = dev.value(QLatin1String("files")).toObject();
    int count = 0;
    qint64 bytes = 0;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!it.key().startsWith(remote + QLatin1Char('/')))
            continue;
        const QString rel = safeRelative(it.key().mid(remote.size() + 1));
        if (rel.isEmpty() || !AdbShell::readDeviceFile(w, dev, it.key(), &content))
            continue;
        if (writeLocal(base + QLatin1Char('/') + rel, content)) {
            ++count;
            bytes += content.size();
        }
    }
    // Zero files written, whether none matched or every write failed, is reported as a missing
    // remote object.
    if (count == 0) {
        out.err(QStringLiteral("adb: error: failed to stat remote object '%1': No such file or directory\n").arg(remote).toUtf8());
        out.exitCode = 1;
        return;
    }
    out.out(transferLine(remote + QLatin1Char('/'), count, QStringLiteral("pulled"), bytes).toUtf8());
    record(dev, w.now, QStringLiteral("pull"), base, remote, bytes);
}

bool AdbFiles::isApk(const QStringList& args)
{
    // Only the last argument is checked, without regard to case, so "App.APK" passes and any
    // options before it are ignored.
    return !args.isEmpty() && args.last().endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
}

void AdbFiles::install(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out)
{
    // The header is printed before the check, as adb prints it. Only the local file is checked;
    // nothing is stored on the device, and the record names the /data/local/tmp path with the
    // file's name.
    out.out("Performing Push Install\n");
    // With no arguments, value(-1) yields an empty string, which fails the isFile check below.
    const QString apk = args.value(args.size() - 1);
    const QFileInfo info(apk);
    if (!info.isFile()) {
        out.err(QStringLiteral("adb: failed to stat %1: No such file or directory\n").arg(apk).toUtf8());
        out.exitCode = 1;
        return;
    }
    out.out(transferLine(apk, 1, QStringLiteral("pushed"), info.size()).toUtf8());
    out.out("Success\n");
    record(dev, w.now, QStringLiteral("install"), info.absoluteFilePath(), QStringLiteral("/data/local/tmp/") + info.fileName(),
           info.size());
}

void AdbFiles::backup(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out)
{
    // "-f FILE" picks the output; without -f the output is backup.ab in the working folder.
    const int f = args.indexOf(QStringLiteral("-f"));
    const QString file = f >= 0 ? args.value(f + 1) : QStringLiteral("backup.ab");
    out.out(kBackupWarning);
    out.out("Now unlock your device and confirm the backup operation...\n");
    const QJsonObject cfg = dev.value(QLatin1String("backup")).toObject();
    QByteArray data("ANDROID BACKUP\n5\n0\nnone\n");
    // The header is padded with zero bytes to the device's backup.bytes (default 1024). A
    // configured size below the 24-byte header leaves the header whole, so 10 gives 24 bytes.
    data.resize(qMax<qsizetype>(data.size(), cfg.value(QLatin1String("bytes")).toInteger(1024)), '\0');
    if (!writeLocal(file, data)) {
        out.err(QStringLiteral("adb: unable to open file %1\n").arg(file).toUtf8());
        out.exitCode = 1;
        return;
    }
    // The status property changes only after the file is written, to the configured statusAfter or
    // to "completed".
    SimDevice::setProp(dev, QStringLiteral("sys.backup_status"),
                       cfg.value(QLatin1String("statusAfter")).toString(QStringLiteral("completed")));
    record(dev, w.now, QStringLiteral("backup"), QFileInfo(file).absoluteFilePath(), args.join(QLatin1Char(' ')), data.size());
}

void AdbFiles::restore(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out)
{
    // Only the file's existence is checked; its content is never read, and any valid file sets the
    // status to "done".
    const QString file = args.value(0);
    out.out(kRestoreWarning);
    const QFileInfo info(file);
    if (!info.isFile()) {
        out.err(QStringLiteral("adb: unable to open file %1\n").arg(file).toUtf8());
        out.exitCode = 1;
        return;
    }
    out.out("Now unlock your device and confirm the restore operation.\n");
    SimDevice::setProp(dev, QStringLiteral("sys.backup_status"), QStringLiteral("done"));
    record(dev, w.now, QStringLiteral("restore"), info.absoluteFilePath(), QString(), info.size());
}
