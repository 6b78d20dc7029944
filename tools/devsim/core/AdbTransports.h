#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class World;

// What "adb devices" shows: one transport per USB device in Android and per
// connected Ethernet device.
struct AdbTransport
{
    QString serial;
    QString state;   // as printed
    QString deviceId;
    bool usb = true;
    QString usbPath;

    bool usable() const;
    // The error text after "error: " for a device that is listed but unusable.
    QString stateError() const;
};

namespace AdbTransports {
extern const char* const kNoPermissions;
extern const char* const kUnauthorized;
// Sorted as adb sorts: USB first, then TCP, each by serial. Applies the
// listing faults (offline, noperm) for the command text.
QList<AdbTransport> list(World& world, const QString& commandText);
}
