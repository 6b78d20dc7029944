#include "CliCommandLine.h"
#include "CliOptionCodes.h"
#include "CliParseState.h"

#include "AppSettings.h"
#include "DeviceSerial.h"
#include "ExitCodes.h"
#include "Exceptions.h"
#include "MessageHandler.h"
#include "UsageText.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace CliOptionCode;

namespace {

[[noreturn]] void fail(const QString& message, int code)
{
    throw MyException(message.toStdString(), code);
}

QString text(const char* value)
{
    return QString::fromLocal8Bit(value);
}

// The command-line word just before the scan position: the option word.
QString currentWord(int argc, char** argv)
{
    const int index = optind - 1;
    if (index <= 0 || index >= argc)
        return QString();
    return text(argv[index]);
}

// The option getopt_long did not know: the word itself for a long option,
// the letter for a short one (which may sit inside a group of letters).
QString unknownOption(const QString& word)
{
    if (!word.startsWith(QLatin1String("--")) && optopt > ' ' && optopt < 127)
        return QStringLiteral("-") + QChar(optopt);
    return word;
}

// Argument vectors live until the process ends, then are freed.
class ArgvStore
{
public:
    ~ArgvStore()
    {
        for (char** vector : vectors) {
            for (char** word = vector; *word; ++word)
                std::free(*word);
            delete[] vector;
        }
    }
    void keep(char** vector) { vectors.append(vector); }

private:
    QList<char**> vectors;
};

} // namespace

bool CliCommandLine::buildArgv(int& argc, char**& argv)
{
    const QStringList arguments = QCoreApplication::arguments();
    const int count = int(arguments.size());
    char** vector = new (std::nothrow) char*[count + 1]();
    if (!vector)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = arguments.at(i).toLocal8Bit();
        vector[i] = strdup(bytes.constData());
        if (!vector[i])
            return false;
    }
    argc = count;
    argv = vector;
    // The parse keeps pointers into the vector for the rest of the process.
    static ArgvStore store;
    store.keep(vector);
    return true;
}

bool CliCommandLine::flashFileExists(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return true;
    logLine(ERROR, QStringLiteral("flash file %1 don't exists\n").arg(path));
    return false;
}

void CliCommandLine::printUsage()
{
    logLine(INFO, UsageText);
}

bool CliCommandLine::isAcceptableSerial(const QString& serial)
{
    return DeviceSerial::isValid(serial);
}

void CliCommandLine::resetOptions(CliOptions& options)
{
    options.artifactoryRequest = false;
    options.xmlFileName.clear();
    ifwiWipeOption = false;
    options.rebootMode = CliOptions::REBOOT_AUTO;
    options.timeoutMinutes = CliOptions::DEFAULT_TIMEOUT_MINUTES;
    options.userName.clear();
    options.password.clear();
    options.downloadOnly = false;
    options.forceDownload = false;
    options.uri.clear();
    options.flashFileTypeName.clear();
    options.buildVariant.clear();
    options.board.clear();
    options.useAuthentication = true;
    options.alwaysUnzip = false;
    options.search = false;
    options.useLatestPublished = false;
    options.realTimeDownload = false;
    options.statusServerEnabled = false;
    options.interactive = true;
    // Loopback unless an address is given: the board status is not
    // offered to the network by default.
    options.statusServerAddress = QHostAddress(QHostAddress::LocalHost);
    options.statusServerPort = CliOptions::DEFAULT_STATUS_SERVER_PORT;
    options.statusServerMaxClients = CliOptions::DEFAULT_STATUS_SERVER_MAX_CLIENTS;
    options.startDownloadTimeoutMs = CliOptions::DEFAULT_START_DOWNLOAD_TIMEOUT_MS;
    options.downloadStuckTimeoutMs = CliOptions::DEFAULT_DOWNLOAD_STUCK_TIMEOUT_MS;
    options.downloadServer = AppSettings::defaultRepositoryServer.load();
    options.rememberCredentials = true;
    AppSettings::REMOVE_HISTORY_AGE = 0;
    AppSettings::REMOVE_HISTORY_FLAG = false;
    AppSettings::REMOVE_HISTORY_ASK = false;
}

bool CliCommandLine::parseOptions(int argc, char** argv, CliOptions& options)
{
    resetOptions(options);
    ParseState state{argc, argv, options, nullptr, QString()};
    optind = 0; // full re-initialisation of getopt's own state
    opterr = 0; // every complaint goes through the log
    int code;
    while ((code = getopt_long(argc, argv, SHORT_OPTIONS, optionTable(), nullptr)) != -1) {
        state.value = optarg;
        if (code == None)
            continue;
        if (code == ':') {
            logLine(ERROR, QStringLiteral("Missing argument for \"%1\"").arg(currentWord(argc, argv)));
            fail(QStringLiteral("Missing Argument"), ExitCode::MissingArguments);
        }
        applyOption(code, state);
    }
    refuseStrayWords(argc, argv);
    return finishParse(options);
}

void CliCommandLine::applyOption(int code, ParseState& state)
{
    if (applyFlashOption(code, state) || applyRepositoryOption(code, state)
        || applyStatusServerOption(code, state) || applySingleAction(code, state))
        return;
    const QString word = currentWord(state.argc, state.argv);
    // A mistyped option ("--osn" for "--os-sn") would otherwise be dropped
    // and the run would flash whichever device it finds.
    if (code == '?') {
        const QString option = unknownOption(word);
        logLine(ERROR, QStringLiteral("Invalid option: %1").arg(option));
        fail(QStringLiteral("Invalid option: %1").arg(option), ExitCode::InvalidOptions);
    }
    // The update operations, which this program does not offer.
    logLine(WARNING, QStringLiteral("Invalid option: %1").arg(word));
}

// getopt_long moves the words that are neither options nor their values to
// the end; one left over is a mistake (a value whose option was mistyped or
// forgotten), never something to pass over.
void CliCommandLine::refuseStrayWords(int argc, char** argv)
{
    if (optind >= argc)
        return;
    const QString word = text(argv[optind]);
    logLine(ERROR, QStringLiteral("Unexpected argument: %1").arg(word));
    fail(QStringLiteral("Unexpected argument: %1").arg(word), ExitCode::InvalidOptions);
}

bool CliCommandLine::finishParse(CliOptions& options)
{
    if (ifwiWipeOption) {
        options.flashFile = QStringLiteral("none");
        cleanEmmcOnly = true;
        checkCleanEmmc(options);
    }
    singleSocDeviceMode = options.socSerial.isEmpty();
    if (!options.flashFile.isEmpty()) {
        if (!options.uri.isEmpty())
            fail(QStringLiteral("Conflict between \"-f\" and \"--uri\" options"), ExitCode::InvalidOptions);
        if (options.flashFile.startsWith(QStringLiteral("http"))) {
            options.artifactoryRequest = true;
            options.uri = options.flashFile;
            options.flashFile.clear();
        }
        if (!options.flashFile.isEmpty())
            return true;
    }
    if (options.artifactoryRequest)
        return true;
    printUsage();
    fail(QStringLiteral("Please specify a .zip or .xml file (\"-f\" option) \n\tor specify the artifactory "
                        "options (\"--artifact\")to start flashing"),
         ExitCode::NoError);
}

void CliCommandLine::checkCleanEmmc(const CliOptions& options)
{
    if (options.socSerial.isEmpty())
        fail(QStringLiteral("Please specify a soc serial number (using --soc-sn) to use the clean emmc option"),
             ExitCode::MissingOptions);
    if (options.fwDnxFile.isEmpty() || options.fwImageFile.isEmpty() || !QFileInfo(options.fwDnxFile).isFile()
        || !QFileInfo(options.fwImageFile).isFile())
        fail(QStringLiteral("Please specify the fw DnX and the corresponding image (using --fw-dnx and "
                            "--fw-image) to use the clean emmc option"),
             ExitCode::MissingOptions);
}
