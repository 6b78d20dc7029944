#pragma once

#include <QString>
#include <QStringList>

// What the window program and the console hand the updater program
// (AUTOUPDATER_TOOL_NAME), and how its command line is shown in the log.
namespace UpdaterCommand {

// The project the updater looks after.
inline const QString PROJECT_NAME = QStringLiteral("Brannox");

// "--project-name" PROJECT_NAME "--remote-xml" location: the words every
// updater run starts with.
QStringList baseArguments(const QString& location);

// "\"program\" \"arg 1\" \"arg 2\"", as the log shows a command line
// (addresses without their user information).
QString commandText(const QString& program, const QStringList& arguments);

} // namespace UpdaterCommand
