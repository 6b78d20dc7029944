/*
 * Loads a scenario JSON file, checks its shape, and builds a fresh devsim state folder from it.
 * load parses the file and hands the object to validate, which checks the top-level keys, runs
 * validateDevice on each device and applies the cross-device rules of unique ids and unique USB
 * paths; checkUsb covers the usb sub-object. create validates again, wipes the previous world
 * under the "world" lock, writes config and devices through DevsimState, and then renders the USB
 * tree. Each failure here goes through bad, which throws DevsimError with BadState and a message
 * prefixed "bad scenario: ".
 */
#include "Scenario.h"

#include "DevsimError.h"
#include "DevsimState.h"
#include "SimDevice.h"
#include "UsbTree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {
// Shared failure path; it never returns, so callers can use it as the only statement of an if.
[[noreturn]] void bad(const QString& what)
{
    throw DevsimError{DevsimExit::BadState, QStringLiteral("bad scenario: ") + what};
}

// Each usb key is optional. When present, bus must be a number in 1..30, ports an array of 1 to 6
// numbers each in 1..15, and speed a positive number; a usb value that is not an object is
// rejected outright.
void checkUsb(const QString& id, const QJsonValue& v)
{
    if (!v.isObject())
        bad(QStringLiteral("device %1: usb must be an object").arg(id));
    const QJsonObject usb = v.toObject();
    const QJsonValue bus = usb.value(QLatin1String("bus"));
    if (!bus.isUndefined() && (!bus.isDouble() || bus.toInt() < 1 || bus.toInt() > 30))
        bad(QStringLiteral("device %1: usb.bus must be 1..30").arg(id));
    const QJsonValue ports = usb.value(QLatin1String("ports"));
    if (!ports.isUndefined()) {
        // toArray yields an empty array for a non-array, so a string value is caught by the
        // isArray test below and reported with the same message as an empty list.
        const QJsonArray a = ports.toArray();
        if (!ports.isArray() || a.isEmpty() || a.size() > 6)
            bad(QStringLiteral("device %1: usb.ports must hold 1 to 6 ports").arg(id));
        for (const auto& p : a)
            if (!p.isDouble() || p.toInt() < 1 || p.toInt() > 15)
                bad(QStringLiteral("device %1: usb port numbers must be 1..15").arg(id));
    }
    const QJsonValue speed = usb.value(QLatin1String("speed"));
    if (!speed.isUndefined() && (!speed.isDouble() || speed.toDouble() <= 0))
        bad(QStringLiteral("device %1: usb.speed must be a positive number").arg(id));
}
}

// Throws on an unreadable file, on a parse error (the message carries Qt's error text and the byte
// offset) or on a non-object root; the object is returned only after validate passes.
QJsonObject Scenario::load(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        bad(QStringLiteral("cannot read %1").arg(file));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        bad(QStringLiteral("%1: %2 at offset %3").arg(file, error.errorString()).arg(error.offset));
    if (!doc.isObject())
        bad(QStringLiteral("%1: not a JSON object").arg(file));
    validate(doc.object());
    return doc.object();
}

// Only id and serial are required: id must pass DevsimState::validId and serial must be a string.
// mode, when given, must be one of the seven listed names. The other listed keys are only
// type-checked as objects or arrays, and each faults entry must be an object with string "on" and
// "do".
void Scenario::validateDevice(const QJsonObject& d)
{
    static const QStringList modes{QStringLiteral("android"), QStringLiteral("fastboot"), QStringLiteral("soc"),
                                   QStringLiteral("dltool"),  QStringLiteral("transit"),  QStringLiteral("off"),
                                   QStringLiteral("gone")};
    // A missing id reads as an empty string, so it is reported through the validId message rather
    // than a separate one.
    const QString id = d.value(QLatin1String("id")).toString();
    if (!DevsimState::validId(id))
        bad(QStringLiteral("device id '%1' (letters, digits, '.', '_', '-')").arg(id));
    if (!d.value(QLatin1String("serial")).isString())
        bad(QStringLiteral("device %1: serial missing").arg(id));
    if (d.contains(QLatin1String("mode")) && !modes.contains(d.value(QLatin1String("mode")).toString()))
        bad(QStringLiteral("device %1: unknown mode '%2'").arg(id, d.value(QLatin1String("mode")).toString()));
    if (d.contains(QLatin1String("usb")))
        checkUsb(id, d.value(QLatin1String("usb")));
    for (const char* key : {"ethernet", "props", "files", "shell", "vars", "oem", "timing", "rebootMap", "backup"})
        if (d.contains(QLatin1String(key)) && !d.value(QLatin1String(key)).isObject())
            bad(QStringLiteral("device %1: %2 must be an object").arg(id, QLatin1String(key)));
    for (const char* key : {"faults", "schedule", "flashed", "history"})
        if (d.contains(QLatin1String(key)) && !d.value(QLatin1String(key)).isArray())
            bad(QStringLiteral("device %1: %2 must be an array").arg(id, QLatin1String(key)));
    // A missing faults key yields an empty array, so the loop does nothing.
    for (const auto& f : d.value(QLatin1String("faults")).toArray())
        if (!f.isObject() || !f.toObject().value(QLatin1String("on")).isString() || !f.toObject().value(QLatin1String("do")).isString())
            bad(QStringLiteral("device %1: a fault needs \"on\" and \"do\"").arg(id));
}

// config and devices may both be absent; an absent devices list reads as an empty array, so a
// scenario with no devices passes.
void Scenario::validate(const QJsonObject& scenario)
{
    if (scenario.contains(QLatin1String("config")) && !scenario.value(QLatin1String("config")).isObject())
        bad(QStringLiteral("config must be an object"));
    const QJsonValue devices = scenario.value(QLatin1String("devices"));
    if (!devices.isUndefined() && !devices.isArray())
        bad(QStringLiteral("devices must be an array"));
    // ids catches repeated device ids and places catches two devices at one usbPath. Since usbPath
    // folds an even bus onto the odd bus below it, bus 1 ports [2] and bus 2 ports [2] both give
    // "1-2" and are rejected as a clash.
    QSet<QString> ids, places;
    for (const auto& v : devices.toArray()) {
        if (!v.isObject())
            bad(QStringLiteral("a device must be an object"));
        const QJsonObject d = v.toObject();
        validateDevice(d);
        if (ids.contains(SimDevice::id(d)))
            bad(QStringLiteral("device id %1 used twice").arg(SimDevice::id(d)));
        ids.insert(SimDevice::id(d));
        if (SimDevice::onUsb(d) && places.contains(SimDevice::usbPath(d)))
            bad(QStringLiteral("two devices on USB port %1").arg(SimDevice::usbPath(d)));
        if (SimDevice::onUsb(d))
            places.insert(SimDevice::usbPath(d));
    }
}

// Validating first means a bad scenario fails before anything on disk is touched.
void Scenario::create(const DevsimState& state, const QJsonObject& scenario)
{
    validate(scenario);
    QDir root(state.root());
    // A non-empty folder is only reset when it already looks like devsim state, so an unrelated
    // directory is refused instead of having parts of it removed.
    if (root.exists() && !root.isEmpty() && !state.looksInitialised())
        bad(QStringLiteral("%1 is not empty and holds no devsim state").arg(state.root()));
    root.mkpath(QStringLiteral("."));
    {
        // Holds off every writer while the world is replaced.
        StateLock lock(state, QStringLiteral("world"));
        // Removes the previous world's devices, files, call log and seq before initialise writes
        // the new config; adbServer defaults to true when absent.
        QDir(state.path(QStringLiteral("devices"))).removeRecursively();
        QDir(state.path(QStringLiteral("files"))).removeRecursively();
        QFile::remove(state.path(QStringLiteral("calls.log")));
        QFile::remove(state.path(QStringLiteral("seq")));
        state.initialise(scenario.value(QLatin1String("config")).toObject(),
                         scenario.value(QLatin1String("adbServer")).toBool(true));
        for (const auto& v : scenario.value(QLatin1String("devices")).toArray())
            state.saveDevice(v.toObject());
    }
    // Runs after the world lock's scope has closed; render takes its own usb locks.
    UsbTree::render(state);
}
