/*
 * Runs the adb and fastboot listing commands through Utils and passes their output to
 * DeviceListParsers, telling through *ok whether the tool run itself worked; a separate probe asks
 * one network address for a fastboot variable.
 */
#include "DeviceLister.h"

#include "AndroidParsers.h"
#include "Utils.h"

// Process-wide and atomic, since any probing thread reads it while tests may change it.
std::atomic<int> DeviceLister::networkFastbootTimeoutMs{DeviceLister::NETWORK_FASTBOOT_TIMEOUT_MS};

DeviceListing DeviceLister::fastbootDevices(bool* ok) const
{
    const QString output = Utils::runFastboot(QString(), QStringLiteral("devices"), true);
    // Only a null output means the run failed; an empty output is a real listing of no devices.
    if (ok)
        *ok = !output.isNull();
    return DeviceListParsers::parseFastbootDevices(output);
}

DeviceListing DeviceLister::adbDevices(bool* ok) const
{
    bool finished = false;
    const QString output =
        Utils::runAdb(QString(), QStringLiteral("devices"), ADB_DEVICES_TIMEOUT_MS, false, false, &finished);
    if (ok)
        *ok = finished;
    return DeviceListParsers::parseAdbDevices(output);
}

bool DeviceLister::networkFastbootAnswers(const QString& address) const
{
    static const QString variable = QStringLiteral("product");
    const QString output = Utils::runFastbootUntil(QStringLiteral("tcp:") + address,
                                                   QStringLiteral("getvar ") + variable,
                                                   networkFastbootTimeoutMs.load(), &AndroidParsers::fastbootWaitsForDevice);
    // True only when a "product: value" line came back; a run cut off once fastboot starts waiting
    // yields a null value.
    return !AndroidParsers::fastbootVariable(output, variable).isNull();
}
