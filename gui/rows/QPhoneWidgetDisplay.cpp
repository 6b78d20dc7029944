// The row's labels derived from what the device model knows: serials, mode,
// battery, platform and hardware, and the tooltip with the SoC identifiers
// and Android properties.

#include "QPhoneWidget.h"

#include "LabelIcon.h"
#include "ui_QPhoneWidget.h"

#include "FlashManager.h"
#include "GlobalValues.h"
#include "MessageHandler.h"

namespace {

// Maps a device status to the short mode code shown in the row. Any other status gives an empty
// string, which updateIconAndserial reads as "keep the label's current text".
QString modeCode(int status)
{
    switch (status) {
    case FlashDevice::DNX_STATUS:
        return QStringLiteral("DNX");
    case FlashDevice::COS_STATUS:
        return QStringLiteral("COS");
    case FlashDevice::POS_STATUS:
        return QStringLiteral("POS");
    case FlashDevice::ROS_STATUS:
        return QStringLiteral("ROS");
    case FlashDevice::MOS_STATUS:
        return QStringLiteral("MOS");
    default:
        return QString();
    }
}

// The battery can be read in Provisioning OS and Main OS only.
bool batteryReadable(int status)
{
    return status == FlashDevice::POS_STATUS || status == FlashDevice::MOS_STATUS;
}

} // namespace

void QPhoneWidget::updateIconAndserial()
{
    if (!device)
        return;
    // An empty OS serial shows "--", so the label is never left blank.
    const QString os = device->getOsSerial();
    ui->serialAndroid->setText(os.isEmpty() ? QStringLiteral("--") : os);
    // A SoC serial holding "&" is a USB instance path, not a serial.
    const QString soc = device->getSocSerial();
    ui->serialSOC->setText(soc.isEmpty() || soc.contains(QLatin1Char('&')) ? QStringLiteral("--") : soc);

    // SOC devices show "SOC". Android devices show their mode code only when the status has one;
    // otherwise the previous text stays. Any other type shows "--".
    const int type = device->getType();
    if (type == FlashDevice::SOC) {
        ui->statusDevice->setText(QStringLiteral("SOC"));
    } else if (type == FlashDevice::Android) {
        const QString code = modeCode(device->getStatus());
        if (!code.isEmpty())
            ui->statusDevice->setText(code);
    } else {
        ui->statusDevice->setText(QStringLiteral("--"));
    }
}

void QPhoneWidget::updateBatt()
{
    if (!device)
        return;
    // A level of -1 means unknown; readAndUpdateBatt stores it for devices that cannot be read. A
    // SOC device gets the unknown display whatever level it holds. A device of any other
    // non-Android type with a known level leaves the battery labels as they are.
    const int level = device->getBattery();
    const int type = device->getType();
    if (level == -1 || type == FlashDevice::SOC) {
        showUnknownBattery();
    } else if (type == FlashDevice::Android) {
        if (batteryReadable(device->getStatus())) {
            updateBattIcon(level);
            ui->batt_text->setText(QStringLiteral("%1 %").arg(level));
            ui->label_icon_bat->setAccessibleName(tr("Battery level %1 %").arg(level));
        } else {
            showUnknownBattery();
        }
    }
}

// Worked thresholds: 10 gives the 0percent icon, 15 the 10percent one and 50 the 40percent one. A
// level of 85 passes every test without matching, so it falls to the 80percent icon, while 95
// gives 100percent. Negative levels take the 0percent icon.
QString QPhoneWidget::batteryIcon(int level)
{
    // Resource names without suffix: the image reader adds ".png".
    if (level <= 14)
        return QStringLiteral(":/icons/icons/battery_horizontal_0percent2");
    if (level <= 24)
        return QStringLiteral(":/icons/icons/battery_horizontal_10percent");
    if (level <= 39)
        return QStringLiteral(":/icons/icons/battery_horizontal_20percent");
    if (level <= 59)
        return QStringLiteral(":/icons/icons/battery_horizontal_40percent");
    if (level <= 79)
        return QStringLiteral(":/icons/icons/battery_horizontal_60percent");
    if (level > 94)
        return QStringLiteral(":/icons/icons/battery_horizontal_100percent");
    return QStringLiteral(":/icons/icons/battery_horizontal_80percent");
}

void QPhoneWidget::updateBattIcon(int level)
{
    LabelIcon::show(ui->label_icon_bat, batteryIcon(level));
}

// adb or fastboot may take seconds: the scan's device manager reads on a
// thread of its own (one read per device at a time, ended by its stop), and
// the row shows the level once the tool has answered.
void QPhoneWidget::startBatteryRead(FlashManager* manager)
{
    // The connection is made before the read starts, so an early answer still reaches the row.
    // UniqueConnection keeps repeated reads from adding duplicate connections; each duplicate
    // would call do_update again for every answer.
    connect(manager, &FlashManager::battery_read, this, &QPhoneWidget::showReadBattery, Qt::UniqueConnection);
    manager->readBatteryInBackground(device);
}

void QPhoneWidget::showReadBattery(const FlashDevicePtr& read)
{
    // Every row that has started a read hears each battery_read signal. Each row therefore
    // refreshes only for its own device.
    if (read == device)
        do_update();
}

void QPhoneWidget::readAndUpdateBatt()
{
    if (device) {
        FlashManager* manager = globalFlashManager.load();
        // Without a manager, or without its device manager, no read is started and the level
        // already stored is kept.
        const bool scanning = manager && manager->getDeviceManager();
        const int type = device->getType();
        const int status = device->getStatus();
        if (type != FlashDevice::Android) {
            device->setBattery(-1);
        } else if (status == FlashDevice::POS_STATUS) {
            if (device->isBusy())
                MessageHandler::instance()->logMessage(
                    WARNING, device, QStringLiteral("Cannot update battery info, device is busy, please retry later"));
            else if (scanning)
                startBatteryRead(manager);
        } else if (status == FlashDevice::MOS_STATUS) {
            if (scanning)
                startBatteryRead(manager);
        } else {
            device->setBattery(-1);
        }
    }
    // This shows the level stored now. A background read's result comes later through
    // showReadBattery, which calls do_update.
    updateBatt();
    update();
}

void QPhoneWidget::updateSpid()
{
    if (!device)
        return;
    SpidInfo spid;
    device->getSpidInfo(spid);
    const QString spidTemplate = QStringLiteral(
        "vendor: %1 (%2) \nplatform family: %3 (%4) \nproduct line: %5 (%6)\nhardware: %7 (%8)\n");
    const bool flashing = device->isFlashing();
    // When vendor, family and product line are all empty, a device that is flashing keeps its
    // previous tooltip text and platform label. Otherwise the label is cleared and the text is
    // rebuilt from the empty fields.
    if (!spid.vendor.isEmpty() || !spid.platform_family.isEmpty() || !spid.product_line.isEmpty()) {
        spidText = spidTemplate.arg(spid.vendor, spid.vendor_id, spid.platform_family, spid.platform_family_id,
                                    spid.product_line, spid.product_line_id, spid.hardware, spid.hardware_id);
        ui->platform_label->setText(
            QStringLiteral("%1 - %2 - %3").arg(spid.vendor, spid.platform_family, spid.product_line));
    } else if (!flashing) {
        ui->platform_label->clear();
        spidText = spidTemplate.arg(spid.vendor, spid.vendor_id, spid.platform_family, spid.platform_family_id,
                                    spid.product_line, spid.product_line_id, spid.hardware, spid.hardware_id);
    }
    // The hardware label follows the same rule: it is kept while flashing and cleared otherwise.
    if (!spid.hardware.isEmpty())
        ui->hwDevice->setText(spid.hardware);
    else if (!flashing)
        ui->hwDevice->clear();
}

void QPhoneWidget::updateAndroidProp()
{
    if (!device)
        return;
    // The text is rebuilt from scratch on each call: one "name: value" line per entry of
    // FlashDevice::androidPropertyNames, in that list's order.
    androidPropText.clear();
    for (const QString& name : FlashDevice::androidPropertyNames)
        androidPropText += QStringLiteral("%1: %2 \n").arg(name, device->getAndroidProperty(name));
}
