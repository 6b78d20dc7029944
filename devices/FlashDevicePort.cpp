/*
 * Implements PortNumber: one 64-bit location kept as two 32-bit words, read either as nibbles of a
 * USB hub path or as four IPv4 bytes. The nibble at bits 56-59 counts path entries; kind, toString
 * and qHash all read the same toUInt64 value. Both words equal to UNSET_WORD means no location,
 * and port id and USB version never take part in comparisons or hashing.
 */
#include "FlashDevice.h"

#include <QStringList>

namespace {

// Highest path position; position 16 is the count nibble.
constexpr int kLastPosition = 15;

int byteAt(quint64 location, int index)
{
    return int((location >> (8 * index)) & 0xFFu);
}

int countNibble(quint64 location)
{
    return int((location >> 56) & 0xFu);
}

// Queued signals carry ports between the scan thread and the FlashManager.
[[maybe_unused]] const int kPortNumberTypeId = qRegisterMetaType<FlashDevice::PortNumber>("FlashDevice::PortNumber");

} // namespace

using PortNumber = FlashDevice::PortNumber;

PortNumber::PortNumber(quint32 low, quint32 high, int usbVersion)
    : m_locationLow(low), m_locationHigh(high), m_usbVersion(usbVersion)
{
}

PortNumber::PortNumber(quint32 low, quint32 high, int usbVersion, quint32 portIdLow, quint32 portIdHigh)
    : m_locationLow(low), m_locationHigh(high), m_portIdLow(portIdLow), m_portIdHigh(portIdHigh),
      m_usbVersion(usbVersion)
{
}

PortNumber::PortNumber(int a, int b, int c, int d)
    : m_locationLow(quint32(a & 0xFF) | quint32(b & 0xFF) << 8 | quint32(c & 0xFF) << 16 | quint32(d & 0xFF) << 24),
      m_locationHigh(0)
{
}

int PortNumber::nibbleAt(quint64 location, int position)
{
    const int byteIndex = (position - 1) / 2;
    // Odd positions take a byte's upper nibble: position 1 shifts by 4, position 2 by 0, position
    // 3 by 12, and position 16 by 56, the count nibble.
    const int shift = 8 * byteIndex + ((position % 2) ? 4 : 0);
    return int((location >> shift) & 0xFu);
}

bool PortNumber::isNull() const
{
    return m_locationLow == UNSET_WORD && m_locationHigh == UNSET_WORD;
}

quint64 PortNumber::toUInt64() const
{
    return quint64(m_locationHigh) << 32 | m_locationLow;
}

quint64 PortNumber::portId() const
{
    return quint64(m_portIdHigh) << 32 | m_portIdLow;
}

bool PortNumber::usbPathTailIsEmpty(int firstPosition) const
{
    const quint64 location = toUInt64();
    for (int position = firstPosition; position <= kLastPosition; ++position) {
        if (nibbleAt(location, position) != 0)
            return false;
    }
    return true;
}

int PortNumber::kind() const
{
    if (isNull())
        return UNSET;
    const quint64 location = toUInt64();
    const int count = countNibble(location);
    // With count n the path fills positions 1..n+1, so the tail from n+2 must be zero; a count of
    // 14 or 15 leaves no tail to check.
    if (count != 0) {
        if (count >= 14)
            return USB_PATH;
        return usbPathTailIsEmpty(count + 2) ? USB_PATH : MALFORMED;
    }
    // A count of 0 with either 16-bit half of the low word empty is a one-entry path; location
    // 0x30 is USB_PATH, shown as "3".
    const bool lowHalfEmpty = (m_locationLow & 0xFFFFu) == 0;
    const bool highHalfEmpty = (m_locationLow >> 16) == 0;
    if (lowHalfEmpty || highHalfEmpty)
        return usbPathTailIsEmpty(2) ? USB_PATH : MALFORMED;
    // Otherwise it is IPv4 only with a zero high word and nonzero first and last octets, as for
    // 192.168.1.20.
    if (m_locationHigh == 0 && byteAt(location, 0) != 0 && byteAt(location, 3) != 0)
        return IPV4_ADDRESS;
    return MALFORMED;
}

QString PortNumber::dottedText() const
{
    const quint64 location = toUInt64();
    QStringList bytes;
    for (int index = 0; index < 4; ++index)
        bytes << QString::number(byteAt(location, index));
    return bytes.join(QLatin1Char('.'));
}

QString PortNumber::usbPathText() const
{
    const quint64 location = toUInt64();
    // The first entry prints as stored and each later one plus one: count 2 with nibbles 3, 0, 4
    // gives "3/1/5".
    const int entries = countNibble(location) + 1;
    QStringList numbers{QString::number(nibbleAt(location, 1))};
    for (int position = 2; position <= entries; ++position)
        numbers << QString::number(nibbleAt(location, position) + 1);
    return numbers.join(QLatin1Char('/'));
}

QString PortNumber::toString() const
{
    if (isNull())
        return QStringLiteral("-1");
    const quint64 location = toUInt64();
    // The dotted form is picked from the count nibble and top byte alone, without kind(), so a
    // MALFORMED location still gets a text.
    if (countNibble(location) == 0 && byteAt(location, 3) != 0)
        return dottedText();
    return usbPathText();
}

QString PortNumber::usbVersionText() const
{
    switch (m_usbVersion) {
    case 1:
        return QStringLiteral("USB 1.1");
    case 2:
        return QStringLiteral("USB 2.0");
    case 3:
        return QStringLiteral("USB  3.0");
    default:
        return QStringLiteral("USB Unknown version");
    }
}

size_t qHash(const FlashDevice::PortNumber& port, size_t seed) noexcept
{
    const quint64 location = port.toUInt64();
    // Folds the high bits onto the low 32 before mixing in the seed; only toUInt64 is used, which
    // keeps it consistent with operator==.
    return size_t(quint32((location >> 31) ^ location)) ^ seed;
}
