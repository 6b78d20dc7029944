// Tool paths and the Ethernet probe range.

#include "Utils.h"

#include "Constants.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <optional>

namespace {

// A path that worker threads read while the main thread may replace it.
class ToolPath
{
public:
    explicit ToolPath(const QString& initial) : m_value(initial) {}
    QString get() const
    {
        QMutexLocker locker(&m_lock);
        return m_value;
    }
    // Stores the value; returns whether it differs from the previous one.
    bool set(const QString& value)
    {
        QMutexLocker locker(&m_lock);
        const bool changed = m_value != value;
        m_value = value;
        return changed;
    }
    // Remembers a refused path; returns whether it was the last one refused
    // too (and nothing was taken since).
    bool refuseAgain(const QString& path)
    {
        QMutexLocker locker(&m_lock);
        const bool again = m_refused == path;
        m_refused = path;
        return again;
    }
    void clearRefusal()
    {
        QMutexLocker locker(&m_lock);
        m_refused.reset();
    }

private:
    mutable QMutex m_lock;
    QString m_value;
    std::optional<QString> m_refused;
};

ToolPath& adbPath()
{
    static ToolPath path(ADB_TOOL_NAME);
    return path;
}

ToolPath& fastbootPath()
{
    static ToolPath path(FASTBOOT_TOOL_NAME);
    return path;
}

ToolPath& defaultAdbPath()
{
    static ToolPath path(ADB_TOOL_NAME);
    return path;
}

ToolPath& defaultFastbootPath()
{
    static ToolPath path(FASTBOOT_TOOL_NAME);
    return path;
}

// Empty while no path is set: the default is looked for at each use.
ToolPath& flashToolPath()
{
    static ToolPath path{QString()};
    return path;
}

ToolPath& defaultFlashToolPath()
{
    static ToolPath path(FLASH_TOOL_NAME);
    return path;
}


bool isExecutableFile(const QFileInfo& info)
{
    return info.exists() && info.isFile() && info.isExecutable();
}

// The tool in the program's folder when usable there, else on PATH, else the
// program's folder all the same.
QString findDefaultTool(const QString& name)
{
    const QString inAppDir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    if (isExecutableFile(QFileInfo(inAppDir)))
        return inAppDir;
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return QFileInfo(onPath).absoluteFilePath();
    return inAppDir;
}

QString computeDefault(ToolPath& store, const QString& name)
{
    const QString path = findDefaultTool(name);
    if (store.set(path))
        logLine(INFO, QStringLiteral("Default %1 path: %2").arg(name, path));
    return path;
}

// ---- Ethernet range: five bytes packed into one atomic word ----------------

quint64 packRange(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    return quint64(a) << 32 | quint64(b) << 24 | quint64(c) << 16 | quint64(d) << 8 | quint64(e);
}

std::atomic<quint64> ethernetRange{packRange(192, 168, 42, 1, 2)};

QString rangeText(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    return QStringLiteral("%1.%2.%3.%4-%5").arg(a).arg(b).arg(c).arg(d).arg(e);
}

bool isHostByte(quint8 value)
{
    return value != 0 && value != 255;
}

// Reason for refusing the range, or a null string when it is usable.
QString rangeFault(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    if (a == 0 || a > 223)
        return QStringLiteral(" (invalid A, B or C Class address)");
    const bool hostPart = isHostByte(d) && isHostByte(e);
    if (a <= 127 && (isHostByte(b) || isHostByte(c) || hostPart))
        return QString();
    if (a >= 128 && a <= 191 && (isHostByte(c) || hostPart))
        return QString();
    if (a >= 192 && hostPart)
        return QString();
    return QStringLiteral(" (broadcast or network IP detected)");
}

// Takes path as the tool when it names an executable file. Otherwise logs
// the refusal, falls back to the default and says so ("<name> is set to
// default <path>").
bool setTool(ToolPath& tool, const QString& path, const QString& refusal, const QString& name,
             QString (*defaultPath)())
{
    const QFileInfo info(path);
    if (!path.isEmpty() && isExecutableFile(info)) {
        tool.set(info.absoluteFilePath());
        tool.clearRefusal();
        return true;
    }
    const QString fallback = defaultPath();
    // The options are read twice at start, and the fallback is written back
    // to them: the same refusal is said once.
    const bool said = tool.refuseAgain(path) && tool.get() == fallback;
    tool.set(fallback);
    if (!said) {
        logLine(WARNING, refusal);
        logLine(WARNING, QStringLiteral("%1 is set to default %2").arg(name, fallback));
    }
    return false;
}

} // namespace

namespace Utils {

QString getAdbPath()
{
    return adbPath().get();
}

QString getFastbootPath()
{
    return fastbootPath().get();
}

QString getHeimdallPath()
{
    static const QString path = [] {
        const QString found = QStandardPaths::findExecutable(HEIMDALL_TOOL_NAME);
        if (found.isEmpty())
            return HEIMDALL_TOOL_NAME;
        logLine(INFO, QStringLiteral("Default heimdall path: %1").arg(found));
        return found;
    }();
    return path;
}

QString getDefaultAdbPath()
{
    return computeDefault(defaultAdbPath(), ADB_TOOL_NAME);
}

QString getDefaultFastbootPath()
{
    return computeDefault(defaultFastbootPath(), FASTBOOT_TOOL_NAME);
}

bool setAdbPath(const QString& path)
{
    const QString refusal = QStringLiteral("Can't set adb ")
        + QStringLiteral("please check whether %1 exists, has executable permission or the path is valid").arg(path);
    return setTool(adbPath(), path, refusal, QStringLiteral("adb"), getDefaultAdbPath);
}

QString getFlashToolPath()
{
    const QString set = flashToolPath().get();
    return set.isEmpty() ? getDefaultFlashToolPath() : set;
}

QString getDefaultFlashToolPath()
{
    return computeDefault(defaultFlashToolPath(), FLASH_TOOL_NAME);
}

bool setFlashToolPath(const QString& path)
{
    const QString refusal = QStringLiteral("Can't set the flash tool: %1 does not exist or is not an executable").arg(path);
    return setTool(flashToolPath(), path, refusal, QStringLiteral("The flash tool"), getDefaultFlashToolPath);
}

bool setFastbootPath(const QString& path)
{
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    const QString refusal = QStringLiteral("Can't set fastboot ")
        + (exists ? QStringLiteral("%1 is not an executable") : QStringLiteral(" %1 does not exists")).arg(path);
    return setTool(fastbootPath(), path, refusal, QStringLiteral("fastboot"), getDefaultFastbootPath);
}

void getEthernetIpRange(quint8& a, quint8& b, quint8& c, quint8& d, quint8& e)
{
    const quint64 packed = ethernetRange.load();
    a = quint8(packed >> 32);
    b = quint8(packed >> 24);
    c = quint8(packed >> 16);
    d = quint8(packed >> 8);
    e = quint8(packed);
}

QString ethernetIpRangeToString()
{
    quint8 a, b, c, d, e;
    getEthernetIpRange(a, b, c, d, e);
    return rangeText(a, b, c, d, e);
}

bool checkIpRange(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    const QString fault = rangeFault(a, b, c, d, e);
    if (!fault.isNull()) {
        logLine(DEBUG, QStringLiteral("Invalid IP range ") + rangeText(a, b, c, d, e) + fault);
        return false;
    }
    ethernetRange.store(packRange(a, b, c, d, e));
    return true;
}

bool parseIpRange(const QString& text)
{
    // The whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})(?:-([0-9]{1,3}))?")));
    const QRegularExpressionMatch match = pattern.match(text);
    quint8 bytes[5] = {};
    bool wellFormed = match.hasMatch();
    for (int group = 1; wellFormed && group <= 5; ++group) {
        // A missing end means a single address: e is d.
        const QString digits = match.captured(group).isEmpty() ? match.captured(4) : match.captured(group);
        const int value = digits.toInt();
        wellFormed = value <= 255;
        bytes[group - 1] = quint8(value);
    }
    if (!wellFormed) {
        logLine(DEBUG, QStringLiteral("Invalid IP range ") + text + QStringLiteral(" (bad format)"));
        return false;
    }
    return checkIpRange(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
}

} // namespace Utils
