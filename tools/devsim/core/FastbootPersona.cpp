/*
 * Simulates the fastboot command-line tool against the shared simulated world. FastbootRun parses
 * the arguments once. run() then either answers local commands (version, devices, help) through
 * simple() or goes through onDevice(). onDevice polls until a fastboot-mode device matches the
 * selector and draws any call-level fault, then either answers getvar or builds a list of Steps
 * and plays them in runSteps. Each Step prints its label, sleeps its simulated time, then applies
 * its effect inside a World::transact, so changes to the device record land together; a failure
 * prints FAILED and ends the Call with exit 1.
 */
#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <functional>

namespace {
// Printed in place of the serial by listDevices when a noperm listing fault fires for the device.
const char* const kNoPermissions =
    "no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html]";

// One labelled exchange with the bootloader ("Writing 'system'   OKAY [...]").
struct Step
{
    // Padded to 50 columns by printLabel, and lowercased at its first letter in legacy style; an
    // empty label still prints the padding.
    QString label;
    // Extra simulated time slept before the effect runs; only the flash Writing step sets it, and
    // runSteps adds the device's cmdMs to the first step.
    qint64 ms = 0;
    // Runs under the lock at the end of the step: applies the effect and
    // returns the info lines, or sets *failure.
    std::function<QStringList(World&, QJsonObject&, QString* failure)> effect;
};

// Holds the state of one fastboot invocation: the parsed options and command, the Call that
// records it in the world, the device id and command time found by waitForDevice, and the reboot
// bookkeeping that rebootStep sets and waitForDisconnect reads.
class FastbootRun
{
public:
    // Parsing runs before the timer starts, so "Total time" counts from after option parsing.
    FastbootRun(const DevsimState& s, const QStringList& a, const QString& invokedAs)
        : state(s), args(a), program(invokedAs), call(s, QStringLiteral("fastboot"), a)
    {
        parse();
        total.start();
    }

    int run();

private:
    void parse();
    int simple(const std::function<void(World&, ToolOutput&)>& body);
    void listDevices(World& w, ToolOutput& out);
    QJsonObject* find(World& w);
    void waitForDevice();
    int onDevice();
    int getvar();
    int runSteps(const QList<Step>& steps);
    bool buildSteps(QList<Step>* steps);
    bool flashSteps(QList<Step>* steps);
    bool rebootSteps(QList<Step>* steps);
    // plain and why are passed through unchanged to World::reboot; waits=false keeps the client
    // from lingering for the disconnect.
    Step rebootStep(const QString& label, const BootTarget& target, bool plain, const QString& why, bool waits = true);
    // After a reboot, fastboot waits (up to 3 s) for the USB device to go.
    void waitForDisconnect();
    Step eraseStep() const;
    Step oemStep();
    bool usageError(const QString& text);
    bool failStep(const QString& reason);
    QString styled(const QString& label) const;
    void printLabel(const QString& label) const;
    void finished() const;
    // Empty when no fault was drawn, so every action() comparison falls through to normal
    // behaviour.
    QString action() const { return call.fault.value(QLatin1String("do")).toString(); }
    int fail(const QString& text, int code = 1) const
    {
        Console::err(text.toUtf8() + '\n');
        return code;
    }

    const DevsimState& state;
    const QStringList args;
    const QString program;
    Call call;
    QElapsedTimer total;
    QString selector;
    // Set once any -t appears, even if a later -s replaces the selector; run() rejects it unless
    // config fastbootLegacyT is true.
    bool usedT = false;
    // From config fastbootStyle == "legacy"; switches labels and the final line to lowercase.
    bool legacyStyle = false;
    bool version = false;
    QString command;
    QStringList rest;
    QString text;
    QString deviceId;
    // Set by rebootStep and read by runSteps after the last step succeeds.
    bool waitsForDisconnect = false;
    qint64 leavesAtMs = -1;   // -1: the device does not leave
    qint64 commandMs = 0;     // the device's timing.cmdMs: how long it works on a command
};

// How long fastboot waits for a rebooting USB device to disappear.
constexpr qint64 kDisconnectWaitMs = 3000;

// Scans leading options. -s and -t take the next word as selector (-t adds "tcp:"), the options in
// withValue skip their value, other dashed words are ignored, and the first other word is the
// command. Example: "-s ABC -w flash boot x.img" gives selector ABC, command flash and rest [boot,
// x.img]. A trailing -s with no value reaches the dashed-word branch and is ignored; a lone "-"
// becomes the command.
void FastbootRun::parse()
{
    static const QStringList withValue{QStringLiteral("-S"), QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-p"),
                                       QStringLiteral("--slot"), QStringLiteral("-b"), QStringLiteral("--base")};
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if ((a == QLatin1String("-s") || a == QLatin1String("-t")) && i + 1 < args.size()) {
            usedT = usedT || a == QLatin1String("-t");
            selector = a == QLatin1String("-t") ? QStringLiteral("tcp:") + args.at(i + 1) : args.at(i + 1);
            ++i;
        } else if (withValue.contains(a) && i + 1 < args.size()) {
            ++i;
        } else if (a == QLatin1String("--version")) {
            version = true;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            continue;
        } else {
            break;
        }
    }
    // args.value(i) yields an empty command when only options were given, which run() answers with
    // the usage error.
    command = args.value(i);
    rest = args.mid(i + 1);
    // Fault patterns are matched against this text, which has the selector options and their
    // values removed.
    text = Faults::commandText(QStringLiteral("fastboot"), args, true);
}

QString FastbootRun::styled(const QString& label) const
{
    if (!legacyStyle || label.isEmpty())
        return label;
    // Only the first character changes: "Writing 'boot'" becomes "writing 'boot'".
    return label.at(0).toLower() + label.mid(1);
}

void FastbootRun::printLabel(const QString& label) const
{
    // Padding the label puts the OKAY/FAILED result that follows in a fixed column on stderr.
    Console::err(QString::asprintf("%-50s ", styled(label).toUtf8().constData()).toUtf8());
}

void FastbootRun::finished() const
{
    const QString line = legacyStyle ? QStringLiteral("finished. total time: %1s\n") : QStringLiteral("Finished. Total time: %1s\n");
    // Milliseconds since construction as seconds with three decimals, e.g. 1234 ms prints
    // "1.234s".
    Console::err(line.arg(QString::asprintf("%.3f", total.elapsed() / 1000.0)).toUtf8());
}

// Runs a command that needs no device. The fault drawn with an empty device id decides the rest:
// "output" replaces the result with the fault's stdout, stderr and exit; "hang" and "crash" skip
// the body and act after the transaction; "exit" keeps the body's output but sets the code
// (default 1). A fault that waits moves the end of the call to call.finish after faultWait.
int FastbootRun::simple(const std::function<void(World&, ToolOutput&)>& body)
{
    ToolOutput out;
    World::transact(state, [&](World& w) {
        // An empty device id makes Faults::take consult only the config fault list.
        call.start(w, {}, Faults::take(w, {}, text));
        if (action() == QLatin1String("output")) {
            out.out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
            out.err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
            out.exitCode = call.fault.value(QLatin1String("exit")).toInt();
        } else if (action() != QLatin1String("hang") && action() != QLatin1String("crash")) {
            body(w, out);
            if (action() == QLatin1String("exit"))
                out.exitCode = call.fault.value(QLatin1String("code")).toInt(1);
        }
        // The call ends inside the transaction only when nothing postpones it; otherwise
        // call.finish below ends it after the wait.
        if (action() != QLatin1String("hang") && action() != QLatin1String("crash") && !call.faultWaits())
            call.end(w, out.exitCode);
    }, &out);
    // hang and crash run after the transaction has committed, so the call start is already
    // recorded.
    if (action() == QLatin1String("hang"))
        call.hang();
    if (action() == QLatin1String("crash"))
        Call::crash();
    if (call.faultWaits()) {
        call.faultWait();
        call.finish(out.exitCode);
    }
    // Output is printed only after any fault wait, so the simulated delay comes before it.
    out.print();
    return out.exitCode;
}

int FastbootRun::run()
{
    // Reads the style settings first. A disallowed -t is recorded through call.once with exit 1
    // and fails before any device lookup. Then --version, an empty command, devices and help are
    // answered locally, and every other command needs a device.
    bool allowT = false;
    World::transact(state, [&](World& w) {
        legacyStyle = w.config.value(QLatin1String("fastbootStyle")).toString() == QLatin1String("legacy");
        allowT = w.config.value(QLatin1String("fastbootLegacyT")).toBool();
        if (usedT && !allowT)
            call.once(w, {}, {}, 1);
    });
    // Debian's fastboot has no -t: it fails while parsing the options.
    if (usedT && !allowT)
        return fail(Persona::argv0 + QStringLiteral(": invalid option -- 't'"));
    // --version is checked before the empty command, so "fastboot --version" alone prints the
    // version.
    if (version)
        return simple([&](World&, ToolOutput& out) {
            out.out(QStringLiteral("fastboot version 29.0.6-debian\nInstalled as %1\n").arg(program).toUtf8());
        });
    if (command.isEmpty())
        return simple([](World&, ToolOutput& out) {
            out.err("fastboot: usage: no command\n");
            out.exitCode = 1;
        });
    if (command == QLatin1String("devices"))
        return simple([&](World& w, ToolOutput& out) { listDevices(w, out); });
    if (command == QLatin1String("help"))
        return simple([](World&, ToolOutput& out) { out.out("usage: fastboot [OPTION...] COMMAND...\n"); });
    return onDevice();
}

// Lists only fastboot-mode devices, in byLocation order. With -t, only the device whose ip matches
// the tcp selector and whose fastbootTcp flag is on (default true) is shown, by its ip. Otherwise
// each USB device is shown by serial; listing faults may replace it with the no-permission text or
// question marks, and an empty serial also shows question marks. -l counts before or after the
// command.
void FastbootRun::listDevices(World& w, ToolOutput& out)
{
    const bool longForm = rest.contains(QStringLiteral("-l")) || args.contains(QStringLiteral("-l"));
    for (QJsonObject* dev : w.byLocation()) {
        if (SimDevice::mode(*dev) != QLatin1String("fastboot"))
            continue;
        if (usedT) {
            if (QStringLiteral("tcp:") + SimDevice::ip(*dev) == selector && SimDevice::ethFlag(*dev, QStringLiteral("fastbootTcp"), true))
                out.out(SimDevice::ip(*dev).toUtf8() + "\tfastboot\n");
            continue;
        }
        if (!SimDevice::onUsb(*dev))
            continue;
        // Also counts the listing faults against skip/times and may set offlineUntil, so every
        // listing uses them up.
        const Faults::Listing f = Faults::listing(w, *dev, text);
        QString serial = SimDevice::fastbootSerial(*dev);
        if (f.noperm)
            serial = QString::fromLatin1(kNoPermissions);
        else if (f.hidden || serial.isEmpty())
            serial = QStringLiteral("????????????");
        if (longForm)
            out.out(QString::asprintf("%-22s fastboot usb:%s\n", serial.toUtf8().constData(),
                                      SimDevice::usbPath(*dev).toUtf8().constData())
                        .toUtf8());
        else
            out.out(serial.toUtf8() + "\tfastboot\n");
    }
}

QJsonObject* FastbootRun::find(World& w)
{
    for (QJsonObject* dev : w.byLocation()) {
        if (SimDevice::mode(*dev) != QLatin1String("fastboot"))
            continue;
        if (selector.isEmpty()) {
            if (SimDevice::onUsb(*dev))
                return dev;
        } else if (selector.startsWith(QLatin1String("tcp:"))) {
            if (selector.mid(4).section(QLatin1Char(':'), 0, 0) == SimDevice::ip(*dev)
                && SimDevice::ethFlag(*dev, QStringLiteral("fastbootTcp"), true))
                return dev;
        } else if (SimDevice::onUsb(*dev)
                   && (selector == SimDevice::fastbootSerial(*dev) || selector == QStringLiteral("usb:") + SimDevice::usbPath(*dev))) {
            return dev;
        }
    }
    return nullptr;
}

// Polls every call.pollMs until find succeeds and returns only then. The Call starts on the first
// pass even with no device present. On success it keeps the device id and cmdMs and draws this
// device's call fault. A "disappear" fault whose phase is not "after" sets the device to gone at
// once, so later checks find no device.
void FastbootRun::waitForDevice()
{
    bool first = true;
    bool found = false;
    for (;;) {
        World::transact(state, [&](World& w) {
            found = false;
            QJsonObject* dev = find(w);
            if (first)
                call.start(w, {}, {});
            if (dev) {
                found = true;
                deviceId = SimDevice::id(*dev);
                call.deviceId = deviceId;
                commandMs = SimDevice::timing(*dev, QStringLiteral("cmdMs"));
                call.fault = Faults::take(w, deviceId, text);
                if (action() == QLatin1String("disappear") && call.fault.value(QLatin1String("phase")).toString() != QLatin1String("after"))
                    w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
            }
        });
        if (found)
            return;
        if (first) {
            if (selector.startsWith(QLatin1String("tcp:"))) {
                QString target = selector.mid(4);
                if (!target.contains(QLatin1Char(':')))
                    target += QStringLiteral(":5554");
                Console::err(QStringLiteral("error: Failed to connect to %1\n").arg(target).toUtf8());
            }
            Console::err(QStringLiteral("< waiting for %1 >\n").arg(selector.isEmpty() ? QStringLiteral("any device") : selector).toUtf8());
            first = false;
        }
        call.sleep(call.pollMs);
    }
}

// Crash and output faults end the run here, before any command work; any fault wait happens before
// getvar or the steps.
int FastbootRun::onDevice()
{
    waitForDevice();
    if (action() == QLatin1String("crash"))
        Call::crash();
    if (action() == QLatin1String("output")) {
        Console::out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
        Console::err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
        call.finish(call.fault.value(QLatin1String("exit")).toInt());
        return call.fault.value(QLatin1String("exit")).toInt();
    }
    call.faultWait();
    if (command == QLatin1String("getvar"))
        return getvar();
    QList<Step> steps;
    // A false return means buildSteps has already printed the error and finished the call.
    if (!buildSteps(&steps))
        return 1;
    return runSteps(steps);
}

// Sleeps the device's cmdMs, then reads the variables in one transaction. Built-in product,
// version, max-download-size and serialno are merged with the device's vars object. "all" prints
// each one as "(bootloader) key:value" and then "all: "; a known name prints "name: value". A
// device no longer in fastboot mode fails with exit 1. An unknown name or a "fail" fault prints
// FAILED but exits 0 unless an "exit" fault sets the code.
int FastbootRun::getvar()
{
    const QString name = rest.value(0);
    if (action() == QLatin1String("hang"))
        call.hang();
    call.sleep(commandMs);
    QStringList lines;
    bool known = false;
    bool gone = false;
    World::transact(state, [&](World& w) {
        lines.clear();
        known = false;
        QJsonObject* dev = w.device(deviceId);
        gone = !dev || SimDevice::mode(*dev) != QLatin1String("fastboot");
        if (!gone) {
            QJsonObject vars{{QStringLiteral("product"), QStringLiteral("simboard")},
                             {QStringLiteral("version"), QStringLiteral("0.4")},
                             {QStringLiteral("max-download-size"), QStringLiteral("0x10000000")},
                             {QStringLiteral("serialno"), SimDevice::fastbootSerial(*dev)}};
            const QJsonObject own = dev->value(QLatin1String("vars")).toObject();
            // insert overwrites, so the device's own vars replace built-ins with the same key.
            for (auto it = own.begin(); it != own.end(); ++it)
                vars.insert(it.key(), it.value());
            if (name == QLatin1String("all")) {
                // QJsonObject iterates in sorted key order, so "all" lists the variables
                // alphabetically.
                for (auto it = vars.begin(); it != vars.end(); ++it)
                    lines.append(QStringLiteral("(bootloader) %1:%2").arg(it.key(), it.value().toVariant().toString()));
                lines.append(QStringLiteral("all: "));
                known = true;
            } else if (vars.contains(name)) {
                lines.append(QStringLiteral("%1: %2").arg(name, vars.value(name).toVariant().toString()));
                known = true;
            }
        }
    });
    int code = 0;
    if (gone) {
        printLabel(QStringLiteral("getvar:") + name);
        Console::err("FAILED (Write to device failed (No such device))\nfastboot: error: Command failed\n");
        code = 1;
    } else if (action() == QLatin1String("fail") || !known) {
        printLabel(QStringLiteral("getvar:") + name);
        const QString reason = action() == QLatin1String("fail")
            ? call.fault.value(QLatin1String("message")).toString(QStringLiteral("Unknown variable"))
            : QStringLiteral("Unknown variable");
        Console::err(QStringLiteral("FAILED (remote: '%1')\n").arg(reason).toUtf8());
        finished();
    } else {
        Console::err(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        finished();
    }
    if (action() == QLatin1String("exit"))
        code = call.fault.value(QLatin1String("code")).toInt(1);
    call.finish(code);
    return code;
}
}

namespace {
// Sets waitsForDisconnect when the step is built; there is never a wait over TCP. The effect
// scales the device's leaveMs only when the client will wait (otherwise 0) and passes it to
// World::reboot. It records leavesAtMs as the run-relative time the device leaves, or -1 when
// reboot reports that it stays.
Step FastbootRun::rebootStep(const QString& label, const BootTarget& target, bool plain, const QString& why, bool waits)
{
    // Over TCP the client does not wait, and the device leaves at once.
    waitsForDisconnect = waits && !selector.startsWith(QLatin1String("tcp:"));
    return Step{label, 0, [this, target, plain, why](World& w, QJsonObject& dev, QString*) {
                    const qint64 leaveMs = waitsForDisconnect ? w.scaled(SimDevice::timing(dev, QStringLiteral("leaveMs"))) : 0;
                    const bool leaves = w.reboot(dev, target, why, plain, call.fault, leaveMs);
                    leavesAtMs = leaves ? total.elapsed() + leaveMs : -1;
                    return QStringList();
                }};
}

// Sleeps until the device leaves or the scaled 3 s limit passes, whichever comes first. Example:
// elapsed 1000, scale 1, leavesAtMs 2500 gives a limit of 4000 and an end of 2500, so it sleeps
// 1500; with leavesAtMs -1 it sleeps the full 3000.
void FastbootRun::waitForDisconnect()
{
    qint64 limitMs = 0;
    World::transact(state, [&](World& w) { limitMs = total.elapsed() + w.scaled(kDisconnectWaitMs); });
    const qint64 until = leavesAtMs >= 0 ? qMin(leavesAtMs, limitMs) : limitMs;
    // qMax keeps the sleep at zero when the leave time has already passed.
    call.sleep(qMax<qint64>(0, until - total.elapsed()));
}

// Returns false so the step builders can return its result directly after the call has ended with
// exit 1.
bool FastbootRun::usageError(const QString& text)
{
    fail(text);
    call.finish(1);
    return false;
}

// Without a file argument, uses $ANDROID_PRODUCT_OUT/<partition>.img. The file must exist before
// any step runs. Builds a "Sending" step with the size in whole KB and no effect, then a "Writing"
// step that lasts flashMsPerMB times the size in MB and appends a record to the device's flashed
// array. Example: 3145728 bytes at 200 ms/MB shows 3072 KB and writes for 600 ms.
bool FastbootRun::flashSteps(QList<Step>* steps)
{
    const QString partition = rest.value(0);
    QString file = rest.value(1);
    if (file.isEmpty()) {
        const QString productOut = qEnvironmentVariable("ANDROID_PRODUCT_OUT");
        if (productOut.isEmpty())
            return usageError(QStringLiteral("fastboot: error: ANDROID_PRODUCT_OUT not set"));
        file = productOut + QLatin1Char('/') + partition + QStringLiteral(".img");
    }
    const QFileInfo info(file);
    if (!info.isFile())
        return usageError(QStringLiteral("fastboot: error: cannot load '%1': No such file or directory").arg(file));
    const qint64 bytes = info.size();
    qint64 perMB = 0;
    World::transact(state, [&](World& w) {
        // A device missing at this moment leaves perMB at 0, so the write takes no extra time.
        if (QJsonObject* dev = w.device(deviceId))
            perMB = SimDevice::timing(*dev, QStringLiteral("flashMsPerMB"));
    });
    const QString path = info.absoluteFilePath();
    steps->append({QStringLiteral("Sending '%1' (%2 KB)").arg(partition).arg(bytes / 1024), 0, {}});
    steps->append({QStringLiteral("Writing '%1'").arg(partition), qint64(perMB * (bytes / 1048576.0)),
                   [this, partition, path, bytes](World& w, QJsonObject& dev, QString*) {
                       // The array is read, extended and inserted back, because value() returns a
                       // copy and changes to it would otherwise be lost.
                       QJsonArray flashed = dev.value(QLatin1String("flashed")).toArray();
                       flashed.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("fastboot")},
                                                  {QStringLiteral("partition"), partition},
                                                  {QStringLiteral("file"), path},
                                                  {QStringLiteral("bytes"), bytes},
                                                  {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                                  {QStringLiteral("t"), w.now}});
                       dev.insert(QStringLiteral("flashed"), flashed);
                       return QStringList();
                   }});
    return true;
}

// The effect appends the partition and the world time to the device's erased array; the label is
// built now from rest.
Step FastbootRun::eraseStep() const
{
    const QString partition = rest.value(0);
    return {QStringLiteral("Erasing '%1'").arg(partition), 0, [partition](World& w, QJsonObject& dev, QString*) {
                QJsonArray erased = dev.value(QLatin1String("erased")).toArray();
                erased.append(QJsonObject{{QStringLiteral("partition"), partition}, {QStringLiteral("t"), w.now}});
                dev.insert(QStringLiteral("erased"), erased);
                return QStringList();
            }};
}

// The whole rest, joined by spaces, is the key into the device's oem object. A configured entry
// wins; without one, get_batt_info reports the battery level and "reboot dnx" reboots into
// fastboot; anything else fails as an unknown oem command. An entry whose result is not OKAY fails
// with its message. The returned info lines are printed as "(bootloader)" lines. The label is
// empty.
Step FastbootRun::oemStep()
{
    const QString key = rest.join(QLatin1Char(' '));
    return {QString(), 0, [this, key](World& w, QJsonObject& dev, QString* failure) {
                QJsonObject entry = dev.value(QLatin1String("oem")).toObject().value(key).toObject();
                if (entry.isEmpty() && key == QLatin1String("get_batt_info"))
                    entry.insert(QStringLiteral("info"), QJsonArray{QStringLiteral("battery level: %1").arg(SimDevice::battery(dev))});
                else if (entry.isEmpty() && key == QLatin1String("reboot dnx"))
                    w.reboot(dev, BootTarget{QStringLiteral("fastboot"), true, {}, {}}, QStringLiteral("fastboot oem reboot dnx"), false,
                             call.fault);
                else if (entry.isEmpty())
                    *failure = QStringLiteral("remote: 'unknown oem command'");
                // A missing result counts as OKAY, so the built-in fallbacks pass this check.
                if (entry.value(QLatin1String("result")).toString(QStringLiteral("OKAY")) != QLatin1String("OKAY"))
                    *failure = QStringLiteral("remote: '%1'").arg(
                        entry.value(QLatin1String("message")).toString(QStringLiteral("oem command failed")));
                QStringList info;
                for (const auto& v : entry.value(QLatin1String("info")).toArray())
                    info.append(v.toString());
                return info;
            }};
}

// reboot-bootloader acts as "reboot bootloader". continue and "reboot fastboot" do not wait for
// the disconnect; only continue and plain reboot pass plain=true to World::reboot. Any other
// target is a usage error.
bool FastbootRun::rebootSteps(QList<Step>* steps)
{
    const QString target = command == QLatin1String("reboot-bootloader") ? QStringLiteral("bootloader") : rest.value(0);
    const BootTarget main{QStringLiteral("android"), false, {}, QStringLiteral("main")};
    if (command == QLatin1String("continue"))
        steps->append(rebootStep(QStringLiteral("Resuming boot"), main, true, QStringLiteral("fastboot continue"), false));
    else if (target.isEmpty())
        steps->append(rebootStep(QStringLiteral("Rebooting"), main, true, QStringLiteral("fastboot reboot")));
    else if (target == QLatin1String("bootloader"))
        steps->append(rebootStep(QStringLiteral("Rebooting into bootloader"), BootTarget{QStringLiteral("fastboot"), false, {}, {}},
                                 false, QStringLiteral("fastboot reboot bootloader")));
    else if (target == QLatin1String("recovery"))
        steps->append(rebootStep(QStringLiteral("Rebooting into recovery"),
                                 BootTarget{QStringLiteral("android"), false, QStringLiteral("recovery"), {}}, false,
                                 QStringLiteral("fastboot reboot recovery")));
    else if (target == QLatin1String("fastboot"))
        steps->append(rebootStep(QStringLiteral("Rebooting into fastboot"), BootTarget{QStringLiteral("fastboot"), false, {}, {}},
                                 false, QStringLiteral("fastboot reboot fastboot"), false));
    else
        return usageError(QStringLiteral("fastboot: usage: unknown reboot target %1").arg(target));
    return true;
}

// flash builds its own two steps; erase, oem and reboot-family commands build one step each.
// flashing and set_active are accepted with a single no-op step.
bool FastbootRun::buildSteps(QList<Step>* steps)
{
    if (command == QLatin1String("flash"))
        return flashSteps(steps);
    if (command == QLatin1String("erase"))
        steps->append(eraseStep());
    else if (command == QLatin1String("oem"))
        steps->append(oemStep());
    else if (command == QLatin1String("reboot") || command == QLatin1String("reboot-bootloader") || command == QLatin1String("continue"))
        return rebootSteps(steps);
    else if (command == QLatin1String("flashing") || command == QLatin1String("set_active"))
        steps->append({QString(), 0, [](World&, QJsonObject&, QString*) { return QStringList(); }});
    else
        return usageError(QStringLiteral("fastboot: usage: unknown command %1").arg(command));
    return true;
}

// Always returns false; the call ends with exit 1.
bool FastbootRun::failStep(const QString& reason)
{
    Console::err(QStringLiteral("FAILED (%1)\nfastboot: error: Command failed\n").arg(reason).toUtf8());
    call.finish(1);
    return false;
}

// Each step prints its label, honours a hang fault and sleeps its time (plus cmdMs on the first
// step). Then one transaction checks that the device is still in fastboot mode and applies a fault
// or the effect. A "disappear" fault with phase "after" lets the first step succeed and removes
// the device at the second; with a single step it removes the device after the effect. A "fail"
// fault only hits the last step. Any failure ends the run with exit 1.
int FastbootRun::runSteps(const QList<Step>& steps)
{
    const bool disappearAfter = action() == QLatin1String("disappear")
        && call.fault.value(QLatin1String("phase")).toString() == QLatin1String("after");
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        const bool last = i == steps.size() - 1;
        QElapsedTimer stepTimer;
        stepTimer.start();
        printLabel(step.label);
        if (action() == QLatin1String("hang"))
            call.hang();
        // The device's own time for the command passes in its first exchange.
        call.sleep(step.ms + (i == 0 ? commandMs : 0));
        QString failure;
        QStringList info;
        World::transact(state, [&](World& w) {
            failure.clear();
            info.clear();
            QJsonObject* dev = w.device(deviceId);
            if (!dev || SimDevice::mode(*dev) != QLatin1String("fastboot")) {
                failure = QStringLiteral("Write to device failed (No such device)");
            } else if (disappearAfter && i > 0) {
                w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
                failure = QStringLiteral("Write to device failed (No such device)");
            } else if (last && action() == QLatin1String("fail")) {
                failure = QStringLiteral("remote: '%1'").arg(call.fault.value(QLatin1String("message")).toString(QStringLiteral("failed")));
            } else if (step.effect) {
                info = step.effect(w, *dev, &failure);
                if (disappearAfter && steps.size() == 1)
                    w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
            }
        });
        // Info lines print even when the step failed, so they appear before FAILED.
        for (const QString& line : std::as_const(info))
            Console::err(QStringLiteral("(bootloader) %1\n").arg(line).toUtf8());
        if (!failure.isEmpty())
            return failStep(failure) ? 0 : 1;
        // A "no-okay" fault prints just a newline in place of the OKAY line.
        if (action() == QLatin1String("no-okay"))
            Console::err("\n");
        else
            Console::err(QString::asprintf("OKAY [%7.3fs]\n", stepTimer.elapsed() / 1000.0).toUtf8());
    }
    // Reached only when every step succeeded.
    if (waitsForDisconnect)
        waitForDisconnect();
    finished();
    const int code = action() == QLatin1String("exit") ? call.fault.value(QLatin1String("code")).toInt(1) : 0;
    call.finish(code);
    return code;
}
}

// Each invocation builds a fresh FastbootRun, so no parsed state carries over between calls.
int Persona::fastboot(const DevsimState& state, const QStringList& args, const QString& invokedAs)
{
    return FastbootRun(state, args, invokedAs).run();
}
