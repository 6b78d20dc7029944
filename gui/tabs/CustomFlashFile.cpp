/*
 * Holds a custom flash file that is built by hand: a platform text, an ordered command list, a map
 * from image kind to file path, a GP flag text and a flash type. Templates set the type and append
 * a closing command. Selecting an image kind stores its path and puts the kind's commands at the
 * front of the list, and forgetting the kind removes them. regenerate builds the XML document from
 * this model; save writes that document and registerFile hands it to a new FileManager. load
 * parses a file into a fresh model and replaces the current one only when every check passes.
 */
#include "CustomFlashFile.h"

#include "OptionsChecks.h"

#include "FileManager.h"
#include "FlashXmlDocument.h"
#include "MessageHandler.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QVariantMap>

namespace {

// Matched by substring in removeCommandsContaining, so any command that contains one of these
// texts counts as that command.
const QString FASTBOOT_CONTINUE = QStringLiteral("fastboot continue");
const QString ADB_WAIT = QStringLiteral("adb wait-for-device");
const QString ERASE_SYSTEM = QStringLiteral("fastboot erase system");

// Every generated command gets retry 2 and mandatory 1, and its text doubles as its description.
FlashCommand makeCommand(const QString& text, int timeout)
{
    FlashCommand command;
    command.string = text;
    command.description = text;
    command.timeout = timeout;
    command.retry = 2;
    command.mandatory = 1;
    return command;
}

// Base 10 only: "12" gives 12, while "0x1" or "" gives 0.
int decimalOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool existingFile(const QString& path)
{
    // An empty path counts as missing without touching the file system, and a directory does not
    // count as a file.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

const QList<ImageKind>& CustomFlashFile::kinds()
{
    // Built once on the first call. Kinds with no command texts, such as XXR_DNX, only add a file
    // to the map when selected.
    static const QList<ImageKind> table = {
        {QStringLiteral("IFWI"), {QStringLiteral("fastboot flash ifwi")}, imageVariableName("IFWI"),
         QStringLiteral("*.bin"), true, false},
        {QStringLiteral("FW_DNX"), {QStringLiteral("fastboot flash dnx")}, imageVariableName("FW_DNX"),
         QStringLiteral("*.bin"), true, false},
        {QStringLiteral("XXR_DNX"), {}, QString(), QStringLiteral("*.bin"), false, true},
        {QStringLiteral("SOFTFUSE"), {}, QString(), QStringLiteral("*.bin"), false, true},
        {QStringLiteral("OS_DNX"), {}, QString(), QStringLiteral("*.bin"), false, false},
        {QStringLiteral("KBOOT"), {}, QString(), QStringLiteral("*.bin"), false, false},
        {QStringLiteral("MODEM"), {QStringLiteral("fastboot flash radio")}, imageVariableName("MODEM"),
         QStringLiteral("*.bin *.fls"), false, false},
        {QStringLiteral("MODEM_NVM"),
         {QStringLiteral("fastboot flash /tmp/update.tlv $modem_nvm_file"),
          QStringLiteral("fastboot oem nvm apply /tmp/update.tlv")},
         QString(), QStringLiteral("*.tlv"), false, false},
        {QStringLiteral("SYSTEM"), {QStringLiteral("fastboot flash system")}, imageVariableName("SYSTEM"),
         QStringLiteral("*.zip *.img *.gz"), false, false},
        {QStringLiteral("KERNEL"), {QStringLiteral("fastboot flash boot")}, imageVariableName("KERNEL"),
         QStringLiteral("*.bin *.img"), false, false},
        {QStringLiteral("RECOVERY"), {QStringLiteral("fastboot flash recovery")}, imageVariableName("RECOVERY"),
         QStringLiteral("*.img"), false, false},
    };
    return table;
}

const ImageKind* CustomFlashFile::findKind(const QString& kind)
{
    // Exact, case-sensitive name match. An unknown kind gives null, which selectKind and
    // forgetKind ignore. The pointer stays valid because the table is static.
    for (const ImageKind& entry : kinds()) {
        if (entry.kind == kind)
            return &entry;
    }
    return nullptr;
}

// ---- Templates ----

int CustomFlashFile::applyTemplate(const QString& text)
{
    // Text matching no template returns -1 and leaves the model unchanged.
    int index = -1;
    if (text == SYSTEM_TEMPLATE)
        index = SystemTemplate;
    else if (text == FASTBOOT_TEMPLATE)
        index = FastbootTemplate;
    else if (text == ADB_TEMPLATE)
        index = AdbTemplate;
    if (index < 0)
        return -1;
    // Every template ends the list with its own closing command, if any.
    removeCommandsContaining(FASTBOOT_CONTINUE);
    removeCommandsContaining(ADB_WAIT);
    // The system template appends no closing command, so switching to it only strips the other
    // templates' closing commands.
    if (index == SystemTemplate) {
        flashType = FlashFileType::system;
    } else if (index == FastbootTemplate) {
        flashType = FlashFileType::fastboot;
        commandList.append(makeCommand(FASTBOOT_CONTINUE, CLOSING_COMMAND_TIMEOUT));
    } else {
        flashType = FlashFileType::adb;
        commandList.append(makeCommand(ADB_WAIT, CLOSING_COMMAND_TIMEOUT));
    }
    return index;
}

int CustomFlashFile::templateIndexOfType(int type)
{
    // Blankphone shares the system template; any other type, such as ota, has none and gives -1.
    switch (type) {
    case FlashFileType::system:
    case FlashFileType::blankphone:
        return SystemTemplate;
    case FlashFileType::fastboot:
        return FastbootTemplate;
    case FlashFileType::adb:
        return AdbTemplate;
    default:
        return -1;
    }
}

// ---- Image kinds ----

QStringList CustomFlashFile::kindCommandTexts(const ImageKind& kind) const
{
    // Kinds marked for fastboot only give no commands under other types, so selecting one there
    // records just the file.
    if (kind.commandsOnlyInFastboot && flashType != FlashFileType::fastboot)
        return {};
    return kind.commandTexts;
}

// Stores the path and moves the kind's commands to the front of the list. Any existing copy is
// removed first, so selecting a kind twice leaves one set. SYSTEM also gets the erase command,
// inserted last so that it runs before the system flash.
void CustomFlashFile::selectKind(const QString& kind, const QString& path)
{
    const ImageKind* entry = findKind(kind);
    // Idle kinds under the fastboot type are neither stored nor given commands.
    if (!entry || kindIdle(kind))
        return;
    fileMap.insert(kind, path);
    const QStringList texts = kindCommandTexts(*entry);
    // Inserted last to first, so that they stand at the front in table order.
    for (auto it = texts.crbegin(); it != texts.crend(); ++it) {
        removeCommandsContaining(*it);
        insertCommandFirst(*it, entry->variable, KIND_COMMAND_TIMEOUT);
    }
    if (kind == QLatin1String("SYSTEM")) {
        removeCommandsContaining(ERASE_SYSTEM);
        insertCommandFirst(ERASE_SYSTEM, QString(), KIND_COMMAND_TIMEOUT);
    }
}

void CustomFlashFile::forgetKind(const QString& kind)
{
    const ImageKind* entry = findKind(kind);
    if (!entry || kindIdle(kind))
        return;
    // Removes the file and every command containing one of the kind's texts; SYSTEM also loses its
    // erase command.
    fileMap.remove(kind);
    for (const QString& text : kindCommandTexts(*entry))
        removeCommandsContaining(text);
    if (kind == QLatin1String("SYSTEM"))
        removeCommandsContaining(ERASE_SYSTEM);
}

bool CustomFlashFile::kindIdle(const QString& kind) const
{
    const ImageKind* entry = findKind(kind);
    // True only for kinds with the idle flag, and only while the type is fastboot; an unknown kind
    // is never idle.
    return entry && entry->idleInFastboot && flashType == FlashFileType::fastboot;
}

void CustomFlashFile::dropXxrSoftFuse()
{
    // Only the map entries are removed, because these two kinds have no command texts.
    fileMap.remove(QStringLiteral("XXR_DNX"));
    fileMap.remove(QStringLiteral("SOFTFUSE"));
}

// ---- Commands and GP flag ----

FlashCommand CustomFlashFile::commandFromCells(const QStringList& cells)
{
    FlashCommand command;
    // A missing cell reads as empty and a bad number as 0: {"fastboot reboot", "x", "3"} gives
    // timeout 0, retry 3 and an empty description.
    command.string = cells.value(0);
    command.timeout = decimalOrZero(cells.value(1));
    command.retry = decimalOrZero(cells.value(2));
    command.description = cells.value(3);
    command.mandatory = 1;
    return command;
}

QStringList CustomFlashFile::cellsOfCommand(const FlashCommand& command)
{
    // mandatory is not kept in the cells; commandFromCells sets it back to 1.
    return {command.string, QString::number(command.timeout), QString::number(command.retry), command.description};
}

void CustomFlashFile::setGpFlagText(const QString& text)
{
    // "ff" becomes "0xff", while text that already starts with "0x" is kept as it is.
    gpFlagText = text.startsWith(QLatin1String("0x")) ? text : QStringLiteral("0x%1").arg(text);
}

bool CustomFlashFile::isCompleteGpFlag(const QString& text)
{
    constexpr qsizetype completeLength = 10; // "0x" and eight digits
    // "1234abcd" becomes "0x1234abcd", which is 10 characters and then goes to isValidGpFlag;
    // "0x123" fails on length.
    const QString flag = text.startsWith(QLatin1String("0x")) ? text : QStringLiteral("0x") + text;
    return flag.size() == completeLength && OptionsChecks::isValidGpFlag(flag);
}

void CustomFlashFile::removeCommandsContaining(const QString& text)
{
    // Substring match, so removing "fastboot flash system" also removes the same command with a
    // variable appended.
    commandList.removeIf([&text](const FlashCommand& command) { return command.string.contains(text); });
}

void CustomFlashFile::insertCommandFirst(const QString& text, const QString& variable, int timeout)
{
    FlashCommand command = makeCommand(text, timeout);
    // The variable follows after one space: "fastboot flash boot" plus a variable becomes
    // "fastboot flash boot <variable>".
    if (!variable.isEmpty())
        command.string += QLatin1Char(' ') + variable;
    commandList.prepend(command);
}

// ---- Document ----

const QDomDocument& CustomFlashFile::regenerate()
{
    // The type goes through a local copy, so flashType is not changed by the call.
    int type = flashType;
    doc = FileManager::createFlashFileXml(platformText, commandList, fileMap, gpFlagText, type);
    return doc;
}

QString CustomFlashFile::documentText() const
{
    // Empty until something has been generated; indented with 4 spaces, like save.
    return doc.isNull() ? QString() : doc.toString(4);
}

// ---- Registration ----

bool CustomFlashFile::hasBlankphoneIngredients() const
{
    // FW_DNX and IFWI must both name existing files. The optional kinds are checked only when they
    // are present in the map.
    static const QStringList required = {QStringLiteral("FW_DNX"), QStringLiteral("IFWI")};
    static const QStringList optional = {QStringLiteral("OS_DNX"), QStringLiteral("XXR_DNX"),
                                         QStringLiteral("KBOOT"), QStringLiteral("SOFTFUSE")};
    for (const QString& kind : required) {
        if (!existingFile(fileMap.value(kind)))
            return false;
    }
    for (const QString& kind : optional) {
        if (fileMap.contains(kind) && !existingFile(fileMap.value(kind)))
            return false;
    }
    return true;
}

QString CustomFlashFile::description(int type)
{
    switch (type) {
    case FlashFileType::system:
    case FlashFileType::blankphone:
        return QStringLiteral("Custom blankphone flash");
    case FlashFileType::ota:
        return QStringLiteral("Custom OTA flash");
    case FlashFileType::fastboot:
        return QStringLiteral("Custom fastboot flash");
    case FlashFileType::fastboot_dnx:
        return QStringLiteral("Custom fastboot DnX flash");
    case FlashFileType::adb:
        return QStringLiteral("Custom ADB flash");
    default:
        return QStringLiteral("Custom flash (unknown type)");
    }
}

bool CustomFlashFile::registerFile(QThread* worker)
{
    // Only the system and blankphone types require these images before registration.
    const bool blankphone = flashType == FlashFileType::system || flashType == FlashFileType::blankphone;
    if (blankphone && !hasBlankphoneIngredients()) {
        logLine(ERROR, MISSING_INGREDIENT);
        return false;
    }
    // Each call creates a new FileManager on the given worker and replaces the one registered
    // before.
    QSharedPointer<FileManager> file(new FileManager(worker));
    // A document the reader refuses is registered all the same: the window
    // sees it as not valid and does not flash with it.
    file->loadCustomFlashFile(doc, QString());
    file->setDescription(description(flashType));
    registeredFile = file;
    return true;
}

// ---- Saving and loading ----

QString CustomFlashFile::withXmlSuffix(const QString& name)
{
    // "a" becomes "a.xml" and "a.xml" stays as it is; the check is case-sensitive.
    return name.endsWith(QLatin1String(".xml")) ? name : name + QStringLiteral(".xml");
}

bool CustomFlashFile::save(const QString& path, QString* reason)
{
    // Regenerated first, so the file holds the current model rather than an older document.
    regenerate();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *reason = file.errorString();
        return false;
    }
    file.write(doc.toByteArray(4));
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

bool CustomFlashFile::load(const QString& path, QString* parsedText, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *reason = file.errorString();
        return false;
    }
    QDomDocument parsed(QStringLiteral("root"));
    const bool read = FlashXmlDocument::read(file, parsed, reason);
    file.close();
    if (!read)
        return false;

    // Read into a fresh model first: a file the reader refuses changes nothing.
    QString newPlatform;
    QList<FlashCommand> newCommands;
    QList<FruConfig> newFru;
    FlashFileMap newFiles;
    QString newGpFlag;
    int newType = FlashFileType::system;
    QVariantMap ignored;
    // The file's own folder is passed to the dispatcher and to the image check below.
    const QString folder = QFileInfo(path).absolutePath();
    if (!FileManager::dispatchFlashFile(parsed, folder, newPlatform, newCommands, newFru, newFiles, newGpFlag,
                                        newType, ignored)) {
        *reason = QStringLiteral("not a flash file the reader accepts");
        return false;
    }
    // The local tab refuses such a file too: an unpacked archive's flash
    // file may not reach for images elsewhere.
    if (!FileManager::imagesStayInArchiveFolder(folder, newFiles)) {
        *reason = QStringLiteral("an image lies outside the unpacked archive folder");
        return false;
    }
    // The lock covers only the swap into the live model.
    QMutexLocker locker(&loadMutex);
    clearAll();
    // A null platform becomes an empty, non-null string.
    platformText = newPlatform.isNull() ? QStringLiteral("") : newPlatform;
    commandList = newCommands;
    fruList = newFru;
    fileMap = newFiles;
    // A file without a GP flag gets the default flag.
    gpFlagText = newGpFlag.isEmpty() ? DEFAULT_GP_FLAG : newGpFlag;
    flashType = newType;
    *parsedText = parsed.toString(1);
    return true;
}

// Resets commands, files and the GP flag. The platform, type and FRU list are not touched here;
// load overwrites them right after.
void CustomFlashFile::clearAll()
{
    commandList.clear();
    fileMap.clear();
    gpFlagText = DEFAULT_GP_FLAG;
}
