/*
 * Tallies the outcome of each finished flash and, while a statistics file is open, appends a line
 * for it. handleResult is the entry point: classify turns the tool message and result code into a
 * Kind, count raises the matching counters and emits their new totals, and writeLine appends the
 * formatted line. The counters and the open file are state shared by those slots. Counting goes on
 * while no file is open; only the file line is dropped. setSaveStatsFile and the destructor are
 * what open and close the file.
 */
#include "FlashStats.h"

#include "Constants.h"
#include "FlashDevice.h"
#include "MessageHandler.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

// A plain, case-sensitive substring test; only the "stopped" check in classify ignores case.
bool contains(const QString& message, const char* word)
{
    return message.contains(QLatin1String(word));
}

} // namespace

FlashStats::Kind FlashStats::classify(const QString& message, int result)
{
    // For result 0 the words decide only between a stop and a success: "Flash STOPPED by user"
    // becomes Interrupted after lower-casing, and any other message becomes Success.
    if (result == 0)
        return message.toLower().contains(QLatin1String("stopped")) ? Interrupted : Success;
    // The order of the tests matters. A message that names both "flash radio" and "fastboot"
    // counts as a modem failure, because the modem words are tested first.
    if (contains(message, "loadfw_modem.sh") || contains(message, "flash radio"))
        return ModemFailure;
    if (contains(message, "fastboot"))
        return OsFailure;
    if (contains(message, "IFWI"))
        return IfwiFailure;
    if (contains(message, "ADB ENUM"))
        return AdbEnumFailure;
    // A nonzero result matching none of the words still counts as a failure, but it has no failure
    // kind of its own.
    return OtherFailure;
}

QString FlashStats::statusText(Kind kind)
{
    // Every failure kind maps to "FAIL". The kind only shows in the detail field.
    switch (kind) {
    case Success:
        return QStringLiteral("SUCCESS");
    case Interrupted:
        return QStringLiteral("INTERRUPTED");
    default:
        return QStringLiteral("FAIL");
    }
}

QString FlashStats::detailText(Kind kind)
{
    switch (kind) {
    case Success:
        return QStringLiteral("SUCCESS");
    case Interrupted:
        return QStringLiteral("INTERRUPTED");
    case ModemFailure:
        return QStringLiteral("FAIL_MODEM");
    case OsFailure:
        return QStringLiteral("FAIL_OS");
    case IfwiFailure:
        return QStringLiteral("FAIL_IFWI");
    case AdbEnumFailure:
        return QStringLiteral("FAIL_ADB_ENUM");
    default:
        // OtherFailure gets an empty detail, so its line ends with a bare ";".
        return QStringLiteral("");
    }
}

QString FlashStats::cleanField(QString field)
{
    // Only the device field needs cleaning; the date, time and the two kind texts are fixed
    // formats without separators. Example: "A;B\nC" becomes "A,B C".
    field.replace(QLatin1Char(';'), QLatin1Char(','));
    field.replace(QLatin1Char('\r'), QLatin1Char(' '));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return field;
}

QString FlashStats::statsLine(const QDate& date, const QTime& time, const QString& device, Kind kind)
{
    const QStringList fields{date.toString(QStringLiteral("yyyy.MM.dd")), time.toString(QStringLiteral("hh:mm:ss")),
                             cleanField(device), statusText(kind), detailText(kind)};
    return fields.join(QLatin1Char(';'));
}

FlashStats::FlashStats()
    : statsFilePath(QDir::homePath() + QLatin1Char('/') + STATS_FILE_NAME)
{
}

FlashStats::~FlashStats()
{
    qDebug() << "destructor FileStat";
    closeStatsFile();
    qDebug() << "destructor FileStat OK";
}

void FlashStats::do_reset()
{
    // Zeroes the counters and emits each zero so that displays show the reset. Any open statistics
    // file keeps its earlier lines.
    flashedCount = successCount = interruptedCount = failureCount = 0;
    ifwiFailureCount = adbEnumFailureCount = modemFailureCount = osFailureCount = 0;
    emit phoneFlashed(0);
    emit phoneFlashedSuccessfully(0);
    emit phoneFlashInterrupted(0);
    emit phoneFlashFailure(0);
    emit phoneFlashIFWIFailure(0);
    emit phoneFlashAdbEnumFailure(0);
    emit phoneFlashModemFailure(0);
    emit phoneFlashOsFailure(0);
}

void FlashStats::handleResult(QSharedPointer<FlashDevice> device, QString message, int result)
{
    // With no device the line records "?" in place of the SoC serial.
    const QString deviceText = device ? device->getSocSerial() : QStringLiteral("?");
    const Kind kind = classify(message, result);
    count(kind);
    writeLine(deviceText, kind);
}

void FlashStats::count(Kind kind)
{
    if (kind == Success) {
        emit phoneFlashedSuccessfully(++successCount);
    } else if (kind == Interrupted) {
        emit phoneFlashInterrupted(++interruptedCount);
    } else {
        // The specific failure signal fires before the total failure signal, and phoneFlashed
        // always fires last with the overall total.
        countFailureKind(kind);
        emit phoneFlashFailure(++failureCount);
    }
    emit phoneFlashed(++flashedCount);
}

void FlashStats::countFailureKind(Kind kind)
{
    switch (kind) {
    case ModemFailure:
        emit phoneFlashModemFailure(++modemFailureCount);
        break;
    case OsFailure:
        emit phoneFlashOsFailure(++osFailureCount);
        break;
    case IfwiFailure:
        emit phoneFlashIFWIFailure(++ifwiFailureCount);
        break;
    case AdbEnumFailure:
        emit phoneFlashAdbEnumFailure(++adbEnumFailureCount);
        break;
    default:
        break;
    }
}

void FlashStats::writeLine(const QString& device, Kind kind)
{
    // Returns without a line when no file is open, but the result was already counted by the
    // caller.
    if (!statsFile || !statsFile->isOpen() || !statsFile->isWritable())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = statsLine(now.date(), now.time(), device, kind);
    logLine(INFO, QStringLiteral("Writing flash result to the statistic file ..."));
    statsStream << line << "\n";
    // Flushes after every line so the file holds each result as soon as it is written.
    statsStream.flush();
    logLine(INFO, QStringLiteral("Result ") + line.trimmed() + QStringLiteral(" added to the statistic file"));
}

void FlashStats::setSaveStatsFile(bool state, QString filename)
{
    if (state) {
        openStatsFile(filename);
        return;
    }
    closeStatsFile();
    logLine(INFO, QStringLiteral("FlashStats saving the logs disabled"));
}

bool FlashStats::openStatsFile(const QString& filename)
{
    // Asking again for the file that is already open keeps it as is; nothing is reopened.
    if (filename == statsFilePath && statsFile && statsFile->isOpen()) {
        logLine(INFO, QStringLiteral("FlashStats already saves the logs into %1").arg(statsFilePath));
        return true;
    }
    auto* file = new QFile(filename);
    // The new file is opened before the old one is closed, so a failed open leaves the previous
    // file still receiving lines. Append mode keeps the lines of earlier runs.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete file;
        logLine(ERROR, QStringLiteral("FlashStats cannot open %1 file").arg(filename));
        return false;
    }
    closeStatsFile();
    statsFile = file;
    statsStream.setDevice(statsFile);
    // Reopening the same path, for example after saving was turned off and on again, logs only at
    // debug level.
    logLine(filename != statsFilePath ? INFO : DEBUG, QStringLiteral("FlashStats saves the logs into %1").arg(filename));
    statsFilePath = filename;
    return true;
}

void FlashStats::closeStatsFile()
{
    // A no-op when nothing is open, so the destructor and repeated disable calls can both call it.
    if (!statsFile)
        return;
    statsStream.flush();
    // The stream is detached before the file is deleted, so it never holds a pointer to a freed
    // device.
    statsStream.setDevice(nullptr);
    statsFile->close();
    delete statsFile;
    statsFile = nullptr;
}
