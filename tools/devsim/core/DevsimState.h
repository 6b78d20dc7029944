#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// The state folder of one simulated world: files, locks and the journal.
//
// Every state file is replaced by writing a temporary file and renaming it,
// so it can be read at any time without a lock. Writers lock only the files
// they change (one lock per device, and one each for config.json,
// waiters.json, adbserver.json and the USB tree; the journal is appended
// without a lock): calls on
// separate devices never wait for each other. World::transact() builds the
// read-modify-write on top of this.
class DevsimState
{
public:
    explicit DevsimState(const QString& root);

    // DEVSIM_STATE, or a DevsimError (125) when it is not set.
    static QString rootFromEnvironment();

    QString root() const { return rootPath; }
    QString path(const QString& relative) const;

    // Raw content of a state file; a null array when it does not exist.
    QByteArray readRaw(const QString& relative) const;
    static QJsonObject parseObject(const QByteArray& raw, const QString& file);

    // Lock-free readers of one consistent file each.
    QJsonObject config() const;
    QStringList deviceIds() const;
    QJsonArray waiters() const;
    bool adbServerRunning() const;

    // Writers; the caller holds the file's lock (see StateLock).
    void saveConfig(const QJsonObject& config) const;
    void saveDevice(const QJsonObject& device) const;
    void removeDevice(const QString& id) const;
    void saveWaiters(const QJsonArray& waiters) const;
    static QString deviceFile(const QString& id) { return QStringLiteral("devices/%1.json").arg(id); }

    // The adb server's flag, changed under its own lock. start: true when it
    // was not running (the caller prints the daemon lines). stop: true when
    // it was running.
    bool startAdbServer() const;
    bool stopAdbServer() const;

    // Appends entries to calls.log (one write, no lock); readCalls() numbers
    // them in file order (seq).
    void appendCalls(const QList<QJsonObject>& entries) const;
    void markRunning(qint64 pid, const QString& tool, const QStringList& argv) const;
    void clearRunning(qint64 pid) const;

    // Lock-free readers (for the test fixture and ctl).
    QList<QJsonObject> readCalls() const;
    QList<qint64> runningPids() const;

    // Creates the folder layout (config, devices/, running/, files/, locks/).
    void initialise(const QJsonObject& config, bool adbServer) const;
    bool looksInitialised() const;

    // With DEVSIM_LOCK_STATS=<file> set, a fake appends one line to that file
    // as it ends: "pid tool locks waitMaxUs waitTotalUs holdMaxUs waitName
    // holdName" (the longest and the summed wait for a state lock, the
    // longest hold, and the kinds of lock for both). Used by
    // bench/devsim_lock.sh.
    static void writeLockStats(const QString& tool);

    static bool validId(const QString& id);
    static QJsonObject readJsonObject(const QString& file, bool mustExist);
    static void writeJson(const QString& file, const QJsonDocument& doc);
    // Write to a temporary file, then rename over the target: readers see the
    // old or the new content, never a part. No fsync: a simulated world need
    // not survive a power cut, and fsync per call would slow every fake.
    static bool writeAtomic(const QString& file, const QByteArray& content);

private:
    QString rootPath;
};

// An exclusive (or shared) lock on one named part of the state, held for the
// object's lifetime: flock() on <state>/locks/<name>. The kernel drops the
// lock of a process that dies, so a killed fake never blocks the others.
// Locks are held for a few file writes only, never while a fake sleeps.
class StateLock
{
public:
    // Waits for the lock; after the lock time-out (120 s, or
    // DEVSIM_LOCK_TIMEOUT_MS) throws DevsimError 125.
    StateLock(const DevsimState& state, const QString& name, bool shared = false);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // The lock if it is free now, else null.
    static std::unique_ptr<StateLock> tryTake(const DevsimState& state, const QString& name);

    static QString deviceLock(const QString& id) { return QStringLiteral("device.") + id; }

private:
    StateLock() = default;
    bool open(const DevsimState& state, const QString& name);
    int fd = -1;
    qint64 takenAtNs = 0;
    bool sharedHold = false;
    QString lockName;
};
