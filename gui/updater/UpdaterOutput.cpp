/*
 * Turns the updater's output into lines and commands: each byte chunk becomes text, takeLines()
 * cuts complete lines out of a buffer kept per channel, and parseCommand() maps an error-output
 * line to a Command. A line without a blank or with an unknown word comes back as Unknown, a known
 * word with an unusable argument as Ignored, and an Update address that fails
 * isAcceptedUpdateAddress() as RefusedUpdate.
 */
#include "UpdaterOutput.h"

#include "Utils.h"

#include <QRegularExpression>
#include <QUrl>

namespace UpdaterOutput {

QString chunkText(const QByteArray& bytes)
{
    return Utils::outputText(bytes);
}

QStringList takeLines(QString& buffer, const QString& chunk)
{
    buffer += chunk;
    // Also keeps buffer.back() below from being called on an empty string.
    if (buffer.isEmpty())
        return {};
    static const QRegularExpression lineEnds(QStringLiteral("[\\r\\n]+"));
    QStringList lines = buffer.split(lineEnds, Qt::SkipEmptyParts);
    // A last character that is not a line end means the last piece is unfinished and goes back
    // into the buffer; for example "a\r\nb" returns ["a"] and keeps "b".
    const QChar last = buffer.back();
    if (last != QLatin1Char('\r') && last != QLatin1Char('\n'))
        buffer = lines.takeLast();
    else
        buffer.clear();
    return lines;
}

namespace {

Command progress(const QString& argument)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = argument.split(blanks, Qt::SkipEmptyParts);
    Command command;
    command.kind = Command::Ignored;
    // Exactly two numbers are needed; "Progress 5" or "Progress 1 2 3" is Ignored.
    if (parts.size() != 2)
        return command;
    bool valueOk = false;
    bool maximumOk = false;
    command.value = parts.at(0).toInt(&valueOk);
    command.maximum = parts.at(1).toInt(&maximumOk);
    // If either number does not parse, the command stays Ignored.
    if (valueOk && maximumOk)
        command.kind = Command::Progress;
    return command;
}

Command textCommand(Command::Kind kind, const QString& argument)
{
    Command command;
    command.text = argument.trimmed();
    // An argument made only of blanks is Ignored, so it can neither clear the status text nor be
    // offered as an address.
    if (command.text.isEmpty())
        command.kind = Command::Ignored;
    else if (kind == Command::Update && !isAcceptedUpdateAddress(command.text))
        command.kind = Command::RefusedUpdate;
    else
        command.kind = kind;
    return command;
}

} // namespace

Command parseCommand(const QString& line)
{
    // Only the first blank splits the line, so the argument keeps its later blanks; textCommand()
    // trims its ends.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return {};
    const QString word = line.left(blank);
    const QString argument = line.mid(blank + 1);
    if (word == QLatin1String("Progress"))
        return progress(argument);
    if (word == QLatin1String("Update"))
        return textCommand(Command::Update, argument);
    if (word == QLatin1String("Message"))
        return textCommand(Command::Message, argument);
    return {};
}

bool isAcceptedUpdateAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace UpdaterOutput
