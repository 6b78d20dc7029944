/*
 * Turns one flash-file command line into a tool run. split cuts the line into a tool word, the raw
 * argument text and a quoted-aware argument list. toolOf and selector decide how the device is
 * addressed. prepare puts the selector in front and substitutes the FRU value into each argument.
 * It also builds the matching text that commandText and the logs show.
 */
#include "OsFlashCommand.h"

#include <QProcess>
#include <QRegularExpression>

namespace OsFlashCommand {

Parts split(const QString& commandLine)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    Parts parts;
    const QString trimmed = commandLine.trimmed();
    // The tool word is the first blank-separated token. Example: "fastboot flash boot \"a b.img\""
    // gives "fastboot".
    parts.word = trimmed.split(blanks).value(0);
    parts.toolWord = parts.word.trimmed().toLower();
    // Cutting by the tool word's length keeps the leading blank, giving " flash boot \"a b.img\"".
    parts.argumentsText = trimmed.mid(parts.toolWord.size());
    // Split before anything is substituted: image paths arrive quoted, the
    // FRU value is put into its argument afterwards.
    parts.arguments = QProcess::splitCommand(trimmed);
    // The split includes the tool word, so it is dropped; the example gives [flash, boot, a
    // b.img].
    if (!parts.arguments.isEmpty())
        parts.arguments.removeFirst();
    return parts;
}

Tool toolOf(const QString& toolWord)
{
    // Matching on a substring accepts full paths and suffixes, such as "/opt/tools/fastboot.exe".
    const QString word = toolWord.toLower();
    if (word.contains(QLatin1String("fastboot")))
        return Tool::Fastboot;
    if (word.contains(QLatin1String("adb")))
        return Tool::Adb;
    if (word.contains(QLatin1String("heimdall")))
        return Tool::Heimdall;
    return Tool::None;
}

namespace {

QStringList baseSelector(Tool tool, const Target& target)
{
    if (tool == Tool::Heimdall || tool == Tool::None)
        return {}; // heimdall has no selector; given "-s" it prints its usage and exits 0
    // Ethernet is checked before the download-tool flag, so an Ethernet device always gets a
    // selector. For fastboot, serial "dev1" becomes "-s tcp:dev1", while "tcp:dev1" is kept as is.
    if (target.connectionKind == 2) {
        if (tool == Tool::Fastboot) {
            const bool hasPrefix = target.serial.startsWith(QLatin1String("tcp:"));
            return {QStringLiteral("-s"), hasPrefix ? target.serial : QStringLiteral("tcp:") + target.serial};
        }
        return {QStringLiteral("-s"), target.serial};
    }
    if (target.downloadToolFlag == 1)
        return {};
    return {QStringLiteral("-s"), target.serial};
}

} // namespace

Selector selector(Tool tool, const Target& target)
{
    Selector result;
    result.arguments = baseSelector(tool, target);
    result.text = result.arguments.join(QLatin1Char(' '));
    // Sparsing applies only to fastboot. With sparsingSize 100 it appends "-S 100M"; with no base
    // selector the text becomes " -S 100M".
    if (tool == Tool::Fastboot && target.forceSparsing) {
        const QString size = QStringLiteral("%1M").arg(target.sparsingSize);
        result.arguments << QStringLiteral("-S") << size;
        result.text += QStringLiteral(" -S ") + size;
    }
    return result;
}

bool needsFruValue(const Parts& parts)
{
    // Only the argument text is searched, so a FRU variable in the tool word is never substituted.
    return parts.argumentsText.contains(FRU_VARIABLE);
}

Invocation prepare(const Parts& parts, const Selector& selector, const QString& fruValue)
{
    Invocation invocation;
    invocation.arguments = selector.arguments;
    for (QString argument : parts.arguments)
        invocation.arguments << argument.replace(FRU_VARIABLE, fruValue);
    QString rest = parts.argumentsText;
    rest.replace(FRU_VARIABLE, fruValue);
    // Example: selector text "-s X" and rest " reboot" give " -s X  reboot".
    invocation.argumentText = QStringLiteral(" %1 %2").arg(selector.text, rest);
    return invocation;
}

QString commandText(const QString& program, const QString& argumentText)
{
    return QStringLiteral("\"%1\" %2").arg(program, argumentText);
}

} // namespace OsFlashCommand
