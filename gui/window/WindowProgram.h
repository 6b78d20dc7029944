#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QDialog;

// brannox's program: the few options of its own ("--cli", "--version",
// "--help", "-h", "--debuglog", "-l"), the singletons, the application
// object with the main window, the event loop and the tear-down. Returns
// the process exit code.
namespace WindowProgram {

int run(int argc, char** argv);

// "--cli" among the arguments after the program name (exact match).
bool hasCliOption(int argc, char** argv);
// The refusal written for "--cli": the version line, then the hint to use
// the console program.
QString cliRefusalText();
// The text of the help dialog for these arguments; empty when none is due.
QString helpText(const QStringList& arguments);
QString helpTitle(const QStringList& arguments);
// Fills the dialog with the read-only text and its OK button and sizes it
// to the whole text (at most the screen's free area), centred there.
void prepareHelpDialog(QDialog& dialog, const QString& text, const QString& title);

// The toolkit message handlers: with "--debuglog" each message is logged at
// TRACE ("Bnx Debug: ..."), otherwise messages are dropped.
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void emptyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// The logged text of a toolkit message; empty for kinds that are not logged.
QString debugLogText(QtMsgType type, const QString& message);

} // namespace WindowProgram
