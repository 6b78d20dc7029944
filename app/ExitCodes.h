#pragma once

#include <QMap>
#include <QString>

#include <functional>

// Process exit codes of both flashing programs and their texts.
namespace ExitCode {
constexpr int NoError = 0;
constexpr int StartupFailed = 7; // no table entry: main's own code
constexpr int InvalidOptions = 11;
constexpr int MissingArguments = 12;
constexpr int MissingOptions = 13;
constexpr int InvalidFlashFile = 14;
constexpr int UpdateFailed = 15;
constexpr int Timeout = 16;
constexpr int InternalError = 17;
constexpr int InvalidArgument = 18;
constexpr int UnzipFailed = 19;
constexpr int FlashUnknown = 30;
constexpr int FlashIfwiStartTimeout = 31;
constexpr int FlashIfwiFailed = 32;
constexpr int FlashAndroidFailed = 33;
constexpr int FlashInvalidState = 34;
constexpr int FlashEnumTimeout = 35;
constexpr int StatusServerFailed = 50;
// The repository flow ends with the client's error codes (60 to 72) and
// this one for a search whose answer names no single build; no table entry.
constexpr int SearchAmbiguous = 73;
// Ended by SIGINT or SIGTERM (no table entry).
constexpr int Interrupted = 130;

// The exit code for a flash_finished result (0 success or stopped,
// 1 firmware, 2 OS flash, 3 invalid state, 4 adb enumeration).
int forFlashResult(int result);
} // namespace ExitCode

// Exit code -> message, filled by fillExitCodeMessages(). Written on the main
// thread during start-up only.
extern QMap<int, QString> ExitCodeMessages;

// Empties the table and inserts the 17 codes with their messages.
void fillExitCodeMessages();

// The message of a code; empty for a code without an entry.
QString exitCodeMessage(int code);

// Runs a program's body and turns what escapes it into an exit code: a failed
// allocation is an internal error, anything else a failed start. The message
// hub goes in every case, also one created again during the tear-down.
int runGuardedProgram(const std::function<int()>& body);
