/*
 * Imitates the heimdall command line against the simulated world. Version, info and help print
 * fixed text, and detect reports whether a download-mode device is on USB. Flash, close-pc-screen,
 * download-pit and print-pit run a session on the first such device: connect, the fault's own
 * answer, beginSession, the action's output, then endOnDevice (through complete for flash) and
 * endSession. Paths reach the journal through simple, through call.end in connect or endOnDevice,
 * or through call.finish on fault and error paths. Error lines always go to stderr and, with
 * --stdout-errors, also to stdout.
 */
#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "HeimdallUsage.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {
// Printed before each device connection and by the info action.
const char* const kBanner =
    "Heimdall v1.4.2\n\n"
    "Copyright (c) 2010-2017 Benjamin Dobell, Glass Echidna\n"
    "http://www.glassechidna.com.au/\n\n"
    "This software is provided free of charge. Copying and redistribution is\n"
    "encouraged.\n\n"
    "If you appreciate this software and you would like to support future\n"
    "development please consider donating:\n"
    "http://www.glassechidna.com.au/donate/\n\n";

const char* const kNoDevice = "Failed to detect compatible download-mode device.";

// The print-pit listing of an empty PIT, used both for a local file and for a device's PIT.
const char* const kNoPitEntries = "Entry Count: 0\nUnknown 1: 0\nUnknown 2: 0\nUnknown 3: 0\nUnknown 4: 0\nUnknown 5: 0\n"
                                  "Unknown 6: 0\nUnknown 7: 0\nUnknown 8: 0\n\n";

// Partitions pair the name after "--" with its file, in command-line order; uploads and flashed
// records follow that order.
struct FlashArgs
{
    QList<QPair<QString, QString>> partitions;
    bool noReboot = false;
    bool stdoutErrors = false;
};

// Index 0 is the action and is skipped. Known flags set booleans, and value options consume and
// drop their value. Any other "--name" followed by a value becomes a partition. Anything else
// fails the parse, including a bare "--" or a final option with no value. E.g. "flash --BOOT
// boot.img --no-reboot" gives the partition BOOT with boot.img and sets noReboot.
bool parseFlash(const QStringList& args, FlashArgs* f)
{
    static const QStringList flags{QStringLiteral("--no-reboot"), QStringLiteral("--resume"), QStringLiteral("--verbose"),
                                   QStringLiteral("--stdout-errors"), QStringLiteral("--repartition"), QStringLiteral("--wait"),
                                   QStringLiteral("--tflash")};
    static const QStringList withValue{QStringLiteral("--pit"), QStringLiteral("--usb-log-level"), QStringLiteral("--delay")};
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (flags.contains(a)) {
            f->noReboot = f->noReboot || a == QLatin1String("--no-reboot");
            f->stdoutErrors = f->stdoutErrors || a == QLatin1String("--stdout-errors");
        } else if (withValue.contains(a) && i + 1 < args.size()) {
            ++i;
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2 && i + 1 < args.size()) {
            f->partitions.append({a.mid(2), args.at(++i)});
        } else {
            return false;
        }
    }
    return true;
}

// The arguments of close-pc-screen, download-pit and print-pit.
struct SessionArgs
{
    QString output;   // download-pit --output
    QString file;     // print-pit --file
    bool noReboot = false;
    QString unknown;  // the first argument the action does not take
};

// Stops at the first argument the action does not accept and stores it in unknown. --resume is
// accepted only by close-pc-screen, --output only by download-pit and --file only by print-pit, so
// "print-pit --output x" reports "--output" as unknown.
SessionArgs parseSession(const QStringList& args)
{
    const QString action = args.value(0);
    QStringList flags{QStringLiteral("--verbose"), QStringLiteral("--no-reboot"), QStringLiteral("--stdout-errors")};
    if (action == QLatin1String("close-pc-screen"))
        flags.append(QStringLiteral("--resume"));
    SessionArgs s;
    for (int i = 1; i < args.size() && s.unknown.isEmpty(); ++i) {
        const QString& a = args.at(i);
        if (flags.contains(a)) {
            s.noReboot = s.noReboot || a == QLatin1String("--no-reboot");
        } else if (a == QLatin1String("--usb-log-level") && i + 1 < args.size()) {
            ++i;
        } else if (a == QLatin1String("--output") && action == QLatin1String("download-pit") && i + 1 < args.size()) {
            s.output = args.at(++i);
        } else if (a == QLatin1String("--file") && action == QLatin1String("print-pit") && i + 1 < args.size()) {
            s.file = args.at(++i);
        } else {
            s.unknown = a;
        }
    }
    return s;
}

// The part of the usage text about one action ("Action: NAME" up to the
// next blank line).
QByteArray actionUsage(const QString& action)
{
    const QByteArray usage(kHeimdallUsage);
    const QByteArray marker = "Action: " + action.toUtf8() + '\n';
    const qsizetype start = usage.indexOf(marker);
    if (start < 0)
        return QByteArray();
    // end - start + 1 keeps the first newline of the blank line, so the section ends in one
    // newline; with no blank line after it, the rest of the text is taken.
    const qsizetype end = usage.indexOf("\n\n", start);
    return usage.mid(start, end < 0 ? -1 : end - start + 1);
}

class HeimdallRun
{
public:
    HeimdallRun(const DevsimState& s, const QStringList& a) : state(s), args(a), call(s, QStringLiteral("heimdall"), a) {}

    int run();

private:
    int simple(const QByteArray& out, const QByteArray& err, int code);
    int detect();
    int flash();
    // close-pc-screen, download-pit, print-pit.
    int sessionAction();
    int error(const QString& message, int code = 1) const
    {
        // --stdout-errors copies the line to stdout; stderr always has it.
        const QByteArray line = "ERROR: " + message.toUtf8() + '\n';
        if (stdoutErrors)
            Console::out(line);
        Console::err(line);
        return code;
    }
    QString firstDevice(World& w) const;
    // Prints the banner and looks for a download-mode device; false (with
    // heimdall's ERROR line, exit 1 journalled) when there is none.
    bool connect(QString* id, qint64* perMB);
    // After connect: the fault's own answer, if any; -1 to go on.
    int faultAnswer(const QString& action);
    void beginSession() const;
    void endSession(bool noReboot) const;
    // Records the upload and reboots the device; false when it was lost.
    bool complete(const FlashArgs& f, const QString& id, const QString& action);
    bool endOnDevice(const QString& id, bool noReboot, const QString& action);

    const DevsimState& state;
    const QStringList args;
    Call call;
    // Set in run from any argument equal to --stdout-errors, before any error can be printed.
    bool stdoutErrors = false;
};

// Journals the whole command as one finished call with the given code, then prints; used for paths
// that never start a device session.
int HeimdallRun::simple(const QByteArray& out, const QByteArray& err, int code)
{
    World::transact(state, [&](World& w) { call.once(w, {}, {}, code); });
    Console::out(out);
    Console::err(err);
    return code;
}

// Returns the first device in byLocation order that is in dltool mode and on USB, or empty. Every
// device-facing action uses this same choice.
QString HeimdallRun::firstDevice(World& w) const
{
    for (QJsonObject* dev : w.byLocation())
        if (SimDevice::mode(*dev) == QLatin1String("dltool") && SimDevice::onUsb(*dev))
            return SimDevice::id(*dev);
    return QString();
}

int HeimdallRun::run()
{
    const QString action = args.value(0);
    stdoutErrors = args.contains(QStringLiteral("--stdout-errors"));
    if (action == QLatin1String("version"))
        return simple("v1.4.2\n", {}, 0);
    if (action == QLatin1String("info"))
        return simple(QByteArray(kBanner), {}, 0);
    if (action == QLatin1String("detect"))
        return detect();
    if (action == QLatin1String("flash"))
        return flash();
    if (action == QLatin1String("close-pc-screen") || action == QLatin1String("download-pit") || action == QLatin1String("print-pit"))
        return sessionAction();
    // help, no action, and anything heimdall does not know (such as -s):
    // the usage text with exit code 0.
    return simple(QByteArray(kHeimdallUsage), {}, 0);
}

int HeimdallRun::detect()
{
    QString id;
    World::transact(state, [&](World& w) {
        id = firstDevice(w);
        // The lookup and the journal entry share one transaction; no device is journalled as exit
        // 1 before the error line is printed.
        call.once(w, id, {}, id.isEmpty() ? 1 : 0);
    });
    if (id.isEmpty())
        return error(QString::fromLatin1(kNoDevice));
    Console::out("Device detected\n");
    return 0;
}

bool HeimdallRun::connect(QString* id, qint64* perMB)
{
    Console::out(QByteArray(kBanner) + "Initialising connection...\nDetecting device...\n");
    World::transact(state, [&](World& w) {
        *id = firstDevice(w);
        // A fault is taken only when a device was found, since faults are keyed by device id; with
        // no device the call starts and ends with 1 in this same transaction.
        call.start(w, *id, id->isEmpty() ? QJsonObject() : Faults::take(w, *id, Faults::commandText(QStringLiteral("heimdall"), args, false)));
        if (id->isEmpty())
            call.end(w, 1);
        else
            *perMB = SimDevice::timing(*w.device(*id), QStringLiteral("flashMsPerMB"));
    });
    if (!id->isEmpty())
        return true;
    error(QString::fromLatin1(kNoDevice));
    return false;
}

int HeimdallRun::faultAnswer(const QString& action)
{
    if (action != QLatin1String("output"))
        return -1;
    Console::out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
    Console::err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
    // Journals the fault's exit value (0 when absent) and returns that same value; the caller
    // stops with no session output.
    call.finish(call.fault.value(QLatin1String("exit")).toInt());
    return call.fault.value(QLatin1String("exit")).toInt();
}

void HeimdallRun::beginSession() const
{
    Console::out("Claiming interface...\nSetting up interface...\n\nInitialising protocol...\n"
                 "Protocol initialisation successful.\n\nBeginning session...\n\n"
                 "Some devices may take up to 2 minutes to respond.\nPlease be patient!\n\nSession begun.\n\n");
}

void HeimdallRun::endSession(bool noReboot) const
{
    Console::out(noReboot ? "Ending session...\nReleasing device interface...\n"
                          : "Ending session...\nRebooting device...\nReleasing device interface...\n");
}

bool HeimdallRun::complete(const FlashArgs& f, const QString& id, const QString& action)
{
    World::transact(state, [&](World& w) {
        QJsonObject* dev = w.device(id);
        // Nothing is recorded for a missing device, a device no longer in dltool mode, or a
        // disappear fault; endOnDevice then sees the same conditions and reports the loss.
        if (!dev || SimDevice::mode(*dev) != QLatin1String("dltool") || action == QLatin1String("disappear"))
            return;
        QJsonArray flashed = dev->value(QLatin1String("flashed")).toArray();
        for (const auto& p : f.partitions)
            flashed.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("heimdall")},
                                       {QStringLiteral("partition"), p.first},
                                       {QStringLiteral("file"), QFileInfo(p.second).absoluteFilePath()},
                                       {QStringLiteral("bytes"), QFileInfo(p.second).size()},
                                       {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                       {QStringLiteral("t"), w.now}});
        dev->insert(QStringLiteral("flashed"), flashed);
    });
    return endOnDevice(id, f.noReboot, action);
}

// The end of a session: the device reboots (unless --no-reboot); a device
// lost on the way is recorded gone and the call ends with 1.
bool HeimdallRun::endOnDevice(const QString& id, bool noReboot, const QString& action)
{
    bool lost = false;
    World::transact(state, [&](World& w) {
        QJsonObject* dev = w.device(id);
        lost = !dev || SimDevice::mode(*dev) != QLatin1String("dltool") || action == QLatin1String("disappear");
        // Unless noReboot is set, a kept device reboots to android with "main"; a lost device that
        // still exists is set gone instead.
        if (dev && !lost && !noReboot)
            w.reboot(*dev, BootTarget{QStringLiteral("android"), false, {}, QStringLiteral("main")},
                     QStringLiteral("heimdall ") + args.value(0), false, call.fault);
        else if (dev && lost)
            w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
        // 1 when lost, else 0, or the exit fault's code (default 1) when nothing was lost.
        int code = lost ? 1 : 0;
        if (!lost && action == QLatin1String("exit"))
            code = call.fault.value(QLatin1String("code")).toInt(1);
        call.end(w, code);
    });
    return !lost;
}

int HeimdallRun::flash()
{
    FlashArgs f;
    // A parse failure or an empty partition list prints the usage text with exit 0.
    if (!parseFlash(args, &f) || f.partitions.isEmpty())
        return simple(QByteArray(kHeimdallUsage), {}, 0);
    // Every file is checked before the device is touched, so a missing file journals 1 without any
    // session.
    for (const auto& p : std::as_const(f.partitions)) {
        if (!QFileInfo(p.second).isFile()) {
            simple({}, {}, 1);
            return error(QStringLiteral("Failed to open file \"%1\"").arg(p.second));
        }
    }
    QString id;
    qint64 perMB = 0;
    if (!connect(&id, &perMB))
        return 1;
    const QString action = call.applyCommonFault();
    if (const int code = faultAnswer(action); code >= 0)
        return code;
    beginSession();
    Console::out("Downloading device's PIT file...\nPIT file download successful.\n\n");
    // A fail fault ends after the PIT download line, before any partition is uploaded.
    if (action == QLatin1String("fail")) {
        call.finish(1);
        return error(call.fault.value(QLatin1String("message")).toString(QStringLiteral("Failed to upload file")));
    }
    for (const auto& p : std::as_const(f.partitions)) {
        Console::out(QStringLiteral("Uploading %1\n0%\n").arg(p.first).toUtf8());
        // Upload time scales with file size in MiB; e.g. perMB 2000 and a 3145728-byte file sleep
        // 6000 ms.
        call.sleep(qint64(perMB * (QFileInfo(p.second).size() / 1048576.0)));
        Console::out(QStringLiteral("100%\n%1 upload successful\n\n").arg(p.first).toUtf8());
    }
    if (!complete(f, id, action))
        return error(QStringLiteral("Failed to end session!"));
    endSession(f.noReboot);
    // An exit fault still completes the whole flash and only changes the returned code;
    // endOnDevice has already journalled it.
    return action == QLatin1String("exit") ? call.fault.value(QLatin1String("code")).toInt(1) : 0;
}

int HeimdallRun::sessionAction()
{
    const QString name = args.value(0);
    const SessionArgs s = parseSession(args);
    // Argument problems print the action's usage text with exit 0 before any device lookup.
    if (!s.unknown.isEmpty())
        return simple("Unknown argument: " + s.unknown.toUtf8() + "\n\n" + actionUsage(name), {}, 0);
    if (name == QLatin1String("download-pit") && s.output.isEmpty())
        return simple("Output file was not specified.\n\n" + actionUsage(name), {}, 0);
    // print-pit with --file needs no device: it checks that the file exists and prints the empty
    // listing.
    if (name == QLatin1String("print-pit") && !s.file.isEmpty()) {
        // A local PIT file: no device involved. devsim's PIT files hold no entries.
        if (!QFileInfo(s.file).isFile()) {
            simple({}, {}, 1);
            return error(QStringLiteral("Failed to open file \"%1\"").arg(s.file));
        }
        return simple(QByteArray(kBanner) + kNoPitEntries, {}, 0);
    }
    QString id;
    qint64 perMB = 0;
    if (!connect(&id, &perMB))
        return 1;
    const QString action = call.applyCommonFault();
    if (const int code = faultAnswer(action); code >= 0)
        return code;
    beginSession();
    if (action == QLatin1String("fail")) {
        call.finish(1);
        return error(call.fault.value(QLatin1String("message")).toString(QStringLiteral("Failed to receive PIT file")));
    }
    if (name == QLatin1String("close-pc-screen")) {
        Console::out("Attempting to close connect to pc screen...\nAttempt complete\n\n");
    } else {
        Console::out("Downloading device's PIT file...\nPIT file download successful.\n\n");
        if (name == QLatin1String("print-pit")) {
            Console::out(kNoPitEntries);
        } else {
            QFile out(s.output);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                call.finish(1);
                return error(QStringLiteral("Failed to open output file \"%1\"").arg(s.output));
            }
            // download-pit writes 4096 zero bytes as the PIT file; its content is never read back
            // here.
            out.write(QByteArray(4096, '\0'));
        }
    }
    // A lost device prints the end-of-session error instead of the closing lines.
    if (!endOnDevice(id, s.noReboot, action))
        return error(QStringLiteral("Failed to end session!"));
    endSession(s.noReboot);
    return action == QLatin1String("exit") ? call.fault.value(QLatin1String("code")).toInt(1) : 0;
}
}

int Persona::heimdall(const DevsimState& state, const QStringList& args)
{
    return HeimdallRun(state, args).run();
}
