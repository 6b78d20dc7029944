/*
 * Implements the devsim ctl command line, which inspects and edits a simulated world's state
 * folder. Persona::ctl strips an optional --state DIR, picks the state root and dispatches on the
 * first remaining word; every command except help and create needs an initialised folder. journal
 * and kill-leftovers go straight to DevsimState, while list, show and every change run inside
 * World::transact. Bad input is reported as a thrown DevsimError carrying BadState.
 */
#include "Console.h"
#include "DevsimError.h"
#include "DevsimState.h"
#include "Persona.h"
#include "Scenario.h"
#include "SimDevice.h"
#include "World.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <csignal>

namespace {
// Printed to stdout for both help and an empty command; only the empty command exits with 2.
const char* const kUsage =
    "usage: devsim ctl [--state DIR] COMMAND\n"
    "  create SCENARIO.json     make (or reset) the state folder from a scenario\n"
    "  list                     devices, modes and pending reboots\n"
    "  settle                   apply due reboots and render the USB tree\n"
    "  journal [TOOL]           the calls made to the fake tools\n"
    "  show ID                  one device file\n"
    "  add DEVICE.json          add a device\n"
    "  set ID JSON              merge fields into a device\n"
    "  mode ID MODE             put a device into a mode at once\n"
    "  fault ID|* JSON          add a fault to a device (or to config.json)\n"
    "  remove ID                remove a device\n"
    "  kill-leftovers           end fake tool processes still listed in running/\n";

QJsonObject parseObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad JSON argument: %1").arg(error.errorString())};
    return doc.object();
}

// Returns a reference into the world's device data, so callers can edit the device in place; an
// unknown id throws BadState.
QJsonObject& existing(World& w, const QString& id)
{
    QJsonObject* dev = w.device(id);
    if (!dev)
        throw DevsimError{DevsimExit::BadState, QStringLiteral("no device '%1'").arg(id)};
    return *dev;
}

void list(const DevsimState& state)
{
    QString text;
    World::transact(state, [&](World& w) {
        // Cleared first so the text holds only the rows of the last run of this lambda, should
        // transact run it more than once.
        text.clear();
        for (QJsonObject* dev : w.byLocation()) {
            const QJsonArray schedule = dev->value(QLatin1String("schedule")).toArray();
            QString next;
            // Only the first schedule entry is shown, as the time left: an entry with at 5000
            // while now is 3200 prints " -> MODE in 1800 ms".
            if (!schedule.isEmpty()) {
                const QJsonObject e = schedule.first().toObject();
                next = QStringLiteral(" -> %1 in %2 ms").arg(e.value(QLatin1String("mode")).toString())
                           .arg(qint64(e.value(QLatin1String("at")).toDouble()) - w.now);
            }
            // Columns: id, serial, mode with "+dnx" appended when dnx is set, adb state, then the
            // USB path for a device on USB or its IP otherwise.
            text += QString::asprintf("%-12s %-16s %-9s %-13s %-10s%s\n", SimDevice::id(*dev).toUtf8().constData(),
                                      SimDevice::serial(*dev).toUtf8().constData(),
                                      (SimDevice::mode(*dev) + (SimDevice::dnx(*dev) ? QStringLiteral("+dnx") : QString())).toUtf8().constData(),
                                      SimDevice::adbState(*dev).toUtf8().constData(),
                                      SimDevice::onUsb(*dev) ? SimDevice::usbPath(*dev).toUtf8().constData()
                                                             : SimDevice::ip(*dev).toUtf8().constData(),
                                      next.toUtf8().constData());
        }
    });
    Console::out(text.toUtf8());
}

void journal(const DevsimState& state, const QString& tool)
{
    QByteArray text;
    // Entries come in file order with seq already numbered by readCalls; an empty tool shows every
    // entry.
    for (const QJsonObject& c : state.readCalls()) {
        if (!tool.isEmpty() && c.value(QLatin1String("tool")).toString() != tool)
            continue;
        QStringList argv;
        for (const auto& a : c.value(QLatin1String("argv")).toArray())
            argv.append(a.toString());
        // Entries without an exit field show exit=-.
        const QString exit = c.contains(QLatin1String("exit")) ? QString::number(c.value(QLatin1String("exit")).toInt()) : QStringLiteral("-");
        text += QStringLiteral("%1 %2 pid=%3 %4 %5 exit=%6 device=%7 %8\n")
                    .arg(c.value(QLatin1String("seq")).toInt())
                    .arg(QDateTime::fromMSecsSinceEpoch(qint64(c.value(QLatin1String("t")).toDouble())).toString(QStringLiteral("HH:mm:ss.zzz")))
                    .arg(c.value(QLatin1String("pid")).toInteger())
                    .arg(c.value(QLatin1String("phase")).toString(), c.value(QLatin1String("tool")).toString(), exit,
                         c.value(QLatin1String("device")).toString(), argv.join(QLatin1Char(' ')))
                    .toUtf8();
    }
    Console::out(text);
}

void killLeftovers(const DevsimState& state)
{
    for (qint64 pid : state.runningPids()) {
        // SIGKILL goes only to a pid that is alive and passes World::isFake; the marker is removed
        // either way, so stale pids leave running/ too.
        if (World::processAlive(pid) && World::isFake(pid, QStringLiteral("/proc/self/exe")))
            ::kill(pid_t(pid), SIGKILL);
        state.clearRunning(pid);
    }
}

void edit(const DevsimState& state, const std::function<void(World&)>& change)
{
    World::transact(state, change);
}
}

int Persona::ctl(const QStringList& allArgs)
{
    QStringList args = allArgs;
    QString root;
    const int s = args.indexOf(QStringLiteral("--state"));
    // --state and its value are taken out wherever they appear, so the command word is the first
    // argument left.
    if (s >= 0 && s + 1 < args.size()) {
        root = args.at(s + 1);
        args.remove(s, 2);
    }
    const QString cmd = args.value(0);
    if (cmd.isEmpty() || cmd == QLatin1String("help")) {
        Console::out(kUsage);
        return cmd.isEmpty() ? 2 : 0;
    }
    const DevsimState state(root.isEmpty() ? DevsimState::rootFromEnvironment() : root);
    // create is handled before the looksInitialised check because it is what builds the folder.
    if (cmd == QLatin1String("create")) {
        Scenario::create(state, Scenario::load(args.value(1)));
        return 0;
    }
    if (!state.looksInitialised())
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state folder %1: no config.json").arg(state.root())};
    const QString id = args.value(1);
    if (cmd == QLatin1String("list")) {
        list(state);
    } else if (cmd == QLatin1String("settle")) {
        // An empty change: whatever settling happens (due reboots, the USB tree) comes from
        // World::transact itself.
        edit(state, [](World&) {});
    } else if (cmd == QLatin1String("journal")) {
        journal(state, id);
    } else if (cmd == QLatin1String("show")) {
        QByteArray text;
        edit(state, [&](World& w) { text = QJsonDocument(existing(w, id)).toJson(); });
        Console::out(text);
    } else if (cmd == QLatin1String("add")) {
        // For add the second argument is the path of a device JSON file, validated before the
        // transaction starts.
        QFile file(id);
        if (!file.open(QIODevice::ReadOnly))
            throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot read %1").arg(id)};
        const QJsonObject dev = parseObject(QString::fromUtf8(file.readAll()));
        Scenario::validateDevice(dev);
        edit(state, [&](World& w) { w.addDevice(dev); });
    } else if (cmd == QLatin1String("set")) {
        const QJsonObject patch = parseObject(args.value(2));
        // A shallow merge: each top-level key of the patch replaces the device's own, and the
        // merged device must still validate.
        edit(state, [&](World& w) {
            QJsonObject& dev = existing(w, id);
            for (auto it = patch.begin(); it != patch.end(); ++it)
                dev.insert(it.key(), it.value());
            Scenario::validateDevice(dev);
        });
    } else if (cmd == QLatin1String("mode")) {
        edit(state, [&](World& w) {
            w.setModeNow(existing(w, id), BootTarget{args.value(2), false, {}, {}}, QStringLiteral("devsim ctl mode"));
            // The device is looked up again after the mode change to validate its new state.
            Scenario::validateDevice(existing(w, id));
        });
    } else if (cmd == QLatin1String("fault")) {
        const QJsonObject fault = parseObject(args.value(2));
        edit(state, [&](World& w) {
            // An id of * puts the fault into config.json's faults list instead of one device's;
            // the list is appended to, never replaced.
            QJsonObject& target = id == QLatin1String("*") ? w.config : existing(w, id);
            QJsonArray faults = target.value(QLatin1String("faults")).toArray();
            faults.append(fault);
            target.insert(QStringLiteral("faults"), faults);
        });
    } else if (cmd == QLatin1String("remove")) {
        edit(state, [&](World& w) { w.removeDevice(existing(w, id).value(QLatin1String("id")).toString()); });
    } else if (cmd == QLatin1String("kill-leftovers")) {
        killLeftovers(state);
    } else {
        // Unknown commands print to stderr and exit 2, like an empty command.
        Console::err(QStringLiteral("devsim: unknown ctl command %1\n").arg(cmd).toUtf8());
        return 2;
    }
    return 0;
}
