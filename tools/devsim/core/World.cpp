/*
 * Keeps a per-call snapshot of the simulated devices, config and firmware waiters, and writes it
 * back only if no other process changed the same files in the meantime. Construction reads every
 * file and records its raw bytes. It then lands due scheduled reboots through settle, land and
 * setModeNow, and records that settled state. Tools edit the snapshot through reboot, claimFor,
 * addWaiter and the device accessors. commit compares the result with the original and settled
 * copies to split the caller's changes from mere landings, and writes the caller's changes under
 * waiting locks after checking that the raw bytes on disk are unchanged. transact repeats the
 * whole read, edit and commit cycle on a fresh World until a commit succeeds or 120 s pass.
 */
#include "World.h"

#include "Call.h"
#include "Console.h"
#include "DevsimError.h"
#include "SimDevice.h"
#include "UsbTree.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

// mode and dnx are always written; adbState and bootmode only when set, so fromJson reads missing
// ones back as empty strings.
QJsonObject BootTarget::toJson() const
{
    QJsonObject o{{QStringLiteral("mode"), mode}, {QStringLiteral("dnx"), dnx}};
    if (!adbState.isEmpty())
        o.insert(QStringLiteral("adbState"), adbState);
    if (!bootmode.isEmpty())
        o.insert(QStringLiteral("bootmode"), bootmode);
    return o;
}

// Missing keys give an empty string or false, and the extra keys of a schedule entry (at, why,
// plain) are ignored, so a whole schedule entry can be passed in.
BootTarget BootTarget::fromJson(const QJsonObject& o)
{
    BootTarget t;
    t.mode = o.value(QLatin1String("mode")).toString();
    t.dnx = o.value(QLatin1String("dnx")).toBool();
    t.adbState = o.value(QLatin1String("adbState")).toString();
    t.bootmode = o.value(QLatin1String("bootmode")).toString();
    return t;
}

namespace {
// Object names serve as lock names and as keys of raw; a device object is named by
// StateLock::deviceLock for its id.
const QString kConfig = QStringLiteral("config");
const QString kWaiters = QStringLiteral("waiters");

QString deviceObject(const QString& id) { return StateLock::deviceLock(id); }
bool isDeviceObject(const QString& name) { return name.startsWith(QLatin1String("device.")); }
// Strips the 7-character "device." prefix that isDeviceObject tests for.
QString idOf(const QString& name) { return name.mid(7); }

QString fileOf(const QString& name)
{
    if (name == kConfig)
        return QStringLiteral("config.json");
    if (name == kWaiters)
        return QStringLiteral("waiters.json");
    return DevsimState::deviceFile(idOf(name));
}

// QByteArray equality treats a null array and an empty one as equal. Comparing isNull too keeps an
// absent file (null from readRaw) apart from an empty one, so a file created or deleted since the
// snapshot counts as changed.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    return a.isNull() == b.isNull() && a == b;
}
}

// now is fixed for the whole snapshot, so every landing and every schedule time in one call uses
// the same clock. settled and settledWaiters are copied after settle so that commit can tell the
// caller's changes from what settling alone changed.
World::World(const DevsimState& s)
    : state(s)
    , now(QDateTime::currentMSecsSinceEpoch())
{
    load();
    settle();
    settled = devices;
    settledWaiters = waiters;
}

void World::load()
{
    const QByteArray configRaw = state.readRaw(fileOf(kConfig));
    raw.insert(kConfig, configRaw);
    // An absent config file reads as an empty object, so configMs and timeScale fall back to their
    // defaults.
    config = configRaw.isNull() ? QJsonObject() : DevsimState::parseObject(configRaw, state.path(fileOf(kConfig)));
    originalConfig = config;
    for (const QString& id : state.deviceIds()) {
        const QString file = fileOf(deviceObject(id));
        const QByteArray bytes = state.readRaw(file);
        if (bytes.isNull())
            continue;   // removed since the folder was listed
        const QJsonObject dev = DevsimState::parseObject(bytes, state.path(file));
        // A file whose id does not match its name, or that has no serial, aborts the whole call
        // with BadState instead of being skipped.
        if (dev.value(QStringLiteral("id")).toString() != id || dev.value(QStringLiteral("serial")).toString().isNull())
            throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state file %1: id or serial missing").arg(state.path(file))};
        devices.insert(id, dev);
        // These bytes are what unchangedOnDisk compares against at commit. A device skipped above
        // has no raw entry, which reads as a null array, the same as an absent file.
        raw.insert(deviceObject(id), bytes);
    }
    original = devices;
    const QByteArray waitersRaw = state.readRaw(fileOf(kWaiters));
    raw.insert(kWaiters, waitersRaw);
    // The waiters file holds an object whose "waiters" key is the array; an absent file means no
    // waiters.
    waiters = waitersRaw.isNull() ? QJsonArray()
                                  : DevsimState::parseObject(waitersRaw, state.path(fileOf(kWaiters))).value(QStringLiteral("waiters")).toArray();
    originalWaiters = waiters;
}

QJsonObject* World::device(const QString& id)
{
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it.value();
}

QList<QJsonObject*> World::byLocation()
{
    QList<QJsonObject*> list;
    for (auto it = devices.begin(); it != devices.end(); ++it)
        list.append(&it.value());
    // The sort is stable and devices come from the map in id order, so devices with equal location
    // keys stay ordered by id.
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject* a, const QJsonObject* b) {
        return SimDevice::locationKey(*a) < SimDevice::locationKey(*b);
    });
    return list;
}

void World::addDevice(const QJsonObject& device)
{
    const QString id = SimDevice::id(device);
    // insert replaces any device with the same id. Dropping the id from removed cancels an earlier
    // removeDevice in this snapshot.
    devices.insert(id, device);
    removed.remove(id);
}

void World::removeDevice(const QString& id)
{
    devices.remove(id);
    // Remembered so that commit deletes the file; an id that was never on disk is only dropped
    // from memory.
    removed.insert(id);
}

qint64 World::configMs(const QString& key, qint64 def) const
{
    // Only a JSON number counts, and a fraction is truncated toward zero; a string or a missing
    // key gives def.
    const QJsonValue v = config.value(key);
    return v.isDouble() ? qint64(v.toDouble()) : def;
}

double World::timeScale() const
{
    const QJsonValue v = config.value(QLatin1String("timeScale"));
    // A negative or non-numeric value falls back to 1. A value of 0 is accepted and makes every
    // scaled wait 0.
    return v.isDouble() && v.toDouble() >= 0 ? v.toDouble() : 1.0;
}

qint64 World::scaled(qint64 realMs) const
{
    // Rounds half up: at 0.05, 1000 ms gives 50.5, truncated to 50; 10 ms gives 0.5 + 0.5, which
    // is 1.
    return qint64(double(realMs) * timeScale() + 0.5);
}

void World::journal(const QJsonObject& entry) { pendingJournal.append(entry); }
void World::onCommit(const std::function<void()>& hook) { commitHooks.append(hook); }
void World::onAbort(const std::function<void()>& hook) { abortHooks.append(hook); }

bool World::processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only probes. EPERM means the process exists but may not be signalled, so it still
    // counts as alive.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A killed child that its parent has not reaped yet is gone for us.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // The state letter follows ") "; the last ')' is used because the command name in
        // parentheses may itself contain ')'. Z (zombie) and X (dead) count as gone, and a stat
        // file that cannot be read leaves the process counted as alive.
        const int close = s.lastIndexOf(')');
        if (close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X'))
            return false;
    }
    return true;
}

bool World::isFake(qint64 pid, const QString& devsimProgram)
{
    // The exe link names the real file, so the program path is resolved with canonicalFilePath
    // before comparing; an unreadable link gives an empty string, which never matches.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !exe.isEmpty() && exe == QFileInfo(devsimProgram).canonicalFilePath();
}

bool World::tokenAlive(const QString& token) const
{
    // A token is "<pid>/<random>" (see addWaiter); a part that is not a number gives pid 0, which
    // processAlive reports as dead.
    return processAlive(token.section(QLatin1Char('/'), 0, 0).toLongLong());
}

void World::dropDeadWaiters()
{
    // Waiters whose process ended are dropped. Any device claim held by a dead token is reset to
    // 0, which reads back as an empty string, so every other check sees the device as unclaimed.
    QJsonArray alive;
    for (const auto& w : std::as_const(waiters))
        if (tokenAlive(w.toObject().value(QLatin1String("token")).toString()))
            alive.append(w);
    waiters = alive;
    for (auto& dev : devices) {
        const QString claim = dev.value(QLatin1String("claimedBy")).toString();
        if (!claim.isEmpty() && !tokenAlive(claim))
            dev.insert(QStringLiteral("claimedBy"), 0);
    }
}

void World::settle()
{
    dropDeadWaiters();
    for (auto& dev : devices) {
        // Entries land in order while the first one is due, and the loop stops at the first future
        // entry; reboot appends its entries in rising time. With [transit at 1300, android at
        // 1500] and now 1400, only transit lands.
        QJsonArray schedule = dev.value(QLatin1String("schedule")).toArray();
        bool changed = false;
        while (!schedule.isEmpty() && qint64(schedule.first().toObject().value(QLatin1String("at")).toDouble()) <= now) {
            const QJsonObject entry = schedule.first().toObject();
            schedule.removeFirst();
            // The shortened schedule is stored before land and read back after it. The landing
            // entry is therefore gone while it lands, and any schedule change made during landing
            // is kept.
            dev.insert(QStringLiteral("schedule"), schedule);
            land(dev, entry);
            schedule = dev.value(QLatin1String("schedule")).toArray();
            changed = true;
        }
        if (changed)
            dev.insert(QStringLiteral("schedule"), schedule);
    }
}

QString World::waiterFor(const QJsonObject& dev) const
{
    // Returns the first unclaimed waiter that accepts this device. Serial "-1" takes any device,
    // otherwise the serial must equal the device's SoC serial; a device without a SoC serial
    // matches only "-1".
    const QString soc = SimDevice::socSerial(dev);
    for (const auto& v : waiters) {
        const QJsonObject w = v.toObject();
        if (!w.value(QLatin1String("claimed")).toString().isEmpty())
            continue;
        const QString serial = w.value(QLatin1String("serial")).toString();
        if (serial == QLatin1String("-1") || (!soc.isEmpty() && serial == soc))
            return w.value(QLatin1String("token")).toString();
    }
    return QString();
}

void World::land(QJsonObject& dev, const QJsonObject& entry)
{
    BootTarget t = BootTarget::fromJson(entry);
    const QString why = entry.value(QLatin1String("why")).toString();
    // Only a plain reboot into Android can be caught. The device lands in soc instead, claimed by
    // the waiting token, and every waiter entry with that token records the device id as claimed.
    if (entry.value(QLatin1String("plain")).toBool() && t.mode == QLatin1String("android")) {
        const QString token = waiterFor(dev);
        if (!token.isEmpty()) {
            BootTarget soc;
            soc.mode = QStringLiteral("soc");
            setModeNow(dev, soc, why + QStringLiteral(" (firmware download waiting)"));
            dev.insert(QStringLiteral("claimedBy"), token);
            for (int i = 0; i < waiters.size(); ++i) {
                QJsonObject w = waiters.at(i).toObject();
                if (w.value(QLatin1String("token")).toString() == token) {
                    w.insert(QStringLiteral("claimed"), SimDevice::id(dev));
                    waiters.replace(i, w);
                }
            }
            return;
        }
    }
    setModeNow(dev, t, why);
}

void World::addHistory(QJsonObject& dev, const QString& from, const QString& to, const QString& why)
{
    QJsonArray history = dev.value(QLatin1String("history")).toArray();
    // t is the snapshot's now, not the entry's scheduled at, so all entries landed in one settle
    // share one timestamp.
    history.append(QJsonObject{{QStringLiteral("t"), now}, {QStringLiteral("from"), from},
                               {QStringLiteral("to"), to}, {QStringLiteral("why"), why}});
    dev.insert(QStringLiteral("history"), history);
}

void World::setModeNow(QJsonObject& dev, const BootTarget& t, const QString& why)
{
    const QString from = SimDevice::mode(dev);
    dev.insert(QStringLiteral("mode"), t.mode);
    dev.insert(QStringLiteral("dnx"), t.dnx);
    if (t.mode == QLatin1String("android")) {
        // Without an explicit adbState, an Android landing resets the transient recovery, sideload
        // and bootloader states to device; other states, such as unauthorized, stay.
        static const QStringList transient{QStringLiteral("recovery"), QStringLiteral("sideload"),
                                           QStringLiteral("bootloader")};
        if (!t.adbState.isEmpty())
            dev.insert(QStringLiteral("adbState"), t.adbState);
        else if (transient.contains(SimDevice::adbState(dev)))
            dev.insert(QStringLiteral("adbState"), QStringLiteral("device"));
        if (!t.bootmode.isEmpty())
            SimDevice::setProp(dev, QStringLiteral("ro.bootmode"), t.bootmode);
    }
    // Every mode but soc releases the claim. With dnx set, the history records the target as,
    // e.g., "android+dnx".
    if (t.mode != QLatin1String("soc"))
        dev.insert(QStringLiteral("claimedBy"), 0);
    addHistory(dev, from, t.dnx ? t.mode + QStringLiteral("+dnx") : t.mode, why);
}

bool World::reboot(QJsonObject& dev, BootTarget target, const QString& why, bool plain, const QJsonObject& fault, qint64 leaveMs)
{
    // The device's rebootMap, keyed by why, can redirect the reboot. "ignore" schedules nothing
    // and returns false, any other string lands in that mode with dnx off, and an object gives a
    // full target.
    const QJsonValue mapped = dev.value(QLatin1String("rebootMap")).toObject().value(why);
    if (mapped.isString()) {
        if (mapped.toString() == QLatin1String("ignore"))
            return false;
        target = BootTarget{mapped.toString(), false, {}, {}};
    } else if (mapped.isObject()) {
        target = BootTarget::fromJson(mapped.toObject());
    }
    const QString action = fault.value(QLatin1String("do")).toString();
    // A fault outranks rebootMap. Both fault actions clear plain, so the landing can be neither
    // caught by a waiter nor given a SoC window.
    if (action == QLatin1String("disappear-on-reboot")) {
        target = BootTarget{QStringLiteral("gone"), false, {}, {}};
        plain = false;
    } else if (action == QLatin1String("reboot-to")) {
        target = BootTarget::fromJson(fault);
        plain = false;
    }
    const QString from = SimDevice::mode(dev);
    const qint64 rebootMs = SimDevice::timing(dev, QStringLiteral("rebootMs"));
    BootTarget transit;
    transit.mode = QStringLiteral("transit");
    QJsonArray schedule;
    // start is the moment the device leaves the bus; rebootMs counts from there.
    qint64 start = now;
    if (leaveMs > 0) {
        // Still on the bus for a moment; the reboot time counts from leaving.
        QJsonObject leave = transit.toJson();
        leave.insert(QStringLiteral("at"), now + leaveMs);
        leave.insert(QStringLiteral("why"), why);
        schedule.append(leave);
        start += leaveMs;
    } else {
        // Leaving now: transit at once. A device rebooting out of Android is also marked offline
        // until offlineDuringRebootMs from now.
        setModeNow(dev, transit, why);
        const qint64 offlineMs = SimDevice::timing(dev, QStringLiteral("offlineDuringRebootMs"));
        if (offlineMs > 0 && from == QLatin1String("android"))
            dev.insert(QStringLiteral("offlineUntil"), now + offlineMs);
    }
    // With now 1000, leaveMs 300 and rebootMs 200, the schedule is transit at 1300 and the target
    // at 1500; with leaveMs 0, transit is immediate and the target lands at 1200.
    qint64 at = start + rebootMs;
    const qint64 socWindow = SimDevice::timing(dev, QStringLiteral("socWindowMs"));
    // A plain Android-to-Android reboot with a SoC window first lands in soc and reaches Android
    // socWindowMs later; a landing at 1200 with a 500 ms window gives soc at 1200 and android at
    // 1700. plain is cleared so the final landing is not caught again; during the window, claimFor
    // can take the device.
    if (plain && socWindow > 0 && target.mode == QLatin1String("android") && from == QLatin1String("android")) {
        QJsonObject window = BootTarget{QStringLiteral("soc"), false, {}, {}}.toJson();
        window.insert(QStringLiteral("at"), at);
        window.insert(QStringLiteral("why"), why + QStringLiteral(" (soc window)"));
        schedule.append(window);
        at += socWindow;
        plain = false;
    }
    QJsonObject entry = target.toJson();
    entry.insert(QStringLiteral("at"), at);
    entry.insert(QStringLiteral("why"), why);
    if (plain)
        entry.insert(QStringLiteral("plain"), true);
    schedule.append(entry);
    // The new schedule replaces any pending one, so a second reboot cancels what the first still
    // had to land.
    dev.insert(QStringLiteral("schedule"), schedule);
    return true;
}

QString World::addWaiter(const QString& serial, const QString& tool)
{
    // The pid part lets tokenAlive drop waiters of ended processes; the random part keeps the
    // tokens of one process apart.
    const QString token = QStringLiteral("%1/%2").arg(qint64(::getpid())).arg(QRandomGenerator::global()->generate());
    waiters.append(QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("serial"), serial},
                               {QStringLiteral("tool"), tool}, {QStringLiteral("t"), now}});
    return token;
}

void World::removeWaiter(const QString& token)
{
    // Walks backwards so that removeAt does not skip the entry after a removed one. Claims held by
    // the token are released too.
    for (int i = waiters.size() - 1; i >= 0; --i)
        if (waiters.at(i).toObject().value(QLatin1String("token")).toString() == token)
            waiters.removeAt(i);
    for (auto& dev : devices)
        if (dev.value(QLatin1String("claimedBy")).toString() == token)
            dev.insert(QStringLiteral("claimedBy"), 0);
}

QString World::claimFor(const QString& token)
{
    int index = -1;
    // There is no break: with duplicate tokens, the last entry is the one that gets updated.
    for (int i = 0; i < waiters.size(); ++i)
        if (waiters.at(i).toObject().value(QLatin1String("token")).toString() == token)
            index = i;
    if (index < 0)
        return QString();
    QJsonObject w = waiters.at(index).toObject();
    const QString serial = w.value(QLatin1String("serial")).toString();
    // Devices are tried in USB location order and only in soc mode. A device already claimed by
    // this token is returned again, so repeated calls give the same id; one claimed by another
    // token is skipped.
    for (QJsonObject* dev : byLocation()) {
        if (SimDevice::mode(*dev) != QLatin1String("soc"))
            continue;
        const QString claim = dev->value(QLatin1String("claimedBy")).toString();
        if (claim == token)
            return SimDevice::id(*dev);
        if (!claim.isEmpty())
            continue;
        if (serial != QLatin1String("-1") && serial != SimDevice::socSerial(*dev))
            continue;
        dev->insert(QStringLiteral("claimedBy"), token);
        // A pending landing (end of a SoC window) no longer applies.
        dev->insert(QStringLiteral("schedule"), QJsonArray());
        w.insert(QStringLiteral("claimed"), SimDevice::id(*dev));
        waiters.replace(index, w);
        return SimDevice::id(*dev);
    }
    return QString();
}

bool World::unchangedOnDisk(const QString& name) const
{
    // For a name that was never read, raw gives a null array, so only a still-absent file counts
    // as unchanged.
    return sameBytes(state.readRaw(fileOf(name)), raw.value(name));
}

void World::write(const QString& name)
{
    // A device object is saved while its id is in devices and removed from disk otherwise.
    if (name == kConfig) {
        state.saveConfig(config);
    } else if (name == kWaiters) {
        state.saveWaiters(waiters);
    } else if (devices.contains(idOf(name))) {
        state.saveDevice(devices.value(idOf(name)));
    } else {
        state.removeDevice(idOf(name));
    }
}

// Locks the objects (in name order, so that two writers never wait for
// each other in a circle), checks that nobody changed them since the
// snapshot and writes them all, or none. Without wait, a busy lock counts
// as a change.
bool World::writeChanged(const QStringList& changed, bool wait)
{
    // Nothing to write: succeeds without taking any lock.
    if (changed.isEmpty())
        return true;
    QStringList names = changed;
    std::sort(names.begin(), names.end());
    std::vector<std::unique_ptr<StateLock>> locks;
    // A scenario being created holds "world" exclusively.
    locks.push_back(std::make_unique<StateLock>(state, QStringLiteral("world"), true));
    for (const QString& name : std::as_const(names)) {
        if (wait) {
            // Waiting locks are used for the caller's changes; the no-wait attempt gives up at the
            // first busy file.
            locks.push_back(std::make_unique<StateLock>(state, name));
        } else {
            std::unique_ptr<StateLock> lock = StateLock::tryTake(state, name);
            if (!lock)
                return false;
            locks.push_back(std::move(lock));
        }
        // The check runs while the lock is held, so no writer fits between check and write. On
        // false, no file has been written yet, because writing starts only after the loop.
        if (!unchangedOnDisk(name))
            return false;
    }
    for (const QString& name : std::as_const(names))
        write(name);
    return true;
}

bool World::visibleChange(const QStringList& written) const
{
    // Without the usb link no tree has been rendered yet, so any commit renders.
    if (!QFileInfo::exists(state.path(QStringLiteral("usb"))))
        return true;
    for (const QString& name : written) {
        if (!isDeviceObject(name))
            continue;
        const QString id = idOf(name);
        // A device absent on one side has a null key, so adding or removing a device always
        // counts. Keys are compared with the state as read, so landings count too.
        const QByteArray before = original.contains(id) ? UsbTree::visibleKey(original.value(id)) : QByteArray();
        const QByteArray after = devices.contains(id) ? UsbTree::visibleKey(devices.value(id)) : QByteArray();
        if (before != after)
            return true;
    }
    return false;
}

void World::abort()
{
    for (const auto& hook : std::as_const(abortHooks))
        hook();
    // Each hook runs once; clearing them keeps a later abort from running them again.
    abortHooks.clear();
}

bool World::commit()
{
    // A second commit on the same World does nothing.
    if (committed)
        return true;
    // What the caller changed, and what settling alone changed (due
    // reboots that any process may land).
    QStringList changed, landed;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const QString name = deviceObject(it.key());
        // A device that differs from settled (or is new) was changed by the caller. One equal to
        // settled but not to original was changed only by settling, e.g. a due reboot landed.
        if (!settled.contains(it.key()) || settled.value(it.key()) != it.value())
            changed.append(name);
        else if (original.value(it.key()) != it.value())
            landed.append(name);
    }
    // Only ids that were on disk need a deletion; a device added and removed within the call was
    // never written.
    for (const QString& id : std::as_const(removed))
        if (original.contains(id) && !devices.contains(id))
            changed.append(deviceObject(id));
    // Settling never touches config, so any difference is the caller's.
    if (config != originalConfig)
        changed.append(kConfig);
    if (waiters != settledWaiters)
        changed.append(kWaiters);
    else if (waiters != originalWaiters)
        landed.append(kWaiters);
    // A claim links a waiter and a device: settled claims are written with
    // the caller's changes, never apart from them.
    if (!changed.isEmpty() && settledWaiters != originalWaiters) {
        changed += landed;
        landed.clear();
    }
    bool written = false;
    try {
        // A conflict makes writeChanged return false. The abort hooks then run, and transact
        // reruns fn on a fresh snapshot.
        written = writeChanged(changed, true);
    } catch (const DevsimError&) {
        abort();
        throw;
    }
    if (!written) {
        abort();
        return false;
    }
    // Landings are written when their files are free and unchanged; if not,
    // whoever changed them wrote their own landing, or a later call will.
    QStringList writtenNames = changed;
    // Best effort: a busy or changed landing file is skipped without failing the commit.
    if (writeChanged(landed, false))
        writtenNames += landed;
    committed = true;
    // The calls.log entries and commit hooks come after the state files they describe.
    state.appendCalls(pendingJournal);
    for (const auto& hook : std::as_const(commitHooks))
        hook();
    // The tree is also rendered when it has gone stale, even if this commit changed nothing
    // visible.
    if (visibleChange(writtenNames) || !UsbTree::shows(state, allDevices()))
        UsbTree::render(state);
    return true;
}

void World::transact(const DevsimState& state, const std::function<void(World&)>& fn, ToolOutput* out)
{
    // The output is saved once, so every rerun starts from its state before the first run.
    const ToolOutput before = out ? *out : ToolOutput();
    QElapsedTimer timer;
    timer.start();
    for (int attempt = 1;; ++attempt) {
        try {
            // Each attempt builds a fresh World: a new snapshot and a new now, so fn rebuilds its
            // results from scratch.
            World w(state);
            fn(w);
            if (w.commit())
                return;
        } catch (const DevsimError& e) {
            // The call object may be gone by the time main() sees this.
            if (Call::current)
                Call::current->harnessFailure(e.code);
            throw;
        }
        if (out)
            *out = before;
        // Another process committed first; each rerun means someone made
        // progress, so this ends unless the world is changed without end.
        if (timer.elapsed() > 120000)
            throw DevsimError{DevsimExit::LockTimeout, QStringLiteral("state kept changing for 120 s in %1").arg(state.root())};
        // usleep takes microseconds. The random back-off spans 100–499 µs on the first retry and
        // 100–4099 µs from the tenth on, so competing processes do not retry in lockstep.
        QThread::usleep(100 + QRandomGenerator::global()->bounded(400 * qMin(attempt, 10)));
    }
}
