#pragma once

#include "DevsimState.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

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

// The loaded state of the simulated world, valid while the state lock is
// held. Construction loads and settles; commit() writes what changed and
// re-renders the USB tree when something visible changed.
class World
{
public:
    explicit World(const DevsimState& state);

    const DevsimState& state;
    const qint64 now;
    QJsonObject config;

    QStringList ids() const { return devices.keys(); }
    QJsonObject* device(const QString& id);
    // Devices ordered by USB location (USB first, then the others by id).
    QList<QJsonObject*> byLocation();
    void addDevice(const QJsonObject& device);
    void removeDevice(const QString& id);

    void settle();
    void addHistory(QJsonObject& dev, const QString& from, const QString& to, const QString& why);
    void setModeNow(QJsonObject& dev, const BootTarget& target, const QString& why);
    // Starts a reboot: transit now, the target after rebootMs. A plain reboot
    // into Android can be caught by a waiting firmware download. The fault
    // (if any) may redirect the target. Returns false when the device ignores it.
    bool reboot(QJsonObject& dev, BootTarget target, const QString& why, bool plain, const QJsonObject& fault = {});

    // Firmware waiters (flash tool processes, library downloads).
    QString addWaiter(const QString& serial, const QString& tool);
    void removeWaiter(const QString& token);
    // Claims a matching SoC device for the waiter if one is free; returns its id.
    QString claimFor(const QString& token);

    qint64 configMs(const QString& key, qint64 def) const;

    void commit();

    static bool processAlive(qint64 pid);
    // true when pid runs the same program as this process (a fake), so that a
    // reused PID never gets a signal meant for a leftover fake.
    static bool isFake(qint64 pid, const QString& devsimProgram);

private:
    void land(QJsonObject& dev, const QJsonObject& entry);
    QString waiterFor(const QJsonObject& dev) const;
    bool tokenAlive(const QString& token) const;
    void dropDeadWaiters();

    QMap<QString, QJsonObject> devices;
    QMap<QString, QJsonObject> original;
    QSet<QString> removed;
    QJsonObject originalConfig;
    QJsonArray waiters;
    QJsonArray originalWaiters;
};
