#pragma once

#include <QByteArray>
#include <QDomDocument>

class QIODevice;

// Parses flash.xml text into a DOM document. Besides malformed XML it
// refuses texts larger or deeper than any flash file needs: the DOM parser
// takes time that grows with the square of the nesting depth, and a flash
// file may come from a downloaded archive.
class FlashXmlDocument
{
public:
    static constexpr qint64 MAX_SIZE = 64 * 1024 * 1024;
    static constexpr int MAX_DEPTH = 256;

    // Reads the rest of an open device; false when the text is refused,
    // with the reason (and where, for malformed XML) in *reason.
    static bool read(QIODevice& device, QDomDocument& document, QString* reason = nullptr);
    static bool parse(const QByteArray& text, QDomDocument& document, QString* reason = nullptr);

private:
    static bool depthWithinLimit(const QByteArray& text);
};
