// OS facts, the password prompt, dates and versions, flash-type ids.

#include "Utils.h"

#include "Constants.h"
#include "USBBnx.h"
#include "vantixdldrapi.h"

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace {

// Terminal settings to put back if a signal ends the program mid-prompt.
struct termios savedTerminal;
// Set only after the terminal settings were saved, and reset when they are put back; the handler
// restores the terminal only while it is set.
volatile sig_atomic_t terminalSaved = 0;
const int PROMPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Index-aligned with PROMPT_SIGNALS, so entry i holds the action that was in place for signal i.
struct sigaction previousActions[std::size(PROMPT_SIGNALS)];

void restoreTerminalAndReraise(int signal)
{
    if (terminalSaved)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (size_t i = 0; i < std::size(PROMPT_SIGNALS); ++i) {
        if (PROMPT_SIGNALS[i] == signal)
            sigaction(signal, &previousActions[i], nullptr);
    }
    // The signal is blocked while its handler runs, so it stays pending until the handler returns
    // and is then handled by the action just put back.
    raise(signal);
}

// Switches echo off on a terminal for its lifetime and puts the saved
// settings back, also when a signal ends the program meanwhile.
class EchoOff
{
public:
    EchoOff()
    {
        // Without a terminal, or when its settings can't be read, nothing changes and the
        // destructor does nothing.
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(PROMPT_SIGNALS); ++i) {
            // Each previous action is saved before the handler is installed, so the destructor and
            // the handler can put it back.
            sigaction(PROMPT_SIGNALS[i], nullptr, &previousActions[i]);
            if (previousActions[i].sa_handler != SIG_IGN) // an ignored signal stays ignored
                sigaction(PROMPT_SIGNALS[i], &action, nullptr);
        }
        // Set before echo goes off, so a signal arriving from this point on finds settings to
        // restore.
        terminalSaved = 1;
        struct termios silent = savedTerminal;
        // Only ECHO is cleared, so line editing and the terminal's line handling stay as they
        // were.
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }

    ~EchoOff()
    {
        if (!terminalSaved)
            return;
        // The terminal is restored before the handlers, so a signal arriving between the two steps
        // finds it already restored.
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalSaved = 0;
        for (size_t i = 0; i < std::size(PROMPT_SIGNALS); ++i)
            sigaction(PROMPT_SIGNALS[i], &previousActions[i], nullptr);
    }

    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// One line from standard input without its line end; unbuffered, so nothing
// after the line is taken from the input.
QByteArray readInputLine()
{
    QByteArray line;
    char c = 0;
    for (;;) {
        // Reads one byte at a time so no byte past the line end is consumed.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error also ends the line, leaving whatever was read so far.
        if (n <= 0 || c == '\n')
            break;
        line.append(c);
    }
    // A carriage return before the line feed is dropped, so "abc\r\n" gives "abc".
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

void writeOut(const char* text)
{
    std::fputs(text, stdout);
    // Flushed so the prompt appears before the raw read below, which bypasses stdio.
    std::fflush(stdout);
}

bool numberAtLeast(const QString& part, int wanted, bool* decided)
{
    bool isNumber = false;
    const int value = part.toInt(&isNumber);
    *decided = !isNumber || value != wanted;
    return isNumber && value >= wanted;
}

} // namespace

namespace Utils {

QString formatOsName(quint64 versionCode)
{
    const quint32 kernel = BNXUSB_VERSION_RELEASE(versionCode);
    // A zero kernel value gives the plain fallback name.
    if (kernel == 0)
        return QStringLiteral("Unknown Linux");
    QString name = QStringLiteral("Linux %1.%2.%3")
                       .arg(BNXUSB_KERNEL_MAJOR(kernel))
                       .arg(BNXUSB_KERNEL_MINOR(kernel))
                       .arg(BNXUSB_KERNEL_PATCH(kernel));
    switch (BNXUSB_VERSION_ARCH(versionCode)) {
    case 0:
        return name + QStringLiteral(" (x64)");
    case 1:
        return name + QStringLiteral(" (x86)");
    case 2:
        return name + QStringLiteral(" (unknown)");
    // Any other architecture code leaves the name without a suffix.
    default:
        return name;
    }
}

QString getOsName()
{
    // The port library's probe, as every program that links it reports it.
    static const QString name = formatOsName(getWinVersion());
    // Probed on the first call only; later calls return the stored text.
    return name;
}

QString getDownloaderVersion()
{
    QString version = QStringLiteral("unknown");
    if (VantixDownloader* downloader = vantixdldrapi_alloc()) {
        // The version text is copied into the QString before the downloader is freed; a failed
        // allocation leaves "unknown".
        version = QString::fromUtf8(downloader->getVersion());
        vantixdldrapi_dealloc(downloader);
    }
    return version;
}

QString readPassword()
{
    writeOut("Password: ");
    QByteArray line;
    {
        // The block ends the guard, so echo is back on before the newline is written. The newline
        // stands in for the user's Enter, which was not echoed.
        EchoOff echoOff;
        line = readInputLine();
    }
    writeOut("\n");
    return QString::fromUtf8(line);
}

qint64 msecsTo(const QDateTime& from, const QDateTime& to)
{
    return from.msecsTo(to);
}

uint parseIsoDateTime(const QString& text)
{
    const QDateTime dateTime = QDateTime::fromString(text, Qt::ISODate);
    if (!dateTime.isValid())
        return INVALID_TIME;
    const qint64 seconds = dateTime.toSecsSinceEpoch();
    // Times before the epoch, and times at or past INVALID_TIME, give INVALID_TIME, so any other
    // result fits a uint and differs from the marker.
    if (seconds < 0 || seconds >= qint64(INVALID_TIME))
        return INVALID_TIME;
    return uint(seconds);
}

bool isVersionAtLeast(const QString& version, int major, int minor, int patch)
{
    // Empty parts are kept, so "1..3" has an empty middle part that is not a number and decides
    // false.
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Parts after the third are ignored. For example, "6.5.2" against 6.4.0 ties on 6, then 5 > 4
    // decides true.
    if (parts.size() < 3)
        return false;
    bool decided = false;
    bool atLeast = numberAtLeast(parts[0], major, &decided);
    if (decided)
        return atLeast;
    atLeast = numberAtLeast(parts[1], minor, &decided);
    if (decided)
        return atLeast;
    // Equal on all three parts still counts as at least.
    return numberAtLeast(parts[2], patch, &decided);
}

bool isQtVersionAtLeast(int major, int minor, int patch)
{
    // This compares the Qt version loaded at run time.
    return isVersionAtLeast(QString::fromLatin1(qVersion()), major, minor, patch);
}

QString flashTypeToXmlId(int flashType)
{
    switch (flashType) {
    case 0: return FLASH_TYPE_SYSTEM;
    case 1: return FLASH_TYPE_OTA;
    case 2: return FLASH_TYPE_FASTBOOT;
    case 3: return FLASH_TYPE_SYSTEM; // a blank-phone file is written as a system file
    case 4: return FLASH_TYPE_FASTBOOT_DNX;
    case 5: return FLASH_TYPE_ADB;
    // An unknown flash type gives a null string.
    default: return QString();
    }
}

} // namespace Utils
