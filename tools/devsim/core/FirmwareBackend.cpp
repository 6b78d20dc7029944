/*
 * Runs a simulated SoC firmware download against the shared device world, for both the
 * command-line flash tool persona and library callers. FirmwareBackend::download builds a Download
 * on its stack. The Download registers a waiter and polls until a device is claimed for its token.
 * It then plays out the device's fault, checks the input files, streams status, progress and log
 * lines to the caller's sink, and finally records the flashed files on the device and reboots it.
 * World changes go through World::transact, and the exit paths shown call finish, which removes
 * the waiter and ends the Call; a DevsimError becomes abandon plus a result carrying the error's
 * code.
 */
#include "FirmwareBackend.h"

#include "Call.h"
#include "DevsimError.h"
#include "Faults.h"
#include "SimDevice.h"
#include "World.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

namespace {
// A file slot counts as used unless it is empty or the literal "none", which the command line
// passes for skipped partitions.
bool used(const QString& file)
{
    return !file.isEmpty() && file != QLatin1String("none");
}

// Holds one download's state across claim, run and complete: the waiter token, the claimed device
// id, its SoC serial and its firmware timing. The referenced state, request and sink must outlive
// the object, which download ensures by keeping them all on its own stack.
class Download
{
public:
    Download(const DevsimState& s, const FirmwareRequest& r, const FirmwareBackend::Sink& k)
        : state(s), request(r), sink(k), call(s, r.tool, r.argv)
    {
    }

    FirmwareResult run();
    // After a harness error (hang cap, lock timeout): drop the waiter and
    // release the claim, so that a library caller that goes on leaves no trace.
    void abandon(int code)
    {
        call.harnessFailure(code);
        finish(code);
    }

private:
    bool claim();
    // Appends the claimed device's SoC serial as a " USBSN: X" suffix; while soc is still empty,
    // before a claim, the text goes out unchanged.
    void line(const QString& text) const
    {
        sink((soc.isEmpty() ? text : text + QStringLiteral(" USBSN: ") + soc).toUtf8());
    }
    // Reports the error on the status channel, cleans up through finish and returns a non-crash
    // result with the same code and message.
    FirmwareResult failed(int code, const QString& error)
    {
        line(QStringLiteral("VANTIX-STATUS--Error: ") + error);
        finish(code);
        return FirmwareResult{code, error, false};
    }
    void finish(int code);
    bool complete();

    const DevsimState& state;
    const FirmwareRequest& request;
    const FirmwareBackend::Sink& sink;
    Call call;
    // Empty until claim registers a waiter, so finish only removes a waiter that was actually
    // added.
    QString token;
    QString deviceId;
    QString soc;
    // Total simulated download time from the device's firmwareMs timing, split by run into four
    // progress waits.
    qint64 firmwareMs = 0;
};

// Registers a waiter and polls the world until a device is claimed for its token, or until
// waitForSocMs (default 30000) has passed. The first transaction also starts the Call, so the
// journal entry exists before any waiting. On a claim it captures the serial and timing and takes
// the device's matching fault; on timeout the waiter is removed in the transaction that saw no
// claim.
bool Download::claim()
{
    qint64 waitMs = 30000;
    World::transact(state, [&](World& w) {
        waitMs = w.configMs(QStringLiteral("waitForSocMs"), 30000);
        call.start(w, {}, {});
        token = w.addWaiter(request.serial, request.tool);
    });
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        World::transact(state, [&](World& w) {
            deviceId = w.claimFor(token);
            if (!deviceId.isEmpty()) {
                const QJsonObject& dev = *w.device(deviceId);
                soc = SimDevice::socSerial(dev);
                firmwareMs = SimDevice::timing(dev, QStringLiteral("firmwareMs"));
                call.deviceId = deviceId;
                // The fault text always uses the flash tool's command name rather than
                // request.tool, so one fault rule matches both the persona and library callers.
                call.fault = Faults::take(w, deviceId, Faults::commandText(QStringLiteral("vantixFlashTool"), request.argv, false));
            } else if (timer.elapsed() >= waitMs) {
                w.removeWaiter(token);
            }
        });
        if (!deviceId.isEmpty())
            return true;
        if (timer.elapsed() >= waitMs)
            return false;
        // The poll sleep happens outside the transaction, so the world is not held while waiting.
        QThread::msleep(quint64(call.pollMs));
    }
}

// Swallows DevsimError while removing the waiter, so cleanup after a failure cannot throw a second
// time, then ends the Call with the given exit code.
void Download::finish(int code)
{
    if (!token.isEmpty()) {
        try {
            World::transact(state, [&](World& w) { w.removeWaiter(token); });
        } catch (const DevsimError&) {
        }
    }
    call.finish(code);
}

// Commits only if the device still exists, is in soc mode and is still claimed by this token;
// otherwise nothing changes and false is returned. A "disappear" fault marks the device gone after
// recording the files and still reports failure. Otherwise the device reboots into its
// afterFirmware mode (default fastboot), passing "main" in the boot target only when that mode is
// android.
bool Download::complete()
{
    bool ok = false;
    World::transact(state, [&](World& w) {
        QJsonObject* dev = w.device(deviceId);
        ok = dev && SimDevice::mode(*dev) == QLatin1String("soc") && dev->value(QLatin1String("claimedBy")).toString() == token;
        if (ok) {
            QJsonArray flashed = dev->value(QLatin1String("flashed")).toArray();
            // Files are paired with fileNames by index and slots past the sixth are ignored; e.g.
            // files {a, b, none, d} give records for FW_DNX, IFWI and KBOOT.
            for (int i = 0; i < request.files.size() && i < FirmwareBackend::fileNames().size(); ++i) {
                if (!used(request.files.at(i)))
                    continue;
                flashed.append(QJsonObject{{QStringLiteral("tool"), request.tool},
                                           {QStringLiteral("partition"), FirmwareBackend::fileNames().at(i)},
                                           {QStringLiteral("file"), QFileInfo(request.files.at(i)).absoluteFilePath()},
                                           {QStringLiteral("bytes"), QFileInfo(request.files.at(i)).size()},
                                           {QStringLiteral("args"), QJsonArray::fromStringList(request.argv)},
                                           {QStringLiteral("t"), w.now}});
            }
            dev->insert(QStringLiteral("flashed"), flashed);
            // The waiter goes in the same transaction that records the flash, before the reboot is
            // scheduled.
            w.removeWaiter(token);
            if (call.fault.value(QLatin1String("do")).toString() == QLatin1String("disappear")) {
                w.setModeNow(*dev, BootTarget{QStringLiteral("gone"), false, {}, {}}, QStringLiteral("fault: disappear"));
                ok = false;
            } else {
                const QString after = dev->value(QLatin1String("afterFirmware")).toString(QStringLiteral("fastboot"));
                w.reboot(*dev, BootTarget{after, false, {}, after == QLatin1String("android") ? QStringLiteral("main") : QString()},
                         QStringLiteral("firmware done"), false, call.fault);
            }
        }
    });
    return ok;
}

// Steps run in a fixed order. The claim comes first, so later lines can carry the serial. Crash
// and output faults return before any file check. A missing file fails before the fail fault is
// looked at, so a bad path takes precedence over a simulated failure.
FirmwareResult Download::run()
{
    if (!claim()) {
        sink("VANTIX-STATUS--No device found");
        finish(2);
        return FirmwareResult{2, QStringLiteral("no device found"), false};
    }
    const QString action = call.fault.value(QLatin1String("do")).toString();
    line(QStringLiteral("VANTIX-STATUS--Device connected"));
    if (action == QLatin1String("crash")) {
        // The crash path journals 134, the abort exit status, but returns code 3 with crash set,
        // so the caller decides whether to die like the real tool.
        finish(134);
        return FirmwareResult{3, QStringLiteral("flash tool crashed"), true};
    }
    if (action == QLatin1String("hang"))
        call.hang();
    call.faultWait();
    if (action == QLatin1String("output")) {
        // Each non-empty line of the fault's stdout goes to the sink without the serial suffix;
        // the fault's exit value, 0 when absent, becomes the result code.
        for (const QString& l : call.fault.value(QLatin1String("stdout")).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            sink(l.toUtf8());
        const int code = call.fault.value(QLatin1String("exit")).toInt();
        finish(code);
        return FirmwareResult{code, code ? QStringLiteral("simulated failure") : QString(), false};
    }
    if (action == QLatin1String("battery-low"))
        line(QStringLiteral("VANTIX-LOG--BATI: battery level too low for flashing"));
    for (const QString& f : request.files)
        if (used(f) && !QFileInfo(f).isFile())
            return failed(1, QStringLiteral("cannot open file %1").arg(f));
    if (action == QLatin1String("fail"))
        return failed(call.fault.value(QLatin1String("code")).toInt(1),
                      call.fault.value(QLatin1String("message")).toString(QStringLiteral("download failed")));
    line(QStringLiteral("VANTIX-STATUS--Downloading FW"));
    // Emits five progress lines (0, 25, 50, 75, 100) and sleeps firmwareMs/4 after each but the
    // last; e.g. firmwareMs 2000 gives four 500 ms waits.
    for (int percent = 0; percent <= 100; percent += 25) {
        line(QStringLiteral("VANTIX-PROGRESS--%1").arg(percent));
        if (percent < 100)
            call.sleep(firmwareMs / 4);
    }
    for (int i = 0; i < request.files.size() && i < FirmwareBackend::fileNames().size(); ++i)
        if (used(request.files.at(i)))
            line(QStringLiteral("VANTIX-LOG--%1 sent (%2)").arg(FirmwareBackend::fileNames().at(i), QFileInfo(request.files.at(i)).fileName()));
    if (!complete())
        return failed(1, QStringLiteral("device lost during download"));
    line(QStringLiteral("VANTIX-STATUS--Download completed"));
    // An exit fault lets a fully completed download still return its code, default 1.
    const int code = action == QLatin1String("exit") ? call.fault.value(QLatin1String("code")).toInt(1) : 0;
    finish(code);
    return FirmwareResult{code, code ? QStringLiteral("simulated exit code") : QString(), false};
}
}

// An empty stateRoot falls back to DEVSIM_STATE, which may itself be empty; download then reports
// no device without touching the world.
FirmwareBackend::FirmwareBackend(const QString& stateRoot)
    : root(stateRoot.isEmpty() ? qEnvironmentVariable("DEVSIM_STATE") : stateRoot)
{
}

bool FirmwareBackend::configured()
{
    return !qEnvironmentVariable("DEVSIM_STATE").isEmpty();
}

// Partition names in the same order as FirmwareRequest::files; index i of one pairs with index i
// of the other.
const QStringList& FirmwareBackend::fileNames()
{
    static const QStringList names{QStringLiteral("FW_DNX"),  QStringLiteral("IFWI"),    QStringLiteral("OS_DNX"),
                                   QStringLiteral("KBOOT"),   QStringLiteral("XXR_DNX"), QStringLiteral("SOFTFUSE")};
    return names;
}

// Each call opens its own DevsimState from root. Only DevsimError is caught; abandon journals the
// harness failure and releases the waiter before the error becomes the result.
FirmwareResult FirmwareBackend::download(const FirmwareRequest& request, const Sink& sink)
{
    if (root.isEmpty())
        return FirmwareResult{2, QStringLiteral("no device: DEVSIM_STATE not set"), false};
    const DevsimState state(root);
    Download download(state, request, sink);
    try {
        return download.run();
    } catch (const DevsimError& e) {
        download.abandon(e.code);
        return FirmwareResult{e.code, e.message, false};
    }
}
