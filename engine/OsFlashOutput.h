#pragma once

#include "OsFlashCommand.h"

#include "MessageHandler.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Whether a finished tool run succeeded, judged from its exit and output the
// way each tool reports failures. Plain functions over text.
namespace OsFlashOutput {

struct Verdict
{
    bool success = false;
    LOGLEVEL level = DEBUG; // level of the line that reports the run
    QString text;           // that line
};

// What a finished run left behind.
struct Run
{
    OsFlashCommand::Tool tool = OsFlashCommand::Tool::None;
    QString commandText;    // "\"path\" <argument text>"
    QStringList arguments;  // what the tool was given, selector included
    QString argumentText;   // the same as logged
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QString output;         // merged channels, see Utils::outputText
};

Verdict judge(const Run& run);

} // namespace OsFlashOutput
