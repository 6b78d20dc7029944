#ifndef BNX_DEVICES_DEVICELISTPARSERS_H
#define BNX_DEVICES_DEVICELISTPARSERS_H

#include <QString>
#include <QStringList>

// What one "fastboot devices" or "adb devices" output lists.
struct DeviceListing
{
    // Usable serials in output order (fastboot: state "fastboot"; adb:
    // "device" or "recovery"). Duplicates are kept.
    QStringList serials;
    // Entries whose serial fails the serial check, as printed by the tool.
    QStringList refused;
    // Entries the tool cannot open ("no permissions ...", a serial of
    // question marks): the user lacks access to the USB device.
    QStringList noPermission;
    // "serial<TAB>state" of devices in any other state (offline,
    // unauthorized, sideload, ...).
    QStringList otherStates;
};

// Parsers of the tools' device listings, kept apart from running the tools.
// A line is "serial<TAB>state"; a line without a tab is split at its first
// run of white space. The serial is the whole text before the separator, so
// a serial with a blank is refused rather than cut.
namespace DeviceListParsers {

DeviceListing parseFastbootDevices(const QString& output);
DeviceListing parseAdbDevices(const QString& output);

} // namespace DeviceListParsers

#endif
