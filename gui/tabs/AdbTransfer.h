#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The adb install and push commands of the provisioning jobs, kept apart
// from running them: how a command is built, how it reads in the log, and
// how its outcome is judged from what adb printed and its exit code.
namespace AdbTransfer {

// One adb command for one device: the arguments handed to the program
// (a path with blanks or quotes stays one argument) and the log's shape of
// the line, with the adb path and every local or device path quoted.
struct Command
{
    QString program;
    QStringList arguments;
    QString text;
};

Command install(const QString& adbPath, const QString& serial, const QString& apk);
Command push(const QString& adbPath, const QString& serial, const QString& source, const QString& destination);

// What a finished adb run left behind.
struct Run
{
    bool crashed = false; // killed, or died of a signal
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

struct Outcome
{
    bool failed = false;
    // The failure's text, or the notes adb wrote to its error output on
    // success (older clients print their transfer rate there).
    QString text;
};

// A run failed when adb crashed or was killed, exited non-zero, wrote
// "failed" or "error" (any letter case) to its error output, or printed a
// failure line on its standard output (a legacy install prints
// "Failure [...]" and exits 0; some errors go to stdout).
Outcome judge(const Run& run);

// The log line of a finished command: "Executing <cmd> OK ",
// "Executing <cmd>at <notes> OK " or "Executing <cmd>:<failure>".
QString outcomeLine(const QString& commandText, const Outcome& outcome);

} // namespace AdbTransfer
