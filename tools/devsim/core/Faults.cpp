/*
 * Finds and counts injected faults for the simulated tools. A fault is a JSON object with an "on"
 * wildcard, matched against the command text, and a "do" action. take() serves call-level faults
 * from the device's own list and then the config list. listing() serves hidden-serial, noperm and
 * offline during device listing. Both count matches through fires() and write the changed lists
 * back into the world, so "seen" persists across calls; hidesSerial only reads.
 */
#include "Faults.h"

#include "SimDevice.h"
#include "World.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {
// Actions handled by listing(); pick() skips them when it looks for call-level faults.
const QStringList kListingKinds{QStringLiteral("hidden-serial"), QStringLiteral("noperm"), QStringLiteral("offline")};

// Shell wildcards where '*' also matches '/' (paths are arguments here).
bool wildcard(const QString& pattern, const QString& text)
{
    QString re;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            re += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            re += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            const int close = pattern.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                re += QStringLiteral("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            re += QLatin1Char('[') + set.replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QLatin1Char(']');
            i = close;
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    const QRegularExpression anchored(QStringLiteral("\\A(?:") + re + QStringLiteral(")\\z"),
                                      QRegularExpression::DotMatchesEverythingOption);
    return anchored.isValid() && anchored.match(text).hasMatch();
}

// Counts one match; true when the fault fires this time.
bool fires(QJsonObject& fault)
{
    const int seen = fault.value(QLatin1String("seen")).toInt() + 1;
    fault.insert(QStringLiteral("seen"), seen);
    const int skip = fault.value(QLatin1String("skip")).toInt();
    if (seen <= skip)
        return false;
    const QJsonValue times = fault.value(QLatin1String("times"));
    return !times.isDouble() || seen - skip <= times.toInt();
}

// Walks a fault list; returns the index of the fault that fires, or -1.
int pick(QJsonArray& faults, const QString& text, bool listingKinds, const QString& deviceId, bool configList)
{
    for (int i = 0; i < faults.size(); ++i) {
        QJsonObject f = faults.at(i).toObject();
        if (configList) {
            const QString dev = f.value(QLatin1String("device")).toString(QStringLiteral("*"));
            if (dev != QLatin1String("*") && dev != deviceId)
                continue;
        }
        const bool isListing = kListingKinds.contains(f.value(QLatin1String("do")).toString());
        if (isListing != listingKinds || !Faults::matches(f.value(QLatin1String("on")).toString(), text))
            continue;
        const bool fired = fires(f);
        // f is a copy, so the raised count must be put back into the array.
        faults.replace(i, f);
        if (fired)
            return i;
    }
    return -1;
}
}

bool Faults::matches(const QString& pattern, const QString& text)
{
    // An empty or missing pattern never matches.
    if (pattern.isEmpty())
        return false;
    // The added " *" lets "fastboot flash" match "fastboot flash boot a.img" but not "fastboot
    // flashing unlock".
    return wildcard(pattern, text) || wildcard(pattern + QStringLiteral(" *"), text);
}

// Drops each -s, -t or -S together with the word after it: tool fastboot with args "-s ABC flash
// boot" gives "fastboot flash boot".
QString Faults::commandText(const QString& tool, const QStringList& args, bool stripSelector)
{
    QStringList words{tool};
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (stripSelector && (a == QLatin1String("-s") || a == QLatin1String("-t") || a == QLatin1String("-S"))) {
            ++i;
            continue;
        }
        words.append(a);
    }
    return words.join(QLatin1Char(' '));
}

// Checks the device's own faults first when the id names a device, and falls back to the config
// list, filtered by device id, when none fires there. Each list is written back even when nothing
// fired, because seen counts may have changed.
QJsonObject Faults::take(World& world, const QString& deviceId, const QString& text)
{
    if (QJsonObject* dev = deviceId.isEmpty() ? nullptr : world.device(deviceId)) {
        QJsonArray faults = dev->value(QLatin1String("faults")).toArray();
        const int i = pick(faults, text, false, deviceId, false);
        dev->insert(QStringLiteral("faults"), faults);
        if (i >= 0)
            return faults.at(i).toObject();
    }
    QJsonArray faults = world.config.value(QLatin1String("faults")).toArray();
    if (faults.isEmpty())
        return {};
    const int i = pick(faults, text, false, deviceId, true);
    world.config.insert(QStringLiteral("faults"), faults);
    return i >= 0 ? faults.at(i).toObject() : QJsonObject();
}

// Unlike pick, this does not stop at the first firing fault, so several listing effects can apply
// at once. An offline fault sets offlineUntil to now plus its "ms" (default 1000).
Faults::Listing Faults::listing(World& world, QJsonObject& dev, const QString& text)
{
    Listing result;
    QJsonArray faults = dev.value(QLatin1String("faults")).toArray();
    for (int i = 0; i < faults.size(); ++i) {
        QJsonObject f = faults.at(i).toObject();
        const QString action = f.value(QLatin1String("do")).toString();
        if (!kListingKinds.contains(action) || !matches(f.value(QLatin1String("on")).toString(), text))
            continue;
        const bool fired = fires(f);
        faults.replace(i, f);
        if (!fired)
            continue;
        if (action == QLatin1String("hidden-serial"))
            result.hidden = true;
        else if (action == QLatin1String("noperm"))
            result.noperm = true;
        else
            dev.insert(QStringLiteral("offlineUntil"), world.now + f.value(QLatin1String("ms")).toInteger(1000));
    }
    if (!faults.isEmpty())
        dev.insert(QStringLiteral("faults"), faults);
    return result;
}

// Ignores seen, skip and times: any hidden-serial fault whose pattern matches "fastboot devices"
// counts.
bool Faults::hidesSerial(const QJsonObject& dev)
{
    const QJsonArray faults = dev.value(QLatin1String("faults")).toArray();
    for (const auto& v : faults) {
        const QJsonObject f = v.toObject();
        if (f.value(QLatin1String("do")).toString() == QLatin1String("hidden-serial")
            && matches(f.value(QLatin1String("on")).toString(), QStringLiteral("fastboot devices")))
            return true;
    }
    return false;
}
