// The versioned flash.xml reader: root and version checks, the parser
// registry, and the element readers of version 1.0.

#include "FileManager.h"

#include "FlashFileLog.h"
#include "FlashFileNames.h"
#include "FlashXmlDocument.h"
#include "FlashFileVersion.h"
#include "PathGuard.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>

namespace {

// Uses elementsByTagName, so it searches every descendant of root in document order, not only
// direct children, and returns the first match anywhere at any depth; when there is none it
// returns a null element, whose text() is empty.
QDomElement firstElement(const QDomElement& root, const QString& tag)
{
    const QDomNodeList nodes = root.elementsByTagName(tag);
    return nodes.isEmpty() ? QDomElement() : nodes.at(0).toElement();
}

// Any text that toInt cannot convert reads as 0, for example "abc" or a number too large for int;
// callers treat 0 as "not set" or as "false".
int readNumber(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// Reads only direct child elements; a tag that repeats overwrites the earlier value, and unknown
// tags are ignored.
FlashCommand readCommand(const QDomElement& element)
{
    FlashCommand command;
    command.timeout = 0;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == XML_COMMAND_STRING)
            command.string = child.text();
        else if (tag == XML_DESCRIPTION)
            command.description = child.text();
        else if (tag == XML_COMMAND_TIMEOUT)
            command.timeout = readNumber(child.text());
        else if (tag == XML_COMMAND_RETRY)
            command.retry = readNumber(child.text());
        else if (tag == XML_COMMAND_MANDATORY)
            command.mandatory = readNumber(child.text());
    }
    // Normalises after the loop: a missing, zero, negative or unreadable timeout becomes 200000
    // ms.
    if (command.timeout < 1)
        command.timeout = 200000;
    // A retry count below 1, or one that did not parse, becomes one attempt.
    if (command.retry < 1)
        command.retry = 1;
    // Any non-zero mandatory value, such as 2 or -1, becomes 1; an unreadable one reads as 0, so
    // the command becomes optional, while a missing element keeps the struct default of 1.
    if (command.mandatory != 0)
        command.mandatory = 1;
    return command;
}

// Reads direct children only; a missing tag leaves that field empty, and a repeated tag keeps its
// last value.
FruConfig readFruConfig(const QDomElement& element)
{
    FruConfig config;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == XML_FRU_NAME)
            config.name = child.text();
        else if (tag == XML_FRU_VALUE)
            config.value = child.text();
        else if (tag == XML_DESCRIPTION)
            config.description = child.text();
    }
    return config;
}

// Control characters would break the log line; show them as '?'.
QString printable(const QString& text)
{
    QString shown = text;
    // Works per UTF-16 code unit: only C0 controls and DEL are replaced, and all other characters
    // are kept.
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return shown;
}

// An absolute name is kept as written; a relative one is joined to the folder, for example
// "/data/x" and "boot.img" give "/data/x/boot.img".
QString imagePath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || !QFileInfo(name).isRelative())
        return name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

// Same as openFlashFile, but the build properties are read into a local map and discarded.
bool FileManager::readFlashFile(const QString& path, QString& platformText, QList<FlashCommand>& commandList,
                                QList<FruConfig>& fruList, FlashFileMap& imageFiles, QString& gpFlagText,
                                int& type)
{
    QVariantMap ignored;
    return openFlashFile(path, platformText, commandList, fruList, imageFiles, gpFlagText, type, ignored);
}

// Opening the file in Text mode converts line endings. A file that cannot be opened returns false
// without logging; a refused or malformed text logs an error, then the path and the reason.
bool FileManager::readFlashXml(const QString& path, QDomDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString reason;
    const bool read = FlashXmlDocument::read(file, document, &reason);
    file.close();
    if (!read) {
        flashLog(ERROR, QStringLiteral("Cannot open flash file"));
        flashLog(WARNING, QStringLiteral("%1: %2").arg(path, reason));
    }
    return read;
}

bool FileManager::openFlashFile(const QString& path, QString& platformText, QList<FlashCommand>& commandList,
                                QList<FruConfig>& fruList, FlashFileMap& imageFiles, QString& gpFlagText,
                                int& type, QVariantMap& properties)
{
    // The map is cleared first, so after any failure it is empty or holds only the images read
    // before the error. The lists and strings are not cleared here, and readers append to them.
    imageFiles.clear();
    // The folder of the xml, made absolute, is the base for relative image names.
    const QString folder = QFileInfo(path).absolutePath();
    QDomDocument document(QStringLiteral("root"));
    if (!readFlashXml(path, document))
        return false;
    return dispatchFlashFile(document, folder, platformText, commandList, fruList, imageFiles, gpFlagText, type,
                             properties);
}

bool FileManager::dispatchFlashFile(const QDomDocument& document, const QString& folder, QString& platformText,
                                    QList<FlashCommand>& commandList, QList<FruConfig>& fruList,
                                    FlashFileMap& imageFiles, QString& gpFlagText, int& type,
                                    QVariantMap& properties)
{
    const QDomElement root = document.documentElement();
    if (root.tagName() != XML_ROOT) {
        flashLog(ERROR, QStringLiteral("Invalid flash file"));
        return false;
    }
    // A root without a version attribute is read as 1.0.
    QString versionText = root.attribute(XML_VERSION, QStringLiteral("1.0"));
    // The version pattern needs a dot, so a bare "1" is mapped to "1.0"; other dot-less texts such
    // as "2" fail as invalid.
    if (versionText == QLatin1String("1"))
        versionText = QStringLiteral("1.0");
    const FlashFileVersion version(versionText);
    if (!version.isValid()) {
        flashLog(ERROR, QStringLiteral("Invalid flash file version '") + printable(versionText) + QLatin1Char('\''));
        return false;
    }
    // The first registry entry whose range holds the version is used. A valid version outside
    // every range, such as 2.3, is logged with its normalised text.
    const FlashFileParserRange* range = nullptr;
    for (const FlashFileParserRange& entry : flashFileParsers()) {
        if (entry.contains(version)) {
            range = &entry;
            break;
        }
    }
    if (!range) {
        flashLog(ERROR, QStringLiteral("No parser found for this flash file version (") + version.toString() +
                            QLatin1Char(')'));
        return false;
    }
    if (!range->parse(document, folder, platformText, commandList, fruList, imageFiles, gpFlagText, type,
                      properties))
        return false;
    // A file that parses but has neither an image nor a command is refused.
    if (imageFiles.isEmpty() && commandList.isEmpty()) {
        flashLog(ERROR, QStringLiteral("Invalid flash file"));
        return false;
    }
    return true;
}

bool FileManager::parseFlashFileV1(const QDomDocument& document, const QString& folder, QString& platformText,
                                   QList<FlashCommand>& commandList, QList<FruConfig>& fruList,
                                   FlashFileMap& imageFiles, QString& gpFlagText, int& type,
                                   QVariantMap& properties)
{
    const QDomElement root = document.documentElement();
    // Steps run in this order. A bad flash type stops before the platform, files and properties
    // are read, but commands, the GP flag and FRU configs stay filled.
    readCommands(root, commandList);
    readGpFlag(root, gpFlagText);
    // Only an empty result gets the default, so a non-empty value passed in by the caller is kept
    // when the file has no GP flag.
    if (gpFlagText.isEmpty()) {
        gpFlagText = DEFAULT_GP_FLAG;
        flashLog(INFO, QStringLiteral("GP_Flag is set to %1").arg(gpFlagText));
    }
    readFruConfigs(root, fruList);
    if (!readFlashType(root, type))
        return false;
    readPlatform(root, platformText);
    if (!readFiles(root, folder, imageFiles))
        return false;
    readBuildProperties(root, properties);
    return true;
}

void FileManager::readCommands(const QDomElement& root, QList<FlashCommand>& commandList)
{
    // Collects command elements at any depth in document order and appends them to the list; a
    // command without a string is dropped.
    const QDomNodeList nodes = root.elementsByTagName(XML_COMMAND);
    for (int i = 0; i < nodes.size(); ++i) {
        const FlashCommand command = readCommand(nodes.at(i).toElement());
        if (!command.string.isEmpty())
            commandList.append(command);
    }
}

// Takes the first value element inside the first GP flag element, both searched at any depth. When
// either is missing, gpFlagText keeps its previous value.
void FileManager::readGpFlag(const QDomElement& root, QString& gpFlagText)
{
    const QDomElement gpFlagElement = firstElement(root, XML_GPFLAG);
    if (gpFlagElement.isNull())
        return;
    const QDomElement value = firstElement(gpFlagElement, XML_GPFLAG_VALUE);
    if (!value.isNull())
        gpFlagText = value.text();
}

void FileManager::readFruConfigs(const QDomElement& root, QList<FruConfig>& fruList)
{
    // Collects FRU configs at any depth; an entry without a name is dropped, since an empty name
    // means that no configuration is selected.
    const QDomNodeList nodes = root.elementsByTagName(XML_FRU_CONFIG);
    for (int i = 0; i < nodes.size(); ++i) {
        const FruConfig config = readFruConfig(nodes.at(i).toElement());
        if (!config.name.isEmpty())
            fruList.append(config);
    }
}

// A missing id element is accepted and leaves type unchanged. Otherwise the id text is matched
// case-insensitively against FLASH_TYPE_NAMES, and the index of the match becomes the type; text
// with no match fails with a log line.
bool FileManager::readFlashType(const QDomElement& root, int& type)
{
    const QDomElement idElement = firstElement(root, XML_ID);
    if (idElement.isNull())
        return true;
    const QString text = idElement.text();
    const QStringList ids = FLASH_TYPE_NAMES;
    for (int value = 0; value < ids.size(); ++value) {
        if (text.compare(ids.at(value), Qt::CaseInsensitive) == 0) {
            type = value;
            return true;
        }
    }
    flashLog(ERROR, QStringLiteral("Invalid flash file type: ") + printable(text));
    return false;
}

void FileManager::readPlatform(const QDomElement& root, QString& platformText)
{
    const QDomElement element = firstElement(root, XML_PLATFORM);
    if (!element.isNull())
        platformText = element.text();
}

bool FileManager::readFiles(const QDomElement& root, const QString& folder, FlashFileMap& imageFiles)
{
    // Handles file elements at any depth in order and stops at the first bad one. Images stored
    // before that stay in the map.
    const QDomNodeList nodes = root.elementsByTagName(XML_FILE);
    for (int i = 0; i < nodes.size(); ++i) {
        const QDomElement element = nodes.at(i).toElement();
        // A missing type attribute gives an empty key. A repeated type overwrites the earlier
        // entry, so the last one wins.
        const QString type = element.attribute(XML_FILE_TYPE);
        const QString name = firstElement(element, XML_FILE_NAME).text();
        // Each image path must stay one argument of a tool's command line.
        if (PathGuard::hasUnsafeCharacters(name)) {
            flashLog(ERROR, QStringLiteral("Invalid image file name %1: double quotes and control characters "
                                           "are not allowed")
                                .arg(printable(name)));
            return false;
        }
        // The existence check uses the joined path, but the map stores its absolute form without
        // resolving symbolic links.
        const QString path = imagePath(folder, name);
        const QFileInfo info(path);
        if (!info.exists()) {
            flashLog(ERROR, QStringLiteral("File %1 not found").arg(path));
            return false;
        }
        imageFiles.insert(type, info.absoluteFilePath());
    }
    return true;
}

void FileManager::readBuildProperties(const QDomElement& root, QVariantMap& properties)
{
    const QDomElement element = firstElement(root, XML_BUILD_PROPERTIES);
    if (element.isNull())
        return;
    // Only direct property children of the first build-properties element count. An entry without
    // both attributes is skipped, and a repeated name keeps its last value, stored as a string
    // variant.
    for (QDomElement child = element.firstChildElement(XML_PROPERTY); !child.isNull();
         child = child.nextSiblingElement(XML_PROPERTY)) {
        if (!child.hasAttribute(XML_PROPERTY_NAME) || !child.hasAttribute(XML_PROPERTY_VALUE))
            continue;
        properties.insert(child.attribute(XML_PROPERTY_NAME), QVariant(child.attribute(XML_PROPERTY_VALUE)));
    }
}
