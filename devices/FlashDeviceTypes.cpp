/*
 * Lookup tables and names for flash devices: the Android properties to read, the display text of
 * each flash state, the names of status and type codes, and which states count as a flash in
 * progress. Every lookup falls back to a fixed default text for an unknown number instead of
 * failing, so logs and displays always get a string.
 */
#include "FlashDevice.h"

const QStringList FlashDevice::androidPropertyNames = {
    QStringLiteral("gsm.version.baseband"),
    QStringLiteral("persist.radio.device.imei"),
    QStringLiteral("ro.build.date"),
    QStringLiteral("ro.build.version.incremental"),
    QStringLiteral("ro.build.fingerprint"),
};

// flashStateText reads this table; a state missing here shows as "Unknown state", so a new state
// needs an entry to get readable text.
const QHash<int, QString> FlashDevice::stateTexts = {
    {NEW_DEVICE_DETECTED, QStringLiteral("New device detected")},
    {DEVICE_BUSY, QStringLiteral("Device busy")},
    {IFWI_FLASHING, QStringLiteral("Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***")},
    {IFWI_FLASHED, QStringLiteral("IFWI successfully flashed... REBOOT")},
    {IFWI_FLASH_FAILURE, QStringLiteral("[FAILURE] IFWI flash failure")},
    {WAITING_OS_FLASH, QStringLiteral("Waiting for OS flash")},
    {OS_FLASHING, QStringLiteral("Flashing OS")},
    {OS_FLASHED, QStringLiteral("OS successfully flashed")},
    {OS_FLASH_FAILURE, QStringLiteral("[FAILURE] OS flash failure")},
    {IFWI_STUCK, QStringLiteral("[FAILURE] IFWI stuck")},
    {ENUM_FAILURE, QStringLiteral("[FAILURE] Board did not enumerate properly")},
    {BOARD_FLASHED, QStringLiteral("Board successfully flashed")},
};

QString FlashDevice::statusName(int status)
{
    switch (status) {
    case SOC_STATUS:
        return QStringLiteral("SOC_STATUS");
    case DNX_STATUS:
        return QStringLiteral("DNX_STATUS");
    case COS_STATUS:
        return QStringLiteral("COS_STATUS");
    case POS_STATUS:
        return QStringLiteral("POS_STATUS");
    case ROS_STATUS:
        return QStringLiteral("ROS_STATUS");
    case MOS_STATUS:
        return QStringLiteral("MOS_STATUS");
    default:
        return QStringLiteral("UNKNOWN_STATUS");
    }
}

QString FlashDevice::typeName(int type)
{
    switch (type) {
    case Disconnected:
        return QStringLiteral("Disconnected");
    case SOC:
        return QStringLiteral("SOC");
    case Android:
        return QStringLiteral("Android");
    default:
        return QStringLiteral("Unknown");
    }
}

QString FlashDevice::flashStateText(int state)
{
    return stateTexts.value(state, QStringLiteral("Unknown state"));
}

// Backs FlashDevice::isFlashing. NEW_DEVICE_DETECTED, both failure states, IFWI_STUCK,
// ENUM_FAILURE and BOARD_FLASHED return false, so isFlashing turns false once a flash has ended,
// whether it succeeded or failed.
bool FlashDevice::isFlashingState(int state)
{
    switch (state) {
    case DEVICE_BUSY:
    case IFWI_FLASHING:
    case IFWI_FLASHED:
    case WAITING_OS_FLASH:
    case OS_FLASHING:
    case OS_FLASHED:
        return true;
    default:
        return false;
    }
}

// Registers these types by name so they can travel through queued signal connections. The
// registration must run before such a connection first carries them, which is why QDeviceManager's
// constructor calls this.
void FlashDevice::registerMetaTypes()
{
    qRegisterMetaType<FlashDevice::PortNumber>("FlashDevice::PortNumber");
    qRegisterMetaType<FlashDevice::DeviceProp>("FlashDevice::DeviceProp");
    qRegisterMetaType<FlashDevice::DeviceStatus>("FlashDevice::DeviceStatus");
    qRegisterMetaType<FlashDevicePtr>("FlashDevicePtr");
    qRegisterMetaType<SpidInfo>("SpidInfo");
}
