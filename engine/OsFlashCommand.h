#pragma once

#include <QString>
#include <QStringList>

// How one command line of a flash file becomes a tool run: the tool word,
// the argument list handed to the process, the device selector and the text
// that logs and progress labels show. Plain functions, no process and no
// device, so that the rules can be checked against tables.
namespace OsFlashCommand {

enum class Tool { Fastboot, Adb, Heimdall, None };

// A command line cut into its parts.
struct Parts
{
    QString word;          // first word as written
    QString toolWord;      // first word, trimmed and lower-cased
    QString argumentsText; // the rest of the trimmed line, with its leading blank
    QStringList arguments; // the rest split like a command line (quotes kept together)
};

// What the selector depends on.
struct Target
{
    QString serial;
    int connectionKind = 1;   // 2: reached over Ethernet
    int downloadToolFlag = 0; // 1: the download tool's device, which takes no selector
    bool forceSparsing = false;
    int sparsingSize = 100; // megabytes
};

// The selector for a tool, as arguments and as the text logs show.
struct Selector
{
    QStringList arguments;
    QString text;
};

// The fully prepared run of one command (arguments without the executable).
struct Invocation
{
    QStringList arguments;
    QString argumentText; // " <selector> <arguments>", the form every log line uses
};

inline const QString FRU_VARIABLE = QStringLiteral("$fru_value");

Parts split(const QString& commandLine);
Tool toolOf(const QString& toolWord);
Selector selector(Tool tool, const Target& target);
bool needsFruValue(const Parts& parts);
// Puts the selector before the arguments and replaces "$fru_value" inside
// each argument, so a value with blanks or quotes stays one argument.
Invocation prepare(const Parts& parts, const Selector& selector, const QString& fruValue);
// The executable text logs show for a tool run: "\"path\" <argument text>".
QString commandText(const QString& program, const QString& argumentText);

} // namespace OsFlashCommand
