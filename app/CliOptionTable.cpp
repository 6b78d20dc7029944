/*
 * Holds the two option descriptions handed to getopt_long: the short option string and the long
 * option table. Each long row has a null flag pointer, so getopt_long returns the row's
 * CliOptionCode value, and that code chooses the handler for the option. SHORT_OPTIONS and
 * optionTable() are passed to getopt_long together during the parse.
 */
#include "CliCommandLine.h"
#include "CliOptionCodes.h"

#include <getopt.h>

using namespace CliOptionCode;

// The leading ':' makes getopt_long return ':' instead of '?' when a required argument is missing,
// and it stops getopt from printing its own message. 'h' takes no value; 'z', 'f', 'l' and 'x'
// each need one.
const char CliCommandLine::SHORT_OPTIONS[] = ":hz:f:l:x:";

namespace {

// "cli" and "debuglog" return the None code, so they are accepted with no effect here. For the
// optional_argument rows (auth, status-server, update, re-install), getopt_long attaches only a
// value written as "--name=value". That is why optionalValue looks at the next word itself.
const option OPTION_TABLE[] = {
    {"cli", no_argument, nullptr, None},
    {"debuglog", no_argument, nullptr, None},
    {"adb", required_argument, nullptr, Adb},
    {"board", required_argument, nullptr, Board},
    {"buildvariant", required_argument, nullptr, BuildVariant},
    {"flashfile-type", required_argument, nullptr, FlashFileType},
    {"art-download-url", required_argument, nullptr, ArtDownloadUrl},
    {"art-url", required_argument, nullptr, ArtUrl},
    {"flash-file", required_argument, nullptr, FlashFile},
    {"download-dir", required_argument, nullptr, DownloadDir},
    {"help", no_argument, nullptr, Help},
    {"non-interactive", no_argument, nullptr, NonInteractive},
    {"no-auth", no_argument, nullptr, NoAuth},
    {"log-level", required_argument, nullptr, LogLevel},
    {"enable-ethernet", required_argument, nullptr, EnableEthernet},
    {"set-ethernet-ip", required_argument, nullptr, SetEthernetIp},
    {"set-checksum-enabled", required_argument, nullptr, SetChecksumEnabled},
    {"property", required_argument, nullptr, Property},
    {"use-latest-published", no_argument, nullptr, UseLatestPublished},
    {"real-time-download", no_argument, nullptr, RealTimeDownload},
    {"search", no_argument, nullptr, Search},
    {"fastboot", required_argument, nullptr, Fastboot},
    {"uri", required_argument, nullptr, Uri},
    {"force-download", no_argument, nullptr, ForceDownload},
    {"xml-filename", required_argument, nullptr, XmlFileName},
    {"download-only", no_argument, nullptr, DownloadOnly},
    {"zip-file", required_argument, nullptr, ZipFile},
    {"auth", optional_argument, nullptr, Auth},
    {"no-save-auth", no_argument, nullptr, NoSaveAuth},
    {"clean-emmc", no_argument, nullptr, CleanEmmc},
    {"fw-dnx", required_argument, nullptr, FwDnx},
    {"fw-image", required_argument, nullptr, FwImage},
    {"artifact", no_argument, nullptr, Artifact},
    {"purge-cache", required_argument, nullptr, PurgeCache},
    {"status-server", optional_argument, nullptr, StatusServer},
    {"status-server-port", required_argument, nullptr, StatusServerPort},
    {"status-server-max-clients", required_argument, nullptr, StatusServerMaxClients},
    {"start-download-timeout", required_argument, nullptr, StartDownloadTimeout},
    {"download-stuck-timeout", required_argument, nullptr, DownloadStuckTimeout},
    {"soc-sn", required_argument, nullptr, SocSn},
    {"reboot", required_argument, nullptr, Reboot},
    {"os-sn", required_argument, nullptr, OsSn},
    {"timeout", required_argument, nullptr, Timeout},
    {"fru-value", required_argument, nullptr, FruValue},
    {"get-latest-version", no_argument, nullptr, GetLatestVersion},
    {"always-unzip", no_argument, nullptr, AlwaysUnzip},
    {"update", optional_argument, nullptr, Update},
    {"re-install", optional_argument, nullptr, ReInstall},
    {nullptr, 0, nullptr, 0},
};

// The table has OPTION_COUNT rows plus the all-zero end row, so 48 + 1 = 49. Adding or removing a
// row without changing OPTION_COUNT stops the build here.
static_assert(sizeof(OPTION_TABLE) / sizeof(OPTION_TABLE[0]) == CliCommandLine::OPTION_COUNT + 1);

} // namespace

// Returns the static array itself, so the pointer stays valid for the whole program.
const option* CliCommandLine::optionTable()
{
    return OPTION_TABLE;
}
