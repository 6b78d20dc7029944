#ifndef BNX_DEVICES_DEVICELISTER_H
#define BNX_DEVICES_DEVICELISTER_H

#include "DeviceListParsers.h"

#include <QString>

// Runs "fastboot devices" and "adb devices" and parses what they print.
// *ok is false when the tool did not start or did not finish in time (the
// listing is then empty and says nothing about the devices).
class DeviceLister
{
public:
    // With an address, fastboot is asked about that network device
    // ("-s tcp:<address> devices").
    DeviceListing fastbootDevices(const QString& ip, bool* ok = nullptr) const;
    DeviceListing adbDevices(bool* ok = nullptr) const;

    // adb's finish limit for the listing.
    static constexpr int ADB_DEVICES_TIMEOUT_MS = 10000;
};

#endif
