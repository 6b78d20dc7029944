#pragma once

#include "DevsimState.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <functional>

class ToolOutput;

// Where a reboot lands.
struct BootTarget
{
    QString mode;
    bool dnx = false;
    QString adbState;   // empty: keep a sticky state (unauthorized...), else reset to "device"
    QString bootmode;   // ro.bootmode to set on landing, empty: unchanged

    QJsonObject toJson() const;
    static BootTarget fromJson(const QJsonObject& o);
};

// A snapshot of the simulated world. Construction reads every state file
// without a lock (each file is replaced whole, so each read is consistent)
// and settles due reboots in memory; commit() locks only the files that
// changed, checks that no other process changed them since the snapshot,
// and writes them (then re-renders the USB tree when something visible
// changed). Calls on separate devices therefore never wait for each other.
class World
{
public:
    explicit World(const DevsimState& state);

    // Runs fn on a fresh snapshot and commits it. When another process
    // changed one of the files fn changed, nothing is written and fn runs
    // again on a new snapshot: fn must rebuild its results on every run
    // (the output given as out is put back as it was before each rerun).
    static void transact(const DevsimState& state, const std::function<void(World&)>& fn, ToolOutput* out = nullptr);

    const DevsimState& state;
    const qint64 now;
    QJsonObject config;

    QStringList ids() const { return devices.keys(); }
    QList<QJsonObject> allDevices() const { return devices.values(); }
    QJsonObject* device(const QString& id);
    // Devices ordered by USB location (USB first, then the others by id).
    QList<QJsonObject*> byLocation();
    void addDevice(const QJsonObject& device);
    void removeDevice(const QString& id);

    void settle();
    void addHistory(QJsonObject& dev, const QString& from, const QString& to, const QString& why);
    void setModeNow(QJsonObject& dev, const BootTarget& target, const QString& why);
    // Starts a reboot: transit now (or after leaveMs, while the device is
    // still on the bus), the target rebootMs later. A plain reboot into
    // Android can be caught by a waiting firmware download. The fault (if
    // any) may redirect the target. Returns false when the device ignores it.
    bool reboot(QJsonObject& dev, BootTarget target, const QString& why, bool plain, const QJsonObject& fault = {},
                qint64 leaveMs = 0);

    // Firmware waiters (flash tool processes, library downloads).
    QString addWaiter(const QString& serial, const QString& tool);
    void removeWaiter(const QString& token);
    // Claims a matching SoC device for the waiter if one is free; returns its id.
    QString claimFor(const QString& token);

    qint64 configMs(const QString& key, qint64 def) const;
    // config.timeScale (1 unless set): scales the waits that devsim copies
    // from the real tools (ping's interval, adb connect's handshake time-out,
    // fastboot's wait for a rebooting device to leave, adb root's pause).
    double timeScale() const;
    qint64 scaled(qint64 realMs) const;

    // A calls.log entry, written with the commit (after the state files).
    void journal(const QJsonObject& entry);
    // Run after the commit succeeded, or when it was given up for a rerun.
    void onCommit(const std::function<void()>& hook);
    void onAbort(const std::function<void()>& hook);

    // Writes what changed; false (nothing written, abort hooks run) when
    // another process changed one of those files since the snapshot.
    bool commit();

    static bool processAlive(qint64 pid);
    // true when pid runs the same program as this process (a fake), so that a
    // reused PID never gets a signal meant for a leftover fake.
    static bool isFake(qint64 pid, const QString& devsimProgram);

private:
    void land(QJsonObject& dev, const QJsonObject& entry);
    QString waiterFor(const QJsonObject& dev) const;
    bool tokenAlive(const QString& token) const;
    void dropDeadWaiters();

    void load();
    void abort();
    bool writeChanged(const QStringList& changed, bool wait);
    bool unchangedOnDisk(const QString& name) const;
    void write(const QString& name);
    bool visibleChange(const QStringList& written) const;

    QMap<QString, QJsonObject> devices;
    QMap<QString, QJsonObject> original;   // as read
    QMap<QString, QJsonObject> settled;    // after settling, before the caller's changes
    QMap<QString, QByteArray> raw;         // file content as read, by object name; null: absent
    QSet<QString> removed;
    QJsonObject originalConfig;
    QJsonArray waiters;
    QJsonArray originalWaiters;
    QJsonArray settledWaiters;
    QList<QJsonObject> pendingJournal;
    QList<std::function<void()>> commitHooks;
    QList<std::function<void()>> abortHooks;
    bool committed = false;
};
