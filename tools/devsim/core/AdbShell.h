#pragma once

#include <QJsonObject>
#include <QString>

class World;
class ToolOutput;

// The device's shell as the legacy (v1) protocol shows it: everything on
// stdout, exit code 0.
namespace AdbShell {
void run(World& world, QJsonObject& dev, const QString& commandLine, ToolOutput& out);
// Device-side file content ("files"), following "@files/..." references
// into the state folder. false when the device has no such file.
bool readDeviceFile(World& world, const QJsonObject& dev, const QString& path, QByteArray* content);
}
