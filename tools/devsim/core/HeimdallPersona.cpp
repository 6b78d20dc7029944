#include "Call.h"
#include "Console.h"
#include "Faults.h"
#include "HeimdallUsage.h"
#include "Persona.h"
#include "SimDevice.h"
#include "World.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {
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

struct FlashArgs
{
    QList<QPair<QString, QString>> partitions;
    bool noReboot = false;
    bool stdoutErrors = false;
};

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

class HeimdallRun
{
public:
    HeimdallRun(const DevsimState& s, const QStringList& a) : state(s), args(a), call(s, QStringLiteral("heimdall"), a) {}

    int run();

private:
    int simple(const QByteArray& out, const QByteArray& err, int code);
    int detect();
    int flash();
    int error(const QString& message, int code = 1) const
    {
        const QByteArray line = "ERROR: " + message.toUtf8() + '\n';
        stdoutErrors ? Console::out(line) : Console::err(line);
        return code;
    }
    QString firstDevice(World& w) const;
    // Records the upload and reboots the device; false when it was lost.
    bool complete(const FlashArgs& f, const QString& id, const QString& action);

    const DevsimState& state;
    const QStringList args;
    Call call;
    bool stdoutErrors = false;
};

int HeimdallRun::simple(const QByteArray& out, const QByteArray& err, int code)
{
    state.withLock([&] {
        World w(state);
        call.once(w, {}, {}, code);
        w.commit();
    });
    Console::out(out);
    Console::err(err);
    return code;
}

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
    // help, no action, and anything heimdall does not know (such as -s):
    // the usage text with exit code 0.
    return simple(QByteArray(kHeimdallUsage), {}, 0);
}

int HeimdallRun::detect()
{
    QString id;
    state.withLock([&] {
        World w(state);
        id = firstDevice(w);
        call.once(w, id, {}, id.isEmpty() ? 1 : 0);
        w.commit();
    });
    if (id.isEmpty())
        return error(QString::fromLatin1(kNoDevice));
    Console::out("Device detected\n");
    return 0;
}

bool HeimdallRun::complete(const FlashArgs& f, const QString& id, const QString& action)
{
    bool lost = false;
    state.withLock([&] {
        World w(state);
        QJsonObject* dev = w.device(id);
        lost = !dev || SimDevice::mode(*dev) != QLatin1String("dltool") || action == QLatin1String("disappear");
        if (dev && !lost) {
            QJsonArray flashed = dev->value(QLatin1String("flashed")).toArray();
            for (const auto& p : f.partitions)
                flashed.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("heimdall")},
                                           {QStringLiteral("partition"), p.first},
                                           {QStringLiteral("file"), QFileInfo(p.second).absoluteFilePath()},
                                           {QStringLiteral("bytes"), QFileInfo(p.second).size()},
                                           {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                           {QStringLiteral("t"), w.now}});
            dev->insert(QStringLiteral("flashed"), flashed);
            if (!f.noReboot)
                w.reboot(*dev, BootTarget{QStringLiteral("android"), false, {}, QStringLiteral("main")},
                         QStringLiteral("heimdall flash"), false, call.fault);
        } else if (dev) {
            w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
        }
        int code = lost ? 1 : 0;
        if (!lost && action == QLatin1String("exit"))
            code = call.fault.value(QLatin1String("code")).toInt(1);
        call.end(w, code);
        w.commit();
    });
    return !lost;
}

int HeimdallRun::flash()
{
    FlashArgs f;
    if (!parseFlash(args, &f) || f.partitions.isEmpty())
        return simple(QByteArray(kHeimdallUsage), {}, 0);
    for (const auto& p : std::as_const(f.partitions)) {
        if (!QFileInfo(p.second).isFile()) {
            simple({}, {}, 1);
            return error(QStringLiteral("Failed to open file \"%1\"").arg(p.second));
        }
    }
    Console::out(QByteArray(kBanner) + "Initialising connection...\nDetecting device...\n");
    QString id;
    qint64 perMB = 0;
    state.withLock([&] {
        World w(state);
        id = firstDevice(w);
        call.start(w, id, id.isEmpty() ? QJsonObject() : Faults::take(w, id, Faults::commandText(QStringLiteral("heimdall"), args, false)));
        if (id.isEmpty())
            call.end(w, 1);
        else
            perMB = SimDevice::timing(*w.device(id), QStringLiteral("flashMsPerMB"));
        w.commit();
    });
    if (id.isEmpty())
        return error(QString::fromLatin1(kNoDevice));
    const QString action = call.applyCommonFault();
    if (action == QLatin1String("output")) {
        Console::out(call.fault.value(QLatin1String("stdout")).toString().toUtf8());
        Console::err(call.fault.value(QLatin1String("stderr")).toString().toUtf8());
        call.finish(call.fault.value(QLatin1String("exit")).toInt());
        return call.fault.value(QLatin1String("exit")).toInt();
    }
    Console::out("Claiming interface...\nSetting up interface...\n\nInitialising protocol...\n"
                 "Protocol initialisation successful.\n\nBeginning session...\n\n"
                 "Some devices may take up to 2 minutes to respond.\nPlease be patient!\n\nSession begun.\n\n"
                 "Downloading device's PIT file...\nPIT file download successful.\n\n");
    if (action == QLatin1String("fail")) {
        call.finish(1);
        return error(call.fault.value(QLatin1String("message")).toString(QStringLiteral("Failed to upload file")));
    }
    for (const auto& p : std::as_const(f.partitions)) {
        Console::out(QStringLiteral("Uploading %1\n0%\n").arg(p.first).toUtf8());
        call.sleep(qint64(perMB * (QFileInfo(p.second).size() / 1048576.0)));
        Console::out(QStringLiteral("100%\n%1 upload successful\n\n").arg(p.first).toUtf8());
    }
    const bool lost = !complete(f, id, action);
    if (lost)
        return error(QStringLiteral("Failed to end session!"));
    Console::out(f.noReboot ? "Ending session...\nReleasing device interface...\n"
                            : "Ending session...\nRebooting device...\nReleasing device interface...\n");
    return action == QLatin1String("exit") ? call.fault.value(QLatin1String("code")).toInt(1) : 0;
}
}

int Persona::heimdall(const DevsimState& state, const QStringList& args)
{
    return HeimdallRun(state, args).run();
}
