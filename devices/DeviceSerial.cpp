/*
 * Checks serials against a fixed character set and length, renders refused ones for logs, and
 * tracks which problems were already reported. OnceReporter keeps two sets: m_reported for keys
 * already reported and m_seen for keys met in the current pass; endPass must close each pass, or
 * absent keys are never forgotten.
 */
#include "DeviceSerial.h"

namespace {

// Plain ASCII ranges, so non-ASCII letters are refused even where QChar::isLetter would accept
// them.
bool isSerialCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
           || u == u'_' || u == u':' || u == u'-';
}

QString escaped(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    // Any other control character becomes two hex digits, e.g. 0x1b gives "\x1b" and 0x7f gives
    // "\x7f".
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return QString(c);
}

} // namespace

namespace DeviceSerial {

bool isValid(const QString& serial)
{
    if (serial.isEmpty() || serial.size() > MAX_SERIAL_LENGTH)
        return false;
    for (const QChar c : serial) {
        if (!isSerialCharacter(c))
            return false;
    }
    return true;
}

QString printable(const QString& serial)
{
    // At most 128 source characters are shown; a 130-character serial prints its first 128
    // (escaping may lengthen them) plus "...".
    constexpr int shownLength = 2 * MAX_SERIAL_LENGTH;
    QString text;
    for (const QChar c : serial.left(shownLength))
        text += escaped(c);
    if (serial.size() > shownLength)
        text += QStringLiteral("...");
    return text;
}

} // namespace DeviceSerial

bool OnceReporter::firstTime(const QString& key)
{
    // Marked seen before the test, so a key reported in an earlier pass still counts as present in
    // this one.
    m_seen.insert(key);
    if (m_reported.contains(key))
        return false;
    m_reported.insert(key);
    return true;
}

void OnceReporter::endPass()
{
    // Keeps only reported keys met this pass: a key reported in pass 1 and absent in pass 2 is
    // dropped at the end of pass 2, so firstTime returns true again in pass 3.
    m_reported.intersect(m_seen);
    m_seen.clear();
}
