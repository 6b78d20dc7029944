#ifndef BNX_DEVICES_QDEVICEMANAGERLINUX_H
#define BNX_DEVICES_QDEVICEMANAGERLINUX_H

#include "HotplugSource.h"
#include "QDeviceManager.h"
#include "UsbDeviceSource.h"

#include <atomic>
#include <memory>

// The device manager of brannox and kadrel on Linux: the USB scan reads the
// sysfs USB tree, asks libUSBBnx where each device is plugged, and sorts the
// SoC devices in download mode from the Android candidates (devices with an
// adb or fastboot interface), whose status the tool listings decide.
// Arrivals and removals reported by the hot-plug source start a pass early.
// A device is taken from its own sysfs entry only: its serial is the one adb
// and fastboot list, so there is no need to retry with its parent device.
class QDeviceManagerLinux : public QDeviceManager
{
    Q_OBJECT

public:
    // Delay between a device's arrival and the pass that looks for it (the
    // device needs a moment to show its interfaces).
    static constexpr int PLUG_RESCAN_DELAY_MS = 500;

    // sysfsRoot: empty for SysfsUsbSource::defaultRoot(), which is also the
    // root libUSBBnx reads (BNXUSB_SYSFS_ROOT). hotplug: null for the udev
    // monitor (or none, with a warning, when udev is not there).
    explicit QDeviceManagerLinux(const QString& sysfsRoot = QString(),
                                 std::unique_ptr<HotplugSource> hotplug = nullptr);
    // Custom device source (tests).
    QDeviceManagerLinux(std::unique_ptr<UsbDeviceSource> source, std::unique_ptr<HotplugSource> hotplug);
    ~QDeviceManagerLinux() override;

    HotplugSource* hotplugSource() const { return m_hotplug.get(); }
    // Hot-plug notifications received, and delayed passes they still wait for.
    int hotplugEvents() const { return m_hotplugEvents.load(); }
    int pendingPlugRescans() const { return m_pendingPlugRescans.load(); }

protected:
    void scanDevices(DeviceMap& soc, DeviceMap& android) override;

private slots:
    void devicePlugged(const QString& name);
    void deviceUnplugged(const QString& name);

private:
    void setUpHotplug(std::unique_ptr<HotplugSource> hotplug);
    void scanSocDevice(const UsbDeviceInfo& device, DeviceMap& soc);
    void scanAndroidDevice(const UsbDeviceInfo& device, DeviceMap& android);
    bool locate(const UsbDeviceInfo& device, FlashDevice::PortNumber& port);

    std::unique_ptr<UsbDeviceSource> m_source;
    std::unique_ptr<HotplugSource> m_hotplug;
    std::atomic<int> m_hotplugEvents{0};
    std::atomic<int> m_pendingPlugRescans{0};
};

#endif
