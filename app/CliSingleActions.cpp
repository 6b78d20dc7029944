// The single-action options (they do their work and end the program) and
// the number readings of option values.

#include "CliCommandLine.h"
#include "CliOptionCodes.h"
#include "CliParseState.h"

#include "AppSettings.h"
#include "ExitCodes.h"
#include "Exceptions.h"
#include "FileManager.h"
#include "MessageHandler.h"

#include <QDateTime>

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace CliOptionCode;

namespace {

// Log levels outside this range are clamped to the nearest end with a warning; 216 turns a count
// of minutes into milliseconds.
constexpr int MIN_LOG_LEVEL = 0;
constexpr int MAX_LOG_LEVEL = 5;
constexpr quint64 MS_PER_MINUTE = 60000;

// Every single action ends the program through this throw, successful ones with ExitCode::NoError,
// so none of them returns to parsing.
[[noreturn]] void fail(const QString& message, int code)
{
    throw MyException(message.toStdString(), code);
}

// Reads a whole text as a number with strtoll; false when it is none.
bool readWhole(const char* text, int base, long long& value)
{
    // An empty text holds no digits and is refused before strtoll.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, base);
    // At least one digit must have been read and nothing may trail: "5x" and "" give false, "12"
    // gives true.
    return end != text && *end == '\0';
}

} // namespace

bool CliCommandLine::applySingleAction(int code, ParseState& state)
{
    // No case falls through, since fail never returns; on SetEthernetIp a refused range throws
    // InvalidArgument before the success throw is reached.
    switch (code) {
    case Help:
        printUsage();
        fail(QStringLiteral("Quit after producing help message"), ExitCode::NoError);
    case EnableEthernet:
        AppSettings::setEthernetDeviceSupport(toDecimalInt(state.value));
        fail(QStringLiteral("Settings updated successfully (Ethernet scan mode)"), ExitCode::NoError);
    case SetEthernetIp:
        if (!AppSettings::setEthernetIpRange(QString::fromLocal8Bit(state.value)))
            fail(QStringLiteral("Settings update failed (Ethernet IP)"), ExitCode::InvalidArgument);
        fail(QStringLiteral("Settings updated successfully (Ethernet IP)"), ExitCode::NoError);
    case SetChecksumEnabled: {
        const bool enabled = toDecimalInt(state.value) != 0;
        AppSettings::setArtifactoryCheckIntegrity(enabled);
        logLine(INFO, enabled ? QStringLiteral("Checksum validation is enabled")
                          : QStringLiteral("Checksum validation is disabled"));
        fail(QStringLiteral("Settings updated successfully (checksum mode)"), ExitCode::NoError);
    }
    case PurgeCache:
        purgeCache(state.value);
        fail(QStringLiteral("Purge done"), ExitCode::NoError);
    // Codes that are no single action are left to the caller's other handling.
    default:
        return false;
    }
}

void CliCommandLine::purgeCache(const char* text)
{
    // A text that is no decimal number reads as 0 here, which passes the check below.
    const int age = toDecimalInt(text);
    if (age < 0)
        fail(QStringLiteral("Invalid expiration date"), ExitCode::InvalidArgument);
    // The line is written straight to standard output and flushed, so it is shown before the purge
    // runs.
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz  ")).toLatin1()
        + "DEBUG  : Purging cache...\n";
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
    FileManager::purgeDownloadDir(AppSettings::StrOptDownloadDir.load(), age);
}

void CliCommandLine::setLogLevelOption(const char* text)
{
    long long level = 0;
    // Base 0 lets strtoll take a prefix: "0x3" gives 3 and "010" gives 8.
    if (!readWhole(text, 0, level)) {
        logLine(ERROR, QStringLiteral("Input a number between [%1, %2] for log level\nFor more infomation, see output of --help")
                       .arg(MIN_LOG_LEVEL)
                       .arg(MAX_LOG_LEVEL));
        fail(QStringLiteral("Invalid option for log level"), ExitCode::InvalidOptions);
    }
    if (level < MIN_LOG_LEVEL || level > MAX_LOG_LEVEL) {
        // For example 9 becomes 5 and -2 becomes 0, each with a warning naming the given text.
        const int bounded = level < MIN_LOG_LEVEL ? MIN_LOG_LEVEL : MAX_LOG_LEVEL;
        logLine(WARNING, QStringLiteral("Log level must in [%1, %2], convert %3 to %4")
                         .arg(MIN_LOG_LEVEL)
                         .arg(MAX_LOG_LEVEL)
                         .arg(QString::fromLocal8Bit(text))
                         .arg(bounded));
        level = bounded;
    }
    MessageHandler::instance()->setLevel(int(level));
}

int CliCommandLine::toDecimalInt(const char* text)
{
    bool ok = false;
    // The whole text must be a decimal int; "12abc" or a value outside int gives 0.
    const int value = QString::fromLocal8Bit(text).toInt(&ok, 10);
    return ok ? value : 0;
}

// Leading decimal digits; 0 and 1 give 1, negative numbers and anything
// above 65534 give 65535.
quint16 CliCommandLine::toCount16(const char* text)
{
    // strtoll stops at the first non-digit and reads a text without leading digits as 0, so "abc"
    // gives 1 and "70000" gives 65535.
    const long long value = text ? std::strtoll(text, nullptr, 10) : 0;
    if (value < 0 || value > 65534)
        return 65535;
    if (value <= 1)
        return 1;
    return quint16(value);
}

// Minutes as an unsigned decimal number, in milliseconds (saturated).
bool CliCommandLine::toMinutesMs(const char* text, quint64& ms)
{
    bool ok = false;
    const quint64 minutes = QString::fromLocal8Bit(text).toULongLong(&ok, 10);
    if (!ok)
        return false;
    // Past this many minutes the product would overflow, so those give the largest value; 2
    // minutes give 120000.
    const quint64 limit = std::numeric_limits<quint64>::max() / MS_PER_MINUTE;
    ms = minutes > limit ? std::numeric_limits<quint64>::max() : minutes * MS_PER_MINUTE;
    return true;
}
