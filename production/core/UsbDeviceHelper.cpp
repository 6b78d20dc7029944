/*
 * Lists attached USB devices into fixed-size lists. The base class gathers problems during
 * listings until takeProblems hands them over, and converts a port chain into a nibble-packed
 * location. The sysfs lister reads the device tree once per getAllAvailableDevices call and fills
 * both lists from that same snapshot. For each device whose ids match, it checks the serial,
 * locates the port through UsbPortQuery, packs the location and copies the entry in. A failure at
 * any step drops the device with a problem keyed by its kind and the device name, or by the id
 * pair when a list is full.
 */
#include "UsbDeviceHelper.h"

#include "DeviceSerial.h"
#include "UsbPortQuery.h"

#include <cstring>

namespace {

// 8 levels of 4 bits fill the 32-bit location exactly.
constexpr int MAX_LEVELS = 8;   // nibbles of a 32-bit location
constexpr int MAX_NIBBLE = 0xF;

bool hasIds(const UsbDeviceInfo& device, int vid, int pid)
{
    bool vidOk = false;
    bool pidOk = false;
    // Ids are parsed as hex text, so "18d1" gives 0x18d1; an id that does not parse never matches.
    const uint deviceVid = device.vendorId.toUInt(&vidOk, 16);
    const uint devicePid = device.productId.toUInt(&pidOk, 16);
    return vidOk && pidOk && deviceVid == uint(vid) && devicePid == uint(pid);
}

QString idText(int vid, int pid)
{
    // Zero-padded lowercase hex, e.g. 0x18d1 and 0x4ee0 give "18d1:4ee0".
    return QStringLiteral("%1:%2").arg(vid, 4, 16, QLatin1Char('0')).arg(pid, 4, 16, QLatin1Char('0'));
}

// Printable ASCII that fits an entry with its NUL.
bool fitsSerialField(const QString& serial)
{
    // The size includes the NUL, so at most 51 characters fit.
    if (serial.size() >= USB_HELPER_SERIAL_SIZE)
        return false;
    for (const QChar c : serial) {
        // Limiting to printable ASCII makes toLatin1 in makeEntry give one byte per character.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

} // namespace

QList<UsbDeviceHelper::Problem> UsbDeviceHelper::takeProblems()
{
    QList<Problem> problems;
    // The swap leaves the member empty, so each problem is handed out once.
    problems.swap(m_problems);
    return problems;
}

void UsbDeviceHelper::addProblem(const QString& key, const QString& text)
{
    m_problems.append({key, text});
}

bool UsbDeviceHelper::packLocation(const quint8* chain, int length, quint32* location)
{
    // Root hubs 0..14 are allowed, since index + 1 must fit in a nibble. Example: chain 0, 3, 2
    // packs 1, then 0x13, then 0x132.
    if (length < 1 || length > MAX_LEVELS || chain[0] + 1 > MAX_NIBBLE)
        return false;
    quint32 packed = chain[0] + 1u;
    for (int i = 1; i < length; ++i) {
        if (chain[i] < 1 || chain[i] > MAX_NIBBLE)
            return false;
        // Each level shifts the previous ones up by one nibble; the length check above keeps the
        // result from losing its top bits.
        packed = (packed << 4) | chain[i];
    }
    *location = packed;
    return true;
}

SysfsUsbDeviceHelper::SysfsUsbDeviceHelper() : m_source(SysfsUsbSource::defaultRoot()) {}

int SysfsUsbDeviceHelper::getAllAvailableDevices(UsbHelperDeviceList* first, int vid1, int pid1,
                                                 UsbHelperDeviceList* second, int vid2, int pid2)
{
    // One read of the tree serves both lists, so both see the same devices.
    const QList<UsbDeviceInfo> devices = m_source.devices();
    fill(first, devices, vid1, pid1);
    fill(second, devices, vid2, pid2);
    return 1;
}

void SysfsUsbDeviceHelper::fill(UsbHelperDeviceList* list, const QList<UsbDeviceInfo>& devices, int vid, int pid)
{
    // Clears the count and every entry, so unused entries are all zero.
    std::memset(list, 0, sizeof *list);
    for (const UsbDeviceInfo& device : devices) {
        if (!hasIds(device, vid, pid))
            continue;
        UsbHelperDevice entry{};
        if (!makeEntry(device, entry))
            continue;
        // Fullness is checked only when one more valid device arrives. Exactly 50 devices raise no
        // problem; the 51st raises one and stops the filling.
        if (list->count == USB_HELPER_MAX_DEVICES) {
            addProblem(QStringLiteral("full:") + idText(vid, pid),
                       QStringLiteral("More than %1 USB devices %2 are attached: the others are left out")
                           .arg(USB_HELPER_MAX_DEVICES)
                           .arg(idText(vid, pid)));
            return;
        }
        list->entries[list->count++] = entry;
    }
}

bool SysfsUsbDeviceHelper::makeEntry(const UsbDeviceInfo& device, UsbHelperDevice& entry)
{
    // A device without a serial gets an empty serial, which fits.
    const QString serial = device.hasSerial ? device.serial : QString();
    if (!fitsSerialField(serial)) {
        addProblem(QStringLiteral("serial:") + device.name,
                   QStringLiteral("Ignoring the USB device %1: its serial \"%2\" is not up to %3 printable ASCII "
                                  "characters")
                       .arg(device.name, DeviceSerial::printable(serial))
                       .arg(USB_HELPER_SERIAL_SIZE - 1));
        return false;
    }
    USBPortProperties record{};
    QStringList texts;
    if (!UsbPortQuery::locate(device, record, &texts)) {
        // A device gone since the tree was read fails without a text.
        if (!texts.isEmpty())
            addProblem(QStringLiteral("location:") + device.name,
                       QStringLiteral("Ignoring the USB device %1: its port cannot be located (%2)")
                           .arg(device.name, texts.join(QStringLiteral("; "))));
        return false;
    }
    if (!packLocation(record.portChain, record.chainLength, &entry.location)) {
        addProblem(QStringLiteral("location:") + device.name,
                   QStringLiteral("Ignoring the USB device %1: its port cannot be given a 32-bit location (root "
                                  "hubs 0 to 14, ports 1 to 15, at most 7 ports below the root hub)")
                       .arg(device.name));
        return false;
    }
    const QByteArray bytes = serial.toLatin1();
    // fitsSerialField kept the byte count under 52, so the bytes and their NUL stay inside the
    // field.
    std::memcpy(entry.serial, bytes.constData(), size_t(bytes.size()));
    entry.serial[bytes.size()] = '\0';
    return true;
}
