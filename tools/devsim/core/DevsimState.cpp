/*
 * Implements the state folder's file layer and its locks. JSON state files are read without locks
 * and replaced by writing a temporary file and then renaming it over the target. StateLock
 * serialises writers with flock() on one file per lock name under locks/, polling until a
 * time-out. Each thread counts its lock waits and holds in lockStats, which writeLockStats appends
 * as one line when DEVSIM_LOCK_STATS names a file. The call journal and the running/ markers use
 * no locks: calls.log takes whole lines in single append writes, and markers are one file per pid.
 */
#include "DevsimState.h"

#include "DevsimError.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Far beyond any hold (a few file writes): a fake waits rather than fail in
// the middle of a flash on a loaded machine.
constexpr int kLockTimeoutMs = 120000;

// Per-thread counters for writeLockStats: the constructor adds wait times, the destructor records
// the longest exclusive hold, and tryTake only bumps the count.
struct LockStats
{
    qint64 locks = 0;
    qint64 waitMaxUs = 0;
    qint64 waitTotalUs = 0;
    qint64 holdMaxUs = 0;
    QString waitMaxName;
    QString holdMaxName;
};
// Per thread: the download library runs several downloads in one process.
thread_local LockStats lockStats;

// Monotonic time in nanoseconds, so lock waits and holds are unaffected by wall-clock changes.
qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The environment variable replaces the 120 s default whenever it is set, even to a value that
// does not parse, which Qt reads as 0.
int lockTimeoutMs()
{
    return qEnvironmentVariableIsSet("DEVSIM_LOCK_TIMEOUT_MS") ? qEnvironmentVariableIntValue("DEVSIM_LOCK_TIMEOUT_MS")
                                                              : kLockTimeoutMs;
}
}

// The root is made absolute once, so paths stay valid if the process later changes directory.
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

QByteArray DevsimState::readRaw(const QString& relative) const
{
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray data = f.readAll();
    // An existing but empty file reads as an empty non-null array, which keeps it apart from a
    // missing file, which returns null.
    if (data.isNull())
        data = QByteArray("");
    return data;
}

QJsonObject DevsimState::parseObject(const QByteArray& raw, const QString& file)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    // A valid document that is an array or a scalar is rejected too, with the message "not an
    // object".
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw DevsimError{DevsimExit::BadState,
                          QStringLiteral("bad state file %1: %2")
                              .arg(file, error.error != QJsonParseError::NoError ? error.errorString()
                                                                                : QStringLiteral("not an object"))};
    return doc.object();
}

// ---- locks ----

bool StateLock::open(const DevsimState& state, const QString& name)
{
    const QByteArray file = QFile::encodeName(state.path(QStringLiteral("locks/") + name));
    fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The locks folder is created only when the first open fails with ENOENT, and the open is then
    // tried once more.
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(state.path(QStringLiteral("locks")));
        fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd >= 0;
}

StateLock::StateLock(const DevsimState& state, const QString& name, bool shared)
{
    if (!open(state, name))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot create lock file in %1").arg(state.root())};
    const qint64 startNs = monotonicNs();
    const qint64 limitNs = qint64(lockTimeoutMs()) * 1000000;
    // Short polls: holds last a few file writes, and a poll never queues
    // behind a waiter that the scheduler left asleep.
    while (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        // Only a busy lock or an interrupted call keeps the loop going; any other flock error
        // closes the descriptor and throws BadState.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot lock %1 in %2").arg(name, state.root())};
        }
        // The time-out counts from before the first attempt, so with a 120000 ms limit a lock
        // still busy 120 s after the constructor began throws LockTimeout.
        if (monotonicNs() - startNs > limitNs) {
            ::close(fd);
            throw DevsimError{DevsimExit::LockTimeout, QStringLiteral("state lock timeout (%1) in %2").arg(name, state.root())};
        }
        // Sleeps 500 to 1999 microseconds, randomised so that competing waiters do not retry in
        // step.
        QThread::usleep(500 + QRandomGenerator::global()->bounded(1500));
    }
    takenAtNs = monotonicNs();
    sharedHold = shared;
    // Wait in microseconds, from the first attempt until the lock was taken; it feeds both the
    // maximum and the total.
    const qint64 waitUs = (takenAtNs - startNs) / 1000;
    ++lockStats.locks;
    if (waitUs > lockStats.waitMaxUs) {
        lockStats.waitMaxUs = waitUs;
        lockStats.waitMaxName = name;
    }
    lockStats.waitTotalUs += waitUs;
    lockName = name;
}

std::unique_ptr<StateLock> StateLock::tryTake(const DevsimState& state, const QString& name)
{
    std::unique_ptr<StateLock> lock(new StateLock);
    // Never waits: if the file cannot be opened or the exclusive lock is busy, null is returned at
    // once.
    if (!lock->open(state, name) || ::flock(lock->fd, LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    lock->takenAtNs = monotonicNs();
    lock->lockName = name;
    ++lockStats.locks;
    return lock;
}

StateLock::~StateLock()
{
    // A StateLock whose file never opened holds nothing to release.
    if (fd < 0)
        return;
    // A shared hold keeps no other caller of the shared lock waiting.
    const qint64 holdUs = sharedHold ? 0 : (monotonicNs() - takenAtNs) / 1000;
    if (holdUs > lockStats.holdMaxUs) {
        lockStats.holdMaxUs = holdUs;
        lockStats.holdMaxName = lockName;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void DevsimState::writeLockStats(const QString& tool)
{
    // Without DEVSIM_LOCK_STATS nothing is written, and a file that cannot be opened is skipped
    // silently.
    const QString file = qEnvironmentVariable("DEVSIM_LOCK_STATS");
    if (file.isEmpty())
        return;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // One short write: lines of concurrent fakes do not mix.
    out.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                  .arg(qint64(::getpid()))
                  .arg(tool)
                  .arg(lockStats.locks)
                  .arg(lockStats.waitMaxUs)
                  .arg(lockStats.waitTotalUs)
                  .arg(lockStats.holdMaxUs)
                  .arg(lockStats.waitMaxName.isEmpty() ? QStringLiteral("-") : lockStats.waitMaxName.section(QLatin1Char('.'), 0, 0))
                  .arg(lockStats.holdMaxName.isEmpty() ? QStringLiteral("-") : lockStats.holdMaxName.section(QLatin1Char('.'), 0, 0))
                  .toUtf8());
}

// ---- files ----

QJsonObject DevsimState::readJsonObject(const QString& file, bool mustExist)
{
    QFile f(file);
    // A file that cannot be opened is an error only when mustExist is set; otherwise it reads as
    // an empty object, so optional state files default to empty.
    if (!f.open(QIODevice::ReadOnly)) {
        if (mustExist)
            throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state file %1: missing").arg(file)};
        return {};
    }
    return parseObject(f.readAll(), file);
}

void DevsimState::writeJson(const QString& file, const QJsonDocument& doc)
{
    if (!writeAtomic(file, doc.toJson(QJsonDocument::Indented)))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write %1").arg(file)};
}

bool DevsimState::writeAtomic(const QString& file, const QByteArray& content)
{
    // Unique per process and writer thread (the download library runs
    // several downloads in one process).
    static std::atomic<quint64> counter{0};
    // Example: the third write in process 4711, aimed at config.json, uses config.json.tmp.4711.3;
    // the atomic counter keeps the threads of one process apart.
    const QString tmp = QStringLiteral("%1.tmp.%2.%3").arg(file).arg(::getpid()).arg(++counter);
    QFile out(tmp);
    // A failed open or a short write removes the temporary file and leaves the target untouched.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) {
        out.remove();
        return false;
    }
    out.close();
    // On a failed rename the temporary file is removed, so no .tmp leftovers pile up beside the
    // target.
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
    // Only *.json files count, so temporary files such as a.json.tmp.12.1 are skipped; names come
    // sorted, and chopped(5) strips ".json".
    const QStringList files = QDir(path(QStringLiteral("devices")))
                                  .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        ids.append(f.chopped(5));
    return ids;
}

void DevsimState::saveDevice(const QJsonObject& device) const
{
    const QString id = device.value(QStringLiteral("id")).toString();
    // A device without a valid id is refused with BadState; validId also keeps the id from forming
    // a path outside devices/.
    if (!validId(id))
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad device id '%1'").arg(id)};
    writeJson(path(deviceFile(id)), QJsonDocument(device));
}

void DevsimState::removeDevice(const QString& id) const
{
    if (validId(id))
        QFile::remove(path(deviceFile(id)));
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

bool DevsimState::startAdbServer() const
{
    // A lock-free check first spares the lock when the server already runs; the flag is read again
    // under the lock so that two starters cannot both return true.
    if (adbServerRunning())
        return false;
    StateLock lock(*this, QStringLiteral("adbserver"));
    if (adbServerRunning())
        return false;
    writeJson(path(QStringLiteral("adbserver.json")), QJsonDocument(QJsonObject{{QStringLiteral("running"), true}}));
    return true;
}

bool DevsimState::stopAdbServer() const
{
    // Always writes false, whether or not the server was running, and reports the earlier value.
    StateLock lock(*this, QStringLiteral("adbserver"));
    const bool was = adbServerRunning();
    writeJson(path(QStringLiteral("adbserver.json")), QJsonDocument(QJsonObject{{QStringLiteral("running"), false}}));
    return was;
}

void DevsimState::appendCalls(const QList<QJsonObject>& entries) const
{
    QByteArray lines;
    for (const QJsonObject& entry : entries)
        lines += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    // No entries means no write, and calls.log is not even created.
    if (lines.isEmpty())
        return;
    // One write() in append mode: the kernel keeps the lines of concurrent
    // fakes whole and in some order, without a lock. Readers number them.
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("calls.log"))).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write calls.log")};
    ssize_t written = -1;
    do {
        written = ::write(fd, lines.constData(), size_t(lines.size()));
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    // A short write throws just like an error.
    if (written != lines.size())
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write calls.log")};
}

void DevsimState::markRunning(qint64 pid, const QString& tool, const QStringList& argv) const
{
    // The running folder is made on demand; the marker holds the tool name and argv as JSON.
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
        // Lines that do not parse to a non-empty object are skipped, and seq counts only the kept
        // entries, so it starts at 1 and has no gaps.
        QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue;
        entry.insert(QStringLiteral("seq"), calls.size() + 1);
        calls.append(entry);
    }
    return calls;
}

QList<qint64> DevsimState::runningPids() const
{
    QList<qint64> pids;
    const QStringList names = QDir(path(QStringLiteral("running"))).entryList(QDir::Files);
    for (const QString& n : names) {
        bool ok = false;
        // Only names that parse to a positive number count, so temporary files that writeAtomic
        // leaves in running/ are ignored.
        const qint64 pid = n.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    return pids;
}

void DevsimState::initialise(const QJsonObject& config, bool adbServer) const
{
    QDir dir(rootPath);
    // Each of the four subfolders must be creatable, else BadState names the one that failed;
    // folders that already exist are fine.
    for (const char* sub : {"devices", "running", "files", "locks"})
        if (!dir.mkpath(QString::fromLatin1(sub)))
            throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot create %1/%2").arg(rootPath, QLatin1String(sub))};
    saveConfig(config);
    writeJson(path(QStringLiteral("adbserver.json")), QJsonDocument(QJsonObject{{QStringLiteral("running"), adbServer}}));
    saveWaiters({});
}

bool DevsimState::looksInitialised() const
{
    // Needs both config.json and the devices folder; create is the only ctl command that runs
    // without them.
    return QFile::exists(path(QStringLiteral("config.json"))) && QFileInfo(path(QStringLiteral("devices"))).isDir();
}

bool DevsimState::validId(const QString& id)
{
    // 1 to 64 characters from letters, digits, dot, underscore and hyphen, the first a letter or
    // digit: "pixel-7.a" passes, while ".hidden" and "a/b" do not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    return re.match(id).hasMatch();
}
