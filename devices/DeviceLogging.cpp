#include "FlashDevice.h"

#include "MessageHandler.h"

// The device form of the logging hub, built with the device model: the
// foundation layer only declares it (with FlashDevice forward-declared).
void MessageHandler::logMessage(LOGLEVEL level, const QSharedPointer<FlashDevice>& device, const QString& text)
{
    const QString line = device ? QStringLiteral("Port %1: %2").arg(device->getPortText(), text) : text;
    logMessage(level, line);
    emit resetTextEditFont();
}
