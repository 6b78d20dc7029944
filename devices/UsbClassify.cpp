/*
 * Classifies USB devices by comparing their lower-case hex ids and interface triples against fixed
 * constants; nothing here touches the bus.
 */
#include "UsbClassify.h"

namespace UsbClassify {

bool isSocDevice(const UsbDeviceInfo& device)
{
    return device.vendorId == SOC_VENDOR_ID && SOC_PRODUCT_IDS.contains(device.productId);
}

bool hasAdbInterface(const UsbDeviceInfo& device)
{
    return device.hasInterface(QStringLiteral("ff"), QStringLiteral("42"), QStringLiteral("01"));
}

bool hasFastbootInterface(const UsbDeviceInfo& device)
{
    return device.hasInterface(QStringLiteral("ff"), QStringLiteral("42"), QStringLiteral("03"));
}

bool isAndroidCandidate(const UsbDeviceInfo& device)
{
    if (device.isHub())
        return false;
    if (hasAdbInterface(device) || hasFastbootInterface(device))
        return true;
    return device.vendorId == DOWNLOAD_TOOL_VENDOR_ID && device.productId == DOWNLOAD_TOOL_PRODUCT_ID;
}

int usbVersionFromSpeedClass(int speedClass)
{
    // Speed classes 0, 1 and 2 give USB 1, 2 and 3; any other value, such as -1 or 3, gives 0 for
    // unknown.
    switch (speedClass) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 0;
    }
}

} // namespace UsbClassify
