#include "UpdaterCommand.h"

#include "AddressText.h"

namespace UpdaterCommand {

QStringList baseArguments(const QString& location)
{
    AddressText::registerLogin(location);
    return {QStringLiteral("--project-name"), PROJECT_NAME, QStringLiteral("--remote-xml"), location};
}

QString commandText(const QString& program, const QStringList& arguments)
{
    QString text = QLatin1Char('"') + program;
    // The update address may hold a login: the log never shows its password.
    for (const QString& argument : arguments)
        text += QStringLiteral("\" \"") + AddressText::withoutUserInfo(argument);
    return text + QLatin1Char('"');
}

} // namespace UpdaterCommand
