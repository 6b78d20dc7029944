// The effect of each option of kadrel's command line.

#include "CliCommandLine.h"
#include "CliOptionCodes.h"
#include "CliParseState.h"

#include "AppSettings.h"
#include "ExitCodes.h"
#include "Exceptions.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QFileInfo>

#include <getopt.h>

using namespace CliOptionCode;

namespace {

// Every option error leaves the parse through this throw, carrying the exit code the run ends
// with.
[[noreturn]] void fail(const QString& message, int code)
{
    throw MyException(message.toStdString(), code);
}

QString text(const char* value)
{
    // An option without a value has a null pointer, which gives a null QString. The text is read
    // in the local 8-bit encoding, the same as buildArgv.
    return value ? QString::fromLocal8Bit(value) : QString();
}

bool isFlashFileName(const QString& name)
{
    // Only the ending is checked, and it is case-sensitive, so "build.ZIP" is refused.
    return name.endsWith(QStringLiteral(".zip")) || name.endsWith(QStringLiteral(".xml"))
        || name.endsWith(QStringLiteral(".json"));
}

bool isUserExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // isExecutable checks the permission for the user running the program, not whether the file is
    // a real adb or fastboot.
    return info.isFile() && info.isExecutable();
}

} // namespace

// Returns false for codes this group does not handle, so the caller can try the next group. Bad
// values throw instead of returning.
bool CliCommandLine::applyFlashOption(int code, ParseState& state)
{
    CliOptions& options = state.options;
    const QString value = text(state.value);
    switch (code) {
    case FlashFile:
        if (!isFlashFileName(value)) {
            logLine(ERROR, QStringLiteral("unknown flash file type: %1").arg(value));
            fail(QStringLiteral("Invalid option"), ExitCode::InvalidOptions);
        }
        options.flashFile = value;
        return true;
    case ZipFile:
        // Unlike --flash-file, any name is taken here; loadLocalFlashFile later accepts only .zip
        // or .xml.
        options.flashFile = value;
        return true;
    case XmlFileName:
        options.xmlFileName = value;
        return true;
    case Adb:
    case Fastboot:
        applyToolPath(code, value);
        return true;
    case LogLevel:
        setLogLevelOption(state.value);
        return true;
    case NonInteractive:
        options.interactive = false;
        return true;
    case AlwaysUnzip:
        options.alwaysUnzip = true;
        // Also sets the two AppSettings flags, so the choice outlives this options record.
        AppSettings::ALWAYS_UNZIP_FLAG = true;
        AppSettings::ALWAYS_UNZIP_FLAG_ARTIFACTORY = true;
        return true;
    case CleanEmmc:
        // prepareFlashFile reads this static flag to build the clean-eMMC flash file instead of
        // loading one.
        ifwiWipeOption = true;
        return true;
    case FwDnx:
        options.fwDnxFile = value;
        return true;
    case FwImage:
        options.fwImageFile = value;
        return true;
    case Reboot:
        // "1" forces the reboot, "-1" picks it automatically, and any value without a number reads
        // as 0, which turns reboot off.
        options.rebootMode = toDecimalInt(state.value);
        return true;
    case Timeout:
        // A value without a number gives 0 minutes.
        options.timeoutMinutes = toDecimalInt(state.value);
        return true;
    case FruValue:
        options.fruValue = value;
        return true;
    case SocSn:
    case OsSn:
        // Serials become single tool arguments and parts of file names.
        if (!isAcceptableSerial(value)) {
            logLine(ERROR, QStringLiteral("Invalid serial number for \"%1\": %2")
                           .arg(code == SocSn ? QStringLiteral("--soc-sn") : QStringLiteral("--os-sn"), value));
            fail(QStringLiteral("Invalid serial number"), ExitCode::InvalidArgument);
        }
        (code == SocSn ? options.socSerial : options.osSerial) = value;
        return true;
    default:
        return false;
    }
}

// The Utils setter runs only after the file check passes, and it can still refuse the path. Both
// failures throw InvalidOptions. The adb branch throws before the fastboot lines are reached.
void CliCommandLine::applyToolPath(int code, const QString& path)
{
    const bool adb = code == Adb;
    if (isUserExecutableFile(path) && (adb ? Utils::setAdbPath(path) : Utils::setFastbootPath(path)))
        return;
    if (adb) {
        logLine(ERROR, QStringLiteral("Invalid adb file %1: Does it exist or have executable permission?").arg(path));
        fail(QStringLiteral("Invalid adb file"), ExitCode::InvalidOptions);
    }
    logLine(ERROR, QStringLiteral("Invalid fastboot file: %1").arg(path));
    fail(QStringLiteral("Invalid fastboot file"), ExitCode::InvalidOptions);
}

bool CliCommandLine::applyRepositoryOption(int code, ParseState& state)
{
    CliOptions& options = state.options;
    const QString value = text(state.value);
    switch (code) {
    case Board:
        options.board = value;
        return true;
    case BuildVariant:
        options.buildVariant = value;
        return true;
    case FlashFileType:
        options.flashFileTypeName = value;
        return true;
    case ArtDownloadUrl:
    case ArtUrl:
        // Both URL options set the same two fields, so the later one on the command line wins.
        options.artifactoryUrl = value;
        options.downloadServer = value;
        return true;
    case DownloadDir:
        AppSettings::setDownloadDir(value);
        logLine(INFO, QStringLiteral("Download directory set to %1").arg(value));
        return true;
    case NoAuth:
        options.useAuthentication = false;
        return true;
    case Property:
        // Each --property adds to the list and turns on both the repository request and the
        // search.
        options.properties << value;
        options.artifactoryRequest = options.search = true;
        return true;
    case UseLatestPublished:
        options.artifactoryRequest = options.search = options.useLatestPublished = true;
        return true;
    case Search:
        options.artifactoryRequest = options.search = true;
        return true;
    case RealTimeDownload:
        options.realTimeDownload = true;
        return true;
    case Uri:
        options.uri = value;
        return true;
    case ForceDownload:
        options.forceDownload = true;
        return true;
    case DownloadOnly:
        options.downloadOnly = true;
        AppSettings::downloadOnly = true;
        return true;
    case Auth:
        applyAuth(state);
        return true;
    case NoSaveAuth:
        options.rememberCredentials = false;
        return true;
    case Artifact:
        options.artifactoryRequest = true;
        return true;
    case StartDownloadTimeout:
        // Fails when the value has no number, as toMinutesMs reports.
        if (!toMinutesMs(state.value, options.startDownloadTimeoutMs))
            fail(QStringLiteral("Invalid value for --start-download-timeout"), ExitCode::InvalidArgument);
        return true;
    case DownloadStuckTimeout:
        if (!toMinutesMs(state.value, options.downloadStuckTimeoutMs))
            fail(QStringLiteral("Invalid value for --download-stuck-timeout"), ExitCode::InvalidArgument);
        return true;
    default:
        return false;
    }
}

// An optional value comes as "--name=value"; otherwise the next word is
// taken when it is not an option.
const char* CliCommandLine::optionalValue(ParseState& state)
{
    // "--auth=u:p" arrives in state.value. "--auth u:p" takes the next word and advances optind,
    // so getopt_long skips that word. "--auth --search" takes no value, so a value starting with
    // '-' can be given only with '='.
    if (state.value)
        return state.value;
    if (optind < state.argc && state.argv[optind] && state.argv[optind][0] != '-')
        return state.argv[optind++];
    return nullptr;
}

void CliCommandLine::applyAuth(ParseState& state)
{
    const char* given = optionalValue(state);
    // A bare --auth reuses the last value; this one is decoded as UTF-8, not as local 8-bit.
    if (given)
        state.lastAuth = QString::fromUtf8(given);
    const QString& value = state.lastAuth;
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    // Splits at the first colon: "me:a:b" gives user "me" and password "a:b", and "me" gives an
    // empty password. A bare first --auth leaves both fields empty.
    state.options.userName = colon < 0 ? value : value.left(colon);
    state.options.password = colon < 0 ? QString() : value.mid(colon + 1);
}

bool CliCommandLine::applyStatusServerOption(int code, ParseState& state)
{
    CliOptions& options = state.options;
    switch (code) {
    case StatusServer: {
        options.statusServerEnabled = true;
        // Without a value, the server listens on the local host.
        const char* address = optionalValue(state);
        // A text that is no address gives a null address, which cannot listen.
        options.statusServerAddress =
            address ? QHostAddress(text(address)) : QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    case StatusServerPort:
        // toCount16 keeps the value within 1 to 65535.
        options.statusServerPort = toCount16(state.value);
        return true;
    case StatusServerMaxClients:
        options.statusServerMaxClients = toCount16(state.value);
        return true;
    default:
        return false;
    }
}
