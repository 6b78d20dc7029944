#pragma once

#include <QJsonObject>
#include <QStringList>

class World;
class ToolOutput;

// File transfers of the adb persona. args are the command's arguments
// without the command word.
namespace AdbFiles {
void push(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out);
void pull(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out);
void install(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out);
void backup(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out);
void restore(World& w, QJsonObject& dev, const QStringList& args, ToolOutput& out);
// The last argument of "install" must name an .apk (checked before the device).
bool isApk(const QStringList& args);
}
