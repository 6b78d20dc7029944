/*
 * Decides where a result file is written. The base folder is fixed at construction, and names are
 * joined below it unless they are absolute. Parent folders are created on demand. Device-given
 * values are made safe before they enter the file-name template. Each failing check logs a WARNING
 * and returns false or empty, and the caller then skips writing.
 */
#include "FlashLogTarget.h"

#include "MessageHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Variables whose values come from the device or the engine's message.
const QStringList DEVICE_VALUES = {QStringLiteral("soc_serial"), QStringLiteral("android_serial"),
                                   QStringLiteral("command_response")};

} // namespace

FlashLogTarget::FlashLogTarget(const QString& baseFolder)
{
    const QString trimmed = baseFolder.trimmed();
    // A blank folder falls back to the working directory. A relative folder becomes absolute
    // against it, and cleanPath removes "." and ".." segments.
    m_base = QDir::cleanPath(QDir(trimmed.isEmpty() ? QDir::currentPath() : trimmed).absolutePath());
}

bool FlashLogTarget::createBaseFolder() const
{
    if (QFileInfo(m_base).isDir() || QDir().mkpath(m_base))
        return true;
    logLine(WARNING, QStringLiteral("Fail create log directory %1").arg(m_base));
    return false;
}

QString FlashLogTarget::resultFilePath(const QString& expandedName) const
{
    // An absolute name is used as it stands, without the base folder.
    const QString candidate =
        QDir::cleanPath(QDir::isAbsolutePath(expandedName) ? expandedName : m_base + QLatin1Char('/') + expandedName);
    // A name with a NUL character is refused, just like a blank one.
    if (expandedName.trimmed().isEmpty() || expandedName.contains(QChar(0))) {
        logLine(WARNING, QStringLiteral("Result file name \"%1\" names no file in %2: result not written")
                               .arg(expandedName, m_base));
        return QString();
    }
    return candidate;
}

bool FlashLogTarget::createParentFolder(const QString& filePath) const
{
    const QString parent = QFileInfo(filePath).absolutePath();
    // mkpath also returns true when the folder already exists.
    if (!QDir().mkpath(parent)) {
        logLine(WARNING, QStringLiteral("Fail create parent folder to log file %1").arg(filePath));
        return false;
    }
    // Checked once the folder exists, so a link already sitting at the file's path is refused
    // before anything opens it.
    if (QFileInfo(filePath).isSymLink()) {
        logLine(WARNING, QStringLiteral("Result file %1 is a link: result not written").arg(filePath));
        return false;
    }
    return true;
}

QString FlashLogTarget::numberedPath(const QString& path, int number)
{
    if (number == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // For example, "/logs/run.txt" with 2 gives "/logs/run_2.txt", and "/logs/run" gives
    // "/logs/run_2". The suffix is what follows the last dot, so "a.tar.gz" becomes "a.tar_2.gz".
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    const QString numbered = stem + QLatin1Char('_') + QString::number(number);
    return suffix.isEmpty() ? numbered : numbered + QLatin1Char('.') + suffix;
}

LogVariables::VariableMap FlashLogTarget::fileNameVariables(const LogVariables::VariableMap& variables)
{
    // Works on a copy. Only the three device-given entries change, and absent ones are not added.
    LogVariables::VariableMap safe = variables;
    for (const QString& name : DEVICE_VALUES) {
        const auto found = safe.find(name);
        if (found != safe.end())
            found.value() = sanitizedFileNamePart(found.value());
    }
    return safe;
}

QString FlashLogTarget::sanitizedFileNamePart(const QString& value)
{
    // After the slash and control replacements, each run of two or more dots becomes one "_"; e.g.
    // "a/../b" becomes "a_.._b" and then "a___b". A single dot stays.
    static const QRegularExpression dots(QStringLiteral("\\.{2,}"));
    QString safe = value;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    safe.replace(dots, QStringLiteral("_"));
    return safe;
}
