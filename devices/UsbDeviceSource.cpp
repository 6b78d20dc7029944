/*
 * Builds the USB device list from sysfs. devices() lists the entries under <root>/bus/usb/devices
 * and keeps only port-chain names such as 1-2.3, which drops root hubs and interface entries. Each
 * kept entry has its attribute files read into a UsbDeviceInfo, including its interface
 * directories, and the list is then sorted numerically. A failed attribute read yields an empty
 * string rather than an error.
 */
#include "UsbDeviceSource.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Attribute files are a few bytes; a bigger one is not what we expect.
constexpr qint64 MAX_ATTRIBUTE_SIZE = 4096;

bool readAttribute(const QString& dir, const QString& name, QString& value)
{
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // At most MAX_ATTRIBUTE_SIZE bytes are read; only one trailing newline is removed here, and
    // attribute() trims any other whitespace.
    QByteArray bytes = file.read(MAX_ATTRIBUTE_SIZE);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    value = QString::fromUtf8(bytes);
    return true;
}

QString attribute(const QString& dir, const QString& name)
{
    QString value;
    // The read result is ignored, so a missing or unreadable file gives an empty string.
    readAttribute(dir, name, value);
    return value.trimmed();
}

bool isDeviceName(const QString& name)
{
    // Matches names like 1-2 or 3-1.4.2; usb1 and 1-2:1.0 fail.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(name).hasMatch();
}

// Numeric order of the port chain, so that 1-10 follows 1-9.
bool nameLess(const UsbDeviceInfo& a, const UsbDeviceInfo& b)
{
    static const QRegularExpression separators(QStringLiteral("[-.]"));
    const QStringList left = a.name.split(separators);
    const QStringList right = b.name.split(separators);
    // Example: for 1-9 against 1-10, the parts 1 and 1 are equal, then 9 < 10, so 1-9 comes first;
    // 1-2 sorts before 1-2.1 by the size check below.
    for (int i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (left[i].toInt() != right[i].toInt())
            return left[i].toInt() < right[i].toInt();
    }
    return left.size() < right.size();
}

QList<UsbInterfaceInfo> readInterfaces(const QString& deviceDir, const QString& name)
{
    // Interface directories are named <device>:<config>.<interface>, e.g. 1-2:1.0; escaping keeps
    // the dots of the device name literal.
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(name)
                                     + QStringLiteral(":[0-9]+\\.[0-9]+$"));
    QList<UsbInterfaceInfo> interfaces;
    const QStringList entries = QDir(deviceDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (!pattern.match(entry).hasMatch())
            continue;
        const QString dir = deviceDir + QLatin1Char('/') + entry;
        // Lowered so that comparisons with lower-case constants such as ff and 09 do not depend on
        // the case found in the file.
        interfaces.append({attribute(dir, QStringLiteral("bInterfaceClass")).toLower(),
                           attribute(dir, QStringLiteral("bInterfaceSubClass")).toLower(),
                           attribute(dir, QStringLiteral("bInterfaceProtocol")).toLower()});
    }
    return interfaces;
}

} // namespace

bool UsbDeviceInfo::isHub() const
{
    if (deviceClass == QStringLiteral("09"))
        return true;
    return std::any_of(interfaces.cbegin(), interfaces.cend(),
                       [](const UsbInterfaceInfo& i) { return i.interfaceClass == QStringLiteral("09"); });
}

bool UsbDeviceInfo::hasInterface(const QString& cls, const QString& subClass, const QString& protocol) const
{
    return std::any_of(interfaces.cbegin(), interfaces.cend(), [&](const UsbInterfaceInfo& i) {
        return i.interfaceClass == cls && i.interfaceSubClass == subClass && i.interfaceProtocol == protocol;
    });
}

QString UsbDeviceInfo::portOnParent() const
{
    static const QRegularExpression separators(QStringLiteral("[-.]"));
    // For 1-2.3 the split gives 1, 2, 3 and the result is 3; for 1-4 it is 4.
    return name.split(separators).last();
}

SysfsUsbSource::SysfsUsbSource(const QString& sysfsRoot) : m_root(sysfsRoot) {}

QString SysfsUsbSource::defaultRoot()
{
    const QString root = qEnvironmentVariable("BNXUSB_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

QList<UsbDeviceInfo> SysfsUsbSource::devices() const
{
    const QString devicesDir = m_root + QStringLiteral("/bus/usb/devices");
    QList<UsbDeviceInfo> found;
    const QStringList names = QDir(devicesDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (isDeviceName(name))
            found.append(readDevice(devicesDir, name));
    }
    // entryList sorted by text, where 1-10 precedes 1-9; this sort puts the port chains in numeric
    // order.
    std::sort(found.begin(), found.end(), nameLess);
    return found;
}

UsbDeviceInfo SysfsUsbSource::readDevice(const QString& devicesDir, const QString& name) const
{
    const QString dir = devicesDir + QLatin1Char('/') + name;
    UsbDeviceInfo info;
    info.name = name;
    info.vendorId = attribute(dir, QStringLiteral("idVendor")).toLower();
    info.productId = attribute(dir, QStringLiteral("idProduct")).toLower();
    // hasSerial tells a missing serial file apart from an empty serial; unlike the other
    // attributes, the serial is not trimmed.
    info.hasSerial = readAttribute(dir, QStringLiteral("serial"), info.serial);
    info.deviceClass = attribute(dir, QStringLiteral("bDeviceClass")).toLower();
    info.speed = attribute(dir, QStringLiteral("speed"));
    info.interfaces = readInterfaces(dir, name);
    return info;
}
