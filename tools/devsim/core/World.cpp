#include "World.h"

#include "SimDevice.h"
#include "UsbTree.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

QJsonObject BootTarget::toJson() const
{
    QJsonObject o{{QStringLiteral("mode"), mode}, {QStringLiteral("dnx"), dnx}};
    if (!adbState.isEmpty())
        o.insert(QStringLiteral("adbState"), adbState);
    if (!bootmode.isEmpty())
        o.insert(QStringLiteral("bootmode"), bootmode);
    return o;
}

BootTarget BootTarget::fromJson(const QJsonObject& o)
{
    BootTarget t;
    t.mode = o.value(QLatin1String("mode")).toString();
    t.dnx = o.value(QLatin1String("dnx")).toBool();
    t.adbState = o.value(QLatin1String("adbState")).toString();
    t.bootmode = o.value(QLatin1String("bootmode")).toString();
    return t;
}

World::World(const DevsimState& s)
    : state(s)
    , now(QDateTime::currentMSecsSinceEpoch())
    , config(s.config())
{
    originalConfig = config;
    for (const QString& id : s.deviceIds())
        devices.insert(id, s.loadDevice(id));
    original = devices;
    waiters = s.waiters();
    originalWaiters = waiters;
    settle();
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
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject* a, const QJsonObject* b) {
        return SimDevice::locationKey(*a) < SimDevice::locationKey(*b);
    });
    return list;
}

void World::addDevice(const QJsonObject& device)
{
    const QString id = SimDevice::id(device);
    devices.insert(id, device);
    removed.remove(id);
}

void World::removeDevice(const QString& id)
{
    devices.remove(id);
    removed.insert(id);
}

qint64 World::configMs(const QString& key, qint64 def) const
{
    const QJsonValue v = config.value(key);
    return v.isDouble() ? qint64(v.toDouble()) : def;
}

bool World::processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A killed child that its parent has not reaped yet is gone for us.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        if (close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X'))
            return false;
    }
    return true;
}

bool World::isFake(qint64 pid, const QString& devsimProgram)
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !exe.isEmpty() && exe == QFileInfo(devsimProgram).canonicalFilePath();
}

bool World::tokenAlive(const QString& token) const
{
    return processAlive(token.section(QLatin1Char('/'), 0, 0).toLongLong());
}

void World::dropDeadWaiters()
{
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
        QJsonArray schedule = dev.value(QLatin1String("schedule")).toArray();
        bool changed = false;
        while (!schedule.isEmpty() && qint64(schedule.first().toObject().value(QLatin1String("at")).toDouble()) <= now) {
            const QJsonObject entry = schedule.first().toObject();
            schedule.removeFirst();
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
        static const QStringList transient{QStringLiteral("recovery"), QStringLiteral("sideload"),
                                           QStringLiteral("bootloader")};
        if (!t.adbState.isEmpty())
            dev.insert(QStringLiteral("adbState"), t.adbState);
        else if (transient.contains(SimDevice::adbState(dev)))
            dev.insert(QStringLiteral("adbState"), QStringLiteral("device"));
        if (!t.bootmode.isEmpty())
            SimDevice::setProp(dev, QStringLiteral("ro.bootmode"), t.bootmode);
    }
    if (t.mode != QLatin1String("soc"))
        dev.insert(QStringLiteral("claimedBy"), 0);
    addHistory(dev, from, t.dnx ? t.mode + QStringLiteral("+dnx") : t.mode, why);
}

bool World::reboot(QJsonObject& dev, BootTarget target, const QString& why, bool plain, const QJsonObject& fault)
{
    const QJsonValue mapped = dev.value(QLatin1String("rebootMap")).toObject().value(why);
    if (mapped.isString()) {
        if (mapped.toString() == QLatin1String("ignore"))
            return false;
        target = BootTarget{mapped.toString(), false, {}, {}};
    } else if (mapped.isObject()) {
        target = BootTarget::fromJson(mapped.toObject());
    }
    const QString action = fault.value(QLatin1String("do")).toString();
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
    setModeNow(dev, transit, why);
    const qint64 offlineMs = SimDevice::timing(dev, QStringLiteral("offlineDuringRebootMs"));
    if (offlineMs > 0 && from == QLatin1String("android"))
        dev.insert(QStringLiteral("offlineUntil"), now + offlineMs);
    QJsonArray schedule;
    qint64 at = now + rebootMs;
    const qint64 socWindow = SimDevice::timing(dev, QStringLiteral("socWindowMs"));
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
    dev.insert(QStringLiteral("schedule"), schedule);
    return true;
}

QString World::addWaiter(const QString& serial, const QString& tool)
{
    const QString token = QStringLiteral("%1/%2").arg(qint64(::getpid())).arg(QRandomGenerator::global()->generate());
    waiters.append(QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("serial"), serial},
                               {QStringLiteral("tool"), tool}, {QStringLiteral("t"), now}});
    return token;
}

void World::removeWaiter(const QString& token)
{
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
    for (int i = 0; i < waiters.size(); ++i)
        if (waiters.at(i).toObject().value(QLatin1String("token")).toString() == token)
            index = i;
    if (index < 0)
        return QString();
    QJsonObject w = waiters.at(index).toObject();
    const QString serial = w.value(QLatin1String("serial")).toString();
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

void World::commit()
{
    for (const QString& id : std::as_const(removed))
        state.removeDevice(id);
    removed.clear();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        if (original.value(it.key()) != it.value())
            state.saveDevice(it.value());
    original = devices;
    if (config != originalConfig)
        state.saveConfig(config);
    originalConfig = config;
    if (waiters != originalWaiters)
        state.saveWaiters(waiters);
    originalWaiters = waiters;
    UsbTree::update(*this, devices.values());
}
