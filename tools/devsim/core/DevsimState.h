#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The state folder of one simulated world: files, the lock and the journal.
// Every read-modify-write happens inside withLock().
class DevsimState
{
public:
    explicit DevsimState(const QString& root);

    // DEVSIM_STATE, or a DevsimError (125) when it is not set.
    static QString rootFromEnvironment();

    QString root() const { return rootPath; }
    QString path(const QString& relative) const;

    // Runs fn while holding the state lock; waits up to the lock timeout
    // (10 s), then throws DevsimError 125.
    void withLock(const std::function<void()>& fn) const;

    // The calls below expect the lock to be held.
    QJsonObject config() const;
    void saveConfig(const QJsonObject& config) const;
    QStringList deviceIds() const;
    QJsonObject loadDevice(const QString& id) const;
    void saveDevice(const QJsonObject& device) const;
    void removeDevice(const QString& id) const;
    QJsonArray waiters() const;
    void saveWaiters(const QJsonArray& waiters) const;
    bool adbServerRunning() const;
    void setAdbServerRunning(bool running) const;
    void appendCall(QJsonObject entry) const;
    void markRunning(qint64 pid, const QString& tool, const QStringList& argv) const;
    void clearRunning(qint64 pid) const;

    // With DEVSIM_LOCK_STATS=<file> set, a fake appends one line to that file
    // as it ends: "pid tool locks waitMaxUs waitTotalUs holdMaxUs" (the
    // longest and the summed wait for a state lock, the longest hold). Used
    // by bench/devsim_lock.sh.
    static void writeLockStats(const QString& tool);

    // Lock-free readers (for the test fixture and ctl).
    QList<QJsonObject> readCalls() const;
    QList<qint64> runningPids() const;

    // Creates the folder layout (config, devices/, running/, files/).
    void initialise(const QJsonObject& config, bool adbServer) const;
    bool looksInitialised() const;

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
