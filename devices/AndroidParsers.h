#ifndef BNX_DEVICES_ANDROIDPARSERS_H
#define BNX_DEVICES_ANDROIDPARSERS_H

#include "FlashDevice.h"

#include <QString>

// Parsers of what Android devices answer, kept apart from running adb and
// fastboot.
namespace AndroidParsers {

// Status of a device that adb lists over USB, from its "getprop
// ro.bootmode" output: "charger" COS, "fota" ROS, anything else (also no
// answer) MOS.
FlashDevice::DeviceStatus statusFromBootMode(const QString& output);

// Status of a device reached over Ethernet, from its ro.bootmode answer:
// "charger" COS, "fota" ROS, "fastboot" POS, "main" MOS; UNKNOWN_STATUS for
// any other answer (the address then keeps its previous entry, if any).
FlashDevice::DeviceStatus ethernetStatusFromBootMode(const QString& output);

// Battery level from "dumpsys battery" or "fastboot oem get_batt_info"
// output: the decimal number after the first "level: " (0 when it is not a
// number). *found is false, and the result -1, when there is no "level: "
// or it starts the output.
int parseBatteryLevel(const QString& output, bool* found);

// One SoC identifier from what "cat /sys/spid/<name>" printed: "0x" and
// the value upper-cased; empty when the output is not a hexadecimal number
// (an error message, or nothing).
QString spidId(const QString& output);

// What "fastboot -s tcp:<address> getvar <name>" printed (both channels):
// the value of its "<name>: value" line, or a null string when there is
// none (an unknown variable, or no device answered).
QString fastbootVariable(const QString& output, const QString& name);

// True once fastboot says it waits for its device ("< waiting for ... >"):
// it would wait for ever, since fastboot never gives up on an absent device.
bool fastbootWaitsForDevice(const QString& output);

} // namespace AndroidParsers

#endif
