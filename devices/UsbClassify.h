#ifndef BNX_DEVICES_USBCLASSIFY_H
#define BNX_DEVICES_USBCLASSIFY_H

#include "UsbDeviceSource.h"

#include <QString>
#include <QStringList>

// Which attached USB devices the scan looks at, told from their ids and
// interfaces alone.
namespace UsbClassify {

inline const QString SOC_VENDOR_ID = QStringLiteral("8086");
// Product ids of the SoC in download mode.
inline const QStringList SOC_PRODUCT_IDS = {QStringLiteral("e004"), QStringLiteral("09ee"),
                                            QStringLiteral("e005"), QStringLiteral("e006"),
                                            QStringLiteral("0a52"), QStringLiteral("0a2c")};
// Devices driven by the download tool (heimdall).
inline const QString DOWNLOAD_TOOL_VENDOR_ID = QStringLiteral("04e8");
inline const QString DOWNLOAD_TOOL_PRODUCT_ID = QStringLiteral("685d");

// A SoC in download mode: exact vendor and product id.
bool isSocDevice(const UsbDeviceInfo& device);
// A device that may be an Android device: not a hub, and with an adb
// (ff/42/01) or fastboot (ff/42/03) interface; or a device in the download
// tool's mode (which shows no such interface).
bool isAndroidCandidate(const UsbDeviceInfo& device);
bool hasAdbInterface(const UsbDeviceInfo& device);
bool hasFastbootInterface(const UsbDeviceInfo& device);

// USB version (1 to 3, 0 unknown) of a libUSBBnx speed class.
int usbVersionFromSpeedClass(int speedClass);

} // namespace UsbClassify

#endif
