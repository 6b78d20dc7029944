#pragma once

#include "CliOptions.h"

#include <QString>

struct option;

// kadrel's command line: the argument vector, the option parse with its
// single actions, and the small checks of the console run. Every error and
// every single action leaves parseOptions by MyException(message, exit code).
// The console run (Cli) derives from this class.
class CliCommandLine
{
public:
    // Number of long options (each also has its row in optionTable()).
    static constexpr int OPTION_COUNT = 48;
    // getopt_long's short option set.
    static const char SHORT_OPTIONS[];
    // The long options in table order, ended by an all-zero row.
    static const option* optionTable();

    // argc/argv from QCoreApplication::arguments(), in the local 8-bit
    // encoding. The vector stays allocated for the rest of the process.
    static bool buildArgv(int& argc, char**& argv);
    // Returns true when the run is to go on; throws MyException otherwise.
    static bool parseOptions(int argc, char** argv, CliOptions& options);
    // True for an empty path and an existing file; ERROR otherwise.
    static bool flashFileExists(const QString& path);
    static void printUsage();
    // Sets the log level from a C-style number ("3", "0x3", "03").
    static void setLogLevelOption(const char* text);

    // Serials given on the command line pass the same check as scanned ones.
    static bool isAcceptableSerial(const QString& serial);

    // Number readings of the option values (see the option table).
    static int toDecimalInt(const char* text);             // 0 when no number
    static quint16 toCount16(const char* text);             // 1..65535
    static bool toMinutesMs(const char* text, quint64& ms); // false when no number

private:
    struct ParseState;
    static void resetOptions(CliOptions& options);
    static void applyOption(int code, ParseState& state);
    static void refuseStrayWords(int argc, char** argv);
    static bool applyFlashOption(int code, ParseState& state);
    static bool applyRepositoryOption(int code, ParseState& state);
    static bool applyStatusServerOption(int code, ParseState& state);
    static bool applySingleAction(int code, ParseState& state);
    static void applyToolPath(int code, const QString& path);
    static void applyAuth(ParseState& state);
    static void purgeCache(const char* text);
    static const char* optionalValue(ParseState& state);
    static bool finishParse(CliOptions& options);
    static void checkCleanEmmc(const CliOptions& options);
};
