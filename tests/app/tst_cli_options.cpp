// kadrel's option table: every one of the 48 options, the failure table and
// the single actions, each through the real getopt_long parse.

#include "CliParseHarness.h"

#include "AppSettings.h"
#include "CliCommandLine.h"
#include "GlobalValues.h"
#include "UsageText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <getopt.h>

// Data-driven parse checks. QtTest calls init() before every test function and every data row, so
// each row starts from the same process-wide values. Every test builds its own CliOptions and
// harness.
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void table();
    void options_data();
    void options();
    void resetValuesOfAMinimalRun();
    void secondParseResetsTheRecord();
    void purgeCacheUsesTheFolderInForce_data();
    void purgeCacheUsesTheFolderInForce();
    void purgeCacheRefusesNegativeAge();
    void singleActionsSaveTheirSettings();

private:
    QString expand(QString text) const;
    // Holds the fake tool, the plain file and the download folders; removed with the test object.
    QTemporaryDir tmp;
    QString executable;
    QString plainFile;
    QString defaultAdb;
    QString defaultFastboot;
};

Q_DECLARE_METATYPE(QList<QStringList>)

namespace {

// Must list the names in optionTable's exact order: table() compares the whole list, all 48
// entries.
const QStringList OPTION_NAMES = {
    "cli", "debuglog", "adb", "board", "buildvariant", "flashfile-type", "art-download-url", "art-url",
    "flash-file", "download-dir", "help", "non-interactive", "no-auth", "log-level", "enable-ethernet",
    "set-ethernet-ip", "set-checksum-enabled", "property", "use-latest-published", "real-time-download",
    "search", "fastboot", "uri", "force-download", "xml-filename", "download-only", "zip-file", "auth",
    "no-save-auth", "clean-emmc", "fw-dnx", "fw-image", "artifact", "purge-cache", "status-server",
    "status-server-port", "status-server-max-clients", "start-download-timeout", "download-stuck-timeout",
    "soc-sn", "reboot", "os-sn", "timeout", "fru-value", "get-latest-version", "always-unzip", "update",
    "re-install"};

// Compared character for character with the exception text, so its spacing has to stay exactly as
// the parse writes it.
const QString PLEASE_SPECIFY = QStringLiteral(
    "Please specify a .zip or .xml file (\"-f\" option) \n\tor specify the artifactory options (\"--artifact\")to start flashing");

// Columns are args, code, message, expect and logs. Each expect entry is "key=value", checked
// against describe(). Each log line must appear among the parse's lines, and extra lines are
// allowed.
void row(const char* name, const QStringList& args, int code, const QString& message, const QStringList& expect,
         const QStringList& logs = {})
{
    QTest::newRow(name) << args << code << message << expect << logs;
}

const int ON = ParseOutcome::GOES_ON;

} // namespace

void TestCliOptions::initTestCase()
{
    QVERIFY(tmp.isValid());
    // A shell script that exits 0, with owner read, write and execute bits, so --adb and
    // --fastboot accept it. plainFile gets no execute bit, so they refuse it.
    executable = tmp.filePath("tool");
    QFile exe(executable);
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.write("#!/bin/sh\nexit 0\n");
    exe.close();
    QVERIFY(exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    plainFile = tmp.filePath("image.bin");
    QFile plain(plainFile);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("x");
    plain.close();
    // The tool paths in force at start are kept so init() can put them back after --adb or
    // --fastboot rows.
    defaultAdb = Utils::getAdbPath();
    defaultFastboot = Utils::getFastbootPath();
    // Keeps parse messages off the console; the harness collects them through the newLog signal.
    MessageHandler::instance()->setConsoleOutput(false);
}

void TestCliOptions::init()
{
    // Values the parse sets but never clears.
    cleanEmmcOnly = false;
    // singleSocDeviceMode starts true, the value a minimal run expects; --soc-sn rows set it
    // false.
    singleSocDeviceMode = true;
    AppSettings::downloadOnly = false;
    ALWAYS_UNZIP_FLAG = false;
    ALWAYS_UNZIP_FLAG_ARTIFACTORY = false;
    // Set to non-zero and true on purpose, so resetValuesOfAMinimalRun shows that the parse itself
    // writes 0, false and false.
    REMOVE_HISTORY_AGE = 14;
    REMOVE_HISTORY_FLAG = true;
    REMOVE_HISTORY_ASK = true;
    MessageHandler::instance()->setLevel(INFO);
    Utils::setAdbPath(defaultAdb);
    Utils::setFastbootPath(defaultFastboot);
}

QString TestCliOptions::expand(QString text) const
{
    // Placeholders are replaced in arguments, expected values and log lines alike, e.g. "@TMP@/dl"
    // becomes the temporary folder plus "/dl".
    return text.replace("@EXE@", executable).replace("@FILE@", plainFile).replace("@TMP@", tmp.path());
}

void TestCliOptions::table()
{
    // The table ends with an entry whose name is null, as getopt_long requires; both loops stop
    // there.
    const option* table = CliCommandLine::optionTable();
    QStringList names;
    for (int i = 0; table[i].name; ++i)
        names << QString::fromLatin1(table[i].name);
    QCOMPARE(names, OPTION_NAMES);
    QCOMPARE(int(names.size()), CliCommandLine::OPTION_COUNT);
    // The leading ':' makes getopt report a missing argument as ':' instead of printing its own
    // message. z, f, l and x take a value; h takes none.
    QCOMPARE(QByteArray(CliCommandLine::SHORT_OPTIONS), QByteArray(":hz:f:l:x:"));

    QMap<QString, int> kinds;
    QMap<QString, int> shortForms;
    for (int i = 0; table[i].name; ++i) {
        kinds[table[i].name] = table[i].has_arg;
        // Only values 1 to 127 count as a short letter; long-only options use values outside that
        // range.
        if (table[i].val > 0 && table[i].val < 128)
            shortForms[table[i].name] = table[i].val;
    }
    QCOMPARE(shortForms, (QMap<QString, int>{{"flash-file", 'f'}, {"help", 'h'}, {"log-level", 'l'},
                                             {"xml-filename", 'x'}, {"zip-file", 'z'}}));
    for (const char* optional : {"auth", "status-server", "update", "re-install"})
        QCOMPARE(kinds.value(optional), int(optional_argument));
    for (const char* none : {"cli", "debuglog", "help", "non-interactive", "no-auth", "use-latest-published",
                             "real-time-download", "search", "force-download", "download-only", "no-save-auth",
                             "clean-emmc", "artifact", "get-latest-version", "always-unzip"})
        QCOMPARE(kinds.value(none), int(no_argument));
    int required = 0;
    for (int kind : kinds)
        required += kind == required_argument;
    // 48 options minus 4 with an optional argument minus 15 with none leaves 29 that require a
    // value.
    QCOMPARE(required, 48 - 4 - 15);
}

void TestCliOptions::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expect");
    QTest::addColumn<QStringList>("logs");

    // Main-level options have no effect here.
    row("cli", {"--cli", "-f", "a.xml"}, ON, {}, {"flashFile=a.xml"});
    row("debuglog", {"--debuglog", "-f", "a.xml"}, ON, {}, {"flashFile=a.xml"});

    // Tools.
    row("adb", {"--adb", "@EXE@", "-f", "a.xml"}, ON, {}, {"adbPath=@EXE@"});
    row("adb missing", {"--adb", "/nonexistent/adb", "-f", "a.xml"}, 11, "Invalid adb file", {},
        {"ERROR Invalid adb file /nonexistent/adb: Does it exist or have executable permission?"});
    // A file that exists but lacks the execute bit fails with the same code 11 as a missing one.
    row("adb not executable", {"--adb", "@FILE@"}, 11, "Invalid adb file", {});
    // The whole value is one path, blank included, so no file of that name exists.
    row("adb with blanks is one path", {"--adb", "@EXE@ --help"}, 11, "Invalid adb file", {});
    row("fastboot", {"--fastboot=@EXE@", "-f", "a.xml"}, ON, {}, {"fastbootPath=@EXE@"});
    row("fastboot missing", {"--fastboot", "/nonexistent/fb"}, 11, "Invalid fastboot file", {},
        {"ERROR Invalid fastboot file: /nonexistent/fb"});

    // Repository selections (kept for the repository client).
    row("board", {"--board", "b1", "-f", "a.xml"}, ON, {}, {"board=b1"});
    row("buildvariant", {"--buildvariant", "eng", "-f", "a.xml"}, ON, {}, {"buildVariant=eng"});
    row("flashfile-type", {"--flashfile-type", "blankphone", "-f", "a.xml"}, ON, {}, {"flashFileTypeName=blankphone"});
    // Both artifactoryUrl and downloadServer take the given address.
    row("art-download-url", {"--art-download-url", "http://h:8081", "-f", "a.xml"}, ON, {},
        {"artifactoryUrl=http://h:8081", "downloadServer=http://h:8081"});
    row("art-url", {"--art-url=http://g:8081", "-f", "a.xml"}, ON, {}, {"artifactoryUrl=http://g:8081", "downloadServer=http://g:8081"});
    // Properties alone make the run a repository search: no -f is needed, and flashFile stays
    // empty.
    row("property", {"--property", "a=1", "--property", "b=2"}, ON, {},
        {"properties=a=1|b=2", "artifactoryRequest=true", "search=true", "flashFile="});
    row("use-latest-published", {"--use-latest-published"}, ON, {},
        {"artifactoryRequest=true", "search=true", "useLatestPublished=true"});
    row("real-time-download", {"--real-time-download", "-f", "a.xml"}, ON, {}, {"realTimeDownload=true"});
    row("search", {"--search"}, ON, {}, {"artifactoryRequest=true", "search=true", "useLatestPublished=false"});
    // Without --artifact a URI makes no request: the parse quits with code 0 and the "please
    // specify" text, though uri is recorded.
    row("uri alone is no request", {"--uri", "x/y.zip"}, 0, PLEASE_SPECIFY, {"uri=x/y.zip"});
    row("uri with artifact", {"--uri", "x/y.zip", "--artifact"}, ON, {}, {"uri=x/y.zip", "artifactoryRequest=true"});
    row("uri conflicts with -f", {"-f", "a.xml", "--uri", "x/y.zip"}, 11, "Conflict between \"-f\" and \"--uri\" options", {});
    row("force-download", {"--force-download", "-f", "a.xml"}, ON, {}, {"forceDownload=true"});
    row("download-only", {"--download-only", "-f", "a.xml"}, ON, {}, {"downloadOnly=true", "downloadOnlyMode=true"});
    row("no-auth", {"--no-auth", "-f", "a.xml"}, ON, {}, {"useAuthentication=false"});
    row("no-save-auth", {"--no-save-auth", "-f", "a.xml"}, ON, {}, {"rememberCredentials=false"});
    row("artifact", {"--artifact"}, ON, {}, {"artifactoryRequest=true", "search=false"});
    row("auth user:password", {"--auth=user:pw", "-f", "a.xml"}, ON, {}, {"userName=user", "password=pw"});
    row("auth next word", {"--auth", "user:pw", "-f", "a.xml"}, ON, {}, {"userName=user", "password=pw"});
    // The value is split at the first colon only: "user" gives an empty password, and "user:p:w"
    // gives password "p:w".
    row("auth 0 colons", {"--auth", "user", "-f", "a.xml"}, ON, {}, {"userName=user", "password="});
    row("auth 2 colons", {"--auth", "user:p:w", "-f", "a.xml"}, ON, {}, {"userName=user", "password=p:w"});
    // A following word that is an option is not taken as the value, so credentials stay empty and
    // -f is still parsed.
    row("auth before an option", {"--auth", "-f", "a.xml"}, ON, {}, {"userName=", "password=", "flashFile=a.xml"});
    // A bare --auth after --auth=u:p leaves the earlier user name and password in place.
    row("auth reuses the previous value", {"--auth=u:p", "--auth", "-f", "a.xml"}, ON, {}, {"userName=u", "password=p"});
    // Non-ASCII credentials must survive the local 8-bit conversion in run() and the parse.
    row("auth utf-8", {"--auth=us\u00e9r:p\u00e4ss", "-f", "a.xml"}, ON, {}, {"userName=us\u00e9r", "password=p\u00e4ss"});
    // The value is in minutes and stored in milliseconds: 2 × 60000 = 120000.
    row("start-download-timeout", {"--start-download-timeout", "2", "-f", "a.xml"}, ON, {}, {"startDownloadTimeoutMs=120000"});
    row("start-download-timeout 0", {"--start-download-timeout", "0", "-f", "a.xml"}, ON, {}, {"startDownloadTimeoutMs=0"});
    row("start-download-timeout word", {"--start-download-timeout", "ten", "-f", "a.xml"}, 18,
        "Invalid value for --start-download-timeout", {});
    row("start-download-timeout negative", {"--start-download-timeout", "-1"}, 18, "Invalid value for --start-download-timeout", {});
    // A value whose millisecond product would overflow is kept at 18446744073709551615 instead of
    // wrapping.
    row("start-download-timeout huge saturates", {"--start-download-timeout", "18446744073709551615", "-f", "a.xml"}, ON, {},
        {"startDownloadTimeoutMs=18446744073709551615"});
    // 1 minute gives 60000 ms; words and negative numbers give code 18.
    row("download-stuck-timeout", {"--download-stuck-timeout", "1", "-f", "a.xml"}, ON, {}, {"downloadStuckTimeoutMs=60000"});
    row("download-stuck-timeout word", {"--download-stuck-timeout", "x"}, 18, "Invalid value for --download-stuck-timeout", {});

    // Flash file.
    row("flash-file xml", {"--flash-file", "/x/a.xml"}, ON, {}, {"flashFile=/x/a.xml", "xmlFileName="});
    row("flash-file short zip", {"-f", "b.zip"}, ON, {}, {"flashFile=b.zip"});
    row("flash-file json", {"--flash-file=c.json"}, ON, {}, {"flashFile=c.json"});
    row("flash-file later wins", {"-f", "a.xml", "-f", "b.zip"}, ON, {}, {"flashFile=b.zip"});
    // -f checks its ending case-sensitively, so ".ZIP" is refused; -z and --zip-file accept any
    // ending.
    row("flash-file upper case refused", {"-f", "image.ZIP"}, 11, "Invalid option", {}, {"ERROR unknown flash file type: image.ZIP"});
    row("flash-file other type", {"--flash-file", "a.txt"}, 11, "Invalid option", {});
    // An http address given to -f becomes the uri of a repository request, and flashFile is left
    // empty.
    row("flash-file http", {"-f", "http://srv/builds/a.zip"}, ON, {},
        {"flashFile=", "uri=http://srv/builds/a.zip", "artifactoryRequest=true"});
    row("flash-file http with uri", {"-f", "http://srv/a.zip", "--uri", "y"}, 11, "Conflict between \"-f\" and \"--uri\" options", {});
    // Missing values give code 12, and the log quotes the option as typed, long or short.
    row("flash-file missing argument", {"--flash-file"}, 12, "Missing Argument", {}, {"ERROR Missing argument for \"--flash-file\""});
    row("short f missing argument", {"-f"}, 12, "Missing Argument", {}, {"ERROR Missing argument for \"-f\""});
    row("zip-file any ending", {"-z", "image.ZIP"}, ON, {}, {"flashFile=image.ZIP"});
    row("zip-file long", {"--zip-file", "a.bin"}, ON, {}, {"flashFile=a.bin"});
    row("xml-filename", {"-f", "a.zip", "-x", "other.xml"}, ON, {}, {"xmlFileName=other.xml"});
    row("xml-filename long", {"-f", "a.zip", "--xml-filename=o.xml"}, ON, {}, {"xmlFileName=o.xml"});
    // A word that is neither an option nor an option's value is a mistake
    // (the value of a mistyped or forgotten option): nothing is flashed.
    row("stray words end the run", {"stray", "-f", "a.xml", "word"}, 11, "Unexpected argument: stray", {},
        {"ERROR Unexpected argument: stray"});
    // The check applies wherever the stray word stands, including after all options.
    row("stray word after the options", {"-f", "a.xml", "RHB7N19"}, 11, "Unexpected argument: RHB7N19", {});
    // Words after "--" are not parsed as options, so "-x" there is reported as stray.
    row("words after -- are stray too", {"-f", "a.xml", "--", "-x"}, 11, "Unexpected argument: -x", {});
    // An empty word list logs the usage text at INFO and ends with code 0.
    row("no flash file", {}, 0, PLEASE_SPECIFY, {}, {"INFO " + UsageText});
    // Besides the option field, --always-unzip sets both process-wide unzip flags.
    row("always-unzip", {"--always-unzip", "-f", "a.zip"}, ON, {},
        {"alwaysUnzip=true", "ALWAYS_UNZIP_FLAG=true", "ALWAYS_UNZIP_FLAG_ARTIFACTORY=true"});
    row("download-dir", {"--download-dir", "@TMP@/dl", "-f", "a.xml"}, ON, {}, {"downloadDir=@TMP@/dl"},
        {"INFO Download directory set to @TMP@/dl"});

    // Devices and the run.
    row("soc-sn", {"--soc-sn", "SOC123", "-f", "a.xml"}, ON, {}, {"socSerial=SOC123", "singleSocDeviceMode=false"});
    // Blanks, semicolons, an empty value and a 65-character serial are all refused with code 18.
    row("soc-sn with a blank", {"--soc-sn", "SOC 1", "-f", "a.xml"}, 18, "Invalid serial number", {},
        {"ERROR Invalid serial number for \"--soc-sn\": SOC 1"});
    row("soc-sn with a semicolon", {"--soc-sn", "A;reboot"}, 18, "Invalid serial number", {});
    row("soc-sn empty", {"--soc-sn=", "-f", "a.xml"}, 18, "Invalid serial number", {});
    row("os-sn", {"--os-sn", "RHB7N18", "-f", "a.xml"}, ON, {}, {"osSerial=RHB7N18", "singleSocDeviceMode=true"});
    row("os-sn tcp form", {"--os-sn", "tcp:127.0.0.2", "-f", "a.xml"}, ON, {}, {"osSerial=tcp:127.0.0.2"});
    row("os-sn too long", {"--os-sn", QString(65, 'A'), "-f", "a.xml"}, 18, "Invalid serial number", {});
    // --reboot keeps a number as given, 1, -1 or 2, and a word becomes 0.
    row("reboot force", {"--reboot", "1", "-f", "a.xml"}, ON, {}, {"rebootMode=1"});
    row("reboot auto", {"--reboot", "-1", "-f", "a.xml"}, ON, {}, {"rebootMode=-1"});
    row("reboot word", {"--reboot", "never", "-f", "a.xml"}, ON, {}, {"rebootMode=0"});
    row("reboot 2", {"--reboot=2", "-f", "a.xml"}, ON, {}, {"rebootMode=2"});
    row("timeout", {"--timeout", "5", "-f", "a.xml"}, ON, {}, {"timeoutMinutes=5"});
    // --timeout gives 0 for a word and for a value too large to convert, and keeps a negative
    // number.
    row("timeout word", {"--timeout", "five", "-f", "a.xml"}, ON, {}, {"timeoutMinutes=0"});
    row("timeout negative", {"--timeout", "-3", "-f", "a.xml"}, ON, {}, {"timeoutMinutes=-3"});
    row("timeout huge", {"--timeout", "99999999999", "-f", "a.xml"}, ON, {}, {"timeoutMinutes=0"});
    row("timeout missing argument", {"-f", "a.xml", "--timeout"}, 12, "Missing Argument", {}, {"ERROR Missing argument for \"--timeout\""});
    row("fru-value", {"--fru-value", "0x1F", "-f", "a.xml"}, ON, {}, {"fruValue=0x1F"});
    row("non-interactive", {"--non-interactive", "-f", "a.xml"}, ON, {}, {"interactive=false"});

    // Clean eMMC.
    row("clean-emmc", {"--clean-emmc", "--soc-sn", "S1", "--fw-dnx", "@FILE@", "--fw-image", "@FILE@"}, ON, {},
        {"flashFile=none", "ifwiWipeOption=true", "cleanEmmcOnly=true", "singleSocDeviceMode=false", "fwDnxFile=@FILE@",
         "fwImageFile=@FILE@"});
    row("clean-emmc without soc-sn", {"--clean-emmc", "--fw-dnx", "@FILE@", "--fw-image", "@FILE@"}, 13,
        "Please specify a soc serial number (using --soc-sn) to use the clean emmc option", {});
    row("clean-emmc with a missing image", {"--clean-emmc", "--soc-sn", "S1", "--fw-dnx", "@FILE@", "--fw-image", "@TMP@/none"}, 13,
        "Please specify the fw DnX and the corresponding image (using --fw-dnx and --fw-image) to use the clean emmc option", {});
    row("clean-emmc without images", {"--clean-emmc", "--soc-sn", "S1"}, 13,
        "Please specify the fw DnX and the corresponding image (using --fw-dnx and --fw-image) to use the clean emmc option", {});
    // Because clean-emmc fills flashFile, adding --uri is reported with the -f conflict message.
    row("clean-emmc with uri", {"--clean-emmc", "--soc-sn", "S1", "--fw-dnx", "@FILE@", "--fw-image", "@FILE@", "--uri", "u"},
        11, "Conflict between \"-f\" and \"--uri\" options", {});
    // Without --clean-emmc the firmware paths are only recorded: the files need not exist and no
    // wipe is set.
    row("fw-dnx and fw-image alone", {"--fw-dnx", "d.bin", "--fw-image", "i.bin", "-f", "a.xml"}, ON, {},
        {"fwDnxFile=d.bin", "fwImageFile=i.bin", "ifwiWipeOption=false", "cleanEmmcOnly=false"});

    // Log level.
    row("log-level", {"--log-level", "4", "-f", "a.xml"}, ON, {}, {"logLevel=4"});
    row("log-level short", {"-l", "2", "-f", "a.xml"}, ON, {}, {"logLevel=2"});
    // The level is read with a base prefix: "0x3" is hexadecimal 3 and "04" octal 4. "010" is
    // octal 8 and is clamped to 5 with a warning.
    row("log-level hexadecimal", {"-l", "0x3", "-f", "a.xml"}, ON, {}, {"logLevel=3"});
    row("log-level octal", {"-l", "04", "-f", "a.xml"}, ON, {}, {"logLevel=4"});
    row("log-level octal above", {"-l", "010", "-f", "a.xml"}, ON, {}, {"logLevel=5"},
        {"WARNING Log level must in [0, 5], convert 010 to 5"});
    row("log-level 7", {"-l", "7", "-f", "a.xml"}, ON, {}, {"logLevel=5"}, {"WARNING Log level must in [0, 5], convert 7 to 5"});
    // Levels below 0 become 0 and numbers too large to read become 5, with no warning shown here.
    row("log-level -2", {"--log-level=-2", "-f", "a.xml"}, ON, {}, {"logLevel=0"});
    row("log-level huge", {"-l", "99999999999999999999999", "-f", "a.xml"}, ON, {}, {"logLevel=5"});
    // Anything that is not a number, including a bad hexadecimal digit, fails with code 11.
    row("log-level word", {"-l", "debug", "-f", "a.xml"}, 11, "Invalid option for log level", {},
        {"ERROR Input a number between [0, 5] for log level\nFor more infomation, see output of --help"});
    row("log-level bad hexadecimal", {"-l", "0xZ"}, 11, "Invalid option for log level", {});

    // Status server.
    row("status-server", {"--status-server", "-f", "a.xml"}, ON, {},
        {"statusServerEnabled=true", "statusServerAddress=127.0.0.1", "flashFile=a.xml"});
    row("status-server address", {"--status-server", "127.0.0.5", "-f", "a.xml"}, ON, {}, {"statusServerAddress=127.0.0.5"});
    row("status-server address form", {"--status-server=0.0.0.0", "-f", "a.xml"}, ON, {}, {"statusServerAddress=0.0.0.0"});
    // An unparsable address leaves a null address, but the parse still goes on.
    row("status-server no address", {"--status-server", "nowhere", "-f", "a.xml"}, ON, {}, {"statusServerAddress=null"});
    row("status-server-port", {"--status-server-port", "1234", "-f", "a.xml"}, ON, {}, {"statusServerPort=1234"});
    // The port is forced into 1 to 65535: 0 and a word give 1, while 70000, -5 and 4294967376 give
    // 65535.
    row("status-server-port 0", {"--status-server-port", "0", "-f", "a.xml"}, ON, {}, {"statusServerPort=1"});
    row("status-server-port 70000", {"--status-server-port", "70000", "-f", "a.xml"}, ON, {}, {"statusServerPort=65535"});
    row("status-server-port -5", {"--status-server-port", "-5", "-f", "a.xml"}, ON, {}, {"statusServerPort=65535"});
    row("status-server-port huge", {"--status-server-port", "4294967376", "-f", "a.xml"}, ON, {}, {"statusServerPort=65535"});
    row("status-server-port word", {"--status-server-port", "http", "-f", "a.xml"}, ON, {}, {"statusServerPort=1"});
    row("status-server-max-clients", {"--status-server-max-clients", "8", "-f", "a.xml"}, ON, {}, {"statusServerMaxClients=8"});
    // Zero clients is raised to 1.
    row("status-server-max-clients 0", {"--status-server-max-clients", "0", "-f", "a.xml"}, ON, {}, {"statusServerMaxClients=1"});

    // Not offered by this program: warnings only.
    row("get-latest-version", {"--get-latest-version", "-f", "a.xml"}, ON, {}, {"flashFile=a.xml"},
        {"WARNING Invalid option: --get-latest-version"});
    row("update", {"--update", "-f", "a.xml"}, ON, {}, {}, {"WARNING Invalid option: --update"});
    row("update value", {"--update=2.0", "-f", "a.xml"}, ON, {}, {}, {"WARNING Invalid option: --update=2.0"});
    row("re-install", {"--re-install", "-f", "a.xml"}, ON, {}, {}, {"WARNING Invalid option: --re-install"});
    // Unknown options end the run before anything is flashed.
    row("unknown long option", {"--bogus", "-f", "a.xml"}, 11, "Invalid option: --bogus", {},
        {"ERROR Invalid option: --bogus"});
    row("mistyped serial option", {"--osn", "RHB7N19", "-f", "fastboot.zip"}, 11, "Invalid option: --osn", {});
    row("unknown short option", {"-q", "-f", "a.xml"}, 11, "Invalid option: -q", {}, {"ERROR Invalid option: -q"});
    // Inside a letter group, the unknown letter is the one reported.
    row("unknown letter in a group", {"-f", "a.xml", "-qx", "b.xml"}, 11, "Invalid option: -q", {});
    // A value attached to an option that takes none is refused the same way as an unknown option.
    row("option with an unwanted value", {"--non-interactive=1", "-f", "a.xml"}, 11,
        "Invalid option: --non-interactive=1", {});

    // Single actions.
    row("help", {"--help"}, 0, "Quit after producing help message", {}, {"INFO " + UsageText});
    // -h quits at once, so the unknown --bogus after it is never examined.
    row("help short ends the parse", {"-h", "--bogus"}, 0, "Quit after producing help message", {});
    row("enable-ethernet", {"--enable-ethernet", "1"}, 0, "Settings updated successfully (Ethernet scan mode)", {"scanEthernet=true"});
    // Any value other than 1 saves the scan as off, and the action still reports success.
    row("enable-ethernet word", {"--enable-ethernet", "on"}, 0, "Settings updated successfully (Ethernet scan mode)", {"scanEthernet=false"});
    row("set-ethernet-ip", {"--set-ethernet-ip", "10.0.0.1-5"}, 0, "Settings updated successfully (Ethernet IP)", {});
    // An address that does not parse fails with code 18 instead of being saved.
    row("set-ethernet-ip refused", {"--set-ethernet-ip", "300.1.1.1"}, 18, "Settings update failed (Ethernet IP)", {});
    row("set-checksum-enabled", {"--set-checksum-enabled", "1"}, 0, "Settings updated successfully (checksum mode)",
        {"checkIntegrity=true"}, {"INFO Checksum validation is enabled"});
    row("set-checksum-enabled 0", {"--set-checksum-enabled", "0"}, 0, "Settings updated successfully (checksum mode)",
        {"checkIntegrity=false"}, {"INFO Checksum validation is disabled"});
    // A negative age is refused with code 18; a word still runs the purge.
    row("purge-cache -1", {"--purge-cache", "-1"}, 18, "Invalid expiration date", {});
    row("purge-cache word", {"--purge-cache", "old"}, 0, "Purge done", {});
    // The purge ends the parse with code 0 before -f is read, so flashFile stays empty.
    row("purge-cache before -f", {"--purge-cache", "3", "-f", "a.xml"}, 0, "Purge done", {"flashFile="});
}

void TestCliOptions::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, expect);
    QFETCH(QStringList, logs);

    QStringList words;
    for (const QString& arg : args)
        words << expand(arg);
    CliOptions options;
    CliParseHarness harness;
    const ParseOutcome outcome = harness.run(words, options);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);
    const QMap<QString, QString> fields = CliParseHarness::describe(options);
    for (const QString& pair : expect) {
        // The key is the text before the first '=' and the value is all the rest, so
        // "properties=a=1|b=2" compares "a=1|b=2".
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        // A key that describe() does not produce fails the row and names the key.
        QVERIFY2(fields.contains(key), qPrintable(key));
        QCOMPARE(fields.value(key), expand(pair.section(QLatin1Char('='), 1)));
    }
    for (const QString& line : logs)
        QVERIFY2(outcome.logs.contains(expand(line)), qPrintable(outcome.logs.join(QLatin1Char('\n'))));
}

void TestCliOptions::resetValuesOfAMinimalRun()
{
    CliOptions options;
    // The default "flash.xml" exists before the parse; the parse empties it.
    QCOMPARE(options.xmlFileName, QStringLiteral("flash.xml"));
    CliParseHarness harness;
    QCOMPARE(harness.run({"-f", "a.xml"}, options).code, int(ParseOutcome::GOES_ON));
    const QMap<QString, QString> d = CliParseHarness::describe(options);
    const QMap<QString, QString> expected{
        {"flashFile", "a.xml"}, {"xmlFileName", ""}, {"rebootMode", "-1"}, {"timeoutMinutes", "30"},
        {"artifactoryRequest", "false"}, {"useAuthentication", "true"}, {"interactive", "true"},
        {"statusServerEnabled", "false"}, {"statusServerAddress", "127.0.0.1"}, {"statusServerPort", "54321"},
        {"statusServerMaxClients", "1"}, {"startDownloadTimeoutMs", "900000"}, {"downloadStuckTimeoutMs", "180000"},
        {"downloadServer", AppSettings::defaultRepositoryServer.load()}, {"rememberCredentials", "true"},
        {"REMOVE_HISTORY_AGE", "0"}, {"REMOVE_HISTORY_FLAG", "false"}, {"REMOVE_HISTORY_ASK", "false"},
        {"ifwiWipeOption", "false"}, {"singleSocDeviceMode", "true"}, {"alwaysUnzip", "false"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(d.value(it.key()), it.value());
}

void TestCliOptions::secondParseResetsTheRecord()
{
    CliOptions options;
    CliParseHarness harness;
    harness.run({"-f", "a.xml", "-x", "b.xml", "--reboot", "1", "--timeout", "3", "--auth=u:p", "--status-server",
                 "--status-server-port", "9", "--no-auth", "--os-sn", "K1"},
                options);
    // The second parse reuses the same CliOptions, so every field the first run changed must be
    // reset by the parse itself.
    QCOMPARE(harness.run({"-f", "c.xml"}, options).code, int(ParseOutcome::GOES_ON));
    const QMap<QString, QString> d = CliParseHarness::describe(options);
    QCOMPARE(d.value("xmlFileName"), QString());
    QCOMPARE(d.value("rebootMode"), QStringLiteral("-1"));
    QCOMPARE(d.value("timeoutMinutes"), QStringLiteral("30"));
    QCOMPARE(d.value("userName"), QString());
    QCOMPARE(d.value("statusServerEnabled"), QStringLiteral("false"));
    QCOMPARE(d.value("statusServerPort"), QStringLiteral("54321"));
    QCOMPARE(d.value("useAuthentication"), QStringLiteral("true"));
    // Serials are not reset by a parse.
    QCOMPARE(d.value("osSerial"), QStringLiteral("K1"));
}

void TestCliOptions::purgeCacheUsesTheFolderInForce_data()
{
    QTest::addColumn<bool>("dirFirst");
    // Rows differ only in the order of --download-dir and --purge-cache.
    QTest::newRow("download-dir before purge-cache") << true;
    QTest::newRow("purge-cache before download-dir") << false;
}

void TestCliOptions::purgeCacheUsesTheFolderInForce()
{
    QFETCH(bool, dirFirst);
    // Folder names carry the row flag, so the two rows never share files.
    const QString oldDir = tmp.filePath(QStringLiteral("old-%1").arg(dirFirst));
    const QString newDir = tmp.filePath(QStringLiteral("new-%1").arg(dirFirst));
    for (const QString& dir : {oldDir, newDir}) {
        // Each folder gets build/flash.xml; a purge with age 0 removes the one in the folder in
        // force when the purge runs.
        QVERIFY(QDir().mkpath(dir + "/build"));
        QFile file(dir + "/build/flash.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    AppSettings::setDownloadDir(oldDir);
    const QStringList words = dirFirst ? QStringList{"--download-dir", newDir, "--purge-cache", "0"}
                                       : QStringList{"--purge-cache", "0", "--download-dir", newDir};
    CliOptions options;
    CliParseHarness harness;
    const ParseOutcome outcome = harness.run(words, options);
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.message, QStringLiteral("Purge done"));
    // With the folder option first, the new folder is purged and becomes the setting. Otherwise
    // the purge ends the parse before --download-dir is read, so the old folder is purged and
    // stays set.
    QCOMPARE(QFileInfo::exists(newDir + "/build/flash.xml"), !dirFirst);
    QCOMPARE(QFileInfo::exists(oldDir + "/build/flash.xml"), dirFirst);
    QCOMPARE(AppSettings::StrOptDownloadDir.load(), dirFirst ? newDir : oldDir);
}

void TestCliOptions::purgeCacheRefusesNegativeAge()
{
    const QString dir = tmp.filePath("kept");
    QVERIFY(QDir().mkpath(dir + "/build"));
    QFile file(dir + "/build/flash.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    AppSettings::setDownloadDir(dir);
    CliOptions options;
    CliParseHarness harness;
    // The refused age leaves the cached file in place.
    QCOMPARE(harness.run({"--purge-cache", "-1"}, options).code, 18);
    QVERIFY(QFileInfo::exists(dir + "/build/flash.xml"));
}

void TestCliOptions::singleActionsSaveTheirSettings()
{
    CliOptions options;
    CliParseHarness harness;
    // Both single actions run on one harness and one CliOptions, one after the other.
    QCOMPARE(harness.run({"--enable-ethernet", "1"}, options).code, 0);
    QCOMPARE(harness.run({"--set-ethernet-ip", "10.0.0.1-5"}, options).code, 0);
    // Reads the saved INI file back to show that each action stored its value and that the second
    // did not overwrite the first.
    QSettings saved(AppSettings::optionsFile(), QSettings::IniFormat);
    QVERIFY(saved.value("SCAN_ETHERNET_DEVICES").toBool());
    QCOMPARE(saved.value("DEVICE_IP").toString(), QStringLiteral("10.0.0.1-5"));
}

// Runs the tests under a core application without a GUI; the event loop the status tests need
// still exists.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
