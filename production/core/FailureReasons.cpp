/*
 * Keeps, for each port, the log line that explains its failed flash. take parses each "Port
 * <port>: " line at WARNING or worse, and toolWords boils any tool output after a line break down
 * to its message. takeReason or forget then drops the port's entry once its result is known, so
 * the next run starts empty.
 */
#include "FailureReasons.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString PORT_PREFIX = QStringLiteral("Port ");
const QString PORT_END = QStringLiteral(": ");
// The firmware worker's "Retry IFW Flashing" and the OS worker's "Retry to
// execute <command>".
const QString RETRY_NOTICE = QStringLiteral("Retry ");

} // namespace

void FailureReasons::take(LOGLEVEL level, const QString& text)
{
    // Lines less severe than WARNING are ignored, and so are lines that do not start with the port
    // prefix.
    if (level > WARNING || !text.startsWith(PORT_PREFIX))
        return;
    // The search starts after the prefix, so "Port 3-1: x" gives the port "3-1" and the line "x";
    // a line with no ": " is ignored.
    const qsizetype end = text.indexOf(PORT_END, PORT_PREFIX.size());
    if (end < 0)
        return;
    const QString port = text.mid(PORT_PREFIX.size(), end - PORT_PREFIX.size());
    const QString line = text.mid(end + PORT_END.size());
    // operator[] creates an empty entry on the port's first line, so even a retry notice leaves a
    // marked entry behind.
    Reason& reason = reasons[port];
    if (line.startsWith(RETRY_NOTICE)) {
        reason.retried = true;
        return;
    }
    const qsizetype outputStart = line.indexOf(QLatin1Char('\n'));
    if (outputStart >= 0) {
        // The text after the first line break is the tool's output; its words replace any earlier
        // reason and clear the retry mark.
        const QString words = toolWords(line.mid(outputStart + 1));
        if (!words.isEmpty()) {
            reason = Reason{words, true};
            return;
        }
    }
    // An engine line is kept only as the port's first line, or as the first line after a retry; it
    // never displaces tool words that no retry has followed.
    if (reason.text.isEmpty() || reason.retried)
        reason = Reason{line.trimmed(), false};
}

QString FailureReasons::takeReason(const QString& portText)
{
    return reasons.take(portText).text;
}

void FailureReasons::forget(const QString& portText)
{
    reasons.remove(portText);
}

QString FailureReasons::toolWords(const QString& output)
{
    // "FAILED (remote: 'flash write failure')", or without the quotes, or a
    // local error such as "FAILED (Status read failed (No such device))".
    static const QRegularExpression fastboot(QStringLiteral("FAILED \\((?:remote: )?'?(.*?)'?\\)\\s*$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch failed = fastboot.match(output);
    if (failed.hasMatch() && !failed.captured(1).trimmed().isEmpty())
        return failed.captured(1).trimmed();
    // This is the fallback: the last line that holds more than blanks, or an empty text when there
    // is none.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype index = lines.size() - 1; index >= 0; --index) {
        const QString line = lines.at(index).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}
