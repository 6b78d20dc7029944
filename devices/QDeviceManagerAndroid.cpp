// Android status of a device, and the reads of battery, properties and SoC
// identifiers.

#include "QDeviceManager.h"

#include "AndroidParsers.h"
#include "Constants.h"
#include "DeviceLister.h"
#include "DeviceUtils.h"
#include "MessageHandler.h"
#include "ProcessWait.h"
#include "PropertyRefresher.h"
#include "Utils.h"

#include <QDebug>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

namespace {

// Decides each device's status from the fastboot and adb listings and, for adb devices, from the
// boot-mode property, then reads battery level, Android properties and SPID ids through adb or
// fastboot. checkAndroidDevice and listedAndroidStatus use the lists the last refreshLists pass
// stored, while getAndroidDeviceStatus asks m_lister again on each call. updateDeviceInfo clears
// the Android state of devices outside MOS status and hands MOS devices to m_refresher in one
// call. Reads check ProcessWait::threadStopRequested so that a stop leaves the device's stored
// values as they were.
const QString DOWNLOAD_TOOL_VID = QStringLiteral("04e8");
const QString DOWNLOAD_TOOL_FASTBOOT_PID = QStringLiteral("685d");
const QString BOOTMODE_QUERY = QStringLiteral("shell getprop ro.bootmode");

// The properties are always cleared, but the battery is reset to -1 only when keepBattery is
// false; updateDeviceInfo keeps it for Android devices in POS status, whose level readBattery
// takes from fastboot.
void forgetAndroidState(const FlashDevicePtr& device, bool keepBattery)
{
    if (!keepBattery)
        device->setBattery(-1);
    device->clearAndroidProperties();
}

// An id is a hexadecimal number; anything else is adb's or the shell's
// complaint ("cat: /sys/spid/vendor_id: No such file or directory", printed
// on standard output by older adb) and leaves the id empty.
QString readSpidId(const FlashDevicePtr& device, const QString& file)
{
    bool ok = false;
    // ok reports whether the adb run succeeded, and the output is parsed only then; a failed run
    // gives an empty id.
    const QString output = Utils::runAdbOnDevice(device, QStringLiteral("shell cat /sys/spid/") + file,
                                                 QDeviceManager::queryTimeout(QDeviceManager::SPID_TIMEOUT_MS), false, false, &ok);
    return ok ? AndroidParsers::spidId(output) : QString();
}

} // namespace

FlashDevice::DeviceStatus QDeviceManager::bootModeStatus(const QString& serial)
{
    bool answered = false;
    const QString output = Utils::runAdb(serial, BOOTMODE_QUERY, queryTimeout(BOOTMODE_TIMEOUT_MS), false, false, &answered);
    if (answered)
        return AndroidParsers::statusFromBootMode(output);
    // Stopped: the pass that asked is dropped, whatever is returned.
    if (ProcessWait::threadStopRequested())
        return FlashDevice::UNKNOWN_STATUS;
    // No answer in time (a loaded machine, a device that hangs) tells
    // nothing about the mode: a device the last pass knew keeps its status
    // instead of flipping to another mode and back. A new one is taken as
    // before, from the empty answer.
    const FlashDevice::DeviceStatus previous = lastPassBootModeStatus(serial);
    if (previous == FlashDevice::UNKNOWN_STATUS)
        return AndroidParsers::statusFromBootMode(output);
    logLine(DEBUG, QStringLiteral("No boot mode from %1 within %2 ms: keeping %3")
                   .arg(serial)
                   .arg(queryTimeout(BOOTMODE_TIMEOUT_MS))
                   .arg(FlashDevice::statusName(previous)));
    return previous;
}

// The adb status the last pass gave the serial; UNKNOWN_STATUS when it had none.
FlashDevice::DeviceStatus QDeviceManager::lastPassBootModeStatus(const QString& serial) const
{
    QMutexLocker locker(&m_publishMutex);
    // A linear search over (serial, prop) entries under the lock that guards the published list.
    // Only COS, ROS and MOS count, so a serial last published in POS or any other status gives
    // UNKNOWN_STATUS and bootModeStatus treats it as new.
    for (const auto& entry : std::as_const(m_publishedAndroid)) {
        const FlashDevice::DeviceStatus status = entry.second.status;
        const bool adbStatus = status == FlashDevice::COS_STATUS || status == FlashDevice::ROS_STATUS
                               || status == FlashDevice::MOS_STATUS;
        if (entry.first == serial && adbStatus)
            return status;
    }
    return FlashDevice::UNKNOWN_STATUS;
}

// Uses the lists stored by the last refreshLists, not fresh tool runs; a serial in both lists is
// POS, and only an adb-only serial costs a getprop query.
FlashDevice::DeviceStatus QDeviceManager::listedAndroidStatus(const QString& serial)
{
    if (serial.isEmpty())
        return FlashDevice::UNKNOWN_STATUS;
    if (m_fastbootList.contains(serial))
        return FlashDevice::POS_STATUS;
    if (m_adbList.contains(serial))
        return bootModeStatus(serial);
    return FlashDevice::UNKNOWN_STATUS;
}

// Sets prop.status and, when it is known, files the device in android under its port; returns
// whether it was filed. Example: a vid containing DOWNLOAD_TOOL_VID with a pid containing
// DOWNLOAD_TOOL_FASTBOOT_PID gives POS_STATUS without consulting any list; with another pid it
// stays unknown unless adb lists its serial.
bool QDeviceManager::checkAndroidDevice(FlashDevice::DeviceProp& prop, DeviceMap& android)
{
    prop.status = FlashDevice::UNKNOWN_STATUS;
    qDebug() << "Fastboot devices: " << m_fastbootList;
    // Lower-cased because the vid and pid constants are lower-case and QString::contains is
    // case-sensitive by default.
    const QString vid = prop.vid.toLower();
    const QString pid = prop.pid.toLower();
    if (!vid.contains(DOWNLOAD_TOOL_VID)) {
        // Outside the download tool only the fastboot list gives a mode here: DNX when the pid
        // contains DNX_FASTBOOT_PRODUCT_ID, POS otherwise.
        if (m_fastbootList.contains(prop.serial))
            prop.status = !pid.isEmpty() && pid.contains(DNX_FASTBOOT_PRODUCT_ID) ? FlashDevice::DNX_STATUS
                                                                                    : FlashDevice::POS_STATUS;
    } else {
        // The flag is set for every device with the download-tool vid, even when its pid leaves
        // the status unknown.
        prop.downloadToolFlag = 1;
        if (pid.contains(DOWNLOAD_TOOL_FASTBOOT_PID)) {
            prop.status = FlashDevice::POS_STATUS;
            // The trimmed serial is the one checked against the adb list below and filed with the
            // device.
            prop.serial = prop.serial.trimmed();
        }
    }
    qDebug() << "Android devices: " << m_adbList;
    // adb is asked only when neither branch above gave a status.
    if (prop.status == FlashDevice::UNKNOWN_STATUS && m_adbList.contains(prop.serial))
        prop.status = bootModeStatus(prop.serial);
    qDebug().noquote() << QStringLiteral("Cheking validity of device ") + prop.serial + QStringLiteral(" { vid , pid }={")
                              + prop.vid + QStringLiteral(",") + prop.pid + QStringLiteral("} on port ")
                              + prop.port.toString() + QStringLiteral(" status ")
                              + FlashDevice::statusName(prop.status);
    if (prop.status == FlashDevice::UNKNOWN_STATUS)
        return false;
    android.insert(prop.port, qMakePair(prop.serial, prop));
    return true;
}

// Same decision as listedAndroidStatus, but takes the current listings from m_lister on each call
// instead of the lists of the last pass.
int QDeviceManager::getAndroidDeviceStatus(const QString& serial)
{
    if (serial.isEmpty())
        return FlashDevice::UNKNOWN_STATUS;
    if (m_lister->fastbootDevices().serials.contains(serial))
        return FlashDevice::POS_STATUS;
    if (m_lister->adbDevices().serials.contains(serial))
        return bootModeStatus(serial);
    return FlashDevice::UNKNOWN_STATUS;
}

// Null entries are skipped. Only Android devices in MOS status are refreshed; every other device
// loses its Android properties, and also its battery unless it is an Android device in POS status.
// The refresher receives the MOS list even when it is empty.
void QDeviceManager::updateDeviceInfo(const QDeviceManager::DeviceHash& devices)
{
    QList<FlashDevicePtr> mainOs;
    for (const FlashDevicePtr& device : devices) {
        if (!device)
            continue;
        const bool android = device->getType() == FlashDevice::Android;
        const int status = device->getStatus();
        if (android && status == FlashDevice::MOS_STATUS)
            mainOs << device;
        else
            forgetAndroidState(device, android && status == FlashDevice::POS_STATUS);
    }
    m_refresher->refresh(mainOs);
}

bool QDeviceManager::isRefreshing() const
{
    return m_refresher->isRefreshing();
}

// Battery first, then properties; both are adb queries.
void QDeviceManager::refreshDevice(const FlashDevicePtr& device)
{
    updateBatteryFromAdb(device);
    readAndroidProperties(device);
}

void QDeviceManager::readAndroidProperties(const FlashDevicePtr& device)
{
    if (!device)
        return;
    // One adb run per property name, each with its own timeout. Whatever adb printed is stored
    // trimmed, even when it is empty.
    for (const QString& name : FlashDevice::androidPropertyNames) {
        const QString output = Utils::runAdbOnDevice(device, QStringLiteral("shell getprop ") + name,
                                                     queryTimeout(PROPERTY_TIMEOUT_MS), false, false);
        // A stop (the manager's shut-down) leaves what the device had.
        if (ProcessWait::threadStopRequested())
            return;
        device->setAndroidProperty(name, output.trimmed());
    }
}

void QDeviceManager::updateBatteryFromAdb(const FlashDevicePtr& device)
{
    if (!device)
        return;
    const QString output =
        Utils::runAdbOnDevice(device, QStringLiteral("shell dumpsys battery"), queryTimeout(BATTERY_TIMEOUT_MS), false, false);
    bool found = false;
    const int level = AndroidParsers::parseBatteryLevel(output, &found);
    // The battery changes only when a level is found in the dumpsys output, so a failed adb run
    // keeps the previous value.
    if (found)
        device->setBattery(level);
}

void QDeviceManager::updateBatteryFromFastboot(const FlashDevicePtr& device)
{
    if (!device)
        return;
    QString serial = device->getOsSerial();
    // Devices reached over IPv4 are addressed as tcp:<serial> for fastboot; the startsWith check
    // keeps the prefix from being doubled.
    if (device->getConnectionKind() == FlashDevice::PortNumber::IPV4_ADDRESS && !serial.startsWith(QStringLiteral("tcp:")))
        serial.prepend(QStringLiteral("tcp:"));
    // Without a serial fastboot would pick any device.
    const QString output =
        serial.isEmpty() ? QString() : Utils::runFastboot(serial, QStringLiteral("oem get_batt_info"), true);
    logLine(TRACE, QStringLiteral("fastboot oem get_batt_info returns ") + output);
    bool found = false;
    const int level = AndroidParsers::parseBatteryLevel(output, &found);
    // Unlike the adb path, the level is stored even when none was found, with whatever
    // parseBatteryLevel returns in that case.
    device->setBattery(level);
    // Read again so the log shows the serial without the tcp: prefix added above.
    const QString osSerial = device->getOsSerial();
    if (found)
        logLine(INFO, device, QStringLiteral("Battery level of device %1 is %2%").arg(osSerial).arg(level));
    else
        logLine(INFO, device, QStringLiteral("Battery level of device %1 is not available").arg(osSerial));
}

bool QDeviceManager::loadSpidDatabase(const QString& path)
{
    // Write lock, because loading replaces the database that readSpid looks up under a read lock.
    QWriteLocker locker(&m_spidLock);
    return m_spid.load(path);
}

void QDeviceManager::readSpid(const FlashDevicePtr& device)
{
    if (!device)
        return;
    // The ids are read only in MOS status; in any other status the device keeps its SPID info and
    // only a debug line is logged.
    if (device->getStatus() != FlashDevice::MOS_STATUS) {
        logLine(DEBUG, device, QStringLiteral("Cannot get the SPID, device is not in the MOS status"));
        return;
    }
    // Four adb runs, one per id; an id whose run failed or whose answer is not hexadecimal stays
    // empty.
    SpidInfo info;
    info.vendor_id = readSpidId(device, QStringLiteral("vendor_id"));
    info.platform_family_id = readSpidId(device, QStringLiteral("platform_family_id"));
    info.product_line_id = readSpidId(device, QStringLiteral("product_line_id"));
    info.hardware_id = readSpidId(device, QStringLiteral("hardware_id"));
    // Checked once after all four reads, so a stop drops the partial result instead of storing it.
    if (ProcessWait::threadStopRequested())
        return;
    {
        QReadLocker locker(&m_spidLock);
        // The log below prints vendor, platform_family, product_line and hardware next to their
        // ids, the fields lookup is given to complete from the loaded database.
        m_spid.lookup(info);
    }
    device->setSpidInfo(info);
    logLine(TRACE, QStringLiteral("SPID device %1 \t vendor=%2 (%6) \t platform_family=%3 (%7) \t product_line=%4 (%8) "
                              "\t hardware=%5 (%9)")
                   .arg(device->getOsSerial(), info.vendor, info.platform_family, info.product_line, info.hardware,
                        info.vendor_id, info.platform_family_id, info.product_line_id, info.hardware_id));
}

void QDeviceManager::readSpidInBackground(const FlashDevicePtr& device)
{
    if (device)
        m_spidReader->refresh({device});
}

bool QDeviceManager::readBatteryInBackground(const FlashDevicePtr& device)
{
    // True only for a non-null device when m_batteryReader's refresh returns a positive count.
    return device && m_batteryReader->refresh({device}) > 0;
}

void QDeviceManager::readBattery(const FlashDevicePtr& device)
{
    // device is dereferenced without a null check. POS devices are read through fastboot; every
    // other status goes through adb dumpsys.
    if (device->getStatus() == FlashDevice::POS_STATUS)
        updateBatteryFromFastboot(device);
    else
        updateBatteryFromAdb(device);
}

void QDeviceManager::setDeviceBusyQuery(const BusyQuery& query)
{
    QMutexLocker locker(&m_busyMutex);
    // The callable is replaced under m_busyMutex so it can change while a scan calls isDeviceBusy.
    m_busyQuery = query;
}

bool QDeviceManager::isDeviceBusy(const FlashDevice::PortNumber& port) const
{
    BusyQuery query;
    {
        QMutexLocker locker(&m_busyMutex);
        // Copied under the lock and called outside it, so a slow query does not hold m_busyMutex;
        // an empty query means no port is busy.
        query = m_busyQuery;
    }
    return query && query(port);
}
