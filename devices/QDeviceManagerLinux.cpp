/*
 * Implements the Linux scan: each USB device the source lists is sorted as a SoC device or an
 * Android candidate, given a port from its physical location and filed in the matching map, with
 * Android candidates getting their status from checkAndroidDevice. Hot-plug events are counted
 * and, when SCAN_USB_DEVICES_ON_PLUG is set, start a pass, at once on removal and after
 * PLUG_RESCAN_DELAY_MS on arrival. The destructor calls stopAndWait before the members are
 * destroyed.
 */
#include "QDeviceManagerLinux.h"

#include "GlobalValues.h"
#include "MessageHandler.h"
#include "UsbClassify.h"
#include "UsbPortMap.h"
#include "UsbPortQuery.h"

#include <QTimer>

// An empty root falls back to SysfsUsbSource::defaultRoot() before delegating to the source
// constructor.
QDeviceManagerLinux::QDeviceManagerLinux(const QString& sysfsRoot, std::unique_ptr<HotplugSource> hotplug)
    : QDeviceManagerLinux(std::make_unique<SysfsUsbSource>(sysfsRoot.isEmpty() ? SysfsUsbSource::defaultRoot()
                                                                                 : sysfsRoot),
                          std::move(hotplug))
{
}

QDeviceManagerLinux::QDeviceManagerLinux(std::unique_ptr<UsbDeviceSource> source,
                                         std::unique_ptr<HotplugSource> hotplug)
    : m_source(std::move(source))
{
    setUpHotplug(std::move(hotplug));
}

QDeviceManagerLinux::~QDeviceManagerLinux()
{
    stopAndWait();
}

void QDeviceManagerLinux::setUpHotplug(std::unique_ptr<HotplugSource> hotplug)
{
    if (hotplug) {
        // Only a supplied source is started here; one from createHotplugSource is taken as it
        // comes.
        if (!hotplug->start())
            logLine(WARNING, QStringLiteral("Not able to detect some devices."));
        m_hotplug = std::move(hotplug);
    } else {
        m_hotplug = createHotplugSource();
    }
    connect(m_hotplug.get(), &HotplugSource::devicePlugged, this, &QDeviceManagerLinux::devicePlugged);
    connect(m_hotplug.get(), &HotplugSource::deviceUnplugged, this, &QDeviceManagerLinux::deviceUnplugged);
}

void QDeviceManagerLinux::devicePlugged(const QString& name)
{
    Q_UNUSED(name);
    // Counted before the setting check, so hotplugEvents includes events that start no pass.
    m_hotplugEvents.fetch_add(1);
    if (!SCAN_USB_DEVICES_ON_PLUG.load())
        return;
    m_pendingPlugRescans.fetch_add(1);
    // Bound to this as context, so the timer does not fire after the manager is gone;
    // m_pendingPlugRescans counts timers not yet fired.
    QTimer::singleShot(PLUG_RESCAN_DELAY_MS, this, [this] {
        m_pendingPlugRescans.fetch_sub(1);
        scan();
    });
}

void QDeviceManagerLinux::deviceUnplugged(const QString& name)
{
    Q_UNUSED(name);
    m_hotplugEvents.fetch_add(1);
    if (SCAN_USB_DEVICES_ON_PLUG.load())
        scan();
}

void QDeviceManagerLinux::scanDevices(DeviceMap& soc, DeviceMap& android)
{
    for (const UsbDeviceInfo& device : m_source->devices()) {
        // SoC classification is tried first, so a device matching both tests is a SoC device; a
        // device matching neither is ignored.
        if (UsbClassify::isSocDevice(device))
            scanSocDevice(device, soc);
        else if (UsbClassify::isAndroidCandidate(device))
            scanAndroidDevice(device, android);
    }
}

void QDeviceManagerLinux::scanSocDevice(const UsbDeviceInfo& device, DeviceMap& soc)
{
    FlashDevice::PortNumber port;
    if (!locate(device, port))
        return;
    // A blank board is still flashed when its serial is unusable: it goes as
    // "?", which the firmware download takes as "the single device attached",
    // so the board's own text never reaches a command line or a file name.
    QString serial = device.hasSerial ? device.serial : QString();
    if (!DeviceSerial::isValid(serial)) {
        logLine(DEBUG, QStringLiteral("New soc device with an empty or invalid serial detected (\"%1\")")
                           .arg(DeviceSerial::printable(serial)));
        serial = QStringLiteral("?");
    }
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.port = port;
    prop.status = FlashDevice::SOC_STATUS;
    soc.insert(port, qMakePair(serial, prop));
}

void QDeviceManagerLinux::scanAndroidDevice(const UsbDeviceInfo& device, DeviceMap& android)
{
    // Without a serial the device cannot be told apart in the tool listings
    // (fastboot shows question marks for it, which is reported there).
    if (!device.hasSerial || device.serial.isEmpty())
        return;
    if (!DeviceSerial::isValid(device.serial)) {
        reportRefusedSerial(device.serial, QStringLiteral("USB device ") + device.name);
        return;
    }
    FlashDevice::DeviceProp prop;
    if (!locate(device, prop.port))
        return;
    prop.vid = device.vendorId;
    prop.pid = device.productId;
    prop.serial = device.serial;
    // The device is filed only when a listing gives it a status; otherwise checkAndroidDevice
    // leaves android unchanged.
    checkAndroidDevice(prop, android);
}

bool QDeviceManagerLinux::locate(const UsbDeviceInfo& device, FlashDevice::PortNumber& port)
{
    USBPortProperties record{};
    QStringList texts;
    if (!UsbPortQuery::locate(device, record, &texts)) {
        // Logged only when the texts say the location cannot be packed and firstReport accepts the
        // device name; any other failure drops the device silently.
        if (UsbPortQuery::isNotPackable(texts) && firstReport(QStringLiteral("location:") + device.name))
            logLine(WARNING, QStringLiteral("Ignoring the USB device %1: its port cannot be given a unique location (%2)")
                             .arg(device.name, texts.join(QStringLiteral("; "))));
        return false;
    }
    // Joined into 64 bits so the optional port map sees the whole location, then split again: high
    // 0x1 and low 0x2 give 0x100000002.
    quint64 location = (quint64(record.locationHigh) << 32) | record.locationLow;
    if (USB_MAP_ENABLED.load())
        location = UsbPortMap::mapLocation(location);
    const quint32 low = quint32(location & 0xFFFFFFFFu);
    const quint32 high = quint32(location >> 32);
    port = FlashDevice::PortNumber(low, high, UsbClassify::usbVersionFromSpeedClass(record.speedClass), low, high);
    return true;
}
