// The production window's rows: which row shows which device.

#include "FlashToolWindow.h"

#include "ProductionPhoneWidget.h"

// A device takes the row in use at its port (the row still shows the result
// of the device that was there before), else the first free row. With every
// row in use it is not shown: the engine still flashes and counts it.
void FlashToolWindow::do_device_found(const QSharedPointer<FlashDevice>& device)
{
    if (!device)
        return;
    const QString port = device->getPortText();
    failureReasons.forget(port);
    for (bnxprod::QPhoneWidget* row : std::as_const(phoneWidgets)) {
        const FlashDevicePtr shown = row->getDevice();
        if (!row->isHidden() && shown && shown->getPortText() == port) {
            row->set_device(device);
            return;
        }
    }
    for (bnxprod::QPhoneWidget* row : std::as_const(phoneWidgets)) {
        if (row->isHidden()) {
            row->set_device(device);
            return;
        }
    }
}

// Events go to the row that holds that very device object; a device that
// no row holds (no free row, or a row taken over since) is not shown.
bnxprod::QPhoneWidget* FlashToolWindow::rowOf(const QSharedPointer<FlashDevice>& device) const
{
    if (!device)
        return nullptr;
    for (bnxprod::QPhoneWidget* row : phoneWidgets)
        if (row->getDevice() == device)
            return row;
    return nullptr;
}

// The row keeps the device and its last look until the port is taken over
// or the row is removed as completed.
void FlashToolWindow::do_device_lost(const QSharedPointer<FlashDevice>& device)
{
    Q_UNUSED(device);
}

void FlashToolWindow::do_reset_phone(const QSharedPointer<FlashDevice>& device)
{
    if (bnxprod::QPhoneWidget* row = rowOf(device)) {
        failureReasons.forget(device->getPortText());
        row->do_reset_phone_widget();
    }
}

void FlashToolWindow::do_flash_progress(const QSharedPointer<FlashDevice>& device, int step, int total,
                                        const QString& text)
{
    if (bnxprod::QPhoneWidget* row = rowOf(device))
        row->do_update_phone_widget(step, total, text);
}

// The log lines of a device reach the window before its result: they are
// posted to this thread before the engine hears of the result.
void FlashToolWindow::do_status(const QSharedPointer<FlashDevice>& device, const QString& message, int result)
{
    if (bnxprod::QPhoneWidget* row = rowOf(device)) {
        row->setFailureReason(failureReasons.takeReason(device->getPortText()));
        row->do_status(result, message);
    }
}

void FlashToolWindow::followFailureReasons()
{
    connect(messageHandler, &MessageHandler::newLog, this,
            [this](LOGLEVEL level, const QString&, const QString& text) { failureReasons.take(level, text); });
}
