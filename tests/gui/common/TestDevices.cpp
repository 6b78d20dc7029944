/*
 * A fluent builder stores each chosen setting in a plain field. build() replays them onto a fresh
 * FlashDevice in a fixed order: type, status, serials, battery, SoC ids, properties, file, flash
 * state, busy. Free helpers make USB port numbers, loaded flash files and SoC identifiers for
 * those calls.
 */
#include "TestDevices.h"

TestDevice::TestDevice(const FlashDevice::PortNumber& port)
{
    prop.port = port;
}

TestDevice& TestDevice::type(int value)
{
    deviceType = value;
    return *this;
}

TestDevice& TestDevice::status(int value)
{
    deviceStatus = value;
    // The status is kept twice: in prop, which the device is constructed from, and in
    // deviceStatus, which build() sets again afterwards.
    prop.status = FlashDevice::DeviceStatus(value);
    return *this;
}

TestDevice& TestDevice::android(int value, const QString& serial)
{
    os = serial;
    // The serial is set first, then type and status are chained, so later builder calls can still
    // override any of them.
    return type(FlashDevice::Android).status(value);
}

TestDevice& TestDevice::soc(const QString& serial)
{
    prop.serial = serial;
    // The SoC serial goes into prop, not into the OS serial.
    return type(FlashDevice::SOC).status(FlashDevice::SOC_STATUS);
}

TestDevice& TestDevice::socSerial(const QString& serial)
{
    prop.serial = serial;
    return *this;
}

TestDevice& TestDevice::osSerial(const QString& serial)
{
    os = serial;
    return *this;
}

TestDevice& TestDevice::battery(int value)
{
    level = value;
    return *this;
}

TestDevice& TestDevice::spid(const SpidInfo& info)
{
    spidInfo = info;
    return *this;
}

TestDevice& TestDevice::property(const QString& name, const QString& value)
{
    // Kept as a list, so every pair, duplicates included, is replayed in call order.
    properties.append({name, value});
    return *this;
}

TestDevice& TestDevice::flashFile(const QSharedPointer<FileManager>& value)
{
    file = value;
    return *this;
}

TestDevice& TestDevice::flashState(int value)
{
    state = value;
    return *this;
}

TestDevice& TestDevice::busy(bool value)
{
    isBusy = value;
    return *this;
}

FlashDevicePtr TestDevice::build() const
{
    // Built from prop, so the port, SoC serial and status are in place from construction.
    auto device = FlashDevicePtr::create(prop, 0);
    device->setType(deviceType);
    device->setStatus(deviceStatus);
    device->setOsSerial(os);
    device->setBattery(level);
    device->setSpidInfo(spidInfo);
    for (const auto& entry : properties)
        device->setAndroidProperty(entry.first, entry.second);
    // A null file is skipped, so the device keeps whatever file it starts with.
    if (file)
        device->setFlashFile(file);
    device->setFlashState(state);
    // Busy is only ever set, never cleared, by build().
    if (isBusy)
        device->setBusy();
    return device;
}

FlashDevice::PortNumber usbPort(std::initializer_list<int> chain)
{
    // Entry i (from 0) is nibble i + 1, the high nibble of byte i / 2 for
    // even i and its low nibble for odd i: the root-hub index first, then
    // each port - 1. The top byte's low nibble holds the entry count - 1.
    quint64 location = 0;
    int index = 0;
    for (int entry : chain) {
        // Worked example, usbPort({0, 2, 3}): entry 0 gives nibble 0 at shift 4, entry 2 gives
        // nibble 1 at shift 0, and entry 3 gives nibble 2 at shift 12, so location is 0x2001.
        const int nibble = index == 0 ? entry : entry - 1;
        const int shift = 8 * (index / 2) + (index % 2 == 0 ? 4 : 0);
        location |= quint64(nibble & 0xF) << shift;
        ++index;
    }
    // For three entries this writes 2 at bit 56, giving 0x0200000000002001. A fifteenth entry sits
    // at shift 60, just above the count.
    location |= quint64((index - 1) & 0xF) << 56;
    // Split into the low 32 bits (0x00002001 in the example) and the high 32 bits (0x02000000).
    return FlashDevice::PortNumber(quint32(location & 0xFFFFFFFFu), quint32(location >> 32), 2);
}

QSharedPointer<FileManager> testFlashFile(int flashType, const QString& description)
{
    // Made without a parent and with no images or commands. Only type, description and validity
    // are set.
    auto file = QSharedPointer<FileManager>::create(nullptr);
    file->setFlashType(flashType);
    file->setDescription(description);
    file->setValid(true);
    return file;
}

SpidInfo testSpid(const QString& vendor, const QString& family, const QString& line, const QString& hardware)
{
    // Each name is paired with its own fixed id, in the order vendor, family, line, hardware.
    return SpidInfo{vendor,  QStringLiteral("0x0001"), family,   QStringLiteral("0x0002"),
                    line,    QStringLiteral("0x0003"), hardware, QStringLiteral("0x0004")};
}
