// The probe of the configured address range for devices reachable over Ethernet.

#include "QDeviceManager.h"

#include "AndroidParsers.h"
#include "DeviceLister.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <algorithm>

namespace {

QStringList candidateAddresses(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    const QString prefix = QStringLiteral("%1.%2.%3.").arg(a).arg(b).arg(c);
    QStringList addresses;
    // last is an int, so the loop ends even when the upper bound is 255, where a quint8 counter
    // would wrap to 0.
    for (int last = std::min(d, e); last <= std::max(d, e); ++last)
        addresses << prefix + QString::number(last);
    return addresses;
}

} // namespace

void QDeviceManager::scanEthernetDevices(DeviceMap& android)
{
    // With the setting off nothing is pinged and android is left as it is.
    if (!SCAN_ETHERNET_DEVICES.load())
        return;
    const QStringList ownAddresses = Utils::getLocalAddresses();
    quint8 a = 0, b = 0, c = 0, d = 0, e = 0;
    Utils::getEthernetIpRange(a, b, c, d, e);
    const QStringList reachable =
        Utils::pingHosts(candidateAddresses(a, b, c, d, e), ETHERNET_PING_COUNT, ETHERNET_PING_TIMEOUT_MS);
    for (const QString& address : reachable) {
        if (stopRequested())
            return;
        if (ownAddresses.contains(address.toLower()))
            continue;
        // The port is built from the three configured bytes and the responder's last byte, so an
        // address maps to the same port on every pass.
        const int last = address.section(QLatin1Char('.'), -1).toInt();
        probeEthernetAddress(address, FlashDevice::PortNumber(a, b, c, last), android);
    }
}

bool QDeviceManager::keepPreviousEntry(const FlashDevice::PortNumber& port, DeviceMap& android)
{
    const auto previous = m_androidDevices.constFind(port);
    if (previous == m_androidDevices.cend())
        return false;
    android.insert(port, previous.value());
    return true;
}

void QDeviceManager::probeEthernetAddress(const QString& address, const FlashDevice::PortNumber& port,
                                          DeviceMap& android)
{
    if (isDeviceBusy(port)) {
        if (keepPreviousEntry(port, android))
            logLine(TRACE, QStringLiteral("Ignoring status change for device ") + address + QStringLiteral(" (device busy)"));
        return;
    }
    FlashDevice::DeviceProp prop;
    prop.port = port;
    prop.serial = address;
    // fastboot lists USB devices only: a network phone in fastboot mode is
    // asked directly.
    if (m_lister->networkFastbootAnswers(address)) {
        prop.status = FlashDevice::POS_STATUS;
        android.insert(port, qMakePair(address, prop));
        return;
    }
    const QString adbSerial = QStringLiteral("%1:%2").arg(address).arg(ETHERNET_ADB_PORT);
    // The connect result is not checked; when it fails the getprop below gives no boot mode and
    // the address is treated as unknown.
    Utils::runAdb(QString(), QStringLiteral("connect ") + adbSerial, CONNECT_TIMEOUT_MS, false, false);
    const QString bootMode =
        Utils::runAdb(adbSerial, QStringLiteral("shell getprop ro.bootmode"), queryTimeout(BOOTMODE_TIMEOUT_MS), false, false);
    prop.status = AndroidParsers::ethernetStatusFromBootMode(bootMode);
    if (prop.status == FlashDevice::UNKNOWN_STATUS) {
        if (keepPreviousEntry(port, android))
            logLine(TRACE, QStringLiteral("Unknown ro.bootmode value for device ") + address
                           + QStringLiteral(" (device busy, ignoring status change)"));
        return;
    }
    prop.serial = prop.status == FlashDevice::POS_STATUS ? address : adbSerial;
    android.insert(port, qMakePair(prop.serial, prop));
}
