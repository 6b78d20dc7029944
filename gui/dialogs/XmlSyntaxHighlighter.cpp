/*
 * Qt calls highlightBlock once for each line of the document. The regular-expression rules are
 * applied in order, and each setFormat overrides earlier formats where they overlap; comments are
 * painted last, over everything. The block state carries a comment left open at the end of one
 * line on to the next line.
 */
#include "XmlSyntaxHighlighter.h"

#include <QBrush>

namespace {

QTextCharFormat colourFormat(Qt::GlobalColor colour)
{
    QTextCharFormat format;
    format.setForeground(QBrush(colour, Qt::SolidPattern));
    return format;
}

} // namespace

XmlSyntaxHighlighter::XmlSyntaxHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document),
      commentStart(QStringLiteral("<!--")),
      commentEnd(QStringLiteral("-->")),
      tagFormat(colourFormat(Qt::darkBlue)),
      attributeFormat(colourFormat(Qt::darkGreen)),
      valueFormat(colourFormat(Qt::red)),
      commentFormat(colourFormat(Qt::lightGray))
{
    // colourFormat sets only the colour, so the italic style is added here.
    commentFormat.setFontItalic(true);
    // Opening tag with its name, processing instruction with its name, "?>",
    // ">", "/>", a whole closing tag.
    rules.append({QRegularExpression(QStringLiteral(R"((<[a-zA-Z:]+\b|<\?[a-zA-Z:]+\b|\?>|>|/>|</[a-zA-Z:]+>))")),
                  tagFormat});
    // An attribute name with its '=', such as "id=".
    rules.append({QRegularExpression(QStringLiteral("[a-zA-Z:]+=")), attributeFormat});
    // A value in double or single quotes, quotes included, within one line.
    rules.append({QRegularExpression(QStringLiteral(R"(("[^"]*"|'[^']*'))")), valueFormat});
}

void XmlSyntaxHighlighter::highlightBlock(const QString& text)
{
    // Order matters: values come after tags, so a '>' inside a quoted value ends up red.
    for (const auto& [expression, format] : rules) {
        QRegularExpressionMatchIterator matches = expression.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
        }
    }
    // The state is reset first; highlightComments sets InsideComment only if a comment is still
    // open at the end of the line. When a line's state changes, Qt highlights the following line
    // again.
    setCurrentBlockState(OutsideComment);
    highlightComments(text);
}

void XmlSyntaxHighlighter::highlightComments(const QString& text)
{
    // When the previous line ended inside a comment, the comment here begins at column 0.
    qsizetype start = previousBlockState() == InsideComment ? 0 : text.indexOf(commentStart);
    while (start >= 0) {
        // For "<!-- a -->" starting at 0, the end match finishes at 10, so the length is 10.
        const QRegularExpressionMatch end = commentEnd.match(text, start);
        qsizetype length;
        if (!end.hasMatch()) {
            setCurrentBlockState(InsideComment);
            length = text.length() - start;
        } else {
            length = end.capturedEnd() - start;
        }
        setFormat(int(start), int(length), commentFormat);
        // Searches again after the comment just painted. For an unclosed comment, start plus
        // length is the text's length, so nothing more is found and the loop ends.
        start = text.indexOf(commentStart, start + length);
    }
}
