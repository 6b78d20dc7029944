/*
 * Holds the state of one loaded flash file: image paths keyed by partition type, the command list,
 * the FRU choice, the gp flag and the archive folder. It also offers flash-type names, file
 * listings and size text. getCommands returns the commands with each image variable replaced by
 * the quoted native path of its file. clear resets the state and signals an empty file, and the
 * destructor deletes the short-path copies it has recorded.
 */
#include "FileManager.h"

#include "FlashFileLog.h"
#include "FlashFileNames.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

FileManager::FileManager(QThread* thread)
    : QObject(nullptr)
{
    // With a thread given, the object is moved there, so its queued slots run on that thread. It
    // has no parent, which moveToThread requires.
    if (thread)
        moveToThread(thread);
}

FileManager::~FileManager()
{
    qDebug() << "destructor FileManager";
    // Results of QFile::remove are ignored, so a copy that cannot be deleted simply stays on disk.
    removeShortPathCopies();
    if (!flashFilePath.isEmpty())
        flashLog(TRACE, QStringLiteral("FileManager instance removed (File ") + flashFilePath + QLatin1Char(')'));
    else
        flashLog(TRACE, QStringLiteral("FileManager instance removed"));
}

QString FileManager::flashTypeName(int type)
{
    switch (type) {
    case FlashFileType::system: return QStringLiteral("system");
    case FlashFileType::ota: return QStringLiteral("ota");
    case FlashFileType::fastboot: return QStringLiteral("fastboot");
    case FlashFileType::blankphone: return QStringLiteral("blankphone");
    case FlashFileType::fastboot_dnx: return QStringLiteral("fastboot_dnx");
    case FlashFileType::adb: return QStringLiteral("adb");
    // Any number outside the listed types gives "unknown".
    default: return QStringLiteral("unknown");
    }
}

QString FileManager::imageFile(const QString& type) const
{
    // A type with no file gives an empty string.
    return files.value(type);
}

void FileManager::setImageFile(const QString& type, const QString& path)
{
    files.insert(type, path);
    // A second map, keyed by the lower-cased type, is kept in step with the first, and clear
    // empties both.
    lowerCaseFiles.insert(type.toLower(), path);
}

QString FileManager::getIfwiFile() const { return imageFile(PARTITION_IFWI); }
QString FileManager::getFwDnxFile() const { return imageFile(PARTITION_FW_DNX); }
QString FileManager::getOsDnxFile() const { return imageFile(PARTITION_OS_DNX); }
QString FileManager::getXxrDnxFile() const { return imageFile(PARTITION_XXR_DNX); }
QString FileManager::getSoftfuseFile() const { return imageFile(PARTITION_SOFTFUSE); }
QString FileManager::getKbootFile() const { return imageFile(PARTITION_KBOOT); }
QString FileManager::getKernelFile() const { return imageFile(PARTITION_KERNEL); }
QString FileManager::getRecoveryFile() const { return imageFile(PARTITION_RECOVERY); }
QString FileManager::getSystemFile() const { return imageFile(PARTITION_SYSTEM); }
QString FileManager::getModemFile() const { return imageFile(PARTITION_MODEM); }
QString FileManager::getModemNvmFile() const { return imageFile(PARTITION_MODEM_NVM); }
QString FileManager::getOtaFile() const { return imageFile(PARTITION_OTA); }

void FileManager::setIfwiFile(const QString& path) { setImageFile(PARTITION_IFWI, path); }
void FileManager::setFwDnxFile(const QString& path) { setImageFile(PARTITION_FW_DNX, path); }
void FileManager::setOsDnxFile(const QString& path) { setImageFile(PARTITION_OS_DNX, path); }
void FileManager::setXxrDnxFile(const QString& path) { setImageFile(PARTITION_XXR_DNX, path); }
void FileManager::setSoftfuseFile(const QString& path) { setImageFile(PARTITION_SOFTFUSE, path); }
void FileManager::setKbootFile(const QString& path) { setImageFile(PARTITION_KBOOT, path); }
void FileManager::setKernelFile(const QString& path) { setImageFile(PARTITION_KERNEL, path); }
void FileManager::setRecoveryFile(const QString& path) { setImageFile(PARTITION_RECOVERY, path); }
void FileManager::setSystemFile(const QString& path) { setImageFile(PARTITION_SYSTEM, path); }
void FileManager::setModemFile(const QString& path) { setImageFile(PARTITION_MODEM, path); }
void FileManager::setModemNvmFile(const QString& path) { setImageFile(PARTITION_MODEM_NVM, path); }
void FileManager::setOtaFile(const QString& path) { setImageFile(PARTITION_OTA, path); }

void FileManager::setFruConfig(const QString& name, const QString& value, const QString& descriptionText)
{
    selectedFruConfig.name = name;
    selectedFruConfig.description = descriptionText;
    selectedFruConfig.value = value;
}

QList<FlashCommand> FileManager::getCommands() const
{
    // The stored commands are left untouched, so every call substitutes afresh from the current
    // file paths.
    QList<FlashCommand> result = commands;
    for (FlashCommand& command : result) {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString variable = imageVariableName(it.key());
            if (!command.string.contains(variable))
                continue;
            // Every occurrence of a type's variable is replaced by that type's path, with native
            // separators and in double quotes.
            const QString quoted = QLatin1Char('"') + QDir::toNativeSeparators(it.value()) + QLatin1Char('"');
            command.string.replace(variable, quoted);
        }
    }
    return result;
}

void FileManager::clear()
{
    commands.clear();
    gpFlag = QString();
    fruConfigs.clear();
    selectedFruConfig.name = QString();
    flashType = FlashFileType::blankphone;
    platform = QString();
    files.clear();
    lowerCaseFiles.clear();
    flashFilePath = QString();
    archiveDir = QString();
    // A user gp flag survives clear only while useUserGpFlag is set.
    if (!useUserGpFlag)
        userGpFlag = QString();
    valid = false;
    emit flashFileUpdated(QStringList());
    // flashFilePath has already been emptied, so listeners receive an empty path.
    emit flashFileLoaded(flashFilePath);
}

void FileManager::removeShortPathCopies()
{
    for (const QString& copy : std::as_const(shortPathCopies))
        QFile::remove(copy);
    shortPathCopies.clear();
}

QStringList FileManager::listFiles(const QDir& dir, const QString& pattern)
{
    // The wildcard is not anchored, so it may match inside a name: "*.xml" also accepts
    // "a.xml.bak".
    const QRegularExpression wildcard(
        QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion));
    // Links are excluded here, and names come sorted without regard to case.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    QStringList names;
    for (const QFileInfo& entry : entries) {
        if (wildcard.match(entry.fileName()).hasMatch())
            names.append(entry.fileName());
    }
    return names;
}

QStringList FileManager::listAbsoluteFiles(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    if (!dir.exists())
        return paths;
    // Unlike listFiles, this listing includes links to files.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

QStringList FileManager::getXmlFilesInArchiveDir() const
{
    // An empty or missing archive folder gives an empty list rather than listing the current
    // directory.
    if (archiveDir.isEmpty() || !QFileInfo::exists(archiveDir))
        return QStringList();
    return listFiles(QDir(archiveDir), QStringLiteral("*.xml"));
}

QString FileManager::sizeToString(double size, quint16 decimals)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // The value is divided by 1024 until it is under 1024 or the unit reaches TB. For example,
    // 3221225472 gives "3.00 GB", while larger values stay in TB, as in "2048.00 TB".
    while (qAbs(size) >= 1024.0 && unit < 4) {
        size /= 1024.0;
        ++unit;
    }
    return QString::number(size, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
