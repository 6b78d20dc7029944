/*
 * Builds the map of template variables and substitutes them into name templates. defaultVariables
 * fills the map from a single clock reading. expand scans the text with one pattern, replacing
 * each known name in place and skipping unknown ones. expandVariables chains the two on trimmed
 * text, and callers can overwrite entries such as the serial placeholders before calling expand.
 */
#include "LogVariables.h"

#include "Constants.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace LogVariables {

void defaultVariables(VariableMap& variables)
{
    // Serializes concurrent callers of this overload around the clock reading and formatting; it
    // does not guard the caller's map.
    static QMutex lock;
    QMutexLocker locker(&lock);
    defaultVariables(variables, QDateTime::currentDateTime());
}

void defaultVariables(VariableMap& variables, const QDateTime& now)
{
    // Maps to itself, so "$$" (the third pattern group) yields one literal dollar sign.
    variables.insert(QStringLiteral("$"), QStringLiteral("$"));
    variables.insert(QStringLiteral("soc_serial"), QStringLiteral("unknown_soc"));
    variables.insert(QStringLiteral("android_serial"), QStringLiteral("unknown_android"));
    // Every date and time field comes from the same now, so the fields cannot straddle a clock
    // tick.
    variables.insert(QStringLiteral("year"), now.toString(QStringLiteral("yyyy")));
    variables.insert(QStringLiteral("month"), now.toString(QStringLiteral("MM")));
    variables.insert(QStringLiteral("day"), now.toString(QStringLiteral("dd")));
    variables.insert(QStringLiteral("24h"), now.toString(QStringLiteral("hh")));
    // The hour with its half of the day, "02pm".
    variables.insert(QStringLiteral("12h"), now.toString(QStringLiteral("hhap")));
    variables.insert(QStringLiteral("ampm"), now.toString(QStringLiteral("AP")));
    variables.insert(QStringLiteral("minute"), now.toString(QStringLiteral("mm")));
    variables.insert(QStringLiteral("second"), now.toString(QStringLiteral("ss")));
    variables.insert(QStringLiteral("msecond"), now.toString(QStringLiteral("zzz")));
    variables.insert(QStringLiteral("timestamp"), QString::number(quint64(now.toSecsSinceEpoch())));
    variables.insert(QStringLiteral("software_name"), PRODUCT_NAME);
    variables.insert(QStringLiteral("software_version"), PRODUCT_VERSION);
}

QString expand(const QString& text, const VariableMap& variables)
{
    // Compiled once. The case-insensitive option widens only what the pattern matches; the map
    // lookup below stays case-sensitive.
    static const QRegularExpression pattern(
        QStringLiteral("\\$([_a-z0-9]+)|\\$\\{([_a-z0-9]+)\\}|\\$(\\$)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    qsizetype position = 0;
    for (;;) {
        const QRegularExpressionMatch match = pattern.match(result, position);
        if (!match.hasMatch())
            break;
        QString name;
        // Exactly one group captures; the first non-empty capture is the name.
        for (int group = 1; group <= 3 && name.isEmpty(); ++group)
            name = match.captured(group);
        const auto found = variables.constFind(name);
        if (found == variables.constEnd()) {
            // Skips past the whole match, leaving the unknown variable as written.
            position = match.capturedEnd(0);
            continue;
        }
        result.replace(match.capturedStart(0), match.capturedLength(0), found.value());
        // Resumes after the inserted value so it is never expanded again. For example,
        // "$soc_serial/x" becomes "unknown_soc/x", and the scan resumes at position 0 + 11 = 11.
        position = match.capturedStart(0) + found.value().size();
    }
    return result;
}

QString expandVariables(const QString& text)
{
    VariableMap variables;
    defaultVariables(variables);
    return expand(text.trimmed(), variables);
}

} // namespace LogVariables
