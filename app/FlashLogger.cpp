#include "FlashLogger.h"

#include "AppSettings.h"
#include "FlashLogResult.h"
#include "FlashLogTarget.h"
#include "LogVariables.h"
#include "MessageHandler.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Highest number a result file name gets before writing gives up.
constexpr int MAX_RESULT_FILE_NUMBER = 9999;

// A new file: when the name is taken (two flashes ending in the same second
// get the same default name), the next free "<name>_<n>.<ext>".
bool openNewResultFile(QFile& file, const QString& path)
{
    for (int number = 0; number <= MAX_RESULT_FILE_NUMBER; ++number) {
        file.setFileName(FlashLogTarget::numberedPath(path, number));
        if (file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly))
            return true;
        // Only a file (or a link) takes a name; a folder in the way, or a
        // folder that refuses the file, ends the search.
        const QFileInfo taken(file.fileName());
        if (!taken.isSymLink() && !taken.isFile())
            break;
    }
    return false;
}

bool writeResultFile(const QString& path, const QString& content)
{
    QFile file(path);
    const bool opened = AppSettings::FlashLogAppendFile.load()
        ? file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Append)
        : openNewResultFile(file, path);
    if (!opened) {
        logLine(WARNING, QStringLiteral("Fail open log file %1\n%2").arg(path, file.errorString().trimmed()));
        return false;
    }
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        logLine(WARNING, QStringLiteral("Fail write log file %1\n%2").arg(file.fileName(), file.errorString().trimmed()));
        return false;
    }
    file.close();
    return true;
}

} // namespace

FlashLogger::FlashLogger() : QObject(nullptr) {}

FlashLogger::~FlashLogger() = default;

void FlashLogger::defaultVariables(QMap<QString, QString>& variables)
{
    LogVariables::defaultVariables(variables);
}

QString FlashLogger::expandVariables(const QString& text)
{
    return LogVariables::expandVariables(text);
}

void FlashLogger::logResult(QSharedPointer<FlashDevice> device, QString latest_command, int failure)
{
    if (!AppSettings::FlashLogEnabled.load())
        return;
    LogVariables::VariableMap variables;
    defaultVariables(variables);
    FlashLogResult::addResultVariables(variables, device, latest_command, failure);

    const FlashLogTarget target(AppSettings::FlashLogDirectory.load());
    if (!target.createBaseFolder())
        return;
    const QString name = LogVariables::expand(AppSettings::FlashLogFileName.load().trimmed(),
                                              FlashLogTarget::fileNameVariables(variables));
    const QString content = LogVariables::expand(AppSettings::FlashLogContent.load(), variables);
    const QString path = target.resultFilePath(name);
    if (path.isEmpty() || !target.createParentFolder(path))
        return;
    if (writeResultFile(path, content))
        logLine(TRACE, QStringLiteral("Log successfully written :\n") + content.trimmed());
}
