#pragma once

#include <QString>
#include <QtGlobal>

// kadrel's program: the few options of its own ("--version", "--help",
// "-h", "--debuglog", an early "-l"), the singletons, the application object
// in console mode, the event loop and the tear-down. Returns the process
// exit code.
namespace ConsoleProgram {

int run(int argc, char** argv);

// The toolkit message handlers: with "--debuglog" each message becomes a
// time-stamped line on standard output, otherwise messages are dropped.
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void emptyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The line debugLogMessageHandler prints; empty for kinds it does not print.
QByteArray debugLogLine(QtMsgType type, const QString& time, const QString& message);

} // namespace ConsoleProgram
