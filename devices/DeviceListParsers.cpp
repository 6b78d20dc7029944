/*
 * Turns the text printed by "fastboot devices" or "adb devices" into a DeviceListing. splitLine
 * cuts each non-blank line into serial and state, and parse sorts the entry into one of four lists
 * in a fixed order of tests: permission problems, then unusable states, then serials refused by
 * DeviceSerial::isValid, and the rest as usable serials. The two public parsers differ only in
 * their state test and, for adb, in first dropping its heading and notes.
 */
#include "DeviceListParsers.h"

#include "DeviceSerial.h"

#include <QRegularExpression>

namespace {

// One listing line cut at its first separator; state stays null when the line has none.
struct ListLine
{
    QString serial;
    QString state;
};

// A tab is tried first; without one the line is cut at its first white-space run, so
// "emulator-5554   device" gives serial "emulator-5554" and state "device".
ListLine splitLine(const QString& line)
{
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        return {line.left(tab), line.mid(tab + 1).trimmed()};
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QRegularExpressionMatch match = space.match(line);
    // No separator at all: the whole line is the serial and the null state fails every state test,
    // so the entry lands in otherStates.
    if (!match.hasMatch())
        return {line, QString()};
    return {line.left(match.capturedStart()), line.mid(match.capturedEnd()).trimmed()};
}

// fastboot prints the help text in place of the serial, adb in place of the
// state; a device without a readable serial shows question marks.
bool lacksPermission(const QString& line, const ListLine& entry)
{
    return entry.serial.contains(QStringLiteral("??????")) || line.contains(QStringLiteral("no permissions"));
}

using StateTest = bool (*)(const QString& state);

DeviceListing parse(const QString& output, StateTest usable)
{
    DeviceListing listing;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Dropping CRLF carriage returns keeps them out of the stored lines and serials.
        line.remove(QLatin1Char('\r'));
        if (line.trimmed().isEmpty())
            continue;
        const ListLine entry = splitLine(line);
        // The order matters: a permission problem wins over the state, and the state is tested
        // before the serial, so an offline device with an odd serial is reported as another state
        // rather than refused.
        if (lacksPermission(line, entry))
            listing.noPermission << line;
        else if (!usable(entry.state))
            listing.otherStates << entry.serial + QLatin1Char('\t') + entry.state;
        else if (!DeviceSerial::isValid(entry.serial))
            listing.refused << entry.serial;
        else
            listing.serials << entry.serial;
    }
    return listing;
}

bool isFastbootState(const QString& state)
{
    return state == QStringLiteral("fastboot");
}

bool isAdbState(const QString& state)
{
    return state == QStringLiteral("device") || state == QStringLiteral("recovery");
}

// adb's heading and daemon notes are not device lines.
QString withoutAdbNotes(const QString& output)
{
    QStringList kept;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Skips the "List of devices" heading and lines starting with "*", such as adb's daemon
        // start messages.
        if (trimmed.startsWith(QStringLiteral("List of devices")) || trimmed.startsWith(QLatin1Char('*')))
            continue;
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace

namespace DeviceListParsers {

DeviceListing parseFastbootDevices(const QString& output)
{
    return parse(output, isFastbootState);
}

DeviceListing parseAdbDevices(const QString& output)
{
    return parse(withoutAdbNotes(output), isAdbState);
}

} // namespace DeviceListParsers
