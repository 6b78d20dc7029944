/*
 * Builds the transport list that "adb devices" shows from the world's devices and decides each
 * transport's printed state. USB and TCP transports are collected separately, sorted by serial and
 * joined with USB first. A device can appear on both. stateOf applies listing faults and device
 * mode to the state. AdbTransport::usable and stateError then turn that state into "usable or not"
 * and the adb error text.
 */
#include "AdbTransports.h"

#include "Faults.h"
#include "SimDevice.h"
#include "World.h"

#include <algorithm>

const char* const AdbTransports::kNoPermissions =
    "no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html]";
const char* const AdbTransports::kUnauthorized =
    "device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that seems wrong.\n"
    "Otherwise check for a confirmation dialog on your device.";

bool AdbTransport::usable() const
{
    // Only these three states accept commands. Every other printed state is refused through
    // stateError.
    return state == QLatin1String("device") || state == QLatin1String("recovery") || state == QLatin1String("sideload");
}

QString AdbTransport::stateError() const
{
    if (state == QLatin1String("unauthorized"))
        return QString::fromLatin1(AdbTransports::kUnauthorized);
    // The listed state is the long kNoPermissions text, so a prefix test is enough to recognise
    // it.
    if (state.startsWith(QLatin1String("no permissions")))
        return QStringLiteral("insufficient permissions for device: missing udev rules? user is in the plugdev group\n"
                              "See [http://developer.android.com/tools/device.html] for more information");
    if (state == QLatin1String("authorizing"))
        return QStringLiteral("device still authorizing");
    if (state == QLatin1String("connecting"))
        return QStringLiteral("device still connecting");
    // Any state not matched above, "offline" included, reports as offline.
    return QStringLiteral("device offline");
}

namespace {
QString stateOf(World& w, QJsonObject& dev, const QString& text, bool usbSide)
{
    const Faults::Listing f = Faults::listing(w, dev, text);
    QString state = SimDevice::adbState(dev);
    // No-permissions wins over every other condition, including an offline device.
    if (f.noperm || state == QLatin1String("noperm"))
        return QString::fromLatin1(AdbTransports::kNoPermissions);
    const bool inAndroid = SimDevice::mode(dev) == QLatin1String("android");
    const qint64 offlineUntil = qint64(dev.value(QLatin1String("offlineUntil")).toDouble());
    // TCP transports can also go offline while the device stays in Android, through the
    // adbTcpSilent flag. USB transports ignore that flag.
    if (!inAndroid || offlineUntil > w.now || (!usbSide && SimDevice::adbTcpSilent(dev)))
        return QStringLiteral("offline");
    return state;
}
}

QList<AdbTransport> AdbTransports::list(World& w, const QString& text)
{
    QList<AdbTransport> usb, tcp;
    for (QJsonObject* dev : w.byLocation()) {
        const QString mode = SimDevice::mode(*dev);
        const qint64 offlineUntil = qint64(dev->value(QLatin1String("offlineUntil")).toDouble());
        const bool usbVisible = SimDevice::onUsb(*dev)
            && (mode == QLatin1String("android") || (mode == QLatin1String("transit") && offlineUntil > w.now));
        if (usbVisible) {
            // "adbSerial" overrides the device serial when present.
            const QString serial = dev->value(QLatin1String("adbSerial")).toString(SimDevice::serial(*dev));
            usb.append({serial, stateOf(w, *dev, text, true), SimDevice::id(*dev), true, SimDevice::usbPath(*dev)});
        }
        // TCP needs both an IP address and an adbConnected Ethernet flag; the flag defaults to
        // false.
        if (!SimDevice::ip(*dev).isEmpty() && SimDevice::ethFlag(*dev, QStringLiteral("adbConnected"), false))
            tcp.append({SimDevice::adbTcpSerial(*dev), stateOf(w, *dev, text, false), SimDevice::id(*dev), false, {}});
    }
    const auto bySerial = [](const AdbTransport& a, const AdbTransport& b) { return a.serial < b.serial; };
    // A stable sort keeps byLocation order among equal serials.
    std::stable_sort(usb.begin(), usb.end(), bySerial);
    std::stable_sort(tcp.begin(), tcp.end(), bySerial);
    return usb + tcp;
}
