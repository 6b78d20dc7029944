/*
 * Builds the device maps of one scan pass. scanDevices reads the id pairs and calls the lister
 * twice, each call giving two lists. It then walks the SoC, provisioning-OS and main-OS lists in
 * that order through scanList. For each entry, describeEntry optionally remaps the location and
 * asks libUSBBnx for the port's properties through getPortProperties, using one property record
 * shared by the whole pass. It then checks the serial and builds the port number, and scanList
 * files the device by port in the SoC or Android map. Problems the lister collected during both
 * calls are logged once the lists are done.
 */
#include "QDeviceManagerWindowsMFG.h"

#include "DeviceSerial.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProductionSettings.h"
#include "UsbClassify.h"
#include "UsbPortMap.h"

#include <QByteArray>
#include <QDebug>

#include <algorithm>
#include <array>

namespace {

// Room for the hub path; a 32-bit location yields at most 8 nibbles.
constexpr int PATH_SIZE = 15;

// The port map maps list locations, widened as signed numbers.
quint32 mappedLocation(quint32 location)
{
    // The 32-bit location is widened as a signed value: 0x80000001 becomes 0xFFFFFFFF80000001
    // before mapping, and only the low 32 bits of the mapped result are kept.
    const quint64 wide = quint64(qint64(qint32(location)));
    return quint32(UsbPortMap::mapLocation(wide) & 0xFFFFFFFFu);
}

quint32 signExtension(quint32 location)
{
    // The high word that sign-extending the location would give, passed to PortNumber next to the
    // location itself: 0x80000000 and above give 0xFFFFFFFF, lower values give 0.
    return (location & 0x80000000u) ? 0xFFFFFFFFu : 0u;
}

// The lister's lists of one pass: A (SoC) and B (provisioning OS) from the
// first call, C (SoC again, not read) and D (main OS) from the second.
struct PassLists
{
    UsbHelperDeviceList socFirst;
    UsbHelperDeviceList provisioningOs;
    UsbHelperDeviceList socSecond;
    UsbHelperDeviceList mainOs;
};

} // namespace

QDeviceManagerWindowsMFG::QDeviceManagerWindowsMFG()
    : QDeviceManagerWindowsMFG(std::make_unique<SysfsUsbDeviceHelper>())
{
}

QDeviceManagerWindowsMFG::QDeviceManagerWindowsMFG(std::unique_ptr<UsbDeviceHelper> helper)
    : m_helper(std::move(helper))
{
}

QDeviceManagerWindowsMFG::~QDeviceManagerWindowsMFG()
{
    stopAndWait();
}

void QDeviceManagerWindowsMFG::logCallback(const char* text)
{
    if (text && *text)
        MessageHandler::instance()->logMessage(ERROR, text);
}

bool QDeviceManagerWindowsMFG::getPortProperties(const UsbHelperDevice& entry, USBPortProperties* record)
{
    // Nibbles from the least significant end; the top one is the root-hub
    // index + 1.
    std::array<quint8, PATH_SIZE> path{};
    // Example: location 0x132 yields nibbles 2, 3, 1 with length 3. The top nibble is lowered to 0
    // for root hub 0, and reversing gives the path 0/3/2. Location 0 gives an empty path with
    // length 0.
    quint8 length = 0;
    for (quint32 rest = entry.location; rest != 0; rest >>= 4)
        path[length++] = quint8(rest & 0xFu);
    if (length != 0) {
        --path[length - 1];
        std::reverse(path.begin(), path.begin() + length);
    }
    // length goes by pointer, and the trace below prints as many path entries as the call leaves
    // in it.
    if (BnxUSB_getUSBPortProperties(path.data(), &length, record, &QDeviceManagerWindowsMFG::logCallback))
        return true;
    QString text;
    for (int i = 0; i < length; ++i)
        text += QString::number(path[i]) + QLatin1Char('/');
    logLine(TRACE, QStringLiteral("usb path before call usbbnx= ") + text);
    logLine(ERROR, QStringLiteral("BnxUSB_getUSBPortProperties return false"));
    return false;
}

void QDeviceManagerWindowsMFG::scanDevices(DeviceMap& soc, DeviceMap& android)
{
    const ProductionUsbIds ids = ProductionSettings::readUsbIds();
    qDebug().noquote() << QStringLiteral("scan pid ") + QString::number(ids.socPid);
    // The four lists take 2804 bytes each, so they are kept on the heap rather than the stack.
    const auto lists = std::make_unique<PassLists>();
    m_helper->getAllAvailableDevices(&lists->socFirst, ids.socVid, ids.socPid, &lists->provisioningOs, ids.posVid,
                                     ids.posPid);
    // Allocated once per pass and reused by every entry; each getPortProperties call overwrites
    // it, and it is freed after the last list.
    USBPortProperties* record = BnxUSB_allocUSBPortProperties();
    scanList(lists->socFirst, ListKind::Soc, record, soc, android);
    scanList(lists->provisioningOs, ListKind::Android, record, soc, android);
    // The second call fills the SoC list again, together with the main-OS list; only the main-OS
    // list is scanned from it.
    m_helper->getAllAvailableDevices(&lists->socSecond, ids.socVid, ids.socPid, &lists->mainOs, ids.mosVid,
                                     ids.mosPid);
    scanList(lists->mainOs, ListKind::Android, record, soc, android);
    BnxUSB_freeUSBPortProperties(record);
    // Runs after both lister calls, so it logs the problems of the whole pass.
    reportListerProblems();
}

void QDeviceManagerWindowsMFG::scanList(const UsbHelperDeviceList& list, ListKind kind, USBPortProperties* record,
                                        DeviceMap& soc, DeviceMap& android)
{
    // The count is clamped to 0..50, so a negative or too-large count from another lister cannot
    // index past entries.
    const int count = qBound(0, int(list.count), USB_HELPER_MAX_DEVICES);
    for (int i = 0; i < count; ++i) {
        FlashDevice::DeviceProp prop;
        if (!describeEntry(list.entries[i], record, prop))
            continue;
        // The mode is read for each entry, so a change during a pass affects the entries after it.
        if (kind == ListKind::Soc && SOC_DEVICE_MODE.load()) {
            prop.status = FlashDevice::SOC_STATUS;
            soc.insert(prop.port, qMakePair(prop.serial, prop));
            continue;
        }
        // With SOC_DEVICE_MODE off, SoC entries go to the Android map as download devices; entries
        // of the other lists get whatever status listedAndroidStatus gives their serial.
        prop.status = kind == ListKind::Soc ? FlashDevice::DNX_STATUS
                                            : listedAndroidStatus(prop.serial);
        android.insert(prop.port, qMakePair(prop.serial, prop));
    }
}

// The entry is taken by value, so remapping its location leaves the lister's list untouched.
bool QDeviceManagerWindowsMFG::describeEntry(UsbHelperDevice entry, USBPortProperties* record,
                                             FlashDevice::DeviceProp& prop)
{
    // Remapped before the port lookup, so the hub path, the port number and its sign extension all
    // use the mapped location.
    if (USB_MAP_ENABLED.load())
        entry.location = mappedLocation(entry.location);
    if (!getPortProperties(entry, record))
        return false;
    // Reads up to the NUL or the field's end, whichever comes first, so a field without a
    // terminator stays bounded.
    const QString serial = QString::fromLatin1(entry.serial, int(qstrnlen(entry.serial, sizeof entry.serial)));
    prop.port = FlashDevice::PortNumber(record->locationLow, record->locationHigh,
                                        UsbClassify::usbVersionFromSpeedClass(record->speedClass), entry.location,
                                        signExtension(entry.location));
    // An empty serial is accepted; a non-empty one must pass DeviceSerial::isValid, otherwise the
    // entry is reported and left out of both maps.
    if (!serial.isEmpty() && !DeviceSerial::isValid(serial)) {
        reportRefusedSerial(serial, QStringLiteral("the USB device at port ") + prop.port.toString());
        return false;
    }
    prop.serial = serial;
    prop.downloadToolFlag = 0;
    return true;
}

void QDeviceManagerWindowsMFG::reportListerProblems()
{
    for (const UsbDeviceHelper::Problem& problem : m_helper->takeProblems()) {
        // A problem is logged only when firstReport returns true for its key; the "lister:" prefix
        // keeps these keys apart from others given to firstReport.
        if (firstReport(QStringLiteral("lister:") + problem.key))
            logLine(WARNING, problem.text);
    }
}
