// One pass's tool listings, and the comparison of a pass with the previous one.

#include "QDeviceManager.h"

#include "DeviceLister.h"
#include "MessageHandler.h"

namespace {

// Reads the fastboot and adb listings for one pass, keeps them for the status decisions and logs
// what they reject, then turns the difference between this pass's maps and the previous ones into
// signals. refreshLists replaces m_fastbootList or m_adbList only when that listing answered, so a
// tool that times out leaves its last list in force. compareDeviceMaps needs m_socDevices and
// m_androidDevices still holding the previous pass, since each report compares against them.
// Problems are logged only when firstReport returns true for a key built from the kind of problem
// and its text.
QString typeText(const FlashDevice::PortNumber& port)
{
    return port.usbVersion() != 0 ? QStringLiteral("type: ") + port.usbVersionText() : QString();
}

} // namespace

void QDeviceManager::refreshLists()
{
    bool ok = false;
    const DeviceListing fastboot = m_lister->fastbootDevices(&ok);
    // A stop here returns before the fastboot list is replaced and before adb is run.
    if (stopRequested())
        return;
    if (ok) {
        takeListing(fastboot, QStringLiteral("fastboot"));
        m_fastbootList = fastboot.serials;
    } else {
        logLine(DEBUG, QStringLiteral("fastboot devices gave no answer; keeping the previous list"));
    }
    const DeviceListing adb = m_lister->adbDevices(&ok);
    if (stopRequested())
        return;
    if (ok) {
        takeListing(adb, QStringLiteral("adb"));
        m_adbList = adb.serials;
    } else {
        logLine(DEBUG, QStringLiteral("adb devices gave no answer; keeping the previous list"));
    }
}

void QDeviceManager::takeListing(const DeviceListing& listing, const QString& tool)
{
    // Each kind of problem uses its own key prefix, so the same text seen as a refused serial and
    // as an odd state is judged separately by firstReport.
    for (const QString& serial : listing.refused)
        reportRefusedSerial(serial, tool + QStringLiteral(" devices"));
    for (const QString& line : listing.noPermission) {
        if (firstReport(QStringLiteral("permission:") + line))
            logLine(WARNING, QStringLiteral("%1 lists a device it cannot open (\"%2\"): check the udev rules that give "
                                        "this user access to the device (for example membership of the plugdev group)")
                             .arg(tool, DeviceSerial::printable(line)));
    }
    for (const QString& entry : listing.otherStates) {
        if (firstReport(QStringLiteral("state:") + entry))
            logLine(INFO, QStringLiteral("%1 lists a device that cannot be used now: %2")
                          .arg(tool, DeviceSerial::printable(entry)));
    }
}

void QDeviceManager::reportRefusedSerial(const QString& serial, const QString& where)
{
    if (!firstReport(QStringLiteral("serial:") + serial))
        return;
    logLine(WARNING, QStringLiteral("Ignoring a device with the invalid serial \"%1\" (from %2): a serial is 1 to %3 "
                                "letters, digits or ._:-")
                     .arg(DeviceSerial::printable(serial), where)
                     .arg(DeviceSerial::MAX_SERIAL_LENGTH));
}

// Every loss of a pass is reported before any arrival, so that a position
// whose device changed mode or kind (a phone rebooted into fastboot or into
// download mode between two passes, never seen absent) reaches the receivers
// as the old device leaving and the new one arriving, in that order.
void QDeviceManager::compareDeviceMaps(const DeviceMap& soc, const DeviceMap& android)
{
    reportSocLosses(soc);
    reportAndroidLosses(android);
    reportSocArrivals(soc);
    // The SoC map can be replaced here because the Android reports read only m_androidDevices.
    m_socDevices = soc;
    reportAndroidArrivals(android);
    // Replaced last, because reportAndroidArrivals still compares against the previous Android
    // map.
    m_androidDevices = android;
}

void QDeviceManager::reportSocLosses(const DeviceMap& soc)
{
    for (auto it = m_socDevices.cbegin(); it != m_socDevices.cend(); ++it) {
        // Only the port decides: a SoC device still present at the same port is not lost, whatever
        // its serial.
        if (soc.contains(it.key()))
            continue;
        emit soc_device_lost(it.key());
        logLine(DEBUG, QStringLiteral("SOC device lost on port %1").arg(it.key().toString()));
    }
}

void QDeviceManager::reportAndroidLosses(const DeviceMap& android)
{
    for (auto it = m_androidDevices.cbegin(); it != m_androidDevices.cend(); ++it) {
        const auto next = android.constFind(it.key());
        // Same position, other mode: the device in the old mode is gone.
        if (next != android.cend() && next.value().second.status == it.value().second.status)
            continue;
        emit android_device_lost(it.key());
        logLine(DEBUG, QStringLiteral("Android device lost on port %1").arg(it.key().toString()));
    }
}

void QDeviceManager::reportSocArrivals(const DeviceMap& soc)
{
    for (auto it = soc.cbegin(); it != soc.cend(); ++it) {
        if (m_socDevices.contains(it.key()))
            continue;
        // A SoC position is announced only when its port first appears; a different board at a
        // known port raises no signal.
        emit new_soc_device(it.value().second);
        const FlashDevice::PortNumber& port = it.key();
        // The log line is left out when the port's USB version text says unknown, but the signal
        // above is already sent.
        if (!port.usbVersionText().toLower().contains(QStringLiteral("unknown")))
            logLine(DEBUG, QStringLiteral("New SOC device -> serial: %1 port: %2 (port_id=%3) %4")
                           .arg(it.value().first, port.toString())
                           .arg(port.portId())
                           .arg(typeText(port)));
    }
}

void QDeviceManager::reportAndroidArrivals(const DeviceMap& android)
{
    for (auto it = android.cbegin(); it != android.cend(); ++it) {
        const auto previous = m_androidDevices.constFind(it.key());
        // Example: port P held serial A in MOS and now holds A in POS, so otherMode is true and P
        // is announced after reportAndroidLosses reported it lost. If P instead held B in MOS, it
        // is announced with no loss; an empty serial on either side never counts as a change.
        if (previous != m_androidDevices.cend()) {
            const QString& before = previous.value().first;
            const QString& now = it.value().first;
            const bool otherMode = previous.value().second.status != it.value().second.status;
            // Otherwise a known position is announced again only when its
            // serial changed from one real serial to another.
            const bool otherSerial = !before.isEmpty() && !now.isEmpty() && before != now;
            if (!otherMode && !otherSerial)
                continue;
        }
        const FlashDevice::DeviceProp& prop = it.value().second;
        const FlashDevice::PortNumber& port = it.key();
        emit new_android_device(prop);
        logLine(DEBUG, QStringLiteral("Android device detected -> serial: %1 status(id=%2): %3 port: %4 (port_id=%5) %6")
                       .arg(it.value().first)
                       .arg(int(prop.status))
                       .arg(FlashDevice::statusName(prop.status), port.toString())
                       .arg(port.portId())
                       .arg(typeText(port)));
    }
}
