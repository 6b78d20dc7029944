#include "UpdaterCommand.h"

namespace UpdaterCommand {

QStringList baseArguments(const QString& location)
{
    return {QStringLiteral("--project-name"), PROJECT_NAME, QStringLiteral("--remote-xml"), location};
}

QString commandText(const QString& program, const QStringList& arguments)
{
    QString text = QLatin1Char('"') + program;
    for (const QString& argument : arguments)
        text += QStringLiteral("\" \"") + argument;
    return text + QLatin1Char('"');
}

} // namespace UpdaterCommand
