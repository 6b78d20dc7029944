#pragma once

#include "FlashDevice.h"

#include <QString>

// Keeps the last serials a phone row has seen: a device that drops one of them
// while it changes mode still shows the one it had.
inline void rememberDeviceSerials(const FlashDevice& device, QString& socSerial, QString& osSerial)
{
    const QString soc = device.getSocSerial();
    if (!soc.isEmpty())
        socSerial = soc;
    const QString os = device.getOsSerial();
    if (!os.isEmpty())
        osSerial = os;
}
