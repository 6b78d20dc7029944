/*
 * Builds adb install and push commands for one device and turns a finished run into a pass or fail
 * with a text for the log. Each command keeps the real argument list apart from a quoted text used
 * only for logging. judge checks the error output first, then failure lines on standard output,
 * then a crash, then the exit code; outcomeLine formats the result.
 */
#include "AdbTransfer.h"

#include "Utils.h"

#include <QRegularExpression>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Log text: the quoted program, then " " and each argument, paths quoted.
QString commandText(const QString& adbPath, const QStringList& plain, const QStringList& paths)
{
    QString text = quoted(adbPath);
    for (const QString& argument : plain)
        text += QLatin1Char(' ') + argument;
    for (const QString& path : paths)
        text += QLatin1Char(' ') + quoted(path);
    return text;
}

bool namesFailure(const QString& text)
{
    // This is a case-insensitive substring test, so "Error: device offline" and "adb: failed to
    // stat" both match.
    return text.contains(QLatin1String("failed"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("error"), Qt::CaseInsensitive);
}

// Failure lines adb (or the package manager behind install) prints on its
// standard output. Only the start of a line is looked at: a pushed file
// named "error.log" must not count.
QString stdoutFailure(const QString& output)
{
    // The pattern is compiled once. For example, "Failure [INSTALL_FAILED_ALREADY_EXISTS]" and
    // "adb: error: no devices" match, and the capture keeps any "adb: " prefix. A line such as
    // "pushed error.log" does not match, because the word must start the line. Only the first
    // matching line is returned.
    static const QRegularExpression failureLine(
        QStringLiteral("^\\s*(Failure\\b.*|(adb: )?(error|failed)\\b.*)$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = failureLine.match(output);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

} // namespace

namespace AdbTransfer {

Command install(const QString& adbPath, const QString& serial, const QString& apk)
{
    const QStringList plain{QStringLiteral("-s"), serial, QStringLiteral("install")};
    return {adbPath, plain + QStringList{apk}, commandText(adbPath, plain, {apk})};
}

Command push(const QString& adbPath, const QString& serial, const QString& source, const QString& destination)
{
    const QStringList plain{QStringLiteral("-s"), serial, QStringLiteral("push")};
    return {adbPath, plain + QStringList{source, destination},
            commandText(adbPath, plain, {source, destination})};
}

Outcome judge(const Run& run)
{
    const QString error = Utils::outputText(run.standardError);
    const QString output = Utils::outputText(run.standardOutput);
    // Error output wins over everything else, and the whole error text becomes the failure text.
    if (namesFailure(error))
        return {true, error};
    const QString outputFailure = stdoutFailure(output);
    if (!outputFailure.isEmpty())
        return {true, outputFailure};
    if (run.crashed)
        return {true, error.isEmpty() ? QStringLiteral("adb did not end normally (stopped or crashed)") : error};
    // For example, exit code 1 with an empty or blank error output gives "adb exited with code 1".
    // A crash, by contrast, reports its error text whenever that text is not empty, even if it is
    // only blanks.
    if (run.exitCode != 0) {
        const QString code = QStringLiteral("adb exited with code %1").arg(run.exitCode);
        return {true, error.trimmed().isEmpty() ? code : error};
    }
    // On success the error output is kept as notes, for example the transfer rate printed by older
    // clients.
    return {false, error};
}

QString outcomeLine(const QString& commandText, const Outcome& outcome)
{
    const QString start = QStringLiteral("Executing ") + commandText;
    // The failure text follows the colon with no space between them. Notes likewise follow the
    // command text and "at" with no added space.
    if (outcome.failed)
        return start + QLatin1Char(':') + outcome.text;
    if (outcome.text.isEmpty())
        return start + QStringLiteral(" OK ");
    return start + QStringLiteral("at ") + outcome.text + QStringLiteral(" OK ");
}

} // namespace AdbTransfer
