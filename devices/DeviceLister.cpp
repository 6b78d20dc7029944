#include "DeviceLister.h"

#include "Utils.h"

DeviceListing DeviceLister::fastbootDevices(const QString& ip, bool* ok) const
{
    const QString serial = ip.isEmpty() ? QString() : QStringLiteral("tcp:") + ip;
    const QString output = Utils::runFastboot(serial, QStringLiteral("devices"), true);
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
