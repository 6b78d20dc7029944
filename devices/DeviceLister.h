#ifndef BNX_DEVICES_DEVICELISTER_H
#define BNX_DEVICES_DEVICELISTER_H

#include "DeviceListParsers.h"

#include <QString>

#include <atomic>

// Runs "fastboot devices" and "adb devices" and parses what they print.
// *ok is false when the tool did not start or did not finish in time (the
// listing is then empty and says nothing about the devices).
class DeviceLister
{
public:
    // USB devices only: fastboot lists no network device, whatever -s says.
    DeviceListing fastbootDevices(bool* ok = nullptr) const;
    DeviceListing adbDevices(bool* ok = nullptr) const;

    // Whether a phone in fastboot mode answers at the network address
    // ("fastboot -s tcp:<address> getvar product"). fastboot waits for ever
    // for an absent device (and may hang on a port that never answers): the
    // run ends as soon as it says it waits, and at the limit at the latest.
    bool networkFastbootAnswers(const QString& address) const;

    // adb's finish limit for the listing.
    static constexpr int ADB_DEVICES_TIMEOUT_MS = 10000;
    // Limit of the question to a network phone in fastboot mode; a
    // process-wide value (tests change it).
    static constexpr int NETWORK_FASTBOOT_TIMEOUT_MS = 2000;
    static std::atomic<int> networkFastbootTimeoutMs;
};

#endif
