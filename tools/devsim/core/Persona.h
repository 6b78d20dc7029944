#pragma once

#include <QString>
#include <QStringList>

class DevsimState;

// Entry points of the fake tools; each returns the process exit code.
namespace Persona {
int adb(const DevsimState& state, const QStringList& args, const QString& invokedAs);
int fastboot(const DevsimState& state, const QStringList& args, const QString& invokedAs);
int heimdall(const DevsimState& state, const QStringList& args);
int flashTool(const DevsimState& state, const QStringList& args);
int ping(const DevsimState& state, const QStringList& args);
int ctl(const QStringList& args);

// Known persona names, as in devsim-bin/.
QStringList names();
// argv[0] as given, for messages that getopt prefixes with it.
extern QString argv0;
}
