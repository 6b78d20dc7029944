#ifndef BNX_DEVICES_USBDEVICESOURCE_H
#define BNX_DEVICES_USBDEVICESOURCE_H

#include <QList>
#include <QString>

// One interface of a USB device (class, subclass, protocol: 2 hex digits).
struct UsbInterfaceInfo
{
    QString interfaceClass;
    QString interfaceSubClass;
    QString interfaceProtocol;
};

// What the USB tree tells about one attached hub or device.
struct UsbDeviceInfo
{
    QString name; // sysfs name: bus, then the port chain ("1-2.3")
    QString vendorId;  // 4 lower-case hex digits
    QString productId; // 4 lower-case hex digits
    QString serial;    // only meaningful when hasSerial
    bool hasSerial = false;
    QString deviceClass; // 2 hex digits; "09" for hubs
    QString speed;       // Mbit/s as the kernel writes it ("480", "5000")
    QList<UsbInterfaceInfo> interfaces;

    bool isHub() const;
    bool hasInterface(const QString& cls, const QString& subClass, const QString& protocol) const;
    // Port of the device on its parent hub: the last number of the chain.
    QString portOnParent() const;
};

// Where the USB scan gets the attached devices from (sysfs, or a fake).
class UsbDeviceSource
{
public:
    virtual ~UsbDeviceSource() = default;
    // Every hub and device below the root hubs, sorted by name.
    virtual QList<UsbDeviceInfo> devices() const = 0;
};

// Reads <root>/bus/usb/devices like the kernel lays it out ("/sys" on a real
// system, a simulated tree in tests). Files that vanish half-way (a device
// unplugged during the read) leave their fields empty.
class SysfsUsbSource : public UsbDeviceSource
{
public:
    explicit SysfsUsbSource(const QString& sysfsRoot);

    QList<UsbDeviceInfo> devices() const override;
    QString sysfsRoot() const { return m_root; }

    // BNXUSB_SYSFS_ROOT when set (the root libUSBBnx reads), else "/sys".
    static QString defaultRoot();

private:
    UsbDeviceInfo readDevice(const QString& devicesDir, const QString& name) const;

    QString m_root;
};

#endif
