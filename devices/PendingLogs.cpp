/*
 * Turns the text printed by faultrec into one PendingLogs::Result. Known tool error messages
 * anywhere in the output are checked first. After that, each non-empty line is parsed as a JSON
 * object, and the first line that yields a result ends the scan. ALL_UPLOADED means every line
 * passed.
 */
#include "PendingLogs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

namespace PendingLogs {
namespace {

// A JSON number with an integral value; anything else is not an integer.
std::optional<int> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 3.0 gives 3. Both 2.5 and a value beyond the int range, such as 3e10, give nothing.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

QString textOf(const QJsonValue& value)
{
    // Goes through QVariant, so a number such as 5 reads as "5" and counts as non-empty, while
    // null reads as empty.
    return value.toVariant().toString();
}

// Result of one event line, or nothing when the line passes.
std::optional<Result> evaluateLine(const QString& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return MALFORMED;
    const QJsonObject event = document.object();
    const QString keys[] = {QStringLiteral("uploaded"), QStringLiteral("logsuploaded"), QStringLiteral("crashdir")};
    for (const QString& key : keys) {
        // All three keys are required even when the decision never reads some of them.
        if (!event.contains(key))
            return MALFORMED;
    }
    const std::optional<int> uploaded = integerOf(event.value(keys[0]));
    if (!uploaded)
        return MALFORMED;
    if (*uploaded == 0)
        return NOT_UPLOADED;
    // An uploaded value other than 0 or 1, or an empty crashdir, passes without checking
    // logsuploaded. Example: uploaded 1 and logsuploaded 0 passes with crashdir "", but gives
    // NOT_UPLOADED with a non-empty crashdir.
    if (*uploaded != 1 || textOf(event.value(keys[2])).isEmpty())
        return std::nullopt;
    const std::optional<int> logsUploaded = integerOf(event.value(keys[1]));
    if (!logsUploaded)
        return MALFORMED;
    if (*logsUploaded == 0)
        return NOT_UPLOADED;
    return std::nullopt;
}

} // namespace

bool rootFailed(const QString& output)
{
    return output.contains(QLatin1String("error"), Qt::CaseInsensitive);
}

Result evaluateEvents(const QString& output)
{
    // Tool errors are searched in the whole output before any JSON, so such a message beats valid
    // lines around it.
    if (output.contains(QLatin1String("/system/bin/sh: faultrec: not found")))
        return TOOL_FAILED;
    if (output.contains(QLatin1String("checkArgs failed")) || output.contains(QLatin1String("usage: faultrec getevent")))
        return UNSUPPORTED;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // Runs of CR and LF split the lines, so "\r\n" leaves no empty line; empty output yields no
    // lines and therefore ALL_UPLOADED.
    const QStringList lines = output.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (const std::optional<Result> result = evaluateLine(line))
            return *result;
    }
    return ALL_UPLOADED;
}

} // namespace PendingLogs
