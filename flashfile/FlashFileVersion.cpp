/*
 * Turns "major.minor" text into a comparable version, and pairs an inclusive version range with
 * the parser that reads it. The registry is a function-local static built on first call;
 * dispatchFlashFile walks it in order and uses the first range that contains the file's version.
 */
#include "FlashFileVersion.h"

#include "FileManager.h"

#include <QRegularExpression>

FlashFileVersion::FlashFileVersion(const QString& text)
{
    // Allows whitespace around the text but needs exactly two digit-only groups with no sign. "1",
    // "1.0.0" or "v1.0" do not match and leave both fields Unset.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([0-9]+)\\.([0-9]+)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return;
    // A group too large for 32 bits converts to 0.
    major = match.captured(1).toUInt();
    // The text "4294967295" converts to Unset itself, so such a version is invalid.
    minor = match.captured(2).toUInt();
}

QString FlashFileVersion::toString() const
{
    if (!isValid())
        return QString();
    return QString::number(major) + QLatin1Char('.') + QString::number(minor);
}

FlashFileParserRange::FlashFileParserRange(const FlashFileVersion& version, FlashFileParser parser)
    : m_parser(std::move(parser)), m_min(version), m_max(version)
{
}

FlashFileParserRange::FlashFileParserRange(const FlashFileVersion& min, const FlashFileVersion& max,
                                           FlashFileParser parser)
    : m_parser(std::move(parser)), m_min(min), m_max(max)
{
}

bool FlashFileParserRange::contains(const FlashFileVersion& version) const
{
    return m_min <= version && version <= m_max;
}

bool FlashFileParserRange::parse(const QDomDocument& document, const QString& folder, QString& platform,
                                 QList<FlashCommand>& commands, QList<FruConfig>& fruConfigs,
                                 FlashFileMap& files, QString& gpFlag, int& flashType,
                                 QVariantMap& buildProperties) const
{
    // An empty parser function makes parsing fail rather than throw.
    if (!m_parser)
        return false;
    return m_parser(document, folder, platform, commands, fruConfigs, files, gpFlag, flashType,
                    buildProperties);
}

// Compares only the version bounds; two entries with different parsers but equal bounds are equal.
bool FlashFileParserRange::operator==(const FlashFileParserRange& other) const
{
    return m_min == other.m_min && m_max == other.m_max;
}

bool FlashFileParserRange::operator<(const FlashFileParserRange& other) const
{
    if (m_min != other.m_min)
        return m_min < other.m_min;
    return m_max < other.m_max;
}

const QList<FlashFileParserRange>& flashFileParsers()
{
    static const QList<FlashFileParserRange> registry{
        FlashFileParserRange(FlashFileVersion(1, 0), &FileManager::parseFlashFileV1)};
    return registry;
}
