#include "FlashLogger.h"

#include "AppSettings.h"
#include "FlashLogResult.h"
#include "FlashLogTarget.h"
#include "LogVariables.h"
#include "MessageHandler.h"

#include <QFile>

namespace {

void resultLog(LOGLEVEL level, const QString& text)
{
    MessageHandler::instance()->logMessage(level, text);
}

bool writeResultFile(const QString& path, const QString& content)
{
    QFile file(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text
        | (AppSettings::FlashLogAppendFile.load() ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode)) {
        resultLog(WARNING, QStringLiteral("Fail open log file %1\n%2").arg(path, file.errorString().trimmed()));
        return false;
    }
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        resultLog(WARNING, QStringLiteral("Fail write log file %1\n%2").arg(path, file.errorString().trimmed()));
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
        resultLog(TRACE, QStringLiteral("Log successfully written :\n") + content.trimmed());
}
