#pragma once

#include <QJsonObject>
#include <QString>

class World;
class ToolOutput;

// The device's shell. Android 7 and later (adb's shell protocol): a
// command's error text goes to stderr and adb ends with the command's exit
// code. A device with "legacyShell": true is an older phone: everything
// arrives on stdout and adb ends with 0.
namespace AdbShell {
void run(World& world, QJsonObject& dev, const QString& commandLine, ToolOutput& out);
bool legacy(const QJsonObject& dev);
// Device-side file content ("files"), following "@files/..." references
// into the state folder. false when the device has no such file.
bool readDeviceFile(World& world, const QJsonObject& dev, const QString& path, QByteArray* content);
}
