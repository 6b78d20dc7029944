#include "DevsimState.h"

#include "DevsimError.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kLockTimeoutMs = 10000;

struct LockStats
{
    qint64 locks = 0;
    qint64 waitMaxUs = 0;
    qint64 waitTotalUs = 0;
    qint64 holdMaxUs = 0;
};
LockStats lockStats;

void noteWait(qint64 waitUs)
{
    ++lockStats.locks;
    lockStats.waitMaxUs = qMax(lockStats.waitMaxUs, waitUs);
    lockStats.waitTotalUs += waitUs;
}

void noteHold(qint64 holdUs)
{
    lockStats.holdMaxUs = qMax(lockStats.holdMaxUs, holdUs);
}

QByteArray readAll(const QString& file, bool* exists)
{
    QFile f(file);
    *exists = f.open(QIODevice::ReadOnly);
    return *exists ? f.readAll() : QByteArray();
}
}

DevsimState::DevsimState(const QString& root)
    : rootPath(QDir(root).absolutePath())
{
}

QString DevsimState::rootFromEnvironment()
{
    const QString root = qEnvironmentVariable("DEVSIM_STATE");
    if (root.isEmpty())
        throw DevsimError{DevsimExit::NoState, QStringLiteral("DEVSIM_STATE not set")};
    return root;
}

QString DevsimState::path(const QString& relative) const
{
    return rootPath + QLatin1Char('/') + relative;
}

void DevsimState::withLock(const std::function<void()>& fn) const
{
    QLockFile lock(path(QStringLiteral("lock")));
    // A holder is only stale when its process is gone; sleeping never holds the lock.
    lock.setStaleLockTime(0);
    // The limit can be lowered for tests of the timeout itself.
    const int timeoutMs = qEnvironmentVariableIsSet("DEVSIM_LOCK_TIMEOUT_MS") ? qEnvironmentVariableIntValue("DEVSIM_LOCK_TIMEOUT_MS")
                                                                           : kLockTimeoutMs;
    QElapsedTimer timer;
    timer.start();
    // Short polls instead of QLockFile's own growing back-off: many fakes
    // start at once and each holds the lock only briefly.
    while (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::PermissionError)
            throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot create lock file in %1").arg(rootPath)};
        if (timer.elapsed() > timeoutMs)
            throw DevsimError{DevsimExit::LockTimeout, QStringLiteral("state lock timeout in %1").arg(rootPath)};
        QThread::usleep(2000 + QRandomGenerator::global()->bounded(6000));
    }
    noteWait(timer.nsecsElapsed() / 1000);
    QElapsedTimer held;
    held.start();
    fn();
    noteHold(held.nsecsElapsed() / 1000);
}

void DevsimState::writeLockStats(const QString& tool)
{
    const QString file = qEnvironmentVariable("DEVSIM_LOCK_STATS");
    if (file.isEmpty())
        return;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // One short write: lines of concurrent fakes do not mix.
    out.write(QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                  .arg(qint64(::getpid()))
                  .arg(tool)
                  .arg(lockStats.locks)
                  .arg(lockStats.waitMaxUs)
                  .arg(lockStats.waitTotalUs)
                  .arg(lockStats.holdMaxUs)
                  .toUtf8());
}

QJsonObject DevsimState::readJsonObject(const QString& file, bool mustExist)
{
    bool exists = false;
    const QByteArray data = readAll(file, &exists);
    if (!exists) {
        if (mustExist)
            throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state file %1: missing").arg(file)};
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw DevsimError{DevsimExit::BadState,
                          QStringLiteral("bad state file %1: %2")
                              .arg(file, error.error != QJsonParseError::NoError ? error.errorString()
                                                                                : QStringLiteral("not an object"))};
    return doc.object();
}

void DevsimState::writeJson(const QString& file, const QJsonDocument& doc)
{
    if (!writeAtomic(file, doc.toJson(QJsonDocument::Indented)))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write %1").arg(file)};
}

bool DevsimState::writeAtomic(const QString& file, const QByteArray& content)
{
    const QString tmp = QStringLiteral("%1.tmp.%2").arg(file).arg(::getpid());
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) {
        out.remove();
        return false;
    }
    out.close();
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

QJsonObject DevsimState::config() const
{
    return readJsonObject(path(QStringLiteral("config.json")), false);
}

void DevsimState::saveConfig(const QJsonObject& config) const
{
    writeJson(path(QStringLiteral("config.json")), QJsonDocument(config));
}

QStringList DevsimState::deviceIds() const
{
    QStringList ids;
    const QStringList files = QDir(path(QStringLiteral("devices")))
                                  .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        ids.append(f.chopped(5));
    return ids;
}

QJsonObject DevsimState::loadDevice(const QString& id) const
{
    const QString file = path(QStringLiteral("devices/%1.json").arg(id));
    QJsonObject dev = readJsonObject(file, true);
    if (dev.value(QStringLiteral("id")).toString() != id || dev.value(QStringLiteral("serial")).toString().isNull())
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state file %1: id or serial missing").arg(file)};
    return dev;
}

void DevsimState::saveDevice(const QJsonObject& device) const
{
    const QString id = device.value(QStringLiteral("id")).toString();
    if (!validId(id))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad device id '%1'").arg(id)};
    writeJson(path(QStringLiteral("devices/%1.json").arg(id)), QJsonDocument(device));
}

void DevsimState::removeDevice(const QString& id) const
{
    if (validId(id))
        QFile::remove(path(QStringLiteral("devices/%1.json").arg(id)));
}

QJsonArray DevsimState::waiters() const
{
    return readJsonObject(path(QStringLiteral("waiters.json")), false).value(QStringLiteral("waiters")).toArray();
}

void DevsimState::saveWaiters(const QJsonArray& waiters) const
{
    writeJson(path(QStringLiteral("waiters.json")), QJsonDocument(QJsonObject{{QStringLiteral("waiters"), waiters}}));
}

bool DevsimState::adbServerRunning() const
{
    return readJsonObject(path(QStringLiteral("adbserver.json")), false).value(QStringLiteral("running")).toBool();
}

void DevsimState::setAdbServerRunning(bool running) const
{
    writeJson(path(QStringLiteral("adbserver.json")), QJsonDocument(QJsonObject{{QStringLiteral("running"), running}}));
}

void DevsimState::appendCall(QJsonObject entry) const
{
    QFile seqFile(path(QStringLiteral("seq")));
    qint64 seq = 0;
    if (seqFile.open(QIODevice::ReadOnly))
        seq = seqFile.readAll().trimmed().toLongLong();
    seqFile.close();
    ++seq;
    writeAtomic(path(QStringLiteral("seq")), QByteArray::number(seq));
    entry.insert(QStringLiteral("seq"), seq);
    QFile log(path(QStringLiteral("calls.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write calls.log")};
    log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void DevsimState::markRunning(qint64 pid, const QString& tool, const QStringList& argv) const
{
    QDir().mkpath(path(QStringLiteral("running")));
    writeJson(path(QStringLiteral("running/%1").arg(pid)),
              QJsonDocument(QJsonObject{{QStringLiteral("tool"), tool},
                                        {QStringLiteral("argv"), QJsonArray::fromStringList(argv)}}));
}

void DevsimState::clearRunning(qint64 pid) const
{
    QFile::remove(path(QStringLiteral("running/%1").arg(pid)));
}

QList<QJsonObject> DevsimState::readCalls() const
{
    QList<QJsonObject> calls;
    QFile log(path(QStringLiteral("calls.log")));
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            calls.append(doc.object());
    }
    return calls;
}

QList<qint64> DevsimState::runningPids() const
{
    QList<qint64> pids;
    const QStringList names = QDir(path(QStringLiteral("running"))).entryList(QDir::Files);
    for (const QString& n : names) {
        bool ok = false;
        const qint64 pid = n.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    return pids;
}

void DevsimState::initialise(const QJsonObject& config, bool adbServer) const
{
    QDir dir(rootPath);
    for (const char* sub : {"devices", "running", "files"})
        if (!dir.mkpath(QString::fromLatin1(sub)))
            throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot create %1/%2").arg(rootPath, QLatin1String(sub))};
    saveConfig(config);
    setAdbServerRunning(adbServer);
    saveWaiters({});
}

bool DevsimState::looksInitialised() const
{
    return QFile::exists(path(QStringLiteral("config.json"))) && QFileInfo(path(QStringLiteral("devices"))).isDir();
}

bool DevsimState::validId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    return re.match(id).hasMatch();
}
