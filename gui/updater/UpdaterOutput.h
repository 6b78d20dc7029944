#pragma once

#include "UpdaterCommand.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading the updater program's output, apart from running it.
//
// Standard output is free text shown line by line. The error output carries
// one command per line, the command word up to the first blank:
//   "Progress <value> <maximum>"  progress bar
//   "Update <address>"            new address of the update description
//   "Message <text>"              status text
// Any other line is shown as it is (in red).
namespace UpdaterOutput {

// What arrived on a channel, as text: up to its first NUL byte
// (Utils::outputText).
QString chunkText(const QByteArray& bytes);

// Appends the chunk to the channel's buffer and takes out the complete
// lines (split at every run of CR and LF, empty lines dropped). An
// unterminated remainder stays in the buffer for the next chunk.
QStringList takeLines(QString& buffer, const QString& chunk);

struct Command
{
    enum Kind {
        Progress,      // value and maximum
        Update,        // text: the new https address
        Message,       // text
        RefusedUpdate, // text: an address that is not https
        Ignored,       // a known command with an unusable argument
        Unknown        // not a command: shown as it is
    };
    Kind kind = Unknown;
    int value = 0;
    int maximum = 0;
    QString text;
};

Command parseCommand(const QString& line);

// Only an https address with a host may replace the update address: the
// updater program downloads and installs what that address describes.
bool isAcceptedUpdateAddress(const QString& address);

// The command line as the log shows it, as the console shows it too.
using UpdaterCommand::commandText;

} // namespace UpdaterOutput
