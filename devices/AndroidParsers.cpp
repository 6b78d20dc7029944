/*
 * Helpers that read text printed by device tools and turn it into a device status, a battery
 * level, a hexadecimal id, a named variable's value, or a yes/no on whether the tool is waiting.
 * Each is a function of its input strings alone, and none keeps state between calls. The two
 * boot-mode readers trim and lower-case the text first, then test substrings in a fixed order, so
 * the first match wins.
 */
#include "AndroidParsers.h"

#include <QRegularExpression>

namespace {

QString normalised(const QString& output)
{
    return output.trimmed().toLower();
}

} // namespace

namespace AndroidParsers {

FlashDevice::DeviceStatus statusFromBootMode(const QString& output)
{
    const QString mode = normalised(output);
    // "charger" is tested before "fota"; any other text, empty included, counts as the main OS.
    if (mode.contains(QStringLiteral("charger")))
        return FlashDevice::COS_STATUS;
    if (mode.contains(QStringLiteral("fota")))
        return FlashDevice::ROS_STATUS;
    return FlashDevice::MOS_STATUS;
}

// Unlike statusFromBootMode, text matching none of the four words gives UNKNOWN_STATUS; "fastboot"
// is tested before "main", so text containing both maps to POS_STATUS.
FlashDevice::DeviceStatus ethernetStatusFromBootMode(const QString& output)
{
    const QString mode = normalised(output);
    if (mode.contains(QStringLiteral("charger")))
        return FlashDevice::COS_STATUS;
    if (mode.contains(QStringLiteral("fota")))
        return FlashDevice::ROS_STATUS;
    if (mode.contains(QStringLiteral("fastboot")))
        return FlashDevice::POS_STATUS;
    if (mode.contains(QStringLiteral("main")))
        return FlashDevice::MOS_STATUS;
    return FlashDevice::UNKNOWN_STATUS;
}

int parseBatteryLevel(const QString& output, bool* found)
{
    static const QString marker = QStringLiteral("level: ");
    const qsizetype at = output.indexOf(marker);
    *found = at >= 1;
    if (!*found)
        return -1;
    // The number runs from just after the marker to the end of its line, or of the text when no
    // newline follows, e.g. "Battery\n  level: 57\n" gives 57.
    const qsizetype start = at + marker.size();
    const qsizetype end = output.indexOf(QLatin1Char('\n'), start);
    const QString number = output.mid(start, end < 0 ? -1 : end - start);
    // A non-numeric value leaves *found true while returning 0.
    return number.trimmed().toInt(); // 0 when it is not a number
}

QString spidId(const QString& output)
{
    // The whole trimmed text must be hex digits, at least one, so empty text or any other
    // character gives a null string; " 1a2b\n" becomes "0x1A2B".
    static const QRegularExpression hexadecimal(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]+")));
    const QString value = output.trimmed();
    if (!hexadecimal.match(value).hasMatch())
        return QString();
    return QStringLiteral("0x") + value.toUpper();
}

QString fastbootVariable(const QString& output, const QString& name)
{
    const QString prefix = name + QStringLiteral(": ");
    for (QString line : output.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        // Only the first line starting with "name: " is used, with carriage returns removed first
        // for output that ends lines with CRLF.
        if (line.startsWith(prefix)) {
            const QString value = line.mid(prefix.size()).trimmed();
            // A present but empty value comes back as an empty non-null string, while an absent
            // name gives a null QString, so callers can tell the two apart.
            return value.isNull() ? QStringLiteral("") : value;
        }
    }
    return QString();
}

bool fastbootWaitsForDevice(const QString& output)
{
    return output.contains(QStringLiteral("< waiting for "));
}

} // namespace AndroidParsers
