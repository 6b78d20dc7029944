/*
 * Implements the adb command-line persona of the device simulator. Global options are parsed
 * first; the command word then decides between host commands, which need no device, and device
 * commands, which need exactly one usable transport. Every step that reads or changes shared state
 * runs inside World::transact, while sleeps and polls happen between transactions. A device
 * command runs as begin (select the transport, start the Call, take a fault), print, sleep the
 * device's cmdMs, poll for wait-for commands, complete (select again, execute, apply the fault),
 * print, pause, finish. Faults can replace the output, fail the command in its own style, change
 * the exit code, or make the device go away or offline.
 */
#include "AdbFiles.h"
#include "AdbShell.h"
#include "AdbTransports.h"
#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QSet>

namespace {
// Commands that need a device; a word in neither set is an unknown command.
const QSet<QString> kDeviceCommands{
    QStringLiteral("get-state"),       QStringLiteral("get-serialno"),       QStringLiteral("get-devpath"),
    QStringLiteral("wait-for-device"), QStringLiteral("wait-for-usb-device"), QStringLiteral("wait-for-any-device"),
    QStringLiteral("wait-for-recovery"), QStringLiteral("root"),             QStringLiteral("unroot"),
    QStringLiteral("reboot"),          QStringLiteral("shell"),              QStringLiteral("push"),
    QStringLiteral("pull"),            QStringLiteral("install"),            QStringLiteral("backup"),
    QStringLiteral("restore"),         QStringLiteral("remount")};
// "--version" is listed so that it also works as the command word.
const QSet<QString> kHostCommands{QStringLiteral("devices"),      QStringLiteral("connect"),     QStringLiteral("disconnect"),
                                  QStringLiteral("start-server"), QStringLiteral("kill-server"), QStringLiteral("version"),
                                  QStringLiteral("--version")};

// adb's own waits: the handshake of adb connect, and the pause after
// "restarting adbd" (adb root, adb unroot) while adbd comes back.
constexpr qint64 kConnectTimeoutMs = 10000;
// Scaled by w.scaled in restartAdbd, as is the restart time.
constexpr qint64 kRootPauseMs = 3000;
// How long adbd is away while it restarts.
constexpr qint64 kAdbdRestartMs = 1000;

// Maps the argument of adb reboot; plain is true only when there is no argument. "bootloader" and
// "fastboot" give fastboot mode, "dnx" gives fastboot with the second field true, "download" and
// "downloader" give dltool, and "recovery" and "sideload" give android carrying the word itself.
// Any other word, empty included, gives android with "main".
BootTarget rebootTarget(const QString& target, bool* plain)
{
    *plain = target.isEmpty();
    if (target == QLatin1String("bootloader") || target == QLatin1String("fastboot"))
        return {QStringLiteral("fastboot"), false, {}, {}};
    if (target == QLatin1String("dnx"))
        return {QStringLiteral("fastboot"), true, {}, {}};
    if (target == QLatin1String("downloader") || target == QLatin1String("download"))
        return {QStringLiteral("dltool"), false, {}, {}};
    if (target == QLatin1String("recovery") || target == QLatin1String("sideload"))
        return {QStringLiteral("android"), false, target, {}};
    return {QStringLiteral("android"), false, {}, QStringLiteral("main")};
}

// One adb invocation. The constructor parses at once, so run() can dispatch on command right away.
class AdbRun
{
public:
    // The Call is given the raw arguments, global options included.
    AdbRun(const DevsimState& s, const QStringList& a, const QString& invokedAs)
        : state(s), args(a), program(invokedAs), call(s, QStringLiteral("adb"), a)
    {
        parse();
    }

    int run();

private:
    void parse();
    void ensureServer(ToolOutput& daemon);
    int host();
    int device();
    // Under the lock: selects the device and starts the call; false when
    // the command ended there (no usable device).
    bool begin(ToolOutput& out, AdbTransport* transport, qint64* cmdMs);
    // Under the lock: runs the command on the device if it is still there.
    void complete(const AdbTransport& transport, ToolOutput& out);
    bool select(World& w, AdbTransport* t, QString* error);
    void noDevice(const QString& error, ToolOutput& out) const;
    void devices(World& w, ToolOutput& out);
    void connect(World& w, ToolOutput& out);
    void disconnect(World& w, ToolOutput& out);
    void execute(World& w, QJsonObject& dev, const AdbTransport& t, ToolOutput& out);
    void applyFault(World& w, ToolOutput& out) const;
    void failWith(const QString& message, bool legacyShell, ToolOutput& out) const;
    // adb connect to a device whose port 5555 accepts but never speaks adb.
    bool connectsToSilentPort(World& w) const;
    QString connectTarget() const;
    bool waiting() const { return command.startsWith(QLatin1String("wait-for-")); }
    // adbd restarts: offline for a moment; adb pauses before it returns.
    void restartAdbd(World& w, QJsonObject& dev);
    // Set only by restartAdbd and reset by every execute; device() sleeps it after the output is
    // printed.
    qint64 pauseAfterMs = 0;

    const DevsimState& state;
    const QStringList args;
    const QString program;
    Call call;
    // From -s or ANDROID_SERIAL; hasSerial tells select to filter by it.
    QString serial;
    bool hasSerial = false;
    // Used only in daemon messages: -P, else ANDROID_ADB_SERVER_PORT, else 5037.
    QString port = QStringLiteral("5037");
    QString command;
    QStringList rest;
    // The command text used to match faults and passed to AdbTransports::list.
    QString text;
};

void AdbRun::parse()
{
    // Global options come before the command. -s keeps its serial, -t -H -P -L skip their value
    // and only -P's is kept, -d -e -a are skipped, and the first other argument is the command.
    // Example: "adb -s X -P 6000 shell ls" gives serial X, port 6000, command shell and rest [ls].
    static const QSet<QString> withValue{QStringLiteral("-t"), QStringLiteral("-H"), QStringLiteral("-P"), QStringLiteral("-L")};
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("-s") && i + 1 < args.size()) {
            serial = args.at(++i);
            hasSerial = true;
        } else if (withValue.contains(a) && i + 1 < args.size()) {
            if (a == QLatin1String("-P"))
                port = args.at(i + 1);
            ++i;
        } else if (a == QLatin1String("-d") || a == QLatin1String("-e") || a == QLatin1String("-a")) {
            continue;
        } else {
            // An option missing its value at the end (e.g. "adb -s") also stops here, so "-s"
            // becomes the command and is reported as unknown.
            break;
        }
    }
    if (!hasSerial && !qEnvironmentVariable("ANDROID_SERIAL").isEmpty()) {
        serial = qEnvironmentVariable("ANDROID_SERIAL");
        hasSerial = true;
    }
    command = args.value(i);
    rest = args.mid(i + 1);
    text = Faults::commandText(QStringLiteral("adb"), args, true);
    // Any "-P" in the whole list, even after the command, stops the environment port from taking
    // over.
    if (!qEnvironmentVariable("ANDROID_ADB_SERVER_PORT").isEmpty() && !args.contains(QStringLiteral("-P")))
        port = qEnvironmentVariable("ANDROID_ADB_SERVER_PORT");
}

int AdbRun::run()
{
    if (command.isEmpty()) {
        // Empty and unknown commands are still recorded as a call with exit 1 before the error is
        // printed.
        World::transact(state, [&](World& w) { call.once(w, {}, {}, 1); });
        Console::err("adb: usage: no command specified\n");
        return 1;
    }
    if (kHostCommands.contains(command))
        return host();
    if (kDeviceCommands.contains(command))
        return device();
    World::transact(state, [&](World& w) { call.once(w, {}, {}, 1); });
    Console::err(QStringLiteral("adb: unknown command %1\n").arg(command).toUtf8());
    return 1;
}

void AdbRun::ensureServer(ToolOutput& daemon)
{
    // When state.startAdbServer() returns true, adb's daemon-start lines go to stderr with the
    // port, e.g. tcp:5037.
    if (state.startAdbServer())
        daemon.err(QStringLiteral("* daemon not running; starting now at tcp:%1\n* daemon started successfully\n").arg(port).toUtf8());
}

void AdbRun::failWith(const QString& message, bool legacyShell, ToolOutput& out) const
{
    // Clears everything the command printed, then formats the message in the command's own style.
    // A legacy shell prints it on stdout with exit 0, a normal shell prints it on stderr with the
    // fault's code (default 1), install shows "Failure [...]" on stdout with exit 0, and push and
    // pull add "adb: error:".
    out.clear();
    if (command == QLatin1String("shell") && legacyShell) {
        out.out(message.toUtf8() + '\n');
        out.exitCode = 0;
    } else if (command == QLatin1String("shell")) {
        out.err(message.toUtf8() + '\n');
        out.exitCode = call.fault.value(QLatin1String("code")).toInt(1);
    } else if (command == QLatin1String("install")) {
        out.out("Performing Push Install\n");
        out.out(QStringLiteral("Failure [%1]\n").arg(message).toUtf8());
        out.exitCode = 0;
    } else if (command == QLatin1String("push") || command == QLatin1String("pull")) {
        out.err(QStringLiteral("adb: error: %1\n").arg(message).toUtf8());
        out.exitCode = 1;
    } else {
        out.err(message.toUtf8() + '\n');
        out.exitCode = 1;
    }
}

void AdbRun::applyFault(World& w, ToolOutput& out) const
{
    // Runs after the command's own output. "fail" replaces it, "exit" keeps it but sets the code
    // (default 1), and "disappear" in phase "after" removes the device once the command has run;
    // other actions do nothing here.
    const QJsonObject& f = call.fault;
    const QString action = f.value(QLatin1String("do")).toString();
    if (action == QLatin1String("fail")) {
        const QJsonObject* dev = w.device(call.deviceId);
        failWith(f.value(QLatin1String("message")).toString(QStringLiteral("error: simulated failure")), dev && AdbShell::legacy(*dev), out);
    } else if (action == QLatin1String("exit")) {
        out.exitCode = f.value(QLatin1String("code")).toInt(1);
    } else if (action == QLatin1String("disappear") && f.value(QLatin1String("phase")).toString() == QLatin1String("after")) {
        if (QJsonObject* dev = w.device(call.deviceId))
            w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
    }
}

int AdbRun::host()
{
    ToolOutput out;
    const bool isVersion = command == QLatin1String("version") || command == QLatin1String("--version");
    // The fault is taken with no device. version and kill-server don't start the daemon, and the
    // daemon lines are printed outside the lock, before the rest.
    World::transact(state, [&](World& w) { call.start(w, {}, Faults::take(w, {}, text)); });
    if (!isVersion && command != QLatin1String("kill-server"))
        ensureServer(out);
    out.print();
    out.clear();
    const QString action = call.applyCommonFault();
    // An "output" fault replaces the whole command, so it skips the connect wait and leaves the
    // server running.
    if (command == QLatin1String("connect") && action != QLatin1String("output")) {
        // adb connect waits 10 s for a handshake that a silent port never sends.
        qint64 handshakeMs = 0;
        // Only a silent port costs the scaled 10 s wait; call.sleep runs outside any transaction.
        World::transact(state, [&](World& w) { handshakeMs = connectsToSilentPort(w) ? w.scaled(kConnectTimeoutMs) : 0; });
        call.sleep(handshakeMs);
    }
    bool wasRunning = true;
    if (command == QLatin1String("kill-server") && action != QLatin1String("output"))
        wasRunning = state.stopAdbServer();
    World::transact(
        state,
        [&](World& w) {
            if (action == QLatin1String("output")) {
                out.out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
                out.err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
                out.exitCode = call.fault.value(QLatin1String("exit")).toInt();
            } else {
                if (isVersion) {
                    out.out(QStringLiteral("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as %1\n")
                                .arg(program)
                                .toUtf8());
                } else if (command == QLatin1String("kill-server")) {
                    if (!wasRunning)
                        out.err(QStringLiteral("cannot connect to daemon at tcp:%1: Connection refused\n").arg(port).toUtf8());
                } else if (command == QLatin1String("devices")) {
                    devices(w, out);
                } else if (command == QLatin1String("connect")) {
                    connect(w, out);
                } else if (command == QLatin1String("disconnect")) {
                    disconnect(w, out);
                }
                applyFault(w, out);
            }
            call.end(w, out.exitCode);
        },
        &out);
    out.print();
    return out.exitCode;
}

void AdbRun::devices(World& w, ToolOutput& out)
{
    // Transport ids count from 1 in list order. The short form is "serial<TAB>state". The long
    // form pads the serial to 22 columns, adds the usb path, and for usable transports adds
    // vars.product (default simboard): product "board" gives "product:board model:BOARD
    // device:board".
    const bool longForm = rest.contains(QStringLiteral("-l"));
    QByteArray text = "List of devices attached\n";
    int transportId = 0;
    for (const AdbTransport& t : AdbTransports::list(w, this->text)) {
        ++transportId;
        if (!longForm) {
            text += QStringLiteral("%1\t%2\n").arg(t.serial, t.state).toUtf8();
            continue;
        }
        QString line = QString::asprintf("%-22s %s", t.serial.toUtf8().constData(), t.state.toUtf8().constData());
        if (t.usb)
            line += QStringLiteral(" usb:") + t.usbPath;
        if (t.usable()) {
            const QJsonObject* dev = w.device(t.deviceId);
            const QString product = dev->value(QLatin1String("vars")).toObject().value(QLatin1String("product")).toString(
                QStringLiteral("simboard"));
            line += QStringLiteral(" product:%1 model:%2 device:%1").arg(product, product.toUpper());
        }
        line += QStringLiteral(" transport_id:%1\n").arg(transportId);
        text += line.toUtf8();
    }
    // The extra '\n' gives the blank line that ends adb's device list.
    out.out(text + '\n');
}

QString AdbRun::connectTarget() const
{
    QString target = rest.value(0);
    if (!target.isEmpty() && !target.contains(QLatin1Char(':')))
        target += QStringLiteral(":5555");
    return target;
}

bool AdbRun::connectsToSilentPort(World& w) const
{
    const QString target = connectTarget();
    // True only for a present device with an IP, a silent adb port and this serial that is not yet
    // adbConnected, so a second connect to the same device skips the wait.
    for (QJsonObject* dev : w.byLocation())
        if (SimDevice::adbTcpSerial(*dev) == target && SimDevice::ip(*dev) != QString() && SimDevice::adbTcpSilent(*dev)
            && SimDevice::present(*dev) && !SimDevice::ethFlag(*dev, QStringLiteral("adbConnected"), false))
            return true;
    return false;
}

void AdbRun::connect(World& w, ToolOutput& out)
{
    const QString target = connectTarget();
    if (target.isEmpty()) {
        out.err("adb: usage: adb connect <host>[:<port>]\n");
        out.exitCode = 1;
        return;
    }
    // Only port 5555 can match a device; any other port ends in "Connection refused". The first
    // matching device in byLocation order decides the result.
    const QString host = target.section(QLatin1Char(':'), 0, 0);
    const bool rightPort = target.section(QLatin1Char(':'), 1) == QLatin1String("5555");
    for (QJsonObject* dev : w.byLocation()) {
        if (SimDevice::ip(*dev) != host || !rightPort)
            continue;
        // A present silent device is marked connected anyway: the first connect reports failure,
        // later ones "already connected". Every such message keeps exit 0, as only the usage error
        // gives 1.
        if (SimDevice::adbTcpSilent(*dev) && SimDevice::present(*dev)) {
            // Real adb gave up waiting for the handshake; the address stays
            // listed, offline, until it is disconnected.
            const bool already = SimDevice::ethFlag(*dev, QStringLiteral("adbConnected"), false);
            QJsonObject eth = dev->value(QLatin1String("ethernet")).toObject();
            eth.insert(QStringLiteral("adbConnected"), true);
            dev->insert(QStringLiteral("ethernet"), eth);
            out.out((already ? QStringLiteral("already connected to %1\n") : QStringLiteral("failed to connect to %1\n")).arg(target).toUtf8());
            return;
        }
        // Otherwise the device must be in android mode with adbTcp on (default true); an
        // unauthorized device is refused without being marked.
        if (SimDevice::mode(*dev) != QLatin1String("android") || !SimDevice::ethFlag(*dev, QStringLiteral("adbTcp"), true))
            continue;
        if (SimDevice::adbState(*dev) == QLatin1String("unauthorized")) {
            out.out(QStringLiteral("failed to authenticate to %1\n").arg(target).toUtf8());
            return;
        }
        const bool already = SimDevice::ethFlag(*dev, QStringLiteral("adbConnected"), false);
        QJsonObject eth = dev->value(QLatin1String("ethernet")).toObject();
        eth.insert(QStringLiteral("adbConnected"), true);
        dev->insert(QStringLiteral("ethernet"), eth);
        out.out(QStringLiteral("%1 to %2\n").arg(already ? QStringLiteral("already connected") : QStringLiteral("connected"), target)
                    .toUtf8());
        return;
    }
    out.out(QStringLiteral("failed to connect to '%1': Connection refused\n").arg(target).toUtf8());
}

void AdbRun::disconnect(World& w, ToolOutput& out)
{
    // No target clears adbConnected on every device with an IP; a target clears only the one with
    // that serial, and an unknown target fails with exit 1. "disconnected everything" is printed
    // even when nothing was connected.
    QString target = rest.value(0);
    if (!target.isEmpty() && !target.contains(QLatin1Char(':')))
        target += QStringLiteral(":5555");
    bool found = false;
    for (QJsonObject* dev : w.byLocation()) {
        if (SimDevice::ip(*dev).isEmpty() || !SimDevice::ethFlag(*dev, QStringLiteral("adbConnected"), false))
            continue;
        if (!target.isEmpty() && SimDevice::adbTcpSerial(*dev) != target)
            continue;
        QJsonObject eth = dev->value(QLatin1String("ethernet")).toObject();
        eth.insert(QStringLiteral("adbConnected"), false);
        dev->insert(QStringLiteral("ethernet"), eth);
        found = true;
    }
    if (target.isEmpty()) {
        out.out("disconnected everything\n");
    } else if (found) {
        out.out(QStringLiteral("disconnected %1\n").arg(target).toUtf8());
    } else {
        out.err(QStringLiteral("error: no such device '%1'\n").arg(target).toUtf8());
        out.exitCode = 1;
    }
}

bool AdbRun::select(World& w, AdbTransport* t, QString* error)
{
    const QList<AdbTransport> list = AdbTransports::list(w, text);
    QList<AdbTransport> matches;
    // Without -s every transport matches. More than one match fails even when only one of them is
    // usable, and a single match must be usable, else its stateError is returned.
    for (const AdbTransport& candidate : list)
        if (!hasSerial || candidate.serial == serial)
            matches.append(candidate);
    if (matches.isEmpty()) {
        *error = hasSerial ? QStringLiteral("device '%1' not found").arg(serial) : QStringLiteral("no devices/emulators found");
        return false;
    }
    if (matches.size() > 1) {
        *error = QStringLiteral("more than one device/emulator");
        return false;
    }
    *t = matches.first();
    if (!t->usable()) {
        *error = t->stateError();
        return false;
    }
    return true;
}

void AdbRun::noDevice(const QString& error, ToolOutput& out) const
{
    // Copies adb's no-device output for each command. Some of it goes to stdout, and install with
    // an .apk and restore exit 255.
    const QByteArray e = error.toUtf8();
    if (command == QLatin1String("root") || command == QLatin1String("unroot")) {
        out.err("adb: unable to connect for " + command.toUtf8() + ": " + e + '\n');
        out.exitCode = 1;
    } else if (command == QLatin1String("push") || command == QLatin1String("pull")) {
        out.out("adb: error: failed to get feature set: " + e + '\n');
        out.exitCode = 1;
    } else if (command == QLatin1String("install")) {
        out.out("Performing Push Install\n");
        if (AdbFiles::isApk(rest)) {
            out.out("adb: error: failed to get feature set: " + e + '\n');
            out.err("error: " + e + '\n');
            out.exitCode = 255;
        } else {
            out.err("error: " + e + "\nadb: need APK file on command line\n");
            out.exitCode = 1;
        }
    } else if (command == QLatin1String("backup")) {
        out.out("WARNING: adb backup is deprecated and may be removed in a future release\n");
        out.err("adb: unable to connect for backup: " + e + '\n');
        out.exitCode = 1;
    } else if (command == QLatin1String("restore")) {
        out.out("WARNING: adb restore is deprecated and may be removed in a future release\n");
        out.err("adb: unable to connect for restore: " + e + '\n');
        out.exitCode = 255;
    } else {
        out.err("error: " + e + '\n');
        out.exitCode = 1;
    }
}

bool AdbRun::begin(ToolOutput& out, AdbTransport* transport, qint64* cmdMs)
{
    ensureServer(out);
    bool ready = false;
    World::transact(
        state,
        [&](World& w) {
            QString error;
            // No usable device ends the command here, recorded without a device, unless it is a
            // wait-for command; that one goes on and no fault is taken for it.
            ready = select(w, transport, &error);
            if (!ready && !waiting()) {
                call.start(w, {}, {});
                noDevice(error, out);
                call.end(w, out.exitCode);
                return;
            }
            call.start(w, transport->deviceId, ready ? Faults::take(w, transport->deviceId, text) : QJsonObject());
            const QString action = call.fault.value(QLatin1String("do")).toString();
            if (QJsonObject* dev = w.device(transport->deviceId)) {
                // A "disappear" fault outside the "after" phase removes the device now, before the
                // cmdMs sleep, so complete then reports "error: closed".
                if (action == QLatin1String("disappear") && call.fault.value(QLatin1String("phase")).toString() != QLatin1String("after"))
                    w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
                // An "offline" fault keeps adbd away for the fault's ms, default 1000, from now
                // on.
                if (action == QLatin1String("offline"))
                    dev->insert(QStringLiteral("offlineUntil"), w.now + call.fault.value(QLatin1String("ms")).toInteger(1000));
                *cmdMs = SimDevice::timing(*dev, QStringLiteral("cmdMs"));
            }
        },
        &out);
    // True lets device() go on: a selected device, or a wait-for command still waiting.
    return ready || waiting();
}

void AdbRun::complete(const AdbTransport& transport, ToolOutput& out)
{
    const QString action = call.fault.value(QLatin1String("do")).toString();
    World::transact(
        state,
        [&](World& w) {
            if (action == QLatin1String("output")) {
                out.out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
                out.err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
                out.exitCode = call.fault.value(QLatin1String("exit")).toInt();
            } else {
                QJsonObject* dev = w.device(transport.deviceId);
                AdbTransport now;
                QString error;
                // The transport is selected again under the lock. The device must still be the
                // single usable transport; a device that went away, or another one showing up
                // during the sleep, gives "error: closed" with exit 1.
                if (!dev || !select(w, &now, &error) || now.deviceId != transport.deviceId) {
                    out.err("error: closed\n");
                    out.exitCode = 1;
                } else if (!waiting()) {
                    execute(w, *dev, now, out);
                    applyFault(w, out);
                }
            }
        },
        &out);
}

int AdbRun::device()
{
    ToolOutput out;
    AdbTransport transport;
    qint64 cmdMs = 0;
    const bool go = begin(out, &transport, &cmdMs);
    out.print();
    // begin has already ended the call and filled out, so its exit code is returned as is.
    if (!go)
        return out.exitCode;
    out.clear();
    const QString action = call.applyCommonFault();
    // cmdMs is slept outside the lock, wait-for commands included.
    call.sleep(cmdMs);
    if (waiting()) {
        // wait-for-recovery waits for the state "recovery" and every other wait-for command for
        // "device"; select also fills transport for complete.
        const QString wanted = command == QLatin1String("wait-for-recovery") ? QStringLiteral("recovery") : QStringLiteral("device");
        call.pollUntil([&](World& w) {
            QString error;
            return select(w, &transport, &error) && transport.state == wanted;
        });
    }
    complete(transport, out);
    out.print();
    // The pause set by root or unroot comes after the output, so the text shows before adb
    // returns.
    call.sleep(pauseAfterMs);
    call.finish(out.exitCode);
    return out.exitCode;
}

void AdbRun::restartAdbd(World& w, QJsonObject& dev)
{
    // adbd is offline for the scaled 1 s while adb itself waits the scaled 3 s, so the device is
    // back before the command returns.
    dev.insert(QStringLiteral("offlineUntil"), w.now + w.scaled(kAdbdRestartMs));
    pauseAfterMs = w.scaled(kRootPauseMs);
}

void AdbRun::execute(World& w, QJsonObject& dev, const AdbTransport& t, ToolOutput& out)
{
    pauseAfterMs = 0;
    if (command == QLatin1String("get-state")) {
        out.out(t.state.toUtf8() + '\n');
    } else if (command == QLatin1String("get-serialno")) {
        out.out(t.serial.toUtf8() + '\n');
    } else if (command == QLatin1String("get-devpath")) {
        out.out(t.usb ? ("usb:" + t.usbPath.toUtf8() + '\n') : QByteArray("unknown\n"));
    } else if (command == QLatin1String("root")) {
        // The "root" field toggles: "restart" (adbd restarts as root) becomes "already", and
        // unroot turns "already" back into "restart". A missing field counts as "already", and any
        // other value gives the production-build refusal.
        const QString root = dev.value(QLatin1String("root")).toString(QStringLiteral("already"));
        if (root == QLatin1String("restart")) {
            out.out("restarting adbd as root\n");
            dev.insert(QStringLiteral("root"), QStringLiteral("already"));
            restartAdbd(w, dev);
        } else if (root == QLatin1String("already")) {
            out.out("adbd is already running as root\n");
        } else {
            out.out("adbd cannot run as root in production builds\n");
        }
    } else if (command == QLatin1String("unroot")) {
        const QString root = dev.value(QLatin1String("root")).toString(QStringLiteral("already"));
        if (root == QLatin1String("already")) {
            out.out("restarting adbd as non root\n");
            dev.insert(QStringLiteral("root"), QStringLiteral("restart"));
            restartAdbd(w, dev);
        } else {
            out.out("adbd not running as root\n");
        }
    } else if (command == QLatin1String("remount")) {
        out.out("remount succeeded\n");
    } else if (command == QLatin1String("reboot")) {
        bool plain = false;
        const QString target = rest.value(0);
        const BootTarget bt = rebootTarget(target, &plain);
        // The label names the target word ("adb reboot recovery"), and the fault goes along to
        // w.reboot.
        w.reboot(dev, bt, target.isEmpty() ? QStringLiteral("adb reboot") : QStringLiteral("adb reboot ") + target, plain,
                 call.fault);
    } else if (command == QLatin1String("shell")) {
        // The shell arguments are joined by single spaces into one command string.
        AdbShell::run(w, dev, rest.join(QLatin1Char(' ')), out);
    } else if (command == QLatin1String("push")) {
        AdbFiles::push(w, dev, rest, out);
    } else if (command == QLatin1String("pull")) {
        AdbFiles::pull(w, dev, rest, out);
    } else if (command == QLatin1String("install")) {
        // The .apk check is repeated here because a device was found; noDevice handles the case
        // with none.
        if (!AdbFiles::isApk(rest)) {
            out.out("Performing Push Install\n");
            out.err("adb: need APK file on command line\n");
            out.exitCode = 1;
        } else {
            AdbFiles::install(w, dev, rest, out);
        }
    } else if (command == QLatin1String("backup")) {
        AdbFiles::backup(w, dev, rest, out);
    } else if (command == QLatin1String("restore")) {
        AdbFiles::restore(w, dev, rest, out);
    }
}
}

int Persona::adb(const DevsimState& state, const QStringList& args, const QString& invokedAs)
{
    // The AdbRun is built, parsed and run once per invocation; its return value is the process
    // exit code.
    return AdbRun(state, args, invokedAs).run();
}
