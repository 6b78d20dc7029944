/*
 * Declares the version value and the registry types. Each registry entry binds an inclusive
 * version range to a function that fills the caller's output variables from a DOM document; parse
 * forwards to that function.
 */
#pragma once

#include <QDomDocument>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>

#include "FlashFileTypes.h"

// Version of a flash file: major.minor. An unset field holds 4294967295.
struct FlashFileVersion
{
    // Marks a field that was not parsed; isValid needs both fields set.
    static constexpr quint32 Unset = 0xffffffffu;

    quint32 major = Unset;
    quint32 minor = Unset;

    FlashFileVersion() = default;
    FlashFileVersion(quint32 majorValue, quint32 minorValue) : major{majorValue}, minor{minorValue} {}
    explicit FlashFileVersion(const QString& text);

    bool isValid() const { return major != Unset && minor != Unset; }
    QString toString() const;

    // The defaulted comparison orders by major, then minor, following member order, so 1.10 is
    // greater than 1.9.
    auto operator<=>(const FlashFileVersion& other) const = default;
};

// A versioned parser: document, xml folder, then the variables it fills.
typedef std::function<bool(const QDomDocument& document, const QString& folder, QString& platform,
                           QList<FlashCommand>& commands, QList<FruConfig>& fruConfigs,
                           FlashFileMap& files, QString& gpFlag, int& flashType,
                           QVariantMap& buildProperties)>
    FlashFileParser;

// One entry of the parser registry: the versions min..max read by `parser`.
class FlashFileParserRange
{
public:
    // Builds a range that holds just this one version.
    FlashFileParserRange(const FlashFileVersion& version, FlashFileParser parser);
    FlashFileParserRange(const FlashFileVersion& min, const FlashFileVersion& max, FlashFileParser parser);

    bool contains(const FlashFileVersion& version) const;
    // The negation of contains.
    bool isOutside(const FlashFileVersion& version) const { return !contains(version); }
    bool parse(const QDomDocument& document, const QString& folder, QString& platform,
               QList<FlashCommand>& commands, QList<FruConfig>& fruConfigs, FlashFileMap& files,
               QString& gpFlag, int& flashType, QVariantMap& buildProperties) const;

    const FlashFileVersion& min() const { return m_min; }
    const FlashFileVersion& max() const { return m_max; }

    bool operator==(const FlashFileParserRange& other) const;
    bool operator<(const FlashFileParserRange& other) const;

private:
    // May be empty, in which case parse returns false.
    FlashFileParser m_parser;
    FlashFileVersion m_min;
    FlashFileVersion m_max;
};

// The registry, fixed once built: one entry, 1.0 to 1.0.
const QList<FlashFileParserRange>& flashFileParsers();
