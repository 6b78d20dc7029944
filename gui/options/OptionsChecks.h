#pragma once

#include <QString>

// Checks behind the options dialog, free of widgets: the form of a GP flag,
// the folders that "Delete..." must never empty, and whether the flash-result
// log template is a well-formed XML or JSON document.
namespace OptionsChecks {

// "0x" followed by one to eight hexadecimal digits.
bool isValidGpFlag(const QString& text);

// Why emptying the folder `path` is refused, or a null text when it may be
// emptied (after asking). Refused: an empty or relative path, the root of the
// file system, the home folder, the program's folder, and any folder that
// holds the home or the program's folder. Links are resolved first.
QString deletionRefusal(const QString& path, const QString& programFolder);

// The outcome of a template check: whether the text passed, and the text of
// the box that reports it.
struct TemplateCheck
{
    bool valid = false;
    QString message;
};

// Parses the template as XML (no namespace processing); a failure names the
// parser's message (first letter in upper case), line and column.
TemplateCheck checkXmlTemplate(const QString& text);

// Parses the template (local 8-bit encoding) as a JSON object or array; a
// failure names the parser's message, line and column. A template without
// any value (blank) fails without them.
TemplateCheck checkJsonTemplate(const QString& text);

// Line and column (both from 1) of the character that ends at `offset`
// bytes of UTF-8 text, as the JSON parser reports its errors.
void lineAndColumnAt(const QByteArray& utf8, int offset, int& line, int& column);

} // namespace OptionsChecks
