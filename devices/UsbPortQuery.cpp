#include "UsbPortQuery.h"

#include "MessageHandler.h"

namespace {

// libUSBBnx's text for a port chain that the 4-bit packing cannot hold.
const char* const NOT_PACKABLE_TEXT = "USB location cannot be packed";

// The library's callback carries no context; the texts of the running query
// are collected per thread.
thread_local QStringList* usbTexts = nullptr;

void usbLogCallback(const char* message)
{
    if (!message || !*message)
        return;
    const QString text = QString::fromLatin1(message);
    MessageHandler::instance()->logMessage(TRACE, text);
    if (usbTexts)
        usbTexts->append(text);
}

} // namespace

namespace UsbPortQuery {

bool locate(const UsbDeviceInfo& device, USBPortProperties& record, QStringList* texts)
{
    QStringList collected;
    usbTexts = &collected;
    const int found = BnxUSB_getUSBPortPropertiesFromAddress(device.portOnParent().toLocal8Bit().constData(),
                                                             device.name.toLocal8Bit().constData(), &record,
                                                             usbLogCallback);
    usbTexts = nullptr;
    if (texts)
        texts->append(collected);
    return found != 0;
}

bool isNotPackable(const QStringList& texts)
{
    return !texts.filter(QLatin1String(NOT_PACKABLE_TEXT)).isEmpty();
}

} // namespace UsbPortQuery
