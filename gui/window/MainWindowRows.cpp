// The eight device rows: a device keeps its row while it re-enumerates
// (same serial, or same port), a new one takes the first free row.

#include "MainWindow.h"

#include "QPhoneWidget.h"

#include <QDebug>

namespace {

// Two devices share a port only when both the low and high location parts match; a null pointer on
// either side never matches, so an empty row cannot claim a device by port.
bool samePort(const FlashDevicePtr& a, const FlashDevicePtr& b)
{
    return a && b && a->getPortNumber().locationLow() == b->getPortNumber().locationLow()
        && a->getPortNumber().locationHigh() == b->getPortNumber().locationHigh();
}

// Empty serials never match, so two devices that have not reported a serial are not taken for the
// same one.
bool serialsMatch(const QString& rowSerial, const QString& deviceSerial)
{
    return !rowSerial.isEmpty() && !deviceSerial.isEmpty() && rowSerial == deviceSerial;
}

} // namespace

// Matches by shared-pointer identity, not by serial; a null or unplaced device gives null, and
// each signal handler below then only refreshes the window.
QPhoneWidget* MainWindow::rowOf(const FlashDevicePtr& device) const
{
    if (!device)
        return nullptr;
    for (QPhoneWidget* row : phoneWidgets) {
        if (row->getDevice() == device)
            return row;
    }
    return nullptr;
}

// Takes the first visible row whose SoC or Android serial equals the device's; hidden rows are
// skipped, so a cleared row is never revived here, and the row keeps its state because it is not
// reset.
bool MainWindow::placeBySerial(const FlashDevicePtr& device)
{
    for (QPhoneWidget* row : phoneWidgets) {
        if (row->isHidden())
            continue;
        const bool socMatch = serialsMatch(row->getSocSerial(), device->getSocSerial());
        const bool androidMatch = serialsMatch(row->getAndroidSerial(), device->getOsSerial());
        if (socMatch)
            qDebug() << "case 1";
        if (androidMatch)
            qDebug() << "case 2" << true << true << true;
        if (!socMatch && !androidMatch)
            continue;
        qDebug() << "new device is detected by serial comparison";
        // The device now sits on this port, so any other visible row still holding a device there
        // is hidden and reset rather than left showing two rows for one port.
        for (QPhoneWidget* other : phoneWidgets) {
            if (other != row && !other->isHidden() && other->getDevice() && samePort(other->getDevice(), device)) {
                other->hide();
                other->do_reset();
                qDebug() << "new device is detected by serial comparison : remove an other device attached to this port";
            }
        }
        row->set_device(device);
        row->setDeviceVisible(true);
        row->update();
        do_update_ui();
        return true;
    }
    return false;
}

// Used only when no serial matched, for example a device that re-enumerates before reporting a
// serial: the visible row whose device is on the same port takes it and is reset.
bool MainWindow::placeByPort(const FlashDevicePtr& device)
{
    for (QPhoneWidget* row : phoneWidgets) {
        if (row->isHidden() || !samePort(row->getDevice(), device))
            continue;
        row->set_device(device);
        row->do_reset();
        row->setDeviceVisible(true);
        row->update();
        qDebug() << "new device is detected by port comparison";
        do_update_ui();
        return true;
    }
    return false;
}

// A row is free when hidden and holding no device or a Disconnected one; when every row is taken,
// the device gets no row and later signals for it change nothing.
void MainWindow::placeInFreeRow(const FlashDevicePtr& device)
{
    qDebug() << "add new phone widget";
    for (QPhoneWidget* row : phoneWidgets) {
        const FlashDevicePtr held = row->getDevice();
        if (!row->isHidden() || (held && held->getType() != FlashDevice::Disconnected))
            continue;
        qDebug() << "add new phone widget" << row;
        qDebug() << "visible" << !row->isHidden();
        row->set_device(device);
        row->setDeviceVisible(true);
        row->do_reset();
        row->show();
        row->update();
        // A newly placed device starts with its flash button disabled.
        row->setFlashButtonEnabled(false);
        qDebug() << "visible" << !row->isHidden();
        return;
    }
}

void MainWindow::do_device_found(QSharedPointer<FlashDevice> device)
{
    if (device) {
        qDebug() << "do_new_device for QPhoneWidget";
        // Serial first, then port, then a free row, so a re-enumerating device keeps its row
        // before a new one is used.
        if (placeBySerial(device) || placeByPort(device))
            return;
        placeInFreeRow(device);
    }
    do_update_ui();
}

void MainWindow::do_device_lost(QSharedPointer<FlashDevice> device)
{
    // The row stays visible and marked disconnected, so its result stays readable until the clear
    // button removes it.
    if (QPhoneWidget* row = rowOf(device))
        row->showDisconnected(true);
    do_update_ui();
}

void MainWindow::do_update_phone(QSharedPointer<FlashDevice> device)
{
    if (QPhoneWidget* row = rowOf(device))
        row->do_update();
    do_update_ui();
}

void MainWindow::do_reset_phone(QSharedPointer<FlashDevice> device)
{
    if (QPhoneWidget* row = rowOf(device))
        row->do_reset();
    do_update_ui();
}

void MainWindow::do_flash_progress(QSharedPointer<FlashDevice> device, int done, int total, QString text)
{
    if (QPhoneWidget* row = rowOf(device))
        row->do_update_phone_widget(done, total, text);
    do_update_ui();
}

void MainWindow::do_status(QSharedPointer<FlashDevice> device, QString message, int result)
{
    if (QPhoneWidget* row = rowOf(device))
        row->do_status(result, message);
    do_update_ui();
}

void MainWindow::on_pushButton_clearDisconnectedDevices_clicked(bool)
{
    for (QPhoneWidget* row : phoneWidgets) {
        const FlashDevicePtr device = row->getDevice();
        // A disconnected device still flashing keeps its row; the others are hidden and reset.
        if (!row->isHidden() && row->isDisconnected() && !(device && device->isFlashing())) {
            row->hide();
            row->do_reset();
        }
    }
}
