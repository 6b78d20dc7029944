/*
 * Checks on text and paths for the options dialog, with no widgets involved. GP flags are matched
 * with a regular expression. Folders are resolved and tested for containment to decide which ones
 * may not be emptied. The log template is parsed as XML or JSON, and a parser error becomes a
 * message with a line and column; lineAndColumnAt turns the JSON parser's byte offset into that
 * pair.
 */
#include "OptionsChecks.h"

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace OptionsChecks {

namespace {

// The path with its links resolved when it exists, else cleaned.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so such a path is compared in its
    // cleaned absolute form instead.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool holds(const QString& folder, const QString& inner)
{
    // The added slash keeps sibling names apart: folder /home/us does not hold /home/user2.
    return !inner.isEmpty() && inner.startsWith(folder + QLatin1Char('/'));
}

// Why `folder` must stay: it is, or holds, the protected folder.
QString protectedReason(const QString& folder, const QString& guarded, const QString& itIs,
                        const QString& itHolds)
{
    if (guarded.isEmpty())
        return QString();
    // Example with home /home/user: folder /home gives the "holds" reason, /home/user gives the
    // "is" reason, and /home/user/work gives neither.
    if (folder == guarded)
        return itIs;
    if (holds(folder, guarded))
        return itHolds;
    return QString();
}

} // namespace

// Example: 0x1F passes, while 0x123456789 (nine digits) and 1F fail.
bool isValidGpFlag(const QString& text)
{
    // Anchored at the very end: "$" alone would also take a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("0x[0-9A-Fa-f]{1,8}")));
    return pattern.match(text).hasMatch();
}

QString deletionRefusal(const QString& path, const QString& programFolder)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("no directory is set");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the path is not absolute");
    const QString folder = resolved(path);
    if (folder == QLatin1String("/"))
        return QStringLiteral("it is the root of the file system");
    QString reason = protectedReason(folder, resolved(QDir::homePath()), QStringLiteral("it is your home folder"),
                                     QStringLiteral("it holds your home folder"));
    // The program's folder is tested only when the home folder gave no reason. A null result means
    // the folder may be emptied.
    if (reason.isNull() && !programFolder.isEmpty())
        reason = protectedReason(folder, resolved(programFolder), QStringLiteral("it is the program's folder"),
                                 QStringLiteral("it holds the program's folder"));
    return reason;
}

TemplateCheck checkXmlTemplate(const QString& text)
{
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (document.setContent(text, false, &error, &line, &column))
        return {true, QStringLiteral("Your log is a valid XML document")};
    if (!error.isEmpty())
        error[0] = error.at(0).toUpper();
    return {false, QStringLiteral("Your log is NOT a valid XML document\n%3\nLine %1\nColumn %2")
                       .arg(QString::number(line), QString::number(column), error)};
}

TemplateCheck checkJsonTemplate(const QString& text)
{
    static const QString invalid = QStringLiteral("Your log is NOT a valid JSon document");
    if (text.trimmed().isEmpty())
        return {false, invalid};
    const QByteArray bytes = text.toLocal8Bit();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && !document.isNull())
        return {true, QStringLiteral("Your log is a valid JSon document")};
    int line = 1;
    int column = 1;
    lineAndColumnAt(bytes, error.offset, line, column);
    return {false, invalid + QStringLiteral("\n%2\nLine %1\nColumn %3")
                                 .arg(QString::number(line), error.errorString(), QString::number(column))};
}

void lineAndColumnAt(const QByteArray& utf8, int offset, int& line, int& column)
{
    const QString before = QString::fromUtf8(utf8.left(qBound(0, offset, int(utf8.size()))));
    line = int(before.count(QLatin1Char('\n'))) + 1;
    column = qMax(1, int(before.size() - before.lastIndexOf(QLatin1Char('\n')) - 1));
}

} // namespace OptionsChecks
