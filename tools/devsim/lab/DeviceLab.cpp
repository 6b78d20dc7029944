/*
 * Test harness that gives each instance its own simulated device world in a temporary folder and
 * points the devsim tool personas at it. The constructor creates the state and home folders,
 * redirects DEVSIM_STATE, HOME and PATH, and creates a scenario; the destructor kills leftover
 * fakes and restores the environment. Every edit and every read goes through edit, one
 * World::transact per call, so even a query lands due reboots and may write them. Errors are
 * logged as warnings and swallowed, so queries then return empty values.
 */
#include "DeviceLab.h"

#include "DevsimError.h"
#include "DevsimState.h"
#include "Scenario.h"
#include "SimDevice.h"
#include "World.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>

namespace {
DevsimState stateOf(const QTemporaryDir& dir)
{
    return DevsimState(dir.path() + QStringLiteral("/state"));
}

// A DevsimError is reported with qWarning and not rethrown, so callers cannot tell a failed edit
// from a successful one.
void edit(const QTemporaryDir& dir, const std::function<void(World&)>& change)
{
    const DevsimState state = stateOf(dir);
    try {
        World::transact(state, change);
    } catch (const DevsimError& e) {
        qWarning("DeviceLab: %s", qPrintable(e.message));
    }
}

// The real tools' own waits (ping's second, adb connect's 10 s, ...) at
// 1/20: tests stay fast and the waits still happen.
constexpr double kTimeScale = 0.05;

QString persona(const char* name)
{
    return DeviceLab::binDir() + QLatin1Char('/') + QLatin1String(name);
}
}

DeviceLab::DeviceLab()
{
    const DevsimState state = stateOf(dir);
    QDir().mkpath(state.root());
    QDir().mkpath(homePath());
    // PATH must stay last in this list: the PATH line below prepends the bin folder to
    // savedEnv.last().
    for (const char* var : {"DEVSIM_STATE", "HOME", "PATH"})
        savedEnv.append({var, qgetenv(var)});
    qputenv("DEVSIM_STATE", QFile::encodeName(state.root()));
    qputenv("HOME", QFile::encodeName(homePath()));
    qputenv("PATH", QFile::encodeName(binDir()) + ':' + savedEnv.last().second);
    Scenario::create(state, QJsonObject{{QStringLiteral("config"), QJsonObject{{QStringLiteral("hangCapMs"), 120000},
                                                                                {QStringLiteral("timeScale"), kTimeScale}}},
                                        {QStringLiteral("adbServer"), true}});
}

DeviceLab::~DeviceLab()
{
    killLeftovers();
    // Leftover fakes are killed before the environment is restored. A saved null value is unset
    // rather than set to an empty string.
    for (const auto& var : std::as_const(savedEnv)) {
        if (var.second.isNull())
            qunsetenv(var.first.constData());
        else
            qputenv(var.first.constData(), var.second);
    }
}

bool DeviceLab::isValid() const { return dir.isValid() && stateOf(dir).looksInitialised(); }
QString DeviceLab::statePath() const { return stateOf(dir).root(); }
QString DeviceLab::homePath() const { return dir.path() + QStringLiteral("/home"); }
QString DeviceLab::usbRoot() const { return statePath() + QStringLiteral("/usb"); }

QString DeviceLab::binDir()
{
    const QString env = qEnvironmentVariable("DEVSIM_BIN");
    // DEVSIM_BIN overrides the folder fixed at build time.
    return env.isEmpty() ? QStringLiteral(DEVSIM_BIN_DIR) : env;
}

// The adb persona's symlink target is the program that killLeftovers hands to isFake; the result
// is empty when adb is not a symlink.
QString DeviceLab::devsimPath() { return QFileInfo(adbPath()).symLinkTarget(); }
QString DeviceLab::adbPath() { return persona("adb"); }
QString DeviceLab::fastbootPath() { return persona("fastboot"); }
QString DeviceLab::heimdallPath() { return persona("heimdall"); }
QString DeviceLab::flashToolPath() { return persona("vantixFlashTool"); }
QString DeviceLab::pingPath() { return persona("ping"); }

void DeviceLab::addDevice(const QString& id, const QString& mode, const QJsonObject& fields)
{
    QJsonObject dev{{QStringLiteral("id"), id}, {QStringLiteral("serial"), id.toUpper()}, {QStringLiteral("mode"), mode}};
    // Only devices given neither usb nor ethernet get a port. If 1-1.1 and 1-1.2 are used, the
    // scan stops at n = 2 with ports [1,3]; n = 15 gives [2,1]. With all 225 taken, ports stays
    // empty. The used ports are read in a transaction of their own, before the add.
    if (!fields.contains(QLatin1String("usb")) && !fields.contains(QLatin1String("ethernet"))) {
        // The first free port of bus 1 (hubs on root ports 1 to 15).
        QSet<QString> used;
        edit(dir, [&](World& w) {
            for (const QString& other : w.ids())
                if (SimDevice::onUsb(*w.device(other)))
                    used.insert(SimDevice::usbPath(*w.device(other)));
        });
        QJsonArray ports;
        for (int n = 0; n < 15 * 15 && ports.isEmpty(); ++n)
            if (!used.contains(QStringLiteral("1-%1.%2").arg(1 + n / 15).arg(1 + n % 15)))
                ports = QJsonArray{1 + n / 15, 1 + n % 15};
        dev.insert(QStringLiteral("usb"), QJsonObject{{QStringLiteral("bus"), 1}, {QStringLiteral("ports"), ports}});
    }
    // The default timings are merged with the timing in fields, and given keys win. The merged
    // object replaces that timing after the other fields are copied, so fields can still override
    // id, serial (the id in upper case) and mode.
    QJsonObject timing{{QStringLiteral("rebootMs"), 200}, {QStringLiteral("firmwareMs"), 100}};
    const QJsonObject given = fields.value(QLatin1String("timing")).toObject();
    for (auto it = given.begin(); it != given.end(); ++it)
        timing.insert(it.key(), it.value());
    for (auto it = fields.begin(); it != fields.end(); ++it)
        dev.insert(it.key(), it.value());
    dev.insert(QStringLiteral("timing"), timing);
    addDevice(dev);
}

void DeviceLab::addDevice(const QJsonObject& device)
{
    // An invalid device is reported and not added; a valid one with an existing id replaces that
    // device.
    try {
        Scenario::validateDevice(device);
    } catch (const DevsimError& e) {
        qWarning("DeviceLab: %s", qPrintable(e.message));
        return;
    }
    edit(dir, [&](World& w) { w.addDevice(device); });
}

void DeviceLab::removeDevice(const QString& id)
{
    edit(dir, [&](World& w) { w.removeDevice(id); });
}

void DeviceLab::updateDevice(const QString& id, const QJsonObject& fields)
{
    edit(dir, [&](World& w) {
        // Top-level keys of fields replace the device's own, and nested objects are replaced
        // whole; an unknown id changes nothing.
        if (QJsonObject* dev = w.device(id))
            for (auto it = fields.begin(); it != fields.end(); ++it)
                dev->insert(it.key(), it.value());
    });
}

void DeviceLab::fault(const QString& id, const QJsonObject& f)
{
    edit(dir, [&](World& w) {
        // "*" adds the fault to the world config's faults; an unknown device id adds nothing.
        QJsonObject* target = id == QLatin1String("*") ? &w.config : w.device(id);
        if (!target)
            return;
        QJsonArray faults = target->value(QLatin1String("faults")).toArray();
        faults.append(f);
        target->insert(QStringLiteral("faults"), faults);
    });
}

void DeviceLab::fault(const QString& id, const QString& json)
{
    // Text that is not a JSON object gives an empty object, which is still appended as a fault.
    fault(id, QJsonDocument::fromJson(json.toUtf8()).object());
}

void DeviceLab::setConfig(const QString& key, const QJsonValue& value)
{
    edit(dir, [&](World& w) { w.config.insert(key, value); });
}

void DeviceLab::loadScenario(const QString& file)
{
    try {
        QJsonObject scenario = Scenario::load(file);
        QJsonObject config = scenario.value(QLatin1String("config")).toObject();
        // The lab's short time scale applies unless the scenario sets its own.
        if (!config.contains(QLatin1String("timeScale")))
            config.insert(QStringLiteral("timeScale"), kTimeScale);
        scenario.insert(QStringLiteral("config"), config);
        Scenario::create(stateOf(dir), scenario);
    } catch (const DevsimError& e) {
        qWarning("DeviceLab: %s", qPrintable(e.message));
    }
}

QJsonObject DeviceLab::device(const QString& id)
{
    QJsonObject dev;
    // Even this read is a transaction: due reboots land and may be written. An unknown id or a
    // failed transaction gives an empty object.
    edit(dir, [&](World& w) {
        if (const QJsonObject* d = w.device(id))
            dev = *d;
    });
    return dev;
}

QString DeviceLab::mode(const QString& id)
{
    const QJsonObject dev = device(id);
    return dev.isEmpty() ? QString() : SimDevice::mode(dev);
}

QJsonArray DeviceLab::flashed(const QString& id) { return device(id).value(QLatin1String("flashed")).toArray(); }
QJsonArray DeviceLab::history(const QString& id) { return device(id).value(QLatin1String("history")).toArray(); }

void DeviceLab::settle()
{
    // An empty change: building the World lands due reboots, and commit writes them only if their
    // files are free and unchanged.
    edit(dir, [](World&) {});
}

void DeviceLab::fastForward(const QString& id)
{
    // Every scheduled time later than now is pulled back to now, then settle lands the whole
    // schedule in order; an empty id does this for every device. Because the device changes after
    // the snapshot's own settle, the result is written as a caller change under waiting locks.
    edit(dir, [&](World& w) {
        for (const QString& other : w.ids()) {
            if (!id.isEmpty() && other != id)
                continue;
            QJsonObject* dev = w.device(other);
            QJsonArray schedule = dev->value(QLatin1String("schedule")).toArray();
            for (int i = 0; i < schedule.size(); ++i) {
                QJsonObject entry = schedule.at(i).toObject();
                entry.insert(QStringLiteral("at"), qMin<qint64>(w.now, qint64(entry.value(QLatin1String("at")).toDouble())));
                schedule.replace(i, entry);
            }
            dev->insert(QStringLiteral("schedule"), schedule);
        }
        w.settle();
    });
}

bool DeviceLab::waitForMode(const QString& id, const QString& wanted, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Each poll runs a transaction, so due reboots land while waiting. The mode is checked
        // before the time-out, so a mode already reached returns true even with a zero time-out.
        if (mode(id) == wanted)
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
}

QList<QJsonObject> DeviceLab::calls(const QString& tool, bool endOnly) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& c : stateOf(dir).readCalls()) {
        // endOnly keeps only entries whose phase is "end"; an empty tool keeps every tool.
        if (endOnly && c.value(QLatin1String("phase")).toString() != QLatin1String("end"))
            continue;
        if (tool.isEmpty() || c.value(QLatin1String("tool")).toString() == tool)
            result.append(c);
    }
    return result;
}

QList<QStringList> DeviceLab::argvs(const QString& tool) const
{
    QList<QStringList> result;
    for (const QJsonObject& c : calls(tool)) {
        QStringList argv;
        for (const auto& a : c.value(QLatin1String("argv")).toArray())
            argv.append(a.toString());
        result.append(argv);
    }
    return result;
}

QList<qint64> DeviceLab::runningPids() const
{
    QList<qint64> alive;
    // Listed pids whose process ended or is a zombie are left out.
    for (qint64 pid : stateOf(dir).runningPids())
        if (World::processAlive(pid))
            alive.append(pid);
    return alive;
}

void DeviceLab::killLeftovers()
{
    const DevsimState state = stateOf(dir);
    for (qint64 pid : state.runningPids()) {
        // Only fakes that this process started (its children).
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The parent pid is the fourth field of the stat file. Splitting the text after the last
        // ')' on spaces gives an empty first item, then the state, then the parent pid at index 2.
        const bool ours = stat.open(QIODevice::ReadOnly)
            && QString::fromLatin1(stat.readAll()).section(QLatin1Char(')'), -1).split(QLatin1Char(' ')).value(2).toLongLong() == QCoreApplication::applicationPid();
        // A process is killed only while it is alive and still runs the devsim program, so a
        // reused pid is not hit. Every listed pid is cleared from the state, whether it was killed
        // or not.
        if (ours && World::processAlive(pid) && World::isFake(pid, devsimPath()))
            ::kill(pid_t(pid), SIGKILL);
        state.clearRunning(pid);
    }
}
