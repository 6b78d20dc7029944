/*
 * Keeps the table of exit-code messages, maps a flash result number to an exit code, and runs a
 * program body with escaping exceptions turned into exit codes. fillExitCodeMessages must run
 * before exitCodeMessage returns anything but empty strings. On every path out of
 * runGuardedProgram, normal or exceptional, MessageHandler::destroy is called before the code is
 * returned.
 */
#include "ExitCodes.h"

#include "Exceptions.h"
#include "MessageHandler.h"

#include <iostream>
#include <new>

QMap<int, QString> ExitCodeMessages;

void fillExitCodeMessages()
{
    // Clearing first drops any entry added elsewhere, so afterwards the table holds just these 17
    // codes.
    ExitCodeMessages.clear();
    ExitCodeMessages.insert(ExitCode::NoError, QStringLiteral("No Error"));
    ExitCodeMessages.insert(ExitCode::InvalidOptions, QStringLiteral("CLI: Invalid Options"));
    ExitCodeMessages.insert(ExitCode::MissingArguments, QStringLiteral("CLI: Missing Arguments"));
    ExitCodeMessages.insert(ExitCode::MissingOptions, QStringLiteral("CLI: Missing Options"));
    ExitCodeMessages.insert(ExitCode::InvalidFlashFile, QStringLiteral("CLI: Invalid Flash File"));
    ExitCodeMessages.insert(ExitCode::UpdateFailed, QStringLiteral("CLI: Cannot get or install the new version"));
    ExitCodeMessages.insert(ExitCode::Timeout, QStringLiteral("CLI: Timeout"));
    ExitCodeMessages.insert(ExitCode::InternalError, QStringLiteral("CLI: Internal Error, Memory Alloc Failure"));
    ExitCodeMessages.insert(ExitCode::InvalidArgument, QStringLiteral("CLI: Invalid Argument"));
    ExitCodeMessages.insert(ExitCode::UnzipFailed, QStringLiteral("CLI: Unzip failed"));
    ExitCodeMessages.insert(ExitCode::FlashUnknown, QStringLiteral("Flash Error: Unknown"));
    ExitCodeMessages.insert(ExitCode::FlashIfwiStartTimeout, QStringLiteral("Flash Error: Timeout to start IFWI flash"));
    ExitCodeMessages.insert(ExitCode::FlashIfwiFailed, QStringLiteral("Flash Error: IFWI flash failed"));
    ExitCodeMessages.insert(ExitCode::FlashAndroidFailed,
                            QStringLiteral("Flash Error: Android (fastboot or adb command) flash failed"));
    ExitCodeMessages.insert(ExitCode::FlashInvalidState, QStringLiteral("Flash Error: Invalid device state"));
    ExitCodeMessages.insert(ExitCode::FlashEnumTimeout, QStringLiteral("Flash Error: Timeout to enumerate device in POS"));
    ExitCodeMessages.insert(ExitCode::StatusServerFailed, QStringLiteral("Status server Error: Server initialisation failed"));
}

QString exitCodeMessage(int code)
{
    // QMap::value gives an empty QString for a code without an entry, e.g. StartupFailed (7) or
    // Interrupted (130).
    return ExitCodeMessages.value(code);
}

int ExitCode::forFlashResult(int result)
{
    // Any result outside 0 to 4, negative ones included, becomes FlashUnknown (30). For example, 2
    // gives FlashAndroidFailed (33).
    switch (result) {
    case 0:
        return NoError;
    case 1:
        return FlashIfwiFailed;
    case 2:
        return FlashAndroidFailed;
    case 3:
        return FlashInvalidState;
    case 4:
        return FlashEnumTimeout;
    default:
        return FlashUnknown;
    }
}

int runGuardedProgram(const std::function<int()>& body)
{
    // Set only when body returns normally; every catch branch returns without reading it.
    int code;
    try {
        code = body();
    } catch (const std::bad_alloc& error) {
        std::cerr << error.what() << std::endl;
        MessageHandler::destroy();
        return ExitCode::InternalError;
    } catch (const SingletonException& error) {
        std::cerr << error.what() << std::endl;
        MessageHandler::destroy();
        return ExitCode::StartupFailed;
    } catch (...) {
        std::cout << "Internal error " << std::endl;
        MessageHandler::destroy();
        return ExitCode::StartupFailed;
    }
    // Called after body has returned, so a hub that body's own tear-down created again is
    // destroyed as well.
    MessageHandler::destroy();
    return code;
}
