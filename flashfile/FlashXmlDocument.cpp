/*
 * Reads and parses flash.xml text into a DOM document, after checking its size and nesting depth.
 * The depth is measured first with a streaming reader; the DOM parse runs only when both limits
 * hold.
 */
#include "FlashXmlDocument.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace {
bool refuse(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}
} // namespace

bool FlashXmlDocument::read(QIODevice& device, QDomDocument& document, QString* reason)
{
    // Reads at most one byte past the limit, so an oversized file is detected without reading all
    // of it.
    return parse(device.read(MAX_SIZE + 1), document, reason);
}

bool FlashXmlDocument::parse(const QByteArray& text, QDomDocument& document, QString* reason)
{
    if (text.size() > MAX_SIZE)
        return refuse(reason, QStringLiteral("larger than %1 bytes").arg(MAX_SIZE));
    if (!depthWithinLimit(text))
        return refuse(reason, QStringLiteral("nested deeper than %1 elements").arg(MAX_DEPTH));
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, false, &message, &line, &column))
        return refuse(reason, QStringLiteral("%1 at line %2, column %3").arg(message).arg(line).arg(column));
    return true;
}

bool FlashXmlDocument::depthWithinLimit(const QByteArray& text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Depth rises on each start tag and falls on each end tag. For example, 257 nested
        // elements fail as soon as the 257th opens.
        if (token == QXmlStreamReader::StartElement && ++depth > MAX_DEPTH)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // Malformed text is left to the DOM parser, which refuses it too.
    return true;
}
