#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class World;

// Fault injection: {"on": PATTERN, "do": ACTION, ..., "times": N, "skip": K}.
// PATTERN is a shell wildcard matched against the tool name and its
// arguments (device selector removed); "fastboot flash system" also matches
// longer command lines that start with those words.
namespace Faults {
bool matches(const QString& pattern, const QString& text);

// tool + arguments, without "-s X", "-t X" and "-S X" when stripSelector.
QString commandText(const QString& tool, const QStringList& args, bool stripSelector);

// Finds the first call-level fault for the device (the device's own faults,
// then config.json faults for "*" or that id; config faults only when
// deviceId is empty), counts it against skip/times and returns it, or an
// empty object.
QJsonObject take(World& world, const QString& deviceId, const QString& text);

struct Listing
{
    bool hidden = false;
    bool noperm = false;
};
// Faults that change how a device is listed: hidden-serial, noperm, and
// offline (which sets the device's offlineUntil).
Listing listing(World& world, QJsonObject& dev, const QString& text);

// true when the device has a hidden-serial fault for "fastboot devices"
// (read only; used by the USB view).
bool hidesSerial(const QJsonObject& dev);
}
