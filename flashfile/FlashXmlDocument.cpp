#include "FlashXmlDocument.h"

#include <QIODevice>
#include <QXmlStreamReader>

bool FlashXmlDocument::read(QIODevice& device, QDomDocument& document)
{
    const QByteArray text = device.read(MAX_SIZE + 1);
    if (text.size() > MAX_SIZE)
        return false;
    return parse(text, document);
}

bool FlashXmlDocument::parse(const QByteArray& text, QDomDocument& document)
{
    if (text.size() > MAX_SIZE || !depthWithinLimit(text))
        return false;
    return document.setContent(text, false);
}

bool FlashXmlDocument::depthWithinLimit(const QByteArray& text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MAX_DEPTH)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // Malformed text is left to the DOM parser, which refuses it too.
    return true;
}
