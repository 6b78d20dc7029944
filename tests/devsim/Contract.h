/*
 * Support code shared by two contract tests. table adds one row per tool call, giving the tool,
 * its arguments, a device setup, whole-text regular expressions for stdout and stderr, and an exit
 * code or kBlocks. Runner::check runs a row, expands its @FILE and @PORT placeholders and compares
 * the results. The socket helpers give each test process adb server ports and a loopback address
 * of its own, and checkSilentPort checks how adb treats an address that accepts but never answers.
 */
#pragma once

// The contract cases shared by tst_contract (devsim) and tst_contract_real
// (Debian's adb 1.0.41, fastboot 29.0.6, heimdall 1.4.2 and iputils ping):
// what the real tools print, as a table. The cases without a device run
// against both, so that a drift of the fake shows; the cases with a device
// follow the tools' documented formats.

#include "DeviceLab.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Contract {
// -1 is outside the 0 to 255 exit codes the rows expect, so it cannot clash with a real exit
// column.
constexpr int kBlocks = -1;   // the tool waits for a device and never returns
inline const char* const kRealPort = "15137";
inline const char* const kFreshPort = "15139";

// Escapes the text so it matches literally; rows build patterns by joining such pieces with raw
// regular-expression pieces.
inline QString exact(const QString& text) { return QRegularExpression::escape(text); }

// The pattern is wrapped in a non-capturing group between \A and \z, so an alternation in it
// cannot slip past the anchors, and \z, unlike $, leaves no final newline unmatched; the bytes are
// decoded as UTF-8.
inline bool fullMatch(const QString& pattern, const QByteArray& text)
{
    const QRegularExpression re(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"));
    return re.match(QString::fromUtf8(text)).hasMatch();
}

// The Debian tool, or empty when it is not installed.
inline QString realTool(const QString& name)
{
    // Searches only the two system directories and gives up when the program found resolves to the
    // simulator binary, so an installed simulator is never taken for the real tool.
    const QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
    return path.isEmpty() || QFileInfo(path).canonicalFilePath() == DeviceLab::devsimPath() ? QString() : path;
}

// Runs cases: the columns' @FILE (a 300000-byte image) and @PORT expanded.
class Runner
{
public:
    // tmp is declared before file, so the temporary directory exists when file's path is built; a
    // failed write leaves the image missing rather than failing here.
    Runner() : file(tmp.filePath(QStringLiteral("system.img")))
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(300000, 'c'));
    }

    // In arguments the placeholders are replaced as plain text; in the expected patterns, expand
    // escapes the file path first, since a path may hold dots or other regex characters.
    void check(const QString& program, QStringList args, QString out, QString err, int exit, const QString& port) const
    {
        args.replaceInStrings(QStringLiteral("@FILE"), file);
        args.replaceInStrings(QStringLiteral("@PORT"), port);
        out = expand(out, port);
        err = expand(err, port);
        // A blocking row hands runBlocking a predicate that holds once both outputs fully match,
        // with a limit of 500 ms when no stderr is expected and ToolRun::kLimitMs otherwise.
        const ToolRun r = exit == kBlocks
            ? ToolRun::runBlocking(program, args, [&](const QByteArray& o, const QByteArray& e) { return fullMatch(out, o) && fullMatch(err, e); },
                                   err.isEmpty() ? 500 : ToolRun::kLimitMs)
            : ToolRun::run(program, args);
        // Failure messages show at most 400 bytes of the output.
        QVERIFY2(fullMatch(out, r.out), qPrintable(QStringLiteral("stdout was: ") + QString::fromUtf8(r.out.left(400))));
        QVERIFY2(fullMatch(err, r.err), qPrintable(QStringLiteral("stderr was: ") + QString::fromUtf8(r.err.left(400))));
        // A blocking row passes only if the tool is still running at the end; any other row must
        // exit with exactly the listed code.
        if (exit == kBlocks)
            QVERIFY2(!r.finished, "the tool returned");
        else
            QCOMPARE(r.exit, exit);
    }

private:
    // @PORT goes in unescaped, since a port is plain digits.
    QString expand(QString text, const QString& port) const
    {
        return text.replace(QStringLiteral("@FILE"), QRegularExpression::escape(file)).replace(QStringLiteral("@PORT"), port);
    }

    QTemporaryDir tmp;
    QString file;
};

// An address of its own per test process (tests of several worktrees may
// run at once), for a port that accepts but never speaks adb.
inline QString silentAddress()
{
    // Both parts lie in 1 to 250: the third byte is 1 + (pid / 250) % 250 and the fourth is 1 +
    // pid % 250, so pid 1000 gives 127.77.5.1.
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("127.77.%1.%2").arg(1 + (pid / 250) % 250).arg(1 + pid % 250);
}

// Port 5555 of the address accepts connections (the kernel completes them)
// and never says a word: nothing calls accept(). -1 when it cannot listen.
inline int listenSilently(const QString& address)
{
    // SOCK_CLOEXEC keeps the socket out of the tool processes the tests start, so only this
    // process holds the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5555);
    // Any failed step, whether socket, address parse, bind or listen, closes the descriptor and
    // returns -1; on success the caller owns the descriptor, and the backlog of 16 lets the kernel
    // queue that many completed connections without accept.
    if (fd < 0 || ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// `count` TCP ports of 127.0.0.1 that nothing listens on now, each for an
// adb server of this process alone: a server is found by its port, and tests
// of other worktrees or runs on the machine must neither see its devices nor
// kill it. Every socket stays bound until all ports are read, so the system
// cannot hand out one port twice ("0" for a port it gave none).
inline QStringList unusedPorts(int count)
{
    QList<int> sockets;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        int port = 0;
        // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; if any
        // step fails, the port stays 0.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
            port = ntohs(sa.sin_port);
        if (fd >= 0)
            sockets << fd;
        ports << QString::number(port);
    }
    // Only now are the ports freed, for the adb servers the caller starts.
    for (const int fd : sockets)
        ::close(fd);
    return ports;
}

// adb connect to the silent port of the address: real adb waits 10 s, says
// "failed to connect" with exit 0 and lists the address offline until it
// is disconnected.
inline void checkSilentPort(const QString& adb, const QString& address, const QString& port)
{
    // All four calls go to one adb server through -P. The first connect fails after the silent
    // wait, devices then lists the target offline, connecting to the bare address reports the
    // target with :5555 as already connected, and the final disconnect removes the entry from the
    // server.
    const QString target = address + QStringLiteral(":5555");
    const auto run = [&](const QStringList& args) { return ToolRun::run(adb, QStringList{QStringLiteral("-P"), port} + args); };
    const ToolRun connect = run({QStringLiteral("connect"), target});
    const ToolRun devices = run({QStringLiteral("devices")});
    const ToolRun again = run({QStringLiteral("connect"), address});
    const ToolRun disconnect = run({QStringLiteral("disconnect"), target});
    QCOMPARE(connect.out, ("failed to connect to " + target + "\n").toUtf8());
    QCOMPARE(connect.err, QByteArray());
    QCOMPARE(connect.exit, 0);
    QCOMPARE(devices.out, ("List of devices attached\n" + target + "\toffline\n\n").toUtf8());
    QCOMPARE(again.out, ("already connected to " + target + "\n").toUtf8());
    QCOMPARE(disconnect.out, ("disconnected " + target + "\n").toUtf8());
    QCOMPARE(disconnect.exit, 0);
}

// With noDeviceOnly, every row whose device ends in phone or pos is dropped, leaving the rows that
// need no device, including the no server row.
inline void table(bool noDeviceOnly)
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");   // "", "no server", "phone", "old phone", "rooting phone", "pos", "network pos"
    QTest::addColumn<QString>("out");      // regular expressions, whole text
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exit");
    const auto row = [noDeviceOnly](const char* name, const char* tool, const QStringList& args, const char* device, const QString& out,
                                    const QString& err, int exit) {
        const QString d = QLatin1String(device);
        if (noDeviceOnly && (d.endsWith(QLatin1String("phone")) || d.endsWith(QLatin1String("pos"))))
            return;
        QTest::newRow(name) << QString::fromLatin1(tool) << args << d << out << err << exit;
    };
    // Shared stderr texts for an absent device named X and for no device at all.
    const QString notFound = exact(QStringLiteral("error: device 'X' not found\n"));
    const QString noDevices = exact(QStringLiteral("error: no devices/emulators found\n"));
    const QString featureSet = exact(QStringLiteral("adb: error: failed to get feature set: device 'X' not found\n"));
    // @PORT stays a placeholder in both arguments and patterns until Runner::check expands it, so
    // rows do not depend on the port chosen.
    const QString p = QStringLiteral("@PORT");

    row("adb devices", "adb", {"-P", p, "devices"}, "", exact("List of devices attached\n\n"), "", 0);
    row("adb devices -l", "adb", {"-P", p, "devices", "-l"}, "", exact("List of devices attached\n\n"), "", 0);
    // With no server on the port, adb starts one and names the port on stderr.
    row("adb starts its server", "adb", {"-P", p, "devices"}, "no server", exact("List of devices attached\n\n"),
        exact("* daemon not running; starting now at tcp:") + p + exact("\n* daemon started successfully\n"), 0);
    row("adb shell absent", "adb", {"-P", p, "-s", "X", "shell", "getprop", "ro.bootmode"}, "", "", notFound, 1);
    row("adb reboot bootloader absent", "adb", {"-P", p, "-s", "X", "reboot", "bootloader"}, "", "", notFound, 1);
    row("adb get-state absent", "adb", {"-P", p, "-s", "X", "get-state"}, "", "", notFound, 1);
    row("adb battery absent", "adb", {"-P", p, "-s", "X", "shell", "dumpsys", "battery"}, "", "", notFound, 1);
    row("adb reboot dnx absent", "adb", {"-P", p, "-s", "X", "reboot", "dnx"}, "", "", notFound, 1);
    row("adb shell none", "adb", {"-P", p, "shell", "ls"}, "", "", noDevices, 1);
    row("adb reboot none", "adb", {"-P", p, "reboot"}, "", "", noDevices, 1);
    row("adb get-state none", "adb", {"-P", p, "get-state"}, "", "", noDevices, 1);
    row("adb root absent", "adb", {"-P", p, "-s", "X", "root"}, "", "", exact("adb: unable to connect for root: device 'X' not found\n"), 1);
    row("adb wait-for-device", "adb", {"-P", p, "-s", "X", "wait-for-device"}, "", "", "", kBlocks);
    // push and pull print the feature-set error on stdout, not stderr; install prints it on stdout
    // too, puts the not-found text on stderr and exits 255.
    row("adb push absent", "adb", {"-P", p, "-s", "X", "push", "/nonexistent-a", "/data/b"}, "", featureSet, "", 1);
    row("adb pull absent", "adb", {"-P", p, "-s", "X", "pull", "/data/a", "/nonexistent-b"}, "", featureSet, "", 1);
    row("adb install absent", "adb", {"-P", p, "-s", "X", "install", "a.apk"}, "", exact("Performing Push Install\n") + featureSet, notFound, 255);
    row("adb install no apk", "adb", {"-P", p, "-s", "X", "install", "a.txt"}, "", exact("Performing Push Install\n"),
        exact("error: device 'X' not found\nadb: need APK file on command line\n"), 1);
    // The deprecation warning goes to stdout; @FILE.ab expands to the image path plus .ab.
    row("adb backup absent", "adb", {"-P", p, "-s", "X", "backup", "-f", "@FILE.ab", "-all"}, "",
        exact("WARNING: adb backup is deprecated and may be removed in a future release\n"),
        exact("adb: unable to connect for backup: device 'X' not found\n"), 1);
    row("adb restore absent", "adb", {"-P", p, "-s", "X", "restore", "@FILE"}, "",
        exact("WARNING: adb restore is deprecated and may be removed in a future release\n"),
        exact("adb: unable to connect for restore: device 'X' not found\n"), 255);
    row("adb connect refused", "adb", {"-P", p, "connect", "127.0.0.1:5555"}, "",
        exact("failed to connect to '127.0.0.1:5555': Connection refused\n"), "", 0);
    row("adb unknown command", "adb", {"-P", p, "-s", "X", "badcommand"}, "", "", exact("adb: unknown command badcommand\n"), 1);
    // The install path after Installed as varies, so it is matched as any non-blank text.
    row("adb version", "adb", {"version"}, "", exact("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as ") + "/\\S+\n", "", 0);

    // With nothing attached, fastboot devices prints nothing and exits 0.
    row("fastboot devices", "fastboot", {"devices"}, "", "", "", 0);
    row("fastboot devices -l", "fastboot", {"devices", "-l"}, "", "", "", 0);
    // With no matching device, fastboot prints the waiting line on stderr and keeps waiting, so
    // these rows are kBlocks.
    row("fastboot getvar absent", "fastboot", {"-s", "X", "getvar", "product"}, "", "", exact("< waiting for X >\n"), kBlocks);
    row("fastboot battery absent", "fastboot", {"-s", "X", "oem", "get_batt_info"}, "", "", exact("< waiting for X >\n"), kBlocks);
    row("fastboot reboot absent", "fastboot", {"-s", "X", "reboot"}, "", "", exact("< waiting for X >\n"), kBlocks);
    row("fastboot flash absent", "fastboot", {"-s", "X", "flash", "system", "@FILE"}, "", "", exact("< waiting for X >\n"), kBlocks);
    row("fastboot sparse flash absent", "fastboot", {"-s", "X", "-S", "100M", "flash", "system", "@FILE"}, "", "", exact("< waiting for X >\n"), kBlocks);
    row("fastboot getvar any", "fastboot", {"getvar", "product"}, "", "", exact("< waiting for any device >\n"), kBlocks);
    row("fastboot reboot any", "fastboot", {"reboot"}, "", "", exact("< waiting for any device >\n"), kBlocks);
    // getopt names the program as it was started.
    row("fastboot -t", "fastboot", {"-t", "127.0.0.1", "devices"}, "", "", "(?:\\S*/)?" + exact("fastboot: invalid option -- 't'\n"), 1);
    // A TCP selector with nothing listening prints a connect error, then waits like a USB
    // selector.
    row("fastboot tcp nothing listening", "fastboot", {"-s", "tcp:127.0.0.1:5554", "getvar", "product"}, "", "",
        exact("error: Failed to connect to 127.0.0.1:5554\n< waiting for tcp:127.0.0.1:5554 >\n"), kBlocks);
    // Without a port, fastboot tries 5554 and names the selector as given.
    row("fastboot tcp address nothing listening", "fastboot", {"-s", "tcp:127.0.0.1", "getvar", "product"}, "", "",
        exact("error: Failed to connect to 127.0.0.1:5554\n< waiting for tcp:127.0.0.1 >\n"), kBlocks);
    // "devices" ignores -s: USB devices only.
    row("fastboot devices tcp", "fastboot", {"-s", "tcp:127.0.0.1", "devices"}, "", "", "", 0);
    row("fastboot version", "fastboot", {"--version"}, "", exact("fastboot version 29.0.6-debian\nInstalled as ") + "/\\S+\n", "", 0);

    const QString banner = exact(QStringLiteral("Heimdall v1.4.2\n\nCopyright (c) 2010-2017 Benjamin Dobell, Glass Echidna\n"));
    const QString noDownloadDevice = exact(QStringLiteral("ERROR: Failed to detect compatible download-mode device.\n"));
    row("heimdall detect", "heimdall", {"detect"}, "", "", noDownloadDevice, 1);
    // (?:.*\n){8} skips eight lines after the banner without checking their text.
    row("heimdall flash absent", "heimdall", {"flash", "--SYSTEM", "@FILE"}, "",
        banner + "(?:.*\n){8}" + exact("\nInitialising connection...\nDetecting device...\n"), noDownloadDevice, 1);
    row("heimdall missing file", "heimdall", {"flash", "--KERNEL", "/missing"}, "", "", exact("ERROR: Failed to open file \"/missing\"\n"), 1);
    // heimdall does not take -s here, so it prints its usage on stdout and exits 0; only the first
    // and last lines are fixed.
    row("heimdall selector", "heimdall", {"-s", "ABC", "flash", "--KERNEL", "@FILE"}, "",
        exact("Usage: heimdall <action> <action arguments>\n") + "(?:.*\n)+" + exact("Description: Displays the version number of this binary.\n"), "", 0);
    row("heimdall version", "heimdall", {"version"}, "", exact("v1.4.2\n"), "", 0);
    const QString bannerToDetect = banner + "(?:.*\n){8}" + exact("\nInitialising connection...\nDetecting device...\n");
    row("heimdall print-pit absent", "heimdall", {"print-pit"}, "", bannerToDetect, noDownloadDevice, 1);
    row("heimdall close-pc-screen absent", "heimdall", {"close-pc-screen"}, "", bannerToDetect, noDownloadDevice, 1);
    row("heimdall download-pit absent", "heimdall", {"download-pit", "--output", "@FILE.pit"}, "", bannerToDetect, noDownloadDevice, 1);
    // A missing required option prints the action's help on stdout and exits 0.
    row("heimdall download-pit without output", "heimdall", {"download-pit"}, "",
        exact("Output file was not specified.\n\nAction: download-pit\n") + "(?:.*\n){7}", "", 0);
    row("heimdall print-pit missing file", "heimdall", {"print-pit", "--file", "/missing.pit"}, "", "",
        exact("ERROR: Failed to open file \"/missing.pit\"\n"), 1);
    row("heimdall unknown argument", "heimdall", {"close-pc-screen", "--bogus"}, "",
        exact("Unknown argument: --bogus\n\nAction: close-pc-screen\n") + "(?:.*\n){6}", "", 0);
    // --stdout-errors copies the ERROR line to stdout.
    row("heimdall detect stdout errors", "heimdall", {"detect", "--stdout-errors"}, "", noDownloadDevice, noDownloadDevice, 1);

    // Linux answers on every loopback address (time values vary).
    const QString reply = QStringLiteral("64 bytes from 127\\.0\\.0\\.5: icmp_seq=%1 ttl=64 time=\\d+(?:\\.\\d+)? ms\n");
    // -n skips name lookups and -W 1 bounds each wait; round-trip times vary, so only the shape of
    // their numbers is matched.
    row("ping loopback", "ping", {"-n", "-c", "2", "-W", "1", "--", "127.0.0.5"}, "",
        exact("PING 127.0.0.5 (127.0.0.5) 56(84) bytes of data.\n") + reply.arg(1) + reply.arg(2)
            + exact("\n--- 127.0.0.5 ping statistics ---\n2 packets transmitted, 2 received, 0% packet loss, time ")
            + "\\d+ms\nrtt min/avg/max/mdev = \\d+\\.\\d{3}/\\d+\\.\\d{3}/\\d+\\.\\d{3}/\\d+\\.\\d{3} ms\n",
        "", 0);

    // With a device (devsim only).
    const QString t = QStringLiteral("\\[ *\\d+\\.\\d{3}s\\]");
    const QString total = QStringLiteral("Finished\\. Total time: \\d+\\.\\d{3}s\n");
    row("adb devices phone", "adb", {"-P", p, "devices"}, "phone", exact("List of devices attached\nRHB7N18\tdevice\n\n"), "", 0);
    // An unset property prints an empty line.
    row("adb getprop unset", "adb", {"-P", p, "-s", "RHB7N18", "shell", "getprop", "sys.unset"}, "phone", "\n", "", 0);
    row("adb reboot bootloader", "adb", {"-P", p, "-s", "RHB7N18", "reboot", "bootloader"}, "phone", "", "", 0);
    // 300000 bytes is the Runner image; the rate and the time vary.
    row("adb push", "adb", {"-P", p, "-s", "RHB7N18", "push", "@FILE", "/data/x"}, "phone",
        "@FILE" + exact(": 1 file pushed, 0 skipped. ") + "\\d+\\.\\d MB/s \\(300000 bytes in \\d+\\.\\d{3}s\\)\n", "", 0);
    row("adb root already root", "adb", {"-P", p, "-s", "RHB7N18", "root"}, "phone", exact("adbd is already running as root\n"), "", 0);
    row("fastboot devices pos", "fastboot", {"devices"}, "pos", exact("POS1\tfastboot\n"), "", 0);
    row("fastboot getvar product", "fastboot", {"-s", "POS1", "getvar", "product"}, "pos", "", exact("product: simboard\n") + total, 0);
    row("fastboot getvar unknown", "fastboot", {"-s", "POS1", "getvar", "nope"}, "pos", "",
        exact(QStringLiteral("getvar:nope").leftJustified(51) + "FAILED (remote: 'Unknown variable')\n") + total, 0);
    // 292 KB is the 300000-byte image in 1024-byte units, rounded down.
    row("fastboot flash", "fastboot", {"-s", "POS1", "flash", "system", "@FILE"}, "pos", "",
        exact(QStringLiteral("Sending 'system' (292 KB)").leftJustified(51) + "OKAY ") + t + "\n"
            + exact(QStringLiteral("Writing 'system'").leftJustified(51) + "OKAY ") + t + "\n" + total, 0);
    // oem output starts with 51 blanks where a label would stand.
    row("fastboot battery", "fastboot", {"-s", "POS1", "oem", "get_batt_info"}, "pos", "",
        exact(QString(51, QLatin1Char(' ')) + "(bootloader) battery level: 77\nOKAY ") + t + "\n" + total, 0);
    row("fastboot oem unknown", "fastboot", {"-s", "POS1", "oem", "unknown"}, "pos", "",
        exact(QString(51, QLatin1Char(' ')) + "FAILED (remote: 'unknown oem command')\nfastboot: error: Command failed\n"), 1);
    // dnx is rejected as a reboot target with a usage error and exit 1.
    row("fastboot reboot dnx", "fastboot", {"-s", "POS1", "reboot", "dnx"}, "pos", "", exact("fastboot: usage: unknown reboot target dnx\n"), 1);
    // Listing ignores -s, so the USB pos still appears with a TCP selector.
    row("fastboot devices tcp pos", "fastboot", {"-s", "tcp:127.0.0.5", "devices"}, "pos", exact("POS1\tfastboot\n"), "", 0);
    // A network phone in fastboot mode (the real client's answer was taken
    // from a loopback fastboot-over-TCP peer).
    row("fastboot getvar network", "fastboot", {"-s", "tcp:127.0.0.5", "getvar", "product"}, "network pos", "",
        exact("product: simboard\n") + total, 0);
    // A device reachable only over the network never shows in fastboot devices, with or without
    // -s.
    row("fastboot devices network", "fastboot", {"devices"}, "network pos", "", "", 0);
    row("fastboot devices tcp network", "fastboot", {"-s", "tcp:127.0.0.5", "devices"}, "network pos", "", "", 0);
    row("fastboot reboot", "fastboot", {"-s", "POS1", "reboot"}, "pos", "",
        exact(QStringLiteral("Rebooting").leftJustified(51) + "OKAY ") + t + "\n" + total, 0);
    row("fastboot reboot bootloader", "fastboot", {"-s", "POS1", "reboot", "bootloader"}, "pos", "",
        exact(QStringLiteral("Rebooting into bootloader").leftJustified(51) + "OKAY ") + t + "\n" + total, 0);
    // Android 7 and later: the shell's errors on stderr, adb ends with the command's code.
    row("adb shell rm missing", "adb", {"-P", p, "-s", "RHB7N18", "shell", "rm", "/data/x"}, "phone", "",
        exact("rm: /data/x: No such file or directory\n"), 1);
    row("adb shell missing command", "adb", {"-P", p, "-s", "RHB7N18", "shell", "nosuchcmd", "-x"}, "phone", "",
        exact("/system/bin/sh: nosuchcmd: inaccessible or not found\n"), 127);
    row("adb shell cat missing", "adb", {"-P", p, "-s", "RHB7N18", "shell", "cat", "/data/x"}, "phone", "",
        exact("cat: /data/x: No such file or directory\n"), 1);
    // Before Android 7: everything on stdout, adb ends with 0.
    row("adb shell rm missing, old phone", "adb", {"-P", p, "-s", "RHB7N18", "shell", "rm", "/data/x"}, "old phone",
        exact("rm failed for /data/x, No such file or directory\n"), "", 0);
    row("adb shell missing command, old phone", "adb", {"-P", p, "-s", "RHB7N18", "shell", "nosuchcmd"}, "old phone",
        exact("/system/bin/sh: nosuchcmd: not found\n"), "", 0);
    // A phone set up to root restarts adbd, while the plain phone answers that it is already root.
    row("adb root restarts adbd", "adb", {"-P", p, "-s", "RHB7N18", "root"}, "rooting phone", exact("restarting adbd as root\n"), "", 0);
    row("adb unroot", "adb", {"-P", p, "-s", "RHB7N18", "unroot"}, "phone", exact("restarting adbd as non root\n"), "", 0);
}
}
