#ifndef UTILS_H
#define UTILS_H

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <climits>
#include <functional>

// Helpers shared by every layer: where the Android tools live and how they
// are run, the Ethernet probe range, pings, host and OS facts, dates and
// short copies of long image paths.
namespace Utils {

// ---- Tool paths ------------------------------------------------------------

// Executable paths used by every adb, fastboot and heimdall run. Safe to read
// from any thread; a new path is seen by the next run.
QString getAdbPath();
QString getFastbootPath();
QString getHeimdallPath();

// The tool in the program's folder when it is executable there, else the
// tool found on PATH, else the program's folder all the same. Recomputed and
// stored at each call; needs the application object.
QString getDefaultAdbPath();
QString getDefaultFastbootPath();

// Takes the path when it names an existing executable file (stored as an
// absolute path); otherwise logs warnings, falls back to the default path and
// returns false.
bool setAdbPath(const QString& path);
bool setFastbootPath(const QString& path);

// The firmware flash tool (vantixFlashTool) the same way: the path set, or
// while none is set the default, looked for again at each call.
QString getFlashToolPath();
QString getDefaultFlashToolPath();
bool setFlashToolPath(const QString& path);

// ---- Ethernet probe range: a.b.c.d to a.b.c.e ---------------------------------

void getEthernetIpRange(quint8& a, quint8& b, quint8& c, quint8& d, quint8& e);
QString ethernetIpRangeToString();
// Stores the range when it is a usable host range of a class A, B or C net.
bool checkIpRange(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e);
// Parses "a.b.c.d" or "a.b.c.d-e" and stores it when checkIpRange accepts it.
bool parseIpRange(const QString& text);

// ---- Tool runners ------------------------------------------------------------

// Time a tool gets to start before the run is given up.
constexpr int TOOL_START_TIMEOUT_MS = 5000;
// Finish limit of runFastboot.
constexpr int FASTBOOT_FINISH_TIMEOUT_MS = 10000;

// Runs adb [-s serial] arguments... and returns what it printed (standard
// output, or both channels when mergeChannels). The serial is always one
// argument; the argument text is split like a command line (quotes kept
// together). Returns an empty (not null) string when the tool printed
// nothing, and a null string with *ok false when it did not start or did not
// finish within finishMs (the child is then killed). The exit code is not
// examined. *ok (optional) is true only when the tool finished in time.
//
// All the runners below end at once, with a null result, when the stop of
// the calling thread comes (ProcessWait::StopScope): a running child is
// killed, and none is started once the stop is there.
QString runAdb(const QString& serial, const QString& arguments, int finishMs,
               bool mergeChannels, bool logIt, bool* ok = nullptr);

// The same for fastboot, with a finish limit of FASTBOOT_FINISH_TIMEOUT_MS
// and no logging of the command.
QString runFastboot(const QString& serial, const QString& arguments, bool mergeChannels);

// Judges the output a tool printed so far.
using OutputTest = std::function<bool(const QString& output)>;

// fastboot with both channels merged and a finish limit of its own. `enough`
// sees the output each time more of it arrives; when it says so the run ends
// at once (the child is killed) and gives the output so far. A missed limit
// gives a null result, as for runAdb. For a device that may be absent, which
// fastboot waits for without end.
QString runFastbootUntil(const QString& serial, const QString& arguments, int finishMs,
                         const OutputTest& enough);

// What a tool printed: the bytes up to the first NUL, as local 8-bit text
// (empty, never null, when there are none).
QString outputText(QByteArray bytes);

// ---- Network -------------------------------------------------------------------

// Most pings that run at the same time in pingHosts.
constexpr int PING_MAX_PARALLEL = 21;

// Pings every host (count echoes, timeoutMs for each answer) and returns the
// hosts that answered, in the order their pings ended. Blocks the calling
// thread while running a local event loop. The thread's stop
// (ProcessWait::StopScope) kills the pings still running and gives the
// hosts that answered before it.
QStringList pingHosts(const QStringList& hosts, int count, quint64 timeoutMs);

// Pings the host part of every URL and returns the first URL whose ping
// succeeded; when none succeeds, the URL whose ping ended first. Null for an
// empty list.
QString getFastestHost(const QStringList& urls, int count);

QList<QHostAddress> resolveHost(const QString& name);
QStringList getLocalAddresses();
QStringList getLocalTenNetAddresses();

// ---- System ---------------------------------------------------------------------

// The OS name of libUSBBnx's version probe (getWinVersion), asked once
// and kept: "Linux 6.1.0 (x64)".
QString getOsName();
// The name of a probe's version code: "Linux major.minor.patch" and the
// architecture's suffix (" (x64)" 64-bit, " (x86)" 32-bit, " (unknown)");
// "Unknown Linux" without a suffix when the kernel version is unknown.
QString formatOsName(quint64 versionCode);

// The Vantix download library's version text; "unknown" when it makes no
// downloader object.
QString getDownloaderVersion();

// Prompts "Password: " on standard output and reads one line from standard
// input, with echo off while standard input is a terminal.
QString readPassword();

// ---- Dates and versions ---------------------------------------------------------

// Result of parseIsoDateTime for a text that is no date (or one outside the
// 32-bit range of seconds since 1970).
constexpr uint INVALID_TIME = 4294967295u;

qint64 msecsTo(const QDateTime& from, const QDateTime& to);
uint parseIsoDateTime(const QString& text);
bool isQtVersionAtLeast(int major, int minor, int patch);
// The same test against a given version text such as "6.4.2".
bool isVersionAtLeast(const QString& version, int major, int minor, int patch);

// Flash-file id written for a flash type (FlashFileType); null for any
// value outside 0..5.
QString flashTypeToXmlId(int flashType);

// ---- Short copies of long paths -----------------------------------------------

// Image paths longer than this are copied to a short path before a tool gets
// them. The platform's own path limit (PATH_MAX counts the final NUL).
constexpr int LONG_PATH_LIMIT = PATH_MAX - 1;

// Copies the file into a private per-user folder and returns the copy's
// path; returns the path itself when no copy could be made.
QString copyToShortPath(const QString& path);
// The folder copyToShortPath copies into (ending with "/").
QString shortPathFolder();

// ---- Files -----------------------------------------------------------------------

// Moves `from` to `to` in one step (rename(2)): whatever was at `to` is
// replaced, and stays as it was when the move fails. False with the system's
// reason in *error (when given).
bool renameInPlace(const QString& from, const QString& to, QString* error = nullptr);

// Makes the folder and the folders missing above it, as QDir::mkpath does;
// false with the system's reason in *error (when given): "Permission
// denied", "Read-only file system", "Not a directory" ...
bool makeFolder(const QString& folder, QString* error = nullptr);

} // namespace Utils

#endif // UTILS_H
