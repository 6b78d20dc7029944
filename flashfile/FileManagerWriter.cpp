// Builds a version 1.0 flash.xml document for the custom flash-file editor.

#include "FileManager.h"

#include "FlashFileLog.h"
#include "FlashFileNames.h"
#include "Utils.h"

#include <QDomElement>
#include <QDomProcessingInstruction>
#include <QDomText>

namespace {

// Creates the element with a single text child, attaches it under parent and returns it.
QDomElement appendTextElement(QDomDocument& document, QDomElement& parent, const QString& tag, const QString& text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
    return element;
}

// Writes the layout that readFiles reads back: the TYPE as an attribute and the path in a name
// child.
void appendFile(QDomDocument& document, QDomElement& root, const QString& type, const QString& path)
{
    QDomElement file = document.createElement(XML_FILE);
    file.setAttribute(XML_FILE_TYPE, type);
    appendTextElement(document, file, XML_FILE_NAME, path);
    root.appendChild(file);
}

// The id attribute is the 1-based position in the list; readCommand does not read it. Timeout,
// retry and mandatory are written as decimal numbers, which readNumber reads back.
void appendCommand(QDomDocument& document, QDomElement& root, const FlashCommand& command, int position)
{
    QDomElement element = document.createElement(XML_COMMAND);
    element.setAttribute(XML_COMMAND_ID, QString::number(position));
    appendTextElement(document, element, XML_COMMAND_STRING, command.string);
    appendTextElement(document, element, XML_COMMAND_TIMEOUT, QString::number(command.timeout));
    appendTextElement(document, element, XML_DESCRIPTION, command.description);
    appendTextElement(document, element, XML_COMMAND_RETRY, QString::number(command.retry));
    appendTextElement(document, element, XML_COMMAND_MANDATORY, QString::number(command.mandatory));
    root.appendChild(element);
}

} // namespace

// The root gets no version attribute, so dispatchFlashFile reads the result as 1.0. FRU configs
// and build properties are not written, and type is only read.
QDomDocument FileManager::createFlashFileXml(const QString& platformText, const QList<FlashCommand>& commandList,
                                             const FlashFileMap& imageFiles, const QString& gpFlagText,
                                             int& type)
{
    QDomDocument document;
    document.appendChild(
        document.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
    QDomElement root = document.createElement(XML_ROOT);
    document.appendChild(root);
    appendTextElement(document, root, XML_ID, Utils::flashTypeToXmlId(type));
    appendTextElement(document, root, XML_PLATFORM, platformText);
    // QMap iterates in key order, so file elements come out sorted by TYPE and not in insertion
    // order.
    for (auto it = imageFiles.cbegin(); it != imageFiles.cend(); ++it)
        appendFile(document, root, it.key(), it.value());
    for (int i = 0; i < commandList.size(); ++i)
        appendCommand(document, root, commandList.at(i), i + 1);
    QDomElement gpFlagElement = document.createElement(XML_GPFLAG);
    appendTextElement(document, gpFlagElement, XML_GPFLAG_VALUE, gpFlagText);
    root.appendChild(gpFlagElement);
    return document;
}
