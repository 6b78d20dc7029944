// Resolution of a loaded flash file into what a device runs, FRU and GP flag
// choices, and the summary written to the log.

#include "FileManager.h"

#include "FlashFileLog.h"
#include "FlashFileNames.h"
#include "Utils.h"

#include <QRegularExpression>

namespace {

std::atomic<int> longPathLimitValue{Utils::LONG_PATH_LIMIT};

} // namespace

// Read at every call, so a change made by setLongPathLimit applies to the next path resolved, in
// any object of the process.
int FileManager::longPathLimit()
{
    return longPathLimitValue.load();
}

void FileManager::setLongPathLimit(int limit)
{
    longPathLimitValue.store(limit);
}

// Returns paths up to the limit unchanged. A longer path is copied through Utils::copyToShortPath.
// If the copy is empty or the same path, it logs a WARNING and keeps the long path; otherwise the
// copy is recorded in shortPathCopies and returned.
QString FileManager::resolveImagePath(const QString& path)
{
    const int limit = longPathLimit();
    if (path.size() <= limit)
        return path;
    const QString copy = Utils::copyToShortPath(path);
    if (copy.isEmpty() || copy == path) {
        flashLog(WARNING, QStringLiteral("Failed to copy \"") + path +
                              QStringLiteral("\" to a shorter path. May cause flash issues."));
        return path;
    }
    flashLog(INFO, QStringLiteral("\"") + path + QStringLiteral("\" moved to \"") + copy +
                       QStringLiteral("\"to get a shorter path (length < ") + QString::number(limit) +
                       QLatin1Char(')'));
    shortPathCopies.append(copy);
    return copy;
}

QList<FlashCommand> FileManager::getCommandsForFlash()
{
    // The inverted greediness makes `.+` as short as possible, so "$ifwi_file $system_file" yields
    // "ifwi" first rather than one long name. The captured name is looked up as written while the
    // keys are lower case, so only a lower-case variable matches.
    static const QRegularExpression variable(QStringLiteral("\\$(.+)_file"),
                                             QRegularExpression::InvertedGreedinessOption);
    // Works on a copy, so the stored commands keep their variables and the substitution can be
    // redone after a reload.
    QList<FlashCommand> result = commands;
    for (FlashCommand& command : result) {
        QString& text = command.string;
        QRegularExpressionMatch match = variable.match(text, 0);
        while (match.hasMatch()) {
            const qsizetype pos = match.capturedStart(0);
            const auto entry = lowerCaseFiles.find(match.captured(1));
            if (entry == lowerCaseFiles.end()) {
                // An unknown name is left in the text, and the search resumes one character later
                // so it is not matched again.
                match = variable.match(text, pos + 1);
                continue;
            }
            QString path = entry.value();
            // The stored entry is replaced by its short copy, so a later call finds the copy
            // listed in shortPathCopies and does not copy the image again.
            if (path.size() > longPathLimit() && !shortPathCopies.contains(path)) {
                path = resolveImagePath(path);
                entry.value() = path;
            }
            text.replace(pos, match.capturedLength(0), QLatin1Char('"') + path + QLatin1Char('"'));
            // The search resumes after the inserted path and its two quotes, so text inside a path
            // that looks like a variable is never expanded.
            match = variable.match(text, pos + path.size() + 2);
        }
    }
    return result;
}

// The first configuration with that name wins among duplicates. An unknown or empty name resets
// the selection to a default FruConfig.
void FileManager::selectFruConfig(const QString& name)
{
    for (const FruConfig& config : std::as_const(fruConfigs)) {
        if (config.name == name) {
            selectedFruConfig = config;
            flashLog(INFO, QStringLiteral("FRU Configuration is set to %1 (value=%2)").arg(config.name, config.value));
            return;
        }
    }
    flashLog(DEBUG, QStringLiteral("FRU Configuration cleared"));
    selectedFruConfig = FruConfig();
}

// The flag is stored even when it is not used, so a later call with use true can rely on what was
// given before.
void FileManager::setGpFlagUser(bool use, QString flag)
{
    useUserGpFlag = use;
    userGpFlag = flag;
    if (use)
        flashLog(INFO, QStringLiteral("Using user GP_Flag: %1").arg(userGpFlag));
    else if (!gpFlag.isEmpty())
        flashLog(DEBUG, QStringLiteral("Using GP_Flag: %1").arg(gpFlag));
    else
        flashLog(DEBUG, QStringLiteral("Using GP_Flag from flash file"));
}

void FileManager::logInfos(LOGLEVEL level)
{
    flashLog(level, QStringLiteral("Flash image type: %1").arg(flashTypeName(flashType)));
    // The images are logged in this fixed order, with an empty path for a TYPE the file does not
    // name.
    const QList<QPair<QString, QString>> images{
        {PARTITION_FW_DNX, getFwDnxFile()},     {PARTITION_IFWI, getIfwiFile()},
        {PARTITION_OS_DNX, getOsDnxFile()},     {PARTITION_XXR_DNX, getXxrDnxFile()},
        {PARTITION_KBOOT, getKbootFile()},     {PARTITION_SOFTFUSE, getSoftfuseFile()},
        {PARTITION_KERNEL, getKernelFile()},   {PARTITION_RECOVERY, getRecoveryFile()},
        {PARTITION_SYSTEM, getSystemFile()},   {PARTITION_MODEM, getModemFile()},
        {PARTITION_MODEM_NVM, getModemNvmFile()}, {PARTITION_OTA, getOtaFile()}};
    for (const auto& image : images)
        flashLog(level, image.first + QStringLiteral(" : ") + image.second);
    for (int i = 0; i < fruConfigs.size(); ++i) {
        const FruConfig& config = fruConfigs.at(i);
        flashLog(level, QStringLiteral("fru_cfg[%1] {name=%2, value=%3} : ").arg(QString::number(i), config.name, config.value) +
                            config.description);
    }
    const QList<FlashCommand> shown = getCommands();
    for (int i = 0; i < shown.size(); ++i) {
        const FlashCommand& command = shown.at(i);
        flashLog(level, QStringLiteral("cmd[%1] {timeout=%2, retry=%3, m=%4} : ")
                                .arg(i)
                                .arg(command.timeout)
                                .arg(command.retry)
                                .arg(command.mandatory) +
                            command.string);
    }
    // A user GP flag is always logged as a WARNING, whatever level the rest of the summary uses.
    if (useUserGpFlag)
        flashLog(WARNING, QStringLiteral("Using user GPFlag: %1").arg(userGpFlag));
    else
        flashLog(level, QStringLiteral("Using GPFlag from flash file : ") + gpFlag);
}

void FileManager::logInfos()
{
    logInfos(INFO);
}
