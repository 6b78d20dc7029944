/*
 * Builds the JSON text of one event: a top object with the protocol version, the product version,
 * the event object and, unless withDevices is false, a snapshot of every device keyed by its port
 * number in decimal. The event's "device" field carries that same number, so clients can look the
 * device up in the snapshot. The remaining helpers build one device's object, the name of a flash
 * type and the flash file fields of a flashStarted event.
 */
#include "StatusServer.h"

#include "Constants.h"
#include "FileManager.h"
#include "FlashFileTypes.h"
#include "JsonWriter.h"
#include "SpidInfo.h"

const QString StatusServer::PROTOCOL_VERSION = QStringLiteral("1.1");

QByteArray StatusServer::document(const Event& event) const
{
    // Parameters go in first, so id, time and device overwrite a parameter of the same name.
    QVariantMap eventMap = event.parameters;
    eventMap.insert(QStringLiteral("id"), event.name);
    eventMap.insert(QStringLiteral("time"), event.time.toUTC().toString(Qt::ISODate));
    if (event.device)
        eventMap.insert(QStringLiteral("device"), event.device->getPortNumber().toUInt64());

    QVariantMap top;
    top.insert(QStringLiteral("version"), PROTOCOL_VERSION);
    top.insert(QStringLiteral("software"), PRODUCT_VERSION);
    top.insert(QStringLiteral("event"), eventMap);
    if (event.withDevices)
        top.insert(QStringLiteral("devices"), devicesSnapshot());
    return JsonWriter::write(top);
}

// Without a flash manager (none yet, or already gone) the snapshot is empty.
QVariantMap StatusServer::devicesSnapshot() const
{
    QVariantMap devices;
    // flashManager is a QPointer, which turns null when the manager is deleted.
    if (!deviceList || !flashManager)
        return devices;
    const QList<FlashDevicePtr> table = deviceList();
    for (const FlashDevicePtr& device : table) {
        if (!device)
            continue;
        const FlashDevice::PortNumber port = device->getPortNumber();
        // A device without a port number would have no key, so it is left out.
        if (port.isNull())
            continue;
        // Keys are strings, so QVariantMap orders port 10 before port 9, and two devices on one
        // port leave only the later one.
        devices.insert(QString::number(port.toUInt64()), deviceObject(device));
    }
    return devices;
}

QVariantMap StatusServer::deviceObject(const FlashDevicePtr& device)
{
    QVariantMap object;
    object.insert(QStringLiteral("flashStatus"), device->getFlashStateText());
    object.insert(QStringLiteral("osStatus"), device->getStatusName());
    object.insert(QStringLiteral("osSerial"), device->getOsSerial());
    object.insert(QStringLiteral("socSerial"), device->getSocSerial());
    const FlashDevice::PortNumber port = device->getPortNumber();
    // Only USB path and IPv4 ports add an address field; other kinds get neither usbPath nor ip.
    if (port.kind() == FlashDevice::PortNumber::USB_PATH)
        object.insert(QStringLiteral("usbPath"), port.toString());
    else if (port.kind() == FlashDevice::PortNumber::IPV4_ADDRESS)
        object.insert(QStringLiteral("ip"), port.toString());
    object.insert(QStringLiteral("battery"), device->getBattery());
    object.insert(QStringLiteral("flashing"), device->isFlashing());
    const SpidInfo spid = device->getSpidInfo();
    object.insert(QStringLiteral("vendor"), spid.vendor);
    object.insert(QStringLiteral("vendor_id"), spid.vendor_id);
    object.insert(QStringLiteral("platform_family"), spid.platform_family);
    object.insert(QStringLiteral("platform_family_id"), spid.platform_family_id);
    object.insert(QStringLiteral("product_line"), spid.product_line);
    object.insert(QStringLiteral("product_line_id"), spid.product_line_id);
    object.insert(QStringLiteral("hardware"), spid.hardware);
    object.insert(QStringLiteral("hardware_id"), spid.hardware_id);
    return object;
}

QString StatusServer::flashTypeText(int flashType)
{
    switch (flashType) {
    case FlashFileType::ota: return QStringLiteral("OTA");
    case FlashFileType::fastboot: return QStringLiteral("Fastboot");
    case FlashFileType::fastboot_dnx: return QStringLiteral("Fastboot DnX");
    case FlashFileType::adb: return QStringLiteral("ADB");
    case FlashFileType::system:
    // system and blankphone both read Blankphone, and any other type gives an empty string.
    case FlashFileType::blankphone: return QStringLiteral("Blankphone");
    default: return QString();
    }
}

// The "type", "parameters" and "buildProperties" of a flashStarted event.
QVariantMap StatusServer::flashFileParameters(const FlashDevicePtr& device)
{
    QVariantMap result;
    // A null device or one without a flash file gives an empty map, so no type, parameters or
    // buildProperties are added.
    const QSharedPointer<FileManager> flashFile = device ? device->getFlashFile() : nullptr;
    if (!flashFile)
        return result;
    QVariantMap images;
    const FlashFileMap files = flashFile->getFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        images.insert(it.key(), it.value());
    QVariantMap properties;
    const QVariantMap buildProperties = flashFile->getBuildProperties();
    for (auto it = buildProperties.cbegin(); it != buildProperties.cend(); ++it)
        properties.insert(it.key(), it.value().toString());
    result.insert(QStringLiteral("type"), flashTypeText(flashFile->getFlashType()));
    result.insert(QStringLiteral("parameters"), images);
    result.insert(QStringLiteral("buildProperties"), properties);
    return result;
}
