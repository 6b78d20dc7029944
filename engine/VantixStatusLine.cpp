/*
 * Splits one Vantix status line into the device serial, a kind, a log level and a battery warning.
 * parseVantixStatusLine trims the line and has takeSerial cut out the "USBSN:" serial. A line with
 * text left after that is marked valid and checked for "BATI". classify then picks the first
 * marker the text contains, strips that marker and any leading dashes, and keeps the rest as the
 * message.
 */
#include "VantixStatusLine.h"

#include <QRegularExpression>

namespace {

struct Marker
{
    QString text;
    LOGLEVEL level;
};

// Checked in this order; the first one found decides the kind.
const Marker MARKERS[] = {
    {QStringLiteral("VANTIX-LOG"), DEBUG},
    {QStringLiteral("VANTIX-STATUS"), INFO},
    {QStringLiteral("VANTIX-PROGRESS"), INFO},
};

const QString UNMARKED_KIND = QStringLiteral("VANTIX");

// Takes the serial out of the text; returns it, or "-1" when there is none.
QString takeSerial(QString& text)
{
    // Spaces, tabs or line breaks may sit between "USBSN:" and the serial, and only letters and
    // digits are taken: "USBSN: AB12-x" yields "AB12" and leaves "-x" as the text.
    static const QRegularExpression serialPattern(QStringLiteral("USBSN:[ \\t\\r\\n]*([a-zA-Z0-9]+)"));
    const QRegularExpressionMatch match = serialPattern.match(text);
    if (!match.hasMatch())
        return QStringLiteral("-1");
    text.remove(match.captured(0));
    text = text.trimmed();
    return match.captured(1);
}

void classify(VantixStatusLine& parsed, QString text)
{
    parsed.kind = UNMARKED_KIND;
    parsed.level = DEBUG;
    for (const Marker& marker : MARKERS) {
        if (text.contains(marker.text)) {
            text.remove(marker.text);
            parsed.kind = marker.text;
            parsed.level = marker.level;
            break;
        }
    }
    text = text.trimmed();
    qsizetype dashes = 0;
    // Only dashes are dropped after the trim, so "--- done" becomes " done" and keeps its space.
    while (dashes < text.size() && text.at(dashes) == QLatin1Char('-'))
        ++dashes;
    parsed.text = text.mid(dashes);
}

} // namespace

VantixStatusLine parseVantixStatusLine(const QString& line)
{
    VantixStatusLine parsed;
    QString text = line.trimmed();
    if (text.isEmpty())
        return parsed;
    parsed.serial = takeSerial(text);
    // A line that held nothing but a serial stays invalid, though the serial is kept.
    if (text.isEmpty())
        return parsed;
    parsed.valid = true;
    // The battery text is taken before classify runs, so it still carries the marker.
    if (text.contains(QStringLiteral("BATI"))) {
        parsed.batteryLow = true;
        parsed.batteryText = text;
    }
    classify(parsed, text);
    return parsed;
}
